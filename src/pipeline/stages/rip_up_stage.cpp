#include "pipeline/stages/rip_up_stage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "core/thread_placement.h"
#include "pipeline/copper_text.h"
#include "pipeline/hard_findings.h"
#include "pipeline/session_grid.h"
#include "routing/model/tries_ahead.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/grid/refusal_history.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/legality_cache.h"
#include "routing/model/routing_control.h"
#include "routing/model/tree_policy.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/transaction/rip_up_transaction.h"
#include "routing/tree/search_memo.h"
#include "routing/validate/copper_tidy.h"
#include "scrivel/lapwatch.h"

namespace router::pipeline {
namespace {

using VictimKey = std::pair<std::int32_t, std::vector<std::int32_t>>;

constexpr std::int64_t kMinimumConductorPitch = 1000000;
constexpr std::uint64_t kDefaultMostWorkers = 8;

bool SourceCopperStands(const Board& board, const Board& source) {
  if (board.tracks.size() < source.tracks.size() || board.track_arcs.size() < source.track_arcs.size() ||
      board.vias.size() < source.vias.size()) {
    return false;
  }
  for (std::size_t i = 0; i < source.tracks.size(); ++i) {
    const Track& a = board.tracks[i];
    const Track& b = source.tracks[i];
    if (a.start != b.start || a.end != b.end || a.layer != b.layer || a.net != b.net) return false;
  }
  for (std::size_t i = 0; i < source.track_arcs.size(); ++i) {
    const TrackArc& a = board.track_arcs[i];
    const TrackArc& b = source.track_arcs[i];
    if (a.start != b.start || a.mid != b.mid || a.end != b.end || a.layer != b.layer) return false;
  }
  for (std::size_t i = 0; i < source.vias.size(); ++i) {
    if (board.vias[i].position != source.vias[i].position || board.vias[i].net != source.vias[i].net) return false;
  }
  return true;
}

bool SameRecord(const Track& a, const Track& b) {
  return std::tie(a.start, a.end, a.width, a.layer, a.net, a.net_name) ==
         std::tie(b.start, b.end, b.width, b.layer, b.net, b.net_name);
}

bool SameRecord(const TrackArc& a, const TrackArc& b) {
  return std::tie(a.start, a.mid, a.end, a.width, a.layer, a.net, a.net_name) ==
         std::tie(b.start, b.mid, b.end, b.width, b.layer, b.net, b.net_name);
}

bool SameRecord(const Via& a, const Via& b) {
  return std::tie(a.position, a.diameter, a.drill, a.layers, a.net, a.net_name) ==
         std::tie(b.position, b.diameter, b.drill, b.layers, b.net, b.net_name);
}

// Adds to `nets` every net whose records of one kind differ between the two
// lists, taken in list order.
template <typename Record>
void AddNetsWithOtherRecords(const std::vector<Record>& a, const std::vector<Record>& b, std::set<std::int32_t>& nets) {
  std::map<std::int32_t, std::vector<const Record*>> of_a;
  std::map<std::int32_t, std::vector<const Record*>> of_b;
  for (const Record& record : a) of_a[record.net].push_back(&record);
  for (const Record& record : b) of_b[record.net].push_back(&record);
  const auto same = [](const std::vector<const Record*>& x, const std::vector<const Record*>& y) {
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](const Record* p, const Record* q) { return SameRecord(*p, *q); });
  };
  for (const auto& [net, records] : of_a) {
    const auto other = of_b.find(net);
    if (other == of_b.end() || !same(records, other->second)) nets.insert(net);
  }
  for (const auto& [net, records] : of_b) {
    if (!of_a.contains(net)) nets.insert(net);
  }
}

// The nets whose tracks, arcs or vias are not the same records in the same
// order on both boards.
std::set<std::int32_t> NetsWithOtherRecords(const Board& a, const Board& b) {
  std::set<std::int32_t> nets;
  AddNetsWithOtherRecords(a.tracks, b.tracks, nets);
  AddNetsWithOtherRecords(a.track_arcs, b.track_arcs, nets);
  AddNetsWithOtherRecords(a.vias, b.vias, nets);
  return nets;
}

// Every net with a track, arc or via, ascending: the nets a tidy of the
// whole board takes.
std::vector<std::int32_t> NetsWithCopper(const Board& board) {
  std::set<std::int32_t> nets;
  for (const Track& track : board.tracks) nets.insert(track.net);
  for (const TrackArc& arc : board.track_arcs) nets.insert(arc.net);
  for (const Via& via : board.vias) nets.insert(via.net);
  return {nets.begin(), nets.end()};
}

// The rip-up stage's report, begun by the first of its steps to write it.
RipUpReport& ReportOf(CombinedRoutingResult& result) {
  if (!result.rip_up) result.rip_up.emplace();
  return *result.rip_up;
}

// The tidy of the given nets of a board beyond the source copper; nullopt,
// changing nothing, once that copper no longer stands at the head of its lists.
std::optional<routing::CopperTidyResult> TidyBeyondSource(Board& board, const Board& source,
                                                          const std::vector<std::int32_t>& nets,
                                                          const routing::RoutingConfig& config) {
  if (!SourceCopperStands(board, source)) return std::nullopt;
  // An empty list would ask for every net.
  if (nets.empty()) return routing::CopperTidyResult{};
  const routing::FixedCopper fixed{source.tracks.size(), source.track_arcs.size(), source.vias.size()};
  return routing::TidyCopper(board, nets, fixed, config.poured_nets);
}

// Tidies the given nets of the result's board beyond the source copper, as
// TidyRouteCopper does all of them; the nets it changed go to `changed`.
bool TidyRouteCopperOf(CombinedRoutingResult& result, const Board& source, const std::vector<std::int32_t>& nets,
                       std::set<std::int32_t>& changed) {
  const std::optional<routing::CopperTidyResult> tidied =
      TidyBeyondSource(result.board, source, nets, result.grid.config);
  if (!tidied) return false;
  changed.clear();
  const routing::CopperTidyResult& tidy = *tidied;
  RipUpReport& report = ReportOf(result);
  report.tidied_tracks += tidy.tracks_removed + tidy.arcs_removed;
  report.tidied_vias += tidy.vias_removed;
  changed.insert(tidy.nets_changed.begin(), tidy.nets_changed.end());
  return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool HasAirwireOf(const Board& board, std::int32_t net) {
  return std::any_of(board.airwires.begin(), board.airwires.end(), [&](const Airwire& a) { return a.net == net; });
}

// The airwire diagnosis's connections of nets the list does not name yet,
// then every blocker an airwire connection of the same net names that the
// list's connection lacks.
void MergeAirwireDiagnosis(std::vector<routing::UnroutedConnection>& list,
                           const std::vector<routing::UnroutedConnection>& airwires) {
  for (const routing::UnroutedConnection& connection : airwires) {
    const bool named = std::any_of(list.begin(), list.end(), [&](const routing::UnroutedConnection& c) {
      return c.net_id == connection.net_id;
    });
    if (!named) list.push_back(connection);
  }
  for (routing::UnroutedConnection& connection : list) {
    for (const routing::UnroutedConnection& airwire : airwires) {
      if (airwire.net_id != connection.net_id) continue;
      for (const routing::BlockingNet& blocker : airwire.blockers) {
        const bool held = std::any_of(connection.blockers.begin(), connection.blockers.end(),
                                      [&](const routing::BlockingNet& b) { return b.net_id == blocker.net_id; });
        if (!held) connection.blockers.push_back(blocker);
      }
    }
  }
}

// What refused a transaction, in a few words a note can count: its first
// step's refusal (a chain's later steps only follow from it).
std::string_view RefusalKind(std::string_view refusal) {
  static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {"re-routing left net ", "left a re-routed net more open than before"},
      {"re-routing left a displaced net", "opened another connection"},
      {"board-derived connectivity did not improve", "joined nothing more"},
      {"the re-routed copper failed exact validation", "broke a rule"},
      {"the transaction leaves the board less legal", "broke a rule"},
      {"the copper cannot be put on the session's", "did not fit the session grid"},
      {"repeated position", "reached a board tried before"},
      {"the failed search identified no other-net blocker", "found nothing to rip"},
      {"the diagnosed blocker has no movable copper", "found nothing to rip"},
      {"the bounded re-route queue was exhausted", "ran out of follow-ups"},
      {"the temporary state has ", "ran out of follow-ups"},
  };
  for (const auto& [start, kind] : kinds) {
    if (refusal.starts_with(start)) return kind;
  }
  return "refused otherwise";
}

// "; refused: 25 left a re-routed net more open than before, 2 broke a rule"
// for the transactions the stage took and did not keep, most first (ties in
// alphabetically); empty when none was refused.
std::string RefusalCounts(const std::vector<CombinedRipUpAttempt>& attempts) {
  std::vector<std::pair<std::string_view, std::uint64_t>> counts;
  for (const CombinedRipUpAttempt& attempt : attempts) {
    if (attempt.depth != 1 || attempt.accepted) continue;
    const std::string_view kind = RefusalKind(attempt.refusal);
    const auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == kind; });
    if (found == counts.end()) {
      counts.emplace_back(kind, 1);
    } else {
      ++found->second;
    }
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::string text;
  for (const auto& [kind, count] : counts) {
    text += (text.empty() ? "; refused: " : ", ") + std::to_string(count) + " " + std::string(kind);
  }
  return text;
}

class RipUpStage {
 public:
  RipUpStage(CombinedRoutingResult& result, const CombinedRoutingOptions& options, const Board& source)
      : result_(result),
        report_(ReportOf(result)),
        options_(options),
        source_(source),
        grid_(result.grid.config),
        search_(RipUpSearchOf(options)),
        judge_(RipUpJudge(options_, grid_)),
        working_(grid_) {}

  void Run() {
    LAPWATCH_ZONE("RipUpStage");
    const auto stage_start = std::chrono::steady_clock::now();
    control_ = options_.control;
    const std::uint64_t open_before = result_.board.airwires.size();
    PublishPhase(control_, "rip-up");
    PublishProgress(control_, routing::RoutingStage::Routing, 0, open_before, kOpenConnections, "rip-up");
    source_stood_ = TidyRouteCopperOf(result_, source_, NetsWithCopper(result_.board), untidy_);
    tidied_ = source_stood_;
    BuildWorkingConfig();
    pitch_ = std::max<std::int64_t>(2 * grid_.via_diameter, kMinimumConductorPitch);
    {
      LAPWATCH_ZONE("RipUpStage.FirstConnectionList");
      list_ = FirstConnectionList();
    }
    Remember(judge_.position(result_.board));
    // The board a pass keeps does not depend on the number of workers. The
    // automatic count stays bounded: every worker holds a transaction's
    // boards and a legality cache of its own, and a kept board throws away
    // what the others were doing. On 16 cores eight workers took video's
    // rip-up from 126 to 88 s against four (peak 2.1 -> 2.3 GB), while
    // sixteen gained kit-dev-coldfire nothing over eight and cost it
    // another 0.4 GB. Shared out as the tries ahead do, one worker's tries
    // take eight workers to 6-12 % above what any number could give
    // kit-dev-coldfire (14.8 against 13.9 s), and on video within 2-5 %
    // (107 against 105 s for twelve). Twelve took kit-dev's rip-up from
    // 33.4 to 28.8 s beside eight, but raised every board's peak by a
    // third (video 2.3 -> 3.2 GB, interf_u 0.49 -> 0.67 GB): not worth it.
    workers_ = options_.rip_up_workers != 0
                   ? CapHelperThreads(options_.rip_up_workers)
                   : std::min<std::uint64_t>(std::max<std::uint64_t>(HelperThreads(), 1), kDefaultMostWorkers);
    workers_ = std::max<std::uint64_t>(workers_, 1);
    report_.worker_count = workers_;
    // With transactions on several threads those threads are the stage's
    // parallel work: a transaction's searches run without net workers,
    // whose helpers every search started afresh (each with a cold legality
    // cache of its own) on cores the other transactions already hold. The
    // routed copper does not depend on the net workers.
    // With a runner that answers in order the stage runs one transaction at
    // a time here (those searched again, those nobody answered), so they
    // keep the net workers.
    in_order_ = options_.transaction_runner && options_.transaction_runner_in_order;
    if (workers_ > 1 && !in_order_) working_.net_workers = 0;
    if (working_.use_legality_cache) {
      // Worker 0, this thread, uses the working configuration's cache.
      for (std::uint64_t i = 1; i < workers_; ++i) extra_caches_.push_back(std::make_unique<routing::LegalityCache>(grid_));
    }
    for (std::uint64_t i = 0; i < workers_; ++i) kept_geometries_.push_back(std::make_unique<routing::KeptGeometry>());
    depth_ = options_.queue_depth;
    capacity_ = options_.queue_capacity;
    while (Pass()) {
    }
    report_.search_memo = memo_.Tally();
    RipUpTimeLine& line = report_.time_line;
    line.copies_only_timed = !Ahead() && options_.time_rip_up_round_copies;
    line.stage_seconds = SecondsSince(stage_start);
    result_.notes.push_back(StageNote(open_before));
  }

 private:
  // Source copper that a kept transaction ripped stops the tidying: the
  // fixed copper is no longer at the head of the lists. Said once.
  // A kept board's tidy takes only the nets a tidy could still change: those
  // whose records the kept transaction changed, and those the last tidy
  // changed (`untidy_`). Any other net's tidy would find what the last one
  // found on the same records, nothing, and the whole board's tidy cost
  // about as much as a transaction's bookkeeping on every kept board.
  void TidyAfterKept(const std::set<std::int32_t>& changed) {
    untidy_.insert(changed.begin(), changed.end());
    const bool tidied = TidyRouteCopperOf(result_, source_, NetsToTidy(untidy_, result_.board), untidy_);
    tidied_ = tidied_ || tidied;
    if (tidied || !source_stood_ || source_ripped_noted_) return;
    source_ripped_noted_ = true;
    result_.notes.emplace_back(
        "A kept rip-up transaction removed copper the route began with, so the rip-up tidied no copper after it.");
  }

  // The nets a kept board's tidy takes: every net until a tidy has run,
  // then the untidy ones.
  std::vector<std::int32_t> NetsToTidy(const std::set<std::int32_t>& untidy, const Board& board) const {
    return tidied_ ? std::vector<std::int32_t>(untidy.begin(), untidy.end()) : NetsWithCopper(board);
  }

  // What the stage tried and kept, what that joined of the connections it
  // found open, and what refused the others: where a pass keeps nothing,
  // the refusals say whether the victims would not go back or the way
  // stayed shut.
  std::string StageNote(std::uint64_t open_before) const {
    const std::uint64_t open_after = result_.board.airwires.size();
    const std::uint64_t joined = open_before > open_after ? open_before - open_after : 0;
    return "The rip-up tried " + std::to_string(report_.steps) + " transaction(s) in " +
           std::to_string(report_.passes) + " pass(es) on " + std::to_string(workers_) + " worker(s) and kept " +
           std::to_string(report_.kept) + "; they joined " + std::to_string(joined) + " of the " +
           std::to_string(open_before) + " open connection(s), leaving " + std::to_string(open_after) + " open" +
           RefusalCounts(report_.attempts) + ".";
  }

  void BuildWorkingConfig() {
    if (working_.use_legality_cache && working_.legality_cache == nullptr) {
      own_cache_ = std::make_unique<routing::LegalityCache>(grid_);
      working_.legality_cache = own_cache_.get();
    }
    if (working_.refusal_history_cost != 0 && working_.refusal_history == nullptr) {
      own_history_ = std::make_unique<routing::RefusalHistory>(working_.refusal_history_cost);
      working_.refusal_history = own_history_.get();
    }
  }

  std::vector<routing::UnroutedConnection> FirstConnectionList() {
    const Board& board = result_.board;
    std::vector<routing::UnroutedConnection> list;
    if (const routing::MazeTreeRouteResult* selected = result_.grid.Selected()) {
      list = routing::DiagnoseUnrouted(board, *selected, grid_, pitch_).connections;
    } else if (options_.rip_up_target_net > 0) {
      routing::TreeRoutingPolicy policy;
      policy.net_ids = {options_.rip_up_target_net};
      const routing::MazeTreeRouteResult alone =
          routing::RouteAllNetTrees(board, working_, policy, routing::RoutingTraceContext{}, nullptr);
      list = routing::DiagnoseUnrouted(board, alone, grid_, pitch_).connections;
    } else {
      list = routing::DiagnoseBoardAirwires(board, grid_, pitch_).connections;
    }
    MergeAirwireDiagnosis(list, routing::DiagnoseBoardAirwires(board, grid_, pitch_).connections);
    return list;
  }

  VictimKey KeyOf(const routing::UnroutedConnection& connection) const {
    return {connection.net_id, routing::RipUpVictims(connection, options_.blocker_rank, options_.victim_count)};
  }

  void OrderBlockersByHistory() {
    if (!options_.history || scores_.empty()) return;
    const auto score = [&](std::int32_t net) {
      const auto found = scores_.find(net);
      return found == scores_.end() ? 0 : found->second;
    };
    for (routing::UnroutedConnection& connection : list_) {
      std::stable_sort(connection.blockers.begin(), connection.blockers.end(),
                       [&](const routing::BlockingNet& a, const routing::BlockingNet& b) {
                         return score(a.net_id) > score(b.net_id);
                       });
    }
  }

  // Returns whether another pass follows.
  bool Pass() {
    LAPWATCH_ZONE("RipUpStage.Pass");
    if (CancelRequested(control_)) {
      result_.notes.emplace_back("The rip-up was stopped; the board is the last one it kept.");
      return false;
    }
    ++report_.passes;
    // Each pass walks a list of its own: its count starts afresh.
    PublishPhase(control_, "rip-up pass " + std::to_string(report_.passes));
    PublishProgress(control_, routing::RoutingStage::Routing, 0, list_.size(), kOpenConnections, "rip-up");
    report_.last_depth = depth_;
    const std::uint64_t kept_before = report_.kept;
    OrderBlockersByHistory();
    next_ = 0;
    board_new_ = true;
    if (Ahead()) {
      routing::TriesAhead<RoundBoard, RipUpTransactionOutcome> ahead(
          workers_, [&](const RoundBoard& round, std::size_t index, std::size_t worker) {
            return RunAt(round.board, InputFor(index), worker, &round.control, &round.dropped);
          });
      while (next_ < list_.size() && !CancelRequested(control_)) {
        if (!RoundAhead(ahead)) break;
      }
      report_.time_line.ahead += ahead.Tally();
    } else {
      while (next_ < list_.size() && !CancelRequested(control_)) {
        if (!Round()) break;
      }
    }
    result_.board.RebuildDerivedData();
    derived_current_ = true;
    if (result_.board.airwires.empty() || depth_ >= options_.deepening) return false;
    if (report_.kept == kept_before) {
      ++depth_;
      ++capacity_;
    }
    LAPWATCH_ZONE("RipUpStage.DiagnoseBoardAirwires");
    list_ = routing::DiagnoseBoardAirwires(result_.board, grid_, pitch_).connections;
    tried_.clear();
    return true;
  }

  // Up to `most` members from the list's next connection on.
  std::vector<std::size_t> SelectMembers(std::size_t most) {
    LAPWATCH_ZONE("RipUpStage.SelectMembers");
    return MembersFrom(result_.board, next_, tried_, most);
  }

  // Up to `most` members of a round on `board`, from the list's connection
  // `next` on (left past the last taken), none with the victims of one in
  // `round_set`.
  std::vector<std::size_t> MembersFrom(const Board& board, std::size_t& next, std::set<VictimKey> round_set,
                                       std::size_t most) const {
    std::vector<std::size_t> members;
    while (members.size() < most && next < list_.size()) {
      const std::size_t index = next++;
      const routing::UnroutedConnection& connection = list_[index];
      if (options_.rip_up_target_net != 0 && connection.net_id != options_.rip_up_target_net) continue;
      if (!HasAirwireOf(board, connection.net_id)) continue;
      if (!options_.local_runs && !round_set.insert(KeyOf(connection)).second) continue;
      members.push_back(index);
    }
    return members;
  }

  // The round an in-order runner would be asked next were member `slot`'s
  // answer, which keeps a board, taken with every one ahead of it refused:
  // the board as taking it and its tidy leave it, and the questions of the
  // members after it on that board. The runner uses it only where the
  // next round asks exactly that, so a guess that misses costs its
  // helpers' processors and never the copy.
  std::optional<RunnerLimits::NextRound> NextRoundAfter(const std::vector<std::size_t>& members, std::size_t slot,
                                                         const RipUpTransactionOutcome& keeping) const {
    LAPWATCH_ZONE("RipUpStage.NextRoundAfter");
    if (!keeping.accepted || slot >= members.size()) return std::nullopt;
    RunnerLimits::NextRound next;
    next.board = *keeping.accepted;
    std::set<std::int32_t> untidy = untidy_;
    const std::set<std::int32_t> changed = NetsWithOtherRecords(result_.board, next.board);
    untidy.insert(changed.begin(), changed.end());
    static_cast<void>(TidyBeyondSource(next.board, source_, NetsToTidy(untidy, next.board), grid_));
    next.board.RebuildDerivedData();
    std::size_t from = members[slot] + 1;
    for (const std::size_t index : MembersFrom(next.board, from, {}, list_.size())) {
      next.inputs.push_back(InputFor(index));
    }
    return next;
  }

  // A position into the memory; with a runner elsewhere, its digest too,
  // for the questions the runner hands out.
  void Remember(std::string position) {
    std::string digest = options_.transaction_runner ? Sha256Hexadecimal(position) : std::string();
    if (!memory_.VisitCanonical(std::move(position)) || digest.empty()) return;
    known_digests_.insert(std::lower_bound(known_digests_.begin(), known_digests_.end(), digest), std::move(digest));
  }

  RipUpTransactionInput InputFor(std::size_t index) const {
    RipUpTransactionInput input;
    input.known_positions = known_digests_;
    input.connection = list_[index];
    input.queue_depth = depth_;
    input.queue_capacity = capacity_;
    input.connections_wanted = result_.connections_wanted;
    input.conductor_pitch = pitch_;
    return input;
  }

  // An answer from elsewhere is taken only on the terms a local kept board
  // would have to meet.
  bool AnswerHolds(Board& answer, const HardFindingCountMap& counts) {
    answer.RebuildDerivedData();
    ScopedValidationTally tally;
    const bool holds = JudgeCandidate(result_.board, counts, answer, grid_, options_, tally).Kept();
    result_.scoped_validation_checks += tally.checks;
    result_.scoped_validation_disagreements += tally.disagreements;
    return holds;
  }

  // Returns false when cancellation dropped the round. `refused` marks the
  // answers that came and were not taken.
  bool AskRunner(const std::vector<std::size_t>& members, const std::vector<RipUpTransactionInput>& inputs,
                 std::vector<std::optional<RipUpTransactionOutcome>>& slots, std::vector<bool>& refused) {
    const auto asked = std::chrono::steady_clock::now();
    RunnerLimits limits{control_, asked + kRunnerRoundLimit, {}};
    // Called on this thread, while the runner holds the round.
    if (in_order_) {
      limits.next_round = [&](std::size_t slot, const RipUpTransactionOutcome& keeping) {
        return NextRoundAfter(members, slot, keeping);
      };
    }
    std::vector<std::optional<RipUpTransactionOutcome>> answers =
        options_.transaction_runner(result_.board, inputs, grid_, limits);
    ++report_.cluster_rounds;
    report_.cluster_seconds += SecondsSince(asked);
    if (CancelRequested(control_)) return false;
    refused.assign(inputs.size(), false);
    std::optional<HardFindingCountMap> counts;
    for (std::size_t i = 0; i < inputs.size() && i < answers.size(); ++i) {
      if (!answers[i]) continue;
      if (answers[i]->accepted) {
        if (!counts) counts = BaselineCounts(result_.board, grid_, options_);
        if (!AnswerHolds(*answers[i]->accepted, *counts)) {
          ++report_.cluster_answers_refused;
          refused[i] = true;
          continue;
        }
      }
      const bool keeps = answers[i]->accepted.has_value();
      slots[i] = std::move(answers[i]);
      ++report_.cluster_answers_taken;
      // In order, the answers after one that keeps a board are thrown away
      // unjudged.
      if (keeps && in_order_) {
        for (std::size_t j = i + 1; j < inputs.size() && j < answers.size(); ++j) {
          if (answers[j]) ++report_.speculative_discarded;
        }
        break;
      }
    }
    return true;
  }

  RipUpTransactionOutcome RunHere(const RipUpTransactionInput& input) {
    return RunAt(result_.board, input, 0, nullptr);
  }

  // The board a round's transactions start from, and the control their
  // searches follow: cancelled with the run, and when the round ends, so
  // the transactions still running on a board the stage no longer holds
  // stop soon instead of taking the cores from the next round; `dropped`,
  // set as the round ends, has them skip judging what those cut-short
  // searches laid.
  struct RoundBoard {
    RoundBoard(const Board& copied, routing::RoutingControl* run) : board(copied), control(run) {}
    Board board;
    // The tries hold the round as const; its control is theirs to follow.
    mutable routing::RoutingControl control;
    std::atomic<bool> dropped{false};
  };

  // A transaction on the given board; worker 0 is this thread.
  RipUpTransactionOutcome RunAt(const Board& board, const RipUpTransactionInput& input, std::size_t worker,
                                routing::RoutingControl* control, const std::atomic<bool>* dropped = nullptr) {
    routing::RoutingConfig config = working_;
    if (config.use_legality_cache && worker > 0 && worker - 1 < extra_caches_.size()) {
      config.legality_cache = extra_caches_[worker - 1].get();
    }
    config.search_memo = &memo_;
    routing::KeptGeometry* geometry = worker < kept_geometries_.size() ? kept_geometries_[worker].get() : nullptr;
    const auto start = std::chrono::steady_clock::now();
    RipUpTransactionOutcome outcome =
        routing::RunRipUpTransaction(board, input, search_, grid_, config, judge_, &memory_, control, geometry, dropped);
    outcome.seconds = SecondsSince(start);
    return outcome;
  }

  // Helpers run transactions ahead of the one the pass takes when nothing
  // else must see each outcome before the next runs: a runner elsewhere
  // answers whole rounds, and a refusal history is charged between them.
  bool Ahead() const { return workers_ > 1 && !options_.transaction_runner && !own_history_; }

  // Every member the list still holds is tried, in the list's order, on the
  // board as it stands, until one is kept; returns false when the pass ends.
  bool RoundAhead(routing::TriesAhead<RoundBoard, RipUpTransactionOutcome>& ahead) {
    if (!derived_current_) {
      LAPWATCH_ZONE("RipUpStage.RoundRebuild");
      result_.board.RebuildDerivedData();
      derived_current_ = true;
    }
    const std::vector<std::size_t> members = SelectMembers(list_.size());
    if (members.empty()) return false;
    ++report_.rounds;
    const auto copy_start = std::chrono::steady_clock::now();
    const auto round = std::make_shared<RoundBoard>(result_.board, control_);
    CountRoundCopy(copy_start);
    ahead.Restart(round, members);
    const auto take = [&] {
      for (std::size_t m = 0; m < members.size(); ++m) {
        if (CancelRequested(control_)) return false;
        std::vector<std::optional<RipUpTransactionOutcome>> slot(1);
        slot[0] = ahead.Take(members[m]);
        const std::vector<std::size_t> member{members[m]};
        if (TakeOutcome(member, {InputFor(members[m])}, slot, 0, m > 0)) {
          report_.speculative_discarded += std::min<std::size_t>(workers_ - 1, members.size() - 1 - m);
          return true;
        }
      }
      return false;
    };
    const bool kept = take();
    round->dropped = true;
    round->control.Cancel();
    return kept;
  }

  void CountRoundCopy(std::chrono::steady_clock::time_point start) {
    ++report_.time_line.round_copies;
    report_.time_line.round_copy_seconds += SecondsSince(start);
  }

  // One thread per unanswered member before the first answer that keeps a
  // board: the merge takes nothing after it, unless searched again here it
  // is not kept, and then runs the next members here.
  void RunOnWorkers(const std::vector<RipUpTransactionInput>& inputs,
                    std::vector<std::optional<RipUpTransactionOutcome>>& slots) {
    std::vector<std::size_t> unanswered;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      if (slots[k] && slots[k]->accepted) break;
      if (!slots[k]) unanswered.push_back(k);
    }
    RunMembersOnThreads(unanswered.size(), [&](std::size_t i) {
      const std::size_t k = unanswered[i];
      slots[k] = RunAt(result_.board, inputs[k], k, nullptr);
    });
  }

  // Returns false when the pass ends.
  bool Round() {
    if (!derived_current_) {
      LAPWATCH_ZONE("RipUpStage.RoundRebuild");
      result_.board.RebuildDerivedData();
      derived_current_ = true;
    }
    const std::vector<std::size_t> members = SelectMembers(in_order_ ? list_.size() : workers_);
    if (members.empty()) return false;
    ++report_.rounds;
    if (board_new_ && workers_ == 1 && options_.time_rip_up_round_copies) {
      const auto copy_start = std::chrono::steady_clock::now();
      [[maybe_unused]] const Board copy = result_.board;
      CountRoundCopy(copy_start);
    }
    board_new_ = false;
    std::vector<RipUpTransactionInput> inputs;
    for (const std::size_t index : members) inputs.push_back(InputFor(index));
    std::vector<std::optional<RipUpTransactionOutcome>> slots(members.size());

    std::vector<bool> refused;
    if (in_order_) {
      if (!AskRunner(members, inputs, slots, refused)) return false;
      MergeInOrder(members, inputs, slots, refused);
      return true;
    }
    if (options_.transaction_runner && members.size() >= 2 && !AskRunner(members, inputs, slots, refused)) return false;
    if (members.size() == 1) {
      slots[0] = RunHere(inputs[0]);
    } else {
      RunOnWorkers(inputs, slots);
    }
    Merge(members, inputs, slots);
    return true;
  }

  void Merge(const std::vector<std::size_t>& members, const std::vector<RipUpTransactionInput>& inputs,
             std::vector<std::optional<RipUpTransactionOutcome>>& slots) {
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (!slots[m]) slots[m] = RunHere(inputs[m]);
      if (TakeOutcome(members, inputs, slots, m, m > 0)) {
        report_.speculative_discarded += members.size() - 1 - m;
        return;
      }
    }
  }

  // The runner's answers in the list's order, up to the first kept. A member
  // left unanswered after the first (the runner stopped there, or the
  // answers after a kept board were thrown away and that board, searched
  // again here, was not kept) is asked again in the next round, from where
  // this one stopped; the first, and one whose answer did not hold, are
  // searched here, so every round takes at least one member.
  void MergeInOrder(const std::vector<std::size_t>& members, const std::vector<RipUpTransactionInput>& inputs,
                    std::vector<std::optional<RipUpTransactionOutcome>>& slots, const std::vector<bool>& refused) {
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (!slots[m]) {
        if (m > 0 && !refused[m]) {
          next_ = members[m];
          return;
        }
        slots[m] = RunHere(inputs[m]);
      }
      if (TakeOutcome(members, inputs, slots, m, m > 0)) {
        report_.speculative_discarded += static_cast<std::uint64_t>(
            std::count_if(slots.begin() + static_cast<std::ptrdiff_t>(m) + 1, slots.end(),
                          [](const std::optional<RipUpTransactionOutcome>& slot) { return slot.has_value(); }));
        return;
      }
    }
  }

  // Takes member m's outcome, made on the current board: one that reached a
  // position a member before it reached is taken as a lone worker would
  // have had it, refused as repeated where its first step alone ran and
  // searched again here otherwise. Returns whether its board was kept.
  bool TakeOutcome(const std::vector<std::size_t>& members, const std::vector<RipUpTransactionInput>& inputs,
                   std::vector<std::optional<RipUpTransactionOutcome>>& slots, std::size_t m, bool ahead) {
    LAPWATCH_ZONE("RipUpStage.TakeOutcome");
    if (!options_.local_runs) tried_.insert(KeyOf(list_[members[m]]));
    RipUpTransactionOutcome outcome = std::move(*slots[m]);
    const bool reached_before = std::any_of(outcome.positions.begin(), outcome.positions.end(),
                                            [&](const std::string& p) { return memory_.Contains(p); });
    if (reached_before) {
      if (std::optional<RipUpTransactionOutcome> refused = routing::RefusedAsRepeated(outcome, memory_)) {
        outcome = std::move(*refused);
        ++report_.told_repeated;
      } else {
        outcome = RunHere(inputs[m]);
        ++report_.searched_again;
      }
    } else if (ahead) {
      ++report_.speculative_used;
    }
    for (std::string& position : outcome.positions) Remember(std::move(position));

    report_.steps += outcome.attempts_made;
    // The outcomes come in list order within a pass, even where later
    // members were taken up ahead of them.
    PublishProgress(control_, routing::RoutingStage::Routing,
                    std::min<std::uint64_t>(members[m] + 1, list_.size()), list_.size(), kOpenConnections, "rip-up");
    report_.repeated += outcome.repeated;
    report_.hopeless_stops += outcome.hopeless_stops;
    report_.hopeless_checks += outcome.hopeless_checks;
    report_.hopeless_check_misses += outcome.hopeless_check_misses;
    report_.hopeless_check_kept += outcome.hopeless_check_kept;
    report_.victims_cut_again += outcome.victims_cut_again;
    report_.victims_cut_kept += outcome.victims_cut_kept;
    result_.scoped_validation_checks += outcome.scoped_validation_checks;
    result_.scoped_validation_disagreements += outcome.scoped_validation_disagreements;
    for (CombinedRipUpAttempt& attempt : outcome.attempts) {
      for (const std::int32_t net : attempt.blocker_nets) scores_[net] += attempt.accepted ? 2 : -1;
      report_.attempts.push_back(std::move(attempt));
    }
    if (own_history_ && !outcome.accepted) own_history_->Charge(outcome.refused_cells);
    report_.time_line.taken.push_back({outcome.seconds, outcome.accepted.has_value(), report_.passes});
    if (!outcome.accepted) return false;

    const std::set<std::int32_t> changed = NetsWithOtherRecords(result_.board, *outcome.accepted);
    result_.board = std::move(*outcome.accepted);
    TidyAfterKept(changed);
    Remember(judge_.position(result_.board));
    result_.connections_final = JoinedConnections(result_.connections_wanted, result_.board);
    PublishJoined(control_, result_.connections_final, result_.connections_wanted);
    ++report_.kept;
    if (options_.stage_checkpoint) options_.stage_checkpoint("rip-up", result_.board);
    tried_.clear();
    next_ = members[m] + 1;
    board_new_ = true;
    return true;
  }

  CombinedRoutingResult& result_;
  RipUpReport& report_;
  const CombinedRoutingOptions& options_;
  const Board& source_;
  const routing::RoutingConfig grid_;
  const routing::RipUpSearch search_;
  const routing::TransactionJudge judge_;
  routing::RoutingConfig working_;
  routing::RoutingControl* control_ = nullptr;
  std::unique_ptr<routing::LegalityCache> own_cache_;
  std::unique_ptr<routing::RefusalHistory> own_history_;
  std::vector<std::unique_ptr<routing::LegalityCache>> extra_caches_;
  // The re-routes' input geometries, one for each worker: every
  // transaction's board is the stage's board with other copper.
  std::vector<std::unique_ptr<routing::KeptGeometry>> kept_geometries_;
  // The transactions re-route on boards that differ from one another only
  // near what they ripped: their tree runs, on every worker, share the
  // searches they remember.
  routing::SearchMemo memo_;
  std::int64_t pitch_ = 0;
  std::vector<routing::UnroutedConnection> list_;
  std::set<VictimKey> tried_;
  std::map<std::int32_t, std::int32_t> scores_;
  routing::PositionMemory memory_;
  // The SHA-256 of every position in `memory_`, sorted, kept only when a
  // runner elsewhere answers the rounds.
  std::vector<std::string> known_digests_;
  std::uint64_t workers_ = 1;
  // Whether the runner is asked for every member left and answers in order.
  bool in_order_ = false;
  std::uint64_t depth_ = 1;
  std::uint64_t capacity_ = 1;
  std::size_t next_ = 0;
  bool source_stood_ = false;
  bool source_ripped_noted_ = false;
  // Whether a tidy ran on the board; until one has, every net is untidy.
  bool tidied_ = false;
  // The nets whose records changed since a tidy last found nothing to do on them.
  std::set<std::int32_t> untidy_;
  // Whether the board's derived data describe its records: a kept board
  // comes with them rebuilt, and a tidy that changes it rebuilds them.
  bool derived_current_ = false;
  // Whether no transaction was taken on the board since the pass began or
  // a board was kept: the start of what tries ahead would make a round.
  bool board_new_ = true;
};

}  // namespace

void RunMembersOnThreads(std::size_t members, const std::function<void(std::size_t)>& body) {
  std::vector<std::exception_ptr> errors(members);
  std::vector<std::thread> threads;
  threads.reserve(members);
  for (std::size_t k = 0; k < members; ++k) {
    threads.emplace_back(Placed([k, &body, &errors] {
      try {
        body(k);
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }));
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

namespace {

// How long a round's tries keep the stage on `workers` workers (0: one for
// each try). Each try starts, in order, on the first worker free, and a
// helper starts it only once the stage has begun to take the try `workers`
// places before it (the tries' lead); the stage takes them in order, each
// once it has finished.
double RoundSeconds(const std::vector<double>& tries, std::uint64_t workers) {
  if (workers == 0) return tries.empty() ? 0.0 : *std::max_element(tries.begin(), tries.end());
  std::vector<double> free_at(workers, 0.0);
  std::vector<double> taken_at(tries.size(), 0.0);
  double taken = 0;
  for (std::size_t j = 0; j < tries.size(); ++j) {
    const auto worker = std::min_element(free_at.begin(), free_at.end());
    double start = *worker;
    if (j > workers) start = std::max(start, taken_at[j - workers - 1]);
    *worker = start + tries[j];
    taken = std::max(taken, *worker);
    taken_at[j] = taken;
  }
  return taken;
}

}  // namespace

RipUpChainBound BoundOfTimeLine(const RipUpTimeLine& line, std::uint64_t workers) {
  RipUpChainBound bound;
  bound.stage_seconds = line.stage_seconds - (line.copies_only_timed ? line.round_copy_seconds : 0.0);
  std::vector<double> round;
  double round_start = 0;  // on unlimited workers, with rounds started on a kept board at once
  double last_end = 0;
  for (std::size_t i = 0; i < line.taken.size(); ++i) {
    const RipUpTakenTime& taken = line.taken[i];
    bound.tries_seconds += taken.seconds;
    round.push_back(taken.seconds);
    if (taken.kept) bound.kept_seconds += taken.seconds;
    const bool pass_ends = i + 1 == line.taken.size() || line.taken[i + 1].pass != taken.pass;
    if (taken.kept || pass_ends) {
      bound.chain_seconds += RoundSeconds(round, workers);
      last_end = std::max(last_end, round_start + RoundSeconds(round, 0));
      round_start = pass_ends ? last_end : round_start + taken.seconds;
      ++bound.rounds;
      round.clear();
    }
  }
  bound.overlapped_seconds = last_end;
  bound.tries = line.taken.size();
  bound.serial_seconds = std::max(0.0, line.stage_seconds - bound.tries_seconds);
  // The stage itself ran in its time, so the shortest run takes no longer.
  // Tries run ahead overlap the rounds before them, so the chain of their
  // times can come out above the stage's (on three workers, by a few
  // nanoseconds in one run of many).
  bound.bound_seconds = std::min(line.stage_seconds, bound.serial_seconds + bound.chain_seconds);
  if (bound.bound_seconds > 0) bound.speed_up = bound.stage_seconds / bound.bound_seconds;
  return bound;
}

bool TidyRouteCopper(CombinedRoutingResult& result, const Board& source) {
  std::set<std::int32_t> changed;
  return TidyRouteCopperOf(result, source, NetsWithCopper(result.board), changed);
}

void RipUpWhatIsLeft(CombinedRoutingResult& result, const CombinedRoutingOptions& options, const Board& source) {
  if (CancelRequested(options.control) || !options.rip_up || result.board.airwires.empty()) return;
  RipUpStage(result, options, source).Run();
}

StageReport RunRipUpStage(StageContext& context) {
  RipUpWhatIsLeft(context.result, context.options, context.working);
  return {};
}

}  // namespace router::pipeline
