// The whole-board net-tree driver: which nets are routed and in which order,
// batches of nets on helper threads with the clash test that keeps the
// outcome independent of the thread count, and the finishing of a run
// (tally check, validation, status). How one net is routed is the per-net
// routine's business (routing/tree/maze_tree_internal.h).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "core/thread_clock.h"
#include "core/thread_placement.h"
#include "routing/grid/maze_router.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/legality_cache.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/capability_evaluation.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/preview_deltas.h"
#include "routing/trace/routing_trace.h"
#include "routing/trace/trace_identifiers.h"
#include "routing/tree/maze_tree_internal.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/search_chain.h"
#include "routing/validate/copper_tidy.h"
#include "routing/validate/routing_validator.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

namespace {

using Clock = std::chrono::steady_clock;

// How many searches each helper thread may have foreseen for it.
constexpr std::size_t kPlannedSearchesPerHelper = 4;
// How many of the next net's searches are foreseen where other nets' exits
// are reserved (see PlanLaterNets): on kit-dev-coldfire's grid one to eight
// gave alike within the machine's noise, four the fastest.
constexpr std::size_t kNextNetSearches = 4;

// How many later nets are routed ahead at most, each on a thread of its own
// (see SearchAhead::Turn), and the share of the run cache's table budget
// each such thread's cache keeps. On video's grid, eight routed no faster
// than four, and every net more holds another search's memory.
constexpr std::uint64_t kNetsRoutedAhead = 4;
constexpr std::uint64_t kAheadCacheShare = 16;

// Finer-grid retries with a legality cache of their own (more search
// without), and the table budget of each of those caches: the least there
// is, so that each keeps the net in hand's table alone, since no later net
// asks about an earlier net's verdicts.
constexpr std::uint64_t kFinerCaches = 4;
constexpr std::uint64_t kFinerCacheTableBudget = 1;

bool Routable(const NetTreeRouteRecord& record) {
  return record.outcome != NetOutcome::NotRoutedBecausePoured && record.intent.terminals.size() >= 2;
}

// What the finished run says beside its count: every branch was tried, so
// the count is full, and a run that left some open says how many.
std::string FinishedDetail(const MazeTreeRouteResult& result) {
  std::string detail(RouteRunStatusName(result.status));
  const std::uint64_t open = result.branch_metrics.unrouted_connections;
  if (open != 0 && (result.status == RouteRunStatus::Partial || result.status == RouteRunStatus::Failed)) {
    detail += ", " + std::to_string(open) + " connection(s) left open";
  }
  return detail;
}

std::uint32_t ActivityCount(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// ---------------------------------------------------------------------------
// Interaction margin: how far apart two nets' work must stay for neither to
// have been able to see the other's copper.

std::int64_t MarginFor(std::int64_t via_diameter, std::int64_t hole_clearance, std::int64_t trace_width,
                       std::int64_t grid_step, std::int64_t clearance, bool with_clearance) {
  std::int64_t margin = SaturatingAdd(via_diameter, hole_clearance);
  margin = SaturatingAdd(margin, trace_width);
  margin = SaturatingAdd(margin, SaturatingAdd(grid_step, grid_step));
  if (with_clearance) margin = SaturatingAdd(margin, SaturatingAdd(clearance, clearance));
  return margin;
}

FixedCopper CopperCounts(const Board& board) {
  return FixedCopper{board.tracks.size(), board.track_arcs.size(), board.vias.size()};
}

// ---------------------------------------------------------------------------
// Net order.

// One net's terminal box and how it sits among the others'.
struct NetBox {
  Bounds box;  // not valid when the net has no terminal
  double aspect = std::numeric_limits<double>::max();
  std::uint64_t enclosed = 0;  // other nets' terminals inside the box, bounds included
};

bool Inside(const Bounds& inner, const Bounds& outer) {
  return outer.min_x <= inner.min_x && outer.min_y <= inner.min_y && inner.max_x <= outer.max_x &&
         inner.max_y <= outer.max_y;
}

bool InBox(const Bounds& box, Point point) {
  return box.valid && box.min_x <= point.x && point.x <= box.max_x && box.min_y <= point.y && point.y <= box.max_y;
}

std::vector<NetBox> NetBoxes(const std::vector<NetTreeRouteRecord>& records) {
  std::vector<NetBox> boxes(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    NetBox& net = boxes[i];
    for (const TreeTerminal& terminal : records[i].intent.terminals) net.box.Include(terminal.position);
    if (!net.box.valid) continue;
    // Sides in 128 bits: coordinates may span the whole 64-bit range.
    const Int128 width = Int128{net.box.max_x} - net.box.min_x;
    const Int128 height = Int128{net.box.max_y} - net.box.min_y;
    if (width != 0 && height != 0) {
      const double longer = static_cast<double>(std::max(width, height));
      const double shorter = static_cast<double>(std::min(width, height));
      net.aspect = longer / shorter;
    }
    for (std::size_t j = 0; j < records.size(); ++j) {
      if (records[j].intent.net_id == records[i].intent.net_id) continue;
      for (const TreeTerminal& terminal : records[j].intent.terminals) {
        if (InBox(net.box, terminal.position)) ++net.enclosed;
      }
    }
  }
  return boxes;
}

// The pairwise rule "the inner box goes first" is not transitive over every
// set of boxes, so it is ordered through a key instead: how many other boxes
// strictly contain this one. An inner box always has a larger depth than the
// box around it, so every nested pair keeps the pairwise order.
std::vector<std::uint64_t> NestingDepths(const std::vector<NetBox>& boxes) {
  std::vector<std::uint64_t> depths(boxes.size(), 0);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (!boxes[i].box.valid) continue;
    for (std::size_t j = 0; j < boxes.size(); ++j) {
      if (i == j || !boxes[j].box.valid) continue;
      if (Inside(boxes[i].box, boxes[j].box) && !Inside(boxes[j].box, boxes[i].box)) ++depths[i];
    }
  }
  return depths;
}

std::uint64_t ShuffleKey(std::uint64_t seed, std::int32_t net) {
  std::uint64_t z = seed + static_cast<std::uint64_t>(static_cast<std::int64_t>(net)) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

UInt128 TreeLength(const NetTreeIntent& intent) {
  UInt128 length = 0;
  for (const TreeBranch& branch : intent.branches) {
    if (branch.first_terminal >= intent.terminals.size() || branch.second_terminal >= intent.terminals.size()) {
      continue;
    }
    const Point a = intent.terminals[branch.first_terminal].position;
    const Point b = intent.terminals[branch.second_terminal].position;
    const Int128 dx = Int128{a.x} - b.x;
    const Int128 dy = Int128{a.y} - b.y;
    length += static_cast<UInt128>(dx < 0 ? -dx : dx) + static_cast<UInt128>(dy < 0 ? -dy : dy);
  }
  return length;
}

std::int64_t OrderWidth(const RoutingConfig& config, std::int32_t net) {
  if (net >= 1 && static_cast<std::size_t>(net) < config.net_rules.size()) {
    const std::int64_t width = config.net_rules[static_cast<std::size_t>(net)].width;
    if (width >= 1) return width;
  }
  return config.trace_width;
}

// Every key is computed once; the comparison ends with the net number and
// the record's position, so no two records compare equal and std::sort is
// deterministic.
void OrderRecords(std::vector<NetTreeRouteRecord>& records, const RoutingConfig& config,
                  const TreeRoutingPolicy& policy) {
  const std::size_t n = records.size();
  std::vector<std::uint64_t> rank(n, 0);
  if (!policy.leading_net_ids.empty()) {
    const auto& leading = policy.leading_net_ids;
    for (std::size_t i = 0; i < n; ++i) {
      const auto found = std::find(leading.begin(), leading.end(), records[i].intent.net_id);
      rank[i] = static_cast<std::uint64_t>(found - leading.begin());
    }
  }
  auto order = static_cast<std::int32_t>(policy.net_order);
  if (order < 0 || order > 6) order = 0;

  std::vector<NetBox> boxes;
  std::vector<std::uint64_t> depths;
  std::vector<std::int64_t> widths;
  std::vector<UInt128> lengths;
  std::vector<std::uint64_t> keys;
  if (order == 4) {
    boxes = NetBoxes(records);
    depths = NestingDepths(boxes);
  } else if (order == 5) {
    for (const NetTreeRouteRecord& record : records) {
      widths.push_back(OrderWidth(config, record.intent.net_id));
      lengths.push_back(TreeLength(record.intent));
    }
  } else if (order == 6) {
    for (const NetTreeRouteRecord& record : records) keys.push_back(ShuffleKey(config.seed, record.intent.net_id));
  }

  const auto before = [&](std::size_t a, std::size_t b) {
    if (rank[a] != rank[b]) return rank[a] < rank[b];
    const NetTreeIntent& ia = records[a].intent;
    const NetTreeIntent& ib = records[b].intent;
    switch (order) {
      case 1:
        if (ia.net_id != ib.net_id) return ia.net_id > ib.net_id;
        break;
      case 2:
        if (ia.terminals.size() != ib.terminals.size()) return ia.terminals.size() > ib.terminals.size();
        break;
      case 3:
        if (ia.terminals.size() != ib.terminals.size()) return ia.terminals.size() < ib.terminals.size();
        break;
      case 4:
        if (depths[a] != depths[b]) return depths[a] > depths[b];
        if (boxes[a].aspect != boxes[b].aspect) return boxes[a].aspect > boxes[b].aspect;
        if (boxes[a].enclosed != boxes[b].enclosed) return boxes[a].enclosed < boxes[b].enclosed;
        break;
      case 5:
        if (widths[a] != widths[b]) return widths[a] > widths[b];
        if (lengths[a] != lengths[b]) return lengths[a] < lengths[b];
        break;
      case 6:
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        break;
      default:
        break;
    }
    if (ia.net_id != ib.net_id) return ia.net_id < ib.net_id;
    return a < b;
  };
  std::vector<std::size_t> positions(n);
  for (std::size_t i = 0; i < n; ++i) positions[i] = i;
  std::sort(positions.begin(), positions.end(), before);
  std::vector<NetTreeRouteRecord> sorted;
  sorted.reserve(n);
  for (const std::size_t i : positions) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

// ---------------------------------------------------------------------------
// Pads of nets outside the run whose exits the run keeps open: bare pads of
// nets that still have airwires on the input board.

std::vector<ProtectedPad> ProtectedPads(const Board& board, const std::vector<NetTreeRouteRecord>& records) {
  std::set<std::int32_t> in_run;
  for (const NetTreeRouteRecord& record : records) in_run.insert(record.intent.net_id);
  std::set<std::int32_t> nets;
  for (const Airwire& airwire : board.airwires) {
    if (in_run.count(airwire.net) == 0) nets.insert(airwire.net);
  }
  std::vector<ProtectedPad> pads;
  if (nets.empty()) return pads;
  // Groups that carry a track or via of their net; the group lists are read
  // only where they exist.
  std::set<std::pair<std::int32_t, std::uint64_t>> carried;
  for (std::size_t i = 0; i < board.tracks.size() && i < board.track_components.size(); ++i) {
    carried.insert({board.tracks[i].net, board.track_components[i]});
  }
  for (std::size_t i = 0; i < board.vias.size() && i < board.via_components.size(); ++i) {
    carried.insert({board.vias[i].net, board.via_components[i]});
  }
  for (std::size_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::size_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      if (nets.count(pad.net) == 0) continue;
      const auto group = board.pad_components.find({f, p});
      if (group == board.pad_components.end()) continue;
      if (carried.count({pad.net, group->second}) != 0) continue;
      pads.push_back(ProtectedPad{f, p, board.PadBoardPosition(footprint, pad), pad.net});
    }
  }
  return pads;
}

// ---------------------------------------------------------------------------
// Trace events of the run.

void EmitRunStarted(const RoutingTraceContext& trace, const Board& board, const RoutingConfig& config,
                    const TreeRoutingPolicy& policy) {
  trace.Emit(TraceEvent::RunStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceText("engine", "maze_tree"));
    envelope.fields.push_back(TraceText("net_order", std::string(TreeNetOrderName(policy.net_order))));
    envelope.fields.push_back(TraceFlag("cleanup_45", policy.cleanup_45));
    envelope.fields.push_back(TraceNanometres("grid_step_nm", config.grid_step));
    envelope.fields.push_back(TraceNanometres("trace_width_nm", config.trace_width));
    envelope.fields.push_back(TraceNanometres("clearance_nm", config.clearance));
    envelope.fields.push_back(TraceCount("copper_layers", config.stackup.Count()));
  });
  trace.Emit(TraceEvent::RoutingSnapshot, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceCount("nets", board.nets.size()));
    envelope.fields.push_back(TraceCount("footprints", board.footprints.size()));
    envelope.fields.push_back(TraceCount("existing_tracks", board.tracks.size()));
    envelope.fields.push_back(TraceCount("existing_arcs", board.track_arcs.size()));
    envelope.fields.push_back(TraceCount("existing_vias", board.vias.size()));
    envelope.fields.push_back(TraceCount("keepouts", board.keepouts.size()));
    envelope.fields.push_back(TraceCount("airwires", board.airwires.size()));
    envelope.geometry = TraceBoundsShape{{board.bounds.min_x, board.bounds.min_y},
                                         {board.bounds.max_x, board.bounds.max_y}};
  });
}

void EmitRunTerminal(const RoutingTraceContext& trace, const MazeTreeRouteResult& result) {
  trace.Emit(TraceEvent::RunTerminal, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceText("status", std::string(RouteRunStatusName(result.status))));
    envelope.fields.push_back(TraceCount("routed_nets", result.routed_nets));
    envelope.fields.push_back(TraceCount("unrouted_nets", result.unrouted_nets));
    envelope.fields.push_back(TraceCount("poured_branches", result.poured_branches));
    envelope.fields.push_back(TraceCount("routed_branches", result.branch_metrics.routed_connections));
    envelope.fields.push_back(TraceCount("unrouted_branches", result.branch_metrics.unrouted_connections));
    envelope.fields.push_back(TraceCount("segments", result.preview.segments.size()));
    envelope.fields.push_back(TraceCount("vias", result.preview.vias.size()));
    envelope.fields.push_back(TraceNanometres("length_nm", result.branch_metrics.route_length_nm));
    envelope.cost.budget_used = result.branch_metrics.expansions;
  });
}

void SetRuntime(MazeTreeRouteResult& result, Clock::time_point started) {
  result.branch_metrics.runtime = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
}

// ---------------------------------------------------------------------------
// The run.

class TreeRun {
 public:
  TreeRun(const Board& board, const RoutingConfig& config, const TreeRoutingPolicy& policy,
          const RoutingTraceContext& trace, RoutingControl* control)
      : board_(board), config_(config), policy_(policy), trace_(trace), control_(control) {}

  MazeTreeRouteResult Run() {
    started_ = Clock::now();
    result_.status = RouteRunStatus::Blocked;
    result_.seed = config_.seed;
    EmitRunStarted(trace_, board_, config_, policy_);

    const RoutingCapabilityReport capabilities = EvaluateRoutingCapabilities(board_, config_);
    if (!capabilities.Allowed()) {
      result_.issues = capabilities.issues;
      EmitCapabilityBlocked(trace_, capabilities.issues);
      SetRuntime(result_, started_);
      EmitRunTerminal(trace_, result_);
      return std::move(result_);
    }

    TakeUpNets();
    OrderRecords(result_.nets, config_, policy_);
    if (!result_.scope.Valid()) {
      result_.scope.issues.push_back({"TREE_NO_ROUTABLE_NETS", ""});
      result_.issues = result_.scope.issues;
      SetRuntime(result_, started_);
      EmitRunTerminal(trace_, result_);
      return std::move(result_);
    }

    Announce();
    Prepare();
    RouteNets();
    Finish();
    if (context_.chain != nullptr) context_.chain->End();
    return std::move(result_);
  }

 private:
  void TakeUpNets() {
    std::vector<Net> nets = board_.nets;
    std::stable_sort(nets.begin(), nets.end(), [](const Net& a, const Net& b) { return a.number < b.number; });
    bool have_previous = false;
    std::int32_t previous = 0;
    for (const Net& net : nets) {
      if (net.number <= 0) continue;
      // A net number listed twice is one net: it is taken up once.
      if (have_previous && net.number == previous) continue;
      have_previous = true;
      previous = net.number;
      if (!policy_.net_ids.empty() &&
          std::find(policy_.net_ids.begin(), policy_.net_ids.end(), net.number) == policy_.net_ids.end()) {
        continue;
      }
      NetTreeRouteRecord record;
      record.intent = BuildManhattanTreeIntent(board_, net.number, policy_.tree_gamma);
      const std::uint64_t terminals = record.intent.terminals.size();
      if (std::find(config_.poured_nets.begin(), config_.poured_nets.end(), net.name) != config_.poured_nets.end()) {
        trace_.ForNet(net.number).Emit(TraceEvent::NetSelected, [&](RoutingTraceEnvelope& envelope) {
          envelope.decision = TraceDecision::Refused;
          envelope.reason_code = "NET_DECLARED_POURED";
          envelope.fields.push_back(TraceText("net_name", net.name));
          envelope.objects.push_back({"net", TraceNetId(net.number)});
        });
        record.outcome = NetOutcome::NotRoutedBecausePoured;
        if (terminals >= 2) result_.poured_branches += terminals - 1;
        result_.poured_net_names.push_back(net.name);
      } else if (terminals < 2) {
        record.issues.push_back({"TREE_NET_TERMINALS_INSUFFICIENT", std::to_string(terminals)});
      } else {
        result_.scope.net_ids.push_back(net.number);
      }
      result_.nets.push_back(std::move(record));
    }
    std::sort(result_.scope.net_ids.begin(), result_.scope.net_ids.end());
  }

  void Announce() {
    for (const NetTreeRouteRecord& record : result_.nets) {
      if (Routable(record)) total_branches_ += record.intent.branches.size();
    }
    PublishProgress(control_, RoutingStage::Routing, 0, total_branches_, kConnectionsAttempted, "");
    ResetNetActivity(control_);
    for (const NetTreeRouteRecord& record : result_.nets) {
      if (!Routable(record)) continue;
      PublishNetActivity(control_, record.intent.net_id, NetActivityState::Waiting,
                         ActivityCount(record.intent.branches.size()), 0, 0);
    }
  }

  void Prepare() {
    working_ = board_;
    cache_ = std::make_unique<LegalityCache>(config_);
    net_config_ = config_;
    if (net_config_.use_legality_cache && net_config_.legality_cache == nullptr) {
      net_config_.legality_cache = cache_.get();
    }
    MakeFinerCaches();
    if (config_.zugzwang_reservation) protected_pads_ = ProtectedPads(board_, result_.nets);
    context_.control = control_;
    context_.config = &config_;
    context_.nets = &result_.nets;
    context_.protected_pads = &protected_pads_;
    context_.trace = trace_;
    context_.total_branches = total_branches_;
    context_.publish_tally = &PublishRunTally;
    context_.policy = &policy_;
    context_.fixed = CopperCounts(board_);
    context_.input_board = &board_;
    context_.last_judgement = &last_judgement_;
    context_.exit_geometry = &exit_geometry_;
    const RoutingGeometry* geometry = nullptr;
    if (policy_.input_geometry != nullptr) {
      geometry = &policy_.input_geometry->Of(board_, config_);
    } else {
      input_geometry_ = BuildRoutingGeometry(board_, config_);
      geometry = &*input_geometry_;
    }
    if (geometry->Valid()) context_.input_geometry = geometry;

    // Helper threads never emit through the run's trace context, so a traced
    // run searches on this thread alone.
    std::uint64_t threads = 1;
    if (!trace_.Enabled(TraceLevel::Summary)) threads = std::max<std::uint64_t>(CapHelperThreads(config_.net_workers), 1);
    if (threads == 1 && config_.search_chain != nullptr) {
      context_.chain = config_.search_chain;
      context_.chain->Start(InteractionMargin(config_));
    }
    if (threads > 1) {
      const std::uint64_t helpers = SearchAheadHelpers(config_, threads - 1);
      context_.plan_limit = static_cast<std::size_t>(helpers) * kPlannedSearchesPerHelper;
      // A thread to spare copies the board for the helpers, which the
      // routing thread did in its own time once for every branch laid.
      const bool copier = threads - 1 > helpers;
      // The threads left route the next nets ahead. A search charging a
      // refusal history depends on what the run charged before it, which a
      // net routed ahead on its own does not know.
      std::uint64_t spare = threads - 1 - std::min<std::uint64_t>(threads - 1, helpers + (copier ? 1 : 0));
      // The first thread to spare begins each branch's first finer retry
      // beside its first attempt: a failing branch's flood and retry are
      // most of the grid's routing thread, and the helpers begin the retry
      // only once the board is copied, with a cold cache.
      if (spare > 0 && config_.refusal_history == nullptr && !context_.finer_caches.empty()) {
        partner_ = std::make_unique<SearchPartner>(control_);
        context_.partner = partner_.get();
        --spare;
      }
      if (config_.refusal_history == nullptr) speculators_ = std::min<std::uint64_t>(spare, kNetsRoutedAhead);
      if (speculators_ > 0) PrepareRoutingAhead();
      ahead_ = std::make_unique<SearchAhead>(config_, helpers, InteractionMargin(config_), copier, speculators_,
                                             [this] { return MakeSpeculator(); });
      result_.search_ahead_helpers = helpers;
      context_.ahead = ahead_.get();
    }
  }

  // The finer-grid retries of a net search much of the same ground again
  // and again, branch after branch, on copper that changes only where the
  // net lays its own: each retry step gets a legality cache of its own,
  // which takes the run cache's geometry rather than building one.
  void MakeFinerCaches() {
    if (!net_config_.use_legality_cache || net_config_.legality_cache == nullptr) return;
    for (std::uint64_t k = 0; k < config_.fine_grid_retries && k < kFinerCaches; ++k) {
      const std::optional<std::int64_t> step = FinerRetryStep(config_, k);
      if (!step) break;
      RoutingConfig finer = config_;
      finer.grid_step = *step;
      auto cache = std::make_unique<LegalityCache>(finer);
      cache->SetTableBudget(kFinerCacheTableBudget);
      cache->Follow(net_config_.legality_cache);
      context_.finer_caches.push_back(cache.get());
      finer_caches_.push_back(std::move(cache));
    }
  }

  // Routes the records in order on this thread. With helper threads, the
  // searches the record in hand and the records after it are expected to
  // ask for run ahead on the helpers (see SearchAhead); a search run ahead
  // answers only a question it answers exactly as this thread would, so the
  // result never depends on the thread count.
  void RouteNets() {
    const auto started = Clock::now();
    const double cpu_started = ThreadProcessorSeconds();
    const std::uint64_t preemptions_before = ThreadPreemptions();
    const std::size_t count = result_.nets.size();
    for (std::size_t next = 0; next < count && !stopped_; ++next) {
      if (!Routable(result_.nets[next])) continue;
      if (ahead_ != nullptr) {
        const auto planning = Clock::now();
        if (speculators_ > 0) SpeculateAfter(next);
        PlanLaterNets(next);
        result_.plan_seconds += std::chrono::duration<double>(Clock::now() - planning).count();
        ++result_.net_rounds;
      }
      RouteInTurn(next);
    }
    result_.route_nets_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    result_.route_nets_cpu_seconds = ThreadProcessorSeconds() - cpu_started;
    result_.route_nets_preemptions = ThreadPreemptions() - preemptions_before;
    if (ahead_ == nullptr) return;
    const auto stopping = Clock::now();
    ahead_->Stop();
    result_.stop_seconds = std::chrono::duration<double>(Clock::now() - stopping).count();
    const SearchAheadTally tally = ahead_->Tally();
    result_.net_rounds_used = tally.used;
    result_.net_rounds_recomputed = tally.thrown_away;
    result_.speculative_expansions_kept = tally.expansions_used;
    result_.speculative_expansions_discarded = tally.expansions_thrown_away;
    result_.speculative_asked = tally.asked;
    result_.speculative_raced = tally.raced;
    result_.own_search_seconds = tally.own_search_s;
    result_.own_searches = tally.own;
    result_.own_search_kind_seconds = tally.own_s;
    result_.plan_seconds += tally.plan_s;
    result_.snapshot_seconds = tally.snapshot_s;
    result_.snapshots = tally.snapshots;
    result_.thrown_away_by = {tally.stopped, tally.overtaken, tally.never_asked};
    result_.lock_wait_seconds = tally.lock_wait_s;
    result_.copy_wait_seconds = tally.copy_wait_s;
    result_.copier_seconds = tally.copier_s;
    result_.copies_dropped = tally.copies_dropped;
    result_.nets_routed_ahead = tally.speculated;
    result_.answers_from_nets_routed_ahead = tally.speculative_used;
    result_.helper_searches = tally.helper_searches;
    result_.ahead_net_searches = tally.ahead_net_searches;
    if (partner_ != nullptr) {
      const SearchPartnerTally partnered = partner_->Tally();
      result_.partner_searches = partnered.searches;
      result_.partner_answers = partnered.used;
      result_.partner_wait_seconds = partnered.wait_s;
    }
    ahead_.reset();
  }

  // What the nets routed ahead read of the run, fixed before they start:
  // the records as they were taken up (the reserved exits read only the
  // later records' terminals and which are poured), and the run
  // configuration without the routing thread's caches.
  void PrepareRoutingAhead() {
    ahead_records_ = result_.nets;
    ahead_run_config_ = config_;
    ahead_run_config_.legality_cache = nullptr;
    ahead_run_config_.search_memo = nullptr;
    ahead_context_ = context_;
    ahead_context_.partner = nullptr;
    ahead_context_.control = nullptr;
    ahead_context_.config = &ahead_run_config_;
    ahead_context_.nets = &ahead_records_;
    ahead_context_.trace = RoutingTraceContext{};
    ahead_context_.publish_tally = nullptr;
    ahead_context_.ahead = nullptr;
    ahead_context_.chain = nullptr;
    ahead_context_.finer_caches = {};
    ahead_context_.last_judgement = nullptr;
    ahead_context_.exit_geometry = nullptr;
  }

  // Routes ahead the routable records after `index`, as many as there are
  // threads to route them.
  void SpeculateAfter(std::size_t index) {
    std::vector<std::size_t> later;
    for (std::size_t j = index + 1; j < result_.nets.size() && later.size() < speculators_; ++j) {
      if (Routable(result_.nets[j])) later.push_back(j);
    }
    ahead_->Turn(index, later);
  }

  // What one thread routing ahead keeps from net to net: a legality cache
  // as large as a helper's, and the geometry of the reserved exits.
  struct AheadState {
    explicit AheadState(const RoutingConfig& config) : cache(config) {
      cache.SetTableBudget(kDefaultTableBudgetBytes / kAheadCacheShare);
    }
    LegalityCache cache;
    KeptGeometry exits;
  };

  SpeculativeRoute MakeSpeculator() const {
    auto state = std::make_shared<AheadState>(config_);
    return [this, state](Board& board, Speculation& speculation, std::size_t j) {
      RouteAhead(board, speculation, j, *state);
    };
  }

  // Routes record `j` on `board`, a copy of the working board, for its
  // searches alone, with the thread's own caches.
  void RouteAhead(Board& board, Speculation& speculation, std::size_t j, AheadState& state) const {
    RoutingConfig config = net_config_;
    config.legality_cache = config.use_legality_cache ? &state.cache : nullptr;
    config.search_memo = nullptr;
    NetTreeRunContext run = ahead_context_;
    run.control = speculation.Control();
    run.exit_geometry = &state.exits;
    run.speculation = &speculation;
    MazeTreeRouteResult result;
    NetTreeRouteRecord record = ahead_records_[j];
    std::uint64_t done = 0;
    (void)RouteNetTree(board, result, record, j, config, done, false, nullptr, run);
  }

  // Foresees the first searches of the records after `index`, as far as the
  // plan reaches. A record's searches are worked out once: they depend on
  // its terminals and on which of them its own copper joins, and nothing
  // joins them before its turn. A plan only says what to search ahead; an
  // answer is taken only for the question asked, so a plan that foresaw
  // wrongly costs time, never a different route.
  void PlanLaterNets(std::size_t index) {
    // Where other nets' exits are reserved, a record's searches carry the
    // discs its turn reserves, which every net laid before that turn may
    // change: planned nets ahead, they seldom ask what the turn asks, and
    // they take the helpers from the searches that are asked. The next
    // record's first searches, planned afresh at every turn on the board as
    // it stands, are asked as planned unless the net in hand changes their
    // discs or lays copper near where they read; unplanned, a net's first
    // search is asked the moment its turn begins, too soon for any helper.
    if (config_.zugzwang_reservation && !config_.plan_reserved_later_nets) {
      PlanNextNet(index);
      return;
    }
    if (later_plans_.size() != result_.nets.size()) later_plans_.assign(result_.nets.size(), std::nullopt);
    std::vector<PlannedSearch> plan;
    for (std::size_t j = index + 1; j < result_.nets.size() && plan.size() < context_.plan_limit; ++j) {
      std::optional<std::vector<PlannedSearch>>& own = later_plans_[j];
      if (!own) {
        own.emplace();
        PlanNetSearches(working_, result_.nets[j], j, net_config_, config_, context_, context_.plan_limit, *own,
                        ExitMemo());
      }
      // A record's plan alone is the head of it within a longer one, its
      // positions counted from where it starts.
      const std::size_t offset = plan.size();
      for (const PlannedSearch& planned : *own) {
        if (plan.size() >= context_.plan_limit) break;
        plan.push_back(planned);
        MovePositions(plan.back(), offset);
      }
    }
    ahead_->PlanLater(std::move(plan));
  }

  // Foresees the first searches of the next routable record after `index`
  // with the discs its turn would reserve on the board as it stands.
  void PlanNextNet(std::size_t index) {
    std::vector<PlannedSearch> plan;
    for (std::size_t j = index + 1; j < result_.nets.size(); ++j) {
      if (!Routable(result_.nets[j])) continue;
      PlanNetSearches(working_, result_.nets[j], j, net_config_, config_, context_, kNextNetSearches, plan,
                      ExitMemo());
      break;
    }
    ahead_->PlanLater(std::move(plan));
  }

  // The pads' exits worked out on the working board as it stands, for the
  // plans and the turn's start: a turn after one that changed nothing finds
  // the exits its plan worked out. Emptied when a turn changed the copper,
  // and none before the first turn, whose rebuild may change the derived
  // data they read.
  PadExitMemo* ExitMemo() {
    if (!turned_) return nullptr;
    if (exit_memo_turns_ != copper_turns_) {
      exit_memo_.exits.clear();
      exit_memo_turns_ = copper_turns_;
    }
    return &exit_memo_;
  }

  // Routes one record on the working board on this thread, in its turn;
  // RouteNetTree leaves the board's derived data rebuilt, so the next net's
  // search reads current group lists.
  void RouteInTurn(std::size_t index) {
    NetTurn turn;
    turn.exit_memo = ExitMemo();
    // Every turn leaves the board rebuilt, or as current as it found it.
    turn.derived_current = turned_;
    stopped_ = RouteNetTree(working_, result_, result_.nets[index], index, net_config_, done_branches_, true, nullptr,
                            context_, &turn);
    if (turn.changed_copper) ++copper_turns_;
    turned_ = true;
    if (!stopped_) CheckOpenLimit(result_.nets[index].intent.net_id);
  }

  // The net's airwires on the rebuilt working board are those it ends the
  // run with: later nets lay none of its copper.
  void CheckOpenLimit(std::int32_t net) {
    if (result_.over_open_limit) return;
    const auto& limits = policy_.open_limits;
    const auto limit = std::find_if(limits.begin(), limits.end(), [&](const NetOpenLimit& l) { return l.net_id == net; });
    if (limit == limits.end()) return;
    const auto open = static_cast<std::uint64_t>(std::count_if(
        working_.airwires.begin(), working_.airwires.end(), [&](const Airwire& airwire) { return airwire.net == net; }));
    if (open <= limit->open) return;
    result_.over_open_limit = OpenLimitExceeded{net, open, limit->open, !policy_.check_open_limits};
    if (!policy_.check_open_limits) stopped_ = true;
  }

  void Finish() {
    EmitPreviewCheckpoint(trace_, result_.preview, kCheckpointLabelTree);
    trace_.Emit(TraceEvent::ValidationStarted, [&](RoutingTraceEnvelope& envelope) {
      envelope.fields.push_back(TraceCount("nets_in_scope", result_.scope.net_ids.size()));
    });

    const bool over_limit = result_.over_open_limit && result_.over_open_limit->stopped;
    // Every net's turn ends with a rebuild of the working board: a second
    // one was a good part of a one-net run's own time. A run whose nets
    // were all poured or single-pad took no turn and rebuilds here.
    if (!over_limit && !turned_) working_.RebuildDerivedData();
    std::uint64_t airwires = 0;
    for (const Airwire& airwire : working_.airwires) {
      if (result_.scope.Contains(airwire.net)) ++airwires;
    }
    const std::uint64_t unrouted = result_.branch_metrics.unrouted_connections;
    if (airwires != unrouted) {
      result_.issues.push_back({"ROUTING_TALLY_DISAGREES_WITH_BOARD",
                                "the run counted " + std::to_string(unrouted) +
                                    " connection(s) left and the board has " + std::to_string(airwires) +
                                    "; the copper does not do what the tally says it does"});
    }

    if (!over_limit) {
      // A run of one net judges what that net's turn judged, against the
      // same board and geometry: its report stands.
      const bool judged = last_judgement_ && last_judgement_->preview == result_.preview &&
                          last_judgement_->scope.net_ids == result_.scope.net_ids &&
                          last_judgement_->scope.issues.empty() && result_.scope.issues.empty();
      if (judged) {
        result_.validation = std::move(last_judgement_->report);
      } else {
        result_.validation = context_.input_geometry != nullptr
                                 ? ValidateRoutePreview(board_, result_.scope, config_, result_.preview,
                                                        *context_.input_geometry)
                                 : ValidateRoutePreview(board_, result_.scope, config_, result_.preview);
      }
      EmitValidationEvents(trace_, result_.validation);
    }
    const bool valid = result_.validation.Valid();

    if (over_limit) {
      const OpenLimitExceeded& over = *result_.over_open_limit;
      result_.status = RouteRunStatus::Cancelled;
      result_.issues.push_back({"ROUTING_STOPPED_OVER_OPEN_LIMIT",
                                "net " + std::to_string(over.net_id) + " ended its turn with " +
                                    std::to_string(over.open) + " open connection(s), more than its limit of " +
                                    std::to_string(over.limit) + "; the run stopped after " +
                                    std::to_string(done_branches_) + " of " + std::to_string(total_branches_) +
                                    " branch(es)"});
    } else if (stopped_) {
      result_.status = RouteRunStatus::Cancelled;
      result_.issues.push_back({"ROUTING_CANCELLED", "the run was stopped after " + std::to_string(done_branches_) +
                                                         " of " + std::to_string(total_branches_) + " branch(es)"});
    } else if (result_.unrouted_nets == 0 && valid) {
      result_.status = RouteRunStatus::Complete;
    } else if (result_.routed_nets == 0) {
      result_.status = RouteRunStatus::Failed;
    } else {
      result_.status = RouteRunStatus::Partial;
    }

    PublishRunTally(control_, result_);
    PublishProgress(control_, RoutingStage::Finished, done_branches_, total_branches_, kConnectionsAttempted,
                    FinishedDetail(result_));
    SetRuntime(result_, started_);
    EmitRunTerminal(trace_, result_);

    const LegalityCacheStatistics statistics = cache_->Statistics();
    result_.cache_step_hits = statistics.step_hits;
    result_.cache_step_fills = statistics.step_fills;
    result_.cache_via_hits = statistics.via_hits;
    result_.cache_via_fills = statistics.via_fills;
    result_.cache_raster_hits = statistics.raster_hits;
  }

  const Board& board_;
  const RoutingConfig& config_;
  const TreeRoutingPolicy& policy_;
  const RoutingTraceContext& trace_;
  RoutingControl* control_;
  Clock::time_point started_;

  MazeTreeRouteResult result_;
  std::uint64_t total_branches_ = 0;
  std::uint64_t done_branches_ = 0;
  bool stopped_ = false;
  bool turned_ = false;  // some net took its turn, which rebuilt the working board
  // The turns that changed the working board's copper (ExitMemo).
  std::uint64_t copper_turns_ = 0;
  PadExitMemo exit_memo_;
  std::uint64_t exit_memo_turns_ = 0;  // copper_turns_ when exit_memo_ was begun
  Board working_;
  std::unique_ptr<LegalityCache> cache_;
  std::vector<std::unique_ptr<LegalityCache>> finer_caches_;
  RoutingConfig net_config_;
  std::vector<ProtectedPad> protected_pads_;
  std::unique_ptr<SearchAhead> ahead_;
  std::unique_ptr<SearchPartner> partner_;
  std::uint64_t speculators_ = 0;  // threads routing nets ahead
  std::vector<NetTreeRouteRecord> ahead_records_;
  RoutingConfig ahead_run_config_;
  NetTreeRunContext ahead_context_;
  // The searches each record foresees from its first branch, once worked out.
  std::vector<std::optional<std::vector<PlannedSearch>>> later_plans_;
  // The input board's geometry under the run configuration, which judges
  // every net and the whole run.
  std::optional<RoutingGeometry> input_geometry_;
  // The last net's judgement in its turn.
  std::optional<NetJudgement> last_judgement_;
  // The working board's geometry for the reserved exits, kept from net to
  // net: the nets change its copper alone.
  KeptGeometry exit_geometry_;
  NetTreeRunContext context_;
};

}  // namespace

std::int64_t InteractionMargin(const RoutingConfig& config) {
  std::int64_t margin = MarginFor(config.via_diameter, config.hole_clearance, config.trace_width, config.grid_step,
                                  config.clearance, true);
  for (const NetRule& rule : config.net_rules) {
    margin = std::max(margin, MarginFor(rule.via_diameter, config.hole_clearance, rule.width, config.grid_step,
                                        rule.clearance, true));
  }
  for (const AreaRule& rule : config.area_rules) {
    margin = std::max(margin, MarginFor(config.via_diameter, config.hole_clearance, config.trace_width,
                                        config.grid_step, rule.clearance.value_or(0), rule.clearance.has_value()));
  }
  return margin;
}

MazeTreeRouteResult RouteAllNetTrees(const Board& board, const RoutingConfig& config, const TreeRoutingPolicy& policy,
                                     const RoutingTraceContext& trace, RoutingControl* control) {
  LAPWATCH_ZONE("RouteAllNetTrees");
  TreeRun run(board, config, policy, trace, control);
  return run.Run();
}

}  // namespace router::routing
