#pragma once

// The JSON records of a product run that travel between an agent and the
// program watching it: the progress record with its copper checkpoint, the
// live copper laid so far, and the grid result record that run records
// carry. Every field uses the encodings of app/record_fields.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/product_run.h"
#include "app/records/record_fields.h"
#include "core/json.h"
#include "routing/model/routing_control.h"
#include "routing/tree/maze_tree_result.h"

namespace router::app {

// The live copper a progress record points at.
struct CopperCheckpoint {
  std::string copper_sha256;        // blob address of the latest live copper; empty while none was published
  std::uint64_t copper_revision = 0;  // the control's copper revision that copper shows; 0 while none

  friend bool operator==(const CopperCheckpoint&, const CopperCheckpoint&) = default;
};

// The progress as one compact JSON object; each net's start and finish as
// whole milliseconds before the moment of writing (-1 when not reached).
[[nodiscard]] std::string ProgressRecordJson(const routing::RoutingProgress& progress,
                                             const CopperCheckpoint& checkpoint);
// As above, at the given steady-clock time in nanoseconds.
[[nodiscard]] std::string ProgressRecordJsonAt(const routing::RoutingProgress& progress,
                                               const CopperCheckpoint& checkpoint, std::int64_t now_ns);

// Fills the progress (and the checkpoint, when given) and returns true; on
// "not a progress record" or a field fault returns false with the reason and
// leaves both unchanged.
[[nodiscard]] bool ReadProgressRecord(std::string_view text, routing::RoutingProgress& progress, std::string& error,
                                      CopperCheckpoint* checkpoint);
[[nodiscard]] bool ReadProgressRecordAt(std::string_view text, routing::RoutingProgress& progress,
                                        std::string& error, CopperCheckpoint* checkpoint, std::int64_t now_ns);

// {"segments":[...],"vias":[...]}: no arcs, no format marker.
[[nodiscard]] std::string LiveCopperJson(const routing::RoutingPreview& copper);
// Replaces the target's segments and vias (a missing key gives none) and
// returns true; on "not live copper" or any field fault returns false with
// the reason and leaves the target unchanged.
[[nodiscard]] bool ReadLiveCopper(std::string_view text, routing::RoutingPreview& target, std::string& error);

// The run record: the run's members other than its configuration, in one
// compact JSON object whose first member names its format.
[[nodiscard]] std::string RunRecordJson(const ProductRun& run);
// Reads a run record into `run` and returns true. A text that is no run
// record of this format leaves `run` untouched; a mistyped member reads on
// to the end, names the first fault met and still leaves `run` untouched,
// so a caller never holds a half-read run.
[[nodiscard]] bool ReadRunRecord(std::string_view text, ProductRun& run, std::string& error);

namespace records {

// The 25 members of a grid result, appended in their order.
void Visit(const Writer& write, const routing::MazeTreeRouteResult& result);
[[nodiscard]] json::Value ToValue(const std::vector<routing::FailedBranch>& branches);
// Reads the members present into the result (the members the writer writes,
// at every level; others are ignored).
void FromValue(const json::Value& value, routing::MazeTreeRouteResult& target, std::string& error);
// Replaces the list with the net records read, failed branches included.
void FromValue(const json::Value& value, std::vector<routing::NetTreeRouteRecord>& target, std::string& error);

}  // namespace records

}  // namespace router::app
