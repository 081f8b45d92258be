#pragma once

// The cryptography under every cluster exchange: HMAC-SHA-256 keyed with the
// cluster token, and random bytes for tokens, nonces and leases. Signed
// requests, discovery answers and LAN takes all build their MACs on these.
//
// A key or token passed here is never copied into a text that leaves these
// functions: only MACs and fixed messages do.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/sha256.h"

namespace router::cluster {

// Starts the cryptography library once per process (programs also start it
// first thing); throws std::runtime_error when the system cannot.
void EnsureCryptography();

// HMAC-SHA-256 of `message` keyed with the bytes of `key` (of any length),
// as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string HmacSha256Hex(std::string_view key, std::string_view message);

// Whether `mac` is exactly the 64 lower-case digits of that HMAC, compared
// in constant time. Always false for an empty key: anyone can make the MAC
// of an empty key, so it proves nothing.
[[nodiscard]] bool HmacSha256Matches(std::string_view key, std::string_view message, std::string_view mac);

// The cluster's digests, MACs, nonces and tokens have the one written form
// the core's digests have.
using router::IsLowerHexadecimal;

// The bytes as lower-case hexadecimal digits, two per byte, high nibble first.
[[nodiscard]] std::string LowerHex(const unsigned char* bytes, std::size_t count);

// `byte_count` bytes from the system's random source, as twice as many
// lower-case hexadecimal digits.
[[nodiscard]] std::string RandomHex(std::size_t byte_count);

// A fresh cluster token for a private orchestrator: 32 random bytes as 64
// hexadecimal digits, kept in memory only.
[[nodiscard]] std::string NewClusterToken();

}  // namespace router::cluster
