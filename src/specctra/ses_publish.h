#pragma once

// Publishing a session file: the candidate is checked against what it is
// meant to say, written to a temporary beside the destination (created
// exclusively, never through a link), read back byte for byte and moved into
// place without ever replacing what stands there, or, where the request
// says so, over the regular file there.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "specctra/ses_writer.h"

namespace router::specctra {

enum class SessionOutcome : std::int32_t {
  Written = 0,
  NotEligible = 1,
  EncodingFailure = 2,
  DestinationExists = 3,
  WriteFailure = 4,
};

// "written", "not_eligible", "encoding_failure", "destination_exists",
// "write_failure" (also for any value off the list).
[[nodiscard]] std::string_view SessionOutcomeName(SessionOutcome outcome);

struct SessionWriteResult {
  SessionOutcome outcome = SessionOutcome::NotEligible;
  std::string code;  // the one code that sums up the outcome
  std::uint64_t nets = 0;
  std::uint64_t wires = 0;
  std::uint64_t wire_points = 0;
  std::uint64_t segments = 0;
  std::uint64_t duplicate_segments = 0;
  std::uint64_t arcs = 0;
  std::uint64_t vias = 0;
  std::uint64_t bytes = 0;
  std::filesystem::path path;       // the destination, only when written
  std::vector<std::string> issues;  // the candidate's, then the self-check's when it failed
  std::string reason;               // the system's words for a file-system failure, else empty
};

// The issue codes of `text` read back against the request (design name,
// numbers of arcs, vias and wires); empty when it passes.
[[nodiscard]] std::vector<std::string> ReconcileSession(const std::string& text, const SessionWriteRequest& request);

}  // namespace router::specctra
