/*
 * Computes and checks HMAC-SHA256 codes and makes random tokens, with libsodium doing the
 * cryptography. Keyed hashing and random bytes both pass through EnsureCryptography first, so
 * callers need no start-up call of their own. Codes and tokens leave as lower-case hex from
 * LowerHex, the one spelling the check accepts.
 */
#include "cluster/protocol/cluster_mac.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace router::cluster {
namespace {

using MacBytes = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

// Uses the init, update and final calls because they take a key of any length, while the one-shot
// call expects a fixed 32 bytes. The key's characters are used as they are; hex is not decoded.
// The state is wiped because it derives from the key.
MacBytes HmacSha256(std::string_view key, std::string_view message) {
  EnsureCryptography();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  MacBytes mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return mac;
}

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

// The MAC given as exactly 64 lower-case digits, or nothing.
std::optional<MacBytes> MacFromHex(std::string_view text) {
  MacBytes mac{};
  // Settles the length before any indexing, so 2 * i + 1 stays within the text.
  if (text.size() != mac.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const std::optional<unsigned> high = HexDigit(text[2 * i]);
    const std::optional<unsigned> low = HexDigit(text[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    mac[i] = static_cast<unsigned char>((*high << 4) | *low);
  }
  return mac;
}

}  // namespace

void EnsureCryptography() {
  // sodium_init gives 1 when already started, hence the test for 0 or more. The static runs it
  // once, even with several threads; a failure is remembered and makes each later call throw.
  static const bool started = sodium_init() >= 0;
  if (!started) throw std::runtime_error("the cryptography library cannot start");
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  const MacBytes mac = HmacSha256(key, message);
  return LowerHex(mac.data(), mac.size());
}

bool HmacSha256Matches(std::string_view key, std::string_view message, std::string_view mac) {
  // An empty key is no secret: anyone could compute its code.
  if (key.empty()) return false;
  const std::optional<MacBytes> given = MacFromHex(mac);
  if (!given) return false;
  const MacBytes expected = HmacSha256(key, message);
  // Compares in constant time, so the duration does not show how many leading bytes agree.
  return sodium_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

std::string LowerHex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(count * 2, '0');
  for (std::size_t i = 0; i < count; ++i) {
    // High half first: 0xA7 becomes "a7".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string RandomHex(std::size_t byte_count) {
  if (byte_count == 0) return {};  // the library's calls take no null buffer
  EnsureCryptography();
  std::vector<unsigned char> bytes(byte_count);
  randombytes_buf(bytes.data(), bytes.size());
  std::string text = LowerHex(bytes.data(), bytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

std::string NewClusterToken() { return RandomHex(32); }

}  // namespace router::cluster
