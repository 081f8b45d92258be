#pragma once

// Signed requests and answers: the proof, on every cluster exchange, that
// both ends hold the cluster token. The functions work on plain values
// (method, path and query, body, header text, status), so they sit below any
// HTTP code and serve its server and client alike.
//
// A request carries
//   X-Quorvel-Auth: v1 ts=<ms since 1970> nonce=<32 hex> mac=<64 hex>
// with mac = HMAC-SHA-256 keyed with the token over "http\n" method "\n"
// path-and-query "\n" ts "\n" nonce "\n" hex SHA-256 of the body. Its answer
// carries
//   X-Quorvel-Reply: v1 mac=<64 hex>
// over "reply\n" nonce "\n" status "\n" hex SHA-256 of the body, so that a
// server that does not hold the token cannot feed a caller answers.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace router::cluster {

inline constexpr std::string_view kAuthHeaderName = "X-Quorvel-Auth";
inline constexpr std::string_view kReplyHeaderName = "X-Quorvel-Reply";

// How far a request's time may lie from the receiver's clock, either way.
inline constexpr std::int64_t kRequestClockToleranceMs = 300'000;

inline constexpr int kUnauthenticatedStatus = 401;
inline constexpr std::string_view kUnauthenticatedCode = "UNAUTHENTICATED";
inline constexpr std::string_view kNeedsTokenDetail = "this server needs the cluster's token";
inline constexpr std::string_view kClockDetail = "the request's clock differs by more than 5 minutes";
inline constexpr int kBusyStatus = 503;
inline constexpr std::string_view kBusyCode = "SERVER_BUSY";
inline constexpr std::string_view kNoncesFullDetail = "too many signed requests in the last 10 minutes";
// What a caller reports for an answer whose reply header is missing or
// wrong: a transport failure, whatever the status said.
inline constexpr std::string_view kUnsignedAnswerError = "the server's answer is not signed with the cluster's token";

// The members of an X-Quorvel-Auth value.
struct RequestAuth {
  std::int64_t ts_ms = 0;
  std::string nonce;  // 32 lower-case hexadecimal digits
  std::string mac;    // 64 lower-case hexadecimal digits

  friend bool operator==(const RequestAuth&, const RequestAuth&) = default;
};

// "v1 ts=... nonce=... mac=...", members in that order and single blanks
// between them (blanks around the whole are allowed); nothing otherwise.
[[nodiscard]] std::optional<RequestAuth> ParseRequestAuth(std::string_view header_value);
[[nodiscard]] std::string RequestAuthText(const RequestAuth& auth);

// The header value that signs one request with the given time and nonce.
[[nodiscard]] std::string RequestAuthHeader(std::string_view token, std::string_view method,
                                            std::string_view path_and_query, std::string_view body,
                                            std::int64_t ts_ms, std::string_view nonce);

// A request signed for sending: the header value, and its nonce, which the
// caller keeps to check the answer with ReplyIsSigned.
struct SignedRequest {
  std::string auth_header;
  std::string nonce;
};
// Signs with a fresh random nonce and the given time (WallClockMs in use).
[[nodiscard]] SignedRequest SignRequest(std::string_view token, std::string_view method,
                                        std::string_view path_and_query, std::string_view body,
                                        std::int64_t now_ms);

// The nonces a receiver has accepted, so that a recorded request cannot be
// played again. Shared by the server's connection threads.
//
// A nonce is kept for 600 s from its acceptance: a replay must carry the
// signed time of the original, which the clock check refuses once the
// receiver's clock has passed it by 300 s, at most 600 s after the original
// was accepted. When the cache holds its capacity of nonces none of which
// has expired, a new one is refused rather than an unexpired one forgotten:
// forgetting would admit a replay of that nonce inside its window, while a
// refusal only delays an honest caller, who signs again with a new nonce.
// Only requests whose MAC verified reach the cache, so only holders of the
// token can fill it.
class NonceCache {
 public:
  static constexpr std::int64_t kLifetimeMs = 600'000;
  static constexpr std::size_t kCapacity = 100'000;

  enum class Admission { Fresh, Replayed, Full };

  NonceCache() = default;
  // A smaller capacity, for tests of a full cache.
  explicit NonceCache(std::size_t capacity) : capacity_(capacity) {}

  // Records the nonce and answers Fresh, unless it was accepted within its
  // lifetime (Replayed) or the cache is full of unexpired nonces (Full).
  [[nodiscard]] Admission Admit(std::string_view nonce, std::int64_t now_ms);
  [[nodiscard]] std::size_t Size() const;

 private:
  void ForgetExpired(std::int64_t now_ms);

  std::size_t capacity_ = kCapacity;
  mutable std::mutex mutex_;
  std::deque<std::pair<std::int64_t, std::string>> by_age_;  // acceptance time, nonce; oldest first
  std::unordered_set<std::string> nonces_;
};

// The receiver's judgement of one request. A refused request is answered
// with `status` and ErrorJson(code, detail). `reply_nonce` is set when the
// MAC verified (accepted, or refused for its clock, a replay or a full
// cache): such an answer is signed with ReplyHeader. An answer to a request
// whose MAC failed is not signed: the caller's token differs from this one,
// and a signature over a nonce of the caller's choosing would help no one
// but a forger.
struct RequestCheck {
  bool accepted = false;
  int status = 0;
  std::string code;
  std::string detail;
  std::optional<std::string> reply_nonce;
};

// Checks the X-Quorvel-Auth value of a request (empty when the request has
// none) against the token, the receiver's clock and the nonces seen. A
// receiver without a token refuses every request.
[[nodiscard]] RequestCheck CheckRequest(std::string_view token, std::string_view method,
                                        std::string_view path_and_query, std::string_view body,
                                        std::string_view auth_header, std::int64_t now_ms, NonceCache& nonces);

// The X-Quorvel-Reply value of an answer to the request with that nonce.
[[nodiscard]] std::string ReplyHeader(std::string_view token, std::string_view request_nonce, int status,
                                      std::string_view body);
// Whether an answer's X-Quorvel-Reply value (empty when missing) signs
// this status and body for the request with that nonce.
[[nodiscard]] bool ReplyIsSigned(std::string_view token, std::string_view request_nonce, int status,
                                 std::string_view body, std::string_view reply_header);

// Milliseconds since 1970 by the system clock: the time requests carry.
[[nodiscard]] std::int64_t WallClockMs();

}  // namespace router::cluster
