// RebuildDerivedData on a generated two-layer board of 2,000 pads and 8,000
// tracks: 900 two-pad signal nets routed with eight segments and two vias
// each (every twentieth route left open), and a ground net of 200 pads
// chained by 800 tracks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "kicad/kicad_reader.h"

namespace router {
namespace {

// Coordinates and sizes are integers with 1,000,000 units to the millimetre, so 200000 is 0.2 mm.
constexpr std::int64_t kMm = 1000000;
constexpr int kFootprints = 500;
// Must match the number of entries in `offsets`, which is indexed by pad; 500 footprints of 4 pads
// give the 2,000 pads.
constexpr int kPadsPerFootprint = 4;
constexpr int kColumns = 25;
// Signal nets are numbered from 2 upwards, so they never share this number.
constexpr std::int32_t kGroundNet = 1;

Track MakeTrack(Point start, Point end, const char* layer, std::int32_t net, const std::string& net_name) {
  return Track{start, end, 200000, layer, net, net_name};
}

// Everything follows from loop indices with nothing random, so each call builds the same board and
// timings stay comparable between runs.
Board GeneratedBoard() {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.graphics.push_back(
      Graphic{GraphicKind::rect, {{-5 * kMm, -5 * kMm}, {kColumns * 5 * kMm, 105 * kMm}}, 100000, "Edge.Cuts", false, {}});

  const char* shapes[] = {"rect", "roundrect", "oval", "circle"};
  const Point offsets[] = {{-1200000, -600000}, {1200000, -600000}, {-1200000, 600000}, {1200000, 600000}};
  for (int k = 0; k < kFootprints; ++k) {
    Footprint footprint;
    footprint.reference = "U" + std::to_string(k + 1);
    footprint.layer = "F.Cu";
    // Footprints fill rows of 25 at a 5 mm pitch: k = 26 lands in column 1, row 1, at (5 mm, 5
    // mm). The last one sits at (120 mm, 95 mm), inside the outline.
    footprint.position = {(k % kColumns) * 5 * kMm, (k / kColumns) * 5 * kMm};
    footprint.rotation = (k % 2) * 90000;
    for (int p = 0; p < kPadsPerFootprint; ++p) {
      Pad pad;
      pad.number = std::to_string(p + 1);
      pad.type = "smd";
      // Each footprint carries all four shapes, shifted by one from its neighbour: footprint 1
      // starts with roundrect and ends with rect.
      pad.shape = shapes[(k + p) % 4];
      pad.position = offsets[p];
      pad.size = {800000, 500000};
      pad.layers = {"F.Cu", "F.Mask", "F.Paste"};
      footprint.pads.push_back(pad);
    }
    board.footprints.push_back(footprint);
  }

  // Every tenth pad is ground; the rest are paired in board order.
  std::vector<std::pair<int, int>> ground;
  std::vector<std::pair<int, int>> signal;
  // g numbers the pads across the whole board: g = 13 is pad index 1 of footprint 3, and goes to
  // ground. The split is 200 ground pads and 1,800 signal pads.
  for (int g = 0; g < kFootprints * kPadsPerFootprint; ++g) {
    (g % 10 == 3 ? ground : signal).emplace_back(g / kPadsPerFootprint, g % kPadsPerFootprint);
  }
  // Odd footprints are rotated, so a pad's centre has to come from the board and not from adding
  // its offset to the footprint's position.
  const auto centre = [&](std::pair<int, int> pad) {
    const Footprint& footprint = board.footprints[pad.first];
    return board.PadBoardPosition(footprint, footprint.pads[pad.second]);
  };

  for (const auto& [f, p] : ground) {
    board.footprints[f].pads[p].net = kGroundNet;
    board.footprints[f].pads[p].net_name = "GND";
  }
  // Each of the 199 links adds four tracks, 796 in all. Only via_a is placed, because via_b is the
  // next link's via_a and would otherwise get two vias.
  for (std::size_t i = 0; i + 1 < ground.size(); ++i) {
    const Point a = centre(ground[i]);
    const Point b = centre(ground[i + 1]);
    const Point via_a{a.x, a.y + 1500000};
    const Point via_b{b.x, b.y + 1500000};
    board.tracks.push_back(MakeTrack(a, via_a, "F.Cu", kGroundNet, "GND"));
    board.tracks.push_back(MakeTrack(via_a, {(a.x + b.x) / 2, via_a.y}, "B.Cu", kGroundNet, "GND"));
    board.tracks.push_back(MakeTrack({(a.x + b.x) / 2, via_a.y}, via_b, "B.Cu", kGroundNet, "GND"));
    board.tracks.push_back(MakeTrack(via_b, b, "F.Cu", kGroundNet, "GND"));
    board.vias.push_back(Via{via_a, 600000, 300000, {"F.Cu", "B.Cu"}, kGroundNet, "GND"});
  }
  // Four stubs bring the ground net from 796 tracks to 800.
  for (std::int64_t extra = 0; extra < 4; ++extra) {
    const Point a = centre(ground[extra]);
    board.tracks.push_back(MakeTrack(a, {a.x + 300000, a.y}, "F.Cu", kGroundNet, "GND"));
  }

  for (std::size_t i = 0; i + 1 < signal.size(); i += 2) {
    // Pads i and i + 1 share a net: i = 0 gives N2 and i = 1798 gives N901, 900 nets in all.
    const std::int32_t net = static_cast<std::int32_t>(i / 2) + 2;
    const std::string name = "N" + std::to_string(net);
    for (const std::size_t j : {i, i + 1}) {
      board.footprints[signal[j].first].pads[signal[j].second].net = net;
      board.footprints[signal[j].first].pads[signal[j].second].net_name = name;
    }
    // Eight segments through points bowed away from the straight line; the
    // middle three run on B.Cu between two vias.
    const Point a = centre(signal[i]);
    const Point b = centre(signal[i + 1]);
    std::vector<Point> points;
    for (std::int64_t s = 0; s <= 8; ++s) {
      // The bow is zero at both ends so the route starts and finishes exactly on the pad centres;
      // between them it varies from 0.7 to 0.8 mm.
      const std::int64_t bow = (s == 0 || s == 8) ? 0 : 700000 + 50000 * (s % 3);
      points.push_back({a.x + (b.x - a.x) * s / 8 - bow / 3, a.y + (b.y - a.y) * s / 8 + bow});
    }
    for (std::size_t s = 0; s < 8; ++s) {
      // Nets N9, N49 and so on, 45 of them, lose the middle B.Cu segment, leaving 7,155 signal
      // tracks.
      if ((i / 2) % 20 == 7 && s == 4) continue;  // left open: an airwire remains
      board.tracks.push_back(MakeTrack(points[s], points[s + 1], (s >= 3 && s < 6) ? "B.Cu" : "F.Cu", net, name));
    }
    // Points 3 and 6 are where the route changes layer, so the vias must move with the `s >= 3 &&
    // s < 6` test above.
    board.vias.push_back(Via{points[3], 600000, 300000, {"F.Cu", "B.Cu"}, net, name});
    board.vias.push_back(Via{points[6], 600000, 300000, {"F.Cu", "B.Cu"}, net, name});
  }
  // Top up to exactly 8,000 tracks with short ground stubs.
  for (std::size_t extra = 0; board.tracks.size() < 8000; ++extra) {
    // With 800 ground and 7,155 signal tracks placed, 45 stubs are added here. Each is one unit
    // longer than the last, so no two are alike.
    const Point a = centre(ground[extra % ground.size()]);
    const Point end{a.x, a.y - 300000 - static_cast<std::int64_t>(extra)};
    board.tracks.push_back(MakeTrack(a, end, "F.Cu", kGroundNet, "GND"));
  }
  return board;
}

void BM_RebuildDerivedData(benchmark::State& state) {
  // Built once, outside the timed loop. Iterations after the first rebuild a board that already
  // went through a rebuild.
  Board board = GeneratedBoard();
  for (auto _ : state) {
    board.RebuildDerivedData();
    // Keeps the compiler from dropping the rebuild as work whose result nobody reads.
    benchmark::DoNotOptimize(board.airwires.data());
  }
  std::uint64_t pads = 0;
  for (const Footprint& footprint : board.footprints) pads += footprint.pads.size();
  state.counters["pads"] = static_cast<double>(pads);
  state.counters["tracks"] = static_cast<double>(board.tracks.size());
  state.counters["vias"] = static_cast<double>(board.vias.size());
  // Read after the loop, since the airwires are the outcome of the last rebuild.
  state.counters["airwires"] = static_cast<double>(board.airwires.size());
}
BENCHMARK(BM_RebuildDerivedData)->Unit(benchmark::kMillisecond);

// The same on a real board, a routed copy named by QUORVEL_DERIVED_BOARD
// (a video routing's rebuilds are a good part of its time around the searches).
void BM_RebuildDerivedDataOnBoard(benchmark::State& state) {
  const char* path = std::getenv("QUORVEL_DERIVED_BOARD");
  if (path == nullptr) {
    // SkipWithError only marks the run as failed and does not leave the function, so the return is
    // what keeps the null path from being read.
    state.SkipWithError("set QUORVEL_DERIVED_BOARD to a .kicad_pcb");
    return;
  }
  // Reading the file stays outside the loop, so parsing is not part of the measured time.
  Board board = kicad::KicadReader{}.Read(path);
  for (auto _ : state) {
    board.RebuildDerivedData();
    benchmark::DoNotOptimize(board.airwires.data());
  }
  state.counters["tracks"] = static_cast<double>(board.tracks.size());
  state.counters["vias"] = static_cast<double>(board.vias.size());
}
BENCHMARK(BM_RebuildDerivedDataOnBoard)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace router
