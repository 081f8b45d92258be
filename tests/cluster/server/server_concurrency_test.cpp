/*
 * Calls one server from several threads and checks that it neither loses or doubles work nor makes
 * one caller wait for another without need. The first case lets clients, agents and a ticking
 * clock run freely and judges the records once all threads have been joined. The other two build
 * one exact overlap each: a blob write held open while other requests arrive, and a log function
 * that calls back into the server. A helper with a time limit tells a blocked call from a finished
 * one, so that a lock held too long is reported as a failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/server/cluster_server.h"
#include "core/platform.h"
#include "server_test_support.h"

namespace router::cluster {
namespace {

// Many threads on one server: clients submit, agents acquire, beat and
// complete, some agents go quiet in the middle of an attempt (its lease
// runs out, or they ask for new work) and deliver that attempt's result
// late, while a tick thread moves the clock and expires leases.
TEST(ServerConcurrency, EveryJobCompletesExactlyOnceUnderManyThreads) {
  constexpr int kClients = 8;
  constexpr int kJobsPerClient = 40;
  constexpr int kAgents = 8;
  constexpr int kJobs = kClients * kJobsPerClient;
  constexpr int kMaxRounds = 200000;  // a bound on each loop, not a time limit

  ServerSettings settings;
  // Without backups a job has one running attempt at a time, so a second attempt comes only from
  // the first being given up.
  settings.backups = false;
  test::MemoryStore store;
  ClusterServer server(settings, &store, {});
  std::atomic<std::int64_t> clock{1'000'000'000};
  std::atomic<int> completions{0};
  std::atomic<int> clients_done{0};
  std::atomic<bool> stop{false};

  std::mutex ids_mutex;
  std::vector<std::int64_t> ids;
  std::vector<std::thread> threads;
  for (int client = 0; client < kClients; ++client) {
    threads.emplace_back([&, client] {
      for (int n = 0; n < kJobsPerClient; ++n) {
        SubmitRequest request;
        request.job_type = "route";
        request.max_attempts = 1000;  // quiet agents must not make a job give up
        request.payload = json::Value(std::int64_t{client * 1000 + n});
        const Answer<std::int64_t> answer = server.Submit(request, clock.load());
        ASSERT_TRUE(answer.value);
        // The lock guards only the list of ids. The submit above runs outside it, so the clients
        // do meet each other inside the server.
        const std::lock_guard lock(ids_mutex);
        ids.push_back(*answer.value);
      }
      // A failed ASSERT above leaves this thread before the count is raised. The ticker then ends
      // through its bound on rounds and still sets stop, so the joins return.
      ++clients_done;
    });
  }
  // There is one list for each agent, and all are made before the threads start. A thread touches
  // only the list at its own index, so no lock is needed.
  std::vector<std::vector<WorkAssignment>> late(kAgents);
  for (int index = 0; index < kAgents; ++index) {
    threads.emplace_back([&, index] {
      RegisterRequest request;
      request.version = "0.1.10";
      request.machine_id = "machine-" + std::to_string(index);
      request.instance_id = "instance-" + std::to_string(index);
      request.hostname = "host-" + std::to_string(index);
      const Answer<RegisterResponse> registered = server.Register(request, clock.load(), "127.0.0.1");
      ASSERT_TRUE(registered.value);
      const std::int64_t agent = registered.value->agent_id;
      int taken = 0;
      for (int round = 0; round < kMaxRounds && !stop.load(); ++round) {
        const Answer<WorkAssignment> work = server.Acquire(WorkRequest{agent, request.instance_id, 1}, clock.load());
        ASSERT_TRUE(work.value);
        if (work.value->type != "job") {
          std::this_thread::yield();
          continue;
        }
        const WorkAssignment& assignment = *work.value;
        // Each fifth job taken is put aside without a beat or a result, and after a third, sixth
        // or ninth one the oldest held job is delivered. Job 5, for example, comes in after job 6,
        // when the agent has already asked for new work.
        if (++taken % 5 == 0) {
          late[index].push_back(assignment);  // goes quiet; delivers much later
          continue;
        }
        Heartbeat heartbeat;
        heartbeat.agent_id = agent;
        heartbeat.instance_id = request.instance_id;
        heartbeat.state = AgentState::Busy;
        heartbeat.job_id = assignment.job_id;
        heartbeat.attempt = assignment.attempt;
        heartbeat.progress_permille = 500;
        heartbeat.lease_token = assignment.lease_token;
        ASSERT_TRUE(server.Beat(heartbeat, clock.load(), "127.0.0.1").value);
        const auto deliver = [&](const WorkAssignment& leased) {
          JobResult result{agent, request.instance_id, leased.job_id, leased.attempt, 10, json::Value(true),
                           leased.lease_token};
          const Answer<Acknowledgement> ack = server.Complete(result, clock.load());
          ASSERT_TRUE(ack.value);
          // A late result may be turned down or reported as a duplicate because another attempt
          // finished first. Those answers are valid and are simply not counted.
          if (ack.value->accepted && !ack.value->duplicate) ++completions;
        };
        deliver(assignment);
        if (taken % 3 == 0 && !late[index].empty()) {
          deliver(late[index].front());
          late[index].erase(late[index].begin());
        }
      }
      // What is still held comes in last: every such job has completed.
      for (const WorkAssignment& leased : late[index]) {
        JobResult result{agent, request.instance_id, leased.job_id, leased.attempt, 10, json::Value(true),
                         leased.lease_token};
        const Answer<Acknowledgement> ack = server.Complete(result, clock.load());
        ASSERT_TRUE(ack.value);
        if (ack.value->accepted && !ack.value->duplicate) ++completions;
      }
    });
  }
  std::thread ticker([&] {
    for (int round = 0; round < kMaxRounds && !stop.load(); ++round) {
      // fetch_add returns the value from before the addition, so 1000 is added again to give the
      // tick the new time.
      server.Tick(clock.fetch_add(1000) + 1000);
      // Testing for at least kJobs instead of exactly kJobs lets the run end even if a job was
      // counted twice; the exact check after the joins then reports it.
      if (clients_done.load() == kClients && completions.load() >= kJobs) stop = true;
      std::this_thread::yield();
    }
    // Covers the case where the rounds run out first: the agents still see stop and leave their
    // loops.
    stop = true;
  });
  // The agents are joined first. They end because the ticker sets stop, so the ticker must still
  // be running freely at this point.
  for (std::thread& thread : threads) thread.join();
  ticker.join();

  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(completions.load(), kJobs);
  ClusterServerInspector inspect(server);
  std::map<std::int64_t, int> completed_attempts;
  for (const AttemptRecord& attempt : inspect.Attempts()) {
    // Counts completed attempts by job, which finds a double completion in the server's own
    // records even if the answers to the agents looked right.
    if (attempt.outcome == "completed") ++completed_attempts[attempt.job_id];
  }
  for (const std::int64_t id : ids) {
    const JobRecord& job = inspect.Job(id);
    EXPECT_EQ(job.state, JobState::Completed) << id;
    EXPECT_EQ(completed_attempts[id], 1) << id;
  }
}

// Asks `call` on a thread of its own; true when it came back within 10 s.
// Otherwise `release` lets whatever holds it up go before the thread is
// joined.
bool ComesBack(const std::function<void()>& call, const std::function<void()>& release = {}) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  const bool back = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The release has to come before the join, since a call that is still held up would keep the
  // join waiting. The result was taken beforehand, so a call that returns only after the release
  // still counts as blocked.
  if (!back && release) release();
  thread.join();
  return back;
}

// Holds an upload inside its write to disk and meanwhile sends a beat, a request for work and a
// lookup of another blob. Each must be answered while the write is still open, which is possible
// only if the write holds no lock that they need.
TEST(ServerConcurrency, ABlobBeingWrittenHoldsUpNoOtherRequest) {
  net::test::ScratchFolder scratch;
  ServerSettings settings;
  settings.blobs_dir = scratch.path / "blobs";
  test::MemoryStore store;
  ClusterServer server(settings, &store, {});
  RegisterRequest request;
  request.version = "0.1.10";
  request.machine_id = "m";
  request.instance_id = "i";
  const std::int64_t agent = server.Register(request, test::kT0, "10.0.0.1").value->agent_id;
  // The blob's write stalls, as a slow or busy disk does.
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool go_on = false;
  const platform::ScopedFailureHook hook([&](platform::SystemCall call, const std::filesystem::path& path) {
    // Only writes into the blob folder are stopped; other steps pass straight through.
    if (call != platform::SystemCall::Write || path.parent_path() != settings.blobs_dir) return 0;
    std::unique_lock lock(mutex);
    writing = true;
    changed.notify_all();
    // Waiting gives the mutex back, so the main thread can see writing and later set go_on. That
    // flag stays set, so any further write of the same upload does not stop again.
    changed.wait(lock, [&] { return go_on; });
    return 0;
  });
  std::thread upload([&] { EXPECT_TRUE(server.PutBlob(std::string(1 << 20, 'b'), test::kT0).value); });
  {
    // The requests below must not start before the upload is inside its write, or they could
    // finish early and prove nothing.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return writing; });
  }
  // Sets the flag under the mutex so that the waiting hook cannot miss it. Calling this more than
  // once changes nothing, and that may happen, since each check can use it as its release before
  // the final call.
  const auto let_the_write_go_on = [&] {
    {
      std::lock_guard lock(mutex);
      go_on = true;
    }
    changed.notify_all();
  };
  Heartbeat beat;
  beat.agent_id = agent;
  beat.instance_id = "i";
  EXPECT_TRUE(ComesBack([&] { EXPECT_TRUE(server.Beat(beat, test::kT0 + 1, {}).value); }, let_the_write_go_on));
  EXPECT_TRUE(ComesBack(
      [&] { EXPECT_EQ(server.Acquire(WorkRequest{agent, "i", 1}, test::kT0 + 2).value->type, "no_work"); },
      let_the_write_go_on));
  EXPECT_TRUE(ComesBack([&] { EXPECT_FALSE(server.GetBlob(std::string(64, 'c'))); }, let_the_write_go_on));
  let_the_write_go_on();
  upload.join();
}

TEST(ServerConcurrency, TheLogFunctionIsCalledWithoutTheLock) {
  // A log function that reads the server, as a host's window might: it
  // would wait for ever on a lock its own caller holds.
  ClusterServer* reader = nullptr;
  std::vector<std::string> seen;
  ClusterServer server(ServerSettings{}, nullptr, [&](const std::string& line) {
    // The pointer is still null while the server is being built, so a line logged by the
    // constructor does not reach into an unfinished object.
    if (reader != nullptr) seen.push_back(line + " / " + std::to_string(reader->Agents().size()));
  });
  reader = &server;
  RegisterRequest request;
  request.version = "0.1.10";
  request.machine_id = "m";
  request.instance_id = "i";
  request.hostname = "h";
  EXPECT_TRUE(ComesBack([&] { EXPECT_TRUE(server.Register(request, test::kT0, "10.0.0.1").value); }));
  ASSERT_FALSE(seen.empty());
  // The 1 at the end is the number of agents the log function saw, so the agent was already
  // registered when the line was passed on. The list is read after ComesBack has joined its
  // thread, so it needs no lock.
  EXPECT_EQ(seen.front(), "[Server] Agent 1 registered from h / 1");
}

}  // namespace
}  // namespace router::cluster
