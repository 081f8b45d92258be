#include "routing/transaction/rip_up_transaction.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "routing/model/board_evaluation.h"
#include "routing/model/tree_policy.h"
#include "routing/repair/component_rejoin.h"
#include "routing/repair/joint_repair.h"
#include "routing/transaction/blocking_copper.h"
#include "routing/transaction/checked_laying.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/validate/copper_tidy.h"
#include "routing/validate/routing_validator.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr std::string_view kDisconnected = "ROUTING_TERMINALS_DISCONNECTED";

using OpenCounts = OpenConnectionCounts;

bool Holds(const std::vector<std::int32_t>& nets, std::int32_t net) {
  return std::find(nets.begin(), nets.end(), net) != nets.end();
}

const RoutingIssue* FirstHardFinding(const std::vector<RoutingIssue>& findings) {
  for (const RoutingIssue& finding : findings) {
    if (finding.code != kDisconnected) return &finding;
  }
  return nullptr;
}

bool SameCopperCounts(const Board& a, const Board& b) {
  return a.tracks.size() == b.tracks.size() && a.track_arcs.size() == b.track_arcs.size() &&
         a.vias.size() == b.vias.size();
}

std::uint64_t TracksOf(const Board& board, std::int32_t net) {
  return static_cast<std::uint64_t>(
      std::count_if(board.tracks.begin(), board.tracks.end(), [&](const Track& t) { return t.net == net; }));
}

std::string Decimal(std::uint64_t value) { return std::to_string(value); }

// The transaction's own costs around its searches, each under a timer.
Board CopiedBoard(const Board& board) {
  LAPWATCH_ZONE("RipUp.BoardCopy");
  return board;
}

void RebuildDerived(Board& board) {
  LAPWATCH_ZONE("RipUp.RebuildDerivedData");
  board.RebuildDerivedData();
}

constexpr std::string_view kRepeatedPosition = "repeated position: this run already reached exactly this copper";

// The state every step of one transaction shares.
class Transaction {
 public:
  Transaction(const Board& root, const RipUpTransactionInput& input, const RipUpSearch& search,
              const RoutingConfig& config, const RoutingConfig& search_config, const TransactionJudge& judge,
              const PositionMemory* memory, RoutingControl* control, KeptGeometry* input_geometry,
              const std::atomic<bool>* dropped)
      : root_(root),
        input_(input),
        options_(search),
        config_(config),
        search_config_(search_config),
        judge_(judge),
        caller_memory_(memory),
        control_(control),
        input_geometry_(input_geometry),
        dropped_(dropped),
        root_open_(OpenPerNet(root)),
        known_(input.known_positions) {
    std::sort(known_.begin(), known_.end());
  }

  RipUpTransactionOutcome Run() {
    outcome_.accepted = Step(root_, input_.connection, options_.blocker_rank, 1);
    return std::move(outcome_);
  }

 private:
  // Nets with more open connections than at the root, then nets that lost a
  // join; ascending.
  std::vector<std::int32_t> Displaced(const Board& board) const {
    LAPWATCH_ZONE("RipUp.Displaced");
    std::vector<std::int32_t> nets;
    for (const auto& [net, open] : OpenPerNet(board)) {
      const auto at_root = root_open_.find(net);
      if (open > (at_root == root_open_.end() ? 0 : at_root->second)) nets.push_back(net);
    }
    for (const std::int32_t net : NetsThatLostAJoin(root_, board)) {
      if (!Holds(nets, net)) nets.push_back(net);
    }
    std::sort(nets.begin(), nets.end());
    return nets;
  }

  std::size_t Record(CombinedRipUpAttempt attempt) {
    outcome_.attempts.push_back(std::move(attempt));
    return outcome_.attempts.size() - 1;
  }

  std::optional<Board> Refuse(std::size_t attempt, std::string refusal) {
    outcome_.attempts[attempt].refusal = std::move(refusal);
    return std::nullopt;
  }

  std::optional<Board> Accept(std::size_t attempt, Board board) {
    outcome_.attempts[attempt].accepted = true;
    return board;
  }

  // No one will take the outcome: what is left of the step is not worth doing.
  bool Dropped() const { return dropped_ != nullptr && dropped_->load(std::memory_order_relaxed); }

  // Whether the position was reached before: by the caller, by this
  // transaction, or by the asker of a transaction answered here.
  bool Reached(const std::string& position) const {
    if ((caller_memory_ != nullptr && caller_memory_->Contains(position)) || own_memory_.Contains(position)) {
      return true;
    }
    return !known_.empty() && std::binary_search(known_.begin(), known_.end(), Sha256Hexadecimal(position));
  }

  std::uint64_t OpenAtRoot(std::int32_t net) const {
    const auto found = root_open_.find(net);
    return found == root_open_.end() ? 0 : found->second;
  }

  // At the chain's last step a re-routed net left with more airwires than
  // at the root is displaced, and a displaced net refuses the transaction:
  // the re-route may stop at the end of that net's turn, when its airwires
  // are final. Not when the bridge may still rejoin nets after the re-route,
  // nor while a later pass may run with a deeper queue: one that reached the
  // same copper at an earlier step would go on from it, where the position a
  // stopped re-route never reaches would have refused it as a repeat. (At
  // the deepest queue a repeat of that copper is refused either way: every
  // kept board leaves each net as open as before or less.)
  bool HopelessStopApplies(std::uint64_t step) const {
    return (options_.stop_hopeless_reroutes || options_.check_hopeless_reroutes) && step >= input_.queue_depth &&
           input_.queue_depth >= options_.deepening && !options_.local_runs;
  }

  // An attempt whose counts are the board's before and after: nothing it
  // laid was kept for judging.
  CombinedRipUpAttempt AttemptOnBoard(const Board& board, const UnroutedConnection& connection,
                                      std::vector<std::int32_t> victims, std::uint64_t step) const {
    CombinedRipUpAttempt attempt;
    attempt.wanted_net = connection.net_id;
    attempt.blocker_nets = std::move(victims);
    attempt.joined_before = attempt.joined_after = JoinedConnections(input_.connections_wanted, board);
    attempt.depth = step;
    attempt.open_before = attempt.open_after = board.airwires.size();
    return attempt;
  }

  // A re-route stopped once `over` was certain to be displaced: refused as
  // the finished re-route would have been, on a board that is not known, so
  // the record keeps the counts before it and names no position.
  std::optional<Board> RefuseStopped(const Board& board, const UnroutedConnection& connection,
                                     std::vector<std::int32_t> victims, std::uint64_t step, std::uint64_t cut_tracks,
                                     std::string joint, const OpenLimitExceeded& over) {
    ++outcome_.hopeless_stops;
    CombinedRipUpAttempt attempt = AttemptOnBoard(board, connection, std::move(victims), step);
    attempt.displaced_nets = {over.net_id};
    attempt.cut_tracks = cut_tracks;
    attempt.joint = std::move(joint);
    const std::size_t index = Record(std::move(attempt));
    return Refuse(index, "re-routing left net " + std::to_string(over.net_id) + " with " + Decimal(over.open) +
                             " open connection(s), more than the root's " + Decimal(over.limit) +
                             "; the re-route stopped there");
  }

  // A refusal before anything was re-routed.
  void RecordUnrouted(const Board& board, const UnroutedConnection& connection,
                      std::vector<std::int32_t> victims, std::uint64_t step, std::string refusal) {
    CombinedRipUpAttempt attempt = AttemptOnBoard(board, connection, std::move(victims), step);
    attempt.refusal = std::move(refusal);
    Record(std::move(attempt));
  }

  // The victims too big to rip whole: a net over the limit holds many
  // connections that are not in the way, and re-laying them all (with those
  // open at the root) costs far more than the one connection gained.
  std::vector<std::int32_t> HugeVictims(const Board& board, const std::vector<std::int32_t>& victims) const {
    std::vector<std::int32_t> huge;
    if (options_.whole_net_limit == 0 || options_.local_runs || options_.path_cut) return huge;
    for (const std::int32_t net : victims) {
      if (TracksOf(board, net) > options_.whole_net_limit) huge.push_back(net);
    }
    return huge;
  }

  // Removes the blocking copper; returns the tracks cut (0 for whole nets).
  // The huge victims lose only their runs in the connection's way; the other
  // victims go whole.
  std::uint64_t ClearTheWay(Board& work, const UnroutedConnection& connection,
                            std::vector<std::int32_t>& victims, const std::vector<std::int32_t>& huge) const {
    LAPWATCH_ZONE("RipUp.ClearTheWay");
    const auto local_runs = [&](const std::vector<std::int32_t>& nets, bool whole_runs) {
      std::vector<Track> cut = RemoveBlockingCorridorCopper(work, nets, connection, input_.conductor_pitch,
                                                            options_.clear_terminals);
      if (whole_runs) ExtendCutToRuns(work, cut);
      return static_cast<std::uint64_t>(cut.size());
    };
    if (options_.path_cut) {
      PathCut cut = CutAlongLonePath(work, connection, config_);
      if (!cut.nets.empty()) victims = std::move(cut.nets);
      return cut.cut.size();
    }
    if (options_.local_runs) return local_runs(victims, options_.cut_runs);
    if (huge.empty()) {
      RemoveWholeNets(work, victims);
      return 0;
    }
    // Whole runs, from pad, via or junction to the next: the stubs a bare cut
    // leaves would dangle wherever the rejoin takes another way.
    const std::uint64_t cut = local_runs(huge, true);
    std::vector<std::int32_t> whole;
    for (const std::int32_t net : victims) {
      if (!Holds(huge, net)) whole.push_back(net);
    }
    RemoveWholeNets(work, whole);
    return cut;
  }

  // Puts each huge victim back together after the re-route has laid the
  // wanted connection through its cut. Only pieces the cut parted are joined
  // again: pieces that were apart on the step's board stay so, as the
  // victim's other connections stay as they were.
  void RejoinHuge(Board& work, const Board& before, const std::vector<std::int32_t>& huge) const {
    LAPWATCH_ZONE("RipUp.RejoinHuge");
    const auto group = [&](const MazeTerminalRef& pad) {
      const auto found = before.pad_components.find({pad.footprint_index, pad.pad_index});
      return found == before.pad_components.end() ? std::optional<std::uint64_t>{} : found->second;
    };
    const JoinWanted parted = [&](const MazeTerminalRef& from, const MazeTerminalRef& to) {
      const std::optional<std::uint64_t> a = group(from);
      return a.has_value() && a == group(to);
    };
    for (const std::int32_t net : huge) {
      const RejoinResult result =
          RejoinNetComponents(work, net, config_, RoutingTraceContext{}, parted);
      ApplyRejoin(work, result, config_.stackup, net);
    }
    // A cut run that another track met along its length leaves that track's
    // end on nothing, and a rejoin that took another way leaves stubs; the
    // stage tidied the root, so whatever is idle now is what the cut left.
    if (!huge.empty()) (void)TidyCopper(work, huge, FixedCopper{}, config_.poured_nets);
  }

  std::string JointSolve(Board& work, const Board& cleared, const std::vector<std::int32_t>& nets) const {
    const std::vector<ComponentJoinTask> tasks =
        ComponentJoinTasks(work, nets, config_.stackup);
    const JointResult joint =
        SolveJointTasks(work, tasks, config_, JointBounds{options_.joint_nodes});
    std::string text = Decimal(tasks.size()) + " join(s), " + Decimal(joint.nodes) + " node(s), " +
                       Decimal(joint.replans) + " replan(s)";
    for (const RoutingIssue& issue : joint.issues) text += ", " + issue.code + " (" + issue.detail + ")";
    if (!joint.preview) return text;
    RoutingScope scope;
    scope.net_ids = nets;
    std::sort(scope.net_ids.begin(), scope.net_ids.end());
    scope.net_ids.erase(std::unique(scope.net_ids.begin(), scope.net_ids.end()), scope.net_ids.end());
    const RouteValidationReport report = ValidateRoutePreview(cleared, scope, config_, *joint.preview);
    if (FirstHardFinding(report.findings) != nullptr) return text + ", refused by validation";
    ApplyRouteToBoard(work, *joint.preview, config_.stackup);
    RebuildDerived(work);
    return text + ", applied";
  }

  // Rejoins the displaced nets (checked) and then the re-routed nets.
  void Bridge(Board& work, const std::vector<std::int32_t>& routed, CombinedRipUpAttempt& attempt) const {
    const std::vector<std::int32_t> displaced = Displaced(work);
    bool failed = false;
    const auto rejoin = [&](std::int32_t net, bool checked) {
      const RejoinResult result =
          RejoinNetComponents(work, net, config_, RoutingTraceContext{});
      ApplyRejoin(work, result, config_.stackup, net);
      if (!checked || result.components_after <= 1) return;
      failed = true;
      for (const RoutingIssue& issue : result.issues) {
        if (!attempt.bridge_refusal.empty()) attempt.bridge_refusal += "; ";
        attempt.bridge_refusal += issue.detail;
      }
    };
    for (const std::int32_t net : displaced) rejoin(net, true);
    for (const std::int32_t net : routed) {
      if (!Holds(displaced, net)) rejoin(net, false);
    }
    attempt.bridge_tried = !displaced.empty();
    attempt.bridged = !displaced.empty() && !failed;
  }

  // One clearing of the way and re-route of a step: the board after it, the
  // board cleared before the re-route, and the re-route itself.
  struct Laid {
    Board work;
    Board cleared;
    MazeTreeRouteResult reroute;
    std::vector<std::int32_t> routed;
    std::uint64_t cut_tracks = 0;
    std::string joint;
    bool moved = false;  // the clearing removed copper
  };

  // Clears the way for the connection through `victims` (the huge ones cut
  // only where in the way) and re-routes the wanted net and the victims
  // ripped whole; the huge ones are joined again afterwards.
  Laid ClearAndReroute(const Board& board, const UnroutedConnection& connection, std::vector<std::int32_t>& victims,
                       const std::vector<std::int32_t>& huge, std::uint64_t step) {
    Laid laid{CopiedBoard(board), Board{}, MazeTreeRouteResult{}, {}, 0, {}, false};
    Board& work = laid.work;
    laid.cut_tracks = ClearTheWay(work, connection, victims, huge);
    if (SameCopperCounts(work, board)) return laid;
    laid.moved = true;
    RebuildDerived(work);
    laid.cleared = CopiedBoard(work);

    laid.routed = {connection.net_id};
    for (const std::int32_t net : victims) {
      if (!Holds(huge, net)) laid.routed.push_back(net);
    }
    if (options_.joint) laid.joint = JointSolve(work, laid.cleared, laid.routed);

    TreeRoutingPolicy policy;
    policy.net_order = TreeNetOrder::BoundingBoxRules;
    policy.leading_net_ids = laid.routed;
    policy.net_ids = laid.routed;
    policy.input_geometry = input_geometry_;
    if (HopelessStopApplies(step)) {
      for (const std::int32_t net : laid.routed) policy.open_limits.push_back({net, OpenAtRoot(net)});
      policy.check_open_limits = options_.check_hopeless_reroutes;
    }
    laid.reroute = [&] {
      LAPWATCH_ZONE("RipUp.Reroute");
      return RouteAllNetTrees(work, search_config_, policy, RoutingTraceContext{}, control_);
    }();
    if (Dropped() || (laid.reroute.over_open_limit && laid.reroute.over_open_limit->stopped)) return laid;
    ApplyRouteToBoard(work, laid.reroute.preview, config_.stackup);
    RebuildDerived(work);
    RejoinHuge(work, board, huge);
    return laid;
  }

  // The victims ripped whole that the chain's last step left more open than
  // at the root. Ripped whole, a victim gives up every connection it had,
  // those far from the way included, and the re-route lays again only what
  // the grid search finds: a connection another stage made (the hand-off's
  // any-angle copper) is lost, and with it every transaction through that
  // net. Such a victim is better cut only where it is in the way.
  std::vector<std::int32_t> WholeVictimsLeftOpen(const Laid& laid, const UnroutedConnection& connection,
                                                 const std::vector<std::int32_t>& victims,
                                                 const std::vector<std::int32_t>& huge, std::uint64_t step) const {
    std::vector<std::int32_t> open;
    if (step < input_.queue_depth || options_.local_runs || options_.path_cut || !laid.moved) return open;
    std::vector<std::int32_t> displaced;
    if (laid.reroute.over_open_limit && laid.reroute.over_open_limit->stopped) {
      displaced = {laid.reroute.over_open_limit->net_id};
    } else {
      displaced = Displaced(laid.work);
    }
    for (const std::int32_t net : displaced) {
      if (net != connection.net_id && Holds(victims, net) && !Holds(huge, net)) open.push_back(net);
    }
    return open;
  }

  // Whether the re-route ran to its end and left none of `nets` more open
  // than at the root.
  bool LeavesOpenNoMore(const Laid& laid, const std::vector<std::int32_t>& nets) const {
    if (!laid.moved || (laid.reroute.over_open_limit && laid.reroute.over_open_limit->stopped)) return false;
    const std::vector<std::int32_t> displaced = Displaced(laid.work);
    return std::none_of(nets.begin(), nets.end(), [&](std::int32_t net) { return Holds(displaced, net); });
  }

  std::optional<Board> Step(const Board& board, const UnroutedConnection& connection, std::uint64_t rank,
                            std::uint64_t step) {
    if (Dropped()) return std::nullopt;
    std::vector<std::int32_t> victims = RipUpVictims(connection, rank, options_.victim_count);
    if (victims.empty()) {
      RecordUnrouted(board, connection, {}, step, "the failed search identified no other-net blocker to remove");
      return std::nullopt;
    }
    ++outcome_.attempts_made;
    const std::vector<std::int32_t> huge = HugeVictims(board, victims);
    Laid laid = ClearAndReroute(board, connection, victims, huge, step);
    if (!laid.moved) {
      RecordUnrouted(board, connection, victims, step, "the diagnosed blocker has no movable copper");
      return std::nullopt;
    }
    if (Dropped()) return std::nullopt;
    if (const std::vector<std::int32_t> left = WholeVictimsLeftOpen(laid, connection, victims, huge, step);
        !left.empty()) {
      // Taken only when it leaves those victims no more open than at the
      // root; else the step stands as the whole rip left it.
      std::vector<std::int32_t> cut = huge;
      cut.insert(cut.end(), left.begin(), left.end());
      std::sort(cut.begin(), cut.end());
      std::vector<std::int32_t> again_victims = victims;
      ++outcome_.victims_cut_again;
      Laid again = ClearAndReroute(board, connection, again_victims, cut, step);
      if (Dropped()) return std::nullopt;
      if (LeavesOpenNoMore(again, left)) {
        laid = std::move(again);
        victims = std::move(again_victims);
        ++outcome_.victims_cut_kept;
      }
    }
    Board& work = laid.work;
    const Board& cleared = laid.cleared;
    const MazeTreeRouteResult& reroute = laid.reroute;
    const std::vector<std::int32_t>& routed = laid.routed;
    const std::uint64_t cut_tracks = laid.cut_tracks;
    std::string joint = std::move(laid.joint);
    const bool limited = HopelessStopApplies(step);
    const std::vector<RefusedCell> refused = RefusedFrontier(reroute, input_.connection.net_id);
    outcome_.refused_cells.insert(outcome_.refused_cells.end(), refused.begin(), refused.end());
    if (reroute.over_open_limit && reroute.over_open_limit->stopped) {
      return RefuseStopped(board, connection, victims, step, cut_tracks, std::move(joint), *reroute.over_open_limit);
    }

    CombinedRipUpAttempt attempt;
    if (options_.local_runs) Bridge(work, routed, attempt);
    attempt.wanted_net = connection.net_id;
    attempt.blocker_nets = victims;
    attempt.joined_before = JoinedConnections(input_.connections_wanted, board);
    attempt.joined_after = JoinedConnections(input_.connections_wanted, work);
    attempt.depth = step;
    attempt.open_before = board.airwires.size();
    attempt.open_after = work.airwires.size();
    const std::vector<std::int32_t> displaced = Displaced(work);
    attempt.displaced_nets = displaced;
    attempt.cut_tracks = cut_tracks;
    attempt.joint = std::move(joint);
    const std::size_t index = Record(std::move(attempt));
    const bool checked = limited && reroute.over_open_limit.has_value();
    if (checked) {
      ++outcome_.hopeless_checks;
      if (!Holds(displaced, reroute.over_open_limit->net_id)) ++outcome_.hopeless_check_misses;
    }

    std::string position;
    {
      LAPWATCH_ZONE("RipUp.CanonicalCopper");
      position = judge_.position(work);
    }
    if (Reached(position)) {
      ++outcome_.repeated;
      return Refuse(index, std::string(kRepeatedPosition));
    }
    own_memory_.VisitCanonical(position);
    outcome_.positions.push_back(std::move(position));

    if (const RoutingIssue* finding = FirstHardFinding(reroute.validation.findings)) {
      return Refuse(index, "the re-routed copper failed exact validation: " + finding->code + " " + finding->detail);
    }

    const std::uint64_t root_open = root_.airwires.size();
    const std::uint64_t open = work.airwires.size();
    if (open < root_open && displaced.empty()) {
      LAPWATCH_ZONE("RipUp.JudgeCandidate");
      CandidateJudgement verdict = judge_.judge(root_, work);
      outcome_.scoped_validation_checks += verdict.checks;
      outcome_.scoped_validation_disagreements += verdict.disagreements;
      if (verdict.kept) {
        if (checked) ++outcome_.hopeless_check_kept;
        return Accept(index, std::move(work));
      }
      return Refuse(index, std::move(verdict.refusal));
    }
    if (step >= input_.queue_depth) {
      return Refuse(index, displaced.empty() ? "board-derived connectivity did not improve"
                                             : "re-routing left a displaced net beyond the queue depth");
    }
    if (open > root_open && open - root_open > input_.queue_capacity) {
      return Refuse(index, "the temporary state has " + Decimal(open) + " open connections against the root's " +
                               Decimal(root_open) + "; queue capacity is " + Decimal(input_.queue_capacity));
    }
    if (displaced.empty()) {
      return Refuse(index, "board-derived connectivity did not improve and no displaced net can be requeued");
    }
    const UnroutedDiagnosis diagnosis = [&] {
      LAPWATCH_ZONE("RipUp.DiagnoseUnrouted");
      return DiagnoseUnrouted(cleared, reroute, config_, input_.conductor_pitch);
    }();
    std::set<std::pair<std::int32_t, std::vector<std::int32_t>>> tried;
    for (const std::int32_t net : displaced) {
      for (const UnroutedConnection& next : diagnosis.connections) {
        if (next.net_id != net) continue;
        for (std::uint64_t k = 1; k <= options_.queue_branching; ++k) {
          if (!options_.local_runs &&
              !tried.emplace(next.net_id, RipUpVictims(next, k, options_.victim_count)).second) {
            continue;
          }
          if (std::optional<Board> kept = Step(work, next, k, step + 1)) return Accept(index, std::move(*kept));
        }
      }
    }
    return Refuse(index, "the bounded re-route queue was exhausted");
  }

  const Board& root_;
  const RipUpTransactionInput& input_;
  const RipUpSearch& options_;
  const RoutingConfig& config_;
  const RoutingConfig& search_config_;
  const TransactionJudge& judge_;
  const PositionMemory* caller_memory_;
  RoutingControl* control_;
  KeptGeometry* input_geometry_;
  const std::atomic<bool>* dropped_;
  const OpenCounts root_open_;
  std::vector<std::string> known_;  // the input's known positions, sorted
  PositionMemory own_memory_;
  RipUpTransactionOutcome outcome_;
};

}  // namespace

std::vector<std::int32_t> RipUpVictims(const UnroutedConnection& connection, std::uint64_t rank,
                                       std::uint64_t victim_count) {
  std::vector<std::int32_t> victims;
  if (rank == 0) return victims;
  std::uint64_t valid = 0;
  for (const BlockingNet& blocker : connection.blockers) {
    if (victims.size() >= victim_count) break;
    if (blocker.net_id <= 0 || blocker.net_id == connection.net_id) continue;
    ++valid;
    if (valid >= rank && !Holds(victims, blocker.net_id)) victims.push_back(blocker.net_id);
  }
  return victims;
}

std::optional<RipUpTransactionOutcome> RefusedAsRepeated(const RipUpTransactionOutcome& outcome,
                                                          const PositionMemory& memory) {
  // One attempt begun and one position: the first step ran to its end and
  // no follow-up began, so everything the outcome counts but the judge's
  // verdict was counted before that step asked whether its copper was new.
  if (outcome.attempts_made != 1 || outcome.attempts.size() != 1 || outcome.positions.size() != 1 ||
      !memory.Contains(outcome.positions.front())) {
    return std::nullopt;
  }
  RipUpTransactionOutcome refused;
  refused.attempts = outcome.attempts;
  refused.attempts.front().accepted = false;
  refused.attempts.front().refusal = std::string(kRepeatedPosition);
  refused.refused_cells = outcome.refused_cells;
  refused.attempts_made = outcome.attempts_made;
  refused.repeated = outcome.repeated + 1;
  refused.hopeless_stops = outcome.hopeless_stops;
  refused.hopeless_checks = outcome.hopeless_checks;
  refused.hopeless_check_misses = outcome.hopeless_check_misses;
  refused.victims_cut_again = outcome.victims_cut_again;
  refused.victims_cut_kept = outcome.victims_cut_kept;
  refused.seconds = outcome.seconds;
  return refused;
}

RipUpTransactionOutcome RunRipUpTransaction(const Board& root, const RipUpTransactionInput& input,
                                            const RipUpSearch& search, const RoutingConfig& config,
                                            const RoutingConfig& search_config, const TransactionJudge& judge,
                                            const PositionMemory* memory, RoutingControl* control,
                                            KeptGeometry* input_geometry, const std::atomic<bool>* dropped) {
  LAPWATCH_ZONE("RipUpTransaction");
  return Transaction(root, input, search, config, search_config, judge, memory, control, input_geometry, dropped)
      .Run();
}

}  // namespace router::routing
