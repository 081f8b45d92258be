/*
 * Writes and reads the text payloads of shared-folder jobs, and ties an answer to its job by a
 * digest line. The readers work alike: each step takes a piece off the front of a string_view and
 * moves the view past it, so the steps must run in the order in which the writer appended the
 * pieces. A step that finds nothing makes the whole text unreadable. The routing-defaults block is
 * measured in bytes, since its text may hold line feeds of its own.
 */
#include "cluster/runners/job_payload.h"

#include <charconv>
#include <cstdint>

#include "core/sha256.h"

namespace router::cluster {
namespace {

constexpr std::string_view kDefaultsKey = "routing_defaults ";
constexpr std::string_view kEchoKey = "question_sha256 ";

// The line at the front of `text`, without its line feed, and `text` moved
// past it; nothing when no line feed ends it.
std::optional<std::string_view> TakeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

// What follows the key word and its blank.
std::optional<std::string_view> ValueOf(std::string_view line) {
  // Splits at the first blank only, so a value keeps its own blanks: "fingerprint a b" gives "a
  // b".
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  return line.substr(blank + 1);
}

// Takes plain decimal digits only: a sign, a blank or an empty text gives nothing. Leading zeros
// pass, so 007 reads as 7, while 18446744073709551616, one past the 64-bit range, makes from_chars
// report an error.
std::optional<std::uint64_t> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void AppendDefaults(std::string& out, std::string_view routing_defaults) {
  out += kDefaultsKey;
  out += std::to_string(routing_defaults.size());
  out += '\n';
  out += routing_defaults;
  out += '\n';
}

// The block at the front of `text`, and `text` moved past it.
std::optional<std::string> TakeDefaults(std::string_view& text) {
  const std::optional<std::string_view> line = TakeLine(text);
  if (!line) return std::nullopt;
  const std::optional<std::string_view> value = ValueOf(*line);
  if (!value) return std::nullopt;
  const std::optional<std::uint64_t> length = Digits(*value);
  // A length equal to what is left is already too long, as the closing line feed needs a byte too.
  // With 3 announced and four bytes left, "abc" and a line feed, text[3] is that line feed. The
  // size test must come first, as it keeps the index in range.
  if (!length || *length >= text.size() || text[*length] != '\n') return std::nullopt;
  std::string defaults(text.substr(0, *length));
  text.remove_prefix(*length + 1);
  return defaults;
}

}  // namespace

std::optional<std::string> FormatTransactionPayload(const TransactionPayload& payload) {
  if (payload.fingerprint.find('\n') != std::string::npos) return std::nullopt;
  std::string out = "fingerprint " + payload.fingerprint + "\n";
  out += payload.join_net_copper ? "join_net_copper 1\n" : "join_net_copper 0\n";
  AppendDefaults(out, payload.routing_defaults);
  // The question goes last with neither length nor end mark, so it may hold line feeds.
  out += payload.question;
  return out;
}

std::optional<TransactionPayload> ParseTransactionPayload(std::string_view text) {
  TransactionPayload payload;
  const std::optional<std::string_view> fingerprint_line = TakeLine(text);
  if (!fingerprint_line) return std::nullopt;
  const std::optional<std::string_view> fingerprint = ValueOf(*fingerprint_line);
  if (!fingerprint) return std::nullopt;
  payload.fingerprint = std::string(*fingerprint);

  const std::optional<std::string_view> flag_line = TakeLine(text);
  if (!flag_line) return std::nullopt;
  const std::optional<std::string_view> flag_text = ValueOf(*flag_line);
  if (!flag_text) return std::nullopt;
  const std::optional<std::uint64_t> flag = Digits(*flag_text);
  if (!flag) return std::nullopt;
  payload.join_net_copper = *flag != 0;

  std::optional<std::string> defaults = TakeDefaults(text);
  if (!defaults) return std::nullopt;
  payload.routing_defaults = std::move(*defaults);
  payload.question = std::string(text);
  return payload;
}

std::string FormatRouteJobPayload(std::string_view routing_defaults) {
  std::string out;
  AppendDefaults(out, routing_defaults);
  return out;
}

std::optional<std::string> ParseRouteJobPayload(std::string_view text) {
  if (text.empty()) return std::string();
  std::optional<std::string> defaults = TakeDefaults(text);
  // Unlike in a transaction payload, nothing may follow the block.
  if (!defaults || !text.empty()) return std::nullopt;
  return defaults;
}

std::string JobDigest(const ClusterJob& job) {
  return Sha256Hexadecimal(FormatClusterJob(job).value_or(std::string()));
}

std::string EchoAnswer(std::string_view digest, std::string_view answer) {
  std::string out(kEchoKey);
  out += digest;
  out += '\n';
  out += answer;
  return out;
}

std::optional<std::string> EchoedAnswer(std::string_view digest, std::string_view text) {
  const std::optional<std::string_view> line = TakeLine(text);
  // starts_with must come before substr, which throws when the line is shorter than the key.
  if (!line || !line->starts_with(kEchoKey) || line->substr(kEchoKey.size()) != digest) return std::nullopt;
  return std::string(text);
}

}  // namespace router::cluster
