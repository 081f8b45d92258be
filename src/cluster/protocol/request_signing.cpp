#include "cluster/protocol/request_signing.h"

#include <charconv>
#include <cstring>
#include <chrono>

#include "cluster/protocol/cluster_mac.h"
#include "core/fnv1a.h"
#include "core/int128.h"
#include "core/platform.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

constexpr std::size_t kNonceDigits = 32;
constexpr std::size_t kMacDigits = 64;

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
                               std::string_view nonce, std::string_view body_sha256) {
  std::string text = "http\n";
  text += method;
  text += '\n';
  text += path_and_query;
  text += '\n';
  text += std::to_string(ts_ms);
  text += '\n';
  text += nonce;
  text += '\n';
  text += body_sha256;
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
  return RequestCheck{false, status, std::string(code), std::string(detail), std::move(reply_nonce), 0};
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
  if (!IsLowerHexadecimal(auth.nonce, kNonceDigits)) return std::nullopt;
  if (!Consume(text, " mac=")) return std::nullopt;
  auth.mac = text;
  if (!IsLowerHexadecimal(auth.mac, kMacDigits)) return std::nullopt;
  return auth;
}

std::string RequestAuthText(const RequestAuth& auth) {
  return "v1 ts=" + std::to_string(auth.ts_ms) + " nonce=" + auth.nonce + " mac=" + auth.mac;
}

namespace {

std::string AuthHeaderOverDigest(std::string_view token, std::string_view method, std::string_view path_and_query,
                                 std::string_view body_sha256, std::int64_t ts_ms, std::string_view nonce) {
  RequestAuth auth{ts_ms, std::string(nonce), {}};
  auth.mac = HmacSha256Hex(token, RequestSigningText(method, path_and_query, ts_ms, nonce, body_sha256));
  return RequestAuthText(auth);
}

}  // namespace

std::string RequestAuthHeader(std::string_view token, std::string_view method, std::string_view path_and_query,
                              std::string_view body, std::int64_t ts_ms, std::string_view nonce) {
  return AuthHeaderOverDigest(token, method, path_and_query, Sha256Hexadecimal(body), ts_ms, nonce);
}

SignedRequest SignRequest(std::string_view token, std::string_view method, std::string_view path_and_query,
                          std::string_view body, std::int64_t now_ms) {
  SignedRequest signed_request;
  signed_request.nonce = RandomHex(kNonceDigits / 2);
  // Hashed once: a body may be 256 MiB.
  signed_request.body_sha256 = Sha256Hexadecimal(body);
  signed_request.auth_header = AuthHeaderOverDigest(token, method, path_and_query, signed_request.body_sha256, now_ms,
                                                    signed_request.nonce);
  return signed_request;
}

net::HeaderLines SignedRequest::Headers() const {
  return {{std::string(kAuthHeaderName), auth_header}, {std::string(kBodyDigestHeaderName), body_sha256}};
}

namespace {

// A nonce's 64-bit fingerprint under its signed time; never 0, the mark of
// an empty slot. Honest nonces are 128 random bits, so two of one second
// share a fingerprint about once in 2^64 pairs.
std::uint64_t Fingerprint(std::int64_t ts_ms, std::string_view nonce) {
  const std::uint64_t mixed = Fnv1a64(nonce) ^ (static_cast<std::uint64_t>(ts_ms) * 0x9E3779B97F4A7C15ull);
  return mixed == 0 ? 1 : mixed;
}

// The second a signed time falls in, rounding towards minus infinity.
std::int64_t SecondOf(std::int64_t ts_ms) { return ts_ms / 1000 - (ts_ms % 1000 < 0 ? 1 : 0); }

}  // namespace

bool NonceCache::Second::Insert(std::uint64_t fingerprint) {
  if ((count + 1) * 2 > slots.size()) {
    std::vector<std::uint64_t> old = std::move(slots);
    slots.assign(std::max<std::size_t>(16, old.size() * 2), 0);
    count = 0;
    for (const std::uint64_t kept : old)
      if (kept != 0) (void)Insert(kept);
  }
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(fingerprint) & mask;; at = (at + 1) & mask) {
    if (slots[at] == fingerprint) return false;
    if (slots[at] == 0) {
      slots[at] = fingerprint;
      ++count;
      return true;
    }
  }
}

NonceCache::NonceCache(std::filesystem::path file) : file_(std::move(file)) {}

void NonceCache::Load() {
  loaded_ = true;
  if (file_.empty()) return;
  constexpr std::size_t kRecordBytes = 16;
  // A file past this holds far more than any window: it is not ours.
  constexpr std::uint64_t kFileLimitBytes = std::uint64_t{1} << 30;
  const platform::ReadResult read = platform::ReadRegularFileUpTo(file_, kFileLimitBytes);
  if (read.Read()) {
    for (std::size_t at = 0; at + kRecordBytes <= read.bytes.size(); at += kRecordBytes) {
      std::int64_t second = 0;
      std::uint64_t fingerprint = 0;
      std::memcpy(&second, read.bytes.data() + at, sizeof second);
      std::memcpy(&fingerprint, read.bytes.data() + at + sizeof second, sizeof fingerprint);
      if (fingerprint != 0 && by_second_[second].Insert(fingerprint)) ++size_;
    }
  }
  // Written again whole, so that a torn last record is gone and the file
  // holds no more than is kept.
  Compact();
}

NonceCache::Admission NonceCache::Admit(std::int64_t ts_ms, std::string_view nonce, std::int64_t now_ms,
                                        std::int64_t* stepped_back_ms) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stepped_back_ms != nullptr) *stepped_back_ms = 0;
  if (!loaded_) Load();
  if (ts_ms < floor_ms_) return Admission::BeforeFloor;
  // Set back past the window, the clock would refuse every request until
  // it caught up: the window starts again from where it stands.
  if (latest_now_ms_ != std::numeric_limits<std::int64_t>::min() &&
      static_cast<Int128>(now_ms) < static_cast<Int128>(latest_now_ms_) - kRequestClockToleranceMs) {
    if (stepped_back_ms != nullptr) {
      *stepped_back_ms = static_cast<std::int64_t>(std::min<Int128>(
          static_cast<Int128>(latest_now_ms_) - now_ms, std::numeric_limits<std::int64_t>::max()));
    }
    latest_now_ms_ = now_ms;
  }
  latest_now_ms_ = std::max(latest_now_ms_, now_ms);
  // A second whose every time the clock check refuses at the latest time
  // seen is forgotten. A clock set back a little would let such a time pass
  // the check again, so a time older than the window is never fresh.
  const Int128 window_start = static_cast<Int128>(latest_now_ms_) - kRequestClockToleranceMs;
  if (window_start > std::numeric_limits<std::int64_t>::min()) ForgetBefore(static_cast<std::int64_t>(window_start));
  if (static_cast<Int128>(ts_ms) < window_start) return Admission::LeftBehind;
  const std::int64_t second = SecondOf(ts_ms);
  const std::uint64_t fingerprint = Fingerprint(ts_ms, nonce);
  if (!by_second_[second].Insert(fingerprint)) return Admission::Replayed;
  ++size_;
  return Record(second, fingerprint) ? Admission::Fresh : Admission::Unrecorded;
}

std::size_t NonceCache::Size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}

void NonceCache::ForgetBefore(std::int64_t window_start_ms) {
  while (!by_second_.empty() && (static_cast<Int128>(by_second_.begin()->first) + 1) * 1000 <= window_start_ms) {
    size_ -= by_second_.begin()->second.count;
    by_second_.erase(by_second_.begin());
  }
  // The file is written again once it holds far more than is kept.
  constexpr std::size_t kSlackRecords = 65536;
  if (!file_.empty() && file_records_ > 2 * size_ + kSlackRecords) Compact();
}

bool NonceCache::Record(std::int64_t second, std::uint64_t fingerprint) {
  if (file_.empty()) return true;
  if (!log_.IsOpen() && !log_.Open(file_).written) return false;
  char record[16];
  std::memcpy(record, &second, sizeof second);
  std::memcpy(record + sizeof second, &fingerprint, sizeof fingerprint);
  // One write with O_APPEND: a crash leaves at worst a short last record.
  if (!log_.Append(std::string_view(record, sizeof record)).written) return false;
  ++file_records_;
  return true;
}

void NonceCache::Compact() {
  if (file_.empty()) return;
  std::string bytes;
  bytes.reserve(size_ * 16);
  for (const auto& [second, table] : by_second_) {
    for (const std::uint64_t fingerprint : table.slots) {
      if (fingerprint == 0) continue;
      char record[16];
      std::memcpy(record, &second, sizeof second);
      std::memcpy(record + sizeof second, &fingerprint, sizeof fingerprint);
      bytes.append(record, sizeof record);
    }
  }
  log_.Close();
  // A failure leaves the old file, which holds at least as much; the next
  // record opens whichever file stands.
  if (platform::ReplaceSecretFile(file_, bytes).Published()) file_records_ = size_;
}

namespace {

RequestCheck CheckSigned(std::string_view token, std::string_view method, std::string_view path_and_query,
                         std::string_view body_sha256, std::string_view auth_header, std::int64_t now_ms,
                         NonceCache& nonces) {
  if (token.empty()) return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail);
  const std::optional<RequestAuth> auth = ParseRequestAuth(auth_header);
  if (!auth) return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail);
  const std::string signing_text = RequestSigningText(method, path_and_query, auth->ts_ms, auth->nonce, body_sha256);
  if (!HmacSha256Matches(token, signing_text, auth->mac)) {
    return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail);
  }
  // From here on the sender holds the token: its answers are signed, and
  // its nonce may enter the cache.
  if (ClockDiffers(auth->ts_ms, now_ms)) {
    return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kClockDetail, auth->nonce);
  }
  std::int64_t stepped_back_ms = 0;
  RequestCheck check;
  switch (nonces.Admit(auth->ts_ms, auth->nonce, now_ms, &stepped_back_ms)) {
    case NonceCache::Admission::Fresh:
      check = RequestCheck{true, 0, {}, {}, auth->nonce, 0};
      break;
    case NonceCache::Admission::Replayed:
      check = Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail, auth->nonce);
      break;
    case NonceCache::Admission::BeforeFloor:
      check = Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kBeforeFloorDetail, auth->nonce);
      break;
    case NonceCache::Admission::LeftBehind:
      check = Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kLeftBehindDetail, auth->nonce);
      break;
    case NonceCache::Admission::Unrecorded:
      check = Refusal(kBusyStatus, kBusyCode, kNoncesUnrecordedDetail, auth->nonce);
      break;
  }
  check.clock_stepped_back_ms = stepped_back_ms;
  return check;
}

}  // namespace

RequestCheck CheckRequest(std::string_view token, std::string_view method, std::string_view path_and_query,
                          std::string_view body, std::string_view auth_header, std::int64_t now_ms,
                          NonceCache& nonces) {
  return CheckSigned(token, method, path_and_query, Sha256Hexadecimal(body), auth_header, now_ms, nonces);
}

RequestCheck CheckRequestHead(std::string_view token, std::string_view method, std::string_view path_and_query,
                              std::string_view body_sha256, std::string_view auth_header, std::int64_t now_ms,
                              NonceCache& nonces) {
  if (!IsLowerHexadecimal(body_sha256, kMacDigits)) {
    return Refusal(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail);
  }
  return CheckSigned(token, method, path_and_query, body_sha256, auth_header, now_ms, nonces);
}

bool BodyMatchesDigest(std::string_view body, std::string_view body_sha256) {
  return Sha256Hexadecimal(body) == body_sha256;
}

bool LooksSigned(std::string_view auth_header) { return ParseRequestAuth(auth_header).has_value(); }

std::string ClockSetBackText(std::int64_t stepped_back_ms) {
  return "this machine's clock was set back by " + std::to_string(stepped_back_ms / 1000) +
         " s; signed requests are checked against it as it stands now, and a request recorded while it last showed "
         "those times could be played once more until it has caught up";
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

bool ForAnotherMachine(std::string_view query, std::string_view machine_id) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    if (item.starts_with(kForMachineQuery) && item.substr(kForMachineQuery.size()) != machine_id) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

std::int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace router::cluster
