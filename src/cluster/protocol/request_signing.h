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
//
// Requests also carry the body's digest in the clear,
//   X-Quorvel-Body-Sha256: <64 hex>
// so that a receiver can check the MAC from the head alone, before it takes
// a byte of the body, and read that body as a proven peer's; the body must
// then hash to it. Receivers of earlier builds ignore the header, and a
// request without it is checked once its body is in.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "net/http_message.h"

namespace router::cluster {

inline constexpr std::string_view kAuthHeaderName = "X-Quorvel-Auth";
inline constexpr std::string_view kReplyHeaderName = "X-Quorvel-Reply";
inline constexpr std::string_view kBodyDigestHeaderName = "X-Quorvel-Body-Sha256";

// How far a request's time may lie from the receiver's clock, either way.
inline constexpr std::int64_t kRequestClockToleranceMs = 300'000;

inline constexpr int kUnauthenticatedStatus = 401;
inline constexpr std::string_view kUnauthenticatedCode = "UNAUTHENTICATED";
inline constexpr std::string_view kNeedsTokenDetail = "this server needs the cluster's token";
inline constexpr std::string_view kClockDetail = "the request's clock differs by more than 5 minutes";
inline constexpr std::string_view kBeforeFloorDetail =
    "the request was signed before this receiver last started; sign it again";
inline constexpr std::string_view kLeftBehindDetail =
    "the request was signed at a time this receiver's clock has left behind (the clock was set back); sign it again";
inline constexpr int kBusyStatus = 503;
inline constexpr std::string_view kBusyCode = "SERVER_BUSY";
inline constexpr std::string_view kNoncesUnrecordedDetail = "the receiver cannot record the requests it takes";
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

// A request signed for sending: the header value, its nonce, which the
// caller keeps to check the answer with ReplyIsSigned, and the body's digest.
struct SignedRequest {
  std::string auth_header;
  std::string nonce;
  std::string body_sha256;

  // The header lines that carry it: X-Quorvel-Auth and X-Quorvel-Body-Sha256.
  [[nodiscard]] net::HeaderLines Headers() const;
};
// Signs with a fresh random nonce and the given time (WallClockMs in use).
[[nodiscard]] SignedRequest SignRequest(std::string_view token, std::string_view method,
                                        std::string_view path_and_query, std::string_view body,
                                        std::int64_t now_ms);

// The nonces a receiver has accepted, so that a recorded request cannot be
// played again. Shared by the server's connection threads, and by all the
// workers of one process, so that a request taken by one is a replay to its
// siblings.
//
// A replay carries the signed time and nonce of its original, and the
// clock check refuses it once the receiver's clock has passed that time by
// 300 s: each nonce is kept, under its signed time, until then and no
// longer. A clock set back by less than that leaves the times it had passed
// refused (LeftBehind); set back by more, the window starts again from the
// clock as it stands, so that the cluster goes on at once rather than once
// the clock has caught up, and the step is told. Until it has caught up, a
// request recorded when the clock last showed those times, whose nonce has
// been forgotten, would pass again: the price of a clock set back.
// Nothing bounds the count, so no rate of honest requests fills it;
// a nonce costs about 16 bytes (a 64-bit fingerprint in an open table per
// second of signed time), some 10 MB at 1,000 requests a second. Only
// requests whose MAC verified reach it, so only holders of the token add.
//
// A receiver with a state folder keeps its nonces in a file there, each
// appended before its request is answered, and reads them back when it
// starts: a request taken before a restart is a replay after it. A
// receiver without one refuses what was signed before it started.
class NonceCache {
 public:
  enum class Admission {
    Fresh,        // recorded
    Replayed,     // accepted before
    BeforeFloor,  // signed before the receiver started; it cannot know
    LeftBehind,   // signed at a time the clock had passed before it was set back
    Unrecorded,   // could not be written to the file: refused, lest it pass after a restart
  };

  // Takes any time, keeps nothing on disk.
  NonceCache() = default;
  // Refuses times before `floor_ms` (the start of a receiver without a folder).
  explicit NonceCache(std::int64_t floor_ms) : floor_ms_(floor_ms) {}
  // Keeps the nonces in `file`: reads them at the first request (none when
  // it is missing or unreadable; a short last record, from a crash in its
  // write, is dropped), so that a process that loses the race for its
  // state folder never touches the file, and appends every new one.
  explicit NonceCache(std::filesystem::path file);
  NonceCache(const NonceCache&) = delete;
  NonceCache& operator=(const NonceCache&) = delete;

  // Records the nonce under its signed time and answers Fresh, unless that
  // pair was accepted before. `now_ms` forgets what the clock check refuses
  // anyway. `stepped_back_ms`, when given, is set to how far the clock was
  // found set back past the window at this call, else 0.
  [[nodiscard]] Admission Admit(std::int64_t ts_ms, std::string_view nonce, std::int64_t now_ms,
                                std::int64_t* stepped_back_ms = nullptr);
  [[nodiscard]] std::size_t Size() const;

 private:
  // Fingerprints in open addressing, 0 for an empty slot.
  struct Second {
    std::vector<std::uint64_t> slots;
    std::size_t count = 0;
    bool Insert(std::uint64_t fingerprint);
  };
  void Load();
  void ForgetBefore(std::int64_t window_start_ms);
  bool Record(std::int64_t second, std::uint64_t fingerprint);
  void Compact();

  mutable std::mutex mutex_;
  std::int64_t floor_ms_ = std::numeric_limits<std::int64_t>::min();
  std::map<std::int64_t, Second> by_second_;  // by signed second
  std::int64_t latest_now_ms_ = std::numeric_limits<std::int64_t>::min();
  std::size_t size_ = 0;
  std::filesystem::path file_;
  platform::AppendFile log_;
  std::size_t file_records_ = 0;
  bool loaded_ = false;
};

// The name of the nonces' file in a receiver's state folder.
inline constexpr std::string_view kNonceFileName = "seen-nonces";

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
  // Above 0 when the receiver's clock was found set back past the window
  // at this request: the receiver says so in its log.
  std::int64_t clock_stepped_back_ms = 0;
};

// Checks the X-Quorvel-Auth value of a request (empty when the request has
// none) against the token, the receiver's clock and the nonces seen. A receiver without a token refuses every request.
[[nodiscard]] RequestCheck CheckRequest(std::string_view token, std::string_view method,
                                        std::string_view path_and_query, std::string_view body,
                                        std::string_view auth_header, std::int64_t now_ms, NonceCache& nonces);
// The same from the head alone, with the X-Quorvel-Body-Sha256 value in
// place of the body; a digest that is not 64 lower-case hexadecimal digits
// is refused as an unsigned request is. Accepted, the request's nonce is
// taken, and its body is judged by BodyMatchesDigest.
[[nodiscard]] RequestCheck CheckRequestHead(std::string_view token, std::string_view method,
                                            std::string_view path_and_query, std::string_view body_sha256,
                                            std::string_view auth_header, std::int64_t now_ms, NonceCache& nonces);
// Whether the body is the one a head that passed CheckRequestHead named.
[[nodiscard]] bool BodyMatchesDigest(std::string_view body, std::string_view body_sha256);
// Whether an X-Quorvel-Auth value has the form of a signature: a request
// whose value has not can never prove its sender, whatever its body.
[[nodiscard]] bool LooksSigned(std::string_view auth_header);

// What a receiver logs when a request found its clock set back
// (RequestCheck::clock_stepped_back_ms).
[[nodiscard]] std::string ClockSetBackText(std::int64_t stepped_back_ms);

// The X-Quorvel-Reply value of an answer to the request with that nonce.
[[nodiscard]] std::string ReplyHeader(std::string_view token, std::string_view request_nonce, int status,
                                      std::string_view body);
// Whether an answer's X-Quorvel-Reply value (empty when missing) signs
// this status and body for the request with that nonce.
[[nodiscard]] bool ReplyIsSigned(std::string_view token, std::string_view request_nonce, int status,
                                 std::string_view body, std::string_view reply_header);

// The query member by which a request to one agent's own API names that
// agent's machine id, so that its signature binds it to that one receiver:
// played to a sibling or another agent of the cluster, it is refused.
// Agents of earlier builds route by the path alone and ignore it.
inline constexpr std::string_view kForMachineQuery = "machine_id=";
// Whether the query names a machine id other than `machine_id`; a query
// that names none names no other.
[[nodiscard]] bool ForAnotherMachine(std::string_view query, std::string_view machine_id);
inline constexpr std::string_view kOtherMachineDetail = "the request was signed for another agent";

// Milliseconds since 1970 by the system clock: the time requests carry.
[[nodiscard]] std::int64_t WallClockMs();

}  // namespace router::cluster
