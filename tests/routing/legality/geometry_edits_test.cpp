#include "routing/legality/geometry_edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kicad/kicad_reader.h"
#include "kicad_judge.h"
#include "routing/legality/arc_legality.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1000000;

bool SameBounds(const Bounds& a, const Bounds& b) {
  if (a.valid != b.valid) return false;
  return !a.valid || (a.min_x == b.min_x && a.min_y == b.min_y && a.max_x == b.max_x && a.max_y == b.max_y);
}

// Every field of every obstacle, in order, and everything else copper feeds.
void ExpectSameGeometry(const RoutingGeometry& edited, const RoutingGeometry& built, const std::string& step) {
  ASSERT_EQ(edited.obstacles.size(), built.obstacles.size()) << step;
  for (std::size_t i = 0; i < built.obstacles.size(); ++i) {
    const RoutingObstacle& a = edited.obstacles[i];
    const RoutingObstacle& b = built.obstacles[i];
    const bool same = SameBounds(a.bounds, b.bounds) && a.layer == b.layer && a.net == b.net && a.source == b.source &&
                      a.scope == b.scope && a.via_centre == b.via_centre && a.via_diameter == b.via_diameter &&
                      a.own_clearance == b.own_clearance && a.area_clearance == b.area_clearance &&
                      a.shape == b.shape && a.start == b.start && a.end == b.end && a.radius == b.radius &&
                      a.polygon == b.polygon && a.holes == b.holes;
    ASSERT_TRUE(same) << step << ": obstacle " << i << " (" << a.source << " against " << b.source << ")";
  }
  ASSERT_EQ(edited.holes.size(), built.holes.size()) << step;
  for (std::size_t i = 0; i < built.holes.size(); ++i) {
    const DrilledHole& a = edited.holes[i];
    const DrilledHole& b = built.holes[i];
    ASSERT_TRUE(a.centre == b.centre && a.radius == b.radius && a.net == b.net && a.via == b.via)
        << step << ": hole " << i;
  }
  EXPECT_EQ(edited.largest_extra_clearance, built.largest_extra_clearance) << step;
  EXPECT_EQ(edited.layer_index.count, built.layer_index.count) << step;
  EXPECT_EQ(edited.layer_index.items, built.layer_index.items) << step;
  EXPECT_EQ(edited.layer_index.starts, built.layer_index.starts) << step;
  EXPECT_EQ(edited.layer_index.large_starts, built.layer_index.large_starts) << step;
  EXPECT_EQ(edited.layer_index.large_items, built.layer_index.large_items) << step;
  EXPECT_EQ(edited.layer_index.boxes, built.layer_index.boxes) << step;
  EXPECT_EQ(edited.layer_index.item_planes, built.layer_index.item_planes) << step;
  EXPECT_EQ(edited.index.count, built.index.count) << step;
  const CopperLayout& x = edited.copper;
  const CopperLayout& y = built.copper;
  EXPECT_TRUE(x.via_holes_at == y.via_holes_at && x.tracks_at == y.tracks_at && x.tracks_end == y.tracks_end &&
              x.vias_at == y.vias_at && x.obstacles == y.obstacles &&
              x.extra_clearance_without_copper == y.extra_clearance_without_copper)
      << step;
}

struct Verdict {
  int code = 0;
  std::uint64_t obstacle = 0;
  std::int32_t net = 0;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict Of(const ConductorVerdict& verdict) { return {static_cast<int>(verdict.code), verdict.obstacle, verdict.net}; }

class CopperEdits {
 public:
  CopperEdits(const Board& board, std::uint64_t seed) : board_(board), random_(seed) {
    for (const Graphic& graphic : board.graphics) {
      if (graphic.layer != "Edge.Cuts") continue;
      for (const Point& point : graphic.points) box_.Include(point);
    }
    for (const Layer& layer : board.layers) {
      if (layer.name.ends_with(".Cu")) layers_.push_back(layer.name);
    }
    // Copper on a layer the stackup does not name makes no obstacle.
    layers_.push_back("F.SilkS");
    nets_ = static_cast<std::int32_t>(board.nets.size());
  }

  std::int64_t Coordinate(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
  }
  Point Anywhere() { return {Coordinate(box_.min_x, box_.max_x), Coordinate(box_.min_y, box_.max_y)}; }
  Point Near(Point at) { return {at.x + Coordinate(-3 * kMm, 3 * kMm), at.y + Coordinate(-3 * kMm, 3 * kMm)}; }
  std::int32_t Net() { return static_cast<std::int32_t>(Coordinate(0, nets_ - 1)); }
  const std::string& CopperLayer() { return layers_[Pick(layers_)]; }
  template <typename T>
  std::size_t Pick(const std::vector<T>& list) {
    return static_cast<std::size_t>(Coordinate(0, static_cast<std::int64_t>(list.size()) - 1));
  }
  template <typename T>
  std::ptrdiff_t Slot(const std::vector<T>& list) {
    return static_cast<std::ptrdiff_t>(Coordinate(0, static_cast<std::int64_t>(list.size())));
  }

  // One edit of the kinds a shove makes and a few it does not: tracks and
  // vias taken out anywhere, laid anywhere in the lists, vias moved, arcs,
  // and a via minimisation's flip of a run of tracks onto another layer.
  std::string Step() {
    std::vector<Track>& tracks = board_.tracks;
    std::vector<Via>& vias = board_.vias;
    std::vector<TrackArc>& arcs = board_.track_arcs;
    switch (Coordinate(0, 18)) {
      case 0:
      case 1:
      case 2: {
        if (tracks.empty()) break;
        const std::size_t first = Pick(tracks);
        const std::size_t last = std::min(tracks.size(), first + 1 + static_cast<std::size_t>(Coordinate(0, 3)));
        tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(first),
                     tracks.begin() + static_cast<std::ptrdiff_t>(last));
        return "tracks removed";
      }
      case 3:
      case 4:
      case 5: {
        const Point start = Anywhere();
        Track track{start, Near(start), Coordinate(kMm / 10, kMm), CopperLayer(), Net(), {}};
        tracks.insert(tracks.begin() + Slot(tracks), track);
        return "track added";
      }
      case 6:
      case 7:
        if (vias.empty()) break;
        vias.erase(vias.begin() + static_cast<std::ptrdiff_t>(Pick(vias)));
        return "via removed";
      case 8:
      case 9: {
        // Some drills are wider than the copper, some absent.
        Via via{Anywhere(), Coordinate(kMm / 2, kMm), Coordinate(0, 5) == 0 ? 0 : Coordinate(kMm / 5, 6 * kMm / 5),
                {"F.Cu", "B.Cu"}, Net(), {}};
        vias.insert(vias.begin() + Slot(vias), via);
        return "via added";
      }
      case 10:
        if (vias.empty()) break;
        vias[Pick(vias)].position = Anywhere();
        return "via moved";
      case 11: {
        if (vias.empty()) break;
        // As a search shrinks a via it may push to a point.
        Via& via = vias[Pick(vias)];
        via.diameter = 2;
        via.drill = 0;
        return "via shrunk";
      }
      case 12:
      case 13: {
        const Point start = Anywhere();
        const Point mid = Near(start);
        arcs.insert(arcs.begin() + Slot(arcs),
                    TrackArc{start, mid, Near(mid), Coordinate(kMm / 10, kMm), CopperLayer(), Net(), {}});
        return "arc added";
      }
      case 14:
      case 15:
        if (arcs.empty()) break;
        arcs.erase(arcs.begin() + static_cast<std::ptrdiff_t>(Pick(arcs)));
        return "arc removed";
      case 16:
        if (vias.empty()) break;
        // Not an obstacle's business, but the legality cache's prints hash it.
        vias[Pick(vias)].layers = {CopperLayer(), "B.Cu"};
        return "via's stated layers changed";
      case 17: {
        // The lists keep their lengths: only the run's layer changes.
        if (tracks.empty()) break;
        const std::size_t first = Pick(tracks);
        const std::size_t last = std::min(tracks.size(), first + 1 + static_cast<std::size_t>(Coordinate(0, 5)));
        const std::string layer = tracks[first].layer == "F.Cu" ? "B.Cu" : "F.Cu";
        for (std::size_t i = first; i < last; ++i) tracks[i].layer = layer;
        return "tracks moved to another layer";
      }
      default:
        tracks.clear();
        return "all tracks removed";
    }
    return "nothing to edit";
  }

  // Random segments, points and via landings, each asked of both geometries.
  void ExpectSameVerdicts(const RoutingGeometry& edited, const RoutingGeometry& built, const RoutingConfig& config,
                          const std::string& step) {
    for (int i = 0; i < 40; ++i) {
      const Point a = Anywhere();
      const Point b = Near(a);
      const RoutingLayer layer = MakeRoutingLayer(static_cast<std::uint64_t>(Coordinate(0, 1)));
      const std::int32_t net = Net();
      const std::int64_t reach = Coordinate(kMm / 10, kMm);
      EXPECT_EQ(Of(ClassifyRoutingSegment(edited, a, b, layer, net, reach, AnglePolicy::AnyAngle)),
                Of(ClassifyRoutingSegment(built, a, b, layer, net, reach, AnglePolicy::AnyAngle)))
          << step;
      EXPECT_EQ(Of(ClassifyRoutingPoint(edited, a, layer, net, reach)),
                Of(ClassifyRoutingPoint(built, a, layer, net, reach)))
          << step;
      EXPECT_EQ(Of(ClassifyViaLanding(edited, config.stackup, a, net, 8 * kMm / 10, config.clearance)),
                Of(ClassifyViaLanding(built, config.stackup, a, net, 8 * kMm / 10, config.clearance)))
          << step;
      const Point c = Near(b);
      EXPECT_EQ(ClassifyRoutingArc(edited, a, b, c, layer, net, reach),
                ClassifyRoutingArc(built, a, b, c, layer, net, reach))
          << step;
    }
  }

  // Segments of every length, from a point to a board-wide leg: the yes or
  // no test reads only the index cells near the segment's line and stops at
  // the first obstacle, the classification reads them all for the lowest.
  void ExpectSameSegmentAnswers(const RoutingGeometry& geometry, const std::string& step) {
    for (int i = 0; i < 400; ++i) {
      const Point a = Anywhere();
      const Point b = i % 4 == 0 ? Anywhere() : (i % 4 == 1 ? a : Near(a));
      const RoutingLayer layer = MakeRoutingLayer(static_cast<std::uint64_t>(Coordinate(0, 1)));
      const std::int32_t net = Net();
      const std::int64_t reach = Coordinate(kMm / 20, kMm);
      for (const AnglePolicy policy : {AnglePolicy::AnyAngle, AnglePolicy::Orthogonal}) {
        ASSERT_EQ(IsRoutingSegmentLegal(geometry, a, b, layer, net, reach, policy),
                  ClassifyRoutingSegment(geometry, a, b, layer, net, reach, policy).Legal())
            << step << ": (" << a.x << ", " << a.y << ") to (" << b.x << ", " << b.y << "), net " << net
            << ", reach " << reach;
      }
    }
  }

  Board& board() { return board_; }

 private:
  Board board_;
  std::mt19937_64 random_;
  Bounds box_;
  std::vector<std::string> layers_;
  std::int32_t nets_ = 1;
};

// The layout's record is the board's copper, item for item and in every
// field the legality cache's prints are made of: the cache takes its prints'
// runs from it.
template <typename Item>
void ExpectSameItems(const std::vector<Item>& recorded, const std::vector<Item>& board, const std::string& what) {
  ASSERT_EQ(recorded.size(), board.size()) << what;
  for (std::size_t i = 0; i < board.size(); ++i) {
    ASSERT_TRUE(SameCopper(recorded[i], board[i])) << what << ", item " << i;
  }
}
void ExpectRecordHolds(const CopperLayout& layout, const Board& board, const std::string& what) {
  ASSERT_TRUE(layout.items_recorded) << what;
  ExpectSameItems(layout.tracks, board.tracks, what + ", tracks");
  ExpectSameItems(layout.arcs, board.track_arcs, what + ", arcs");
  ExpectSameItems(layout.vias, board.vias, what + ", vias");
  for (std::size_t i = 0; i < board.vias.size(); ++i) {
    ASSERT_EQ(layout.vias[i].layers, board.vias[i].layers) << what << ", via " << i;
  }
}

std::filesystem::path DemoBoardPath() {
  return std::filesystem::path(test_support::kKicadDemos) / "pic_programmer" / "pic_programmer.kicad_pcb";
}

// The routing defaults, and a configuration that reaches every table copper
// feeds: hole allowances (every via hole an obstacle), hole spacing (the
// drilled-hole list), an area rule over part of the board and box shapes.
std::vector<RoutingConfig> Configurations(const Board& board) {
  RoutingConfig plain;
  plain.stackup = RoutingStackupForBoard(board);
  RoutingConfig rich = plain;
  rich.hole_clearance = rich.clearance + kMm / 4;
  rich.hole_spacings.push_back(HoleSpacing{false, true, kMm / 4});
  rich.hole_spacings.push_back(HoleSpacing{true, false, kMm / 2});
  Bounds box = board.bounds;
  rich.area_rules.push_back(AreaRule{"corner",
                                     {{box.min_x, box.min_y},
                                      {(box.min_x + box.max_x) / 2, box.min_y},
                                      {(box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2},
                                      {box.min_x, (box.min_y + box.max_y) / 2}},
                                     3 * kMm / 4,
                                     std::nullopt,
                                     std::nullopt});
  RoutingConfig boxes = plain;
  boxes.exact_obstacle_shapes = false;
  return {plain, rich, boxes};
}

// The routed demo board, read once per test; skipped when KiCad's demo
// boards are not here.
class GeometryEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED_JUDGE(test_support::FileJudgeAbsent(DemoBoardPath(), "kicad-demos"));
    routed_ = kicad::KicadReader{}.Read(DemoBoardPath());
    routed_.RebuildDerivedData();
  }

  Board routed_;
};

TEST_F(GeometryEdits, ReplacedCopperMatchesAFreshBuildOverRandomEditsOfARoutedBoard) {
  const Board& routed = routed_;
  ASSERT_GT(routed.tracks.size(), 100u);
  ASSERT_GT(routed.vias.size(), 5u);
  std::uint64_t seed = 11;
  for (const RoutingConfig& config : Configurations(routed)) {
    CopperEdits edits(routed, seed++);
    RoutingGeometry edited = BuildRoutingGeometry(edits.board(), config);
    for (int step = 0; step < 50; ++step) {
      std::string what = "step " + std::to_string(step) + ", " + edits.Step();
      // Several edits at once change several lists by different counts, so
      // the obstacles kept between them move some forward and some back.
      if (step % 3 == 2) what += " and " + edits.Step() + " and " + edits.Step();
      // Every other step hands the replacement the runs found beforehand, as
      // the legality cache does.
      const std::optional<CopperRuns> runs = RecordedCopperRuns(edited.copper, edits.board());
      ASSERT_EQ(runs.has_value(), step > 0) << what;
      ASSERT_FALSE((step % 2 == 1 ? ReplaceGeometryCopper(edited, edits.board(), *runs)
                                  : ReplaceGeometryCopper(edited, edits.board()))
                       .has_value())
          << what;
      ExpectRecordHolds(edited.copper, edits.board(), what);
      const RoutingGeometry built = BuildRoutingGeometry(edits.board(), config);
      ExpectSameGeometry(edited, built, what);
      if (step % 5 == 4) edits.ExpectSameVerdicts(edited, built, config, what);
      if (HasFatalFailure()) return;
    }
  }
}

// The pattern of a stage that tries one change after another (the taut
// pull's runs, the corner gates): each question leaves out a few tracks
// here and there and carries the copper laid so far at the end, so two
// questions differ in several stretches apart, some holding the same copper
// twice. The geometry kept across them is a fresh build's every time.
TEST_F(GeometryEdits, CopperLeftOutHereAndThereAndLaidAtTheEndMatchesAFreshBuild) {
  const std::vector<Track> route = routed_.tracks;
  ASSERT_GT(route.size(), 100u);
  std::uint64_t seed = 41;
  for (const RoutingConfig& config : Configurations(routed_)) {
    std::mt19937_64 random(seed++);
    const auto below = [&](std::size_t count) {
      return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(0, count - 1)(random));
    };
    CopperEdits verdicts(routed_, seed++);
    Board board = routed_;
    std::vector<bool> removed(route.size(), false);
    std::vector<Track> laid;
    std::vector<TrackArc> laid_arcs;
    RoutingGeometry kept = BuildRoutingGeometry(board, config);
    for (int step = 0; step < 40; ++step) {
      // Two or three runs apart, now and then a long one.
      std::vector<bool> left_out = removed;
      std::vector<std::size_t> run;
      for (std::size_t n = 2 + below(2); n > 0; --n) {
        const std::size_t first = below(route.size());
        const std::size_t length = below(4) == 0 ? 10 + below(10) : 1 + below(3);
        for (std::size_t i = first; i < std::min(route.size(), first + length); ++i) {
          left_out[i] = true;
          run.push_back(i);
        }
      }
      board.tracks.clear();
      for (std::size_t i = 0; i < route.size(); ++i) {
        if (!left_out[i]) board.tracks.push_back(route[i]);
      }
      board.tracks.insert(board.tracks.end(), laid.begin(), laid.end());
      board.track_arcs = routed_.track_arcs;
      board.track_arcs.insert(board.track_arcs.end(), laid_arcs.begin(), laid_arcs.end());
      const std::string what = "step " + std::to_string(step);
      ASSERT_FALSE(ReplaceGeometryCopper(kept, board).has_value()) << what;
      ExpectRecordHolds(kept.copper, board, what);
      const RoutingGeometry built = BuildRoutingGeometry(board, config);
      ExpectSameGeometry(kept, built, what);
      if (step % 8 == 7) verdicts.ExpectSameVerdicts(kept, built, config, what);
      if (HasFatalFailure()) return;
      if (below(3) == 0) continue;  // refused: the next question puts the runs back
      // Kept: the runs go, and their copper is laid again at the end, straightened,
      // with now and then a copy of a track still on the board or an arc.
      for (const std::size_t i : run) {
        if (removed[i]) continue;
        removed[i] = true;
        Track straight = route[i];
        straight.end = {straight.start.x + (straight.end.x - straight.start.x) / 2,
                        straight.start.y + (straight.end.y - straight.start.y) / 2};
        laid.push_back(straight);
      }
      if (below(2) == 0) laid.push_back(route[below(route.size())]);
      if (below(4) == 0) {
        const Track& from = route[below(route.size())];
        laid_arcs.push_back(TrackArc{from.start, {from.start.x + kMm / 2, from.start.y + kMm}, from.end,
                                     from.width, from.layer, from.net, {}});
      }
    }
  }
}

// Copper under an area rule that no other obstacle reaches is the only
// thing raising the largest extra clearance: it rises with the first such
// item laid and falls back once the last is taken away, as a build has it.
TEST_F(GeometryEdits, TheLargestExtraClearanceFollowsTheCopperThatRaisesIt) {
  Board board = routed_;
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(board);
  const Point corner{board.bounds.max_x + 10 * kMm, board.bounds.max_y + 10 * kMm};
  config.area_rules.push_back(AreaRule{"apart",
                                       {corner,
                                        {corner.x + 10 * kMm, corner.y},
                                        {corner.x + 10 * kMm, corner.y + 10 * kMm},
                                        {corner.x, corner.y + 10 * kMm}},
                                       config.clearance + kMm,
                                       std::nullopt,
                                       std::nullopt});
  RoutingGeometry edited = BuildRoutingGeometry(board, config);
  const std::int64_t without = edited.largest_extra_clearance;
  const Track apart{{corner.x + kMm, corner.y + kMm}, {corner.x + 2 * kMm, corner.y + kMm}, kMm / 4,
                    board.tracks.front().layer, board.tracks.front().net, {}};
  const Via via_apart{{corner.x + 5 * kMm, corner.y + 5 * kMm}, kMm, kMm / 2, {"F.Cu", "B.Cu"}, 0, {}};
  const auto replace = [&](const std::string& what) {
    ASSERT_FALSE(ReplaceGeometryCopper(edited, board).has_value()) << what;
    ExpectSameGeometry(edited, BuildRoutingGeometry(board, config), what);
  };
  replace("recorded");
  board.tracks.insert(board.tracks.begin() + 3, apart);
  replace("a track apart laid");
  EXPECT_GT(edited.largest_extra_clearance, without);
  board.vias.push_back(via_apart);
  board.tracks.erase(board.tracks.begin() + 3);
  replace("a via apart laid and the track taken away");
  EXPECT_GT(edited.largest_extra_clearance, without);
  board.tracks.pop_back();
  replace("a routed track taken away");
  board.vias.pop_back();
  replace("the via taken away");
  EXPECT_EQ(edited.largest_extra_clearance, without);
}

TEST_F(GeometryEdits, ObstaclesAddedAfterTheBuildMakeTheLayoutStale) {
  const Board& routed = routed_;
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(routed);
  RoutingGeometry geometry = BuildRoutingGeometry(routed, config);
  geometry.obstacles.push_back(geometry.obstacles.back());
  const std::uint64_t count = geometry.obstacles.size();
  const std::optional<RoutingIssue> issue = ReplaceGeometryCopper(geometry, {}, {}, {});
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->code, "ROUTING_GEOMETRY_LAYOUT_STALE");
  EXPECT_EQ(geometry.obstacles.size(), count);

  RoutingGeometry made_by_hand;
  made_by_hand.obstacles.resize(2);
  EXPECT_TRUE(ReplaceGeometryCopper(made_by_hand, routed).has_value());
}

TEST_F(GeometryEdits, TheSegmentsYesOrNoAgreesWithItsClassificationOnEditedBoards) {
  std::uint64_t seed = 29;
  for (const RoutingConfig& config : Configurations(routed_)) {
    CopperEdits edits(routed_, seed++);
    for (int step = 0; step < 6; ++step) {
      std::string what = "step " + std::to_string(step) + ", " + edits.Step();
      // Several edits at once change several lists by different counts, so
      // the obstacles kept between them move some forward and some back.
      if (step % 3 == 2) what += " and " + edits.Step() + " and " + edits.Step();
      edits.ExpectSameSegmentAnswers(BuildRoutingGeometry(edits.board(), config), what);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace router::routing
