#pragma once

// The payloads of the shared-folder jobs a board command hands out, as the
// job file's "payload" carries them. Every job carries the routing-defaults
// text of the process that made it (its config.yml's routing section), so
// that the answering process parses the job's arguments over the same
// defaults as the sender did rather than over its own.
//
// A transaction job's payload:
//   "fingerprint " the routing configuration's fingerprint (blanks and all) LF
//   "join_net_copper " "1" or "0" LF
//   "routing_defaults " the text's byte length LF, the text, LF
//   the question ("router-rip-up-input 1" ...) to the end.
// A route job's ("grid", "full") payload is the routing-defaults block
// alone; an empty payload carries no text, so the built-in defaults apply.
//
// The payloads come from other processes: the readers trust nothing, and
// any line out of place, a number that is not plain digits within range or
// a block longer than what follows makes the whole payload unreadable. The
// key words are not checked.

#include <optional>
#include <string>
#include <string_view>

#include "cluster/folder/cluster_job.h"

namespace router::cluster {

struct TransactionPayload {
  std::string fingerprint;
  bool join_net_copper = false;
  std::string routing_defaults;
  std::string question;

  friend bool operator==(const TransactionPayload&, const TransactionPayload&) = default;
};

// Empty when the fingerprint holds a line feed, which would end its line early.
[[nodiscard]] std::optional<std::string> FormatTransactionPayload(const TransactionPayload& payload);
[[nodiscard]] std::optional<TransactionPayload> ParseTransactionPayload(std::string_view text);

[[nodiscard]] std::string FormatRouteJobPayload(std::string_view routing_defaults);
// The routing-defaults text of a route job; empty for an empty payload.
[[nodiscard]] std::optional<std::string> ParseRouteJobPayload(std::string_view text);

// Every answer in the folder begins by naming the job it answers: the
// line "question_sha256 " and JobDigest of the job, then the answer's own
// text. An answer left by an earlier job of the same id, or put there by
// hand, is then never taken for this job's.
[[nodiscard]] std::string JobDigest(const ClusterJob& job);
[[nodiscard]] std::string EchoAnswer(std::string_view digest, std::string_view answer);
// The answer of the job of `digest` in a result file's text; nothing when
// the text answers another question or none.
[[nodiscard]] std::optional<std::string> EchoedAnswer(std::string_view digest, std::string_view text);

}  // namespace router::cluster
