#pragma once

// SHA-256 (FIPS 180-4), shown as 64 lower-case hexadecimal digits. Used for
// content addresses and identity checks, never for secrets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace router {

// A running digest: feed the message in pieces of any size, read the digest
// of what was fed so far at any point. Nothing is allocated while hashing.
class Sha256 {
 public:
  Sha256();

  // Appends `count` bytes to the message; a count of 0 changes nothing.
  void Update(const void* bytes, std::uint64_t count);
  void Update(std::string_view text);

  // The digest of the message so far. Finishes a copy, so later Update
  // calls continue the same message.
  [[nodiscard]] std::string Hexadecimal() const;

 private:
  // One 64-byte block into the state.
  void Compress(const std::uint8_t* block_bytes);

  std::array<std::uint32_t, 8> state;  // H0 to H7
  std::array<std::uint8_t, 64> block;  // received, not yet compressed
  std::uint64_t buffered = 0;          // valid bytes in `block`, below 64 between calls
  std::uint64_t bit_length = 0;        // message length in bits, modulo 2^64
};

// The digest of one text.
[[nodiscard]] std::string Sha256Hexadecimal(std::string_view text);

// Whether the text is exactly `digits` lower-case hexadecimal digits, the
// one form in which digests (64 of them), MACs, nonces and tokens are written.
[[nodiscard]] bool IsLowerHexadecimal(std::string_view text, std::size_t digits);

// The two block functions behind Sha256, open so that tests can hold them
// against each other. Sha256 picks the second where the CPU has the SHA
// extensions (chosen at run time; the build targets baseline x86-64).
namespace sha256_detail {

// Compresses `count` whole 64-byte blocks into the state H0 to H7.
void CompressBlocksPortable(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t count);
// The same with the CPU's SHA instructions; false, changing nothing, on a
// CPU without them.
[[nodiscard]] bool CompressBlocksWithShaExtensions(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks,
                                                   std::size_t count);

}  // namespace sha256_detail
}  // namespace router
