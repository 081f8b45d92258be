/*
 * Pins the 64-bit FNV-1a hash and its sixteen-digit hex form to fixed values, so that a change to
 * either shows.
 */
#include "core/fnv1a.h"

#include <gtest/gtest.h>

#include <string>

namespace router {
namespace {

using namespace std::string_literals;

TEST(Fnv1a64, GivesTheReferenceHashes) {
  struct Case {
    std::string text;
    std::uint64_t hash;
  };
  // The s suffix keeps the NUL as one byte; a plain literal would end before it.
  const Case cases[] = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63dc4c8601ec8cull},
      {"foobar", 0x85944171f73967e8ull},
      // Bytes are taken unsigned, NUL included.
      {"\0"s, 0xaf63bd4c8601b7dfull},
      {"\xff", 0xaf64724c8602eb6eull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fnv1a64(c.text), c.hash) << testing::PrintToString(c.text);
  }
}

TEST(Hex16, WritesSixteenLowerCaseDigitsMostSignificantFirst) {
  EXPECT_EQ(Hex16(0), "0000000000000000");
  // Leading zeros stay, so the width is constant.
  EXPECT_EQ(Hex16(0xab), "00000000000000ab");
  EXPECT_EQ(Hex16(0xcbf29ce484222325ull), "cbf29ce484222325");
  EXPECT_EQ(Hex16(~0ull), "ffffffffffffffff");
}

}  // namespace
}  // namespace router
