#pragma once

// The one 64-bit FNV-1a hash of the system: copper hashes, content digests,
// route identities and event tags all come from here, so every process
// computes the same value for the same bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace router {

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 14695981039346656037ull;
inline constexpr std::uint64_t kFnv1a64Prime = 1099511628211ull;

// FNV-1a over the bytes: XOR each byte in, then multiply modulo 2^64.
[[nodiscard]] std::uint64_t Fnv1a64(std::string_view bytes);

// 16 lower-case hexadecimal digits, most significant first.
[[nodiscard]] std::string Hex16(std::uint64_t value);

}  // namespace router
