/*
 * Checks how a verb reads its words: Number turns a text into a whole number from 0 up or into
 * nothing, and Arguments walks a word list with one cursor, next. Take hands out an option, and
 * Value or Integer then consumes the word after it, so the calls must follow the order of the
 * words. What went wrong is left in the caller's error string.
 */
#include "cluster/verbs/verb_arguments.h"

#include <gtest/gtest.h>

#include <limits>

namespace router::cluster {
namespace {

// Minus is accepted before zeros alone. The largest value is 2^63 - 1, and 18446744073709551616 is
// 2^64, which unchecked 64-bit arithmetic would wrap to 0.
TEST(VerbNumber, OnlyPlainWholeNumbersRead) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"-000", 0},
      {"007", 7},
      {"42", 42},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"--0", std::nullopt},
      {"+1", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x10", std::nullopt},
      {"12abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Number(c.text), c.number) << c.text;
}

TEST(VerbArguments, ValuesAndNumbersAreTakenOrNamedAsMissing) {
  const app::CliWords words = {"--verb", "--name", "--looks-like-a-flag", "--port", "80x", "--seed"};
  Arguments arguments{words};
  std::string error;
  // The cursor starts behind the verb, at word 1.
  EXPECT_EQ(arguments.Take(), "--name");
  // The word after an option is its value even if it begins with dashes.
  EXPECT_EQ(arguments.Value("--name", error), "--looks-like-a-flag");
  EXPECT_EQ(error, "");
  EXPECT_EQ(arguments.Take(), "--port");
  EXPECT_FALSE(arguments.Integer("--port", error).has_value());
  EXPECT_EQ(error, "--port needs a whole number, not 80x");
  EXPECT_EQ(arguments.next, 5u);  // the word stays consumed
  EXPECT_EQ(arguments.Take(), "--seed");
  EXPECT_FALSE(arguments.Integer("--seed", error).has_value());
  EXPECT_EQ(error, "--seed needs a value");
  // With no word left, the cursor stays at the end, 6.
  EXPECT_EQ(arguments.next, 6u);
  EXPECT_FALSE(arguments.More());

  const app::CliWords number = {"--verb", "--threads", "-0"};
  // Starting at 2 skips "--threads", as if Take had already returned it.
  Arguments again{number, 2};
  EXPECT_EQ(again.Integer("--threads", error), 0);
}

}  // namespace
}  // namespace router::cluster
