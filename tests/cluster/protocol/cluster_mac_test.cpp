/*
 * Checks the keyed hash used for signing, its comparison function and the random strings used as
 * tokens and nonces. The hash is held against published vectors, the comparison against near
 * misses of a correct MAC.
 */
#include "cluster/protocol/cluster_mac.h"

#include <gtest/gtest.h>

#include <string>

namespace router::cluster {
namespace {

// Keys go in as raw bytes: the first is twenty bytes of value 0x0b, not the text of those digits.
TEST(ClusterMac, IsHmacSha256OfTheKeysBytes) {
  // RFC 4231, test cases 1 and 2.
  EXPECT_EQ(HmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 4231, test case 6: a key longer than the hash's block.
  EXPECT_EQ(HmacSha256Hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(ClusterMac, MatchesOnlyTheExactMacUnderAKey) {
  const std::string mac = HmacSha256Hex("Jefe", "message");
  std::string changed = mac;
  // Swaps one hex digit for another valid one, so the mismatch comes from the value and not from a
  // malformed text.
  changed[10] = changed[10] == '0' ? '1' : '0';
  std::string upper = mac;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string key;
    std::string message;
    std::string mac;
    bool matches;
  };
  // The upper-case row expects a match just in case the digest holds no letters, where upper
  // equals mac. The rows of 63 and 65 characters sit one digit to either side of the full length.
  const Case cases[] = {
      {"Jefe", "message", mac, true},
      {"Jefe", "message", changed, false},
      {"Jefe", "message ", mac, false},
      {"Jeff", "message", mac, false},
      {"Jefe", "message", upper, upper == mac},
      {"Jefe", "message", mac.substr(0, 63), false},
      {"Jefe", "message", mac + "0", false},
      {"Jefe", "message", "", false},
      // Anyone can make the MAC of an empty key.
      {"", "message", HmacSha256Hex("", "message"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HmacSha256Matches(c.key, c.message, c.mac), c.matches) << c.key << " " << c.message << " " << c.mac;
  }
}

TEST(ClusterMac, TokensAreFreshRandomHex) {
  const std::string first = NewClusterToken();
  const std::string second = NewClusterToken();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
  // The argument counts bytes, and a byte takes two digits: 16 gives 32 characters.
  EXPECT_EQ(RandomHex(16).size(), 32u);
  EXPECT_EQ(RandomHex(0), "");
}

}  // namespace
}  // namespace router::cluster
