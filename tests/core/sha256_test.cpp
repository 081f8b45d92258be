/*
 * Pins SHA-256 digests to fixed expected values, then uses the one-call Sha256Hexadecimal as the
 * reference for the incremental Sha256 object. The incremental tests feed the same text in uneven
 * pieces, or byte by byte with a digest taken after each. The last test goes below both and
 * compares two block compressors directly on equal starting states. Generated input comes from a
 * fixed seed, so a failure repeats with the same bytes.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace router {
namespace {

std::string Letters(std::size_t count) { return std::string(count, 'a'); }

// Bytes of every value, in an order that is not periodic within a block.
std::string Message(std::size_t count) {
  std::string text;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so this is well defined. The top byte is taken
    // because the low bits of such a generator repeat after short periods; the lowest just
    // alternates.
    x = x * 1103515245u + 12345u;
    text.push_back(static_cast<char>(x >> 24));
  }
  return text;
}

TEST(Sha256, GivesTheStandardDigests) {
  struct Case {
    std::string text;
    std::string digest;
  };
  // Padding adds at least nine bytes, one marker and an eight-byte length: 55 + 9 = 64 fills one
  // block, 119 + 9 = 128 fills two, and 120 needs a third.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      // Around the padding boundaries: 55 bytes fit one final block, 56 spill
      // into a second; 64 and 120 end on or near a block.
      {Letters(55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {Letters(56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {Letters(63), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {Letters(64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {Letters(65), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {Letters(119), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {Letters(120), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {Letters(1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hexadecimal(c.text), c.digest) << c.text.size() << " bytes";
  }
}

TEST(Sha256, PiecesOfAnySizeGiveTheWholeTextsDigest) {
  const std::string text = Message(1500);
  const std::string whole = Sha256Hexadecimal(text);
  const std::vector<std::vector<std::size_t>> splits = {
      {0, 64, 0, 64, 0},           // pieces ending on block boundaries
      {1, 63, 64, 128, 0, 7},      // a partial block completed exactly
      {63, 2, 62, 1, 200, 0, 65},  // straddling boundaries
      {1000, 0, 0, 500},
      {1500},
  };
  for (const auto& sizes : splits) {
    Sha256 sha;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
      sha.Update(text.data() + at, size);
      at += size;
    }
    // Whatever the listed sizes leave over goes in here: the first split sums to 128, leaving 1372
    // bytes. A split must not sum past 1500; at exactly 1500 this piece is empty.
    sha.Update(std::string_view(text).substr(at));
    EXPECT_EQ(sha.Hexadecimal(), whole);
  }
}

TEST(Sha256, HexadecimalGivesEveryPrefixAndLeavesTheMessageOpen) {
  const std::string text = Message(300);
  Sha256 sha;
  EXPECT_EQ(sha.Hexadecimal(), Sha256Hexadecimal(""));
  for (std::size_t i = 0; i < text.size(); ++i) {
    sha.Update(&text[i], 1);
    const std::string digest = sha.Hexadecimal();
    ASSERT_EQ(digest, Sha256Hexadecimal(std::string_view(text).substr(0, i + 1))) << i + 1 << " bytes";
    // Asking twice shows that taking a digest does not pad or advance the running state.
    ASSERT_EQ(sha.Hexadecimal(), digest);
  }
  sha.Update(nullptr, 0);
  EXPECT_EQ(sha.Hexadecimal(), Sha256Hexadecimal(text));
}

TEST(Sha256, PortableAndShaExtensionBlocksAgree) {
  const std::string data = Message(64 * 40);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::array<std::uint32_t, 8> start = {1, 0x80000000u, 0xffffffffu, 3, 0x6a09e667u, 5, 6, 7};
  // Input starts one block in, so 39 is the largest count that fits: 64 + 39 * 64 = 2560, the
  // whole message.
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{39}}) {
    std::array<std::uint32_t, 8> portable = start;
    std::array<std::uint32_t, 8> hardware = start;
    sha256_detail::CompressBlocksPortable(portable, bytes + 64, count);
    // A false return must leave the state untouched. The skip also ends the test, so later counts
    // are not tried.
    if (!sha256_detail::CompressBlocksWithShaExtensions(hardware, bytes + 64, count)) {
      EXPECT_EQ(hardware, start);
      GTEST_SKIP() << "this CPU has no SHA extensions";
    }
    EXPECT_EQ(hardware, portable) << count << " blocks";
  }
}

}  // namespace
}  // namespace router
