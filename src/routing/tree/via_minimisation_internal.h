#pragma once

// The pieces MinimiseVias works with (via_minimisation.cpp): runs of track,
// the board and geometry they are laid in, their folds and groups, and
// findings counted by net; via_minimisation_runs.cpp holds them.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/validate/routing_validator.h"

namespace router::routing::minimise {

using Clock = std::chrono::steady_clock;

// A maximal chain of consecutive input segments, each starting where the one
// before ends, with one layer, width and net.
struct Run {
  std::vector<RouteSegment> segments;
  RoutingLayer layer = 0;
  std::int32_t net = 0;
};

// One possible flip: the runs of group `group` onto `layer`, which is entry
// `order` of the group's allowed layers; `delta` is the change in the number
// of needed vias.
struct Candidate {
  std::int64_t delta = 0;
  std::uint64_t order = 0;
  std::uint64_t group = 0;
  RoutingLayer layer = 0;
};

// The routed arcs stay where they are, but they are copper a flipped run
// must keep clear of: without them a flip onto an arc's layer would pass the
// legality test, fail the final validation and take every good flip with it.
// The board's own copper first, then the runs', the arcs' and the vias', as
// a board carrying them lists them.
struct CopperLists {
  std::vector<Track> tracks;
  std::vector<TrackArc> arcs;
  std::vector<Via> vias;
};

// Findings counted by code and by the net they concern; kNoNet stands for
// a finding that names no net.
constexpr std::int32_t kNoNet = -1;
using NetFindingCounts = std::map<std::pair<std::string, std::int32_t>, std::uint64_t>;

std::int64_t Since(Clock::time_point start);
std::vector<Run> FormRuns(const std::vector<RouteSegment>& segments);
bool RunPassesThrough(const Run& run, Point point);
// Whether the run joins the pad: it passes the pad's centre, or one of its
// segments ends on the pad's copper.
bool RunJoinsPad(const Board& board, const Footprint& footprint, const Pad& pad, const Run& run);
Board BoardWithCopper(const Board& board, const RoutingConfig& config, const std::vector<Run>& runs,
                      const RoutePreview& preview);
void LayRunsInto(RoutingGeometry& geometry, std::optional<CopperLists>& copper, const Board& board,
                 const RoutingConfig& config, const std::vector<Run>& runs, const RoutePreview& preview);
bool LiesAlongNetCopper(const Board& board, const RoutingConfig& config, const std::vector<Run>& runs,
                        std::uint64_t moved, RoutingLayer layer);
bool TrimFold(const Board& board, std::vector<Run>& runs, const RoutePreview& preview, std::uint64_t moved,
              std::uint64_t kept, Point via);
bool ViaNeeded(const std::vector<std::uint64_t>& runs_at, const std::vector<Run>& runs,
               const std::vector<std::uint64_t>& group_of, std::uint64_t moved_group, RoutingLayer moved_layer);
std::vector<std::uint64_t> GroupRunsJoinedWithoutVia(const Board& board, const RoutingConfig& config,
                                                     const std::vector<Run>& runs, const RoutePreview& preview);
NetFindingCounts CountFindingsByNet(const std::vector<RoutingIssue>& findings, const RoutePreview& copper);
std::optional<std::set<std::int32_t>> NetsWithRaisedFindings(const NetFindingCounts& before,
                                                            const NetFindingCounts& after);

}  // namespace router::routing::minimise
