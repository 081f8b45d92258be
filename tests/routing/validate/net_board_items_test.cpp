#include "routing/validate/net_board_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kicad/kicad_reader.h"
#include "kicad_judge.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/validate/net_connectivity.h"
#include "routing/validate/surface_pad_entry.h"

namespace router::routing {
namespace {

std::filesystem::path DemoBoardPath() {
  return std::filesystem::path(test_support::kKicadDemos) / "pic_programmer" / "pic_programmer.kicad_pcb";
}

// The routed demo board, read once per test; skipped when KiCad's demo
// boards are not here.
class NetBoardItemsOnADemoBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED_JUDGE(test_support::FileJudgeAbsent(DemoBoardPath(), "kicad-demos"));
    board_ = kicad::KicadReader{}.Read(DemoBoardPath());
    board_.RebuildDerivedData();
    stackup_ = RoutingStackupForBoard(board_);
    for (const Net& net : board_.nets) nets_.push_back(net.number);
    std::sort(nets_.begin(), nets_.end());
  }

  // The nets with the most board tracks, most first: the edits below cut
  // their copper apart.
  [[nodiscard]] std::vector<std::int32_t> BusiestNets(std::size_t count) const {
    std::map<std::int32_t, std::size_t> tracks;
    for (const Track& track : board_.tracks) ++tracks[track.net];
    std::vector<std::int32_t> nets;
    for (const auto& [net, n] : tracks) {
      if (net > 0) nets.push_back(net);
    }
    std::stable_sort(nets.begin(), nets.end(), [&](std::int32_t a, std::int32_t b) { return tracks[a] > tracks[b]; });
    nets.resize(std::min(nets.size(), count));
    return nets;
  }

  Board board_;
  RoutingStackup stackup_;
  std::vector<std::int32_t> nets_;
};

TEST_F(NetBoardItemsOnADemoBoard, EachNetHoldsExactlyItsOwnItemsInBoardOrder) {
  ASSERT_GT(board_.tracks.size(), 100u);
  // Asked out of order, with repeats and with a number no item carries.
  std::vector<std::int32_t> asked(nets_.rbegin(), nets_.rend());
  asked.push_back(nets_.front());
  asked.push_back(987654);
  const BoardItemsByNet items(board_, asked);
  ASSERT_NE(items.Find(987654), nullptr);
  EXPECT_TRUE(items.Find(987654)->pads.empty() && items.Find(987654)->tracks.empty());
  EXPECT_EQ(items.Find(-3), nullptr);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> all_pads;
  for (const std::int32_t net : nets_) {
    SCOPED_TRACE("net " + std::to_string(net));
    const NetBoardItems* own = items.Find(net);
    ASSERT_NE(own, nullptr);
    const NetBoardItems alone = GatherNetBoardItems(board_, net);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pads;
    for (std::uint64_t f = 0; f < board_.footprints.size(); ++f) {
      for (std::uint64_t p = 0; p < board_.footprints[f].pads.size(); ++p) {
        if (board_.footprints[f].pads[p].net == net) pads.emplace_back(f, p);
      }
    }
    std::vector<const Track*> tracks;
    for (const Track& track : board_.tracks) {
      if (track.net == net) tracks.push_back(&track);
    }
    std::vector<const Via*> vias;
    for (const Via& via : board_.vias) {
      if (via.net == net) vias.push_back(&via);
    }
    for (const NetBoardItems* read : {own, &alone}) {
      ASSERT_EQ(read->pads.size(), pads.size());
      for (std::size_t i = 0; i < pads.size(); ++i) {
        EXPECT_EQ(std::make_pair(read->pads[i].footprint, read->pads[i].pad), pads[i]);
        EXPECT_EQ(read->pads[i].pad_ref, &board_.footprints[pads[i].first].pads[pads[i].second]);
      }
      EXPECT_EQ(read->tracks, tracks);
      EXPECT_EQ(read->vias, vias);
      EXPECT_TRUE(read->arcs.empty());
    }
  }
  for (std::uint64_t f = 0; f < board_.footprints.size(); ++f) {
    for (std::uint64_t p = 0; p < board_.footprints[f].pads.size(); ++p) all_pads.emplace_back(f, p);
  }
  ASSERT_EQ(items.AllPads().size(), all_pads.size());
  for (std::size_t i = 0; i < all_pads.size(); ++i) {
    EXPECT_EQ(std::make_pair(items.AllPads()[i].footprint, items.AllPads()[i].pad), all_pads[i]);
  }
}

// The busiest nets' copper cut apart: every third track taken off the board
// into the preview, every seventh of those dropped, and one taken track cut
// short, so that ends dangle, pads fall apart and traces meet pads off
// their centres, and a stub leaves each surface pad's centre on the side
// the pad is not on. The checks read from one index of every net must find what
// each finds walking the board for its own net alone.
TEST_F(NetBoardItemsOnADemoBoard, ChecksReadFromTheIndexFindWhatWalkingTheBoardFinds) {
  const std::vector<std::int32_t> edited = BusiestNets(6);
  ASSERT_EQ(edited.size(), 6u);
  Board board = board_;
  RoutePreview preview;
  std::vector<Track> kept;
  std::uint64_t taken = 0;
  for (const Track& track : board.tracks) {
    const bool cut = std::find(edited.begin(), edited.end(), track.net) != edited.end() && taken++ % 3 == 0;
    if (!cut) {
      kept.push_back(track);
      continue;
    }
    if (taken % 7 == 0) continue;
    const std::optional<RoutingLayer> layer = stackup_.Find(track.layer);
    ASSERT_TRUE(layer.has_value());
    preview.segments.push_back(RouteSegment{track.start, track.end, *layer, track.width, track.net});
  }
  board.tracks = std::move(kept);
  ASSERT_FALSE(preview.segments.empty());
  RouteSegment& shortened = preview.segments.front();
  shortened.end = {(shortened.start.x + shortened.end.x) / 2, (shortened.start.y + shortened.end.y) / 2};

  // A stub on the far side from every surface pad's centre, where the pad
  // has no copper.
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.type != "smd" || pad.net <= 0) continue;
      const Point centre = board.PadBoardPosition(footprint, pad);
      const RoutingLayer far_side = footprint.layer == "F.Cu" ? stackup_.Back() : stackup_.Front();
      preview.segments.push_back(
          RouteSegment{centre, {centre.x + 1000000, centre.y}, far_side, 250000, pad.net});
    }
  }

  const BoardItemsByNet items(board, nets_);
  std::map<std::string, std::uint64_t> codes;
  for (const std::int32_t net : nets_) {
    SCOPED_TRACE("net " + std::to_string(net));
    RouteValidationReport walked;
    RouteValidationReport indexed;
    ValidateNetConnectivity(stackup_, board, preview, net, walked);
    ValidateNetConnectivity(stackup_, board, *items.Find(net), preview, net, indexed);
    for (const bool poured : {false, true}) {
      ValidateTrackEnds(stackup_, board, preview, net, poured, walked);
      ValidateTrackEnds(stackup_, board, *items.Find(net), preview, net, poured, indexed);
    }
    EXPECT_EQ(indexed.findings, walked.findings);
    for (const RoutingIssue& finding : walked.findings) ++codes[finding.code];
  }
  // The edits must have given the checks something to find.
  EXPECT_GT(codes["ROUTING_TERMINALS_DISCONNECTED"], 0u);
  EXPECT_GT(codes["ROUTING_TRACK_END_DANGLING"], 0u);

  // The coupling check judges every pad of the scope in board order: its
  // findings for all nets at once are those for each net alone.
  RoutingScope scope;
  scope.net_ids = nets_;
  RouteValidationReport together;
  ValidateSurfacePadCoupling(board, stackup_, items, preview, together, SmdExitRule{}, true, 2);
  std::vector<RoutingIssue> one_by_one;
  for (const std::int32_t net : nets_) {
    RoutingScope alone;
    alone.net_ids = {net};
    RouteValidationReport report;
    ValidateSurfacePadCoupling(board, stackup_, alone, preview, report, SmdExitRule{}, true, 2);
    one_by_one.insert(one_by_one.end(), report.findings.begin(), report.findings.end());
  }
  const auto by_detail = [](const RoutingIssue& a, const RoutingIssue& b) {
    return std::tie(a.code, a.detail) < std::tie(b.code, b.detail);
  };
  std::sort(one_by_one.begin(), one_by_one.end(), by_detail);
  std::vector<RoutingIssue> sorted = together.findings;
  std::sort(sorted.begin(), sorted.end(), by_detail);
  EXPECT_EQ(sorted, one_by_one);
  EXPECT_FALSE(together.findings.empty());
}

}  // namespace
}  // namespace router::routing
