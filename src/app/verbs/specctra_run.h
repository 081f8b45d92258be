#pragma once

// What one run of a Specctra verb holds from reading the design to its
// closing: the design's text facts, the read result, and what the route
// mode filled. The modes and the evidence report read it; the runner
// (dsn_cli.cpp) owns it.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options/cli_exit.h"
#include "app/options/dsn_command.h"
#include "app/product/specctra_routing.h"
#include "specctra/dsn_import.h"
#include "specctra/ses_publish.h"

namespace router::app {

struct DsnRun {
  const DsnCliOptions* options = nullptr;
  std::string design_name;  // the last component of the input path
  std::uint64_t design_bytes = 0;
  std::string design_sha256;
  specctra::ReadResult read;
  bool route_ran = false;
  DsnRoutingResult routing;
  // The length of the routed copper as the session states it when one is
  // written (finished or snapped, its repeats stated once), else of the
  // route's copper: what "route_length_nm" and the report's length say.
  std::int64_t route_length_nm = 0;
  specctra::SessionWriteResult session;  // starts "not_eligible": nothing written
  CliExit exit = CliExit::SUCCESS;
  // Why the run ends with an exit other than success, in a few words; the
  // closing prints it on standard error beside the exit's name.
  std::string reason;
};

// The body of "--route-dsn" on a design that read into a board without a
// diagnostic: route, report, write the session, close the trace. Fills the
// run's routing and session results and returns the exit code.
[[nodiscard]] CliExit RunDsnRoute(DsnRun& run, std::ostream& out, std::ostream& err);

// The body of "--check-session": reads the session against the design and
// judges its copper. Ends the run itself (no "outcome: " line, no report).
[[nodiscard]] CliExit RunSessionCheck(const DsnRun& run, std::ostream& out, std::ostream& err);

// The judgement of a session text already read, from its "session_input_bytes: "
// line on: what RunSessionCheck does once it holds the file's bytes.
[[nodiscard]] CliExit JudgeSession(const DsnRun& run, std::string_view text, std::ostream& out, std::ostream& err);

// The evidence document of the run, "quorvel-specctra-evidence/v1".
[[nodiscard]] std::string EvidenceReport(const DsnRun& run);

// Publishes the report at `path` without replacing anything: "report_path: "
// on success; exit 7 for an existing destination, 8 for any other failure,
// each with its "error: " line; nothing on success.
[[nodiscard]] std::optional<CliExit> PublishEvidenceReport(const std::filesystem::path& path, const std::string& text,
                                                           std::ostream& out, std::ostream& err);

}  // namespace router::app
