#pragma once

// Fine-pitch packages (small-outline, quad-flat and quad-no-lead parts of
// 0.5 mm pitch or less) stand their pads too close for the grid router to
// reach from its lattice. This stage gives each eligible surface pad a short
// neck along the pad's own axis and a through via on that axis, within
// 2.5 mm of the pad's edge before the via is snapped to the grid: first at
// the end pointing toward the footprint's origin (under the body), when the
// exit rule allows either end, then at the outward end. It works on its own
// copy of the board, so every later pad sees the fanouts laid before it.
//
// A pad that gets no fanout is refused with its label and ": no legal via
// site along the pad's axis within 2500 um".

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/package_shape.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct FinePitchPadFanout {
  std::uint64_t footprint_index = 0;
  std::uint64_t pad_index = 0;
  Point via_at;
  std::string label;  // "U3:12 SDA"
  std::int32_t net_id = 0;
  RoutingLayer layer = 0;  // the footprint's layer, on which the neck runs
  std::string layer_name;
  std::vector<RouteSegment> neck;  // pad centre to via, two or three segments
  RouteVia via;
  bool under_body = false;  // left at the end toward the footprint's origin
};

struct FinePitchFanoutResult {
  RoutePreview preview;  // every neck segment and via, in fanout order
  std::vector<FinePitchPadFanout> fanouts;
  std::uint64_t packages = 0;  // fine-pitch footprints on an enabled routing layer
  // Eligible pads with a principal axis: under_body + outward + refusals.
  std::uint64_t pads = 0;
  std::uint64_t under_body = 0;
  std::uint64_t outward = 0;
  std::vector<std::string> refusals;
  // Filled by the pipeline's clean-up of fanouts no route used.
  std::uint64_t idle_vias_dropped = 0;
  std::uint64_t idle_necks_dropped = 0;
  std::uint64_t access_stubs_dropped = 0;
};

// Small-outline, quad-flat or quad-no-lead with a pitch of 1 to 500000 nm.
[[nodiscard]] bool IsFinePitchPackage(const PackageShape& shape);

// Empty for a grid step below 1 or a board whose routing geometry is not
// valid. The input board is never changed.
[[nodiscard]] FinePitchFanoutResult FanoutFinePitchPackages(const Board& board, const RoutingConfig& config);

// The fanouts in the form the routing configuration's `pad_fanouts` holds.
[[nodiscard]] std::vector<PadFanout> PadFanoutsOf(const FinePitchFanoutResult& result);

}  // namespace router::routing
