/*
 * Turns a queue job into the text of its file and back, and decides which ids may become file
 * names. Writer and reader share one layout: header lines of a key, a blank and a value, then a
 * payload counted in bytes, then copper running to the end. Neither function checks the id against
 * the file name rule, so callers do that with ValidClusterJobId.
 */
#include "cluster/folder/cluster_job.h"

#include <charconv>

#include "core/utf8.h"

namespace router::cluster {
namespace {

// A whole value of decimal digits within 64 bits. Texts from other
// processes are read strictly: a sign, a blank or trailing text is no
// number, never a number read in part or wrapped.
std::optional<std::uint64_t> Decimal(std::string_view value) {
  std::uint64_t number = 0;
  const char* end = value.data() + value.size();
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  // "12x" stops at the x and is refused; 18446744073709551616, one past the largest value, comes
  // back as an error.
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

void AppendLine(std::string& text, std::string_view key, std::string_view value) {
  text += key;
  text += ' ';
  text += value;
  text += '\n';
}

}  // namespace

bool ValidClusterJobId(std::string_view id) {
  if (id.empty() || !IsUtf8(id)) return false;
  // Refused anywhere in the id, so "a..b" is no id either.
  if (id.find("..") != std::string_view::npos) return false;
  // The length is given because a view made from the bare literal would end before the NUL and let
  // it through.
  return id.find_first_of(std::string_view("/\\:\n\r\0", 7)) == std::string_view::npos;
}

std::optional<std::string> FormatClusterJob(const ClusterJob& job) {
  const auto one_line = [](std::string_view value) { return value.find('\n') == std::string_view::npos; };
  // Payload and copper need no such check: one is read by its length, the other to the end of the
  // text.
  if (!one_line(job.id) || !one_line(job.source_sha256) || !one_line(job.mode)) return std::nullopt;
  for (const std::string& arg : job.args) {
    if (!one_line(arg)) return std::nullopt;
  }
  std::string text;
  text.reserve(job.copper.size() + job.payload.size() + 256);
  text += kClusterJobMagic;
  text += '\n';
  AppendLine(text, "id", job.id);
  AppendLine(text, "source_sha256", job.source_sha256);
  AppendLine(text, "mode", job.mode);
  AppendLine(text, "variant", std::to_string(job.variant));
  for (const std::string& arg : job.args) AppendLine(text, "arg", arg);
  if (!job.payload.empty()) {
    // A payload of "a", a line feed and "b" is announced as "payload 3", so its own line feed is
    // not taken for the end of a line.
    AppendLine(text, "payload", std::to_string(job.payload.size()));
    text += job.payload;
    text += '\n';
  }
  text += "copper\n";
  text += job.copper;
  return text;
}

std::optional<ClusterJob> ParseClusterJob(std::string_view text) {
  std::size_t at = 0;
  // The next line without its line feed; nothing when no whole line is left.
  const auto next_line = [&]() -> std::optional<std::string_view> {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    return line;
  };
  // A text without any line feed gives no line, which also compares unequal to the magic.
  if (next_line() != kClusterJobMagic) return std::nullopt;
  ClusterJob job;
  for (;;) {
    const std::optional<std::string_view> line = next_line();
    if (!line) return std::nullopt;
    if (*line == "copper") {
      job.copper = std::string(text.substr(at));
      return job;
    }
    const std::size_t blank = line->find(' ');
    const std::string_view key = line->substr(0, blank);
    // Only the first blank separates, so "arg a b" yields the argument "a b".
    const std::string_view value = blank == std::string_view::npos ? std::string_view() : line->substr(blank + 1);
    if (key == "id") {
      job.id = std::string(value);
    } else if (key == "source_sha256") {
      job.source_sha256 = std::string(value);
    } else if (key == "mode") {
      job.mode = std::string(value);
    } else if (key == "variant") {
      const std::optional<std::uint64_t> variant = Decimal(value);
      if (!variant) return std::nullopt;
      job.variant = *variant;
    } else if (key == "arg") {
      job.args.emplace_back(value);
    } else if (key == "payload") {
      const std::optional<std::uint64_t> length = Decimal(value);
      // Compared with the bytes left, since adding a huge length to the position could wrap; the
      // position never passes the end, so the subtraction cannot.
      if (!length || *length > text.size() - at) return std::nullopt;
      job.payload = std::string(text.substr(at, static_cast<std::size_t>(*length)));
      // The writer puts one line feed after the payload; it is skipped.
      at += static_cast<std::size_t>(*length);
      if (at < text.size()) ++at;
    }
  }
}

}  // namespace router::cluster
