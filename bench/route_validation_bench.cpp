// Validating a route preview of 10,000 segments and 500 vias on a real
// board's geometry: KiCad's largest demo board, video.kicad_pcb, with its
// tracks and first 500 vias lifted off into the preview and the rest of the
// board (pads, zones, the other vias, the outline) left as the board. Its
// 7,972 tracks become exactly 10,000 segments by cutting the longest ones
// into equal pieces, so the copper stays the board's own.
//
// The configuration is the default one over the board's stackup, with one
// hole spacing and one area rule over the middle of the tracks' box, so the hole
// and area phases run as well. The findings count shows how much the
// default clearances disagree with the board's own rules.
//
// Measured: the whole validation, and the pair, hole and area phases alone,
// both with their prefilter and by the plain all-pairs scan.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <optional>
#include <vector>

#include "kicad/kicad_reader.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/validate/preview_pair_checks.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

const char* const kVideoBoard = "/usr/share/kicad/demos/video/video.kicad_pcb";
constexpr std::uint64_t kSegments = 10000;
constexpr std::uint64_t kVias = 500;

struct Fixture {
  Board board;  // without the preview's copper
  RoutingScope scope;
  RoutingConfig config;
  RoutePreview preview;
  std::int32_t busiest_net = 0;  // the net with the most preview segments
};

// Cuts the tracks into `count` pieces in all, the longest tracks taking one
// piece more than the rest, in board order.
std::vector<RouteSegment> SegmentsOf(const std::vector<Track>& tracks, const RoutingStackup& stackup,
                                     std::uint64_t count) {
  std::vector<RouteSegment> whole;
  for (const Track& track : tracks) {
    const std::optional<RoutingLayer> layer = stackup.Find(track.layer);
    if (!layer) continue;
    whole.push_back(RouteSegment{track.start, track.end, *layer, track.width, track.net});
  }
  if (whole.empty()) return {};
  const std::uint64_t base = count / whole.size();
  const std::uint64_t extra = count % whole.size();
  std::vector<std::int64_t> length(whole.size());
  for (std::size_t k = 0; k < whole.size(); ++k) {
    length[k] = RouteSegmentLengthNm(whole[k].start, whole[k].end);
  }
  std::vector<std::size_t> by_length(whole.size());
  std::iota(by_length.begin(), by_length.end(), std::size_t{0});
  std::stable_sort(by_length.begin(), by_length.end(),
                   [&](std::size_t a, std::size_t b) { return length[a] > length[b]; });
  std::vector<std::uint64_t> pieces(whole.size(), base);
  for (std::uint64_t k = 0; k < extra; ++k) ++pieces[by_length[k]];

  std::vector<RouteSegment> out;
  out.reserve(count);
  for (std::size_t k = 0; k < whole.size(); ++k) {
    const RouteSegment& segment = whole[k];
    const auto n = static_cast<std::int64_t>(pieces[k]);
    const std::int64_t dx = segment.end.x - segment.start.x;
    const std::int64_t dy = segment.end.y - segment.start.y;
    Point from = segment.start;
    for (std::int64_t p = 1; p <= n; ++p) {
      const Point to = p == n ? segment.end : Point{segment.start.x + dx * p / n, segment.start.y + dy * p / n};
      RouteSegment piece = segment;
      piece.start = from;
      piece.end = to;
      out.push_back(piece);
      from = to;
    }
  }
  return out;
}

// Built once: reading the board takes far longer than one validation.
const Fixture* VideoFixture() {
  static const Fixture* const fixture = []() -> const Fixture* {
    if (!std::filesystem::exists(kVideoBoard)) return nullptr;
    auto* built = new Fixture{};
    Board board = kicad::KicadReader{}.Read(kVideoBoard);
    RoutingConfig& config = built->config;
    config.stackup = RoutingStackupForBoard(board);
    config.hole_spacings.push_back(HoleSpacing{false, false, 200000});
    Bounds copper;
    for (const Track& track : board.tracks) {
      copper.Include(track.start);
      copper.Include(track.end);
    }
    if (copper.valid) {
      const Bounds& b = copper;
      const std::int64_t w = (b.max_x - b.min_x) / 4;
      const std::int64_t h = (b.max_y - b.min_y) / 4;
      AreaRule rule;
      rule.name = "middle";
      rule.polygon = {{b.min_x + w, b.min_y + h},
                      {b.max_x - w, b.min_y + h},
                      {b.max_x - w, b.max_y - h},
                      {b.min_x + w, b.max_y - h}};
      rule.clearance = 150000;
      rule.track_width_min = 150000;
      rule.via_diameter_max = 700000;
      config.area_rules.push_back(rule);
    }

    built->preview.segments = SegmentsOf(board.tracks, config.stackup, kSegments);
    const std::size_t vias = std::min<std::size_t>(kVias, board.vias.size());
    for (std::size_t k = 0; k < vias; ++k) {
      const Via& via = board.vias[k];
      if (via.layers.empty()) continue;
      const std::optional<RoutingLayer> top = config.stackup.Find(via.layers.front());
      const std::optional<RoutingLayer> bottom = config.stackup.Find(via.layers.back());
      built->preview.vias.push_back(RouteVia{via.position, via.diameter, via.drill, via.net,
                                             top.value_or(config.stackup.Front()),
                                             bottom.value_or(config.stackup.Back())});
    }
    board.tracks.clear();
    board.track_arcs.clear();
    board.vias.erase(board.vias.begin(), board.vias.begin() + static_cast<std::ptrdiff_t>(vias));
    board.RebuildDerivedData();

    for (const Net& net : board.nets) {
      if (net.number > 0) built->scope.net_ids.push_back(net.number);
    }
    std::sort(built->scope.net_ids.begin(), built->scope.net_ids.end());
    built->scope.net_ids.erase(std::unique(built->scope.net_ids.begin(), built->scope.net_ids.end()),
                               built->scope.net_ids.end());

    std::vector<std::uint64_t> per_net;
    for (const RouteSegment& segment : built->preview.segments) {
      if (segment.net <= 0) continue;
      if (per_net.size() <= static_cast<std::size_t>(segment.net))
        per_net.resize(static_cast<std::size_t>(segment.net) + 1, 0);
      ++per_net[static_cast<std::size_t>(segment.net)];
    }
    const auto busiest = std::max_element(per_net.begin(), per_net.end());
    built->busiest_net = busiest == per_net.end() ? 0 : static_cast<std::int32_t>(busiest - per_net.begin());
    built->board = std::move(board);
    return built;
  }();
  return fixture;
}

void Describe(benchmark::State& state, const Fixture& fixture, std::uint64_t findings) {
  state.counters["segments"] = static_cast<double>(fixture.preview.segments.size());
  state.counters["vias"] = static_cast<double>(fixture.preview.vias.size());
  state.counters["findings"] = static_cast<double>(findings);
}

void BM_ValidateRoutePreviewVideoBoard(benchmark::State& state) {
  const Fixture* fixture = VideoFixture();
  if (fixture == nullptr) {
    state.SkipWithError("video.kicad_pcb is missing: install the kicad-demos package");
    return;
  }
  std::uint64_t findings = 0;
  for (auto _ : state) {
    const RouteValidationReport report =
        ValidateRoutePreview(fixture->board, fixture->scope, fixture->config, fixture->preview);
    findings = report.findings.size();
    benchmark::DoNotOptimize(report);
  }
  Describe(state, *fixture, findings);
}
BENCHMARK(BM_ValidateRoutePreviewVideoBoard)->Unit(benchmark::kMillisecond);

// The pair, hole and area phases alone; range(0) 1 narrows the focus to the
// net with the most segments, as tangent-arc realisation does.
template <bool kPlainScan>
void BM_PreviewPairFindingsVideoBoard(benchmark::State& state) {
  const Fixture* fixture = VideoFixture();
  if (fixture == nullptr) {
    state.SkipWithError("video.kicad_pcb is missing: install the kicad-demos package");
    return;
  }
  ValidationFocus focus;
  if (state.range(0) == 1) focus.nets = {fixture->busiest_net};
  std::uint64_t findings = 0;
  for (auto _ : state) {
    RouteValidationReport report;
    if constexpr (kPlainScan) {
      AppendPreviewPairFindingsByPlainScan(fixture->board, fixture->config, fixture->preview, focus, report);
    } else {
      AppendPreviewPairFindings(fixture->board, fixture->config, fixture->preview, focus, report);
    }
    findings = report.findings.size();
    benchmark::DoNotOptimize(report);
  }
  Describe(state, *fixture, findings);
  state.SetLabel(focus.nets.empty() ? "whole preview" : "focus: one net");
}
BENCHMARK(BM_PreviewPairFindingsVideoBoard<false>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewPairFindingsVideoBoard<true>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace router::routing
