/*
 * Traces the vias a route leaves on the board back to the stage label that first showed them.
 * Boards are recorded into the ledger as the stages finish, and the first label given to a via
 * stands, so the calls must come in stage order. The note then takes the finished board, drops the
 * vias the input already had, and counts the rest by label. For the label "grid" it also walks the
 * finished board's tracks away from each via to tell pad escapes from plain layer changes.
 */
#include "pipeline/via_sources.h"

#include <algorithm>
#include <set>

#include "geometry/board_outline.h"

namespace router::pipeline {
namespace {

using ViaKey = std::tuple<std::int64_t, std::int64_t, std::int32_t>;

// The layers a via spans are not part of the key, so vias of one net at one point count as the
// same via, and a via that was moved is a new one.
ViaKey KeyOf(const Via& via) { return {via.position.x, via.position.y, via.net}; }

// Bends a pad's neck may take before it reaches the via.
constexpr std::size_t kMaximumNeckTracks = 8;

// A point on the pad's edge counts as inside. The layer must be named outright in the pad's list.
bool InsideSurfacePad(const Board& board, Point point, std::int32_t net, const std::string& layer) {
  std::vector<Point> outline(4);
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net || pad.type != "smd") continue;
      if (std::find(pad.layers.begin(), pad.layers.end(), layer) == pad.layers.end()) continue;
      const auto corners = board.PadBoardCorners(footprint, pad);
      outline.assign(corners.begin(), corners.end());
      if (geometry::PointInOrOnPolygon(point, outline)) return true;
    }
  }
  return false;
}

// The tracks of the net on the layer with an end at the point.
std::vector<std::size_t> TracksEndingAt(const Board& board, Point point, std::int32_t net, const std::string& layer) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    const Track& track = board.tracks[i];
    if (track.net == net && track.layer == layer && (track.start == point || track.end == point)) found.push_back(i);
  }
  return found;
}

bool ViaAt(const Board& board, Point point, std::int32_t net) {
  return std::any_of(board.vias.begin(), board.vias.end(),
                     [&](const Via& v) { return v.net == net && v.position == point; });
}

}  // namespace

// Follows each track that ends at the via, on its own layer, until it meets a pad, a fork, a dead
// end, another via or the step limit. With tracks via-B and B-C and a pad over C, the first step
// reaches B and the second finds the pad.
bool ViaLeavesSurfacePad(const Board& board, const Via& via) {
  std::set<std::string> layers;
  for (const Track& track : board.tracks) {
    if (track.net == via.net && (track.start == via.position || track.end == via.position)) layers.insert(track.layer);
  }
  for (const std::string& layer : layers) {
    if (InsideSurfacePad(board, via.position, via.net, layer)) return true;
    for (const std::size_t first : TracksEndingAt(board, via.position, via.net, layer)) {
      std::size_t track = first;
      Point at = via.position;
      for (std::size_t step = 0; step < kMaximumNeckTracks; ++step) {
        const Track& t = board.tracks[track];
        at = t.start == at ? t.end : t.start;
        if (InsideSurfacePad(board, at, via.net, layer)) return true;
        const std::vector<std::size_t> next = TracksEndingAt(board, at, via.net, layer);
        // The list includes the track just walked, so two means exactly one continuation. One is a
        // dead end and three or more a fork, where the copper no longer serves this via alone.
        if (next.size() != 2 || ViaAt(board, at, via.net)) break;
        track = next[0] == track ? next[1] : next[0];
      }
    }
  }
  return false;
}

void RecordViaSources(ViaSourceLedger& ledger, const Board& board, std::string_view stage) {
  if (std::find(ledger.stages.begin(), ledger.stages.end(), stage) == ledger.stages.end()) {
    ledger.stages.emplace_back(stage);
  }
  // emplace leaves an existing entry alone. Entries are not removed either, so a via taken out and
  // laid again at the same place keeps its first label.
  for (const Via& via : board.vias) ledger.first_stage.emplace(KeyOf(via), std::string(stage));
}

std::string ViaSourceNote(const ViaSourceLedger& ledger, const Board& input, const Board& routed) {
  std::set<ViaKey> own;
  for (const Via& via : input.vias) own.insert(KeyOf(via));
  std::map<std::string, std::uint64_t> counts;
  std::uint64_t added = 0, leaving_pads = 0;
  for (const Via& via : routed.vias) {
    if (own.count(KeyOf(via)) > 0) continue;
    ++added;
    const auto found = ledger.first_stage.find(KeyOf(via));
    const std::string stage = found == ledger.first_stage.end() ? "later" : found->second;
    ++counts[stage];
    // Judged on the finished board, so tracks changed after the grid stage decide the split. This
    // count rises only along with the "grid" count, so the subtraction below cannot wrap.
    if (stage == "grid" && ViaLeavesSurfacePad(routed, via)) ++leaving_pads;
  }
  std::string note = "Via sources: " + std::to_string(added) + " added";
  std::vector<std::string> order = ledger.stages;
  order.emplace_back("later");
  const char* separator = "; ";
  for (const std::string& stage : order) {
    const auto count = counts.find(stage);
    if (count == counts.end()) continue;
    note += separator + stage + " " + std::to_string(count->second);
    if (stage == "grid") {
      note += " (" + std::to_string(leaving_pads) + " leaving surface pads, " +
              std::to_string(count->second - leaving_pads) + " layer changes)";
    }
    separator = ", ";
  }
  return note + ".";
}

}  // namespace router::pipeline
