/*
 * Hashes bytes to 64 bits and spells such a value as text of fixed width.
 */
#include "core/fnv1a.h"

namespace router {

std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t hash = kFnv1a64OffsetBasis;
  for (const char byte : bytes) {
    // Where char is signed, a byte from 0x80 up would otherwise sign-extend and change the upper
    // 56 bits as well.
    hash ^= static_cast<unsigned char>(byte);
    hash *= kFnv1a64Prime;
  }
  return hash;
}

std::string Hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i) {
    hex[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return hex;
}

}  // namespace router
