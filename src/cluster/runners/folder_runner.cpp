#include "cluster/runners/folder_runner.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "cluster/runners/claim_keeper.h"
#include "cluster/runners/job_answers.h"
#include "cluster/runners/job_payload.h"
#include "cluster/runners/local_answer.h"
#include "core/thread_placement.h"
#include "pipeline/copper_text.h"
#include "pipeline/rip_up_texts.h"

namespace router::cluster {
namespace {

// A round's jobs waiting unclaimed at most: enough that a worker done with
// one finds the next at once, few enough that a round that keeps an early
// member has handed out little it must withdraw.
constexpr std::size_t kWaitingJobs = 4;

// What a withdrawn job is answered with: no outcome, so nobody takes it for
// one, and its claimant stops.
constexpr std::string_view kWithdrawn = "router-rip-up-withdrawn\n";

// A job written, and how its answer is known.
struct Written {
  std::string id;
  std::string digest;  // JobDigest, which its answer echoes
};

// The jobs of a round written so far, slot 0 first.
struct RoundJobs {
  std::string prefix;
  std::size_t slots = 0;  // the round's questions
  std::vector<Written> written;
};

// The slot in as many digits as the round's last, so that the ids sort
// as the slots do and workers claim them in the order they are needed.
std::string IdOf(const RoundJobs& jobs, std::size_t slot) {
  std::string digits = std::to_string(slot);
  const std::size_t width = std::to_string(jobs.slots - 1).size();
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return jobs.prefix + digits;
}

// What every job of a round carries beside its question.
struct JobCommon {
  const FolderRunnerSettings& settings;
  const std::string& copper;
  const std::string& fingerprint;
  bool join_net_copper = false;
};

// Writes the round's next slot; false when it could not be written.
bool WriteNextJob(const JobCommon& common, const pipeline::RipUpTransactionInput& input, RoundJobs& jobs) {
  ClusterJob job;
  job.id = IdOf(jobs, jobs.written.size());
  job.source_sha256 = common.settings.source_digest;
  job.mode = "transaction";
  job.args = common.settings.arguments;
  job.copper = common.copper;
  const std::optional<std::string> payload = FormatTransactionPayload(
      {common.fingerprint, common.join_net_copper, common.settings.routing_defaults,
       pipeline::SerialiseRipUpInput(input)});
  if (!payload) return false;
  job.payload = *payload;
  if (!WriteClusterJob(common.settings.folder, job)) return false;
  jobs.written.push_back(Written{job.id, JobDigest(job)});
  return true;
}

// The round's jobs from `from` on that still wait to be claimed.
std::size_t WaitingJobs(const FolderRunnerSettings& settings, const RoundJobs& jobs, std::size_t from) {
  std::size_t waiting = 0;
  for (std::size_t i = from; i < jobs.written.size(); ++i) {
    waiting += ClusterJobWaiting(settings.folder, jobs.written[i].id) ? 1 : 0;
  }
  return waiting;
}

// One job answered as withdrawn, unless answered already: claimed here
// first while it waits, so nobody starts it, and its claimant stopped where
// it runs.
void WithdrawJob(const FolderRunnerSettings& settings, const std::string& id) {
  static_cast<void>(ClaimClusterJob(settings.folder, id, settings.lease));
  if (ReadClusterResult(settings.folder, id)) return;
  static_cast<void>(WriteClusterResult(settings.folder, id, kWithdrawn));
}

// A round begun before the stage asked for it: on the board and with the
// questions the stage said it would ask next, were an answer that keeps a
// board taken with every answer ahead of it refused.
struct AheadRound {
  RoundJobs jobs;
  std::string copper;
  std::string fingerprint;
  bool join_net_copper = false;
  std::vector<pipeline::RipUpTransactionInput> inputs;
};

// A question as a round ahead is matched with the one asked: the positions
// known to the asker only grow between the two, and an answer made knowing
// fewer is taken on the same terms as any other the stage receives.
std::string QuestionText(pipeline::RipUpTransactionInput input) {
  input.known_positions.clear();
  return pipeline::SerialiseRipUpInput(input);
}

struct FolderState {
  FolderState() = default;
  FolderState(const FolderState&) = delete;
  FolderState& operator=(const FolderState&) = delete;
  // A round ahead that no call took is withdrawn, so its claimants stop;
  // a folder that will not take the answers leaves them to their leases.
  ~FolderState() {
    try {
      WithdrawAhead();
    } catch (...) {
    }
  }

  void WithdrawAhead() {
    if (!ahead) return;
    for (const Written& job : ahead->jobs.written) WithdrawJob(settings, job.id);
    ahead.reset();
  }

  FolderRunnerSettings settings;
  const pipeline::CombinedRoutingOptions* combined = nullptr;
  std::uint64_t round = 0;
  // One for each thread that answers here, kept from round to round.
  std::vector<LocalAnswers> local;
  std::optional<AheadRound> ahead;
};

// The slot a claimed id of the round names: the decimal after the prefix.
std::optional<std::size_t> SlotOf(std::string_view id, std::string_view prefix, std::size_t slots) {
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = id.substr(prefix.size());
  std::size_t slot = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), slot);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || slot >= slots) {
    return std::nullopt;
  }
  return slot;
}

bool Stopped(const pipeline::RunnerLimits& limits) {
  return routing::CancelRequested(limits.control) || std::chrono::steady_clock::now() >= limits.deadline;
}

// One round on the folder. Its jobs are written in slot order as the
// waiting ones are claimed, and answered by whoever claims them: folder
// workers, and this process's own answering threads. The round ends once
// the answers, taken in slot order, reach one that keeps a board (what
// comes after it the stage would throw away), when every slot is answered,
// or when the limits stop it; the jobs it wrote and no longer needs are
// then withdrawn.
class FolderRound {
 public:
  FolderRound(FolderState& state, const Board& board, const std::vector<pipeline::RipUpTransactionInput>& inputs,
              const routing::RoutingConfig& config, const pipeline::RunnerLimits& limits)
      : state_(state),
        settings_(state.settings),
        board_(board),
        inputs_(inputs),
        config_(config),
        limits_(limits),
        local_control_(limits.control) {}

  std::vector<std::optional<pipeline::RipUpTransactionOutcome>> Run() {
    const std::size_t n = inputs_.size();
    std::vector<std::optional<pipeline::RipUpTransactionOutcome>> slots(n);
    copper_ = pipeline::OrderedCopper(board_);
    fingerprint_ = pipeline::RoutingConfigFingerprint(config_);
    if (!TakeAhead()) {
      state_.WithdrawAhead();
      jobs_.prefix = FolderRoundPrefix(settings_, ++state_.round);
      jobs_.slots = n;
    }
    prefix_ = jobs_.prefix;
    if (n == 0) return slots;
    parsed_.resize(n);
    while (jobs_.written.size() < std::min(n, kWaitingJobs)) {
      if (!WriteNext()) return slots;
    }
    const std::size_t threads = std::max<std::size_t>(settings_.local_threads, 1);
    if (state_.local.size() < threads) state_.local.resize(threads);
    for (LocalAnswers& local : state_.local) local.Prepare(config_);
    // Each answer keeps to its thread, as a transaction of the stage's does.
    const ScopedThreadPlacement one_each(PlacementWithHelperThreads(1));
    std::vector<std::thread> answering;
    for (std::size_t t = 0; t < threads; ++t) {
      answering.emplace_back(Placed([this, t] { AnswerHere(state_.local[t]); }));
    }
    const bool complete = Wait();
    stop_.store(true);
    local_control_.Cancel();
    for (std::thread& thread : answering) thread.join();
    Withdraw();
    if (!complete) return slots;
    for (std::size_t i = 0; i < n; ++i) {
      if (parsed_[i]) {
        slots[i] = std::move(parsed_[i]);
      } else if (const std::optional<std::string> text = AnswerOf(i)) {
        slots[i] = pipeline::ParseRipUpOutcome(*text, board_);
      }
    }
    return slots;
  }

 private:
  // The round begun ahead, when it is the one asked for: the same board
  // and configuration, and the same questions. Its jobs written and
  // answered so far become this round's.
  bool TakeAhead() {
    if (!state_.ahead) return false;
    AheadRound& ahead = *state_.ahead;
    if (ahead.copper != copper_ || ahead.fingerprint != fingerprint_ ||
        ahead.join_net_copper != config_.join_net_copper || ahead.inputs.size() != inputs_.size()) {
      return false;
    }
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (QuestionText(ahead.inputs[i]) != QuestionText(inputs_[i])) return false;
    }
    jobs_ = std::move(ahead.jobs);
    state_.ahead.reset();
    return true;
  }

  bool WriteNext() {
    return WriteNextJob({settings_, copper_, fingerprint_, config_.join_net_copper}, inputs_[jobs_.written.size()],
                        jobs_);
  }

  // Once an answer past the cursor keeps a board, the round the stage would
  // ask next were that answer taken is begun on the processors the jobs
  // after it gave back, and its jobs are kept written a few ahead of the
  // claims as this round's are.
  void BeginAhead(std::size_t slot) {
    if (!limits_.next_round || state_.ahead) return;
    std::optional<pipeline::RunnerLimits::NextRound> next = limits_.next_round(slot, *parsed_[slot]);
    if (!next || next->inputs.empty()) return;
    AheadRound ahead;
    ahead.copper = pipeline::OrderedCopper(next->board);
    ahead.fingerprint = fingerprint_;
    ahead.join_net_copper = config_.join_net_copper;
    ahead.inputs = std::move(next->inputs);
    ahead.jobs.prefix = FolderRoundPrefix(settings_, ++state_.round);
    ahead.jobs.slots = ahead.inputs.size();
    state_.ahead = std::move(ahead);
  }

  // A job of the round ahead that cannot be written gives that round up;
  // this one goes on.
  void TopUpAhead() {
    if (!state_.ahead) return;
    AheadRound& ahead = *state_.ahead;
    const JobCommon common{settings_, ahead.copper, ahead.fingerprint, ahead.join_net_copper};
    std::size_t waiting = WaitingJobs(settings_, ahead.jobs, 0);
    while (waiting < kWaitingJobs && ahead.jobs.written.size() < ahead.inputs.size()) {
      if (!WriteNextJob(common, ahead.inputs[ahead.jobs.written.size()], ahead.jobs)) {
        state_.WithdrawAhead();
        return;
      }
      ++waiting;
    }
  }

  // A result file that answers another question (one left by an earlier
  // job of the id, one put there by hand) ends the wait with no answer.
  std::optional<std::string> AnswerOf(std::size_t slot) {
    if (slot >= jobs_.written.size()) return std::nullopt;
    const Written& job = jobs_.written[slot];
    {
      const std::lock_guard lock(mutex_);
      if (const auto here = made_here_.find(job.id); here != made_here_.end()) return here->second;
    }
    const std::optional<std::string> text = ReadClusterResult(settings_.folder, job.id);
    if (!text) return std::nullopt;
    return EchoedAnswer(job.digest, *text).value_or(std::string());
  }

  // Returns false when a job could not be written: the round is given up.
  bool Wait() {
    const std::size_t n = inputs_.size();
    // Answers taken are not read again at every look: the slots before the
    // cursor are complete from then on.
    std::size_t taken = 0;
    auto waiting_since = std::chrono::steady_clock::now();
    for (;;) {
      bool progress = false;
      while (taken < n) {
        if (!parsed_[taken]) {
          const std::optional<std::string> text = AnswerOf(taken);
          if (!text) break;
          parsed_[taken] = pipeline::ParseRipUpOutcome(*text, board_);
        }
        progress = true;
        const bool keeps = parsed_[taken] && parsed_[taken]->accepted.has_value();
        ++taken;
        if (keeps) return true;
      }
      if (taken == n || Stopped(limits_)) return true;
      WithdrawPastKeeping(taken);
      TopUpAhead();
      std::size_t waiting = WaitingJobs(settings_, jobs_, taken);
      while (waiting < kWaitingJobs && jobs_.written.size() < std::min(n, end_)) {
        if (!WriteNext()) return false;
        ++waiting;
        progress = true;
      }
      if (progress) waiting_since = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(FolderPoll(std::chrono::steady_clock::now() - waiting_since, settings_.poll));
    }
  }

  // An answer past the cursor that keeps a board bounds the round: whatever
  // the answers before it say, nothing after it is taken (the first of them
  // to keep ends the round sooner still). The jobs after it are withdrawn
  // at once, so that their processors go to the answers still awaited, and
  // none is written past it. One ahead of the bound that keeps too lowers
  // it, and the round begun ahead on the old bound's answer is withdrawn
  // for one on the new.
  void WithdrawPastKeeping(std::size_t taken) {
    for (std::size_t i = taken; i < std::min(jobs_.written.size(), end_ == kNoEnd ? kNoEnd : end_ - 1); ++i) {
      if (!parsed_[i]) {
        const std::optional<std::string> text = AnswerOf(i);
        if (!text) continue;
        parsed_[i] = pipeline::ParseRipUpOutcome(*text, board_);
        if (!parsed_[i]) continue;
      }
      if (!parsed_[i]->accepted) continue;
      const bool lowered = end_ != kNoEnd;
      end_ = i + 1;
      for (std::size_t j = end_; j < jobs_.written.size(); ++j) WithdrawOne(jobs_.written[j].id);
      if (lowered) state_.WithdrawAhead();
      BeginAhead(i);
      return;
    }
  }

  // One job answered as withdrawn, unless answered already: claimed here
  // first while it waits, its claimant stopped where it runs.
  void WithdrawOne(const std::string& id) {
    {
      const std::lock_guard lock(mutex_);
      if (made_here_.contains(id)) return;
      withdrawn_here_.insert(id);
      if (const auto running = running_here_.find(id); running != running_here_.end()) running->second->Cancel();
    }
    WithdrawJob(settings_, id);
  }

  // One of this process's answering threads: claims the round's jobs and
  // answers them until the round ends, each from the question its file
  // carries. An answer cut short by the round's end is dropped.
  void AnswerHere(LocalAnswers& local) {
    auto waiting_since = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      const std::optional<ClusterJob> job = ClaimClusterJob(settings_.folder, prefix_, settings_.lease);
      if (!job) {
        std::this_thread::sleep_for(FolderPoll(std::chrono::steady_clock::now() - waiting_since, settings_.poll));
        continue;
      }
      waiting_since = std::chrono::steady_clock::now();
      // No file of this round names another slot; one that does is left
      // claimed and never answered.
      if (!SlotOf(job->id, prefix_, inputs_.size())) continue;
      const std::optional<TransactionPayload> payload = ParseTransactionPayload(job->payload);
      const std::optional<pipeline::RipUpTransactionInput> question =
          payload ? pipeline::ParseRipUpInput(payload->question) : std::nullopt;
      if (!question) {
        // Changed since it was written: answered as unreadable, so the
        // stage searches the slot itself.
        const std::lock_guard lock(mutex_);
        made_here_[job->id] = std::string(kRefusedUnreadable);
        continue;
      }
      // Its own control, cancelled with the round's or when the job alone is
      // withdrawn. A job withdrawn between its claim here and this is
      // dropped unanswered: its withdrawal found nothing running to stop.
      routing::RoutingControl control(&local_control_);
      {
        const std::lock_guard lock(mutex_);
        if (withdrawn_here_.contains(job->id)) continue;
        running_here_[job->id] = &control;
      }
      const ClaimKeeper keeper(settings_.folder, job->id);
      std::string text = pipeline::SerialiseRipUpOutcome(
          local.Answer(board_, *question, config_, *state_.combined, &control), board_);
      const std::string echoed = EchoAnswer(JobDigest(*job), text);
      {
        // The answer counts as made here, or the job as withdrawn, under
        // one lock: an answer written after the withdrawal would replace
        // it in the folder.
        const std::lock_guard lock(mutex_);
        running_here_.erase(job->id);
        if (control.Cancelled() || withdrawn_here_.contains(job->id)) continue;
        made_here_[job->id] = std::move(text);
      }
      static_cast<void>(WriteClusterResult(settings_.folder, job->id, echoed));
    }
  }

  // Every job written and not answered is answered as withdrawn: those
  // still waiting are claimed here first, and a worker running one stops.
  void Withdraw() {
    while (ClaimClusterJob(settings_.folder, prefix_, settings_.lease)) {
    }
    for (const Written& job : jobs_.written) {
      if (made_here_.contains(job.id) || ReadClusterResult(settings_.folder, job.id)) continue;
      static_cast<void>(WriteClusterResult(settings_.folder, job.id, kWithdrawn));
    }
  }

  FolderState& state_;
  const FolderRunnerSettings& settings_;
  const Board& board_;
  const std::vector<pipeline::RipUpTransactionInput>& inputs_;
  const routing::RoutingConfig& config_;
  const pipeline::RunnerLimits& limits_;
  // Set before the answering threads start, read only after.
  std::string prefix_;
  std::string copper_;
  std::string fingerprint_;
  // The rest is the waiting thread's alone, but for what the mutex guards.
  RoundJobs jobs_;
  std::vector<std::optional<pipeline::RipUpTransactionOutcome>> parsed_;
  routing::RoutingControl local_control_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, std::string> made_here_;  // by job id
  std::map<std::string, routing::RoutingControl*> running_here_;  // by job id
  std::set<std::string> withdrawn_here_;  // job ids withdrawn while this round ran
  // The slots the round may still take: all of them until an answer past
  // the cursor keeps a board, then up to and including it.
  static constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);
  std::size_t end_ = kNoEnd;
};

}  // namespace

std::string FolderRoundPrefix(const FolderRunnerSettings& settings, std::uint64_t round) {
  return settings.source_digest.substr(0, 8) + "-t" + settings.run_tag + "-" + std::to_string(round) + "-";
}

pipeline::TransactionRunner MakeFolderTransactionRunner(FolderRunnerSettings settings,
                                                        const pipeline::CombinedRoutingOptions* combined) {
  auto state = std::make_shared<FolderState>();
  state->settings = std::move(settings);
  state->combined = combined;
  return [state](const Board& board, const std::vector<pipeline::RipUpTransactionInput>& inputs,
                 const routing::RoutingConfig& config,
                 const pipeline::RunnerLimits& limits) { return FolderRound(*state, board, inputs, config, limits).Run(); };
}

}  // namespace router::cluster
