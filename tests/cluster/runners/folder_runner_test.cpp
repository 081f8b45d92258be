// The folder runner in this process with no folder worker: it answers its
// own jobs, names them by round and slot and leaves its files in the
// folder; a round ends at the first answer in slot order that keeps a
// board, and withdraws the jobs after it; its waits end on a cancel, at the
// deadline and at the end of a dead claimant's lease; it uses the answers
// it made even where the folder would not take them.

#include "cluster/runners/folder_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cluster/folder/job_folder.h"
#include "cluster/runners/job_payload.h"
#include "cluster/runners/local_answer.h"
#include "pipeline/rip_up_texts.h"
#include "runner_test_support.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

FolderRunnerSettings SettingsIn(const std::filesystem::path& folder) {
  FolderRunnerSettings settings;
  settings.folder = folder;
  settings.source_digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  settings.run_tag = "1766900000000";
  settings.arguments = {"--rip-up-completion"};
  settings.routing_defaults = "trace_width_mm = 0.25\n";
  settings.poll = 5ms;
  return settings;
}

// The folder runner's answers to the batch, given an hour.
std::vector<std::optional<pipeline::RipUpTransactionOutcome>> AnswersIn(const std::filesystem::path& folder,
                                                                       const test::Batch& batch) {
  const pipeline::CombinedRoutingOptions options = test::RipUpOptions();
  const pipeline::TransactionRunner runner = MakeFolderTransactionRunner(SettingsIn(folder), &options);
  return runner(batch.board, batch.inputs, batch.config, {nullptr, std::chrono::steady_clock::now() + 1h, {}});
}

// The batch with its first `count` questions made hopeless (no blocker to
// rip), so that each is answered at once and keeps nothing.
test::Batch RefusingFirst(test::Batch batch, std::size_t count) {
  for (std::size_t i = 0; i < count && i < batch.inputs.size(); ++i) batch.inputs[i].connection.blockers.clear();
  return batch;
}

// The job, claimed as a worker would claim it, unless the route's own
// thread answered it first or `stop` is set.
std::optional<ClusterJob> ClaimBeforeTheRoute(const std::filesystem::path& folder, const std::string& id,
                                              const std::atomic<bool>& stop) {
  std::optional<ClusterJob> job;
  while (!stop.load() && !(job = ClaimClusterJob(folder, id, std::chrono::hours(1)))) {
    if (ReadClusterResult(folder, id)) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
  return job;
}

// The batch's first question whose answer keeps a board.
std::optional<pipeline::RipUpTransactionInput> FirstKeeping(const test::Batch& batch,
                                                            const pipeline::CombinedRoutingOptions& options) {
  LocalAnswers local;
  for (const pipeline::RipUpTransactionInput& input : batch.inputs) {
    if (local.Answer(batch.board, input, batch.config, options, nullptr).accepted) return input;
  }
  return std::nullopt;
}

// A question whose answer keeps a board and one that is answered at once
// and keeps nothing, of the first batch and the options they are asked
// under, for tests that hold some jobs of a round as a worker.
struct KeepingAndHopeless {
  test::Batch batch = test::FirstBatch(pipeline::testing::DetourBands(3));
  pipeline::CombinedRoutingOptions options = test::RipUpOptions();
  std::optional<pipeline::RipUpTransactionInput> keeping = FirstKeeping(batch, options);
  pipeline::RipUpTransactionInput hopeless = RefusingFirst(batch, 1).inputs.front();

  // Answers the claimed job with the outcome of `input`, as a worker would.
  void Answer(const std::filesystem::path& folder, const ClusterJob& job,
              const pipeline::RipUpTransactionInput& input) const {
    LocalAnswers local;
    const std::string text =
        pipeline::SerialiseRipUpOutcome(local.Answer(batch.board, input, batch.config, options, nullptr), batch.board);
    static_cast<void>(WriteClusterResult(folder, job.id, EchoAnswer(JobDigest(job), text)));
  }
};

// Whether the job was written, waiting or claimed.
bool Written(const std::filesystem::path& folder, const std::string& id) {
  return std::filesystem::exists(folder / "jobs" / (id + ".job")) ||
         std::filesystem::exists(folder / "claimed" / (id + ".job"));
}

// Waits, up to half a minute, until `done`; whether it came.
template <typename Done>
bool Await(Done done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return done();
}

// The ids of the jobs in `place` (a folder of ".job" files) that begin with `prefix`.
std::vector<std::string> IdsIn(const std::filesystem::path& place, const std::string& prefix) {
  std::vector<std::string> ids;
  for (const std::string& name : test::FileNames(place)) {
    if (name.starts_with(prefix)) ids.push_back(name.substr(0, name.size() - std::string(".job").size()));
  }
  return ids;
}

// Runs `attempt` on a fresh job folder, up to 20 times, until it says
// (through its second argument) that its worker held the jobs it meant to:
// the route's own thread may claim them first, and such a run shows
// nothing. Whether one did.
template <typename Attempt>
bool WithJobsHeld(Attempt attempt) {
  for (int tries = 0; tries < 20; ++tries) {
    SCOPED_TRACE(tries);
    net::test::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.path / "jobs";
    if (PrepareJobFolder(folder).Refused()) return false;
    bool held = false;
    attempt(folder, held);
    if (held) return true;
  }
  return false;
}

TEST(FolderRunner, AloneItAnswersItsJobsItselfAsTheStageWouldAndKeepsTheFiles) {
  const Board board = pipeline::testing::DetourBands(3);
  const test::StageRun local = test::RunStage(board, test::RipUpOptions());
  // Rounds of the stage's width, and the whole list in order as the
  // command line asks.
  for (const bool in_order : {false, true}) {
    SCOPED_TRACE(in_order ? "in order" : "rounds of three");
    net::test::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.path / "jobs";
    ASSERT_FALSE(PrepareJobFolder(folder).Refused());
    pipeline::CombinedRoutingOptions options = test::RipUpOptions();
    options.transaction_runner = MakeFolderTransactionRunner(SettingsIn(folder), &options);
    options.transaction_runner_in_order = in_order;
    const test::StageRun remote = test::RunStage(board, options);
    EXPECT_EQ(remote.copper, local.copper);

    // Ids end in the round and the slot; every job was claimed here and
    // answered, in slot order up to one that kept a board, and those after
    // it withdrawn unless their answer was in first (the thread here may
    // finish a later slot between two withdrawals); a round begun ahead
    // that no call took is withdrawn whole; nothing was removed.
    EXPECT_EQ(test::FileNames(folder / "jobs"), std::vector<std::string>{});
    const std::vector<std::string> claimed = test::FileNames(folder / "claimed");
    ASSERT_FALSE(claimed.empty());
    EXPECT_EQ(claimed.front(), "01234567-t1766900000000-1-0.job");
    std::uint64_t outcomes = 0;
    // What the round so far shows, slot by slot (the names sort as the slots).
    std::string round_of;
    bool answered_in_round = false;
    bool kept_in_round = false;
    bool withdrawn_unkept = false;  // a job withdrawn before any answer of the round kept
    for (const std::string& name : claimed) {
      const std::string id = name.substr(0, name.size() - std::string(".job").size());
      const std::string round = id.substr(0, id.rfind('-') + 1);
      if (round != round_of) {
        round_of = round;
        answered_in_round = kept_in_round = withdrawn_unkept = false;
      }
      const std::optional<std::string> text = ReadClusterResult(folder, id);
      ASSERT_TRUE(text.has_value()) << id;
      if (*text == "router-rip-up-withdrawn\n") {
        if (!kept_in_round) {
          EXPECT_FALSE(answered_in_round) << id << " withdrawn though no answer before it in its round kept a board";
          withdrawn_unkept = true;
        }
        continue;
      }
      EXPECT_FALSE(withdrawn_unkept) << id << " answered after its round was withdrawn with nothing kept";
      // Each answer names the job it answers.
      const std::optional<ClusterJob> answered = ParseClusterJob(net::test::ReadText(folder / "claimed" / name));
      ASSERT_TRUE(answered.has_value()) << name;
      const std::optional<std::string> answer = EchoedAnswer(JobDigest(*answered), *text);
      EXPECT_TRUE(answer.value_or("").starts_with("router-rip-up-outcome 1\n")) << name;
      answered_in_round = true;
      kept_in_round = kept_in_round || !answer.value_or("").ends_with("\nrefused\n");
      ++outcomes;
    }
    EXPECT_EQ(test::FileNames(folder / "results").size(), claimed.size());
    // In order, an answer finished here after the round's keeping one but
    // before the round's end reached its thread is written, and the stage
    // throws it away unjudged; in rounds, every answer is taken.
    EXPECT_EQ(remote.taken + (in_order ? remote.discarded : 0), outcomes);
  }
}

// A round ends at the first answer, in slot order, that keeps a board: a
// worker still on a later job finds it answered as withdrawn, and the jobs
// after the few written ahead of the claims were never written.
TEST(FolderRunner, TheFirstAnswerThatKeepsEndsTheRoundAndWithdrawsTheJobsAfterIt) {
  net::test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path / "jobs";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  test::Batch batch = test::FirstBatch(pipeline::testing::DetourBands(3));
  pipeline::CombinedRoutingOptions options = test::RipUpOptions();
  // The slot whose answer keeps a board, as a lone stage would find it.
  std::optional<std::size_t> keeping;
  {
    LocalAnswers local;
    for (std::size_t i = 0; i < batch.inputs.size() && !keeping; ++i) {
      if (local.Answer(batch.board, batch.inputs[i], batch.config, options, nullptr).accepted) keeping = i;
    }
  }
  ASSERT_TRUE(keeping.has_value());
  // Many questions after it, the first of them held by a worker that
  // never answers.
  const pipeline::RipUpTransactionInput hopeless = RefusingFirst(batch, batch.inputs.size()).inputs.front();
  batch.inputs.resize(*keeping + 1);
  batch.inputs.insert(batch.inputs.end(), 20, hopeless);
  const std::string held = "01234567-t1766900000000-1-" + std::string(*keeping + 1 < 10 ? "0" : "") +
                           std::to_string(*keeping + 1);
  std::atomic<bool> stop{false};
  std::atomic<bool> claimed{false};
  std::thread worker([&] {
    while (!stop.load() && !ClaimClusterJob(folder, held, std::chrono::hours(1))) std::this_thread::sleep_for(1ms);
    claimed.store(!stop.load());
  });

  const auto answers = AnswersIn(folder, batch);
  stop.store(true);
  worker.join();
  ASSERT_EQ(answers.size(), batch.inputs.size());
  for (std::size_t i = 0; i <= *keeping; ++i) EXPECT_TRUE(answers[i].has_value()) << i;
  ASSERT_TRUE(answers[*keeping]->accepted.has_value());
  if (claimed.load()) {
    EXPECT_EQ(ReadClusterResult(folder, held), "router-rip-up-withdrawn\n");
  }
  // Nothing waits, and the last questions never became jobs.
  EXPECT_EQ(test::FileNames(folder / "jobs"), std::vector<std::string>{});
  EXPECT_LT(test::FileNames(folder / "claimed").size(), batch.inputs.size());
}

// An answer that keeps a board bounds the round before the answers ahead
// of it are in: a job after it that a worker is running is withdrawn while
// the first is still being answered elsewhere, and the round takes both
// once that one is in.
TEST(FolderRunner, AKeepingAnswerWithdrawsTheJobsAfterItBeforeTheOnesAheadOfItAreIn) {
  KeepingAndHopeless fixture;
  ASSERT_TRUE(fixture.keeping.has_value());
  test::Batch& batch = fixture.batch;
  const pipeline::RipUpTransactionInput& hopeless = fixture.hopeless;
  batch.inputs = {hopeless, *fixture.keeping};
  batch.inputs.insert(batch.inputs.end(), 20, hopeless);
  const std::string prefix = "01234567-t1766900000000-1-";
  // A worker claims slots 0 and 2 and answers slot 0 only once slot 2 is
  // answered as withdrawn. The route's own thread may claim either first;
  // then the round says nothing of the bound, and is run again.
  EXPECT_TRUE(WithJobsHeld([&](const std::filesystem::path& folder, bool& held) {
    std::atomic<bool> stop{false};
    std::atomic<bool> claimed{false};
    std::atomic<bool> withdrawn_first{false};
    std::thread worker([&] {
      const std::optional<ClusterJob> first = ClaimBeforeTheRoute(folder, prefix + "00", stop);
      const std::optional<ClusterJob> third = first ? ClaimBeforeTheRoute(folder, prefix + "02", stop) : std::nullopt;
      claimed.store(first && third);
      if (claimed.load()) {
        withdrawn_first.store(
            Await([&] { return ReadClusterResult(folder, third->id) == "router-rip-up-withdrawn\n"; }));
      }
      if (first) fixture.Answer(folder, *first, hopeless);
    });
    const auto answers = AnswersIn(folder, batch);
    stop.store(true);
    worker.join();
    ASSERT_EQ(answers.size(), batch.inputs.size());
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_FALSE(answers[0]->accepted.has_value());
    ASSERT_TRUE(answers[1].has_value());
    EXPECT_TRUE(answers[1]->accepted.has_value());
    if (!claimed.load()) return;
    held = true;
    EXPECT_TRUE(withdrawn_first.load());
    // Nothing was written past the bound but the few written ahead of it.
    EXPECT_LT(test::FileNames(folder / "claimed").size(), 2 + 6u);
  })) << "the route's thread claimed slot 0 or 2 in every attempt";
}

// Once an answer past the cursor keeps a board, the round the stage says it
// would ask next is begun: its jobs are written while the answer ahead is
// still awaited. A next call that asks exactly that takes those jobs and
// their answers; one that asks anything else has them withdrawn.
TEST(FolderRunner, TheRoundAfterAKeepingAnswerIsBegunAheadAndTakenOnlyIfAsked) {
  KeepingAndHopeless fixture;
  ASSERT_TRUE(fixture.keeping.has_value());
  test::Batch& batch = fixture.batch;
  const pipeline::CombinedRoutingOptions& options = fixture.options;
  const pipeline::RipUpTransactionInput& hopeless = fixture.hopeless;
  batch.inputs = {hopeless, *fixture.keeping, hopeless};
  // What the round after it asks: hopeless questions on the same board.
  pipeline::RunnerLimits::NextRound next{batch.board, std::vector<pipeline::RipUpTransactionInput>(6, hopeless)};
  next.inputs.back().known_positions = {std::string(64, 'a')};  // a position learnt since changes nothing
  const std::string prefix = "01234567-t1766900000000-";
  for (const bool asked_as_told : {true, false}) {
    SCOPED_TRACE(asked_as_told ? "asked as told" : "asked otherwise");
    EXPECT_TRUE(WithJobsHeld([&](const std::filesystem::path& folder, bool& held) {
      // Slot 0 is held until the round ahead has a job, then refused.
      std::atomic<bool> stop{false};
      std::atomic<bool> claimed{false};
      std::atomic<bool> ahead_first{false};
      std::thread worker([&] {
        const std::optional<ClusterJob> job = ClaimBeforeTheRoute(folder, prefix + "1-0", stop);
        if (!job) return;
        claimed.store(true);
        ahead_first.store(Await([&] { return Written(folder, prefix + "2-0"); }));
        fixture.Answer(folder, *job, hopeless);
      });
      const pipeline::TransactionRunner runner = MakeFolderTransactionRunner(SettingsIn(folder), &options);
      std::size_t told = 0;
      pipeline::RunnerLimits limits{nullptr, std::chrono::steady_clock::now() + 1h, {}};
      limits.next_round = [&](std::size_t slot, const pipeline::RipUpTransactionOutcome& answer) {
        EXPECT_EQ(slot, 1u);
        EXPECT_TRUE(answer.accepted.has_value());
        ++told;
        return std::optional<pipeline::RunnerLimits::NextRound>(next);
      };
      const auto first = runner(batch.board, batch.inputs, batch.config, limits);
      stop.store(true);
      worker.join();
      ASSERT_EQ(first.size(), 3u);
      ASSERT_TRUE(first[1].has_value());
      EXPECT_TRUE(first[1]->accepted.has_value());
      if (!claimed.load()) return;
      held = true;
      EXPECT_EQ(told, 1u);
      EXPECT_TRUE(ahead_first.load());

      std::vector<pipeline::RipUpTransactionInput> asked = next.inputs;
      asked.back().known_positions.clear();
      if (!asked_as_told) asked.pop_back();
      const auto second = runner(batch.board, asked, batch.config, {nullptr, std::chrono::steady_clock::now() + 1h, {}});
      ASSERT_EQ(second.size(), asked.size());
      for (const auto& answer : second) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->accepted.has_value());
      }
      // Taken as told, the round ahead was the second; else it was withdrawn
      // (whatever of it had not been answered) and the third asked afresh.
      EXPECT_EQ(std::filesystem::exists(folder / "results" / (prefix + "3-0.copper")), !asked_as_told);
      if (!asked_as_told) {
        for (const std::string& id : IdsIn(folder / "claimed", prefix + "2-")) {
          EXPECT_TRUE(ReadClusterResult(folder, id).has_value()) << id;
        }
        EXPECT_EQ(test::FileNames(folder / "jobs"), std::vector<std::string>{});
      }
    })) << "the route's thread claimed slot 0 in every attempt";
  }
}

// An answer ahead of the bound that keeps too lowers it: the round begun on
// the later answer is withdrawn and one is begun on the earlier.
TEST(FolderRunner, AKeepingAnswerAheadOfTheBoundBeginsTheRoundAheadAfresh) {
  KeepingAndHopeless fixture;
  ASSERT_TRUE(fixture.keeping.has_value());
  test::Batch& batch = fixture.batch;
  const pipeline::CombinedRoutingOptions& options = fixture.options;
  const pipeline::RipUpTransactionInput& keeping = *fixture.keeping;
  const pipeline::RipUpTransactionInput& hopeless = fixture.hopeless;
  batch.inputs = {hopeless, keeping, keeping, hopeless, hopeless};
  const pipeline::RunnerLimits::NextRound next{batch.board,
                                               std::vector<pipeline::RipUpTransactionInput>(3, hopeless)};
  const std::string prefix = "01234567-t1766900000000-";
  EXPECT_TRUE(WithJobsHeld([&](const std::filesystem::path& folder, bool& held) {
    // Slots 0 and 1 are held while the route's thread answers slot 2; slot 1
    // keeps once the round ahead on slot 2 is begun, slot 0 is refused once
    // the one on slot 1 is.
    std::atomic<bool> stop{false};
    std::atomic<bool> claimed{false};
    const auto await = [&](const std::string& id) { static_cast<void>(Await([&] { return Written(folder, id); })); };
    std::thread worker([&] {
      const std::optional<ClusterJob> first = ClaimBeforeTheRoute(folder, prefix + "1-0", stop);
      const std::optional<ClusterJob> second = first ? ClaimBeforeTheRoute(folder, prefix + "1-1", stop) : std::nullopt;
      claimed.store(first && second);
      if (second) {
        await(prefix + "2-0");
        fixture.Answer(folder, *second, keeping);
        await(prefix + "3-0");
      }
      if (first) fixture.Answer(folder, *first, hopeless);
    });
    const pipeline::TransactionRunner runner = MakeFolderTransactionRunner(SettingsIn(folder), &options);
    std::vector<std::size_t> told;
    pipeline::RunnerLimits limits{nullptr, std::chrono::steady_clock::now() + 1h, {}};
    limits.next_round = [&](std::size_t slot, const pipeline::RipUpTransactionOutcome&) {
      told.push_back(slot);
      return std::optional<pipeline::RunnerLimits::NextRound>(next);
    };
    const auto answers = runner(batch.board, batch.inputs, batch.config, limits);
    stop.store(true);
    worker.join();
    ASSERT_EQ(answers.size(), batch.inputs.size());
    ASSERT_TRUE(answers[1].has_value());
    EXPECT_TRUE(answers[1]->accepted.has_value());
    if (!claimed.load()) return;
    held = true;
    EXPECT_EQ(told, (std::vector<std::size_t>{2, 1}));
    // Every job of the round begun on slot 2 is answered, as withdrawn.
    for (const std::filesystem::path& place : {folder / "jobs", folder / "claimed"}) {
      for (const std::string& id : IdsIn(place, prefix + "2-")) {
        EXPECT_EQ(ReadClusterResult(folder, id), "router-rip-up-withdrawn\n") << id;
      }
    }
    EXPECT_TRUE(Written(folder, prefix + "3-0"));
  })) << "the route's thread claimed slot 0 or 1 in every attempt";
}

TEST(FolderRunner, JobsAreNamedSoTheySortAsTheirSlotsAndCarryTheirQuestions) {
  net::test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path / "jobs";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  test::Batch batch = test::FirstBatch(pipeline::testing::DetourBands(3));
  batch.inputs.resize(12, batch.inputs.front());
  batch = RefusingFirst(batch, batch.inputs.size());
  const auto answers = AnswersIn(folder, batch);
  ASSERT_EQ(answers.size(), batch.inputs.size());
  for (const auto& answer : answers) EXPECT_TRUE(answer.has_value());
  std::vector<std::string> want;
  for (int slot = 0; slot < 12; ++slot) {
    want.push_back("01234567-t1766900000000-1-" + std::string(slot < 10 ? "0" : "") + std::to_string(slot) + ".job");
  }
  EXPECT_EQ(test::FileNames(folder / "claimed"), want);

  // Each job carries the command's arguments, the source's digest, and the
  // fingerprint, flag, routing defaults and question of its transaction.
  const std::optional<ClusterJob> job =
      ParseClusterJob(net::test::ReadText(folder / "claimed" / "01234567-t1766900000000-1-11.job"));
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->mode, "transaction");
  EXPECT_EQ(job->args, std::vector<std::string>{"--rip-up-completion"});
  EXPECT_EQ(job->source_sha256, SettingsIn(folder).source_digest);
  const std::optional<TransactionPayload> payload = ParseTransactionPayload(job->payload);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->routing_defaults, "trace_width_mm = 0.25\n");
  EXPECT_EQ(payload->question, pipeline::SerialiseRipUpInput(batch.inputs[11]));
  EXPECT_FALSE(payload->fingerprint.empty());
}

TEST(FolderRunner, AnEmptyBatchWritesNothingButCountsItsRound) {
  net::test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path / "jobs";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  const test::Batch batch = test::FirstBatch(pipeline::testing::DetourBands(3));
  pipeline::CombinedRoutingOptions options = test::RipUpOptions();
  const pipeline::TransactionRunner runner = MakeFolderTransactionRunner(SettingsIn(folder), &options);
  const pipeline::RunnerLimits limits{nullptr, std::chrono::steady_clock::now() + 1h, {}};
  EXPECT_TRUE(runner(batch.board, {}, batch.config, limits).empty());
  EXPECT_EQ(test::FileNames(folder / "jobs"), std::vector<std::string>{});
  EXPECT_EQ(runner(batch.board, batch.inputs, batch.config, limits).size(), batch.inputs.size());
  EXPECT_TRUE(std::filesystem::exists(folder / "results" / "01234567-t1766900000000-2-0.copper"));
}

// A claimant that never answers: the round's last job is claimed as it
// appears (the runner takes its jobs in slot order) and left so. The
// questions before it keep nothing, so the round waits for it.
constexpr std::size_t kDeadSlot = 2;

struct DeadClaimant {
  explicit DeadClaimant(std::filesystem::path folder_in) : folder(std::move(folder_in)) {
    thread = std::thread([this] {
      while (!stop.load()) {
        if (ClaimClusterJob(folder, "01234567-t1766900000000-1-" + std::to_string(kDeadSlot), std::chrono::hours(1))) {
          claimed.store(true);
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~DeadClaimant() {
    stop.store(true);
    thread.join();
  }
  std::filesystem::path folder;
  std::atomic<bool> stop{false};
  std::atomic<bool> claimed{false};
  std::thread thread;
};

// Runs `round` on a fresh folder with a dead claimant until the claimant
// took its slot before the route's own thread did (on a loaded machine that
// thread may answer the questions ahead of it and take the slot first);
// `round` judges only a run where it did. False when it never did.
template <typename Round>
bool WithTheSlotHeldElsewhere(Round round) {
  return WithJobsHeld([&](const std::filesystem::path& folder, bool& held) {
    DeadClaimant dead(folder);
    round(folder, dead);
    held = dead.claimed.load();
  });
}

TEST(FolderRunner, AWaitForAJobClaimedElsewhereEndsOnCancelAtTheDeadlineAndAfterTheLease) {
  const test::Batch batch = RefusingFirst(test::FirstBatch(pipeline::testing::DetourBands(3)), kDeadSlot);
  ASSERT_EQ(batch.inputs.size(), kDeadSlot + 1);
  pipeline::CombinedRoutingOptions options = test::RipUpOptions();

  // Cancelled: the runner stops waiting, the answers it has stand.
  EXPECT_TRUE(WithTheSlotHeldElsewhere([&](const std::filesystem::path& folder, const DeadClaimant& dead) {
    routing::RoutingControl control;
    const pipeline::TransactionRunner runner = MakeFolderTransactionRunner(SettingsIn(folder), &options);
    std::atomic<bool> returned{false};
    std::thread cancel([&] {
      static_cast<void>(Await([&] { return dead.claimed.load() || returned.load(); }));
      control.Cancel();
    });
    const auto answers =
        runner(batch.board, batch.inputs, batch.config, {&control, std::chrono::steady_clock::now() + 1h, {}});
    returned.store(true);
    cancel.join();
    ASSERT_EQ(answers.size(), batch.inputs.size());
    if (dead.claimed.load()) {
      EXPECT_FALSE(answers[kDeadSlot].has_value());
    }
  }));
  // The deadline passes: the same.
  {
    net::test::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.path / "jobs";
    ASSERT_FALSE(PrepareJobFolder(folder).Refused());
    DeadClaimant dead(folder);
    const pipeline::TransactionRunner runner = MakeFolderTransactionRunner(SettingsIn(folder), &options);
    const auto answers = runner(batch.board, batch.inputs, batch.config, {nullptr, std::chrono::steady_clock::now(), {}});
    EXPECT_EQ(answers.size(), batch.inputs.size());
  }
  // The claimant's lease runs out: the job comes back and is answered here.
  EXPECT_TRUE(WithTheSlotHeldElsewhere([&](const std::filesystem::path& folder, const DeadClaimant&) {
    FolderRunnerSettings settings = SettingsIn(folder);
    settings.lease = 300ms;
    const pipeline::TransactionRunner runner = MakeFolderTransactionRunner(settings, &options);
    const auto answers =
        runner(batch.board, batch.inputs, batch.config, {nullptr, std::chrono::steady_clock::now() + 1h, {}});
    ASSERT_EQ(answers.size(), batch.inputs.size());
    for (const auto& answer : answers) EXPECT_TRUE(answer.has_value());
  }));
}

TEST(FolderRunner, AnAnswerMadeHereCountsWhenTheFolderWillNotTakeIt) {
  net::test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path / "jobs";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  const test::Batch batch = RefusingFirst(test::FirstBatch(pipeline::testing::DetourBands(3)), 2);
  // A folder in the place of every answer: no result can be published or read.
  for (std::size_t i = 0; i < batch.inputs.size(); ++i) {
    std::filesystem::create_directory(folder / "results" /
                                      ("01234567-t1766900000000-1-" + std::to_string(i) + ".copper"));
  }
  const auto answers = AnswersIn(folder, batch);
  ASSERT_EQ(answers.size(), batch.inputs.size());
  for (const auto& answer : answers) EXPECT_TRUE(answer.has_value());
}

TEST(FolderRunner, AnAnswerToAnotherQuestionIsNeverTakenForThisOnes) {
  net::test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path / "jobs";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  const test::Batch batch = test::FirstBatch(pipeline::testing::DetourBands(3));
  pipeline::RipUpTransactionOutcome planted;
  planted.accepted = batch.board;
  const std::string planted_text = pipeline::SerialiseRipUpOutcome(planted, batch.board);
  // Left by an earlier job of the id, or put there by hand.
  ASSERT_TRUE(
      WriteClusterResult(folder, "01234567-t1766900000000-1-0", EchoAnswer(std::string(64, '0'), planted_text)));
  const auto answers = AnswersIn(folder, batch);
  ASSERT_EQ(answers.size(), batch.inputs.size());
  // The job is answered afresh here.
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_NE(pipeline::SerialiseRipUpOutcome(*answers[0], batch.board), planted_text);
  const std::optional<ClusterJob> job =
      ParseClusterJob(net::test::ReadText(folder / "claimed" / "01234567-t1766900000000-1-0.job"));
  ASSERT_TRUE(job.has_value());
  EXPECT_TRUE(EchoedAnswer(JobDigest(*job), ReadClusterResult(folder, job->id).value_or("")).has_value());
}

TEST(FolderRunner, AJobThatCannotBeWrittenGivesUpTheBatch) {
  net::test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path / "jobs";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  std::filesystem::create_directory(folder / "jobs" / "01234567-t1766900000000-1-1.job");
  const test::Batch batch = test::FirstBatch(pipeline::testing::DetourBands(3));
  const auto answers = AnswersIn(folder, batch);
  ASSERT_EQ(answers.size(), batch.inputs.size());
  for (const auto& answer : answers) EXPECT_FALSE(answer.has_value());
}

}  // namespace
}  // namespace router::cluster
