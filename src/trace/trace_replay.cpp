// The replay of the copper a run proposed, from its preview checkpoints and
// deltas.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

#include "core/int128.h"
#include "trace/trace_analysis.h"
#include "trace/trace_analysis_internal.h"

namespace router::trace {

using routing::RoutingTraceEnvelope;
using routing::RoutePreview;
using routing::TraceEvent;
using namespace analysis_detail;

namespace {

// The shape converters SegmentOf, ArcOf and ViaOf serve both AddCopper and RemoveCopper. A piece
// is removed by equality, so an add and its later remove must go through the same conversion to
// produce equal pieces.
routing::RouteSegment SegmentOf(const routing::TraceSegmentShape& shape) {
  return routing::RouteSegment{shape.start_nm, shape.end_nm, shape.layer, shape.width_nm, shape.net_id};
}

routing::RouteArc ArcOf(const routing::TraceArcShape& shape) {
  return routing::RouteArc{shape.start_nm, shape.mid_nm, shape.end_nm, shape.layer, shape.width_nm, shape.net_id};
}

// A via without a top or bottom layer counts as reaching layer 0 there.
routing::RouteVia ViaOf(const routing::TraceViaShape& shape) {
  return routing::RouteVia{shape.position_nm, shape.diameter_nm, shape.drill_nm, shape.net_id,
                           shape.top.value_or(0), shape.bottom.value_or(0)};
}

// Adds the shape's copper to the preview; false for a shape that is no copper.
bool AddCopper(RoutePreview& preview, const routing::TraceShape& shape) {
  if (const auto* segment = std::get_if<routing::TraceSegmentShape>(&shape)) {
    preview.segments.push_back(SegmentOf(*segment));
  } else if (const auto* arc = std::get_if<routing::TraceArcShape>(&shape)) {
    preview.arcs.push_back(ArcOf(*arc));
  } else if (const auto* via = std::get_if<routing::TraceViaShape>(&shape)) {
    preview.vias.push_back(ViaOf(*via));
  } else {
    return false;
  }
  return true;
}

// Erases one piece only, even when several equal ones are held, so copper added twice needs two
// removes to disappear. The order of the remaining pieces is kept.
template <typename Piece>
bool EraseFirst(std::vector<Piece>& pieces, const Piece& piece) {
  const auto found = std::find(pieces.begin(), pieces.end(), piece);
  if (found == pieces.end()) return false;
  pieces.erase(found);
  return true;
}

// Removes the first piece equal to the shape's copper; false when the
// preview holds none (or the shape is no copper).
bool RemoveCopper(RoutePreview& preview, const routing::TraceShape& shape) {
  if (const auto* segment = std::get_if<routing::TraceSegmentShape>(&shape)) {
    return EraseFirst(preview.segments, SegmentOf(*segment));
  }
  if (const auto* arc = std::get_if<routing::TraceArcShape>(&shape)) return EraseFirst(preview.arcs, ArcOf(*arc));
  if (const auto* via = std::get_if<routing::TraceViaShape>(&shape)) return EraseFirst(preview.vias, ViaOf(*via));
  return false;
}

// ApplyDelta asks this before touching a scope's copper, so a false from RemoveCopper there can
// only mean that the piece is not held, and AddCopper's result needs no check. The kinds listed
// here must stay the same as those AddCopper and RemoveCopper handle.
bool IsCopper(const routing::TraceShape& shape) {
  return std::holds_alternative<routing::TraceSegmentShape>(shape) ||
         std::holds_alternative<routing::TraceArcShape>(shape) || std::holds_alternative<routing::TraceViaShape>(shape);
}

std::string CopperCounts(std::uint64_t segments, std::uint64_t arcs, std::uint64_t vias) {
  return std::to_string(segments) + " segment(s), " + std::to_string(arcs) + " arc(s), " + std::to_string(vias) +
         " via(s)";
}

std::string CopperCounts(const RoutePreview& preview) {
  return CopperCounts(preview.segments.size(), preview.arcs.size(), preview.vias.size());
}

std::string SequenceText(const RoutingTraceEnvelope& envelope) {
  return "sequence " + std::to_string(envelope.sequence);
}

// A field that yields no integer, a zero and a negative value all count as 0. Without the sign
// test, -1 would turn into 18446744073709551615 in the unsigned result.
std::uint64_t CountField(const RoutingTraceEnvelope& envelope, std::string_view name) {
  const std::optional<std::int64_t> value = IntegerOf(envelope, name);
  return value && *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
}

// Sorting one key per piece lets two lists be compared whatever order their pieces were added in.
// Duplicates stay in the list, so two equal pieces do not match a single one.
template <typename Piece, typename Key>
std::vector<std::invoke_result_t<Key, const Piece&>> SortedKeys(const std::vector<Piece>& pieces, Key key) {
  std::vector<std::invoke_result_t<Key, const Piece&>> keys;
  keys.reserve(pieces.size());
  for (const Piece& piece : pieces) keys.push_back(key(piece));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Sums straight-line lengths as doubles and rounds once at the end, not per segment. A segment
// from (0, 0) to (3, 4) adds 5, and two segments of length 1.4 give 2.8, reported as 3. Arcs and
// vias play no part.
std::uint64_t SegmentLengthNm(const std::vector<routing::RouteSegment>& segments) {
  double total = 0.0;
  for (const routing::RouteSegment& segment : segments) {
    // The differences are taken exactly: coordinates may span the whole
    // 64-bit range, where a 64-bit difference would overflow.
    const auto dx = static_cast<double>(Int128{segment.end.x} - segment.start.x);
    const auto dy = static_cast<double>(Int128{segment.end.y} - segment.start.y);
    total += std::sqrt(dx * dx + dy * dy);
  }
  constexpr double kTwoTo63 = 9223372036854775808.0;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // llround returns a signed 64-bit value, so it is used only below 2^63. The largest double under
  // that bound is 2^63 - 1024, which still fits.
  if (total < kTwoTo63) return static_cast<std::uint64_t>(std::llround(total));
  // No board's copper is this long, but a trace may say so: from 2^63 on
  // every double is a whole number, and past 2^64 the count is held at its
  // largest value rather than converted out of range.
  if (total < kTwoTo64) return static_cast<std::uint64_t>(total);
  return std::numeric_limits<std::uint64_t>::max();
}

// Counts each net id once across all three kinds of copper: two segments on net 5 and a via on net
// 7 give 2.
std::uint64_t DistinctNets(const RoutePreview& preview) {
  std::set<std::int32_t> nets;
  for (const routing::RouteSegment& segment : preview.segments) nets.insert(segment.net);
  for (const routing::RouteArc& arc : preview.arcs) nets.insert(arc.net);
  for (const routing::RouteVia& via : preview.vias) nets.insert(via.net);
  return nets.size();
}

// Feeds the source's events to a TraceReplayer and collects the outcome. With at set, the event
// carrying that sequence is still applied. For at = 10 and sequences 8, 10, 11, 9, the replay
// applies 8 and 10, stops at 11, and ignores 9 although it is below the limit.
ReplayResult Replay(const TraceSource& source, std::optional<std::uint64_t> at) {
  ReplayResult result;
  std::optional<TraceReplayer> replayer;
  bool stopped = false;
  result.read = source(
      [&](const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t>) {
        if (stopped) return;
        if (at && envelope.sequence > *at) {
          // Later events stay ignored whatever their sequence.
          stopped = true;
          return;
        }
        // Events that arrive without a header before them are still replayed, under level Off.
        if (!replayer) replayer.emplace(routing::TraceLevel::Off);
        replayer->Apply(envelope);
        // Counts each event handed to the replayer, whether or not it changed copper, so this
        // total can exceed checkpoints plus deltas.
        ++result.events;
        result.at = envelope.sequence;
        // The position and description follow the last applied event. When none was applied,
        // result.at stays unset and WriteReplay says so.
        result.at_event = Describe(envelope);
      },
      [&](const TraceHeaderRecord& header) { replayer.emplace(header.level); });
  // With neither a header nor an event there is no replayer, and the result keeps its defaults
  // apart from what the source reported.
  if (replayer) {
    result.state = replayer->Current();
    result.checkpoints = replayer->CheckpointsApplied();
    result.deltas = replayer->DeltasApplied();
    result.mismatches = replayer->Mismatches();
    result.notes = replayer->Notes();
  }
  return result;
}

}  // namespace

// Compares copper regardless of the order of pieces, using all the fields in the keys. The
// direction of a segment counts: one from (0, 0) to (5, 0) is not the same as one from (5, 0) to
// (0, 0). The size test settles the cheap cases before anything is sorted.
bool SameCopper(const RoutePreview& a, const RoutePreview& b) {
  if (a.segments.size() != b.segments.size() || a.arcs.size() != b.arcs.size() || a.vias.size() != b.vias.size()) {
    return false;
  }
  const auto segment_key = [](const routing::RouteSegment& s) {
    return std::make_tuple(s.start.x, s.start.y, s.end.x, s.end.y, s.layer, s.width, s.net);
  };
  const auto arc_key = [](const routing::RouteArc& arc) {
    return std::make_tuple(arc.start.x, arc.start.y, arc.mid.x, arc.mid.y, arc.end.x, arc.end.y, arc.layer,
                           arc.width, arc.net);
  };
  const auto via_key = [](const routing::RouteVia& via) {
    return std::make_tuple(via.position.x, via.position.y, via.diameter, via.drill, via.net, via.top, via.bottom);
  };
  return SortedKeys(a.segments, segment_key) == SortedKeys(b.segments, segment_key) &&
         SortedKeys(a.arcs, arc_key) == SortedKeys(b.arcs, arc_key) &&
         SortedKeys(a.vias, via_key) == SortedKeys(b.vias, via_key);
}

// Whether the level admits Decisions is fixed here, and ApplyCheckpoint tests a checkpoint against
// the deltas before it only if it does.
TraceReplayer::TraceReplayer(routing::TraceLevel level)
    : decisions_(routing::TraceLevelAdmits(level, routing::TraceLevel::Decisions)) {}

// Returns true only when the event was accepted into a scope's copper. Truncation, rejected
// deltas, checkpoints without copper and all other event types return false.
bool TraceReplayer::Apply(const RoutingTraceEnvelope& envelope) {
  switch (envelope.type) {
    case TraceEvent::TraceTruncated:
      truncated_ = true;
      // Marks the scopes known so far. Scopes that accept copper later get the same mark from
      // truncated_, which is not cleared again.
      for (auto& [key, state] : scopes_) state.complete = false;
      notes_.push_back(SequenceText(envelope) + ": the trace dropped detail from here; later copper may miss deltas");
      return false;
    case TraceEvent::PreviewDelta:
      return ApplyDelta(envelope);
    case TraceEvent::PreviewCheckpoint:
      return ApplyCheckpoint(envelope);
    default:
      return false;
  }
}

bool TraceReplayer::ApplyDelta(const RoutingTraceEnvelope& envelope) {
  ScopeState& state = ScopeFor(envelope.candidate_id);
  if (!IsCopper(envelope.geometry)) {
    mismatches_.push_back(SequenceText(envelope) + ": a delta that carries no copper");
    return false;
  }
  // Only the exact text "remove" takes copper away; a missing or different operation adds it.
  const bool remove = TextOf(envelope, "operation") == "remove";
  if (remove) {
    if (!RemoveCopper(state.copper, envelope.geometry)) {
      mismatches_.push_back(SequenceText(envelope) + ": the delta removes copper the replay does not hold");
      // A failed remove leaves the delta count, the completeness mark and the current scope as
      // they were.
      return false;
    }
  } else {
    AddCopper(state.copper, envelope.geometry);
  }
  state.filled = true;
  ++state.deltas;
  state.complete = !truncated_;
  ++deltas_applied_;
  MakeCurrent(envelope.candidate_id);
  return true;
}

bool TraceReplayer::ApplyCheckpoint(const RoutingTraceEnvelope& envelope) {
  // A branch's checkpoint shows part of a net, not the scope's copper.
  if (envelope.branch_id) return false;
  ScopeState& state = ScopeFor(envelope.candidate_id);
  std::string prefix = SequenceText(envelope);
  if (const std::optional<std::string> label = TextOf(envelope, "label"); label && !label->empty()) {
    prefix += " (" + *label + ")";
  }
  // The comparison makes sense only if deltas came since the last copper checkpoint, the trace
  // level includes them, and none were dropped. Otherwise a difference would say nothing about the
  // deltas.
  const bool tested = state.deltas > 0 && decisions_ && !truncated_;

  const routing::TraceField* content = routing::FirstTraceField(envelope, "content");
  const bool* holds_copper = content ? std::get_if<bool>(&content->value) : nullptr;
  // The copper is taken only when the field is present, is a bool and is true. It may then be an
  // empty list of shapes, which sets the scope to no copper.
  if (holds_copper && *holds_copper) {
    RoutePreview built;
    for (const routing::TraceShape& shape : envelope.shapes) AddCopper(built, shape);
    // Must run before the move below, while state.copper still holds what the deltas arrived at.
    if (tested && !SameCopper(built, state.copper)) {
      mismatches_.push_back(prefix + ": the checkpoint holds " + CopperCounts(built) +
                            "; the deltas before it arrive at " + CopperCounts(state.copper));
    }
    // The checkpoint replaces the copper even after a mismatch, so one wrong delta is not reported
    // again at each later checkpoint. Resetting deltas makes that number count from this
    // checkpoint on.
    state.copper = std::move(built);
    state.checkpoint = envelope.sequence;
    state.deltas = 0;
    state.filled = true;
    state.complete = !truncated_;
    ++checkpoints_applied_;
    MakeCurrent(envelope.candidate_id);
    return true;
  }

  const std::uint64_t segments = CountField(envelope, "segments");
  const std::uint64_t arcs = CountField(envelope, "arcs");
  const std::uint64_t vias = CountField(envelope, "vias");
  const std::string counts = CopperCounts(segments, arcs, vias);
  // With counts alone, only the number of pieces is compared: a segment in the wrong place passes.
  // The copper and the delta count stay untouched, so the next checkpoint with copper still tests
  // the same deltas.
  if (tested) {
    if (segments != state.copper.segments.size() || arcs != state.copper.arcs.size() ||
        vias != state.copper.vias.size()) {
      mismatches_.push_back(prefix + ": the checkpoint counts " + counts + "; the deltas before it arrive at " +
                            CopperCounts(state.copper));
    }
  } else if (!state.filled) {
    notes_.push_back(prefix + ": counts only (" + counts + "); the copper is not in the trace");
  }
  return false;
}

void TraceReplayer::MakeCurrent(ScopeKey scope) { current_ = scope; }

const TraceReplayer::ScopeState* TraceReplayer::Scope(ScopeKey scope) const {
  const auto found = scopes_.find(scope);
  return found == scopes_.end() ? nullptr : &found->second;
}

// Creates the scope on first use, unlike Scope, which returns null for an unknown one. A rejected
// first delta therefore leaves an empty scope behind, but does not make it current.
TraceReplayer::ScopeState& TraceReplayer::ScopeFor(ScopeKey scope) {
  ScopeState& state = scopes_[scope];
  state.scope = scope;
  return state;
}

// Gives the scope that last accepted copper, or empty_ before any did. The reference points into
// the replayer, so a later Apply can change what it shows.
const CopperState& TraceReplayer::Current() const {
  if (!current_) return empty_;
  const ScopeState* state = Scope(*current_);
  return state ? *state : empty_;
}

ReplayResult ReplayTrace(const std::filesystem::path& path, std::optional<std::uint64_t> at) {
  return Replay(FileSource(path), at);
}

ReplayResult ReplayTraceText(std::string_view text, std::optional<std::uint64_t> at) {
  return Replay(TextSource(text), at);
}

void WriteReplay(const ReplayResult& result, std::string_view trace, std::ostream& out) {
  const CopperState& state = result.state;
  out << "replay_trace: " << trace << ' ' << result.read.code << ' ' << LevelText(result.read.header) << '\n';
  if (result.at) {
    out << "replay_at: sequence " << *result.at << " (" << result.at_event << ")\n";
  } else {
    out << "replay_at: before the first event\n";
  }
  out << "replay_scope: ";
  // Accepting copper sets either the checkpoint or a nonzero delta count, so having neither means
  // nothing was accepted.
  if (!state.checkpoint && state.deltas == 0) {
    out << "no copper accepted yet";
  } else if (state.scope) {
    out << "candidate " << *state.scope;
  } else {
    out << "the run";
  }
  out << '\n';
  out << "replay_from: ";
  if (state.checkpoint) {
    out << "checkpoint at sequence " << *state.checkpoint << " and " << state.deltas << " delta(s)";
  } else {
    out << state.deltas << " delta(s), no checkpoint";
  }
  if (!state.complete) out << "; incomplete: the trace dropped detail";
  out << '\n';
  out << "replay_copper: " << CopperCounts(state.copper) << ", segment length "
      << SegmentLengthNm(state.copper.segments) << " nm, " << DistinctNets(state.copper) << " net(s)\n";
  out << "replay_checks: " << result.checkpoints << " checkpoint(s), " << result.deltas << " delta(s), "
      << result.mismatches.size() << " mismatch(es)\n";
  // At most 20 mismatches and 10 notes are written out. The replay_checks line above gives the
  // full number of mismatches, so with 25 of them it says 25 and 20 follow.
  for (std::size_t index = 0; index < result.mismatches.size() && index < 20; ++index) {
    out << "replay_mismatch: " << result.mismatches[index] << '\n';
  }
  for (std::size_t index = 0; index < result.notes.size() && index < 10; ++index) {
    out << "replay_note: " << result.notes[index] << '\n';
  }
}

}  // namespace router::trace
