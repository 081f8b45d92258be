#include "cluster/protocol/request_signing.h"

#include <charconv>
#include <chrono>

#include "cluster/protocol/cluster_mac.h"
#include "core/int128.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

constexpr std::size_t kNonceDigits = 32;
constexpr std::size_t kMacDigits = 64;

bool IsLowerHex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (const char c : text) {
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Takes `prefix` off the front of `text`; false when it is not there.
bool Consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The text up to the next blank (or the end), taken off the front.
std::string_view Word(std::string_view& text) {
  const std::size_t end = text.find(' ');
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return word;
}

// Digits without a sign or a leading zero, so that the number and the text
// the MAC covers correspond one to one.
std::optional<std::int64_t> Milliseconds(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (status != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string RequestSigningText(std::string_view method, std::string_view path_and_query, std::int64_t ts_ms,
                               std::string_view nonce, std::string_view body) {
  std::string text = "http\n";
  text += method;
  text += '\n';
  text += path_and_query;
  text += '\n';
  text += std::to_string(ts_ms);
  text += '\n';
  text += nonce;
  text += '\n';
  text += Sha256Hexadecimal(body);
  return text;
}

std::string ReplySigningText(std::string_view request_nonce, int status, std::string_view body) {
  std::string text = "reply\n";
  text += request_nonce;
  text += '\n';
  text += std::to_string(status);
  text += '\n';
  text += Sha256Hexadecimal(body);
  return text;
}

RequestCheck Refusal(int status, std::string_view code, std::string_view detail,
                     std::optional<std::string> reply_nonce = std::nullopt) {
  return RequestCheck{false, status, std::string(code), std::string(detail), std::move(reply_nonce)};
}

bool ClockDiffers(std::int64_t ts_ms, std::int64_t now_ms) {
  // In 128 bits: an injected clock may stand anywhere, and a hostile time
  // is any 63-bit number.
  const Int128 difference = static_cast<Int128>(now_ms) - static_cast<Int128>(ts_ms);
  return difference > kRequestClockToleranceMs || difference < -kRequestClockToleranceMs;
}

}  // namespace

std::optional<RequestAuth> ParseRequestAuth(std::string_view header_value) {
  std::string_view text = TrimBlanks(header_value);
  RequestAuth auth;
  if (!Consume(text, "v1 ts=")) return std::nullopt;
  const std::optional<std::int64_t> ts_ms = Milliseconds(Word(text));
  if (!ts_ms) return std::nullopt;
  auth.ts_ms = *ts_ms;
  if (!Consume(text, " nonce=")) return std::nullopt;
  auth.nonce = Word(text);
  if (!IsLowerHex(auth.nonce, kNonceDigits)) return std::nullopt;
  if (!Consume(text, " mac=")) return std::nullopt;
  auth.mac = text;
  if (!IsLowerHex(auth.mac, kMacDigits)) return std::nullopt;
  return auth;
}

std::string RequestAuthText(const RequestAuth& auth) {
  return "v1 ts=" + std::to_string(auth.ts_ms) + " nonce=" + auth.nonce + " mac=" + auth.mac;
}

std::string RequestAuthHeader(std::string_view token, std::string_view method, std::string_view path_and_query,
                              std::string_view body, std::int64_t ts_ms, std::string_view nonce) {
  RequestAuth auth{ts_ms, std::string(nonce), {}};
  auth.mac = HmacSha256Hex(token, RequestSigningText(method, path_and_query, ts_ms, nonce, body));
  return RequestAuthText(auth);
}

SignedRequest SignRequest(std::string_view token, std::string_view method, std::string_view path_and_query,
                          std::string_view body, std::int64_t now_ms) {
  SignedRequest signed_request;
  signed_request.nonce = RandomHex(kNonceDigits / 2);
  signed_request.auth_header = RequestAuthHeader(token, method, path_and_query, body, now_ms, signed_request.nonce);
  return signed_request;
}

NonceCache::Admission NonceCache::Admit(std::string_view nonce, std::int64_t now_ms) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ForgetExpired(now_ms);
  std::string key(nonce);
  if (nonces_.contains(key)) return Admission::Replayed;
  if (nonces_.size() >= capacity_) return Admission::Full;
  nonces_.insert(key);
  by_age_.emplace_back(now_ms, std::move(key));
  return Admission::Fresh;
}

std::size_t NonceCache::Size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return nonces_.size();
}

void NonceCache::ForgetExpired(std::int64_t now_ms) {
  // A nonce accepted at t is still refused at t + lifetime itself: the
  // clock check admits its signed time up to that very millisecond. A clock
  // that steps back only keeps nonces longer.
  while (!by_age_.empty() && static_cast<Int128>(now_ms) - by_age_.front().first > kLifetimeMs) {
    nonces_.erase(by_age_.front().second);
    by_age_.pop_front();
  }
}

RequestCheck CheckRequest(std::string_view token, std::string_view method, std::string_view path_and_query,
                          std::string_view body, std::string_view auth_header, std::int64_t now_ms,
                          NonceCache& nonces) {
  if (token.empty()) return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail);
  const std::optional<RequestAuth> auth = ParseRequestAuth(auth_header);
  if (!auth) return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail);
  const std::string signing_text = RequestSigningText(method, path_and_query, auth->ts_ms, auth->nonce, body);
  if (!HmacSha256Matches(token, signing_text, auth->mac)) {
    return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail);
  }
  // From here on the sender holds the token: its answers are signed, and
  // its nonce may enter the cache.
  if (ClockDiffers(auth->ts_ms, now_ms)) {
    return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kClockDetail, auth->nonce);
  }
  switch (nonces.Admit(auth->nonce, now_ms)) {
    case NonceCache::Admission::Fresh:
      return RequestCheck{true, 0, {}, {}, auth->nonce};
    case NonceCache::Admission::Replayed:
      return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail, auth->nonce);
    case NonceCache::Admission::Full:
      break;
  }
  return Refusal(kBusyStatus, kBusyCode, kNoncesFullDetail, auth->nonce);
}

std::string ReplyHeader(std::string_view token, std::string_view request_nonce, int status, std::string_view body) {
  return "v1 mac=" + HmacSha256Hex(token, ReplySigningText(request_nonce, status, body));
}

bool ReplyIsSigned(std::string_view token, std::string_view request_nonce, int status, std::string_view body,
                   std::string_view reply_header) {
  std::string_view text = TrimBlanks(reply_header);
  if (!Consume(text, "v1 mac=")) return false;
  return HmacSha256Matches(token, ReplySigningText(request_nonce, status, body), text);
}

std::int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace router::cluster
