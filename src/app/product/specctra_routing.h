#pragma once

// Routing a board imported from a Specctra design. The design brings its own
// widths, clearances, via and session grid; the result must end as a session
// file whose coordinates lie on that grid, so the route falls back to the
// copper of an earlier stage that can be put there when the final copper
// cannot, and says so.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "pipeline/board_routing.h"
#include "pipeline/combined_routing.h"
#include "pipeline/routed_board.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/model/stage_methods.h"
#include "routing/model/tree_policy.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/tree_cleanup_experiment.h"
#include "routing/validate/routing_validator.h"
#include "specctra/dsn_import.h"

namespace router::compute {
class BroadPhaseBackend;
}  // namespace router::compute

namespace router::app {

// Moved, never copied.
struct DsnRoutingResult {
  DsnRoutingResult();
  DsnRoutingResult(const DsnRoutingResult&) = delete;
  DsnRoutingResult& operator=(const DsnRoutingResult&) = delete;
  DsnRoutingResult(DsnRoutingResult&&) = default;
  DsnRoutingResult& operator=(DsnRoutingResult&&) = default;
  ~DsnRoutingResult() = default;

  specctra::ImportReport report;
  std::optional<specctra::ImportContext> context;
  routing::RoutingConfig config;
  routing::RouterStageSelection stages;
  std::optional<routing::TreeCleanupComparison> grid;      // when the grid router ran
  std::optional<pipeline::RoutedBoard> combined;            // combined route only
  routing::RoutePreview route;                              // the copper for the session
  routing::RoutingScope scope;
  std::vector<routing::RoutingIssue> grid_issues;
  routing::RouteValidationReport validation;  // of `route`
  std::string stage;                          // "final", "rip-up", "topological" or "grid"
  std::optional<Board> board;                 // the routed board whose added copper is `route`
  std::uint64_t connections_wanted = 0;
  std::uint64_t connections_routed = 0;
  std::vector<routing::RoutingIssue> session_notes;  // "SESSION_STAGES_DROPPED", "SESSION_NOT_EXACT"
  std::vector<std::string> refusals;
  std::vector<std::string> refusal_details;  // beside each refusal: what it found, or empty

  [[nodiscard]] bool Routed() const { return grid.has_value(); }
  [[nodiscard]] bool Complete() const;
  // Routed, nothing refused, complete and valid.
  [[nodiscard]] bool WriterEligible() const;
};

// One board a combined route kept, by the name of the stage that left it.
struct StageBoard {
  std::string name;  // "final", "rip-up", "topological", "grid"
  const Board* board = nullptr;
  const routing::RoutePreview* added = nullptr;  // its copper beyond the source's, when the route has it already
};

// Chooses the session's copper among `candidates` (the final board first):
// of the boards whose added copper fits the session grid (any board when
// the output quantum is 1 nm or less) and holds no finding but open
// connections, the one making the most connections, the earlier on a tie;
// the final one when none does. Sets `stage`, `route`, `board`,
// `connections_routed` and the session notes, which name the rule and the
// item that kept each better board out, from `config`, `scope` and
// `connections_wanted`, which the result must already hold.
void ChooseSessionCopper(const Board& source, const std::vector<StageBoard>& candidates,
                         std::uint64_t connections_final, DsnRoutingResult& result);

// How far beyond every clearance a route keeps so that its copper still
// holds once rounded onto a session grid of `quantum` nm: each point moves
// at most half the quantum along each axis, so two pieces come at most
// quantum x sqrt 2 nearer. 0 for a quantum of 1 nm or less.
[[nodiscard]] std::int64_t SessionSnapMarginNm(std::int64_t quantum);
// Adds that margin to the options' clearances: the default, every net's
// and net pair's, and the hole and edge clearances that are set.
void KeepSessionSnapMargin(pipeline::BoardRoutingOptions& options, std::int64_t quantum);

// A design states its widths, clearances and via copper but no drill: the
// options of a DSN route are the grid route's, whose drill must be stated
// (0 or less refuses the route), with the design's rules applied over them.
[[nodiscard]] pipeline::BoardRoutingOptions GridOptionsForDsn(const Board& board,
                                                              const specctra::ImportContext& context,
                                                              const pipeline::BoardRoutingOptions& options);
[[nodiscard]] routing::RoutingConfig BuildRoutingConfig(const Board& board, const specctra::ImportContext& context,
                                                        const pipeline::BoardRoutingOptions& options);

// The combined pipeline on a copy of `options` with the design's rules
// applied, then the first of the final, rip-up, topological and grid boards
// whose copper fits the session grid (the final one, said so, when none
// does). Refusals ("DSN_CAP_IMPORT_BLOCKED", "DSN_CAP_VIA_DRILL_NOT_SUPPLIED",
// the routing capability codes, the grid stage's codes) leave no route.
[[nodiscard]] DsnRoutingResult RouteImportedBoardCombined(const Board& board,
                                                          const specctra::ImportContext& context,
                                                          specctra::ImportReport report,
                                                          pipeline::CombinedRoutingOptions options);
// The same from the grid route's options, over the combined pipeline's
// defaults.
[[nodiscard]] DsnRoutingResult RouteImportedBoard(const Board& board, const specctra::ImportContext& context,
                                                  specctra::ImportReport report,
                                                  const pipeline::BoardRoutingOptions& options);
// The grid router alone: no stage, board, combined result or counts.
[[nodiscard]] DsnRoutingResult RouteImportedBoardGridStage(const Board& board,
                                                           const specctra::ImportContext& context,
                                                           specctra::ImportReport report,
                                                           const pipeline::BoardRoutingOptions& options);
// Reads the design and routes it; a design that gives no board is refused
// with "DSN_CAP_IMPORT_BLOCKED" and keeps the reader's report.
[[nodiscard]] DsnRoutingResult RouteDsn(const std::filesystem::path& path, const pipeline::BoardRoutingOptions& options);

}  // namespace router::app
