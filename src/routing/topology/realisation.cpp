// The realisation loop: sections in corridor order, each through its portal
// capacity test, via sites at its layer changes, taut paths per layer run
// (detoured off obstacles where they collide), copper and checks, and
// either laid or refused.

#include "routing/topology/realisation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/thread_placement.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/legality/free_space_path.h"
#include "routing/model/routing_control.h"
#include "routing/model/rounds_ahead.h"
#include "routing/topology/obstacle_detour.h"
#include "routing/topology/realisation_internal.h"
#include "routing/topology/taut_path.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

std::string_view RealisationOutcomeName(RealisationOutcome outcome) {
  switch (outcome) {
    case RealisationOutcome::realised:
      return "realised";
    case RealisationOutcome::corridor_too_narrow:
      return "corridor-too-narrow";
    case RealisationOutcome::refused_by_validator:
      return "refused-by-validator";
    case RealisationOutcome::no_geometry:
      return "no-geometry";
    case RealisationOutcome::realised_with_violation:
      return "realised-with-violation";
  }
  return "unknown";
}

bool RealisationResult::Complete() const { return refused == 0 && realised != 0 && sections.size() == realised; }

namespace realisation_detail {
namespace {

constexpr std::uint64_t kViaHops = 16;
constexpr std::uint64_t kDetourPasses = 4;
constexpr std::uint64_t kFreeSpaceObstacles = 900;
// How far past the try the realisation takes next its helpers may start
// tries, in tries per worker. Of video's 880 tries a pass, fewer than 20 lay
// copper, each replacing the tries begun after it, and the stage's thread
// spent most of the pass waiting on tries begun late, at most one a worker
// ahead. Tries of a replaced round stop their free-space searches, so a
// longer lead costs little: four took video's hand-off on 16 workers from
// about 15 s to about 12 s, sixteen no further.
constexpr std::uint64_t kTriesLeadPerWorker = 4;
// How many rounds the helpers may try ahead of the realisation, each on a
// copy of the laid copper's geometry.
constexpr std::size_t kRoundsAhead = 6;

// The reason code a section's trace event carries for its outcome.
std::string_view OutcomeCode(RealisationOutcome outcome) {
  switch (outcome) {
    case RealisationOutcome::realised:
      return "";
    case RealisationOutcome::corridor_too_narrow:
      return "REALISATION_CORRIDOR_TOO_NARROW";
    case RealisationOutcome::refused_by_validator:
      return "REALISATION_REFUSED_BY_VALIDATOR";
    case RealisationOutcome::no_geometry:
      return "REALISATION_NO_GEOMETRY";
    case RealisationOutcome::realised_with_violation:
      return "REALISATION_COMMITTED_WITH_VIOLATION";
  }
  return "REALISATION_UNKNOWN";
}

bool LaidOutcome(RealisationOutcome outcome) {
  return outcome == RealisationOutcome::realised || outcome == RealisationOutcome::realised_with_violation;
}

// What a refused try of a section may have added to a realisation's record.
struct Tallies {
  std::uint64_t refused = 0;
  std::uint64_t violations = 0;
  std::uint64_t detours_lifted = 0;
  std::uint64_t detours_rerouted = 0;
  std::uint64_t detours_stuck = 0;
  std::uint64_t pad_vias_escaped = 0;
  std::uint64_t pad_vias_stuck = 0;
  std::size_t conflicts = 0;
};

Tallies TalliesOf(const RealisationResult& result) {
  return {result.refused,          result.violations,       result.detours_lifted, result.detours_rerouted,
          result.detours_stuck,    result.pad_vias_escaped, result.pad_vias_stuck, result.conflicts.size()};
}

void RestoreTallies(RealisationResult& result, const Tallies& tallies) {
  result.refused = tallies.refused;
  result.violations = tallies.violations;
  result.detours_lifted = tallies.detours_lifted;
  result.detours_rerouted = tallies.detours_rerouted;
  result.detours_stuck = tallies.detours_stuck;
  result.pad_vias_escaped = tallies.pad_vias_escaped;
  result.pad_vias_stuck = tallies.pad_vias_stuck;
  result.conflicts.resize(tallies.conflicts);
}

// Adds to `result` what a try added to the tallies, from `before` to `after`.
void AddTallies(RealisationResult& result, const Tallies& before, const Tallies& after) {
  result.refused += after.refused - before.refused;
  result.violations += after.violations - before.violations;
  result.detours_lifted += after.detours_lifted - before.detours_lifted;
  result.detours_rerouted += after.detours_rerouted - before.detours_rerouted;
  result.detours_stuck += after.detours_stuck - before.detours_stuck;
  result.pad_vias_escaped += after.pad_vias_escaped - before.pad_vias_escaped;
  result.pad_vias_stuck += after.pad_vias_stuck - before.pad_vias_stuck;
}

void ReportSection(const TopologicalSearchResult& search, const RoutingTraceContext& trace,
                   const RealisedSection& record) {
  const std::int32_t net = record.section < search.sections.size() ? search.sections[record.section].net : 0;
  const RoutingTraceContext net_trace = trace.ForNet(net);
  if (record.outcome == RealisationOutcome::realised) {
    net_trace.Emit(TraceEvent::SectionRealised, [&](RoutingTraceEnvelope& envelope) {
      std::int64_t length = 0;
      for (const RouteSegment& segment : record.segments) {
        length += RouteSegmentOctilinearLengthNm(segment.start, segment.end);
      }
      envelope.decision = TraceDecision::Accepted;
      envelope.fields.push_back(TraceCount("section", record.section));
      envelope.fields.push_back(TraceCount("segments", record.segments.size()));
      envelope.fields.push_back(TraceCount("vias", record.vias.size()));
      envelope.fields.push_back(TraceNanometres("length_nm", length));
      envelope.cost.length_delta_nm = length;
      envelope.cost.via_delta = static_cast<std::int64_t>(record.vias.size());
    });
    return;
  }
  net_trace.Emit(TraceEvent::SectionRefused, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Refused;
    envelope.reason_code = OutcomeCode(record.outcome);
    envelope.fields.push_back(TraceCount("section", record.section));
    envelope.fields.push_back(TraceText("detail", record.detail));
  });
}

// Partition edges as the search result holds them: (a, b) and (b, a) are
// different keys.
struct EdgeKey {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
  friend bool operator<(const EdgeKey& p, const EdgeKey& q) { return p.a < q.a || (p.a == q.a && p.b < q.b); }
};

struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& key) const {
    return std::hash<std::uint64_t>{}(key.a * 0x9E3779B97F4A7C15ULL ^ key.b);
  }
};

EdgeKey KeyOf(const geometry::PartitionEdge& edge) { return {edge.a, edge.b}; }

// The working tables of one call, built before any section is realised.
struct Tables {
  std::vector<std::vector<std::size_t>> runs;                       // per section: indices into the runs
  std::vector<std::vector<std::optional<RoutingLayer>>> portal_layer;  // per section and portal
  std::unordered_map<EdgeKey, std::vector<std::pair<std::uint64_t, std::optional<RoutingLayer>>>, EdgeKeyHash>
      edge_layers;
  std::unordered_map<EdgeKey, std::size_t, EdgeKeyHash> occupancy;  // first entry of the search's list
  std::map<EdgeKey, std::vector<std::pair<std::uint64_t, std::size_t>>> shared_sites;  // (section, run position)
};

Tables BuildTables(const TopologicalSearchResult& search, const LayerAssignmentResult& layers,
                   const RoutingConfig& config) {
  Tables tables;
  const std::size_t count = search.sections.size();
  tables.runs.resize(count);
  for (std::size_t r = 0; r < layers.runs.size(); ++r) {
    if (layers.runs[r].section < count) tables.runs[layers.runs[r].section].push_back(r);
  }
  tables.portal_layer.resize(count);
  for (std::size_t s = 0; s < count; ++s) {
    const TopologicalSection& section = search.sections[s];
    tables.portal_layer[s].resize(section.edges.size());
    for (std::size_t p = 0; p < section.edges.size(); ++p) {
      for (const std::size_t r : tables.runs[s]) {
        const SectionRun& run = layers.runs[r];
        if (run.first_position <= p + 1 && p + 1 <= run.last_position) {
          tables.portal_layer[s][p] = run.layer;
          break;
        }
      }
      tables.edge_layers[KeyOf(section.edges[p])].emplace_back(s, tables.portal_layer[s][p]);
    }
  }
  for (std::size_t o = 0; o < search.occupancy.size(); ++o) tables.occupancy.try_emplace(KeyOf(search.occupancy[o].edge), o);
  if (config.spread_layer_change_vias) {
    for (std::size_t s = 0; s < count; ++s) {
      const std::vector<std::size_t>& runs = tables.runs[s];
      for (std::size_t i = 1; i < runs.size(); ++i) {
        const SectionRun& run = layers.runs[runs[i]];
        if (run.layer == layers.runs[runs[i - 1]].layer) continue;
        const std::uint64_t f = run.first_position;
        if (f >= 1 && f - 1 < search.sections[s].edges.size()) {
          tables.shared_sites[KeyOf(search.sections[s].edges[f - 1])].emplace_back(s, i);
        }
      }
    }
  }
  return tables;
}

// Longest corridor first (or fewest runs first), ties by index: a total
// order, so every sort gives the same sequence.
std::vector<std::uint64_t> RealisationOrder(const TopologicalSearchResult& search, const Tables& tables,
                                            const RoutingConfig& config) {
  std::vector<std::uint64_t> order(search.sections.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  const bool fewest_vias = config.realisation_order == 1;
  std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (fewest_vias && tables.runs[a].size() != tables.runs[b].size()) {
      return tables.runs[a].size() < tables.runs[b].size();
    }
    const std::size_t la = search.sections[a].edges.size();
    const std::size_t lb = search.sections[b].edges.size();
    if (la != lb) return la > lb;
    return a < b;
  });
  return order;
}

bool TerminalIsPad(const Board& board, const TopologicalSearchResult& search, std::uint64_t terminal) {
  if (terminal >= search.terminals.size()) return false;
  const TopologicalTerminal& t = search.terminals[terminal];
  return t.footprint < board.footprints.size() && t.pad < board.footprints[t.footprint].pads.size();
}

std::vector<Point> PadOutline(const Board& board, const TopologicalTerminal& terminal) {
  const Footprint& footprint = board.footprints[terminal.footprint];
  const std::array<Point, 4> corners = board.PadBoardCorners(footprint, footprint.pads[terminal.pad]);
  return {corners.begin(), corners.end()};
}

bool SurfacePad(const Board& board, const TopologicalTerminal& terminal) {
  return board.footprints[terminal.footprint].pads[terminal.pad].type == "smd";
}

// The one segment of `after` that `before` does not hold, the join of a
// pad split; none when nothing was joined.
const RouteSegment* JoinedSegment(const std::vector<RouteSegment>& before, const std::vector<RouteSegment>& after) {
  if (after.size() == before.size()) return nullptr;
  for (const RouteSegment& segment : after) {
    if (std::find(before.begin(), before.end(), segment) == before.end()) return &segment;
  }
  return nullptr;
}

// One call of the realisation.
class Realisation {
 public:
  Realisation(const Board& board, const geometry::RoutingPartition& partition, const TopologicalSearchResult& search,
              const LayerAssignmentResult& layers, const RoutingConfig& config, const RoutingTraceContext& trace,
              RealisationPassMode mode, FreeSpaceMemo* memo)
      : board_(board),
        partition_(partition),
        search_(search),
        layers_(layers),
        config_(config),
        trace_(trace),
        mode_(mode),
        memo_(memo),
        window_threads_(std::max<std::uint64_t>(CapHelperThreads(config.net_workers), 1)) {}

  RealisationResult Run();

 private:
  // What the sections tried ahead read: the laid copper's geometry and the
  // realisation's record as they stood when the last laid section was taken.
  struct Laid {
    std::shared_ptr<const RoutingGeometry> geometry;
    std::uint32_t state = 0;  // the geometry's copper, for the memo
    RealisationResult result;
    // Cancelled once a section laid after it replaces it: the tries still
    // made on it are worthless, and their free-space searches stop.
    std::shared_ptr<RoutingControl> replaced;
  };
  // One section realised ahead on a `Laid`: the record it left.
  struct AheadSection {
    RealisationResult result;
  };

  // A realisation of one section on `laid`, for a helper: it reads the
  // parent's tables and lays nothing.
  Realisation(const Realisation& parent, const Laid& laid);

  // The tries of a section in the order RealiseSection makes them: 0 on
  // its own layers, then one for each other layer, then one for each split.
  struct SectionTries {
    std::vector<RoutingLayer> layers;
    std::vector<std::vector<SectionRun>> splits;
    [[nodiscard]] std::uint64_t Count() const { return 1 + layers.size() + splits.size(); }
    [[nodiscard]] bool OtherLayer(std::uint64_t attempt) const { return attempt != 0 && attempt <= layers.size(); }
  };
  [[nodiscard]] SectionTries TriesOf(std::uint64_t index) const;
  void RealiseTry(std::uint64_t index, const SectionTries& tries, std::uint64_t attempt);

  const RoutingGeometry& Geometry() const { return *geometry_; }
  const Tables& TablesOf() const { return tables_ != nullptr ? *tables_ : own_tables_; }

  // Realises the sections in `order` with helpers trying the next ones
  // ahead on the copper laid so far (see Run).
  void RealiseAhead(const std::vector<std::uint64_t>& order, std::uint64_t workers);
  // Takes what a section tried on `laid` added to the record; whether it
  // laid copper.
  bool TakeAhead(std::uint64_t index, const Laid& laid, AheadSection& ahead);

  // Refuses the section; its copper is dropped.
  void Refuse(RealisedSection& record, RealisationOutcome outcome, std::string detail);
  // The section on the layers assigned to it, then, when that is refused and
  // the section keeps to one layer, on each other enabled layer both its
  // pads reach, then split in two runs on two layers joined by a via, until
  // one is laid.
  void RealiseSection(std::uint64_t index);
  void RealiseSectionOnce(std::uint64_t index);
  // The one layer all of a section's runs lie on, when its two terminals
  // are pads; nothing otherwise.
  [[nodiscard]] std::optional<RoutingLayer> OneLayerPadSection(std::uint64_t index) const;
  [[nodiscard]] bool TerminalReaches(std::uint64_t terminal, RoutingLayer layer) const;
  [[nodiscard]] std::vector<RoutingLayer> OtherLayersOfSection(std::uint64_t index) const;
  // A one-layer section split in two runs on two layers its pads reach,
  // changing layer at a quarter, half or three quarters of its portals.
  [[nodiscard]] std::vector<std::vector<SectionRun>> SplitRuns(std::uint64_t index) const;
  [[nodiscard]] std::optional<std::string> PortalCapacity(std::uint64_t index) const;
  // The terminal's lead joined back to the run it was split from, unless
  // the joined segment is copper the whole-board check would refuse.
  void RejoinWhereLegal(SectionCopper& copper, const TopologicalTerminal& terminal) const;
  [[nodiscard]] std::vector<Point> LayerRunPath(const TopologicalSection& section, Point from, Point to,
                                                RoutingLayer layer, std::uint64_t first, std::uint64_t last,
                                                TautPath& taut);

  const Board& board_;
  const geometry::RoutingPartition& partition_;
  const TopologicalSearchResult& search_;
  const LayerAssignmentResult& layers_;
  const RoutingConfig& config_;
  const RoutingTraceContext& trace_;
  RealisationPassMode mode_;
  FreeSpaceMemo* memo_ = nullptr;
  std::uint32_t state_ = 0;  // the memo's name for the copper laid so far
  // The layer a one-layer section is tried on in place of its own.
  std::optional<RoutingLayer> forced_layer_;
  // The runs that try lays in place of the layer assignment's.
  const std::vector<SectionRun>* forced_runs_ = nullptr;
  // Shared with the helpers' copies only while none of them may lay copper
  // on it: the laid copper goes onto a copy (see RealiseAhead).
  std::shared_ptr<RoutingGeometry> own_geometry_;
  const RoutingGeometry* geometry_ = nullptr;
  Tables own_tables_;
  const Tables* tables_ = nullptr;  // the parent's, for a helper's copy
  bool ahead_ = false;              // a helper's copy: lays nothing on the geometry
  const RoutingControl* replaced_ = nullptr;  // a helper's copy: its Laid's
  std::uint64_t window_threads_ = 1;         // a free-space search's windows searched at once
  RealisationResult result_;
};

Realisation::Realisation(const Realisation& parent, const Laid& laid)
    : board_(parent.board_),
      partition_(parent.partition_),
      search_(parent.search_),
      layers_(parent.layers_),
      config_(parent.config_),
      trace_(parent.trace_),
      mode_(parent.mode_),
      memo_(parent.memo_),
      state_(laid.state),
      geometry_(laid.geometry.get()),
      tables_(&parent.TablesOf()),
      ahead_(true),
      replaced_(laid.replaced.get()),
      window_threads_(parent.window_threads_),
      result_(laid.result) {}

void Realisation::RejoinWhereLegal(SectionCopper& copper, const TopologicalTerminal& terminal) const {
  const std::vector<Point> outline = PadOutline(board_, terminal);
  std::vector<RouteSegment> joined = copper.segments;
  RejoinPadSplit(joined, copper.vias, terminal.position, outline);
  const RouteSegment* made = JoinedSegment(copper.segments, joined);
  if (made == nullptr) return;
  // The lead was judged inside its own pad, where other nets' holes and
  // pads do not bind it; the joined segment reaches out of the pad and is
  // judged whole, as the validator judges laid copper.
  const std::int64_t reach = config_.clearance + made->width / 2;
  if (!IsRoutingSegmentLegal(Geometry(), made->start, made->end, made->layer, made->net, reach,
                             config_.angle_policy) &&
      !SegmentWithinPad(outline, made->start, made->end, made->width / 2)) {
    return;
  }
  copper.segments = std::move(joined);
}

void Realisation::Refuse(RealisedSection& record, RealisationOutcome outcome, std::string detail) {
  record.outcome = outcome;
  record.detail = std::move(detail);
  record.segments.clear();
  record.vias.clear();
  ++result_.refused;
  ReportSection(search_, trace_, record);
}

std::optional<std::string> Realisation::PortalCapacity(std::uint64_t index) const {
  const TopologicalSection& section = search_.sections[index];
  for (std::size_t p = 0; p < section.edges.size(); ++p) {
    const EdgeKey key = KeyOf(section.edges[p]);
    const auto occupied = TablesOf().occupancy.find(key);
    if (occupied == TablesOf().occupancy.end()) continue;
    const std::optional<RoutingLayer> own = TablesOf().portal_layer[index][p];
    const std::vector<std::pair<std::uint64_t, std::optional<RoutingLayer>>>& crossing = TablesOf().edge_layers.at(key);
    std::uint64_t conductors = 0;
    for (const std::uint64_t listed : search_.occupancy[occupied->second].sections) {
      const auto pair = std::find_if(crossing.begin(), crossing.end(),
                                     [&](const auto& entry) { return entry.first == listed; });
      if (pair != crossing.end() && own && pair->second == own) ++conductors;
    }
    if (conductors < 2) continue;
    const geometry::PartitionEdge& edge = section.edges[p];
    if (edge.a >= partition_.vertices.size() || edge.b >= partition_.vertices.size()) continue;
    const Point a = partition_.vertices[edge.a];
    const Point b = partition_.vertices[edge.b];
    const Int128 dx = static_cast<Int128>(b.x) - a.x;
    const Int128 dy = static_cast<Int128>(b.y) - a.y;
    const auto length = static_cast<Int128>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    const Int128 needed = static_cast<Int128>(conductors) * config_.trace_width +
                          static_cast<Int128>(conductors + 1) * config_.clearance;
    if (length >= needed) continue;
    return "portal " + std::to_string(p) + " is " + std::to_string(static_cast<std::int64_t>(length)) +
           " nm and needs " + std::to_string(static_cast<std::int64_t>(needed)) + " nm for " +
           std::to_string(conductors) + " conductor(s)";
  }
  return std::nullopt;
}

std::vector<Point> Realisation::LayerRunPath(const TopologicalSection& section, Point from, Point to,
                                             RoutingLayer layer, std::uint64_t first, std::uint64_t last,
                                             TautPath& taut) {
  // The path keeps clear by the net's own track, which is what is laid.
  const std::int64_t keep_clear = config_.clearance + SectionTrackWidth(config_, section.net) / 2;
  taut = PullTaut(partition_, section, from, to, keep_clear, first, last);
  std::vector<Point> path = taut.points;
  if (!path.empty()) {
    path.front() = from;
    path.back() = to;
  }
  if (!config_.obstacle_detour || path.size() < 2) return path;
  const DetourResult detour = DetourAroundObstacles(Geometry(), path, layer, section.net, keep_clear,
                                                    config_.angle_policy, kDetourPasses);
  if (detour.detours > 0) {
    ++result_.detours_lifted;
    return detour.points;
  }
  if (detour.illegal_segments == 0) return path;
  const FreeSpaceQuestion question{state_, path.front(), path.back(), layer, section.net, keep_clear};
  std::optional<std::vector<Point>> free;
  if (memo_ != nullptr) free = memo_->Find(question);
  if (!free) {
    // The widest windows are the slowest searches of a pass, and where the
    // route has threads to spare the rest of the pass waits for them.
    const FreeSpacePathOptions options{{60, 200, 600}, kFreeSpaceObstacles, replaced_, window_threads_};
    FreeSpacePathResult found = FindFreeSpacePath(Geometry(), path.front(), path.back(), layer, section.net,
                                                  keep_clear, config_.angle_policy, options);
    // A search stopped part-way found nothing the question's answer is: the
    // try it belongs to is thrown away, and the memo must not keep it.
    if (memo_ != nullptr && !found.stopped) memo_->Remember(question, found.path);
    free = std::move(found.path);
  }
  if (free->size() >= 2) {
    ++result_.detours_rerouted;
    return std::move(*free);
  }
  ++result_.detours_stuck;
  return path;
}

std::optional<RoutingLayer> Realisation::OneLayerPadSection(std::uint64_t index) const {
  const std::vector<std::size_t>& runs = TablesOf().runs[index];
  if (runs.empty()) return std::nullopt;
  const RoutingLayer own = layers_.runs[runs[0]].layer;
  for (const std::size_t run : runs) {
    if (layers_.runs[run].layer != own) return std::nullopt;
  }
  const TopologicalSection& section = search_.sections[index];
  if (!TerminalIsPad(board_, search_, section.from_terminal) || !TerminalIsPad(board_, search_, section.to_terminal)) {
    return std::nullopt;
  }
  return own;
}

bool Realisation::TerminalReaches(std::uint64_t terminal, RoutingLayer layer) const {
  const TopologicalTerminal& at = search_.terminals[terminal];
  const Footprint& footprint = board_.footprints[at.footprint];
  return PadOnLayer(config_.stackup, footprint.pads[at.pad], footprint, layer);
}

std::vector<RoutingLayer> Realisation::OtherLayersOfSection(std::uint64_t index) const {
  const std::optional<RoutingLayer> own = OneLayerPadSection(index);
  if (!own) return {};
  const TopologicalSection& section = search_.sections[index];
  std::vector<RoutingLayer> layers;
  for (const RoutingLayer layer : EnabledLayers(config_.stackup)) {
    if (layer != *own && TerminalReaches(section.from_terminal, layer) && TerminalReaches(section.to_terminal, layer)) {
      layers.push_back(layer);
    }
  }
  return layers;
}

std::vector<std::vector<SectionRun>> Realisation::SplitRuns(std::uint64_t index) const {
  const TopologicalSection& section = search_.sections[index];
  const std::uint64_t portals = section.edges.size();
  if (portals < 2 || !OneLayerPadSection(index)) return {};
  // Halfway first; the quarters join what a cut halfway cannot reach, for
  // a few more tries of the sections left.
  std::vector<std::uint64_t> cuts;
  for (const std::uint64_t quarter : {2, 1, 3}) {
    const std::uint64_t cut = std::min(portals - 1, quarter * portals / 4);
    if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
  }
  const std::vector<RoutingLayer> enabled = EnabledLayers(config_.stackup);
  std::vector<std::vector<SectionRun>> splits;
  for (const std::uint64_t cut : cuts) {
    for (const RoutingLayer first : enabled) {
      if (!TerminalReaches(section.from_terminal, first)) continue;
      for (const RoutingLayer second : enabled) {
        if (second == first || !TerminalReaches(section.to_terminal, second)) continue;
        splits.push_back({SectionRun{index, 0, cut, first}, SectionRun{index, cut + 1, portals, second}});
      }
    }
  }
  return splits;
}

void Realisation::RealiseSection(std::uint64_t index) {
  RealiseSectionOnce(index);
  if (LaidOutcome(result_.sections[index].outcome)) return;
  // The layer assignment does not see the copper already on the board, so a
  // section it gave a layer that copper blocks is worth laying elsewhere;
  // walled in on every layer, it may still pass by changing layer once.
  // A failed try leaves no trace in the tallies or the conflicts. A refused
  // split leaves the refusal on the section's own layers, which says why it
  // is left better than the last split tried.
  const SectionTries tries = TriesOf(index);
  std::optional<std::pair<RealisationOutcome, std::string>> before_splits;
  for (std::uint64_t attempt = 1; attempt < tries.Count(); ++attempt) {
    const RealisedSection& record = result_.sections[index];
    if (!tries.OtherLayer(attempt) && !before_splits) before_splits.emplace(record.outcome, record.detail);
    const Tallies before = TalliesOf(result_);
    --result_.refused;
    RealiseTry(index, tries, attempt);
    if (LaidOutcome(result_.sections[index].outcome)) return;
    RestoreTallies(result_, before);
  }
  if (before_splits) {
    result_.sections[index].outcome = before_splits->first;
    result_.sections[index].detail = std::move(before_splits->second);
  }
}

void Realisation::RealiseSectionOnce(std::uint64_t index) {
  const TopologicalSection& section = search_.sections[index];
  RealisedSection& record = result_.sections[index];
  if (!TerminalIsPad(board_, search_, section.from_terminal) || !TerminalIsPad(board_, search_, section.to_terminal)) {
    Refuse(record, RealisationOutcome::no_geometry, "the section names a terminal that is no pad of the board");
    return;
  }
  std::vector<SectionRun> section_runs;
  if (forced_runs_ != nullptr) {
    section_runs = *forced_runs_;
  } else {
    for (const std::size_t r : TablesOf().runs[index]) section_runs.push_back(layers_.runs[r]);
  }
  const std::vector<SectionRun>& runs = section_runs;
  if (runs.empty()) {
    Refuse(record, RealisationOutcome::no_geometry, "the section has no runs to realise");
    return;
  }
  if (const std::optional<std::string> narrow = PortalCapacity(index)) {
    Refuse(record, RealisationOutcome::corridor_too_narrow, *narrow);
    return;
  }

  // Layer changes: one via site each, unless two coincide.
  const std::uint64_t portals = section.edges.size();
  const std::size_t changes = runs.size() - 1;
  RoutingLayer current = runs[0].layer;
  std::vector<std::pair<Point, RoutingLayer>> sites;
  std::vector<std::size_t> layer_runs{0};  // run position starting each layer run
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const SectionRun& run = runs[i];
    if (run.layer == current) continue;
    const std::uint64_t f = run.first_position;
    if (f == 0 || f - 1 >= portals) {
      Refuse(record, RealisationOutcome::no_geometry,
             "layer change " + std::to_string(i) + " of " + std::to_string(changes) + " names portal " +
                 std::to_string(f) + ", outside this section's " + std::to_string(portals) + " edge(s)");
      return;
    }
    std::uint64_t slot = 0;
    std::uint64_t slots = 1;
    if (config_.spread_layer_change_vias) {
      const auto shared = TablesOf().shared_sites.find(KeyOf(section.edges[f - 1]));
      if (shared != TablesOf().shared_sites.end()) {
        const auto at = std::find(shared->second.begin(), shared->second.end(), std::pair{index, i});
        slot = at == shared->second.end() ? 0 : static_cast<std::uint64_t>(at - shared->second.begin());
        slots = shared->second.size();
      }
    }
    const std::optional<ViaSiteOnPortal> site = ChooseViaSiteNearPortal(
        board_, Geometry(), partition_, section.edges, f - 1, config_, section.net, kViaHops, slot, slots);
    if (!site) {
      Refuse(record, RealisationOutcome::no_geometry,
             "layer change " + std::to_string(i) + " of " + std::to_string(changes) + " has no room for a via on portal " +
                 std::to_string(f - 1) + " or within " + std::to_string(kViaHops) + " of it");
      return;
    }
    if (!sites.empty() && sites.back().first == site->at) {
      sites.back().second = run.layer;
    } else {
      sites.emplace_back(site->at, run.layer);
      layer_runs.push_back(i);
    }
    current = run.layer;
  }

  // Taut paths of the layer runs, joined at the via sites.
  const Point start = search_.terminals[section.from_terminal].position;
  const Point end = search_.terminals[section.to_terminal].position;
  SectionPlan plan;
  plan.section = index;
  plan.first_layer = forced_layer_ && sites.empty() ? *forced_layer_ : runs[0].layer;
  plan.via_sites = sites;
  std::optional<std::pair<std::int64_t, std::uint64_t>> narrowest;  // width, portal
  bool too_narrow = false;
  const std::size_t count = layer_runs.size();
  for (std::size_t j = 0; j < count; ++j) {
    const Point from = j == 0 ? start : sites[j - 1].first;
    const Point to = j + 1 == count ? end : sites[j].first;
    const RoutingLayer layer = j == 0 ? plan.first_layer : sites[j - 1].second;
    const std::uint64_t a = runs[layer_runs[j]].first_position;
    std::uint64_t b = kNone;
    if (j + 1 < count) b = std::max(a, runs[layer_runs[j + 1]].first_position - 1);
    TautPath taut;
    std::vector<Point> path = LayerRunPath(section, from, to, layer, a, b, taut);
    if (a < std::min<std::uint64_t>(b, portals)) {
      if (!narrowest || taut.narrowest_width < narrowest->first) {
        narrowest = std::pair{taut.narrowest_width, taut.narrowest_edge};
      }
      too_narrow = too_narrow || taut.too_narrow;
    }
    if (path.size() < 2) {
      Refuse(record, RealisationOutcome::no_geometry,
             "layer run " + std::to_string(j + 1) + " of " + std::to_string(count) +
                 " produced no path between its layer changes");
      return;
    }
    if (j == 0) {
      plan.path = std::move(path);
      continue;
    }
    plan.via_indices.push_back(plan.path.size() - 1);
    plan.path.insert(plan.path.end(), path.begin() + 1, path.end());
  }

  const RoutingTraceContext net_trace = trace_.ForNet(section.net);
  net_trace.Emit(TraceEvent::CorridorCandidate, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = plan.path.size() >= 2 ? TraceDecision::Generated : TraceDecision::Rejected;
    envelope.fields.push_back(TraceCount("section", index));
    envelope.fields.push_back(TraceCount("path_points", plan.path.size()));
    envelope.fields.push_back(TraceCount("portals", portals));
    envelope.fields.push_back(TraceCount("narrowest_portal", narrowest ? narrowest->second : 0));
    envelope.fields.push_back(TraceNanometres("narrowest_width_nm", narrowest ? narrowest->first : 0));
    envelope.fields.push_back(
        TraceNanometres("keep_clear_nm", config_.clearance + SectionTrackWidth(config_, section.net) / 2));
    envelope.fields.push_back(TraceFlag("too_narrow", too_narrow));
    envelope.fields.push_back(TraceCount("runs", runs.size()));
    if (net_trace.Enabled(TraceLevel::FullGeometry) && !plan.path.empty()) {
      envelope.geometry = TracePathShape{plan.path, plan.first_layer};
    }
  });
  if (plan.path.size() < 2) {
    Refuse(record, RealisationOutcome::no_geometry, "the corridor produced no path");
    return;
  }

  const bool commit = mode_ == RealisationPassMode::commit;
  const SectionContext context{board_, Geometry(), config_, search_, layers_, result_.preview, commit};
  SectionCopper copper = BuildSectionCopper(context, std::move(plan));
  result_.pad_vias_escaped += copper.pad_vias_escaped;
  result_.pad_vias_stuck += copper.pad_vias_stuck;
  if (commit) {
    const RealisedSection probe{index, RealisationOutcome::realised, {}, copper.segments, copper.vias};
    const std::vector<RealisationConflict> found = FindRealisationConflicts(probe, result_.sections, config_);
    result_.conflicts.insert(result_.conflicts.end(), found.begin(), found.end());
  }
  CheckSectionCopper(context, index, copper);

  RealisationOutcome outcome = RealisationOutcome::realised;
  if (copper.failed) {
    record.detail = "segment " + std::to_string(copper.failing_segment) + " of " +
                    std::to_string(copper.segments.size()) + " " + copper.sentence;
    if (!commit || !config_.commit_with_violations || copper.binding) {
      Refuse(record, RealisationOutcome::refused_by_validator, std::move(record.detail));
      return;
    }
    outcome = RealisationOutcome::realised_with_violation;
    ++result_.violations;
  }

  const TopologicalTerminal& from_terminal = search_.terminals[section.from_terminal];
  const TopologicalTerminal& to_terminal = search_.terminals[section.to_terminal];
  if (SurfacePad(board_, from_terminal)) RejoinWhereLegal(copper, from_terminal);
  if (SurfacePad(board_, to_terminal)) RejoinWhereLegal(copper, to_terminal);
  if (commit && !ahead_) {
    AppendLaidCopper(*own_geometry_, copper.segments, copper.vias, config_);
    if (memo_ != nullptr) state_ = memo_->Laid(state_, copper.segments, copper.vias);
  }
  RoutePreview& preview = result_.preview;
  preview.segments.insert(preview.segments.end(), copper.segments.begin(), copper.segments.end());
  for (const RouteVia& via : copper.vias) {
    const bool held = std::any_of(preview.vias.begin(), preview.vias.end(), [&](const RouteVia& laid) {
      return laid.net == via.net && laid.position == via.position;
    });
    if (!held) preview.vias.push_back(via);
  }
  // A retry laid cleanly says nothing of why the try before it was refused.
  if (outcome == RealisationOutcome::realised) record.detail.clear();
  record.outcome = outcome;
  record.segments = std::move(copper.segments);
  record.vias = std::move(copper.vias);
  ++result_.realised;
  ReportSection(search_, trace_, record);
}

RealisationResult Realisation::Run() {
  trace_.Emit(TraceEvent::RealisationStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceCount("sections", search_.sections.size()));
    envelope.fields.push_back(TraceCount("runs", layers_.runs.size()));
    envelope.fields.push_back(TraceCount("vias_planned", layers_.vias.size()));
    envelope.fields.push_back(TraceCount("unresolved_crossings", layers_.unresolved_crossings.size()));
    envelope.fields.push_back(TraceCount("unresolved_proximities", layers_.unresolved_proximities.size()));
    envelope.fields.push_back(TraceNanometres("trace_width_nm", config_.trace_width));
    envelope.fields.push_back(TraceNanometres("clearance_nm", config_.clearance));
  });
  if (!layers_.unresolved_crossings.empty()) {
    result_.issues.push_back({"REALISATION_CROSSINGS_UNRESOLVED",
                              std::to_string(layers_.unresolved_crossings.size()) +
                                  " crossings share a layer; layer assignment must resolve them first"});
  }
  own_geometry_ = std::make_shared<RoutingGeometry>(BuildRoutingGeometry(board_, config_));
  geometry_ = own_geometry_.get();
  if (!Geometry().Valid()) {
    const std::string detail = "the board produced no routing geometry";
    result_.issues.push_back({"REALISATION_NO_GEOMETRY", detail});
    trace_.Emit(TraceEvent::SectionRefused, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "REALISATION_NO_GEOMETRY";
      envelope.fields.push_back(TraceText("detail", detail));
    });
    return std::move(result_);
  }
  own_tables_ = BuildTables(search_, layers_, config_);
  result_.sections.resize(search_.sections.size());
  for (std::size_t i = 0; i < result_.sections.size(); ++i) result_.sections[i].section = i;

  // Most sections are refused and leave the copper as it was, so helpers
  // may realise the next ones on the same copper while this one is tried.
  // A trace is written in the sections' own order, so a traced run tries
  // them one by one.
  const std::vector<std::uint64_t> order = RealisationOrder(search_, own_tables_, config_);
  const bool silent = !trace_.shared || trace_.shared->sink == nullptr;
  const std::uint64_t workers =
      mode_ == RealisationPassMode::commit && silent ? std::max<std::uint64_t>(CapHelperThreads(config_.net_workers), 1)
                                                     : 1;
  if (workers > 1 && order.size() > 1) {
    RealiseAhead(order, workers);
  } else {
    for (const std::uint64_t index : order) RealiseSection(index);
  }

  if (mode_ == RealisationPassMode::proposal) {
    std::vector<RealisedSection> visited;
    for (const RealisedSection& record : result_.sections) {
      if (!LaidOutcome(record.outcome)) continue;
      const std::vector<RealisationConflict> found = FindRealisationConflicts(record, visited, config_);
      result_.conflicts.insert(result_.conflicts.end(), found.begin(), found.end());
      visited.push_back(record);
    }
  }
  result_.conflict_components = BuildRealisationConflictComponents(result_.conflicts);
  return std::move(result_);
}

Realisation::SectionTries Realisation::TriesOf(std::uint64_t index) const {
  return {OtherLayersOfSection(index), SplitRuns(index)};
}

void Realisation::RealiseTry(std::uint64_t index, const SectionTries& tries, std::uint64_t attempt) {
  if (tries.OtherLayer(attempt)) {
    forced_layer_ = tries.layers[attempt - 1];
  } else if (attempt != 0) {
    forced_runs_ = &tries.splits.at(attempt - 1 - tries.layers.size());
  }
  RealiseSectionOnce(index);
  forced_layer_.reset();
  forced_runs_ = nullptr;
}

void Realisation::RealiseAhead(const std::vector<std::uint64_t>& order, std::uint64_t workers) {
  // A try's outcome depends on the laid copper (the geometry and the
  // preview), which only a laid try changes: a refused one adds to the
  // tallies and its own section's record alone, and a refused retry at most
  // its reason to the record (RealiseSection undoes the rest). So every try
  // made on the copper as it stood after the last laid one is what the
  // tries in turn would have given, and they are taken in RealiseSection's
  // order whatever the helpers' number. The tries, not the sections, are shared
  // out: a section walled off on every layer makes dozens of them, and one
  // such section takes longer than the dozen refused before it.
  //
  // A helper finding a try that lays copper opens the round after it on
  // that copper (see RoundsAhead): this thread took video's laid tries one
  // after another, each after waiting on the slowest of the refused tries
  // begun with it. The round's record lacks what the refused tries before
  // the laid one added (their tallies, their conflicts and their sections'
  // refused records), none of which a try reads: it reads the laid copper
  // and its own section's record, and what it adds is taken against the
  // record of the round it was made on.
  struct Try {
    std::uint64_t section = 0;
    const SectionTries* of = nullptr;
    std::uint64_t attempt = 0;
  };
  std::vector<SectionTries> planned;
  planned.reserve(order.size());
  std::vector<Try> tries;
  for (const std::uint64_t index : order) {
    const SectionTries& of = planned.emplace_back(TriesOf(index));
    for (std::uint64_t attempt = 0; attempt < of.Count(); ++attempt) tries.push_back({index, &of, attempt});
  }
  const std::size_t count = tries.size();
  // Where the realisation goes on once `item` laid copper: the next try of
  // another section.
  const auto after = [&](std::size_t item) {
    std::size_t next = item + 1;
    while (next < count && tries[next].section == tries[item].section) ++next;
    return next;
  };
  using Ahead = RoundsAhead<Laid, AheadSection>;
  const auto round_from = [&](std::shared_ptr<const Laid> laid, std::size_t first) {
    Ahead::Round round{std::move(laid), {}};
    round.items.resize(count - first);
    std::iota(round.items.begin(), round.items.end(), first);
    return round;
  };
  const auto own_round = [&](std::size_t first) {
    return round_from(
        std::make_shared<const Laid>(Laid{own_geometry_, state_, result_, std::make_shared<RoutingControl>()}), first);
  };
  Ahead ahead(
      workers,
      [this, &tries](const Laid& state, std::size_t item, std::size_t) {
        Realisation helper(*this, state);
        helper.RealiseTry(tries[item].section, *tries[item].of, tries[item].attempt);
        return AheadSection{std::move(helper.result_)};
      },
      [&](const Laid& state, std::size_t item, const AheadSection& outcome) -> std::optional<Ahead::Round> {
        const RealisedSection& record = outcome.result.sections[tries[item].section];
        if (!LaidOutcome(record.outcome) || after(item) >= count) return std::nullopt;
        auto copper = std::make_shared<RoutingGeometry>(*state.geometry);
        AppendLaidCopper(*copper, record.segments, record.vias, config_);
        const std::uint32_t laid = memo_ != nullptr ? memo_->Laid(state.state, record.segments, record.vias) : 0;
        return round_from(std::make_shared<const Laid>(
                              Laid{std::move(copper), laid, outcome.result, std::make_shared<RoutingControl>()}),
                          after(item));
      },
      [](const Laid& state) { state.replaced->Cancel(); }, kTriesLeadPerWorker * workers, kRoundsAhead);
  ahead.Restart(own_round(0));
  std::size_t k = 0;
  while (k < count) {
    const Try tried = tries[k];
    const std::shared_ptr<const Laid> laid = ahead.Front();
    AheadSection section = ahead.Take(k);
    const std::size_t item = k++;
    if (tried.attempt != 0) {
      // A refused retry leaves nothing but, on another layer, its reason in
      // the record, as RealiseSection leaves it; a laid one no longer counts
      // the section's first try as refused.
      RealisedSection& retried = section.result.sections[tried.section];
      if (!LaidOutcome(retried.outcome)) {
        if (tried.of->OtherLayer(tried.attempt)) result_.sections[tried.section] = std::move(retried);
        continue;
      }
      --result_.refused;
    }
    if (!TakeAhead(tried.section, *laid, section)) continue;
    k = after(item);
    if (k < count && !ahead.Advance(item)) ahead.Restart(own_round(k));
  }
}

bool Realisation::TakeAhead(std::uint64_t index, const Laid& laid, AheadSection& ahead) {
  const RealisationResult& base = laid.result;
  RealisationResult& tried = ahead.result;
  result_.realised += tried.realised - base.realised;
  AddTallies(result_, TalliesOf(base), TalliesOf(tried));
  result_.conflicts.insert(result_.conflicts.end(),
                           tried.conflicts.begin() + static_cast<std::ptrdiff_t>(base.conflicts.size()),
                           tried.conflicts.end());
  RealisedSection& record = result_.sections[index];
  record = std::move(tried.sections[index]);
  if (!LaidOutcome(record.outcome)) return false;
  // Nothing was laid since `laid` was taken, so the preview is still its
  // preview and the section's additions follow on.
  RoutePreview& preview = result_.preview;
  preview.segments.insert(preview.segments.end(),
                          tried.preview.segments.begin() + static_cast<std::ptrdiff_t>(base.preview.segments.size()),
                          tried.preview.segments.end());
  preview.vias.insert(preview.vias.end(),
                      tried.preview.vias.begin() + static_cast<std::ptrdiff_t>(base.preview.vias.size()),
                      tried.preview.vias.end());
  auto copper = std::make_shared<RoutingGeometry>(*own_geometry_);
  AppendLaidCopper(*copper, record.segments, record.vias, config_);
  if (memo_ != nullptr) state_ = memo_->Laid(state_, record.segments, record.vias);
  own_geometry_ = std::move(copper);
  geometry_ = own_geometry_.get();
  return true;
}

}  // namespace

RealisationResult RealiseImpl(const Board& board, const geometry::RoutingPartition& partition,
                              const TopologicalSearchResult& search, const LayerAssignmentResult& layers,
                              const RoutingConfig& config, const RoutingTraceContext& trace, RealisationPassMode mode,
                              FreeSpaceMemo* memo) {
  return Realisation(board, partition, search, layers, config, trace, mode, memo).Run();
}

}  // namespace realisation_detail

RealisationResult Realise(const Board& board, const geometry::RoutingPartition& partition,
                          const TopologicalSearchResult& search, const LayerAssignmentResult& layers,
                          const RoutingConfig& config, const RoutingRules& /*rules*/,
                          const RoutingTraceContext& trace, FreeSpaceMemo* memo) {
  LAPWATCH_SCOPE();
  return realisation_detail::RealiseImpl(board, partition, search, layers, config, trace,
                                         realisation_detail::RealisationPassMode::commit, memo);
}

}  // namespace router::routing
