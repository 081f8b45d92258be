#include "routing/legality/legality_cache.h"
#include "routing/legality/hole_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <random>
#include <vector>

#include "board_fixtures.h"
#include "core/thread_placement.h"
#include "geometry/broad_phase.h"
#include "kicad/kicad_reader.h"
#include "kicad_judge.h"
#include "routing/legality/copper_prints.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"

namespace router::routing {
namespace {

using fixtures::MakeTrack;

constexpr std::int64_t kMm = 1'000'000;
constexpr std::int64_t kStep = 500'000;
constexpr std::uint64_t kAutomatic = std::numeric_limits<std::uint64_t>::max();

Graphic EdgeLine(Point a, Point b) {
  Graphic line;
  line.kind = GraphicKind::line;
  line.points = {a, b};
  line.layer = "Edge.Cuts";
  return line;
}

// A 6 x 5 mm two-layer board with copper of nets 1 and 2 on both layers, a
// via, a surface pad, a through-hole pad of net 3 and a keepout: every kind
// of refusal a step or via can meet.
Board FixtureBoard() {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.graphics = {EdgeLine({0, 0}, {6 * kMm, 0}), EdgeLine({6 * kMm, 0}, {6 * kMm, 5 * kMm}),
                    EdgeLine({6 * kMm, 5 * kMm}, {0, 5 * kMm}), EdgeLine({0, 5 * kMm}, {0, 0})};
  board.tracks = {MakeTrack({1 * kMm, 1 * kMm}, {4 * kMm, 1 * kMm}, "F.Cu", 1),
                  MakeTrack({2 * kMm, kMm / 2}, {2 * kMm, 4500'000}, "B.Cu", 2),
                  MakeTrack({1 * kMm, 3 * kMm}, {5 * kMm, 3 * kMm}, "F.Cu", 2)};
  Via via;
  via.position = {2 * kMm, 3 * kMm};
  via.diameter = 800'000;
  via.drill = 400'000;
  via.layers = {"F.Cu", "B.Cu"};
  via.net = 2;
  board.vias = {via};

  Footprint part;
  part.reference = "U1";
  part.layer = "F.Cu";
  part.position = {0, 0};
  Pad smd;
  smd.number = "1";
  smd.type = "smd";
  smd.shape = "rect";
  smd.position = {5 * kMm, 1 * kMm};
  smd.size = {600'000, 600'000};
  smd.layers = {"F.Cu"};
  smd.net = 1;
  Pad hole;
  hole.number = "2";
  hole.type = "thru_hole";
  hole.shape = "circle";
  hole.position = {4500'000, 4200'000};
  hole.size = {800'000, 800'000};
  hole.drill = 400'000;
  hole.layers = {"*.Cu"};
  hole.net = 3;
  part.pads = {smd, hole};
  board.footprints = {part};

  Keepout keepout;
  keepout.layers = {"F.Cu"};
  keepout.outline = {{500'000, 4 * kMm}, {1200'000, 4 * kMm}, {1200'000, 4600'000}, {500'000, 4600'000}};
  keepout.label = "no copper";
  board.keepouts = {keepout};
  board.RebuildDerivedData();
  return board;
}

RoutingConfig FixtureConfig() {
  RoutingConfig config;
  config.grid_step = kStep;
  config.angle_policy = AnglePolicy::Octilinear;
  return config;
}

std::int64_t ReachOf(const RoutingConfig& config) { return config.trace_width / 2 + config.clearance; }

Bounds LatticeBox(const LatticeWindow& lattice) {
  return Bounds{lattice.origin_x, lattice.origin_y,
                lattice.origin_x + static_cast<std::int64_t>(lattice.columns - 1) * lattice.pitch,
                lattice.origin_y + static_cast<std::int64_t>(lattice.rows - 1) * lattice.pitch, true};
}

Point CellPoint(const LatticeWindow& lattice, std::uint64_t row, std::uint64_t column) {
  return Point{lattice.origin_x + static_cast<std::int64_t>(column) * lattice.pitch,
               lattice.origin_y + static_cast<std::int64_t>(row) * lattice.pitch};
}

std::string Describe(const ConductorVerdict& verdict) {
  std::ostringstream out;
  out << "{" << verdict.Code() << " obstacle " << static_cast<std::int64_t>(verdict.obstacle) << " net " << verdict.net
      << " '" << verdict.source << "'}";
  return out.str();
}

bool SameVerdict(const ConductorVerdict& a, const ConductorVerdict& b) {
  return a.code == b.code && a.obstacle == b.obstacle && a.net == b.net && a.source == b.source &&
         a.bounds == b.bounds;
}

// Asks the cache about every step and via of the lattice (plus a ring of
// points just off it) for one net and reach: StepLegal first, then
// StepVerdict twice, so that answers come from classification, from the
// table and from stored refusals. Each must equal the direct test on a
// geometry built apart from the cache. Returns the first difference.
std::string FirstDifference(LegalityCache& cache, const Board& board, const RoutingConfig& config,
                            const RoutingGeometry& direct, const LegalityCache& reference, std::int32_t net,
                            std::int64_t reach) {
  const LatticeWindow lattice = cache.Lattice();
  const std::array<Point, 8>& offsets = LegalityCache::StepOffsets(lattice.pitch);
  for (std::int64_t row = -1; row <= static_cast<std::int64_t>(lattice.rows); ++row) {
    for (std::int64_t column = -1; column <= static_cast<std::int64_t>(lattice.columns); ++column) {
      const Point from{lattice.origin_x + column * lattice.pitch, lattice.origin_y + row * lattice.pitch};
      for (RoutingLayer layer = 0; layer < lattice.layers; ++layer) {
        for (std::uint64_t direction = 0; direction < 8; ++direction) {
          const Point to{from.x + offsets[direction].x, from.y + offsets[direction].y};
          const ConductorVerdict want =
              ClassifyRoutingSegment(direct, from, to, layer, net, reach, config.angle_policy);
          const bool legal = cache.StepLegal(net, layer, from, direction, reach, config.angle_policy);
          const ConductorVerdict first = cache.StepVerdict(net, layer, from, direction, reach, config.angle_policy);
          const ConductorVerdict again = cache.StepVerdict(net, layer, from, direction, reach, config.angle_policy);
          if (legal != want.Legal() || !SameVerdict(first, want) || !SameVerdict(again, want)) {
            std::ostringstream out;
            out << "net " << net << " reach " << reach << " step (" << from.x << ", " << from.y << ") layer "
                << int{layer} << " direction " << direction << ": legal " << legal << ", first " << Describe(first)
                << ", again " << Describe(again) << ", want " << Describe(want);
            return out.str();
          }
        }
      }
      const bool via_want = reference.ViaLegalOnBoard(net, from, board, config);
      for (int pass = 0; pass < 2; ++pass) {
        if (cache.ViaLegal(net, from, board, config) != via_want) {
          std::ostringstream out;
          out << "net " << net << " via (" << from.x << ", " << from.y << ") pass " << pass << ": want " << via_want;
          return out.str();
        }
      }
    }
  }
  return {};
}

struct Reference {
  RoutingGeometry geometry;
  LegalityCache cache;

  Reference(const Board& board, const RoutingConfig& config)
      : geometry(BuildRoutingGeometry(board, config)), cache(config) {
    EXPECT_TRUE(cache.Prepare(board, config));
  }
};

TEST(LegalityCache, EmptyBoardFingerprint) {
  EXPECT_EQ(CopperFingerprint({}), 0xA8F1A672F0EF9E35ull);
  LegalityCache cache(FixtureConfig());
  Board empty;
  empty.RebuildDerivedData();
  ASSERT_TRUE(cache.Prepare(empty, FixtureConfig()));
  EXPECT_EQ(cache.Fingerprint(), 0xA8F1A672F0EF9E35ull);
}

TEST(LegalityCache, FingerprintFollowsTheCopperNotItsOrder) {
  const Board board = FixtureBoard();
  Board reordered = board;
  std::swap(reordered.tracks[0], reordered.tracks[2]);
  Board moved = board;
  moved.tracks[0].end.x += 1;
  Board renet = board;
  renet.vias[0].net = 1;
  const std::uint64_t base = CopperFingerprint(CopperPrints(board));
  EXPECT_EQ(CopperFingerprint(CopperPrints(reordered)), base);
  EXPECT_NE(CopperFingerprint(CopperPrints(moved)), base);
  EXPECT_NE(CopperFingerprint(CopperPrints(renet)), base);
}

TEST(LegalityCache, ArcPrintCoversItsWholeSweep) {
  Board board;
  TrackArc arc;
  // Three quarters of a turn round (0, 0): the sweep reaches y = -1 mm and
  // y = +1 mm, beyond the box of its three points.
  arc.start = {707'107, -707'107};
  arc.mid = {-1 * kMm, 0};
  arc.end = {707'107, 707'107};
  arc.width = 200'000;
  arc.layer = "F.Cu";
  board.track_arcs = {arc};
  const std::vector<CopperPrint> prints = CopperPrints(board);
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_LE(prints[0].box.min_y, -999'000);
  EXPECT_GE(prints[0].box.max_y, 999'000);
}

// How far a changed item can reach into step verdicts is taken from its
// print: every obstacle its copper makes, under exact shapes or boxes, lies
// in the print's box grown by its extent and the hole allowance.
TEST(LegalityCache, CopperObstaclesLieWithinTheirPrintsExtent) {
  Board board = FixtureBoard();
  Via wide_drill = board.vias[0];
  wide_drill.position = {4 * kMm, 2 * kMm};
  wide_drill.diameter = 300'001;
  wide_drill.drill = 500'001;
  board.vias.push_back(wide_drill);
  board.tracks.push_back(MakeTrack({3 * kMm, 4 * kMm}, {5 * kMm, 2 * kMm}, "B.Cu", 1));
  board.tracks.back().width = 333'333;
  TrackArc arc;
  arc.start = {1 * kMm, 2 * kMm};
  arc.mid = {1500'000, 2500'000};
  arc.end = {2 * kMm, 2 * kMm};
  arc.width = 150'001;
  arc.layer = "F.Cu";
  arc.net = 1;
  board.track_arcs = {arc};
  board.RebuildDerivedData();
  const std::vector<CopperPrint> prints = CopperPrints(board);
  for (const bool exact : {false, true}) {
    for (const std::int64_t hole_clearance : {std::int64_t{0}, std::int64_t{400'000}}) {
      RoutingConfig config = FixtureConfig();
      config.exact_obstacle_shapes = exact;
      config.hole_clearance = hole_clearance;
      const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
      const CopperLayout& copper = geometry.copper;
      ASSERT_TRUE(copper.CurrentFor(geometry.obstacles.size()));
      for (std::uint64_t i = copper.via_holes_at; i < geometry.obstacles.size(); ++i) {
        if (i >= copper.tracks_end && i < copper.vias_at) continue;  // drawings, keepouts and zones
        const Bounds& bounds = geometry.obstacles[i].bounds;
        const bool held = std::any_of(prints.begin(), prints.end(), [&](const CopperPrint& print) {
          const Bounds reach = Grown(print.box, print.extent + copper.hole_allowance_nm);
          return reach.min_x <= bounds.min_x && bounds.max_x <= reach.max_x && reach.min_y <= bounds.min_y &&
                 bounds.max_y <= reach.max_y;
        });
        EXPECT_TRUE(held) << geometry.obstacles[i].source << " " << i << " exact " << exact << " hole clearance "
                          << hole_clearance;
      }
    }
  }
}

TEST(LegalityCache, PrepareRefusesAnotherGridOrStackup) {
  const Board board = FixtureBoard();
  struct Case {
    const char* name;
    std::function<void(RoutingConfig&)> change;
  };
  const Case cases[] = {
      {"grid step 0 (the cache's pitch is then 1)", [](RoutingConfig& c) { c.grid_step = 0; }},
      {"another grid step", [](RoutingConfig& c) { c.grid_step = 250'000; }},
      {"other layer names", [](RoutingConfig& c) { c.stackup = RoutingStackup({"F.Cu", "In1.Cu"}, {true, true}); }},
      {"a layer disabled", [](RoutingConfig& c) { c.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, false}); }},
  };
  for (const Case& test : cases) {
    RoutingConfig config = FixtureConfig();
    test.change(config);
    LegalityCache own(config);
    if (config.grid_step == 0) {
      EXPECT_EQ(own.Lattice().pitch, 1) << test.name;
      EXPECT_FALSE(own.Prepare(board, config)) << test.name;
      EXPECT_FALSE(own.Prepared()) << test.name;
    }
    LegalityCache cache(FixtureConfig());
    EXPECT_FALSE(cache.Prepare(board, config)) << test.name;
    EXPECT_EQ(cache.Statistics().geometry_builds, 0u) << test.name;
  }
}

TEST(LegalityCache, PrepareRefusesALatticeTooLargeToHold) {
  // A 10 km board on a 0.5 mm grid: 4e14 table words. The cache declines
  // instead of trying to allocate them, and still serves a normal board.
  Board huge;
  const std::int64_t side = 10'000'000 * kMm;
  huge.graphics = {EdgeLine({0, 0}, {side, 0}), EdgeLine({side, 0}, {side, side}), EdgeLine({side, side}, {0, side}),
                   EdgeLine({0, side}, {0, 0})};
  huge.RebuildDerivedData();
  const RoutingConfig config = FixtureConfig();
  LegalityCache cache(config);
  EXPECT_FALSE(cache.Prepare(huge, config));
  EXPECT_FALSE(cache.Prepared());
  EXPECT_TRUE(cache.Prepare(FixtureBoard(), config));
}

TEST(LegalityCache, PrepareOnAnUnchangedBoardBuildsTheGeometryOnce) {
  const Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  static_cast<void>(cache.StepLegal(1, 0, CellPoint(cache.Lattice(), 2, 2), 3, ReachOf(config), config.angle_policy));
  const Board copy = board;
  ASSERT_TRUE(cache.Prepare(copy, config));
  const LegalityCacheStatistics statistics = cache.Statistics();
  EXPECT_EQ(statistics.geometry_builds, 1u);
  EXPECT_EQ(statistics.invalidations, 1u);  // the first lattice only
  EXPECT_EQ(cache.TableCount(), 1u);
}

// New copper is swapped into the cache's geometry in place, giving what a
// build gives; a configuration the geometry was not built under asks for a
// build, even when only the copper changed.
TEST(LegalityCache, NewCopperIsSwappedInUnlessTheConfigurationChanged) {
  Board board = FixtureBoard();
  board.RebuildDerivedData();
  const RoutingConfig config = FixtureConfig();
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  board.tracks[0].start.y += kMm;
  board.tracks[0].end.y += kMm;
  board.RebuildDerivedData();
  ASSERT_TRUE(cache.Prepare(board, config));
  EXPECT_EQ(cache.Statistics().geometry_builds, 1u);
  EXPECT_EQ(cache.Statistics().geometry_edits, 1u);
  const RoutingGeometry built = BuildRoutingGeometry(board, config);
  ASSERT_EQ(cache.Geometry().obstacles.size(), built.obstacles.size());
  for (std::size_t i = 0; i < built.obstacles.size(); ++i) {
    EXPECT_EQ(cache.Geometry().obstacles[i].bounds, built.obstacles[i].bounds) << i;
  }
  EXPECT_EQ(cache.Geometry().largest_extra_clearance, built.largest_extra_clearance);

  RoutingConfig wider = config;
  wider.clearance += 50000;
  board.tracks[0].start.y -= kMm;
  board.tracks[0].end.y -= kMm;
  board.RebuildDerivedData();
  ASSERT_TRUE(cache.Prepare(board, wider));
  EXPECT_EQ(cache.Statistics().geometry_builds, 2u);
  EXPECT_EQ(cache.Statistics().geometry_edits, 1u);
  EXPECT_EQ(cache.Geometry().clearance, wider.clearance);
}

// A net with many tracks has them indexed for via questions; its verdicts
// must stay those of the plain walk over every track, with tracks of several
// widths, in every direction and crossing the cells of the index.
TEST(LegalityCache, ViaVerdictsOfANetWithManyTracksEqualTheDirectTests) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.graphics = {EdgeLine({0, 0}, {20 * kMm, 0}), EdgeLine({20 * kMm, 0}, {20 * kMm, 20 * kMm}),
                    EdgeLine({20 * kMm, 20 * kMm}, {0, 20 * kMm}), EdgeLine({0, 20 * kMm}, {0, 0})};
  for (int i = 0; i < 48; ++i) {
    const std::int64_t x = 1100'000 + (i % 8) * 2300'000;
    const std::int64_t y = 1300'000 + (i / 8) * 3000'000;
    const Point to = i % 3 == 0   ? Point{x + 1600'000, y + 100'000}
                     : i % 3 == 1 ? Point{x, y + 1500'000}
                                  : Point{x + 1200'000, y + 1200'000};
    board.tracks.push_back(MakeTrack({x, y}, to, i % 2 == 0 ? "F.Cu" : "B.Cu", 1));
    board.tracks.back().width = 150'000 + (i % 4) * 100'000;
  }
  board.RebuildDerivedData();
  RoutingConfig config = FixtureConfig();
  config.grid_step = 250'000;
  const Reference reference(board, config);
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  // The tracks refuse vias that touch them off centre, and many sites stay legal.
  std::uint64_t legal = 0;
  std::uint64_t refused = 0;
  const LatticeWindow lattice = cache.Lattice();
  for (std::uint64_t row = 0; row < lattice.rows; ++row) {
    for (std::uint64_t column = 0; column < lattice.columns; ++column) {
      (reference.cache.ViaLegalOnBoard(1, CellPoint(lattice, row, column), board, config) ? legal : refused) += 1;
    }
  }
  EXPECT_GT(legal, 1000u);
  EXPECT_GT(refused, 1000u);
  EXPECT_EQ(FirstDifference(cache, board, config, reference.geometry, reference.cache, 1, ReachOf(config)), "");
}

// The same on a routed demo board: every net's via verdicts at random lattice
// points around its own tracks, where the contact test decides, against
// the plain walk over the board's tracks.
TEST(LegalityCache, ViaVerdictsNearARoutedBoardsTracksEqualTheDirectTests) {
  const std::filesystem::path path =
      std::filesystem::path(test_support::kKicadDemos) / "pic_programmer" / "pic_programmer.kicad_pcb";
  QUORVEL_NEED_JUDGE(test_support::FileJudgeAbsent(path, "kicad-demos"));
  Board board = kicad::KicadReader{}.Read(path);
  board.RebuildDerivedData();
  ASSERT_GT(board.tracks.size(), 100u);
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(board);
  config.grid_step = 127'000;
  const Reference reference(board, config);
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  const LatticeWindow lattice = cache.Lattice();
  std::mt19937_64 random(5);
  std::uniform_int_distribution<std::size_t> pick(0, board.tracks.size() - 1);
  std::uniform_int_distribution<std::int64_t> near(-6, 6);
  std::uint64_t legal = 0;
  std::uint64_t refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const Track& track = board.tracks[pick(random)];
    const Point end = i % 2 == 0 ? track.start : track.end;
    const std::int64_t column = (end.x - lattice.origin_x) / lattice.pitch + near(random);
    const std::int64_t row = (end.y - lattice.origin_y) / lattice.pitch + near(random);
    if (column < 0 || row < 0 || column >= static_cast<std::int64_t>(lattice.columns) ||
        row >= static_cast<std::int64_t>(lattice.rows)) {
      continue;
    }
    const Point at = CellPoint(lattice, static_cast<std::uint64_t>(row), static_cast<std::uint64_t>(column));
    const bool want = reference.cache.ViaLegalOnBoard(track.net, at, board, config);
    ASSERT_EQ(cache.ViaLegal(track.net, at, board, config), want)
        << "net " << track.net << " via (" << at.x << ", " << at.y << ")";
    (want ? legal : refused) += 1;
  }
  EXPECT_GT(legal, 1000u);
  EXPECT_GT(refused, 1000u);
}

// A cache prepared again after each edit of the copper reads again only the
// contact tracks of the nets the edit touched; its verdicts must stay those
// of a cache prepared afresh on the edited board, for nets that lose all
// their tracks, gain their first ones or grow past the indexed size.
TEST(LegalityCache, VerdictsAfterCopperEditsEqualAFreshCachesForEveryNet) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.graphics = {EdgeLine({0, 0}, {12 * kMm, 0}), EdgeLine({12 * kMm, 0}, {12 * kMm, 12 * kMm}),
                    EdgeLine({12 * kMm, 12 * kMm}, {0, 12 * kMm}), EdgeLine({0, 12 * kMm}, {0, 0})};
  const auto track = [](int i, std::int32_t net) {
    const std::int64_t x = 800'000 + (i % 7) * 1500'000;
    const std::int64_t y = 900'000 + ((i / 7) % 7) * 1500'000;
    const Point to = i % 2 == 0 ? Point{x + 1100'000, y} : Point{x + 700'000, y + 700'000};
    Track made = MakeTrack({x, y}, to, i % 3 == 0 ? "B.Cu" : "F.Cu", net);
    made.width = 150'000 + (i % 3) * 100'000;
    return made;
  };
  for (int i = 0; i < 40; ++i) board.tracks.push_back(track(i, 1));
  board.RebuildDerivedData();
  const Board first = board;
  // Net 3's far wider track comes once from its rule and once from the
  // board alone, wider than any width the rules give.
  for (const bool wide_rule : {true, false}) {
    board = first;
    RoutingConfig config = FixtureConfig();
    config.grid_step = 250'000;
    const NetRule plain{config.trace_width, config.clearance, config.via_diameter, config.via_drill};
    if (wide_rule) {
      config.net_rules = {plain, plain, plain,
                          NetRule{4000'000, config.clearance, config.via_diameter, config.via_drill}};
    }
    LegalityCache cache(config);
    ASSERT_TRUE(cache.Prepare(board, config));

    const std::vector<std::pair<const char*, std::function<void(Board&)>>> edits = {
        {"net 1 loses tracks at the head, net 2 gains its first",
         [&](Board& b) {
           b.tracks.erase(b.tracks.begin(), b.tracks.begin() + 12);
           for (int i = 0; i < 5; ++i) b.tracks.push_back(track(3 * i + 1, 2));
         }},
        {"a track of net 1 in the middle moves", [](Board& b) { b.tracks[10].end.x += 300'000; }},
        {"net 2 loses every track",
         [](Board& b) { std::erase_if(b.tracks, [](const Track& t) { return t.net == 2; }); }},
        {"net 3 grows past the indexed size",
         [&](Board& b) {
           for (int i = 0; i < 36; ++i) b.tracks.push_back(track(i + 5, 3));
         }},
        // An indexed net's query reaches as far as its widest track: one far
        // wider than the rest must widen it, and losing it narrows it again.
        {"net 3 gains a track far wider than its others",
         [&](Board& b) {
           b.tracks.push_back(track(17, 3));
           b.tracks.back().width = 4000'000;
         }},
        {"net 3 loses its widest tracks",
         [](Board& b) { std::erase_if(b.tracks, [](const Track& t) { return t.net == 3 && t.width >= 350'000; }); }},
    };
    for (const auto& [name, edit] : edits) {
      edit(board);
      board.RebuildDerivedData();
      ASSERT_TRUE(cache.Prepare(board, config)) << name;
      const Reference reference(board, config);
      for (const std::int32_t net : {1, 2, 3}) {
        EXPECT_EQ(FirstDifference(cache, board, config, reference.geometry, reference.cache, net, ReachOf(config)), "")
            << name << ", net " << net << (wide_rule ? ", wide rule" : ", no wide rule");
      }
    }
    EXPECT_EQ(cache.Statistics().geometry_builds, 1u);
  }
}

// One random edit of the fixture board's copper, of any list: tracks laid,
// removed or moved anywhere in the list, vias laid or their stated layers
// changed, arcs laid or removed.
void EditCopperAtRandom(Board& board, std::mt19937_64& random) {
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  const auto at = [&](auto& list) {
    return list.begin() + static_cast<std::ptrdiff_t>(uniform(0, static_cast<std::int64_t>(list.size())));
  };
  const auto pick = [&](const auto& list) {
    return static_cast<std::ptrdiff_t>(uniform(0, static_cast<std::int64_t>(list.size()) - 1));
  };
  const auto somewhere = [&] { return Point{uniform(kMm, 5 * kMm), uniform(kMm, 5 * kMm)}; };
  switch (uniform(0, 6)) {
    case 0:
      board.tracks.insert(at(board.tracks), MakeTrack(somewhere(), somewhere(), uniform(0, 1) ? "F.Cu" : "B.Cu",
                                                      static_cast<std::int32_t>(uniform(1, 2))));
      break;
    case 1:
      if (board.tracks.size() > 1) board.tracks.erase(board.tracks.begin() + pick(board.tracks));
      break;
    case 2:
      if (!board.tracks.empty()) board.tracks[static_cast<std::size_t>(pick(board.tracks))].end = somewhere();
      break;
    case 3: {
      Via via;
      via.position = somewhere();
      via.diameter = 600'000;
      via.drill = 300'000;
      via.layers = {"F.Cu", "B.Cu"};
      via.net = static_cast<std::int32_t>(uniform(1, 2));
      board.vias.insert(at(board.vias), via);
      break;
    }
    case 4:
      if (!board.vias.empty()) board.vias.front().layers = {uniform(0, 1) ? "F.Cu" : "In1.Cu", "B.Cu"};
      break;
    case 5: {
      const Point start = somewhere();
      board.track_arcs.insert(at(board.track_arcs),
                              TrackArc{start, {start.x + kMm, start.y + kMm}, {start.x + 2 * kMm, start.y}, 200'000,
                                       "F.Cu", 1, {}});
      break;
    }
    default:
      if (!board.track_arcs.empty()) board.track_arcs.pop_back();
      break;
  }
}

// Prints made only for the changed middle of each list match prints of the
// whole board after any run of edits, the via's stated layers and an arc's
// sweep included, and the verdicts stay a fresh cache's.
TEST(LegalityCache, PrintsFollowRandomEditsOfEveryCopperList) {
  Board board = FixtureBoard();
  board.RebuildDerivedData();
  RoutingConfig config = FixtureConfig();
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  std::mt19937_64 random(2026122002);
  for (int step = 0; step < 60; ++step) {
    EditCopperAtRandom(board, random);
    ASSERT_TRUE(cache.Prepare(board, config)) << "step " << step;
    ASSERT_EQ(cache.Fingerprint(), CopperFingerprint(CopperPrints(board))) << "step " << step;
    if (step % 10 == 9) {
      const Reference reference(board, config);
      for (const std::int32_t net : {1, 2}) {
        ASSERT_EQ(FirstDifference(cache, board, config, reference.geometry, reference.cache, net, ReachOf(config)), "")
            << "step " << step << ", net " << net;
      }
    }
  }
}

// The change between two lists of prints is their multiset difference,
// the later list's items first, whatever the order and the repeats of
// equal prints, against a plain count of each print on both sides.
TEST(LegalityCache, ChangedCopperIsTheMultisetDifferenceOfThePrints) {
  const auto print_of = [](std::uint64_t key) {
    CopperPrint print;
    print.hash = key * 0x9E3779B97F4A7C15ull;
    print.box.Include(Point{static_cast<std::int64_t>(key) * 1000, -static_cast<std::int64_t>(key)});
    print.net = static_cast<std::int32_t>(key % 5);
    print.extent = static_cast<std::int64_t>(key % 3);
    return print;
  };
  using Item = std::tuple<std::int64_t, std::int64_t, std::int32_t>;  // box corner, extent, net
  const auto item = [](const Bounds& box, std::int64_t extent, std::int32_t net) {
    return Item{box.min_x, extent, net};
  };
  std::mt19937_64 random(2026122701);
  for (int round = 0; round < 200; ++round) {
    std::uniform_int_distribution<std::uint64_t> key(0, 1 + static_cast<std::uint64_t>(round % 12));
    std::uniform_int_distribution<int> length(0, 14);
    std::vector<CopperPrint> before;
    std::vector<CopperPrint> after;
    for (int i = length(random); i > 0; --i) before.push_back(print_of(key(random)));
    for (int i = length(random); i > 0; --i) after.push_back(print_of(key(random)));
    // The shared ends the change skips before it matches the middles.
    if (round % 3 == 0 && !before.empty()) after.insert(after.begin(), before.front());
    if (round % 4 == 0 && !before.empty()) after.push_back(before.back());

    std::vector<Item> want_later;
    std::vector<Item> want_earlier;
    std::vector<std::int32_t> want_nets;
    for (std::uint64_t k = 0; k <= 13; ++k) {
      const CopperPrint print = print_of(k);
      const auto same = [&](const CopperPrint& p) { return p.hash == print.hash; };
      const auto in_before = std::count_if(before.begin(), before.end(), same);
      const auto in_after = std::count_if(after.begin(), after.end(), same);
      for (auto i = in_before; i < in_after; ++i) want_later.push_back(item(print.box, print.extent, print.net));
      for (auto i = in_after; i < in_before; ++i) want_earlier.push_back(item(print.box, print.extent, print.net));
      if (in_before != in_after) want_nets.push_back(print.net);
    }
    std::sort(want_nets.begin(), want_nets.end());
    want_nets.erase(std::unique(want_nets.begin(), want_nets.end()), want_nets.end());

    const copper_prints::CopperChange change = copper_prints::ChangedCopper(before, after);
    ASSERT_EQ(change.boxes.size(), want_later.size() + want_earlier.size()) << "round " << round;
    ASSERT_EQ(change.extents.size(), change.boxes.size()) << "round " << round;
    std::vector<Item> got_later;
    std::vector<Item> got_earlier;
    for (std::size_t i = 0; i < change.boxes.size(); ++i) {
      const CopperPrint& print = print_of(static_cast<std::uint64_t>(change.boxes[i].min_x / 1000));
      (i < want_later.size() ? got_later : got_earlier).push_back(item(change.boxes[i], change.extents[i], print.net));
    }
    std::sort(got_later.begin(), got_later.end());
    std::sort(got_earlier.begin(), got_earlier.end());
    std::sort(want_later.begin(), want_later.end());
    std::sort(want_earlier.begin(), want_earlier.end());
    EXPECT_EQ(got_later, want_later) << "round " << round;
    EXPECT_EQ(got_earlier, want_earlier) << "round " << round;
    EXPECT_EQ(change.nets, want_nets) << "round " << round;
  }
}

// A leader whose follower takes its geometry after each of its searches
// cannot change that geometry in place; it gives the copper to the one
// before instead, which the follower has let go, so it builds once more in
// all. The follower's prints follow the leader's record of the copper. Both
// stay a fresh cache's, whether the follower prepares for every search or
// sits some out.
TEST(LegalityCache, ALeaderSharingItsGeometryWithAFollowerBuildsOnlyOnceMore) {
  Board board = FixtureBoard();
  board.RebuildDerivedData();
  const RoutingConfig config = FixtureConfig();
  RoutingConfig finer = config;
  finer.grid_step = kStep / 2;
  LegalityCache leader(config);
  LegalityCache follower(finer);
  follower.Follow(&leader);
  std::mt19937_64 random(2026122003);
  for (int step = 0; step < 40; ++step) {
    EditCopperAtRandom(board, random);
    const std::string what = "step " + std::to_string(step);
    ASSERT_TRUE(leader.Prepare(board, config)) << what;
    ASSERT_EQ(leader.Fingerprint(), CopperFingerprint(CopperPrints(board))) << what;
    if (step % 4 == 3) continue;
    ASSERT_TRUE(follower.Prepare(board, finer)) << what;
    ASSERT_EQ(follower.Fingerprint(), CopperFingerprint(CopperPrints(board))) << what;
    EXPECT_EQ(&follower.Geometry(), &leader.Geometry()) << what;
    if (step % 8 == 6) {
      const Reference reference(board, config);
      const Reference finer_reference(board, finer);
      for (const std::int32_t net : {1, 2}) {
        ASSERT_EQ(FirstDifference(leader, board, config, reference.geometry, reference.cache, net, ReachOf(config)), "")
            << what << ", net " << net;
        ASSERT_EQ(FirstDifference(follower, board, finer, finer_reference.geometry, finer_reference.cache, net,
                                  ReachOf(finer)),
                  "")
            << what << ", net " << net;
      }
    }
  }
  EXPECT_EQ(leader.Statistics().geometry_builds, 2u);
  EXPECT_EQ(follower.Statistics().geometry_builds, 0u);
}

// A cache on a finer lattice that follows another takes the other's geometry
// while both stand on the same copper and builds its own where they do not,
// and its verdicts are the direct tests' either way.
TEST(LegalityCache, AFollowerTakesTheLeadersGeometryOnlyOnTheSameCopper) {
  const Board board = FixtureBoard();
  Board moved = board;
  moved.tracks[2].end = {5 * kMm, 3500'000};
  moved.RebuildDerivedData();
  const RoutingConfig config = FixtureConfig();
  RoutingConfig finer = config;
  finer.grid_step = kStep / 2;

  LegalityCache leader(config);
  LegalityCache follower(finer);
  follower.Follow(&leader);
  ASSERT_TRUE(leader.Prepare(board, config));
  ASSERT_TRUE(follower.Prepare(board, finer));
  EXPECT_EQ(&follower.Geometry(), &leader.Geometry());
  EXPECT_EQ(follower.Statistics().geometry_builds, 0u);
  const Reference reference(board, finer);
  EXPECT_EQ(FirstDifference(follower, board, finer, reference.geometry, reference.cache, 2, ReachOf(finer)), "");

  // The leader stays on the old copper: the follower builds for the new.
  ASSERT_TRUE(follower.Prepare(moved, finer));
  EXPECT_NE(&follower.Geometry(), &leader.Geometry());
  EXPECT_EQ(follower.Statistics().geometry_builds, 1u);
  const Reference moved_reference(moved, finer);
  EXPECT_EQ(FirstDifference(follower, moved, finer, moved_reference.geometry, moved_reference.cache, 2,
                            ReachOf(finer)),
            "");
  // The geometry it was given outlives the leader's next one.
  ASSERT_TRUE(leader.Prepare(moved, config));
  ASSERT_TRUE(follower.Prepare(board, finer));
  // Its own geometry, shared with nobody, takes the old copper back in place.
  EXPECT_EQ(follower.Statistics().geometry_builds, 1u);
  EXPECT_EQ(follower.Statistics().geometry_edits, 1u);
  EXPECT_EQ(FirstDifference(follower, board, finer, reference.geometry, reference.cache, 1, ReachOf(finer)), "");
}

// The cache's answers equal the direct tests for every step and via of the
// board, whether verdicts come from classification, tables, refusal details,
// rasters or prefill threads running beside the questions.
TEST(LegalityCache, VerdictsEqualTheDirectTestsOnEveryCell) {
  const Board board = FixtureBoard();
  compute::CpuBroadPhase cpu(2);
  for (const std::uint64_t prefill : {std::uint64_t{0}, kAutomatic, std::uint64_t{4}}) {
    for (compute::BroadPhaseBackend* broad_phase : {static_cast<compute::BroadPhaseBackend*>(nullptr),
                                                    static_cast<compute::BroadPhaseBackend*>(&cpu)}) {
      SCOPED_TRACE(::testing::Message() << "prefill " << static_cast<std::int64_t>(prefill) << ", broad phase "
                                        << (broad_phase != nullptr ? "cpu" : "none"));
      RoutingConfig config = FixtureConfig();
      config.broad_phase = broad_phase;
      config.prefill_threads = prefill;
      const Reference reference(board, config);
      LegalityCache cache(config);
      ASSERT_TRUE(cache.Prepare(board, config));
      const std::int64_t reach = ReachOf(config);
      struct Ask {
        std::int32_t net;
        std::int64_t reach;
      };
      for (const Ask ask : {Ask{1, reach}, Ask{2, reach}, Ask{0, reach}, Ask{1, reach + 300'000}}) {
        cache.Prefill(ask.net, LatticeBox(cache.Lattice()), ask.reach, config.angle_policy, board, config,
                      PrefillThreadCount(prefill));
        EXPECT_EQ(FirstDifference(cache, board, config, reference.geometry, reference.cache, ask.net, ask.reach), "");
        cache.StopPrefill();
      }
      const LegalityCacheStatistics statistics = cache.Statistics();
      EXPECT_EQ(statistics.geometry_builds, 1u);
      if (broad_phase != nullptr && prefill == 0) {
        EXPECT_GT(statistics.raster_hits, 0u);
        EXPECT_EQ(statistics.rasters_built, 2u);  // one per reach
      }
      if (broad_phase == nullptr) {
        EXPECT_EQ(statistics.raster_hits, 0u);
      }
    }
  }
}

// Only the verdicts near changed copper are forgotten: no cell more than a
// pitch beyond the margin of a changed print's box loses anything, step and
// via verdicts are kept nearer than the margin where their tests cannot
// reach the changed items, and the answers on the new board are right
// again.
TEST(LegalityCache, ChangedCopperForgetsOnlyCellsWithinTheMargin) {
  struct Case {
    const char* name;
    std::function<void(Board&)> before;
    std::function<void(Board&)> change;
    std::vector<Bounds> touched;  // the print boxes that changed
  };
  const Bounds old_track{1 * kMm, 1 * kMm, 4 * kMm, 1 * kMm, true};
  const Bounds new_track{1 * kMm, 2 * kMm, 4 * kMm, 2 * kMm, true};
  const Case cases[] = {
      {"one track moved", [](Board&) {},
       [](Board& b) {
         b.tracks[0].start.y += kMm;
         b.tracks[0].end.y += kMm;
       },
       {old_track, new_track}},
      {"one of two identical tracks removed", [](Board& b) { b.tracks.push_back(b.tracks[0]); },
       [](Board& b) { b.tracks.pop_back(); }, {old_track}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Board board = FixtureBoard();
    test.before(board);
    board.RebuildDerivedData();
    const RoutingConfig config = FixtureConfig();
    LegalityCache cache(config);
    ASSERT_TRUE(cache.Prepare(board, config));
    const LatticeWindow lattice = cache.Lattice();
    cache.Prefill(2, LatticeBox(lattice), ReachOf(config), config.angle_policy, board, config, 2);
    cache.FinishPrefill();

    test.change(board);
    board.RebuildDerivedData();
    ASSERT_TRUE(cache.Prepare(board, config));
    EXPECT_EQ(cache.Statistics().geometry_builds, 1u);
    EXPECT_EQ(cache.Statistics().geometry_edits, 1u);
    const std::int64_t margin = cache.Margin();
    const LegalityCache::NetTable& table = cache.TableFor(2);
    ASSERT_TRUE(table.LaidFor(lattice.columns, lattice.rows, lattice.layers));
    std::uint64_t forgotten = 0;
    std::uint64_t steps_kept_within = 0;
    std::uint64_t vias_kept_within = 0;
    for (std::uint64_t row = 0; row < lattice.rows; ++row) {
      for (std::uint64_t column = 0; column < lattice.columns; ++column) {
        const Point at = CellPoint(lattice, row, column);
        const auto within = [&](std::int64_t extra) {
          for (const Bounds& box : test.touched) {
            const Bounds grown = Grown(box, margin + extra);
            if (at.x >= grown.min_x && at.x <= grown.max_x && at.y >= grown.min_y && at.y <= grown.max_y) return true;
          }
          return false;
        };
        const bool steps_known = table.Steps(0, column, row) != 0 || table.Steps(1, column, row) != 0;
        const bool known = table.Via(column, row) != 0 || steps_known;
        if (within(0)) {
          steps_kept_within += steps_known ? 1 : 0;
          vias_kept_within += table.Via(column, row) != 0 ? 1 : 0;
        }
        if (!within(lattice.pitch)) {
          EXPECT_TRUE(known) << "row " << row << " column " << column;
        }
        forgotten += known ? 0 : 1;
      }
    }
    EXPECT_GT(forgotten, 0u);
    EXPECT_LT(forgotten, lattice.rows * lattice.columns);
    EXPECT_GT(steps_kept_within, 0u);
    EXPECT_GT(vias_kept_within, 0u);
    const Reference reference(board, config);
    EXPECT_EQ(FirstDifference(cache, board, config, reference.geometry, reference.cache, 2, ReachOf(config)), "");
  }
}

TEST(LegalityCache, CopperThatMovesTheWindowDropsEveryTable) {
  // Without an outline the window follows the board's bounds, so copper far
  // out moves its origin, its column count or only its row count.
  struct Case {
    const char* name;
    Track added;
  };
  const Case cases[] = {
      {"columns", MakeTrack({9 * kMm, 1 * kMm}, {12 * kMm, 1 * kMm}, "F.Cu", 1)},
      {"origin", MakeTrack({-9 * kMm, 1 * kMm}, {-6 * kMm, 1 * kMm}, "F.Cu", 1)},
      {"rows only", MakeTrack({1 * kMm, 9 * kMm}, {2 * kMm, 12 * kMm}, "F.Cu", 1)},
  };
  for (const Case& test : cases) {
    Board board = FixtureBoard();
    board.graphics.clear();
    board.RebuildDerivedData();
    const RoutingConfig config = FixtureConfig();
    LegalityCache cache(config);
    ASSERT_TRUE(cache.Prepare(board, config));
    const LatticeWindow before = cache.Lattice();
    const Point asked = CellPoint(before, 3, 3);
    static_cast<void>(cache.StepLegal(1, 0, asked, 3, ReachOf(config), config.angle_policy));
    ASSERT_EQ(cache.TableCount(), 1u);
    board.tracks.push_back(test.added);
    board.RebuildDerivedData();
    ASSERT_TRUE(cache.Prepare(board, config));
    const LatticeWindow after = cache.Lattice();
    const bool rows_only = after.columns == before.columns && after.origin_x == before.origin_x &&
                           after.origin_y == before.origin_y;
    EXPECT_EQ(rows_only, test.name == std::string("rows only")) << test.name;
    EXPECT_NE(after.rows == before.rows && rows_only, true) << test.name;
    EXPECT_EQ(cache.TableCount(), 0u) << test.name;
    EXPECT_EQ(cache.Statistics().invalidations, 2u) << test.name;
    // The same point asked again lands in its cell of the new lattice.
    static_cast<void>(cache.StepLegal(1, 0, asked, 3, ReachOf(config), config.angle_policy));
    const auto column = static_cast<std::uint64_t>((asked.x - after.origin_x) / after.pitch);
    const auto row = static_cast<std::uint64_t>((asked.y - after.origin_y) / after.pitch);
    EXPECT_NE(cache.TableFor(1).Steps(0, column, row), 0u) << test.name;
  }
}

// The step that a table answers differently from its neighbours: the first
// lattice step of `net` that another net's copper refuses.
struct Refused {
  Point from;
  std::uint64_t direction = 0;
};

Refused FirstRefusedStep(const LegalityCache& cache, std::int32_t net, std::int64_t reach, AnglePolicy policy) {
  const LatticeWindow lattice = cache.Lattice();
  for (std::uint64_t row = 1; row + 1 < lattice.rows; ++row) {
    for (std::uint64_t column = 1; column + 1 < lattice.columns; ++column) {
      const Point from = CellPoint(lattice, row, column);
      const Point to{from.x + lattice.pitch, from.y};
      const ConductorVerdict verdict = ClassifyRoutingSegment(cache.Geometry(), from, to, 0, net, reach, policy);
      if (verdict.code == ConductorLegality::Collides && verdict.net > 0 && verdict.net != net) return {from, 3};
    }
  }
  ADD_FAILURE() << "no refused step on the fixture";
  return {};
}

TEST(LegalityCache, StepVerdictLearnsRefusalDetailsOnceAndAnswersFromThem) {
  const Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  const std::int64_t reach = ReachOf(config);
  const Refused step = FirstRefusedStep(cache, 1, reach, config.angle_policy);

  EXPECT_FALSE(cache.StepLegal(1, 0, step.from, step.direction, reach, config.angle_policy));
  EXPECT_EQ(cache.Statistics().step_fills, 1u);
  // StepLegal keeps no detail: the first StepVerdict classifies again.
  const ConductorVerdict learnt = cache.StepVerdict(1, 0, step.from, step.direction, reach, config.angle_policy);
  EXPECT_EQ(cache.Statistics().step_fills, 2u);
  EXPECT_EQ(learnt.code, ConductorLegality::Collides);
  EXPECT_NE(learnt.obstacle, kNoObstacle);
  const ConductorVerdict remembered = cache.StepVerdict(1, 0, step.from, step.direction, reach, config.angle_policy);
  EXPECT_EQ(cache.Statistics().step_fills, 2u);
  EXPECT_EQ(cache.Statistics().step_hits, 1u);
  EXPECT_TRUE(SameVerdict(remembered, learnt)) << Describe(remembered) << " vs " << Describe(learnt);

  // A step whose destination leaves the lattice is classified every time,
  // never stored or counted.
  const LatticeWindow lattice = cache.Lattice();
  const Point edge = CellPoint(lattice, 3, lattice.columns - 1);
  const LegalityCacheStatistics before = cache.Statistics();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(cache.StepVerdict(1, 0, edge, 3, reach, config.angle_policy).code, ConductorLegality::LeavesBoard);
  }
  EXPECT_EQ(cache.Statistics(), before);
}

// A refusal by a pad holds whatever copper changes and is answered again
// without a test; one by copper names an obstacle whose number the change
// may have moved, and is tested again.
TEST(LegalityCache, RefusalsByPadsOutliveCopperChangesThoseByCopperDoNot) {
  Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  const std::int64_t reach = ReachOf(config);
  const LatticeWindow lattice = cache.Lattice();
  std::optional<Refused> by_pad;
  std::optional<Refused> by_track;
  for (std::uint64_t row = 0; row < lattice.rows; ++row) {
    for (std::uint64_t column = 0; column < lattice.columns; ++column) {
      const Point from = CellPoint(lattice, row, column);
      for (std::uint64_t direction = 0; direction < 8; ++direction) {
        const ConductorVerdict verdict = cache.StepVerdict(1, 0, from, direction, reach, config.angle_policy);
        if (!by_pad && verdict.source.starts_with("pad")) by_pad = Refused{from, direction};
        if (!by_track && verdict.source == "track") by_track = Refused{from, direction};
      }
    }
  }
  ASSERT_TRUE(by_pad && by_track);

  // New copper in the corner farthest from the through-hole pad, at the
  // head of the list so that every copper obstacle's number moves.
  board.tracks.insert(board.tracks.begin(), MakeTrack({200'000, 300'000}, {800'000, 300'000}, "F.Cu", 2));
  board.RebuildDerivedData();
  ASSERT_TRUE(cache.Prepare(board, config));
  const RoutingGeometry direct = BuildRoutingGeometry(board, config);
  const auto want = [&](const Refused& step) {
    const Point offset = LegalityCache::StepOffsets(kStep)[step.direction];
    return ClassifyRoutingSegment(direct, step.from, {step.from.x + offset.x, step.from.y + offset.y}, 0, 1, reach,
                                  config.angle_policy);
  };
  const std::uint64_t fills = cache.Statistics().step_fills;
  const ConductorVerdict pad = cache.StepVerdict(1, 0, by_pad->from, by_pad->direction, reach, config.angle_policy);
  EXPECT_TRUE(SameVerdict(pad, want(*by_pad))) << Describe(pad);
  EXPECT_EQ(cache.Statistics().step_fills, fills);
  const ConductorVerdict track =
      cache.StepVerdict(1, 0, by_track->from, by_track->direction, reach, config.angle_policy);
  EXPECT_TRUE(SameVerdict(track, want(*by_track))) << Describe(track);
  EXPECT_EQ(cache.Statistics().step_fills, fills + 1);
}

TEST(LegalityCache, AnotherReachForgetsStepVerdictsButKeepsViaVerdicts) {
  const Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  const std::int64_t reach = ReachOf(config);
  const Refused step = FirstRefusedStep(cache, 1, reach, config.angle_policy);
  const Point via_at = CellPoint(cache.Lattice(), 4, 4);

  static_cast<void>(cache.StepVerdict(1, 0, step.from, step.direction, reach, config.angle_policy));
  static_cast<void>(cache.ViaLegal(1, via_at, board, config));
  static_cast<void>(cache.StepVerdict(1, 0, step.from, step.direction, reach + 1, config.angle_policy));
  static_cast<void>(cache.ViaLegal(1, via_at, board, config));
  const LegalityCacheStatistics statistics = cache.Statistics();
  EXPECT_EQ(statistics.step_fills, 2u);
  EXPECT_EQ(statistics.step_hits, 0u);
  EXPECT_EQ(statistics.via_fills, 1u);
  EXPECT_EQ(statistics.via_hits, 1u);
  EXPECT_EQ(cache.TableFor(1).refusals.size(), 2u);  // the step and its reverse, both of the new reach
  EXPECT_EQ(cache.TableFor(1).reach, reach + 1);
}

// One classification answers a step and the step back along it, refusal
// detail included; KnownSteps shows both, and nothing off the lattice.
TEST(LegalityCache, AStepsVerdictAnswersTheStepBack) {
  struct Prepared {
    Board board = FixtureBoard();
    RoutingConfig config = FixtureConfig();
    LegalityCache cache{config};
  } fixture;
  LegalityCache& cache = fixture.cache;
  const RoutingConfig& config = fixture.config;
  ASSERT_TRUE(cache.Prepare(fixture.board, config));
  const std::int64_t reach = ReachOf(config);
  const LatticeWindow lattice = cache.Lattice();
  const Refused refused = FirstRefusedStep(cache, 1, reach, config.angle_policy);
  const Point legal_from = CellPoint(lattice, 1, 1);
  for (const Refused& step : {refused, Refused{legal_from, 7}}) {
    const Point offset = LegalityCache::StepOffsets(lattice.pitch)[step.direction];
    const Point to{step.from.x + offset.x, step.from.y + offset.y};
    const std::uint64_t back = LegalityCache::ReverseDirection(step.direction);
    EXPECT_EQ(LegalityCache::StepOffsets(lattice.pitch)[back], (Point{-offset.x, -offset.y}));
    const ConductorVerdict want = ClassifyRoutingSegment(cache.Geometry(), to, step.from, 0, 1, reach,
                                                         config.angle_policy);
    const LegalityCacheStatistics before = cache.Statistics();
    static_cast<void>(cache.StepVerdict(1, 0, step.from, step.direction, reach, config.angle_policy));
    const std::uint16_t known = cache.KnownSteps(1, 0, to, reach);
    EXPECT_EQ((known >> (2 * back)) & 3u, want.Legal() ? 1u : 2u) << Describe(want);
    const ConductorVerdict answered = cache.StepVerdict(1, 0, to, back, reach, config.angle_policy);
    EXPECT_TRUE(SameVerdict(answered, want)) << Describe(answered) << " vs " << Describe(want);
    EXPECT_EQ(cache.Statistics().step_fills, before.step_fills + 1);
    EXPECT_EQ(cache.Statistics().step_hits, before.step_hits + 1);
  }
  EXPECT_EQ(cache.KnownSteps(1, 0, Point{lattice.origin_x - lattice.pitch, lattice.origin_y}, reach), 0u);
  EXPECT_EQ(cache.KnownSteps(1, 0, Point{lattice.origin_x + 1, lattice.origin_y}, reach), 0u);
}

TEST(LegalityCache, DirectionsShareTheSearchNumbering) {
  const Point expected[8] = {{-kStep, 0},      {0, -kStep},     {0, kStep},      {kStep, 0},
                             {-kStep, -kStep}, {-kStep, kStep}, {kStep, -kStep}, {kStep, kStep}};
  for (std::uint8_t direction = 0; direction < 8; ++direction) {
    EXPECT_EQ(LegalityCache::StepOffsets(kStep)[direction], expected[direction]);
    EXPECT_EQ(LegalityCache::DirectionOf(expected[direction], kStep), direction);
  }
  EXPECT_FALSE(LegalityCache::DirectionOf({kStep, 2 * kStep}, kStep));
  EXPECT_FALSE(LegalityCache::DirectionOf({0, 0}, kStep));
  // The table follows the step asked for on this thread.
  EXPECT_EQ(LegalityCache::StepOffsets(7)[3], (Point{7, 0}));
}

// A broad phase that answers one fixed value for every step and records the
// windows it was asked about.
class FixedBroadPhase final : public compute::BroadPhaseBackend {
 public:
  [[nodiscard]] std::string_view Name() const override { return "fixed"; }
  [[nodiscard]] std::vector<std::int32_t> Certify(const compute::BroadPhaseRequest& request,
                                                  const compute::CellWindow& window) const override {
    windows.push_back(window);
    if (short_answer) return {};
    return std::vector<std::int32_t>(
        static_cast<std::size_t>(window.x1 - window.x0) * (window.y1 - window.y0) * request.layers * 8, value);
  }

  std::int32_t value = 0;
  bool short_answer = false;  // answers no values at all
  mutable std::vector<compute::CellWindow> windows;
};

TEST(LegalityCache, RasterValuesCertifyForTheirNetOnly) {
  const Board board = FixtureBoard();
  struct Case {
    std::int32_t value;
    std::int32_t net;
    bool certified;
  };
  const Case cases[] = {
      {0, 5, true}, {0, 0, true}, {0, -1, true}, {7, 7, true}, {7, 5, false}, {7, 0, false}, {-1, 7, false},
  };
  for (const Case& test : cases) {
    FixedBroadPhase fixed;
    fixed.value = test.value;
    RoutingConfig config = FixtureConfig();
    config.broad_phase = &fixed;
    LegalityCache cache(config);
    ASSERT_TRUE(cache.Prepare(board, config));
    EXPECT_EQ(cache.RasterCertifies(test.net, 1, 10, 2, 400'000), test.certified)
        << "value " << test.value << " net " << test.net;
    EXPECT_EQ(cache.Statistics().rasters_built, 1u);
  }
  // Without a broad phase nothing is certified.
  LegalityCache plain(FixtureConfig());
  ASSERT_TRUE(plain.Prepare(board, FixtureConfig()));
  EXPECT_FALSE(plain.RasterCertifies(1, 0, 10, 2, 400'000));
}

// A cell's steps can meet different nets' copper alone: the raster
// certifies a step only for a net whose copper alone it meets, never for
// another's, whatever the other steps of the cell meet.
constexpr std::int32_t kStepNets[8] = {0, 7, 9, -1, 7, 0, 9, 7};

TEST(LegalityCache, RasterKeepsEachStepsOwnNet) {
  class PerDirection final : public compute::BroadPhaseBackend {
   public:
    [[nodiscard]] std::string_view Name() const override { return "per-direction"; }
    [[nodiscard]] std::vector<std::int32_t> Certify(const compute::BroadPhaseRequest& request,
                                                    const compute::CellWindow& window) const override {
      std::vector<std::int32_t> values(
          static_cast<std::size_t>(window.x1 - window.x0) * (window.y1 - window.y0) * request.layers * 8);
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = kStepNets[i % 8];
      return values;
    }
  };
  const Board board = FixtureBoard();
  PerDirection broad_phase;
  RoutingConfig config = FixtureConfig();
  config.broad_phase = &broad_phase;
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  for (std::uint64_t direction = 0; direction < 8; ++direction) {
    const std::int32_t value = kStepNets[direction];
    for (const std::int32_t net : {-1, 0, 7, 9}) {
      const bool certified = cache.RasterCertifies(net, 1, 10, direction, 400'000);
      if (value == 0) {
        EXPECT_TRUE(certified) << "direction " << direction << " net " << net;
      } else if (value != net || net <= 0) {
        EXPECT_FALSE(certified) << "direction " << direction << " net " << net;
      }
    }
  }
  // The first net a cell's steps meet alone is certified wherever it is met.
  EXPECT_TRUE(cache.RasterCertifies(7, 1, 10, 1, 400'000));
  EXPECT_TRUE(cache.RasterCertifies(7, 1, 10, 7, 400'000));
}

// A board of 60 by 40 mm, at the fixture's step more than one raster tile
// each way, with copper across its middle.
Board WideBoard() {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.graphics = {EdgeLine({0, 0}, {60 * kMm, 0}), EdgeLine({60 * kMm, 0}, {60 * kMm, 40 * kMm}),
                    EdgeLine({60 * kMm, 40 * kMm}, {0, 40 * kMm}), EdgeLine({0, 40 * kMm}, {0, 0})};
  board.tracks = {MakeTrack({10 * kMm, 20 * kMm}, {50 * kMm, 20 * kMm}, "F.Cu", 1)};
  board.RebuildDerivedData();
  return board;
}

// A raster is certified a tile at a time: the tile of the first question in
// it, once; after a change, only the tiles near it, and only when asked.
TEST(LegalityCache, RasterTilesAreCertifiedWhenFirstAskedAndAgainAfterCopperNearThem) {
  const Board board = WideBoard();
  FixedBroadPhase fixed;
  fixed.value = 7;
  RoutingConfig config = FixtureConfig();
  config.broad_phase = &fixed;
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  const LatticeWindow lattice = cache.Lattice();
  ASSERT_GT(lattice.columns, 64u);
  ASSERT_GT(lattice.rows, 64u);
  const std::uint64_t last = lattice.rows * lattice.columns - 1;
  EXPECT_TRUE(fixed.windows.empty());  // nothing is certified before it is asked

  ASSERT_FALSE(cache.RasterCertifies(3, 0, 0, 0, 400'000));
  ASSERT_EQ(fixed.windows.size(), 1u);
  const compute::CellWindow first = fixed.windows[0];
  EXPECT_EQ(first.x0, 0u);
  EXPECT_EQ(first.y0, 0u);
  EXPECT_LT(first.x1, lattice.columns);
  EXPECT_LT(first.y1, lattice.rows);
  // The tile's other cells and layers come with it.
  EXPECT_TRUE(cache.RasterCertifies(7, 1, (first.y1 - 1) * lattice.columns + first.x1 - 1, 7, 400'000));
  EXPECT_EQ(fixed.windows.size(), 1u);
  ASSERT_FALSE(cache.RasterCertifies(3, 1, last, 7, 400'000));
  ASSERT_EQ(fixed.windows.size(), 2u);
  EXPECT_EQ(fixed.windows[1].x1, lattice.columns);
  EXPECT_EQ(fixed.windows[1].y1, lattice.rows);
  EXPECT_EQ(cache.Statistics().rasters_built, 1u);
  // A cell past the lattice is certified on no layer, and certifies nothing.
  EXPECT_FALSE(cache.RasterCertifies(0, 0, (lattice.rows + 40) * lattice.columns, 0, 400'000));
  EXPECT_EQ(fixed.windows.size(), 2u);

  // The broad phase now answers differently: only a tile near the change
  // is certified again, and only once a question falls in it.
  fixed.value = 0;
  const Point centre = CellPoint(lattice, lattice.rows / 2, lattice.columns / 2);
  cache.Invalidate({Bounds{centre.x, centre.y, centre.x, centre.y, true}});
  EXPECT_EQ(cache.Statistics().raster_refreshes, 1u);
  EXPECT_EQ(fixed.windows.size(), 2u);
  const std::uint64_t inside = (lattice.rows / 2) * lattice.columns + lattice.columns / 2;
  EXPECT_TRUE(cache.RasterCertifies(3, 0, inside, 0, 400'000));
  ASSERT_EQ(fixed.windows.size(), 3u);
  const compute::CellWindow near = fixed.windows[2];
  EXPECT_GT(near.x0, 0u);
  EXPECT_LT(near.x1, lattice.columns);
  EXPECT_TRUE(cache.RasterCertifies(3, 1, inside, 7, 400'000));
  EXPECT_FALSE(cache.RasterCertifies(3, 0, 0, 0, 400'000));
  EXPECT_FALSE(cache.RasterCertifies(3, 1, last, 7, 400'000));
  EXPECT_EQ(fixed.windows.size(), 3u);
  EXPECT_EQ(cache.Statistics().rasters_built, 1u);

  // A tile the broad phase answers too few values for certifies nothing,
  // not what it held before the change.
  fixed.short_answer = true;
  cache.Invalidate({Bounds{centre.x, centre.y, centre.x, centre.y, true}});
  EXPECT_FALSE(cache.RasterCertifies(3, 0, inside, 0, 400'000));
  EXPECT_EQ(fixed.windows.size(), 4u);
  fixed.short_answer = false;

  // A new broad phase, or dropping everything, starts the rasters afresh.
  cache.InvalidateAll();
  EXPECT_TRUE(cache.RasterCertifies(3, 0, 0, 0, 400'000));
  EXPECT_EQ(cache.Statistics().rasters_built, 2u);
}

// Copper laid in far corners of a board certifies again, of the tiles a
// search then reads, only those near the changes, and every raster
// certifies exactly what a raster made afresh on the new copper does.
TEST(LegalityCache, RastersRefreshedAroundFarChangesEqualFreshOnes) {
  class Recording final : public compute::BroadPhaseBackend {
   public:
    [[nodiscard]] std::string_view Name() const override { return "recording"; }
    [[nodiscard]] std::vector<std::int32_t> Certify(const compute::BroadPhaseRequest& request,
                                                    const compute::CellWindow& window) const override {
      windows.push_back(window);
      return cpu.Certify(request, window);
    }
    compute::CpuBroadPhase cpu{1};
    mutable std::vector<compute::CellWindow> windows;
  };
  const Board before = WideBoard();
  Board after = before;
  after.tracks.push_back(MakeTrack({3 * kMm, 3 * kMm}, {8 * kMm, 5 * kMm}, "F.Cu", 2));
  after.tracks.push_back(MakeTrack({52 * kMm, 33 * kMm}, {56 * kMm, 37 * kMm}, "B.Cu", 1));
  after.RebuildDerivedData();

  Recording recording;
  RoutingConfig config = FixtureConfig();
  config.broad_phase = &recording;
  const std::int64_t reach = ReachOf(config);
  LegalityCache followed(config);
  ASSERT_TRUE(followed.Prepare(before, config));
  const LatticeWindow lattice = followed.Lattice();
  // Every tile read once on the first copper.
  for (std::uint64_t cell = 0; cell < lattice.columns * lattice.rows; ++cell) {
    (void)followed.RasterCertifies(0, 0, cell, 0, reach);
  }
  const std::size_t tiles = recording.windows.size();
  ASSERT_GT(tiles, 4u);
  ASSERT_TRUE(followed.Prepare(after, config));
  EXPECT_EQ(followed.Statistics().raster_refreshes, 1u);
  EXPECT_EQ(recording.windows.size(), tiles);

  Recording fresh_recording;
  RoutingConfig fresh_config = config;
  fresh_config.broad_phase = &fresh_recording;
  LegalityCache fresh(fresh_config);
  ASSERT_TRUE(fresh.Prepare(after, fresh_config));
  ASSERT_EQ(lattice.columns, fresh.Lattice().columns);
  ASSERT_EQ(lattice.rows, fresh.Lattice().rows);
  std::uint64_t certified = 0;
  for (const std::int32_t net : {0, 1, 2}) {
    for (std::uint64_t index = 0; index < 2; ++index) {
      const RoutingLayer layer = MakeRoutingLayer(index);
      for (std::uint64_t cell = 0; cell < lattice.columns * lattice.rows; ++cell) {
        for (std::uint64_t direction = 0; direction < 8; ++direction) {
          const bool answer = followed.RasterCertifies(net, layer, cell, direction, reach);
          ASSERT_EQ(answer, fresh.RasterCertifies(net, layer, cell, direction, reach))
              << "net " << net << " layer " << index << " cell " << cell << " direction " << direction;
          certified += answer ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(certified, 0u);
  // The two corners' tiles alone were certified again.
  const std::size_t again = recording.windows.size() - tiles;
  EXPECT_GE(again, 2u);
  EXPECT_LT(again, tiles / 2);
  EXPECT_EQ(fresh_recording.windows.size(), tiles);
}

// Counts the threads started under it.
struct CountingPlacement {
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  ThreadPlacementPtr placement;

  explicit CountingPlacement(std::uint64_t helpers, bool fail = false) {
    auto made = std::make_shared<ThreadPlacement>();
    made->helper_threads = helpers;
    made->on_thread_start = [started = started, fail] {
      ++*started;
      if (fail) throw std::runtime_error("placement refused the thread");
    };
    placement = made;
  }
};

TEST(LegalityCache, PrefillFillsTheClampedBoxWithAtMostOneThreadPerRow) {
  const Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  const std::int64_t reach = ReachOf(config);
  LegalityCache probe(config);
  ASSERT_TRUE(probe.Prepare(board, config));
  const LatticeWindow lattice = probe.Lattice();
  const Point a = CellPoint(lattice, 2, 3);
  const Point b = CellPoint(lattice, 4, 6);
  struct Case {
    const char* name;
    Bounds box;
    std::uint64_t threads;
    int started;
    std::uint64_t r0, r1, c0, c1;  // the cells expected known
  };
  const std::int64_t far = 1000 * kMm;
  const Case cases[] = {
      {"inside, more threads than rows", {a.x, a.y, b.x, b.y, true}, 8, 3, 2, 4, 3, 6},
      {"one row, one thread", {a.x, a.y, b.x, a.y, true}, 4, 1, 2, 2, 3, 6},
      {"partly outside", {-far, a.y, a.x, a.y, true}, 2, 1, 2, 2, 0, 3},
      {"wholly beside the lattice", {far, a.y, far + kMm, b.y, true}, 2, 2, 2, 4, lattice.columns - 1,
       lattice.columns - 1},
  };
  for (const Case& test : cases) {
    const CountingPlacement counting(16);
    const ScopedThreadPlacement scope(counting.placement);
    LegalityCache cache(config);
    ASSERT_TRUE(cache.Prepare(board, config));
    cache.Prefill(1, test.box, reach, config.angle_policy, board, config, test.threads);
    cache.FinishPrefill();
    EXPECT_EQ(counting.started->load(), test.started) << test.name;
    const LegalityCache::NetTable& table = cache.TableFor(1);
    std::uint64_t known = 0;
    for (std::uint64_t row = 0; row < lattice.rows; ++row) {
      for (std::uint64_t column = 0; column < lattice.columns; ++column) {
        const bool in = row >= test.r0 && row <= test.r1 && column >= test.c0 && column <= test.c1;
        const bool filled = table.Via(column, row) != 0;
        EXPECT_EQ(filled, in) << test.name << " row " << row << " column " << column;
        known += filled ? 1 : 0;
      }
    }
    EXPECT_EQ(known, (test.r1 - test.r0 + 1) * (test.c1 - test.c0 + 1)) << test.name;
    EXPECT_GT(cache.Statistics().prefilled, known) << test.name;  // steps as well as vias
  }
}

TEST(LegalityCache, PrefillWithoutThreadsOrPreparationStartsNothing) {
  const Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  const CountingPlacement counting(16);
  const ScopedThreadPlacement scope(counting.placement);
  const Bounds box{0, 0, 2 * kMm, 2 * kMm, true};

  LegalityCache unprepared(config);
  unprepared.Prefill(1, box, ReachOf(config), config.angle_policy, board, config, 4);
  EXPECT_EQ(unprepared.TableCount(), 0u);

  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  cache.Prefill(1, box, ReachOf(config), config.angle_policy, board, config, 0);
  EXPECT_EQ(cache.TableCount(), 0u);
  cache.StopPrefill();  // nothing runs: nothing happens
  EXPECT_EQ(counting.started->load(), 0);

  // A running prefill is stopped by a prefill of no threads.
  cache.Prefill(2, LatticeBox(cache.Lattice()), ReachOf(config), config.angle_policy, board, config, 2);
  cache.Prefill(2, box, ReachOf(config), config.angle_policy, board, config, 0);
  EXPECT_EQ(counting.started->load(), 2);
}

TEST(LegalityCache, PrefillFailuresReachTheCallingThreadAfterTheJoin) {
  const Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  {
    const CountingPlacement failing(16, true);
    const ScopedThreadPlacement scope(failing.placement);
    cache.Prefill(1, LatticeBox(cache.Lattice()), ReachOf(config), config.angle_policy, board, config, 3);
    EXPECT_THROW(cache.StopPrefill(), std::runtime_error);
    EXPECT_EQ(failing.started->load(), 3);
  }
  // The failure was reported once; the cache goes on serving.
  cache.StopPrefill();
  cache.Prefill(1, LatticeBox(cache.Lattice()), ReachOf(config), config.angle_policy, board, config, 2);
  cache.FinishPrefill();
  EXPECT_GT(cache.Statistics().prefilled, 0u);
  {
    // A failure still pending when the cache goes is dropped, not fatal.
    const CountingPlacement failing(16, true);
    const ScopedThreadPlacement scope(failing.placement);
    LegalityCache doomed(config);
    ASSERT_TRUE(doomed.Prepare(board, config));
    doomed.Prefill(1, LatticeBox(doomed.Lattice()), ReachOf(config), config.angle_policy, board, config, 2);
  }
}

TEST(LegalityCache, DestroyingACacheStopsItsRunningPrefill) {
  const Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  for (int round = 0; round < 3; ++round) {
    LegalityCache cache(config);
    ASSERT_TRUE(cache.Prepare(board, config));
    cache.Prefill(1, LatticeBox(cache.Lattice()), ReachOf(config), config.angle_policy, board, config, 4);
  }
}

// A net's table keeps its verdicts in tiles made as they are first written;
// whatever is written and forgotten, it reads as a flat table over the
// whole lattice would, on lattices that end inside a tile, and it counts
// the bytes of the tiles it makes and drops exactly (the cache's budget
// adds those counts up).
TEST(LegalityCacheNetTable, TilesReadAsAFlatTableUnderRandomWritesAndForgetting) {
  struct Case {
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t layers;
  };
  const Case cases[] = {{37, 29, 3}, {16, 16, 1}, {1, 40, 2}, {70, 5, 4}, {33, 17, 2}};
  std::mt19937_64 random(2026122009);
  const auto below = [&](std::uint64_t count) { return std::uniform_int_distribution<std::uint64_t>(0, count - 1)(random); };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.columns) + " x " + std::to_string(test.rows) + " x " + std::to_string(test.layers));
    LegalityCache::NetTable table;
    table.Lay(test.columns, test.rows, test.layers);
    ASSERT_TRUE(table.LaidFor(test.columns, test.rows, test.layers));
    const std::uint64_t cells = test.columns * test.rows;
    std::vector<std::uint16_t> steps(cells * test.layers, 0);  // (layer, row, column)
    std::vector<std::uint8_t> vias(cells, 0);
    std::uint64_t bytes = table.TileBytes();
    // Invalidation forgets only the cells of the made tiles' box: every
    // cell holding anything must lie in it.
    const auto same = [&]() {
      std::uint64_t c0 = 0;
      std::uint64_t r0 = 0;
      std::uint64_t c1 = 0;
      std::uint64_t r1 = 0;
      const bool made = table.MadeCells(c0, r0, c1, r1);
      if (made && (c1 >= test.columns || r1 >= test.rows || c0 > c1 || r0 > r1)) return std::string("box off the lattice");
      for (std::uint64_t row = 0; row < test.rows; ++row) {
        for (std::uint64_t column = 0; column < test.columns; ++column) {
          const std::uint64_t cell = row * test.columns + column;
          bool held = vias[cell] != 0;
          for (std::uint64_t layer = 0; layer < test.layers; ++layer) held = held || steps[layer * cells + cell] != 0;
          if (held && !(made && c0 <= column && column <= c1 && r0 <= row && row <= r1)) {
            return "row " + std::to_string(row) + " column " + std::to_string(column) + " outside the made box";
          }
          if (table.Via(column, row) != vias[cell]) return "via of row " + std::to_string(row) + " column " + std::to_string(column);
          for (std::uint64_t layer = 0; layer < test.layers; ++layer) {
            if (table.Steps(layer, column, row) != steps[layer * cells + cell]) {
              return "steps of row " + std::to_string(row) + " column " + std::to_string(column) + " layer " +
                     std::to_string(layer);
            }
          }
        }
      }
      return std::string();
    };
    for (int round = 0; round < 3000; ++round) {
      const std::uint64_t pick = below(100);
      const std::uint64_t column = below(test.columns);
      const std::uint64_t row = below(test.rows);
      if (pick < 55) {
        const std::uint64_t layer = below(test.layers);
        const auto bits = static_cast<std::uint16_t>(1u << below(16));
        table.StepsPlace(layer, column, row, bytes) |= bits;
        steps[layer * cells + row * test.columns + column] |= bits;
      } else if (pick < 75) {
        const auto bits = static_cast<std::uint8_t>(1u + below(2));
        table.ViaPlace(column, row, bytes) |= bits;
        vias[row * test.columns + column] |= bits;
      } else if (pick < 93) {
        const std::uint64_t last = column + below(test.columns - column);
        table.ForgetRun(row, column, last);
        for (std::uint64_t c = column; c <= last; ++c) {
          vias[row * test.columns + c] = 0;
          for (std::uint64_t layer = 0; layer < test.layers; ++layer) steps[layer * cells + row * test.columns + c] = 0;
        }
      } else if (pick < 98) {
        table.MakeTiles(column, row, column + below(test.columns - column), row + below(test.rows - row), bytes);
      } else if (pick < 99) {
        bytes -= table.ForgetSteps();
        std::fill(steps.begin(), steps.end(), std::uint16_t{0});
      } else {
        table.Lay(test.columns, test.rows, test.layers);
        bytes = table.TileBytes();
        std::fill(steps.begin(), steps.end(), std::uint16_t{0});
        std::fill(vias.begin(), vias.end(), std::uint8_t{0});
      }
      ASSERT_EQ(table.TileBytes(), bytes) << "round " << round;
      if (round % 97 == 0) {
        ASSERT_EQ(same(), "") << "round " << round;
      }
    }
    EXPECT_EQ(same(), "");
  }
}

TEST(LegalityCacheNetTable, CellsAskedInOneCornerCostOnlyTheirTiles) {
  LegalityCache::NetTable table;
  const std::uint64_t columns = 400;
  const std::uint64_t rows = 300;
  const std::uint64_t layers = 4;
  table.Lay(columns, rows, layers);
  std::uint64_t bytes = table.TileBytes();
  for (std::uint64_t row = 100; row < 120; ++row) {
    for (std::uint64_t column = 200; column < 230; ++column) {
      table.StepsPlace(row % layers, column, row, bytes) |= 1;
      table.ViaPlace(column, row, bytes) |= 2;
    }
  }
  EXPECT_EQ(table.TileBytes(), bytes);
  // 20 x 30 cells reach at most 3 x 3 tiles of 16 x 16.
  const std::uint64_t tile = LegalityCache::NetTable::kTileCells * (layers * sizeof(std::uint16_t) + 1);
  const std::uint64_t flat = columns * rows * (layers * sizeof(std::uint16_t) + 1);
  EXPECT_LE(table.TileBytes(), 9 * tile + flat / 20);
  EXPECT_EQ(table.Steps(1, 200, 101), 1u);
  EXPECT_EQ(table.Steps(0, 200, 101), 0u);
  EXPECT_EQ(table.Via(229, 119), 2u);
  EXPECT_EQ(table.Via(230, 119), 0u);
}

// Tables are dropped under a budget or on request, and nothing the cache
// answers changes: the dropped verdicts are simply asked again.
TEST(LegalityCache, EvictedTablesGiveTheSameVerdicts) {
  const Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  const Reference reference(board, config);
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  const LatticeWindow lattice = cache.Lattice();
  const std::uint64_t one_table = lattice.rows * lattice.columns * (lattice.layers * 2 + 1);
  cache.SetTableBudget(one_table + one_table / 2);
  const std::int64_t reach = ReachOf(config);
  for (const std::int32_t net : {1, 2, 1, 3, 2}) {
    EXPECT_EQ(FirstDifference(cache, board, config, reference.geometry, reference.cache, net, reach), "");
    EXPECT_EQ(cache.TableCount(), 1u) << "net " << net;
  }
  EXPECT_EQ(cache.Statistics().tables_evicted, 4u);

  cache.SetTableBudget(0);  // no limit
  for (const std::int32_t net : {1, 2, 3}) static_cast<void>(cache.TableFor(net));
  EXPECT_EQ(cache.TableCount(), 3u);
  const std::int32_t in_flight[] = {2};
  cache.EvictExcept(in_flight);
  EXPECT_EQ(cache.TableCount(), 1u);
  EXPECT_GT(cache.TableBytes(), 0u);
  EXPECT_EQ(FirstDifference(cache, board, config, reference.geometry, reference.cache, 1, reach), "");

  // Evicting the table prefill threads are filling stops them first.
  cache.Prefill(1, LatticeBox(lattice), reach, config.angle_policy, board, config, 3);
  cache.EvictExcept({});
  EXPECT_EQ(cache.TableCount(), 0u);
  EXPECT_EQ(FirstDifference(cache, board, config, reference.geometry, reference.cache, 2, reach), "");
}

TEST(LegalityCache, BudgetNeverDropsTheTablePrefillIsFilling) {
  const Board board = FixtureBoard();
  const RoutingConfig config = FixtureConfig();
  LegalityCache cache(config);
  ASSERT_TRUE(cache.Prepare(board, config));
  cache.SetTableBudget(1);
  const LatticeWindow lattice = cache.Lattice();
  cache.Prefill(1, LatticeBox(lattice), ReachOf(config), config.angle_policy, board, config, 2);
  // Another net's question makes room, but not by freeing net 1's table.
  static_cast<void>(cache.ViaLegal(2, CellPoint(lattice, 1, 1), board, config));
  EXPECT_EQ(cache.TableCount(), 2u);
  cache.FinishPrefill();
  static_cast<void>(cache.ViaLegal(3, CellPoint(lattice, 1, 1), board, config));
  EXPECT_EQ(cache.TableCount(), 1u);
}

TEST(LegalityCache, PrefillThreadCountFollowsTheHelperBudget) {
  struct Case {
    std::uint64_t helpers;
    std::uint64_t setting;
    std::uint64_t threads;
  };
  const Case cases[] = {
      {16, 0, 0}, {1, kAutomatic, 0}, {4, kAutomatic, 3}, {16, kAutomatic, 7}, {2, 3, 2}, {16, 3, 3},
  };
  for (const Case& test : cases) {
    const CountingPlacement counting(test.helpers);
    const ScopedThreadPlacement scope(counting.placement);
    EXPECT_EQ(PrefillThreadCount(test.setting), test.threads) << test.helpers << " " << test.setting;
  }
  // A quarter of the larger side plus four steps on every side.
  EXPECT_EQ(PrefillBox(Bounds{0, 0, 8 * kMm, 2 * kMm, true}, kStep),
            (Bounds{-4 * kMm, -4 * kMm, 12 * kMm, 6 * kMm, true}));
}

TEST(FlatKeyTable, FindsWhatWasSetThroughGrowthAndForgetsOnClearGivingItsMemoryBack) {
  FlatKeyTable table;
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.Find(7), nullptr);
  // Keys shaped like the cache's (direction | cell << 4 | layer << 56), and
  // enough of them to grow the table several times.
  for (std::uint64_t i = 0; i < 5000; ++i) table.Set((i % 8) | (i << 4) | ((i % 3) << 56), i * 3);
  EXPECT_EQ(table.size(), 5000u);
  for (std::uint64_t i = 0; i < 5000; ++i) {
    const std::uint64_t* found = table.Find((i % 8) | (i << 4) | ((i % 3) << 56));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, i * 3);
  }
  EXPECT_EQ(table.Find(5000 << 4), nullptr);
  table.Set(0, 1);  // already there: replaced, not counted again
  EXPECT_EQ(*table.Find(0), 1u);
  EXPECT_EQ(table.size(), 5000u);
  // The cache's budget counts this: a key and a value per slot, at least
  // twice as many slots as keys.
  EXPECT_GE(table.Bytes(), 5000u * 2 * 2 * sizeof(std::uint64_t));
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.Bytes(), 0u);
  EXPECT_EQ(table.Find(0), nullptr);
  table.Set(0, 2);
  EXPECT_EQ(*table.Find(0), 2u);
}

}  // namespace
}  // namespace router::routing
