/*
 * Replaces chains of straight segments in a route preview with shorter taut paths of lines and
 * arcs. RealiseTangentRoute gets the chains from FindRuns and passes them one at a time to a
 * shared Realisation, which searches for a path around the obstacles, quantises it and validates
 * the trial on the run's net. Accepted copper collects in WorkingCopper, and later runs are
 * planned and judged against it, so the order of the runs affects the outcome. The input preview
 * stays unchanged, and run segments always index into it. Refused runs keep their copper and are
 * counted by reason code.
 */
#include "routing/shape/tangent_realisation.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "core/disjoint_set.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/triangulation.h"
#include "routing/shape/finishing_steps.h"
#include "routing/trace/trace_identifiers.h"
#include "routing/validate/routing_validator.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// A replacement must save at least this much length to be worth its risk.
constexpr double kLeastSavingNm = 1000.0;

// Walks a group of joined segments from its smaller free end; empty for a
// ring or a group that does not form one chain.
std::optional<TangentRun> WalkGroup(const RoutePreview& preview, const std::vector<std::uint64_t>& group) {
  // Counts how many segment ends lie on each point. A free end occurs once and an inner point of a
  // simple chain twice, so a ring has no entry of 1. The map is sorted by x and then y, which
  // makes the starting end independent of the order of the segments.
  std::map<std::pair<std::int64_t, std::int64_t>, std::uint64_t> occurrences;
  for (const std::uint64_t i : group) {
    const RouteSegment& s = preview.segments[i];
    ++occurrences[{s.start.x, s.start.y}];
    ++occurrences[{s.end.x, s.end.y}];
  }
  const auto start = std::find_if(occurrences.begin(), occurrences.end(),
                                  [](const auto& entry) { return entry.second == 1; });
  if (start == occurrences.end()) return std::nullopt;

  // Any member can supply net, layer and width, because FindRuns joins only segments that agree on
  // all three.
  const RouteSegment& first = preview.segments[group.front()];
  TangentRun run{first.net, first.layer, first.width, {}, {Point{start->first.first, start->first.second}}};
  std::vector<bool> used(group.size(), false);
  // Each step uses up one segment that touches the current point and moves to its other end,
  // whichever way round it was drawn. The search is quadratic in the size of the group.
  for (std::size_t step = 0; step < group.size(); ++step) {
    const Point here = run.points.back();
    bool moved = false;
    for (std::size_t g = 0; g < group.size() && !moved; ++g) {
      const RouteSegment& s = preview.segments[group[g]];
      if (used[g] || (s.start != here && s.end != here)) continue;
      used[g] = true;
      run.segments.push_back(group[g]);
      run.points.push_back(s.start == here ? s.end : s.start);
      moved = true;
    }
    if (!moved) break;
  }
  // A chain of n segments has n + 1 points. If a group passes through the same point twice, the
  // walk can take a branch that strands the rest: stopping after 2 of 4 segments leaves 3 points
  // instead of 5, and the group is given up.
  if (run.points.size() != group.size() + 1) return std::nullopt;
  return run;
}

// The accepted state of one call: input segments flagged removed and the
// replacement copper added, composed into a preview on demand.
class WorkingCopper {
 public:
  // Keeps a reference, so the input preview must outlive this object.
  explicit WorkingCopper(const RoutePreview& input) : input_(input), removed_(input.segments.size(), false) {}

  // The working preview with `run` replaced by `replacement` (or as it is).
  [[nodiscard]] RoutePreview Compose(const TangentRun* run = nullptr, const Quantised* replacement = nullptr) const {
    // Works on a copy of the flags, so a trial leaves the accepted state alone and a rejected one
    // needs no undoing.
    std::vector<bool> removed = removed_;
    if (run != nullptr) {
      for (const std::uint64_t i : run->segments) removed[i] = true;
    }
    // The order is fixed: surviving input, accepted copper, then the trial. Replace appends in the
    // same order, so composing after an acceptance gives the very preview that was validated.
    // Positions here differ from input positions once anything is removed.
    RoutePreview preview;
    for (std::size_t i = 0; i < input_.segments.size(); ++i) {
      if (!removed[i]) preview.segments.push_back(input_.segments[i]);
    }
    preview.segments.insert(preview.segments.end(), added_segments_.begin(), added_segments_.end());
    preview.arcs = input_.arcs;
    preview.arcs.insert(preview.arcs.end(), added_arcs_.begin(), added_arcs_.end());
    preview.vias = input_.vias;
    if (replacement != nullptr) {
      preview.segments.insert(preview.segments.end(), replacement->segments.begin(), replacement->segments.end());
      preview.arcs.insert(preview.arcs.end(), replacement->arcs.begin(), replacement->arcs.end());
    }
    return preview;
  }

  void Replace(const TangentRun& run, const Quantised& replacement) {
    for (const std::uint64_t i : run.segments) removed_[i] = true;
    added_segments_.insert(added_segments_.end(), replacement.segments.begin(), replacement.segments.end());
    added_arcs_.insert(added_arcs_.end(), replacement.arcs.begin(), replacement.arcs.end());
    // Tells BeforeCounts that its cached findings no longer describe the working copper.
    ++revision_;
  }

  [[nodiscard]] std::uint64_t Revision() const { return revision_; }

 private:
  const RoutePreview& input_;
  std::vector<bool> removed_;
  std::vector<RouteSegment> added_segments_;
  std::vector<RouteArc> added_arcs_;
  std::uint64_t revision_ = 0;
};

// The board with the preview's copper on it, arcs included, as the obstacles
// of the nets that come later see it.
Board BoardCarrying(const Board& board, const RoutingConfig& config, const RoutePreview& preview) {
  return BoardWithRoute(board, config, preview);
}

// Interior points where the run turns.
std::uint64_t Bends(const std::vector<Point>& points) {
  // Compares the two products of the cross product of neighbouring directions; they differ exactly
  // when the points are not on one line. For (0, 0), (10, 0), (10, 10) they are 100 and 0, so the
  // middle point counts. Differences of 64-bit coordinates need 65 bits, so a product can outgrow
  // 128 bits.
  std::uint64_t bends = 0;
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    const Point a = points[i - 1];
    const Point b = points[i];
    const Point c = points[i + 1];
    if (geometry::Int256::Product(Int128{b.x} - a.x, Int128{c.y} - b.y) !=
        geometry::Int256::Product(Int128{b.y} - a.y, Int128{c.x} - b.x)) {
      ++bends;
    }
  }
  return bends;
}

TraceField NetField(std::int32_t net) { return TraceField{"net", std::int64_t{net}, TraceUnit::None}; }

// Everything one call shares between its runs.
struct Realisation {
  // The references belong to RealiseTangentRoute and must stay alive while runs are processed;
  // updates to the statistics land directly in its result.
  const Board& board;
  const RoutingScope& scope;
  const RoutingConfig& config;
  const CurvePolicy& policy;
  const TangentRealisationOptions& options;
  TangentRealisationStats& stats;
  WorkingCopper working;
  // Keyed by net alone. Copper accepted for the same net does not make it stale, since
  // ModelObstacles ignores obstacles of the run's own net.
  std::optional<std::pair<std::int32_t, RoutingGeometry>> geometry;  // with the net it was built for
  // The working preview's finding counts for one net at one revision.
  std::optional<std::tuple<std::int32_t, std::uint64_t, FindingCounts>> before;

  // Runs arrive sorted by net, so the costly geometry is built once for each net that has runs.
  // The returned reference lasts until a call for another net replaces the geometry.
  const RoutingGeometry& GeometryFor(std::int32_t net) {
    if (!geometry || geometry->first != net) {
      // Accepted copper of earlier nets is obstacle copper for this one.
      const Board carrying = BoardCarrying(board, config, working.Compose());
      geometry.emplace(net, BuildRoutingGeometry(carrying, config));
    }
    return geometry->second;
  }

  FindingCounts CountsFor(const RoutePreview& preview, std::int32_t net) const {
    return CountFindingsByCode(ValidateRoutePreview(board, scope, config, preview, ValidationFocus{{net}}).findings);
  }

  // Several runs or margins on one net share the counts until a replacement is accepted. The
  // revision is part of the key because, unlike the obstacles, the findings do depend on copper of
  // the same net.
  const FindingCounts& BeforeCounts(std::int32_t net) {
    if (!before || std::get<0>(*before) != net || std::get<1>(*before) != working.Revision()) {
      before.emplace(net, working.Revision(), CountsFor(working.Compose(), net));
    }
    return std::get<2>(*before);
  }

  void RealiseRun(std::uint64_t index, const TangentRun& run, const RoutingTraceContext& trace);
};

// Tries the margins in the order given until one yields copper that validates. A rejection by
// validation moves on to the next margin, while every other refusal ends the attempt. Each way out
// of the loop without acceptance leaves a reason in code, which is counted once for the run at the
// end.
void Realisation::RealiseRun(std::uint64_t index, const TangentRun& run, const RoutingTraceContext& trace) {
  const RoutingGeometry& run_geometry = GeometryFor(run.net);
  const AdmittedRun admitted = AdmitRun(run);
  const double run_length = admitted.cumulative_nm.empty() ? 0.0 : admitted.cumulative_nm.back();
  const std::uint64_t bends = Bends(run.points);
  // Half of the base margin; the multipliers do not widen it.
  const double tolerance = static_cast<double>(options.margin_nm) * 0.5;
  // An empty list still means one attempt at the plain margin, so the loop runs at least once and
  // a refusal has a reason.
  const std::vector<std::int64_t> multipliers =
      options.margin_multipliers.empty() ? std::vector<std::int64_t>{1} : options.margin_multipliers;

  std::string code;
  for (const std::int64_t multiplier : multipliers) {
    // With a margin of 100 and multipliers 1 and 2, the attempts use 100 and then 200. Multiplying
    // in 128 bits and clamping avoids overflow.
    const std::int64_t margin = ClampToInt64(Int128{options.margin_nm} * multiplier);
    // Rebuilt for each attempt because the margin is part of every disc's radius.
    const std::vector<ModelObstacle> obstacles = ModelObstacles(run_geometry, config, run, margin);
    const ChainSearch chain = SearchChain(admitted, obstacles, options.iteration_budget, tolerance);
    if (!chain.code.empty()) {
      code = chain.code;
      break;
    }
    // The arcs of the path refer to discs by position, so this list must come from the same
    // members and the same obstacles as the search.
    const std::vector<TangentDisc> discs = DiscsOf(chain.members, obstacles);
    trace.Emit(TraceEvent::CurveCandidateGenerated, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Generated;
      envelope.objects.push_back({"candidate", TraceCandidateId(TraceStage::CurvedRealisation, index)});
      envelope.fields = {TraceCount("run", index),
                         NetField(run.net),
                         TraceCount("segments", run.segments.size()),
                         TraceCount("chain_discs", chain.members.size()),
                         TraceCount("iterations", chain.iterations),
                         TraceNanometres("margin_nm", margin)};
      envelope.geometry = TracePathShape{run.points, run.layer};
    });
    // A run of 10,000,000 nm needs a path shorter than 9,999,000 nm. This comes before quantising,
    // which can add length but not recover it.
    if (chain.path.length_nm >= run_length - kLeastSavingNm) {
      code = "TANGENT_NOT_SHORTER";
      break;
    }
    const Quantised quantised = Quantise(chain.path, discs, run.points.front(), run.points.back(), run.layer,
                                         run.width, run.net, policy);
    if (!quantised.code.empty()) {
      code = quantised.code;
      break;
    }
    // Corners put in place of small arcs may have used up the saving, so it is tested again. The
    // sharp joins may not outnumber the bends the run had, or the result would be shorter but less
    // smooth.
    if (quantised.length_nm >= run_length - kLeastSavingNm || quantised.sharp_joins > bends) {
      code = "TANGENT_NO_IMPROVEMENT";
      break;
    }
    trace.Emit(TraceEvent::TangentContactGenerated, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Generated;
      envelope.fields = {TraceCount("run", index), TraceCount("arcs", quantised.arcs.size()),
                         TracePpm("tangent_error_ppm", quantised.worst_tangent_error_ppm)};
      TracePathShape shape{{}, run.layer};
      // Only the segment starts and the run's last point are shown here; the arcs are traced one
      // by one if the trial is accepted.
      for (const RouteSegment& segment : quantised.segments) shape.points_nm.push_back(segment.start);
      shape.points_nm.push_back(run.points.back());
      envelope.geometry = std::move(shape);
    });

    // Judged on the run's net alone: a finding of any code more often than
    // before rolls the trial back, however many findings of it there were.
    const FindingCounts& before_counts = BeforeCounts(run.net);
    const FindingCounts candidate_counts = CountsFor(working.Compose(&run, &quantised), run.net);
    if (const std::optional<RaisedFindingCount> raised = FirstRaisedFindingCount(before_counts, candidate_counts)) {
      code = "TANGENT_REJECTED_BY_VALIDATION";
      trace.Emit(TraceEvent::CurveCandidateDisposition, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Rejected;
        envelope.reason_code = code;
        envelope.fields = {TraceCount("run", index), TraceText("first_new_finding", raised->code),
                           TraceNanometres("margin_nm", margin), TraceFlag("rolled_back", true)};
      });
      // The trial existed only in the composed preview, so nothing has to be restored. The code
      // set above stands as the run's reason unless a later margin ends with a different one.
      continue;
    }

    // From here on the new copper is part of the baseline for the runs that follow.
    working.Replace(run, quantised);
    ++stats.runs_realised;
    stats.arcs_added += quantised.arcs.size();
    stats.sharp_joins_left += quantised.sharp_joins;
    // Both length totals cover accepted runs only, so their difference is the length saved.
    stats.length_before_nm += run_length;
    stats.length_after_nm += quantised.length_nm;
    stats.worst_tangent_error_ppm = std::max(stats.worst_tangent_error_ppm, quantised.worst_tangent_error_ppm);
    // A replacement made of corners alone reports 0, which must not pass for the smallest radius.
    if (quantised.smallest_radius_nm > 0) {
      stats.smallest_radius_nm = stats.smallest_radius_nm == 0
                                     ? quantised.smallest_radius_nm
                                     : std::min(stats.smallest_radius_nm, quantised.smallest_radius_nm);
    }
    for (const RouteArc& arc : quantised.arcs) {
      trace.Emit(TraceEvent::ArcQuantized, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Generated;
        envelope.fields = {TraceCount("run", index)};
        envelope.geometry = TraceShapeOf(arc);
      });
    }
    trace.Emit(TraceEvent::CurveCandidateDisposition, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.fields = {TraceCount("run", index),
                         TraceCount("arcs", quantised.arcs.size()),
                         TraceCount("segments", quantised.segments.size()),
                         TraceCount("sharp_joins", quantised.sharp_joins),
                         TraceNanometres("length_before_nm", RoundToNm(run_length)),
                         TraceNanometres("length_after_nm", RoundToNm(quantised.length_nm)),
                         TraceNanometres("margin_nm", margin)};
    });
    // Leaves before the refusal is counted.
    return;
  }

  // Counts the run once, under the reason of the last margin tried. A run rejected by validation
  // therefore gets a disposition event for each rejected trial and this one for the run as a
  // whole.
  ++stats.refusals[code];
  trace.Emit(TraceEvent::CurveCandidateDisposition, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Rejected;
    envelope.reason_code = code;
    envelope.fields = {TraceCount("run", index), NetField(run.net)};
    envelope.geometry = TracePathShape{run.points, run.layer};
  });
}

}  // namespace

// Groups segments that meet end to end at plain points, then walks each group into an ordered run.
// A point is plain when exactly two segment ends lie on it, no contact or arc end does, and both
// segments are free to move and equally wide.
std::vector<TangentRun> FindRuns(const Board& board, const RoutingScope& scope, const RoutePreview& preview,
                                 const RoutingStackup& stackup) {
  const std::vector<RouteSegment>& segments = preview.segments;
  // The finishing's points where the copper joins more than the two pieces
  // meeting there end the runs, so a taut path keeps every join.
  const Contacts contacts = ContactsOf(board, preview, stackup);
  // What the taut pull leaves alone stays out of the runs too.
  const std::vector<bool> fixed = FixedSegments(preview, contacts);
  const std::set<NetLayerPoint> arc_ends = ArcEnds(preview);

  std::map<NetLayerPoint, std::vector<std::uint64_t>> endpoints;
  std::vector<bool> excluded(segments.size(), false);
  for (std::uint64_t i = 0; i < segments.size(); ++i) {
    const RouteSegment& s = segments[i];
    // Nets outside the scope must keep their copper as it is.
    excluded[i] = fixed[i] || !scope.Contains(s.net);
    if (s.start == s.end) continue;  // a dot ends no segment
    // Excluded segments are registered as well. Without them, a point where two free segments meet
    // a fixed one would look like a plain join, and the run could be pulled away from it.
    endpoints[{s.net, s.layer, s.start.x, s.start.y}].push_back(i);
    endpoints[{s.net, s.layer, s.end.x, s.end.y}].push_back(i);
  }

  DisjointSet chains(segments.size());
  for (const auto& [key, indexes] : endpoints) {
    // One entry is a loose end and three or more a branch; both end the run.
    if (indexes.size() != 2) continue;
    const auto& [net, layer, x, y] = key;
    if (contacts.Contains(net, Point{x, y}) || arc_ends.contains(key)) continue;
    const std::uint64_t first = indexes[0];
    const std::uint64_t second = indexes[1];
    // A run has a single width, so a change of width has to end it.
    if (excluded[first] || excluded[second] || segments[first].width != segments[second].width) continue;
    // The lower segment's root goes under the higher's: which segment ends
    // up the root decides the order of the runs.
    chains.Join(second, first);
  }

  // Sorted by net and then by root, which gives a repeatable order and keeps the runs of a net
  // together, as the geometry cache relies on. Indexes within a group are ascending.
  std::map<std::pair<std::int32_t, std::uint64_t>, std::vector<std::uint64_t>> groups;
  for (std::uint64_t i = 0; i < segments.size(); ++i) {
    if (!excluded[i]) groups[{segments[i].net, chains.Find(i)}].push_back(i);
  }
  std::vector<TangentRun> runs;
  for (const auto& [key, group] : groups) {
    // A lone segment is already straight between its ends, so there is nothing to shorten.
    // Segments of no length end up here too, as they are joined to nothing.
    if (group.size() < 2) continue;
    if (std::optional<TangentRun> run = WalkGroup(preview, group)) runs.push_back(std::move(*run));
  }
  return runs;
}

// Runs the whole pass and returns a new preview with its statistics. With curves off, or an angle
// policy that forbids free angles, the uncurved result is returned, and the tangent statistics are
// present in both cases.
CurveRealisationResult RealiseTangentRoute(const Board& board, const RoutingScope& scope,
                                           const RoutingConfig& config, const RoutePreview& preview,
                                           const CurvePolicy& policy, const TangentRealisationOptions& options,
                                           const RoutingTraceContext& trace) {
  LAPWATCH_SCOPE();
  CurveRealisationResult result = UncurvedResult(preview);
  // Refers into the result, so everything counted through it is returned to the caller.
  TangentRealisationStats& stats = result.tangent.emplace();
  if (policy.mode == CurveMode::Off) return result;
  // Tangent lines leave the discs in whatever direction the geometry dictates, which a restricted
  // angle policy would not allow.
  if (config.angle_policy != AnglePolicy::AnyAngle) {
    ++stats.refusals["TANGENT_NEEDS_ANY_ANGLE"];
    return result;
  }

  std::vector<TangentRun> runs = FindRuns(board, scope, preview, config.stackup);
  // Only the first runs in net order are kept. With 12 runs and a maximum of 10, 2 are counted as
  // refused and 10 as considered; the excess has to be counted before the list is cut.
  if (runs.size() > options.maximum_runs) {
    stats.refusals["TANGENT_RUN_BUDGET"] += runs.size() - options.maximum_runs;
    runs.resize(options.maximum_runs);
  }
  stats.runs_considered = runs.size();

  trace.Emit(TraceEvent::CurveRealisationStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields = {TraceText("mode", std::string(CurveModeName(policy.mode))),
                       TraceText("algorithm", "tangent_realiser"),
                       TraceCount("runs", stats.runs_considered),
                       TraceCount("sharp_joins_before", result.sharp_joins_before),
                       TraceNanometres("margin_nm", options.margin_nm),
                       TraceNanometres("minimum_radius_nm", policy.minimum_radius),
                       TraceNanometres("minimum_arc_length_nm", policy.minimum_arc_length),
                       TracePpm("maximum_tangent_error_ppm", policy.maximum_tangent_error_ppm)};
  });

  Realisation realisation{board, scope, config, policy, options, stats, WorkingCopper(preview), {}, {}};
  // Runs are handled strictly one after another, since each can change the copper the next is
  // judged against. Their segment indexes stay valid because WorkingCopper only flags input
  // segments and does not renumber them.
  for (std::uint64_t k = 0; k < runs.size(); ++k) realisation.RealiseRun(k, runs[k], trace.ForCandidate(k));

  // If nothing was accepted, this reproduces the input's segments, arcs and vias.
  result.preview = realisation.working.Compose();
  result.sharp_joins_after = SharpInteriorJoins(result.preview);
  trace.Emit(TraceEvent::CurveRealisationResult, [&](RoutingTraceEnvelope& envelope) {
    // One accepted run is enough for the pass to count as accepted; refusals of other runs are
    // still listed in the fields below.
    if (stats.runs_realised > 0) {
      envelope.decision = TraceDecision::Accepted;
    } else {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "CURVE_NOTHING_ACCEPTED";
    }
    envelope.fields = {TraceText("algorithm", "tangent_realiser"),
                       TraceCount("runs_considered", stats.runs_considered),
                       TraceCount("runs_realised", stats.runs_realised),
                       TraceCount("arcs_added", stats.arcs_added),
                       TraceCount("sharp_joins_left", stats.sharp_joins_left),
                       TraceCount("sharp_joins_before", result.sharp_joins_before),
                       TraceCount("sharp_joins_after", result.sharp_joins_after)};
    // Adds one field for each refusal code that occurred, so the number of fields varies from call
    // to call.
    for (const auto& [code, count] : stats.refusals) envelope.fields.push_back(TraceCount(code, count));
  });
  return result;
}

}  // namespace router::routing
