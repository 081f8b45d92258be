#pragma once

// What a client reads out of the cluster server's answers: a job record,
// the id of a new job and the address of a stored blob. Each reader takes
// the whole answer body and gives nothing for a body that is not a JSON
// object holding what it needs; the server's own state texts and keys are
// passed on unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace router::cluster {

// The client's view of one job record. A key that is absent, or of another
// type, leaves its field as it is here.
struct JobView {
  std::string state = "?";            // "state": "queued", "running", "completed", "failed", "cancelled"
  json::Value result;                 // "result", copied whole; null when absent
  std::int64_t progress_permille = 0; // "progress_permille"
  std::string detail;                 // "detail"
  std::string report;                 // "report"
  std::string error;                  // "error": why a failed job failed
};

// Whether the view's state is one a job never leaves.
[[nodiscard]] bool JobEnded(const JobView& view);

[[nodiscard]] std::optional<JobView> JobViewFromRecord(std::string_view body);
// A record holding the view's keys, in the order of its fields; what
// JobViewFromRecord reads back as the same view.
[[nodiscard]] std::string JobViewJson(const JobView& view);

// The integer "job_id" of a submission's answer, when it is above 0.
[[nodiscard]] std::optional<std::int64_t> JobIdFromAnswer(std::string_view body);

// The text "sha256" of a blob upload's answer, when it is a blob address
// (64 lower-case hexadecimal digits).
[[nodiscard]] std::optional<std::string> BlobAddressFromAnswer(std::string_view body);

}  // namespace router::cluster
