/*
 * Casts raw integers to CliExit and checks the name CliExitName gives each: 0 to 9 have a row
 * apiece, and -1, 10 and 99 must fall back to INTERNAL_ERROR, the name that 1 has.
 */
#include "app/options/cli_exit.h"

#include <gtest/gtest.h>

namespace router::app {
namespace {

TEST(CliExit, NamesEveryCodeAndCallsTheRestInternalError) {
  struct Case {
    int value;
    std::string_view name;
  };
  const Case cases[] = {{0, "SUCCESS"},          {1, "INTERNAL_ERROR"},     {2, "USAGE"},
                        {3, "INPUT_OR_PARSE"},   {4, "CAPABILITY_BLOCKED"}, {5, "ROUTE_INCOMPLETE"},
                        {6, "INTERNAL_INVALID"}, {7, "OUTPUT_CONFLICT"},    {8, "OUTPUT_FAILURE"},
                        {9, "TRACE_UNPUBLISHED"}, {10, "INTERNAL_ERROR"},   {99, "INTERNAL_ERROR"},
                        {-1, "INTERNAL_ERROR"}};
  for (const Case& c : cases) EXPECT_EQ(CliExitName(static_cast<CliExit>(c.value)), c.name) << c.value;
}

}  // namespace
}  // namespace router::app
