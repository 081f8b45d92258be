/*
 * Shortens routed tracks by trial and undo: tracks are chained into runs, the runs around one pad
 * are removed and laid again, and the whole board is judged against the best evaluation so far.
 * RipOutAndReroute checks the input and hands over to Optimiser, whose Optimise loops over sweeps
 * and pads while Visit makes one trial and Relay does the laying. They all work on the caller's
 * board and result, so a failed trial must put the tracks back before the next visit. A Run holds
 * track indices, which hold good only until the track list is replaced.
 */
#include "routing/optimise/rip_out_and_reroute.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/board_evaluation.h"
#include "routing/model/routing_model.h"
#include "routing/legality/free_space_path.h"
#include "routing/repair/track_chain_stops.h"

namespace router::routing {
namespace {

// A maximal chain of tracks of one net on one layer, from `a` to `b`.
struct Run {
  std::int32_t net = 0;
  std::string layer;
  std::int64_t width_nm = 0;  // of the seed, its lowest-indexed track
  Point a;
  Point b;
  std::vector<std::uint64_t> tracks;  // path order from a to b
};

// The board's runs in the order of their lowest track index. A run grows
// from its seed both ways through points where exactly its two ends of its
// net and layer meet, and stops at an anchor.
std::vector<Run> RunsOf(const Board& board, const std::set<PointKey>& anchors) {
  using EndKey = std::tuple<std::int64_t, std::int64_t, std::int32_t, std::string>;
  // Net and layer are part of the key, so copper of another net or layer at the same point does
  // not end a run. Each track enters twice, and one without length puts both entries under one
  // key.
  std::map<EndKey, std::vector<std::uint64_t>> ends;
  for (std::uint64_t i = 0; i < board.tracks.size(); ++i) {
    const Track& track = board.tracks[i];
    ends[{track.start.x, track.start.y, track.net, track.layer}].push_back(i);
    ends[{track.end.x, track.end.y, track.net, track.layer}].push_back(i);
  }
  std::vector<bool> taken(board.tracks.size(), false);
  // Walks from `point` while exactly two ends of the run's net and layer meet
  // there and no anchor stops it; gives the point where it stopped.
  const auto walk = [&](Run& run, Point point, bool forward) {
    // Each pass takes one free track, so the walk ends. On a closed loop without anchors it comes
    // round to the start of the seed, finds both ends taken and stops there, which leaves a equal
    // to b.
    for (;;) {
      if (anchors.contains(PointKeyOf(point))) return point;
      const auto found = ends.find({point.x, point.y, run.net, run.layer});
      if (found == ends.end() || found->second.size() != 2) return point;
      std::uint64_t next = found->second[0];
      // One of the two ends belongs to the track just walked, which is already taken, so the other
      // one is the way on.
      if (taken[next]) next = found->second[1];
      if (taken[next]) return point;
      taken[next] = true;
      if (forward) {
        run.tracks.push_back(next);
      } else {
        // The backward walk moves away from the seed towards a, so each track goes in front to
        // keep the path order.
        run.tracks.insert(run.tracks.begin(), next);
      }
      const Track& track = board.tracks[next];
      point = track.start == point ? track.end : track.start;
    }
  };
  std::vector<Run> runs;
  for (std::uint64_t i = 0; i < board.tracks.size(); ++i) {
    if (taken[i]) continue;
    taken[i] = true;
    const Track& seed = board.tracks[i];
    Run run;
    run.net = seed.net;
    run.layer = seed.layer;
    run.width_nm = seed.width;
    run.tracks = {i};
    run.b = walk(run, seed.end, true);
    run.a = walk(run, seed.start, false);
    runs.push_back(std::move(run));
  }
  return runs;
}

// From the nearest point of the track (its start when it has no length).
double DistanceFromTrack(Point p, const Track& track) {
  const double ax = static_cast<double>(track.start.x);
  const double ay = static_cast<double>(track.start.y);
  const double dx = static_cast<double>(track.end.x) - ax;
  const double dy = static_cast<double>(track.end.y) - ay;
  const double px = static_cast<double>(p.x) - ax;
  const double py = static_cast<double>(p.y) - ay;
  const double squared = dx * dx + dy * dy;
  double t = squared > 0.0 ? (px * dx + py * dy) / squared : 0.0;
  // Clamping keeps the nearest point on the track: for a track from (0,0) to (10,0) and the point
  // (13,4), t falls from 1.3 to 1 and the distance is hypot(3,4) = 5.
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - t * dx, py - t * dy);
}

// Every track on a stackup layer is legal for its own net and width.
bool TracksLegal(const Board& board, const RoutingConfig& config) {
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  for (const Track& track : board.tracks) {
    const std::optional<RoutingLayer> layer = config.stackup.Find(track.layer);
    if (!layer) continue;
    // The centre line is tested with half the track's own width plus the clearance: width 200 and
    // clearance 150 give 250.
    if (!IsRoutingSegmentLegal(geometry, track.start, track.end, *layer, track.net,
                               track.width / 2 + config.clearance, config.angle_policy)) {
      return false;
    }
  }
  return true;
}

// The board's evaluation with its validity judged by the same legality test
// as every attempt; derived data must be current.
BoardEvaluation Judge(const Board& board, const RoutingConfig& config) {
  BoardEvaluation evaluation = EvaluateCopper(board);
  evaluation.valid = TracksLegal(board, config);
  return evaluation;
}

class Optimiser {
 public:
  Optimiser(Board& board, const RoutingConfig& config, const ZivaOptions& options, ZivaResult& result)
      : board_(board), config_(config), options_(options), result_(result) {}

  void Optimise();

 private:
  // One pad visit; true when its attempt was kept.
  bool Visit(std::size_t index, Point pad, const std::string& message);
  // Lays the selected runs again on the board; false when one cannot be.
  bool Relay(const std::vector<const Run*>& selected);

  Board& board_;
  const RoutingConfig& config_;
  const ZivaOptions& options_;
  ZivaResult& result_;
  BoardEvaluation best_;
  double reach_ = 0.0;
  std::int64_t half_width_ = 0;
  std::vector<Point> pads_;
};

// On false the board may already carry tracks of earlier runs in the list, so the caller has to
// restore the saved tracks. A layer absent from the stackup also gives false, but is not counted
// in reroutes_failed.
bool Optimiser::Relay(const std::vector<const Run*>& selected) {
  const FreeSpacePathOptions options{{60, 200, 600}, 900};
  for (const Run* run : selected) {
    // Rebuilt for each run, so that the geometry includes the tracks just laid for the runs before
    // it.
    board_.RebuildDerivedData();
    const RoutingGeometry geometry = BuildRoutingGeometry(board_, config_);
    const std::optional<RoutingLayer> layer = config_.stackup.Find(run->layer);
    if (!layer) return false;
    const FreeSpacePathResult path =
        FindFreeSpacePath(geometry, run->a, run->b, *layer, run->net, half_width_, config_.angle_policy, options);
    if (path.path.size() < 2) {
      ++result_.reroutes_failed;
      return false;
    }
    // A path of n points becomes n - 1 tracks, each starting where the last one ended.
    for (std::size_t k = 1; k < path.path.size(); ++k) {
      Track track;
      track.start = path.path[k - 1];
      track.end = path.path[k];
      track.width = run->width_nm;
      track.layer = run->layer;
      track.net = run->net;
      board_.tracks.push_back(std::move(track));
    }
  }
  return true;
}

bool Optimiser::Visit(std::size_t index, Point pad, const std::string& message) {
  PublishProgress(options_.control, RoutingStage::CleaningUp, index, pads_.size(), "pads", message);
  ++result_.visited;
  // Found afresh on each visit, because a kept change replaces the track list and with it the
  // indices. The pointers in selected point into this vector, so it must not change below.
  const std::vector<Run> runs = RunsOf(board_, TrackChainStops(board_));
  std::vector<const Run*> selected;
  for (const Run& run : runs) {
    bool near = run.a == pad || run.b == pad;
    for (std::size_t k = 0; !near && k < run.tracks.size(); ++k) {
      near = DistanceFromTrack(pad, board_.tracks[run.tracks[k]]) <= reach_;
    }
    if (near) selected.push_back(&run);
  }
  // Too many runs skip the pad altogether instead of trimming the selection; with maximum_runs at
  // 0 no pad is ever attempted.
  if (selected.empty() || selected.size() > options_.maximum_runs) return false;
  ++result_.attempted;
  // Runs ending at the pad are laid first, while the other selected runs are still off the board;
  // each group keeps its order.
  std::stable_partition(selected.begin(), selected.end(),
                        [&](const Run* run) { return run->a == pad || run->b == pad; });

  const std::vector<Track> saved = board_.tracks;
  std::vector<bool> out(board_.tracks.size(), false);
  for (const Run* run : selected) {
    for (const std::uint64_t t : run->tracks) out[t] = true;
  }
  std::vector<Track> kept_tracks;
  for (std::size_t t = 0; t < board_.tracks.size(); ++t) {
    if (!out[t]) kept_tracks.push_back(board_.tracks[t]);
  }
  board_.tracks = std::move(kept_tracks);

  if (Relay(selected)) {
    board_.RebuildDerivedData();
    const BoardEvaluation evaluation = Judge(board_, config_);
    // Only a strictly better board stays. best_ then moves up to it, so later visits have to beat
    // the new state and equal results cannot alternate.
    if (evaluation.BetterThan(best_)) {
      best_ = evaluation;
      ++result_.kept;
      result_.length_after_nm = evaluation.length;
      return true;
    }
  }
  // Reached both when a run could not be laid and when the result was no better; derived data must
  // follow the restored tracks.
  board_.tracks = saved;
  board_.RebuildDerivedData();
  return false;
}

void Optimiser::Optimise() {
  board_.RebuildDerivedData();
  best_ = Judge(board_, config_);
  // With width 200 and clearance 150 the default reach is 4 x 350 = 1400.
  reach_ = options_.reach_nm == 0
               ? 4.0 * (static_cast<double>(config_.trace_width) + static_cast<double>(config_.clearance))
               : static_cast<double>(options_.reach_nm);
  for (const Footprint& footprint : board_.footprints) {
    for (const Pad& pad : footprint.pads) pads_.push_back(board_.PadBoardPosition(footprint, pad));
  }
  // Visiting by x, then y, makes the order depend on pad positions; pads at the same position stay
  // in footprint order.
  std::stable_sort(pads_.begin(), pads_.end(),
                   [](Point p, Point q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
  half_width_ = config_.clearance + config_.trace_width / 2;

  while (result_.sweeps < options_.sweeps) {
    if (CancelRequested(options_.control)) break;
    ++result_.sweeps;
    const std::string message = "length optimisation, sweep " + std::to_string(result_.sweeps);
    if (pads_.empty()) break;
    std::uint64_t kept = 0;
    for (std::size_t i = 0; i < pads_.size(); ++i) {
      if (CancelRequested(options_.control)) break;
      kept += Visit(i, pads_[i], message) ? 1 : 0;
    }
    // The board is unchanged after such a sweep, so another would only repeat the same visits.
    if (kept == 0) break;
  }
  board_.RebuildDerivedData();
}

}  // namespace

ZivaResult RipOutAndReroute(Board& board, const RoutingConfig& config, const ZivaOptions& options) {
  ZivaResult result;
  if (board.tracks.empty()) {
    result.issues.push_back("ZIVA_NO_COPPER");
    return result;
  }
  // Measured before the policy check, so a refusal for the angle policy still reports both
  // lengths, equal to each other; a board without tracks reports zeros.
  result.length_before_nm = EvaluateCopper(board).length;
  result.length_after_nm = result.length_before_nm;
  if (config.angle_policy != AnglePolicy::AnyAngle) {
    result.issues.push_back("ZIVA_NEEDS_ANY_ANGLE");
    return result;
  }
  Optimiser(board, config, options, result).Optimise();
  return result;
}

}  // namespace router::routing
