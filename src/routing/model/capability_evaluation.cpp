#include "routing/model/capability_evaluation.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/board_outline.h"
#include "routing/model/routing_config.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr std::int64_t kOutlineChordErrorNm = 10000;
constexpr std::int32_t kOutlineStatusMissing = 1;

void Append(RoutingCapabilityReport& report, std::string code, std::string detail = {}) {
  report.issues.push_back(RoutingIssue{std::move(code), std::move(detail)});
}

void CheckPouredNets(const Board& board, const RoutingConfig& config, RoutingCapabilityReport& report) {
  for (const std::string& name : config.poured_nets) {
    bool known = false;
    for (const Net& net : board.nets) {
      if (net.name == name) {
        known = true;
        break;
      }
    }
    if (!known) Append(report, "ROUTING_POURED_NET_UNKNOWN", name);
  }
}

// The outline's verdict as the capability report words it; empty code for
// an outline the router can use.
struct OutlineVerdict {
  std::string code;
  std::string error;
};

OutlineVerdict JudgeOutline(const Board& board) {
  const geometry::BoardOutline outline = geometry::BuildBoardOutline(board, kOutlineChordErrorNm);
  if (outline.status == 0 && outline.points.size() > 2) return {};
  return {outline.status == kOutlineStatusMissing ? "ROUTING_OUTLINE_MISSING" : "ROUTING_OUTLINE_UNSUPPORTED",
          outline.error};
}

// Whether the board's "Edge.Cuts" drawings are `edges`, in order: all the
// outline is built from.
bool SameEdges(const Board& board, const std::vector<Graphic>& edges) {
  std::size_t next = 0;
  for (const Graphic& graphic : board.graphics) {
    if (graphic.layer != "Edge.Cuts") continue;
    if (next == edges.size() || !(graphic == edges[next])) return false;
    ++next;
  }
  return next == edges.size();
}

void CheckOutline(const Board& board, RoutingCapabilityReport& report) {
  // Every search checks the board it routes, and the outline never changes
  // while the copper does: the verdict of the last outline this thread
  // judged is kept with the drawings it came from, so the loop is walked
  // again only for other drawings.
  struct Judged {
    bool known = false;
    std::vector<Graphic> edges;
    OutlineVerdict verdict;
  };
  thread_local Judged last;
  if (!last.known || !SameEdges(board, last.edges)) {
    last.known = false;
    last.edges.clear();
    for (const Graphic& graphic : board.graphics) {
      if (graphic.layer == "Edge.Cuts") last.edges.push_back(graphic);
    }
    last.verdict = JudgeOutline(board);
    last.known = true;
  }
  if (!last.verdict.code.empty()) Append(report, last.verdict.code, last.verdict.error);
}

bool SupportedPlainShape(std::string_view shape) {
  return shape == "rect" || shape == "oval" || shape == "circle" || shape == "roundrect";
}

// The key an unsupported pad is counted under; empty for a supported pad.
std::string UnsupportedShapeKey(const Pad& pad) {
  if (SupportedPlainShape(pad.shape)) return {};
  if (pad.shape == "custom") return CustomPadIsRoutable(pad) ? std::string() : "custom (needs one filled polygon)";
  if (pad.shape.empty()) return "<missing>";
  return pad.shape;
}

// One issue per distinct key, in byte-wise key order, so a board with
// thousands of pads of one odd shape still gets a short report.
void CheckPadShapes(const Board& board, RoutingCapabilityReport& report) {
  std::map<std::string, std::uint64_t> counts;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      // Every search asks this of every pad of the board, and almost all
      // have a plain shape: those are passed over without building a key.
      if (SupportedPlainShape(pad.shape) || !PadHasCopper(board, pad)) continue;
      std::string key = UnsupportedShapeKey(pad);
      if (!key.empty()) ++counts[std::move(key)];
    }
  }
  for (const auto& [key, count] : counts) {
    Append(report, "ROUTING_PAD_SHAPE_UNSUPPORTED", "shape " + key + ", count " + std::to_string(count));
  }
}

void CheckTrackArcs(const Board& board, RoutingCapabilityReport& report) {
  for (const CapabilityIssue& issue : board.issues) {
    if (issue.code == "KICAD_TRACK_ARC_DEGENERATE") Append(report, "ROUTING_TRACK_ARC_DEGENERATE", issue.message);
  }
}

}  // namespace

RoutingCapabilityReport EvaluateRoutingCapabilities(const Board& board, const RoutingConfig& config) {
  LAPWATCH_SCOPE();
  // Every check runs whatever the earlier ones found: the report lists all
  // reasons at once, so a user mends them in one go.
  RoutingCapabilityReport report;
  if (std::string invalid = RoutingConfigInvalidValue(config); !invalid.empty()) {
    Append(report, "ROUTING_CONFIG_INVALID", std::move(invalid));
  }
  if (!config.stackup.Valid()) Append(report, "ROUTING_STACKUP_INVALID");
  if (config.stackup.EnabledCount() == 0) Append(report, "ROUTING_NO_LAYER_ENABLED");
  if (!RoutingStackupMatchesBoard(config.stackup, board)) Append(report, "ROUTING_STACKUP_BOARD_MISMATCH");
  CheckPouredNets(board, config, report);
  CheckOutline(board, report);
  CheckPadShapes(board, report);
  CheckTrackArcs(board, report);
  return report;
}

bool PadHasCopper(const Board& board, const Pad& pad) {
  if (pad.layers.empty()) return true;
  for (const std::string& name : pad.layers) {
    if (name.size() > 2 && name.ends_with(".Cu")) return true;
    for (const Layer& layer : board.layers) {
      if (layer.copper && layer.name == name) return true;
    }
  }
  return false;
}

bool CustomPadIsRoutable(const Pad& pad) { return pad.shape == "custom" && pad.polygon.size() >= 3; }

bool CustomPadPolygonCoversAnchor(const Pad& pad) {
  if (pad.polygon.size() < 3) return false;
  const std::int64_t hw = pad.size.x / 2;
  const std::int64_t hh = pad.size.y / 2;
  const std::array<Point, 4> corners = {Point{-hw, -hh}, Point{hw, -hh}, Point{hw, hh}, Point{-hw, hh}};
  for (const Point& corner : corners) {
    if (!geometry::PointInOrOnPolygon(corner, pad.polygon)) return false;
  }
  return true;
}

}  // namespace router::routing
