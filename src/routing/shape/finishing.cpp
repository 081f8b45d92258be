#include "routing/shape/finishing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/routing_geometry.h"
#include "routing/shape/finishing_steps.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

// ---------------------------------------------------------------------------
// Records shared by the steps

std::set<NetLayerPoint> ArcEnds(const RoutePreview& route) {
  std::set<NetLayerPoint> ends;
  for (const RouteArc& arc : route.arcs) {
    ends.insert(NetLayerPoint{arc.net, arc.layer, arc.start.x, arc.start.y});
    ends.insert(NetLayerPoint{arc.net, arc.layer, arc.end.x, arc.end.y});
  }
  return ends;
}

std::map<NetLayerPoint, std::vector<std::uint64_t>> Incidence(const RoutePreview& route) {
  std::map<NetLayerPoint, std::vector<std::uint64_t>> incidence;
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    if (segment.start == segment.end) continue;
    incidence[NetLayerPoint{segment.net, segment.layer, segment.start.x, segment.start.y}].push_back(i);
    incidence[NetLayerPoint{segment.net, segment.layer, segment.end.x, segment.end.y}].push_back(i);
  }
  return incidence;
}

RoutingConfig FinishingConfig(const RoutingConfig& config) {
  RoutingConfig copy = config;
  copy.angle_policy = AnglePolicy::AnyAngle;
  return copy;
}

FindingCounts NetFindingCounts(const Board& board, const RoutingConfig& config, std::int32_t net,
                               const RoutePreview& preview) {
  const RoutingScope scope{{net}, {}};
  return CountFindingsByCode(ValidateRoutePreview(board, scope, config, preview).findings);
}

// ---------------------------------------------------------------------------
// The pipeline

namespace {

constexpr std::string_view kDisconnected = "ROUTING_TERMINALS_DISCONNECTED";
constexpr double kTwoPi = 2.0 * std::numbers::pi;

bool Hard(const RoutingIssue& finding) { return finding.code != kDisconnected; }

std::uint64_t HardCount(const RouteValidationReport& report) {
  return static_cast<std::uint64_t>(std::count_if(report.findings.begin(), report.findings.end(), Hard));
}

FindingCounts HardCounts(const RouteValidationReport& report) {
  FindingCounts counts = CountFindingsByCode(report.findings);
  counts.erase(std::string(kDisconnected));
  return counts;
}

double Distance(Point a, Point b) {
  return std::hypot(static_cast<double>(Int128{b.x} - a.x), static_cast<double>(Int128{b.y} - a.y));
}

double Heading(Point from, Point to) {
  return std::atan2(static_cast<double>(Int128{to.y} - from.y), static_cast<double>(Int128{to.x} - from.x));
}

Point FarEnd(const RouteSegment& segment, Point corner) { return segment.start == corner ? segment.end : segment.start; }

// The leg with its corner end moved to `to`.
RouteSegment CutLeg(RouteSegment leg, Point corner, Point to) {
  if (leg.start == corner) {
    leg.start = to;
  } else {
    leg.end = to;
  }
  return leg;
}

struct CornerEntry {
  Point at;
  RoutingLayer layer = 0;
  std::int32_t net = 0;
  std::uint64_t incoming = 0;
  std::uint64_t outgoing = 0;
};

// Points where exactly two segment ends of one net and layer meet, away from
// contacts and arc ends, in (net, layer, x, y) order.
std::vector<CornerEntry> FindCorners(const RoutePreview& route, const Contacts& contacts) {
  const std::set<NetLayerPoint> arc_ends = ArcEnds(route);
  std::vector<CornerEntry> corners;
  for (const auto& [key, indices] : Incidence(route)) {
    if (indices.size() != 2) continue;
    const auto& [net, layer, x, y] = key;
    if (contacts.Contains(net, Point{x, y}) || arc_ends.contains(key)) continue;
    corners.push_back(CornerEntry{Point{x, y}, layer, net, indices[0], indices[1]});
  }
  return corners;
}

// How far a curve may cut back a leg whose far end sits on the centre of an
// SMD pad of its net: to the pad's edge less the track's half width, and at
// least 1 nm, since 0 would mean no limit.
std::int64_t LegLimit(const Contacts& contacts, Point far, Point corner, std::int32_t net, std::int64_t width,
                      std::uint64_t& neck_limited_legs) {
  const auto found = contacts.smd_pad_radius.find(NetPoint{net, far.x, far.y});
  if (found == contacts.smd_pad_radius.end()) return 0;
  ++neck_limited_legs;
  const double half_width = static_cast<double>((Int128{width} + 1) / 2);
  const double d = Distance(far, corner) - (half_width + static_cast<double>(found->second));
  return d >= 1.0 ? RoundToNm(std::floor(d)) : 1;
}

// The point of the net along the leg nearest the corner, where the leg
// joins more copper (LayerNodes): a cut leg runs in a direction rounded to
// whole nanometres and would pass beside it. A point in a pad that holds the
// leg's far end too joins the leg through the pad, and parting the leg
// there would leave a piece inside the pad that only the pad holds at both
// ends, which KiCad calls dangling.
std::optional<Point> BranchOn(const LayerNodes& nodes, const RouteSegment& leg, Point corner) {
  const Point far = FarEnd(leg, corner);
  std::optional<Point> nearest;
  double nearest_distance = 0.0;
  for (const Point& point : nodes.Inside(leg)) {
    const double d = Distance(corner, point);
    if (nearest && d >= nearest_distance) continue;
    if (nodes.OnePadHolds(leg.net, leg.layer, point, far)) continue;
    nearest = point;
    nearest_distance = d;
  }
  return nearest;
}

// A leg limit (0: none) no longer than the cut back to short of the branch,
// and at least 1 nm.
std::int64_t LimitBefore(std::int64_t limit, Point corner, std::optional<Point> branch) {
  if (!branch) return limit;
  const double d = std::floor(Distance(corner, *branch)) - 2.0;
  const std::int64_t before = d >= 1.0 ? RoundToNm(d) : 1;
  return limit > 0 ? std::min(limit, before) : before;
}

// The leg cut back to `cut`, parted at its branch when it has one: the
// piece from the far end to the branch keeps the leg's line, so every point
// along it stays on the copper, and a short piece goes on to the cut.
std::vector<RouteSegment> KeptLeg(const RouteSegment& leg, Point corner, Point cut, std::optional<Point> branch) {
  if (!branch || *branch == cut) return {CutLeg(leg, corner, cut)};
  RouteSegment rest = leg;
  if (leg.start == corner) {
    rest.start = cut;
    rest.end = *branch;
  } else {
    rest.start = *branch;
    rest.end = cut;
  }
  return {CutLeg(leg, corner, *branch), rest};
}

CurvedJoin Measure(const CornerEntry& corner, const FinishingJoin& join, std::string_view style,
                   const FinishingProposal& proposal) {
  CurvedJoin measured;
  measured.at = corner.at;
  measured.net_id = corner.net;
  measured.style = std::string(style);

  const double old_length = Distance(join.before, join.corner) + Distance(join.corner, join.after);
  double new_length = Distance(join.before, proposal.start) + Distance(proposal.end, join.after);
  for (const RouteSegment& segment : proposal.segments) new_length += Distance(segment.start, segment.end);
  for (const RouteArc& arc : proposal.arcs) new_length += ShapeOf(arc).length_nm;
  measured.length_change_um = (new_length - old_length) / 1000.0;

  // Walk the arcs from the proposal's start; an arc met from its end is
  // travelled backwards and curves the other way.
  Point current = proposal.start;
  double previous = 0.0;
  double largest = 0.0;
  for (const RouteArc& arc : proposal.arcs) {
    double curvature = ShapeOf(arc).curvature_per_mm;
    if (arc.start == current) {
      current = arc.end;
    } else {
      curvature = -curvature;
      current = arc.start;
    }
    largest = std::max(largest, std::abs(curvature - previous));
    previous = curvature;
  }
  if (!proposal.arcs.empty()) largest = std::max(largest, std::abs(previous));
  measured.largest_jump_per_mm = largest;

  if (proposal.arcs.empty()) {
    std::vector<double> headings{Heading(join.before, join.corner)};
    for (const RouteSegment& segment : proposal.segments) headings.push_back(Heading(segment.start, segment.end));
    headings.push_back(Heading(join.corner, join.after));
    double turn = 0.0;
    for (std::size_t i = 1; i < headings.size(); ++i) {
      turn = std::max(turn, std::abs(std::remainder(headings[i] - headings[i - 1], kTwoPi)));
    }
    measured.largest_turn_radians = turn;
  }
  return measured;
}

TraceField NetField(std::int32_t net) { return TraceField{"net", std::int64_t{net}, TraceUnit::None}; }

void EmitStarted(const RoutingTraceContext& trace, const FinishingPolicy& policy, const RoutePreview& route,
                 std::uint64_t input_hard_findings) {
  trace.Emit(TraceEvent::CurveRealisationStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields = {TraceText("algorithm", "finishing"),
                       TraceText("style", policy.chain),
                       TraceCount("taut", policy.taut ? 1 : 0),
                       TraceCount("features", policy.features ? 1 : 0),
                       TraceCount("tessellate", policy.tessellate ? 1 : 0),
                       TraceCount("segments", route.segments.size()),
                       TraceCount("arcs", route.arcs.size()),
                       TraceNanometres("target_radius_nm", policy.curve.target_radius),
                       TraceNanometres("minimum_radius_nm", policy.curve.minimum_radius),
                       TraceCount("input_hard_findings", input_hard_findings)};
  });
}

void EmitResult(const RoutingTraceContext& trace, const FinishingResult& result) {
  trace.Emit(TraceEvent::CurveRealisationResult, [&](RoutingTraceEnvelope& envelope) {
    if (result.rolled_back) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "FINISHING_WHOLE_BOARD_REGRESSED";
    } else {
      envelope.decision = TraceDecision::Accepted;
    }
    envelope.fields = {TraceText("algorithm", "finishing"),
                       TraceCount("collinear_merged", result.collinear_merged),
                       TraceCount("taut_runs_pulled", result.taut_runs_pulled),
                       TraceCount("taut_wraps", result.taut_wraps),
                       TraceCount("compound_bends_smoothed", result.compound_bends_smoothed),
                       TraceCount("s_bends_smoothed", result.s_bends_smoothed),
                       TraceCount("joins", result.joins),
                       TraceCount("curved", result.curved),
                       TraceCount("refused_by_validation", result.refused_by_validation),
                       TraceCount("tessellation_segments", result.tessellation_segments),
                       TraceCount("output_hard_findings", result.output_hard_findings)};
  });
}

// A detail that is a segment index of the working route, so that the
// rollback can say where the finding lies.
std::optional<std::uint64_t> SegmentIndexIn(const std::string& detail, std::uint64_t segments) {
  if (detail.empty() || !std::all_of(detail.begin(), detail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(detail.data(), detail.data() + detail.size(), value);
  if (error != std::errc() || end != detail.data() + detail.size() || value >= segments) return std::nullopt;
  return value;
}

std::string RegressionDetail(std::uint64_t before, const RouteValidationReport& after, const std::string& raised,
                             const RoutePreview& working, const RoutingStackup& stackup) {
  const std::uint64_t after_count = HardCount(after);
  std::string detail = std::to_string(before) + " hard finding(s) before, " + std::to_string(after_count) +
                       " after; input kept";
  // A trade of one code for another leaves the totals as they were; name
  // the code that grew, or the detail would read like no regression.
  if (after_count <= before) detail += "; more " + raised + " than before";
  std::uint64_t listed = 0;
  for (const RoutingIssue& finding : after.findings) {
    if (!Hard(finding)) continue;
    if (listed == 4) break;
    ++listed;
    detail += "; " + finding.code + " " + finding.detail;
    if (const auto index = SegmentIndexIn(finding.detail, working.segments.size())) {
      const RouteSegment& segment = working.segments[*index];
      detail += " (" + std::to_string(segment.start.x) + "," + std::to_string(segment.start.y) + ")-(" +
                std::to_string(segment.end.x) + "," + std::to_string(segment.end.y) + ") on " +
                std::string(stackup.Name(segment.layer));
    }
  }
  return detail;
}

// The corner loop's state: the working route, the board that carries it
// (working segment k is board track first_track + k) and the result.
class CornerLoop {
 public:
  CornerLoop(const Board& board, const RoutingConfig& config, const FinishingPolicy& policy,
             const Contacts& contacts, const std::vector<std::unique_ptr<FinishingStyle>>& styles,
             RoutePreview& working, FinishingResult& result)
      : config_(config),
        policy_(policy),
        contacts_(contacts),
        styles_(styles),
        working_(working),
        result_(result),
        carrying_(BoardWithRoute(board, config, working)),
        first_track_(board.tracks.size()),
        nodes_(board, working, config.stackup) {}

  void Run(const RoutingTraceContext& trace) {
    const std::vector<CornerEntry> corners = FindCorners(working_, contacts_);
    result_.joins = corners.size();
    const std::uint64_t offered = std::min<std::uint64_t>(corners.size(), policy_.maximum_joins);
    for (std::uint64_t i = 0; i < offered; ++i) Finish(corners[i], trace.ForCandidate(i), i);
  }

 private:
  // The corner's two legs and its net's vias taken off the carrying board
  // for as long as its gate stands, and put back where they were after.
  // Every gate is the carrying board less a few conductors, and a copy of
  // the whole board for every corner cost more than its judgement.
  class TakenOff {
   public:
    TakenOff(Board& board, std::uint64_t low, std::uint64_t high, std::int32_t net)
        : board_(board), low_(low), high_(high), low_track_(board.tracks[low]), high_track_(board.tracks[high]) {
      board.tracks.erase(board.tracks.begin() + static_cast<std::ptrdiff_t>(high));
      board.tracks.erase(board.tracks.begin() + static_cast<std::ptrdiff_t>(low));
      for (std::size_t i = 0; i < board.vias.size(); ++i) {
        if (board.vias[i].net == net) vias_.emplace_back(i, board.vias[i]);
      }
      std::erase_if(board.vias, [&](const Via& via) { return via.net == net; });
      board.RefreshOutlinesOnly();
    }
    ~TakenOff() {
      board_.tracks.insert(board_.tracks.begin() + static_cast<std::ptrdiff_t>(low_), std::move(low_track_));
      board_.tracks.insert(board_.tracks.begin() + static_cast<std::ptrdiff_t>(high_), std::move(high_track_));
      for (auto& [index, via] : vias_) {
        board_.vias.insert(board_.vias.begin() + static_cast<std::ptrdiff_t>(index), std::move(via));
      }
    }
    TakenOff(const TakenOff&) = delete;
    TakenOff& operator=(const TakenOff&) = delete;

    [[nodiscard]] const Board& Gate() const { return board_; }

   private:
    Board& board_;
    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;
    Track low_track_;
    Track high_track_;
    std::vector<std::pair<std::size_t, Via>> vias_;  // by their places on the board, in order
  };

  // The board and baseline a corner's candidates are judged against: the
  // two legs and the vias of the net are taken off the board and judged as
  // the baseline route, so a candidate only has to match their findings.
  struct Gate {
    Gate(Board& carrying, std::uint64_t first_track, const CornerEntry& corner)
        : taken(carrying, first_track + std::min(corner.incoming, corner.outgoing),
                first_track + std::max(corner.incoming, corner.outgoing), corner.net),
          scope{{corner.net}, {}} {}

    TakenOff taken;  // its board is the gate's
    RoutingScope scope;
    std::vector<RouteVia> vias;
    std::vector<RouteSegment> legs;  // with `vias`, the baseline route
    // The baseline route's findings, worked out for the first candidate that
    // has findings: a candidate with none raises nothing whatever they are.
    std::optional<FindingCounts> baseline;
    const RoutingGeometry* geometry = nullptr;  // the gate board's, until the next gate is made
  };

  void MakeGate(std::optional<Gate>& gate, const CornerEntry& corner, const RouteSegment& a, const RouteSegment& b) {
    gate.emplace(carrying_, first_track_, corner);
    for (const RouteVia& via : working_.vias) {
      if (via.net == corner.net) gate->vias.push_back(via);
    }
    gate->legs = {a, b};
    // Every corner's gate is the carrying board less a few conductors, so
    // one kept geometry serves them all without a build for every corner.
    gate->geometry = &gate_geometry_.Of(gate->taken.Gate(), config_);
  }

  // Whether `counts`, a candidate's findings on the gate, raise none of the
  // baseline route's.
  [[nodiscard]] bool RaisesNone(Gate& gate, const FindingCounts& counts) const {
    if (counts.empty()) return true;
    if (!gate.baseline) gate.baseline = CountFindingsByCode(Validate(gate, RoutePreview{gate.legs, {}, gate.vias}));
    return !FirstRaisedFindingCount(*gate.baseline, counts);
  }

  [[nodiscard]] std::vector<RoutingIssue> Validate(const Gate& gate, const RoutePreview& preview) const {
    return ValidateRoutePreview(gate.taken.Gate(), gate.scope, config_, preview, *gate.geometry, judging_).findings;
  }

  void Finish(const CornerEntry& corner, const RoutingTraceContext& trace, std::uint64_t index) {
    const RouteSegment a = working_.segments[corner.incoming];
    const RouteSegment b = working_.segments[corner.outgoing];
    // An earlier corner may have cut one of these legs away from this point.
    if ((a.start != corner.at && a.end != corner.at) || (b.start != corner.at && b.end != corner.at)) return;
    if (a.width != b.width) {
      ++result_.protected_width_changes;
      return;
    }
    FinishingJoin join{corner.incoming, corner.outgoing, corner.at, FarEnd(a, corner.at), FarEnd(b, corner.at), 0, 0};
    if (policy_.pad_neck_protection) {
      join.incoming_limit = LegLimit(contacts_, join.before, corner.at, corner.net, a.width, result_.neck_limited_legs);
      join.outgoing_limit = LegLimit(contacts_, join.after, corner.at, corner.net, b.width, result_.neck_limited_legs);
    }
    const std::optional<Point> in_branch = BranchOn(nodes_, a, corner.at);
    const std::optional<Point> out_branch = BranchOn(nodes_, b, corner.at);
    join.incoming_limit = LimitBefore(join.incoming_limit, corner.at, in_branch);
    join.outgoing_limit = LimitBefore(join.outgoing_limit, corner.at, out_branch);

    std::optional<Gate> gate;
    std::string reason;
    std::string code;
    bool proposed = false;
    const FinishingStyle* accepted_style = nullptr;
    std::optional<FinishingProposal> accepted;
    std::vector<RouteSegment> kept_in;
    std::vector<RouteSegment> kept_out;
    RoutePreview candidate;
    for (const std::unique_ptr<FinishingStyle>& style : styles_) {
      code.clear();
      std::optional<FinishingProposal> proposal = style->Propose(join, a, b, code);
      if (!proposal) {
        reason = code.empty() ? "FINISHING_STYLE_REFUSED" : code;
        continue;
      }
      proposed = true;
      if (!gate) MakeGate(gate, corner, a, b);
      kept_in = KeptLeg(a, corner.at, proposal->start, in_branch);
      kept_out = KeptLeg(b, corner.at, proposal->end, out_branch);
      candidate.segments = kept_in;
      candidate.segments.insert(candidate.segments.end(), kept_out.begin(), kept_out.end());
      candidate.segments.insert(candidate.segments.end(), proposal->segments.begin(), proposal->segments.end());
      candidate.arcs = proposal->arcs;
      candidate.vias = gate->vias;
      const FindingCounts counts = CountFindingsByCode(Validate(*gate, candidate));
      if (RaisesNone(*gate, counts)) {
        accepted_style = style.get();
        accepted = std::move(proposal);
        break;
      }
      reason.clear();
    }
    if (proposed) ++result_.proposed;
    gate.reset();  // the carrying board takes the corner's conductors back before it may change

    if (accepted) {
      ++result_.curved_by_style[std::string(accepted_style->Name())];
      trace.Emit(TraceEvent::CurveCandidateDisposition, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Accepted;
        envelope.fields = {TraceCount("join", index), NetField(corner.net),
                           TraceText("style", std::string(accepted_style->Name())),
                           TraceCount("new_arcs", accepted->arcs.size()),
                           TraceCount("new_segments", accepted->segments.size())};
        envelope.geometry = TracePoint{corner.at, corner.layer};
      });
      Accept(corner, join, *accepted_style, kept_in, kept_out, *accepted);
      return;
    }
    if (reason.empty()) {
      ++result_.refused_by_validation;
    } else {
      ++result_.refused_by_style[reason];
    }
    trace.Emit(TraceEvent::CurveCandidateDisposition, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Rejected;
      envelope.reason_code = reason.empty() ? "FINISHING_GATE_REFUSED" : reason;
      envelope.fields = {TraceCount("join", index), NetField(corner.net)};
      envelope.geometry = TracePoint{corner.at, corner.layer};
    });
  }

  // The first piece of each kept leg takes the leg's place, so a later
  // corner at its far end still finds it there.
  void Accept(const CornerEntry& corner, const FinishingJoin& join, const FinishingStyle& style,
              const std::vector<RouteSegment>& kept_in, const std::vector<RouteSegment>& kept_out,
              const FinishingProposal& proposal) {
    const RoutingStackup& stackup = config_.stackup;
    working_.segments[corner.incoming] = kept_in.front();
    working_.segments[corner.outgoing] = kept_out.front();
    carrying_.tracks[first_track_ + corner.incoming] = TrackOf(kept_in.front(), stackup);
    carrying_.tracks[first_track_ + corner.outgoing] = TrackOf(kept_out.front(), stackup);
    const auto add = [&](const RouteSegment& segment) {
      working_.segments.push_back(segment);
      carrying_.tracks.push_back(TrackOf(segment, stackup));
    };
    for (std::size_t i = 1; i < kept_in.size(); ++i) add(kept_in[i]);
    for (std::size_t i = 1; i < kept_out.size(); ++i) add(kept_out[i]);
    for (const RouteSegment& segment : proposal.segments) add(segment);
    for (const RouteArc& arc : proposal.arcs) {
      working_.arcs.push_back(arc);
      carrying_.track_arcs.push_back(AsTrackArc(arc, stackup));
    }
    ++result_.curved;
    result_.curved_joins.push_back(Measure(corner, join, style.Name(), proposal));
  }

  const RoutingConfig& config_;
  const ValidationRun judging_ = ValidationRunFor(config_);
  const FinishingPolicy& policy_;
  const Contacts& contacts_;
  const std::vector<std::unique_ptr<FinishingStyle>>& styles_;
  RoutePreview& working_;
  FinishingResult& result_;
  Board carrying_;
  std::uint64_t first_track_ = 0;
  KeptGeometry gate_geometry_;
  const LayerNodes nodes_;  // of the route as the loop began
};

// The taut pull's rounds at most: each after the first pulls the runs again
// against the neighbours the round before moved; a round that pulls nothing
// ends them.
constexpr std::uint64_t kTautRounds = 3;

// Adds a round's counts to the earlier rounds'. The runs are the board's,
// counted once; a run pulled in two rounds counts twice, as it was pulled
// twice.
void AddTaut(const TautStats& round, TautStats& total) {
  total.runs = std::max(total.runs, round.runs);
  total.runs_pulled += round.runs_pulled;
  total.vertices_removed += round.vertices_removed;
  total.refused_by_validation += round.refused_by_validation;
  total.wraps += round.wraps;
  for (const auto& [code, count] : round.refusal_codes) total.refusal_codes[code] += count;
  for (const auto& [code, count] : round.wrap_refusal_codes) total.wrap_refusal_codes[code] += count;
  for (const auto& [code, count] : round.wrap_skips) total.wrap_skips[code] += count;
}

void CopyTaut(const TautStats& taut, FinishingResult& result) {
  result.taut_runs = taut.runs;
  result.taut_runs_pulled = taut.runs_pulled;
  result.taut_vertices_removed = taut.vertices_removed;
  result.taut_refused_by_validation = taut.refused_by_validation;
  result.taut_refusal_codes = taut.refusal_codes;
  result.taut_wraps = taut.wraps;
  result.taut_wrap_refusal_codes = taut.wrap_refusal_codes;
  result.taut_wrap_skips = taut.wrap_skips;
}

}  // namespace

FinishingResult FinishRoute(const Board& board, const RoutingScope& scope, const RoutingConfig& run_config,
                            const RoutePreview& route, const FinishingPolicy& policy,
                            const RoutingTraceContext& trace) {
  const RoutingConfig config = FinishingConfig(run_config);
  FinishingResult result;
  result.preview = route;
  // The whole board's checks, on the run's helper threads where it has them.
  const ValidationRun whole_board = ValidationRunFor(config);
  const RouteValidationReport input_report = ValidateRoutePreview(board, scope, config, route, whole_board);
  result.input_hard_findings = HardCount(input_report);
  result.output_hard_findings = result.input_hard_findings;

  const std::vector<std::unique_ptr<FinishingStyle>> styles = MakeFinishingStyles(policy.chain, policy);
  if (styles.empty()) {
    result.issues.push_back(RoutingIssue{"FINISHING_UNKNOWN_STYLE", policy.chain});
    return result;
  }
  EmitStarted(trace, policy, route, result.input_hard_findings);

  RoutePreview working = route;
  const Contacts contacts = ContactsOf(board, working, config.stackup);
  if (policy.merge_collinear) result.collinear_merged = MergeCollinear(working, contacts);

  if (policy.curve.strategy == CurveStrategy::Tangent) {
    CurvePolicy curve = policy.curve;
    curve.mode = CurveMode::PreferCurves;
    CurveRealisationResult realised = RealiseTangentRoute(board, scope, config, working, curve, policy.tangent, trace);
    working = std::move(realised.preview);
    if (realised.tangent) result.tangent = std::move(realised.tangent);
  }

  if (policy.taut) {
    // A round pulls the runs net by net, each against the copper as the
    // pulls before it left it, so the room a net's pull leaves for the nets
    // before it is taken by the next round (the demo boards' copper comes
    // 10 to 18 mm shorter from the second round, and no shorter from a
    // third).
    TautStats taut;
    for (std::uint64_t round = 0; round < kTautRounds; ++round) {
      const TautStats pulled =
          PullTaut(board, config, working, contacts, policy.wrap, policy.curve.minimum_arc_length);
      AddTaut(pulled, taut);
      if (policy.merge_collinear) result.collinear_merged += MergeCollinear(working, contacts);
      if (pulled.runs_pulled == 0 && pulled.wraps == 0) break;
    }
    CopyTaut(taut, result);
  }

  if (policy.features) {
    FeatureStats features = SmoothFeatures(board, config, working, contacts, policy.curve);
    result.compound_bends_found = features.compound_bends_found;
    result.compound_bends_smoothed = features.compound_bends_smoothed;
    result.s_bends_found = features.s_bends_found;
    result.s_bends_smoothed = features.s_bends_smoothed;
    result.feature_refusals = std::move(features.feature_refusals);
  }

  CornerLoop(board, config, policy, contacts, styles, working, result).Run(trace);

  if (policy.tessellate) {
    const TessellationStats tessellation =
        TessellateArcs(board, config, working, policy.chord_error, policy.exact_grid);
    result.tessellated_arcs = tessellation.arcs - tessellation.kept_arcs - tessellation.exact_arcs;
    result.tessellation_segments = tessellation.segments;
    result.tessellation_kept_arcs = tessellation.kept_arcs;
    result.tessellation_exact_arcs = tessellation.exact_arcs;
    if (tessellation.too_many_chords > 0) {
      result.issues.push_back(RoutingIssue{
          "FINISHING_TOO_MANY_CHORDS", std::to_string(tessellation.too_many_chords) +
                                           " arc(s) would need more than " + std::to_string(kMostChordsPerArc) +
                                           " chords within the chord error, and stay arcs"});
    }
  }

  // The whole-board gate: any hard finding code that occurs more often than
  // in the input keeps the input, so no step can trade a harmless finding
  // for a collision and still count as an improvement.
  const RouteValidationReport output_report = ValidateRoutePreview(board, scope, config, working, whole_board);
  result.output_hard_findings = HardCount(output_report);
  const std::optional<RaisedFindingCount> raised =
      FirstRaisedFindingCount(HardCounts(input_report), HardCounts(output_report));
  if (!raised) {
    result.preview = std::move(working);
  } else {
    result.rolled_back = true;
    result.issues.push_back(
        RoutingIssue{"FINISHING_WHOLE_BOARD_REGRESSED",
                     RegressionDetail(result.input_hard_findings, output_report, raised->code, working, config.stackup)});
    result.output_hard_findings = result.input_hard_findings;
  }
  EmitResult(trace, result);
  return result;
}

}  // namespace router::routing
