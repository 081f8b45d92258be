#pragma once

// One job of the shared-folder job queue and its file text. The queue does
// not interpret a job: what its mode, variant, arguments, copper and
// payload mean is the business of the code that writes and runs it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace router::cluster {

struct ClusterJob {
  std::string id;             // names the job file (id ".job") and its answer (id ".copper")
  std::string source_sha256;  // the board the job was made from, as hexadecimal SHA-256
  std::vector<std::string> args;
  std::string mode;  // "grid", "full" or "transaction" as the producers write it
  std::uint64_t variant = 0;
  std::string copper;   // canonical copper text, any bytes
  std::string payload;  // extra request data, any bytes; empty unless needed

  friend bool operator==(const ClusterJob&, const ClusterJob&) = default;
};

// The first line of every job file.
inline constexpr std::string_view kClusterJobMagic = "router-cluster-job 1";

// Whether `id` can name a job's files inside the queue folder: not empty,
// valid UTF-8, and holding no "/", "\", ":", "..", NUL or line break. A
// job of any other id is never written, claimed or answered.
[[nodiscard]] bool ValidClusterJobId(std::string_view id);

// The job file's text: the magic line, "id", "source_sha256", "mode",
// "variant", one "arg" line per argument, "payload" and its length with
// the payload's bytes when there is one, then "copper" and the copper text
// to the end. Empty when the id, source, mode or an argument holds a line
// feed, which would make another line of the file.
[[nodiscard]] std::optional<std::string> FormatClusterJob(const ClusterJob& job);

// Reads a job file's text; nothing when it is not a job: a first line other
// than the magic (a carriage return included), no "copper" line, a number
// that is not plain decimal digits within 64 bits (no sign, no blank, no
// trailing text), or a payload longer than the bytes that follow. Unknown
// keys are passed over; a key given again replaces the earlier value.
[[nodiscard]] std::optional<ClusterJob> ParseClusterJob(std::string_view text);

}  // namespace router::cluster
