/*
 * Shortens routed tracks by replacing chains of segments with longer straight cuts, and hands the
 * result back only if it beats the input. Segments are split into chained runs, and each run is
 * walked greedily from vertex to vertex against a RoutingGeometry built from the board. One entry
 * point cleans a whole preview against a single geometry and requires the outcome to validate. The
 * other works net by net on a board that already carries the route, refreshing the geometry after
 * each net that changed, and requires that no kind of finding becomes more frequent. On refusal
 * both return the input route.
 */
#include "routing/tree/route_cleanup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/pad_escape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

// Orders by x, then y, so two points tie only when equal. The sort-and-unique passes and the
// binary search below depend on that.
bool PointLess(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// Covers segments only, so arcs never enter the before-and-after length comparisons.
std::int64_t OctilinearLengthNm(const std::vector<RouteSegment>& segments) {
  std::int64_t total = 0;
  for (const RouteSegment& segment : segments) total += RouteSegmentOctilinearLengthNm(segment.start, segment.end);
  return total;
}

// Whether `next` continues the run that `previous` belongs to.
bool Continues(const RouteSegment& previous, const RouteSegment& next) {
  return next.start == previous.end && next.layer == previous.layer && next.width == previous.width &&
         next.net == previous.net;
}

// The maximal chained stretches of the list, in list order.
std::vector<std::vector<RouteSegment>> SplitIntoRuns(const std::vector<RouteSegment>& segments) {
  std::vector<std::vector<RouteSegment>> runs;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // A new run is opened before the first push, so no run is ever empty and callers may read
    // front() directly. Segments A-B, B-C, D-E on one layer, width and net give two runs, of two
    // segments and one.
    if (i == 0 || !Continues(segments[i - 1], segments[i])) runs.emplace_back();
    runs.back().push_back(segments[i]);
  }
  return runs;
}

// An empty or single-segment run counts as chained.
bool IsChained(const std::vector<RouteSegment>& run) {
  for (std::size_t i = 1; i < run.size(); ++i) {
    if (!Continues(run[i - 1], run[i])) return false;
  }
  return true;
}

// protected_before[k] counts the protected points among vertices[0..k), so
// whether a cut skips one is a difference of two counts instead of a search
// of the whole list for every vertex of every shortcut tried.
std::vector<std::size_t> ProtectedBefore(const std::vector<Point>& vertices, std::span<const Point> protected_points) {
  // One entry more than there are vertices, so a range ending at the last vertex still has an
  // upper count. For vertices A, B, C, D with C protected the counts are 0, 0, 0, 1, 1.
  std::vector<std::size_t> before(vertices.size() + 1, 0);
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    const bool is_protected =
        std::find(protected_points.begin(), protected_points.end(), vertices[k]) != protected_points.end();
    before[k + 1] = before[k] + (is_protected ? 1 : 0);
  }
  return before;
}

// A cut skipping vertices first..last (inclusive) must not skip a protected point.
bool SkipsProtectedPoint(const std::vector<std::size_t>& protected_before, std::size_t first, std::size_t last) {
  // With the counts 0, 0, 0, 1, 1, skipping vertices 1 to 2 compares before[3] = 1 with before[1]
  // = 0 and so reports a protected point. `last` must be a valid vertex index.
  return protected_before[last + 1] != protected_before[first];
}

// Tests only vias of the run's own net, using the track's real half width. No layer is passed, so
// a via counts whichever layer the segment lies on.
bool MeetsOwnViasCleanly(std::span<const RouteVia> vias, std::int32_t net, Point a, Point b,
                         std::int64_t half_width_nm) {
  for (const RouteVia& via : vias) {
    if (via.net != net) continue;
    if (!ViaSegmentContactIsCentred(via.position, via.diameter / 2, a, b, half_width_nm)) return false;
  }
  return true;
}

// Arcs and vias are carried over from `source` untouched, since smoothing rewrites segments alone.
RoutePreview WithSegments(std::vector<RouteSegment> segments, const RoutePreview& source) {
  RoutePreview preview;
  preview.segments = std::move(segments);
  preview.arcs = source.arcs;
  preview.vias = source.vias;
  return preview;
}

// Undoes SplitIntoRuns: runs that were not changed come back as the original list in the original
// order.
std::vector<RouteSegment> Concatenate(const std::vector<std::vector<RouteSegment>>& runs) {
  std::vector<RouteSegment> segments;
  for (const std::vector<RouteSegment>& run : runs) segments.insert(segments.end(), run.begin(), run.end());
  return segments;
}

}  // namespace

// Greedy walk: from each vertex it takes the farthest later vertex that passes every test, then
// goes on from there. Results are appended to output.segments, so several runs can share one
// output, and arcs and vias are left to the caller. The first and last vertices always survive,
// which keeps the run attached at both ends. An unchained run is copied through as it is.
void CleanupRun(const RoutingGeometry& geometry, const RoutingConfig& config, const std::vector<RouteSegment>& run,
                std::span<const Point> protected_points, std::span<const RouteVia> vias, RoutePreview& output,
                RouteCleanupMetrics& metrics) {
  if (run.empty()) return;
  if (!IsChained(run)) {
    output.segments.insert(output.segments.end(), run.begin(), run.end());
    return;
  }
  const RoutingLayer layer = run.front().layer;
  const std::int64_t width = run.front().width;
  const std::int32_t net = run.front().net;
  // Legality is judged with the configured conductor, not the run's own
  // width: the cut must fit wherever the router would have put a track.
  const std::int64_t reach = config.trace_width / 2 + config.clearance;
  const std::int64_t half_width = width / 2;

  std::vector<Point> vertices;
  vertices.reserve(run.size() + 1);
  vertices.push_back(run.front().start);
  for (const RouteSegment& segment : run) vertices.push_back(segment.end);
  // A run of n segments has n + 1 vertices, so `last` equals n.
  const std::size_t last = vertices.size() - 1;
  const std::vector<std::size_t> protected_before = ProtectedBefore(vertices, protected_points);

  std::size_t i = 0;
  while (i < last) {
    QUORVEL_HOT_ZONE("CleanupRunVertex");
    std::optional<std::size_t> taken;
    for (std::size_t j = last; j > i; --j) {
      // Counted before the tests, so rejected candidates are included, as is the existing segment
      // at j = i + 1. A run of four segments in which nothing can be cut adds 4 + 3 + 2 + 1 = 10.
      ++metrics.shortcuts_evaluated;
      const Point a = vertices[i];
      const Point b = vertices[j];
      // Vertices i + 1 to j - 1 are the ones a cut would drop; a neighbouring vertex drops none.
      if (j > i + 1 && SkipsProtectedPoint(protected_before, i + 1, j - 1)) continue;
      if (!MeetsOwnViasCleanly(vias, net, a, b, half_width)) continue;
      if (!IsSupportedRouteSegment(a, b, config.angle_policy)) continue;
      if (!IsRoutingSegmentLegal(geometry, a, b, layer, net, reach, config.angle_policy)) continue;
      taken = j;
      break;
    }
    // If no candidate passes, the existing segment is kept even though it failed the tests itself.
    // The walk thus always advances and never leaves a gap in the run.
    std::size_t j = i + 1;
    if (taken) {
      j = *taken;
      if (j > i + 1) ++metrics.shortcuts_accepted;
    }
    // With five vertices, a cut from 0 to 3 followed by 3 to 4 emits two segments in place of
    // four.
    output.segments.push_back(RouteSegment{vertices[i], vertices[j], layer, width, net});
    i = j;
  }
}

// Collects the escape points of pads on all nets, not just the routed ones. A pad adds up to two
// points, the second only when either_end is configured, and pads for which SmdPadEscapePoint
// yields nothing add none.
std::vector<Point> ProtectedSmdEscapePoints(const Board& board, const RoutingConfig& config) {
  const std::int64_t extra_nm = config.trace_width / 2;
  const std::int64_t quantum = config.output_quantum;
  std::vector<Point> points;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      const Point position = board.PadBoardPosition(footprint, pad);
      const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
      const std::vector<Point> outline(corners.begin(), corners.end());
      if (const std::optional<Point> point =
              SmdPadEscapePoint(footprint, pad, position, outline, extra_nm, false, quantum)) {
        points.push_back(*point);
      }
      if (config.smd_exit.either_end) {
        if (const std::optional<Point> point =
                SmdPadEscapePoint(footprint, pad, position, outline, extra_nm, true, quantum)) {
          points.push_back(*point);
        }
      }
    }
  }
  // unique drops only adjacent duplicates, so the sort has to come first.
  std::sort(points.begin(), points.end(), PointLess);
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// Accepts the cleaned route only if it improved and validates with the whole board; otherwise the
// input is returned with its own validation report.
RouteCleanupResult CleanupRoutePreview45(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                         const RoutePreview& preview) {
  LAPWATCH_SCOPE();
  const Clock::time_point start = Clock::now();
  RouteCleanupResult result;
  RouteCleanupMetrics& metrics = result.metrics;
  metrics.input_segments = preview.segments.size();
  metrics.input_length_nm = OctilinearLengthNm(preview.segments);
  result.preview.vias = preview.vias;

  // Replaces whatever has been written to the result so far, and validates the input afresh so
  // that the report matches the preview returned.
  const auto keep_input = [&] {
    result.preview = preview;
    result.validation = ValidateRoutePreview(board, scope, config, preview);
    metrics.output_segments = metrics.input_segments;
    metrics.output_length_nm = metrics.input_length_nm;
  };

  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  if (!geometry.Valid()) {
    keep_input();
    result.issues = geometry.errors;
    metrics.runtime = Since(start);
    return result;
  }

  const std::vector<Point> protected_points = ProtectedSmdEscapePoints(board, config);
  for (const std::vector<RouteSegment>& run : SplitIntoRuns(preview.segments)) {
    CleanupRun(geometry, config, run, protected_points, preview.vias, result.preview, metrics);
  }
  result.preview.arcs = preview.arcs;
  metrics.output_segments = result.preview.segments.size();
  metrics.output_length_nm = OctilinearLengthNm(result.preview.segments);
  result.validation = ValidateRoutePreview(board, scope, config, result.preview);

  // Length decides first and segment count only breaks ties: the same length in 4 segments instead
  // of 5 is an improvement, while a longer route with fewer segments is not.
  const bool improvement =
      metrics.output_length_nm < metrics.input_length_nm ||
      (metrics.output_length_nm == metrics.input_length_nm && metrics.output_segments < metrics.input_segments);
  if (improvement && result.validation.Valid()) {
    result.accepted = true;
  } else {
    // The findings must be copied before keep_input(), which overwrites result.validation with the
    // input's report.
    if (!result.validation.Valid()) result.issues = result.validation.findings;
    keep_input();
    // No cut reached the returned route, so none is reported; shortcuts_evaluated still shows the
    // work done.
    metrics.shortcuts_accepted = 0;
  }
  metrics.runtime = Since(start);
  return result;
}

// Works on a copy, leaving the caller's board alone. Derived data is rebuilt after the route is
// laid, so that it reflects the new copper.
Board BoardWithRoutedCopper(const Board& board, const RoutingConfig& config, const RoutePreview& preview) {
  Board copy = board;
  LayRouteOnBoard(copy, config.stackup, preview);
  copy.RebuildDerivedData();
  return copy;
}

// Shortens one net at a time, with `runs` holding the current state of the whole route, so each
// net is judged against the cuts already made to earlier ones. Unlike CleanupRoutePreview45 it
// tolerates findings the input already had.
FinalSmoothingResult SmoothFinishedRoute45(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                           const RoutePreview& preview, RoutingControl* control) {
  LAPWATCH_SCOPE();
  const Clock::time_point start = Clock::now();
  FinalSmoothingResult result;
  RouteCleanupMetrics& metrics = result.metrics;
  result.preview = preview;
  metrics.input_segments = preview.segments.size();
  metrics.output_segments = metrics.input_segments;
  metrics.input_length_nm = OctilinearLengthNm(preview.segments);
  metrics.output_length_nm = metrics.input_length_nm;

  std::vector<std::vector<RouteSegment>> runs = SplitIntoRuns(preview.segments);
  const std::vector<Point> protected_points = ProtectedSmdEscapePoints(board, config);

  std::vector<std::int32_t> nets;
  nets.reserve(runs.size());
  for (const std::vector<RouteSegment>& run : runs) nets.push_back(run.front().net);
  std::sort(nets.begin(), nets.end());
  nets.erase(std::unique(nets.begin(), nets.end()), nets.end());

  // One working board and geometry serve every net. A net changes only its
  // own runs, which the geometry then takes in place of the old ones, as a
  // build from the board would; a net that changed nothing leaves both as
  // they were. A build for every net was nearly all of the smoothing's time.
  Board working;
  std::optional<RoutingGeometry> kept;
  // Tells the next net whether the previous one altered its runs. Refreshing is left to that next
  // net, so nothing is rebuilt after the last.
  bool copper_changed = false;
  for (std::size_t k = 0; k < nets.size(); ++k) {
    const std::int32_t net = nets[k];
    if (control != nullptr) {
      control->Publish(RoutingStage::CleaningUp, k, nets.size(), "nets", "Shortening net " + std::to_string(net));
    }
    bool changed = false;
    {
      if (!kept) {
        working = BoardWithRoutedCopper(board, config, WithSegments(Concatenate(runs), preview));
        kept = BuildRoutingGeometry(working, config);
      } else if (copper_changed) {
        // Tracks and vias go back to the input board's before the route is laid again; otherwise
        // the previous laying would stay beside the new one.
        working.tracks = board.tracks;
        working.vias = board.vias;
        LayRouteOnBoard(working, config.stackup, WithSegments(Concatenate(runs), preview));
        // A returned value means the kept geometry cannot be used, so it is built again in full
        // from the working board.
        if (ReplaceGeometryCopper(*kept, working).has_value()) {
          working.RebuildDerivedData();
          kept = BuildRoutingGeometry(working, config);
        }
      }
      const RoutingGeometry& geometry = *kept;
      if (!geometry.Valid()) {
        result.issues = geometry.errors;
        // Leaves the net loop, but cuts already made for earlier nets stay in `runs` and still go
        // through the comparison below.
        break;
      }

      // Vertices where other copper of this net may join: run ends, vias and pad centres. If
      // another run ends at a middle vertex of this one, cutting past that vertex would leave the
      // branch hanging. Cuts keep the ends of a run, so the list stays valid while the net's runs
      // are rewritten.
      std::vector<Point> split_points = protected_points;
      for (const std::vector<RouteSegment>& run : runs) {
        if (run.empty() || run.front().net != net) continue;
        split_points.push_back(run.front().start);
        split_points.push_back(run.back().end);
      }
      for (const RouteVia& via : preview.vias) {
        if (via.net == net) split_points.push_back(via.position);
      }
      for (const Footprint& footprint : board.footprints) {
        for (const Pad& pad : footprint.pads) {
          if (pad.net == net) split_points.push_back(board.PadBoardPosition(footprint, pad));
        }
      }
      std::sort(split_points.begin(), split_points.end(), PointLess);
      split_points.erase(std::unique(split_points.begin(), split_points.end()), split_points.end());
      const auto is_split_point = [&](Point point) {
        return std::binary_search(split_points.begin(), split_points.end(), point, PointLess);
      };

      for (std::vector<RouteSegment>& run : runs) {
        if (run.empty() || run.front().net != net) continue;
        RoutePreview cleaned;
        std::size_t sub_run_start = 0;
        // s runs up to run.size() so that the final stretch is flushed too. For five segments with
        // a split point at the start of run[2], the sub-runs are [0, 2) and [2, 5).
        for (std::size_t s = 1; s <= run.size(); ++s) {
          if (s < run.size() && !is_split_point(run[s].start)) continue;
          const std::vector<RouteSegment> sub_run(run.begin() + static_cast<std::ptrdiff_t>(sub_run_start),
                                                  run.begin() + static_cast<std::ptrdiff_t>(s));
          RoutePreview output;
          CleanupRun(geometry, config, sub_run, protected_points, preview.vias, output, metrics);
          cleaned.segments.insert(cleaned.segments.end(), output.segments.begin(), output.segments.end());
          sub_run_start = s;
        }
        // Every cut drops at least one segment, so an equal count means nothing was cut and the
        // run can stay as it is.
        if (cleaned.segments.size() < run.size()) {
          run = std::move(cleaned.segments);
          changed = true;
        }
      }
    }
    copper_changed = changed;
    if (changed) {
      ++result.nets_shortened;
    } else {
      ++result.nets_unchanged;
    }
  }

  const RoutePreview smoothed = WithSegments(Concatenate(runs), preview);
  RouteValidationReport smoothed_report = ValidateRoutePreview(board, scope, config, smoothed);
  const std::int64_t smoothed_length = OctilinearLengthNm(smoothed.segments);
  const std::uint64_t smoothed_segments = smoothed.segments.size();
  const bool improvement = smoothed_length < metrics.input_length_nm ||
                           (smoothed_length == metrics.input_length_nm && smoothed_segments < metrics.input_segments);

  // The input's findings are the baseline. Going from two findings of one code to three is
  // refused, even if another code's count fell; going from two to one is not.
  RouteValidationReport input_report = ValidateRoutePreview(board, scope, config, preview);
  const std::optional<RaisedFindingCount> introduced = FirstRaisedFindingCount(
      CountFindingsByCode(input_report.findings), CountFindingsByCode(smoothed_report.findings));

  // Tested before the improvement, so a shorter route is still refused if it raises a count. Any
  // geometry errors stored earlier are replaced here.
  if (introduced) {
    result.issues = smoothed_report.findings;
    result.refusal = "smoothing introduced " + std::to_string(introduced->added) + " x " + introduced->code;
  } else if (improvement) {
    result.preview = smoothed;
    result.validation = std::move(smoothed_report);
    metrics.output_segments = smoothed_segments;
    metrics.output_length_nm = smoothed_length;
    result.accepted = true;
  } else {
    result.refusal =
        metrics.shortcuts_accepted == 0 ? "no corner could be cut" : "the cuts made it no shorter and no simpler";
  }

  // The output metrics still hold the input's values from the start, so only the route, report and
  // net counts need resetting. The shortcut counters keep what was tried.
  if (!result.accepted) {
    result.preview = preview;
    result.validation = std::move(input_report);
    result.nets_shortened = 0;
    result.nets_unchanged = nets.size();
  }
  metrics.runtime = Since(start);
  return result;
}

}  // namespace router::routing
