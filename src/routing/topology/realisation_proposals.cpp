// Proposals of the realisation: every section realised against the board
// alone with the clashes between sections gathered as conflicts; the
// relaxation that nudges conflicting vias and junctions inside their own
// corridors; and the layer feedback that turns segment conflicts into
// constraints for the next layer assignment.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "routing/legality/conductor_legality.h"
#include "routing/topology/realisation.h"
#include "routing/topology/realisation_internal.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

bool Realised(const RealisedSection& record) {
  return record.outcome == RealisationOutcome::realised ||
         record.outcome == RealisationOutcome::realised_with_violation;
}

// The corners of partition triangle `t`; none when the partition lacks the
// triangle or one of its corners.
std::optional<std::array<Point, 3>> Corners(const geometry::RoutingPartition& partition, std::uint64_t t) {
  if (t >= partition.triangles.size()) return std::nullopt;
  const geometry::Triangle& triangle = partition.triangles[t];
  const std::size_t points = partition.vertices.size();
  if (triangle.a >= points || triangle.b >= points || triangle.c >= points) return std::nullopt;
  return std::array<Point, 3>{partition.vertices[triangle.a], partition.vertices[triangle.b],
                              partition.vertices[triangle.c]};
}

// ---------------------------------------------------------------------------
// Via relaxation

constexpr std::int64_t kSmallestStep = 50000;
constexpr std::int64_t kRings = 4;

// The conflicts of the realised sections, each against those before it in
// list order, and their components.
void RefreshConflicts(RealisationProposalBatch& batch, const RoutingConfig& config) {
  batch.conflicts.clear();
  std::vector<RealisedSection> earlier;
  for (const RealisedSection& record : batch.sections) {
    if (!Realised(record)) continue;
    const std::vector<RealisationConflict> found = FindRealisationConflicts(record, earlier, config);
    batch.conflicts.insert(batch.conflicts.end(), found.begin(), found.end());
    earlier.push_back(record);
  }
  batch.conflict_components = BuildRealisationConflictComponents(batch.conflicts);
}

std::uint64_t ConflictsNow(const RealisedSection& record, const RealisationProposalBatch& batch,
                           const RoutingConfig& config) {
  return FindRealisationConflicts(record, batch.sections, config).size();
}

// Inside or on a triangle of the section's corridor; triangles and corners
// that name nothing are skipped.
bool InCorridor(const geometry::RoutingPartition& partition, const TopologicalSection& section, Point p) {
  const auto cross = [](Point a, Point b, Point q) {
    return (Int128{b.x} - a.x) * (Int128{q.y} - a.y) - (Int128{b.y} - a.y) * (Int128{q.x} - a.x);
  };
  for (const std::uint64_t t : section.triangles) {
    const std::optional<std::array<Point, 3>> corners = Corners(partition, t);
    if (!corners) continue;
    const auto [a, b, c] = *corners;
    const Int128 ab = cross(a, b, p);
    const Int128 bc = cross(b, c, p);
    const Int128 ca = cross(c, a, p);
    if ((ab >= 0 && bc >= 0 && ca >= 0) || (ab <= 0 && bc <= 0 && ca <= 0)) return true;
  }
  return false;
}

// What moves in a trial: one via (by index) with the copper ends on it, or a
// junction with every via centred on it.
struct Move {
  Point from;
  std::optional<std::size_t> via;
};

class Relaxation {
 public:
  Relaxation(const geometry::RoutingPartition& partition, const TopologicalSearchResult& search,
             RealisationProposalBatch& batch, const RoutingConfig& config, const RoutingGeometry& geometry)
      : partition_(partition), search_(search), batch_(batch), config_(config), geometry_(geometry) {}

  // Moves the point to the lattice spot round it that lowers the section's
  // conflicts most; true when it moved.
  bool Improve(std::size_t record, const Move& move, std::int64_t step);
  // The terminals' positions of a section the search holds, if both exist.
  std::optional<std::pair<Point, Point>> Terminals(const RealisedSection& record) const;

 private:
  std::optional<RealisedSection> Trial(const RealisedSection& record, const Move& move, Point to) const;

  const geometry::RoutingPartition& partition_;
  const TopologicalSearchResult& search_;
  RealisationProposalBatch& batch_;
  const RoutingConfig& config_;
  const RoutingGeometry& geometry_;
};

std::optional<std::pair<Point, Point>> Relaxation::Terminals(const RealisedSection& record) const {
  if (record.section >= search_.sections.size()) return std::nullopt;
  const TopologicalSection& section = search_.sections[record.section];
  if (section.from_terminal >= search_.terminals.size() || section.to_terminal >= search_.terminals.size()) {
    return std::nullopt;
  }
  return std::pair{search_.terminals[section.from_terminal].position, search_.terminals[section.to_terminal].position};
}

std::optional<RealisedSection> Relaxation::Trial(const RealisedSection& record, const Move& move, Point to) const {
  RealisedSection copy = record;
  std::uint64_t moved = 0;
  for (RouteSegment& segment : copy.segments) {
    if (segment.start == move.from) {
      segment.start = to;
      ++moved;
    }
    if (segment.end == move.from) {
      segment.end = to;
      ++moved;
    }
  }
  if (move.via) {
    copy.vias[*move.via].position = to;
  } else {
    for (RouteVia& via : copy.vias) {
      if (via.position == move.from) via.position = to;
    }
  }
  if (moved < 2) return std::nullopt;
  for (const RouteVia& via : copy.vias) {
    for (std::uint64_t l = 0; l < geometry_.stackup.Count(); ++l) {
      if (!IsRoutingViaPlacementLegal(geometry_, via.position, MakeRoutingLayer(l), via.net, via.diameter,
                                      config_.clearance)) {
        return std::nullopt;
      }
    }
  }
  for (const RouteSegment& segment : copy.segments) {
    if (!ClassifyRoutingSegment(geometry_, segment.start, segment.end, segment.layer, segment.net,
                                segment.width / 2 + config_.clearance, config_.angle_policy)
             .Legal()) {
      return std::nullopt;
    }
  }
  return copy;
}

bool Relaxation::Improve(std::size_t record, const Move& move, std::int64_t step) {
  const RealisedSection& current = batch_.sections[record];
  const TopologicalSection& section = search_.sections[current.section];
  const std::uint64_t before = ConflictsNow(current, batch_, config_);
  std::uint64_t best_count = before;
  std::int64_t best_distance = 0;
  std::optional<RealisedSection> best;
  // Ring by ring outward; the nearer spot wins among equal counts, the
  // earlier one in ring order among equal distances.
  for (std::int64_t r = 1; r <= kRings; ++r) {
    for (std::int64_t i = -r; i <= r; ++i) {
      for (std::int64_t j = -r; j <= r; ++j) {
        if (std::max(std::abs(i), std::abs(j)) != r) continue;
        const Point to{move.from.x + i * step, move.from.y + j * step};
        if (!InCorridor(partition_, section, to)) continue;
        std::optional<RealisedSection> trial = Trial(current, move, to);
        if (!trial) continue;
        const std::uint64_t count = ConflictsNow(*trial, batch_, config_);
        const std::int64_t distance = i * i + j * j;
        if (count < best_count || (count == best_count && count < before && distance < best_distance)) {
          best_count = count;
          best_distance = distance;
          best = std::move(trial);
        }
      }
    }
  }
  if (!best || best_count >= before) return false;
  RealisedSection& target = batch_.sections[record];
  target.detail = std::move(best->detail);
  target.segments = std::move(best->segments);
  target.vias = std::move(best->vias);
  return true;
}

// Passes over the realised sections whose terminals the search holds, each
// pass working from a snapshot of the conflicts taken before it and
// refreshing them after it, until a pass moves nothing or `passes` have run.
// Gives the passes run.
template <typename Pass>
std::uint64_t RunPasses(RealisationProposalBatch& batch, const RoutingConfig& config, const Relaxation& relaxation,
                        std::uint64_t passes, Pass&& pass) {
  std::uint64_t run = 0;
  while (run < passes) {
    const std::vector<RealisationConflict> snapshot = batch.conflicts;
    std::uint64_t moves = 0;
    for (std::size_t s = 0; s < batch.sections.size(); ++s) {
      if (!Realised(batch.sections[s])) continue;
      const std::optional<std::pair<Point, Point>> terminals = relaxation.Terminals(batch.sections[s]);
      if (terminals) moves += pass(snapshot, s, terminals->first, terminals->second);
    }
    ++run;
    RefreshConflicts(batch, config);
    if (moves == 0) break;
  }
  return run;
}

// The snapshot names via `via` of `section` in a conflict with a segment or a via.
bool ViaInConflict(const std::vector<RealisationConflict>& snapshot, std::uint64_t section, std::uint64_t via) {
  return std::any_of(snapshot.begin(), snapshot.end(), [&](const RealisationConflict& c) {
    const bool own = c.section == section && c.index == via &&
                     (c.kind == RealisationConflictKind::via_segment || c.kind == RealisationConflictKind::via_via);
    const bool other = c.other_section == section && c.other_index == via &&
                       (c.kind == RealisationConflictKind::segment_via || c.kind == RealisationConflictKind::via_via);
    return own || other;
  });
}

// The ends of the section's conflicting segments, terminals left out,
// sorted by x then y without repeats.
std::vector<Point> ConflictJunctions(const std::vector<RealisationConflict>& snapshot, const RealisedSection& record,
                                     Point t1, Point t2) {
  const auto less = [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
  std::vector<Point> points;
  const auto take = [&](std::uint64_t index) {
    if (index >= record.segments.size()) return;
    const RouteSegment& segment = record.segments[index];
    for (const Point end : {segment.start, segment.end}) {
      if (end != t1 && end != t2) points.push_back(end);
    }
  };
  for (const RealisationConflict& c : snapshot) {
    if (c.section == record.section && (c.kind == RealisationConflictKind::segment_segment ||
                                        c.kind == RealisationConflictKind::segment_via)) {
      take(c.index);
    } else if (c.other_section == record.section && (c.kind == RealisationConflictKind::segment_segment ||
                                                     c.kind == RealisationConflictKind::via_segment)) {
      take(c.other_index);
    }
  }
  std::sort(points.begin(), points.end(), less);
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// Realised sections left once the one with the most partners (the lowest id
// on a tie) is taken out until no two of the rest conflict.
std::uint64_t CompatibleSections(const RealisationProposalBatch& batch) {
  std::set<std::uint64_t> kept;
  for (const RealisedSection& record : batch.sections) {
    if (Realised(record)) kept.insert(record.section);
  }
  for (;;) {
    std::map<std::uint64_t, std::set<std::uint64_t>> partners;
    for (const RealisationConflict& c : batch.conflicts) {
      if (c.section == c.other_section || !kept.contains(c.section) || !kept.contains(c.other_section)) continue;
      partners[c.section].insert(c.other_section);
      partners[c.other_section].insert(c.section);
    }
    if (partners.empty()) break;
    std::uint64_t worst = partners.begin()->first;
    std::size_t most = 0;
    for (const auto& [section, others] : partners) {
      if (others.size() > most) {
        most = others.size();
        worst = section;
      }
    }
    kept.erase(worst);
  }
  return kept.size();
}

// ---------------------------------------------------------------------------
// Layer feedback

// The position in the section's triangle list of the triangle whose centroid
// lies nearest the midpoint of a-b (the first on a tie); none when the list
// holds no triangle the partition has.
std::optional<std::uint64_t> NearestTriangle(const geometry::RoutingPartition& partition,
                                             const TopologicalSection& section, Point a, Point b) {
  if (section.triangles.empty()) return 0;
  // Thirty-six times the squared distance, each difference bounded so the
  // sum of squares stays inside 128 bits for any coordinates.
  const auto bounded = [](Int128 d) {
    constexpr Int128 kLimit = Int128{1} << 62;
    return d > kLimit ? kLimit : (d < -kLimit ? -kLimit : d);
  };
  std::optional<std::uint64_t> nearest;
  Int128 best = 0;
  for (std::size_t i = 0; i < section.triangles.size(); ++i) {
    const std::optional<std::array<Point, 3>> corners = Corners(partition, section.triangles[i]);
    if (!corners) continue;
    const auto [p, q, r] = *corners;
    const Int128 dx = bounded(3 * (Int128{a.x} + b.x) - 2 * (Int128{p.x} + q.x + r.x));
    const Int128 dy = bounded(3 * (Int128{a.y} + b.y) - 2 * (Int128{p.y} + q.y + r.y));
    const Int128 measure = dx * dx + dy * dy;
    if (!nearest || measure < best) {
      nearest = i;
      best = measure;
    }
  }
  return nearest;
}

}  // namespace

RealisationProposalBatch ProposeRealisationBatch(const Board& board, const geometry::RoutingPartition& partition,
                                                 const TopologicalSearchResult& search,
                                                 const LayerAssignmentResult& layers, const RoutingConfig& config,
                                                 const RoutingRules& /*rules*/) {
  LAPWATCH_SCOPE();
  RealisationResult result = realisation_detail::RealiseImpl(board, partition, search, layers, config,
                                                             RoutingTraceContext{},
                                                             realisation_detail::RealisationPassMode::proposal);
  RealisationProposalBatch batch;
  batch.sections = std::move(result.sections);
  batch.issues = std::move(result.issues);
  batch.conflicts = std::move(result.conflicts);
  batch.conflict_components = std::move(result.conflict_components);
  batch.realised = result.realised;
  batch.refused = result.refused;
  return batch;
}

ViaRelaxation RelaxProposalVias(const Board& board, const geometry::RoutingPartition& partition,
                                const TopologicalSearchResult& search, RealisationProposalBatch batch,
                                const RoutingConfig& config, unsigned long long passes) {
  LAPWATCH_SCOPE();
  ViaRelaxation result;
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  if (!geometry.Valid()) {
    result.batch = std::move(batch);
    return result;
  }
  RefreshConflicts(batch, config);
  Relaxation relaxation(partition, search, batch, config, geometry);
  const std::int64_t clearance = config.clearance;

  const auto move_vias = [&](const std::vector<RealisationConflict>& snapshot, std::size_t s, Point t1, Point t2) {
    std::uint64_t moves = 0;
    // The bound is read again each time: an improvement replaces the vias.
    for (std::size_t v = 0; v < batch.sections[s].vias.size(); ++v) {
      const RouteVia via = batch.sections[s].vias[v];
      if (via.position == t1 || via.position == t2) continue;
      if (!ViaInConflict(snapshot, batch.sections[s].section, v)) continue;
      if (ConflictsNow(batch.sections[s], batch, config) == 0) continue;
      const std::int64_t step = std::max({clearance, via.diameter / 2, kSmallestStep});
      if (relaxation.Improve(s, {via.position, v}, step)) ++moves;
    }
    result.vias_moved += moves;
    return moves;
  };
  const auto move_junctions = [&](const std::vector<RealisationConflict>& snapshot, std::size_t s, Point t1,
                                  Point t2) {
    std::uint64_t moves = 0;
    for (const Point junction : ConflictJunctions(snapshot, batch.sections[s], t1, t2)) {
      if (ConflictsNow(batch.sections[s], batch, config) == 0) break;
      std::int64_t step = std::max(clearance, kSmallestStep);
      for (const RouteSegment& segment : batch.sections[s].segments) {
        if (segment.start == junction || segment.end == junction) step = std::max(step, segment.width / 2);
      }
      if (relaxation.Improve(s, {junction, std::nullopt}, step)) ++moves;
    }
    result.junctions_moved += moves;
    return moves;
  };
  result.passes = RunPasses(batch, config, relaxation, passes, move_vias);
  result.passes += RunPasses(batch, config, relaxation, passes, move_junctions);

  result.compatible_sections = CompatibleSections(batch);
  for (const RealisedSection& record : batch.sections) {
    if (!Realised(record)) continue;
    result.preview.segments.insert(result.preview.segments.end(), record.segments.begin(), record.segments.end());
    result.preview.vias.insert(result.preview.vias.end(), record.vias.begin(), record.vias.end());
  }
  result.batch = std::move(batch);
  return result;
}

std::vector<LayerAssignmentFeedback> BuildRealisationLayerFeedback(const geometry::RoutingPartition& partition,
                                                                   const TopologicalSearchResult& search,
                                                                   const std::vector<RealisationConflict>& conflicts,
                                                                   unsigned long long round) {
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, RoutingLayer>;
  std::map<Key, LayerAssignmentFeedback> held;
  for (const RealisationConflict& c : conflicts) {
    if (c.kind != RealisationConflictKind::segment_segment || !c.layer || c.section == c.other_section) continue;
    if (c.section >= search.sections.size() || c.other_section >= search.sections.size()) continue;
    const std::optional<std::uint64_t> own = NearestTriangle(partition, search.sections[c.section], c.start, c.end);
    const std::optional<std::uint64_t> other =
        NearestTriangle(partition, search.sections[c.other_section], c.other_start, c.other_end);
    if (!own || !other) continue;
    const bool swap = c.other_section < c.section;
    LayerAssignmentFeedback record;
    record.first_section = swap ? c.other_section : c.section;
    record.first_position = swap ? *other : *own;
    record.second_section = swap ? c.section : c.other_section;
    record.second_position = swap ? *own : *other;
    record.layer = c.layer;
    record.round = round;
    held.try_emplace(
        Key{record.first_section, record.first_position, record.second_section, record.second_position, *c.layer},
        record);
  }
  std::vector<LayerAssignmentFeedback> records;
  records.reserve(held.size());
  for (auto& [key, record] : held) records.push_back(record);
  return records;
}

}  // namespace router::routing
