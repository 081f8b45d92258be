// The cluster server over HTTP on 127.0.0.1, as a busy cluster uses it: 64
// clients submit jobs and poll them while 16 agents acquire, beat and
// complete them, every request signed, every change saved to a real store
// (WAL, synchronous=FULL) in a new folder of the system's temporary folder.
// Reported per run: jobs per second from first submit to last completed
// result, requests per second, the 99th percentile latency of submit,
// acquire and result, and the jobs lost or completed twice (both must be 0).
// The second case starts with 10,000 finished jobs in the table.
//
// BM_HeartbeatsWhileABlobUploads: 8 agents heartbeat every 20 ms (with the
// argument 4, four of them have a job in hand, whose heartbeats commit to
// the store; with 0 all are idle) while a client uploads three different
// 256 MiB blobs to the server's blob folder; reported are the 99th
// percentile and the longest heartbeat answer of each kind during the
// uploads, and the upload time. A blob written, synced and read back
// under the server's lock holds every heartbeat for as long.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster/protocol/agent_messages.h"
#include "cluster/protocol/job_messages.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/server/cluster_server.h"
#include "cluster/server/cluster_store.h"
#include "cluster_bench_support.h"
#include "core/json.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "net/temporary_folder.h"

namespace {

using namespace router;
using Clock = std::chrono::steady_clock;

// 64 clients with 8 jobs each make 512 jobs per run, the number the lost count is measured
// against.
constexpr int kClients = 64;
constexpr int kJobsPerClient = 8;
constexpr int kAgents = 16;

struct Answer {
  std::int32_t status = 0;
  std::string body;
};

// One Caller is shared by all threads of a run. Call is const and changes nothing but the atomic
// counter, which must be set and must outlive the threads.
struct Caller {
  std::uint16_t port = 0;
  std::string token;
  std::atomic<std::int64_t>* requests = nullptr;

  Answer Call(std::string_view method, const std::string& path, const std::string& body) const {
    // The signature covers method, path and body, so the very same values must go into the call
    // below. Signing happens inside Call, so the latencies measured around it include that cost.
    const cluster::SignedRequest signed_request = cluster::SignRequest(token, method, path, body, cluster::WallClockMs());
    const net::HttpResult result =
        net::HttpCall({"127.0.0.1", port}, method, path, body, "application/json", 30000,
                      {{std::string(cluster::kAuthHeaderName), signed_request.auth_header}});
    // Counted whatever the status, so refused requests are part of the requests per second too.
    ++*requests;
    return Answer{result.status, result.body};
  }
};

// Gives nothing for text that is not JSON and for JSON that is not an object, such as "[1]".
// Callers treat both like a failed answer.
std::optional<json::Members> Object(const std::string& text) {
  std::optional<json::Value> value = json::ParseDocument(text, nullptr);
  if (!value || value->Index() != json::kObjectIndex) return std::nullopt;
  return *std::get<json::kObjectIndex>(value->data);
}

// The index goes into the machine, instance and host names, so the agents of a run register as
// different machines.
cluster::RegisterRequest Registration(int index) {
  cluster::RegisterRequest registration;
  registration.version = std::string(cluster::ClientVersion());
  registration.machine_id = "bench-machine-" + std::to_string(index);
  registration.instance_id = "bench-instance-" + std::to_string(index);
  registration.hostname = "bench-" + std::to_string(index);
  registration.platform = "linux-x64";
  return registration;
}

// Runs clients and agents as threads against one server in this process. Clients submit all their
// jobs and then poll them, agents work until every client is done, and the two sets of job ids are
// compared after the join. The early returns all come before the first thread starts, as
// destroying a joinable std::thread ends the process.
void BM_ClusterOverHttp(benchmark::State& state) {
  const int finished_before = static_cast<int>(state.range(0));
  std::string error;
  const std::optional<std::filesystem::path> folder = net::MakeTemporaryFolder("quorvel-api-bench-", &error);
  if (!folder) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Declared outside the loop because the counters are set after it; each iteration overwrites
  // them, so the last one is reported.
  double jobs_per_s = 0, requests_per_s = 0, submit_p99 = 0, acquire_p99 = 0, result_p99 = 0;
  std::int64_t lost = 0, duplicates = 0;
  int run = 0;
  for (auto _ : state) {
    // A folder per iteration, run-1, run-2 and so on, so no run finds the jobs or the pairing file
    // of an earlier one.
    const std::filesystem::path state_folder = *folder / ("run-" + std::to_string(++run));
    std::unique_ptr<cluster::ClusterStore> store = cluster::OpenClusterStore(state_folder / "cluster.sqlite", error);
    if (!store) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Filled before `start` is taken, so this work does not lower jobs_per_s. The benchmark's own
    // time does include it, as it covers the whole loop body.
    router::bench::StoreFinishedJobs(*store, finished_before);
    cluster::ServerSettings settings;
    settings.pairing_file = state_folder / "pairing.json";
    cluster::ClusterServer server(settings, store.get(), {});
    // The handler holds `server` by reference. Declared after the server and the store, `http` is
    // destroyed before them.
    net::HttpServer http([&](const net::HttpRequest& request) { return server.Handle(request, cluster::WallClockMs()); });
    // Port 0 lets the system pick a free port, so http.Port() is read only after a successful
    // start.
    if (!http.Start({"127.0.0.1", 0}, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::atomic<std::int64_t> requests{0};
    const Caller caller{http.Port(), server.ClusterToken(), &requests};
    // Add is called from many threads without `mutex`, which guards only the two sets below.
    bench::Latencies submits, acquires, results;
    std::mutex mutex;
    std::set<std::int64_t> submitted;
    // A multiset, because a set would hide a job completed twice: its count must be able to reach
    // 2.
    std::multiset<std::int64_t> completed;
    // The agents' signal to stop: they leave their loop once it reaches kClients.
    std::atomic<int> clients_done{0};

    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int client = 0; client < kClients; ++client) {
      threads.emplace_back([&, client] {
        std::vector<std::int64_t> mine;
        for (int job = 0; job < kJobsPerClient; ++job) {
          const Clock::time_point sent = Clock::now();
          // The payload names client and job, so no two are alike: client 3, job 5 sends
          // {"client":3,"job":5}.
          const Answer answer = caller.Call("POST", "/v1/jobs",
                                            R"({"job_type":"route","payload":{"client":)" + std::to_string(client) +
                                                R"(,"job":)" + std::to_string(job) + "}}");
          submits.Add(Clock::now() - sent);
          const std::optional<json::Members> members = Object(answer.body);
          // A refused submit is not tried again. Its latency is already recorded, and its missing
          // id counts as lost at the end.
          if (answer.status != 201 || !members) continue;
          const std::int64_t id = json::IntegerField(*members, "job_id").value_or(0);
          mine.push_back(id);
          std::lock_guard lock(mutex);
          submitted.insert(id);
        }
        // One deadline for all jobs of the client. Once it has passed, the remaining ids are not
        // polled at all and the client still reports itself done, so a stuck job delays the run
        // but cannot hang it here.
        const Clock::time_point deadline = Clock::now() + std::chrono::minutes(5);
        for (const std::int64_t id : mine) {
          while (Clock::now() < deadline) {
            const std::optional<json::Members> job = Object(caller.Call("GET", "/v1/jobs/" + std::to_string(id), "").body);
            if (job && json::TextField(*job, "state") == "completed") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
        // Reached after the last poll and not after the last submit, so agents keep working while
        // any client still waits for a result.
        ++clients_done;
      });
    }
    for (int index = 0; index < kAgents; ++index) {
      threads.emplace_back([&, index] {
        const cluster::RegisterRequest registration = Registration(index);
        std::string message_error;
        const std::optional<cluster::RegisterResponse> registered = cluster::RegisterResponseFromJson(
            caller.Call("POST", "/v1/agent/register", cluster::ToJson(registration)).body, message_error);
        // An agent that could not register drops out and the others take its share. If none
        // registers, the clients wait until their deadline.
        if (!registered) return;
        const std::int64_t agent_id = registered->agent_id;
        // Tested only between jobs, so an agent with a job in hand delivers its result before it
        // leaves.
        while (clients_done.load() < kClients) {
          const Clock::time_point asked = Clock::now();
          const Answer work_answer = caller.Call(
              "POST", "/v1/jobs/acquire",
              cluster::ToJson(cluster::WorkRequest{agent_id, registration.instance_id, 1}));
          // Includes answers that brought no work, so acquire_p99 covers empty polls as well as
          // assignments.
          acquires.Add(Clock::now() - asked);
          const std::optional<cluster::WorkAssignment> work =
              cluster::WorkAssignmentFromJson(work_answer.body, message_error);
          // An unreadable answer is handled like one without a job: rest 2 ms, then ask again.
          if (!work || work->type != "job") {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
          }
          // One heartbeat per job, between acquire and result. Attempt and lease token are copied
          // from the assignment, here and in the result, so that both messages refer to this very
          // assignment. The heartbeat's answer is not looked at.
          cluster::Heartbeat beat;
          beat.agent_id = agent_id;
          beat.instance_id = registration.instance_id;
          beat.state = cluster::AgentState::Busy;
          beat.job_id = work->job_id;
          beat.attempt = work->attempt;
          beat.progress_permille = 500;
          beat.lease_token = work->lease_token;
          static_cast<void>(caller.Call("POST", "/v1/agent/heartbeat", cluster::ToJson(beat)));
          cluster::JobResult result;
          result.agent_id = agent_id;
          result.instance_id = registration.instance_id;
          result.job_id = work->job_id;
          result.attempt = work->attempt;
          result.runtime_ms = 1;
          // The literal is valid JSON, so the optional holds a value and may be dereferenced.
          result.result = *json::ParseDocument(R"({"copper":"done"})", nullptr);
          result.lease_token = work->lease_token;
          const Clock::time_point delivered = Clock::now();
          const Answer ack_answer =
              caller.Call("POST", "/v1/jobs/" + std::to_string(work->job_id) + "/result", cluster::ToJson(result));
          results.Add(Clock::now() - delivered);
          const std::optional<cluster::Acknowledgement> ack =
              cluster::AcknowledgementFromJson(ack_answer.body, message_error);
          // Only a first, accepted delivery counts as completed. An answer marked duplicate is
          // left out, so an id is in `completed` twice only if the server accepted it twice as
          // new.
          if (ack && ack->accepted && !ack->duplicate) {
            std::lock_guard lock(mutex);
            completed.insert(work->job_id);
          }
        }
      });
    }
    // After the join no other thread touches the sets, so they are read below without the mutex.
    for (std::thread& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    http.Stop();

    // Two kinds of loss are added: ids handed out but never completed, and submits that gave no
    // id. With 510 ids of 512 recorded and one of them not completed, lost is 1 + 2 = 3.
    lost = 0;
    for (const std::int64_t id : submitted) lost += completed.count(id) == 0;
    duplicates = 0;
    for (const std::int64_t id : submitted) duplicates += completed.count(id) > 1 ? 1 : 0;
    lost += kClients * kJobsPerClient - static_cast<std::int64_t>(submitted.size());
    jobs_per_s = static_cast<double>(completed.size()) / seconds;
    requests_per_s = static_cast<double>(requests.load()) / seconds;
    submit_p99 = submits.P99Ms();
    acquire_p99 = acquires.P99Ms();
    result_p99 = results.P99Ms();
  }
  // The error_code form does not throw, so a folder that cannot be removed does not fail the
  // benchmark.
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
  state.counters["jobs_per_s"] = jobs_per_s;
  state.counters["requests_per_s"] = requests_per_s;
  state.counters["submit_p99_ms"] = submit_p99;
  state.counters["acquire_p99_ms"] = acquire_p99;
  state.counters["result_p99_ms"] = result_p99;
  state.counters["jobs_lost"] = static_cast<double>(lost);
  state.counters["completed_twice"] = static_cast<double>(duplicates);
  state.SetLabel("store synchronous=FULL, " + std::to_string(finished_before) + " finished jobs before");
}

// Bytes of a blob that no other upload of the run has.
std::string BlobBytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  // Fills whole 8-byte words; up to 7 bytes at the end would stay zero, but 256 MiB divides
  // evenly. Different seeds give the uploads different contents.
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + at, &word, 8);
  }
  return bytes;
}

// Sets up the agents one by one on this thread, then lets each beat on a thread of its own while
// this thread uploads. `uploading` decides which beats are measured and `done` ends the beaters.
void BM_HeartbeatsWhileABlobUploads(benchmark::State& state) {
  constexpr int kBeatingAgents = 8;
  const int busy_agents = static_cast<int>(state.range(0));
  constexpr int kUploads = 3;
  // 256 * 2^20 = 268,435,456 bytes.
  constexpr std::size_t kBlobBytes = std::size_t{256} << 20;
  std::string error;
  const std::optional<std::filesystem::path> folder = net::MakeTemporaryFolder("quorvel-blob-bench-", &error);
  if (!folder) {
    state.SkipWithError(error.c_str());
    return;
  }
  double busy_p99 = 0, busy_max = 0, idle_p99 = 0, idle_max = 0, upload_s = 0;
  for (auto _ : state) {
    std::unique_ptr<cluster::ClusterStore> store = cluster::OpenClusterStore(*folder / "cluster.sqlite", error);
    if (!store) {
      state.SkipWithError(error.c_str());
      return;
    }
    cluster::ServerSettings settings;
    settings.pairing_file = *folder / "pairing.json";
    settings.blobs_dir = *folder / "blobs";
    cluster::ClusterServer server(settings, store.get(), {});
    net::HttpServer http([&](const net::HttpRequest& request) { return server.Handle(request, cluster::WallClockMs()); });
    if (!http.Start({"127.0.0.1", 0}, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Not reported here, but Call adds to the counter through its pointer, so one must exist.
    std::atomic<std::int64_t> requests{0};
    const Caller caller{http.Port(), server.ClusterToken(), &requests};
    std::string message_error;
    struct BeatingAgent {
      cluster::RegisterRequest registration;
      std::int64_t agent_id = 0;
      cluster::WorkAssignment work;  // type "job" for an agent with a job in hand
    };
    std::vector<BeatingAgent> agents;
    for (int index = 0; index < kBeatingAgents; ++index) {
      const cluster::RegisterRequest registration = Registration(index);
      const std::optional<cluster::RegisterResponse> registered = cluster::RegisterResponseFromJson(
          caller.Call("POST", "/v1/agent/register", cluster::ToJson(registration)).body, message_error);
      if (!registered) {
        state.SkipWithError("an agent was not registered");
        return;
      }
      cluster::WorkAssignment work;
      // The first `busy_agents` agents each submit a job and acquire at once. No other agent asks
      // in between, as this all runs on one thread.
      if (index < busy_agents) {
        static_cast<void>(caller.Call("POST", "/v1/jobs", R"({"job_type":"route","payload":{}})"));
        work = cluster::WorkAssignmentFromJson(
                   caller.Call("POST", "/v1/jobs/acquire",
                               cluster::ToJson(cluster::WorkRequest{registered->agent_id, registration.instance_id, 1}))
                       .body,
                   message_error)
                   .value_or(cluster::WorkAssignment{});
      }
      agents.push_back(BeatingAgent{registration, registered->agent_id, work});
    }
    // Made before the beaters start, so generating 768 MiB does not disturb the heartbeats. All
    // three stay in memory until the iteration ends.
    const std::vector<std::string> blobs = {BlobBytes(kBlobBytes, 1), BlobBytes(kBlobBytes, 2),
                                            BlobBytes(kBlobBytes, 3)};
    bench::Latencies busy, idle;
    std::atomic<bool> uploading{false};
    std::atomic<bool> done{false};
    std::vector<std::thread> beaters;
    for (const BeatingAgent& agent : agents) {
      // `agent` is captured by copy, so each thread has its own, and `work` refers to that copy.
      beaters.emplace_back([&, agent] {
        const cluster::WorkAssignment& work = agent.work;
        cluster::Heartbeat beat;
        beat.agent_id = agent.agent_id;
        beat.instance_id = agent.registration.instance_id;
        // Busy or idle follows from the assignment received, not from the index, so an agent that
        // was given no job beats and is counted as idle.
        beat.state = work.type == "job" ? cluster::AgentState::Busy : cluster::AgentState::Idle;
        if (work.type == "job") {
          beat.job_id = work.job_id;
          beat.attempt = work.attempt;
          beat.lease_token = work.lease_token;
        }
        while (!done.load()) {
          // Runs 1, 2, up to 999 and then 0, so each beat reports another progress than the one
          // before.
          beat.progress_permille = (beat.progress_permille + 1) % 1000;
          // The flag is read before sending and again after the answer, and a beat counts only if
          // it was up both times. A beat sent before the first upload, or answered after the last,
          // is left out.
          const bool counted = uploading.load();
          const Clock::time_point sent = Clock::now();
          static_cast<void>(caller.Call("POST", "/v1/agent/heartbeat", cluster::ToJson(beat)));
          if (counted && uploading.load()) (work.type == "job" ? busy : idle).Add(Clock::now() - sent);
          // The pause follows the answer, so a slow answer stretches the interval: an answer of 30
          // ms means 50 ms between beats.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    // Gives all beaters time to get going before the first upload. Their beats are not counted
    // yet, as `uploading` is still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Clock::time_point start = Clock::now();
    for (const std::string& bytes : blobs) {
      uploading.store(true);
      // Signed and sent by hand because Call sends its body as application/json and with a tenth
      // of this timeout.
      const cluster::SignedRequest signed_request =
          cluster::SignRequest(caller.token, "POST", "/v1/blobs", bytes, cluster::WallClockMs());
      const net::HttpResult stored =
          net::HttpCall({"127.0.0.1", caller.port}, "POST", "/v1/blobs", bytes, "application/octet-stream", 300000,
                        {{std::string(cluster::kAuthHeaderName), signed_request.auth_header}});
      uploading.store(false);
      // Notes the error without returning: the beaters are still running and must be joined, so
      // control has to reach the lines below.
      if (stored.status != 201) state.SkipWithError(("an upload was refused: " + stored.body).c_str());
    }
    // The mean per upload, signing included: 6 s for all three gives 2 s.
    upload_s = std::chrono::duration<double>(Clock::now() - start).count() / kUploads;
    // Must come before the join, since the beaters loop until they see it.
    done.store(true);
    for (std::thread& thread : beaters) thread.join();
    // The server stops only after the beaters have ended, so no heartbeat is sent to a closed
    // port.
    http.Stop();
    busy_p99 = busy.P99Ms();
    busy_max = busy.MaxMs();
    idle_p99 = idle.P99Ms();
    idle_max = idle.MaxMs();
  }
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
  state.counters["busy_beat_p99_ms"] = busy_p99;
  state.counters["busy_beat_max_ms"] = busy_max;
  state.counters["idle_beat_p99_ms"] = idle_p99;
  state.counters["idle_beat_max_ms"] = idle_max;
  state.counters["upload_s"] = upload_s;
  state.SetLabel("3 uploads of 256 MiB, 8 agents beating every 20 ms (" + std::to_string(busy_agents) +
                 " with a job), store synchronous=FULL");
}

// One iteration, as each already holds three uploads and many beats. The argument is the number of
// agents with a job.
BENCHMARK(BM_HeartbeatsWhileABlobUploads)->Arg(4)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The argument is the number of finished jobs stored beforehand, so comparing the two cases shows
// what a long job table costs.
BENCHMARK(BM_ClusterOverHttp)->Arg(0)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
