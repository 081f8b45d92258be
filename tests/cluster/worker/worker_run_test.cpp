// A worker's start and end: the state folder's lock, the local API's port,
// the exit codes a server's answers lead to, and the identity file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/lan/discovery.h"
#include "cluster/worker/worker_files.h"
#include "net/file_lock.h"
#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace test;

// Runs workers against servers scripted in the test and judges them by exit code, log lines,
// requests the server saw and files left behind. A script answers by path: registration gets the
// text built here, a work request gets what the case is about, and the other paths get a harmless
// answer. Where an answer ends the run, Run is called on the test's own thread; where the test
// must act meanwhile, a RunningWorker is joined after the stop flag or an interrupt. Flags and
// clocks handed over by pointer are declared before the worker, so that they outlive it.
std::string Registered(std::int64_t agent_id, const std::string& machine_id, bool paired = false,
                       const std::string& token = {}) {
  RegisterResponse response;
  response.agent_id = agent_id;
  response.machine_id = machine_id;
  response.heartbeat_interval_ms = 50;
  response.paired = paired;
  if (paired) {
    response.cluster_id = "cluster-0123456789";
    response.pairing_token = token;
  }
  return ToJson(response);
}

// Reads the machine id out of a registration, so that the scripted answer can repeat the one the
// worker chose for itself. A body that does not parse gives an empty id and no failure here.
std::string MachineOf(const net::HttpRequest& request) {
  std::string error;
  const std::optional<RegisterRequest> read = RegisterRequestFromJson(request.body, error);
  return read ? read->machine_id : std::string();
}

TEST(WorkerRun, ASecondWorkerOnOneStateFolderEndsWithThree) {
  net::test::ScratchFolder folder;
  const std::filesystem::path state = folder.path / "agent";
  std::filesystem::create_directories(state);
  // The test plays the first worker itself and holds the lock to its end, so the lock has to
  // conflict even between two holders in one process.
  const net::FileLock first(state / "quorvel-agent.lock");
  ASSERT_TRUE(first.Held());
  SinkLines sink;
  cluster::Worker worker(SettingsFor({"127.0.0.1", 1}, "", state, sink), ProbeTable());
  EXPECT_EQ(worker.Run(), kWorkerFolderLocked);
  // The refusal is the whole log: the run ends before it has anything else to report.
  ASSERT_EQ(sink.All().size(), 1u);
  EXPECT_NE(sink.All()[0].find("[Worker] error: another worker is using " + state.string() +
                               "; give each worker its own --state-dir"),
            std::string::npos);
  // The folder belongs to the holder of the lock, so the refused worker must not have written an
  // identity into it.
  EXPECT_FALSE(std::filesystem::exists(state / "quorvel-agent.json"));
}

TEST(WorkerRun, ABusyListenPortEndsWithTwoBeforeAnyServerIsAsked) {
  const std::string token = NewClusterToken();
  ScriptedServer server(token, [](const net::HttpRequest&) { return std::make_pair(200, std::string("{}")); });
  // Port 0 lets the system choose a free port. This server then occupies it for the whole test, so
  // the worker's own attempt to listen there has to fail.
  net::HttpServer taken([](const net::HttpRequest&) { return net::HttpResponse{}; });
  std::string error;
  ASSERT_TRUE(taken.Start({"127.0.0.1", 0}, &error)) << error;
  net::test::ScratchFolder folder;
  SinkLines sink;
  WorkerSettings settings = SettingsFor(server.Endpoint(), token, folder.path, sink);
  settings.listen = net::Endpoint{"127.0.0.1", taken.Port()};
  cluster::Worker worker(settings, ProbeTable());
  EXPECT_EQ(worker.Run(), kWorkerCannotListen);
  EXPECT_TRUE(sink.Mentions("error: cannot answer probes on 127.0.0.1:" + std::to_string(taken.Port()) + ": "));
  // The local port is taken before registration, so a worker that cannot listen never appears at
  // the server.
  EXPECT_TRUE(server.Seen().empty());
}

TEST(WorkerRun, ServerAnswersEndTheRunWithTheirCodes) {
  struct Case {
    const char* name;
    int register_status;
    std::string acquire_answer;
    int code;
    const char* line;
  };
  // Neither this assignment nor the draining one carries a job; each is an answer to a work
  // request that ends the run.
  WorkAssignment update_required;
  update_required.type = "update_required";
  update_required.reason = "this server needs 9.9.9";
  WorkAssignment draining;
  draining.type = "draining";
  const Case cases[] = {
      {"protocol", 426, "", kWorkerProtocolRefused, "error: the server does not speak protocol 1: no such protocol"},
      {"update", 200, ToJson(update_required), kWorkerUpdateRequired,
       "error: the server requires an update: this server needs 9.9.9"},
      {"drain", 200, ToJson(draining), kWorkerStopped, "the server is draining this agent; stopping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = NewClusterToken();
    ScriptedServer server(token, [&](const net::HttpRequest& request) {
      if (request.path == "/v1/agent/register") {
        // A refusal carries plain text as its body, and the worker repeats it: status 426 with "no
        // such protocol" must give a log line ending in those words. No work request follows,
        // which is why that case leaves its acquire answer empty.
        return c.register_status == 200 ? std::make_pair(200, Registered(5, MachineOf(request)))
                                        : std::make_pair(c.register_status, std::string("no such protocol"));
      }
      if (request.path == "/v1/jobs/acquire") return std::make_pair(200, c.acquire_answer);
      // Heartbeats land here too; an empty command list gives the worker nothing to do.
      return std::make_pair(200, std::string(R"({"commands":[]})"));
    });
    net::test::ScratchFolder folder;
    SinkLines sink;
    cluster::Worker worker(SettingsFor(server.Endpoint(), token, folder.path, sink), ProbeTable());
    EXPECT_EQ(worker.Run(), c.code);
    EXPECT_TRUE(sink.Mentions(c.line));
    // Being told to update only ends this run with its code; the worker asks for no update by
    // itself.
    EXPECT_TRUE(server.SeenAt("/v1/updates").empty());
  }
}

TEST(WorkerRun, TheStopFlagEndsTheRunWithSixWithoutStopped) {
  const std::string token = NewClusterToken();
  std::atomic<bool> stop{false};
  ScriptedServer server(token, [&](const net::HttpRequest& request) {
    if (request.path == "/v1/agent/register") return std::make_pair(200, Registered(5, MachineOf(request)));
    if (request.path == "/v1/jobs/acquire") {
      // The flag goes up while the worker still waits for this answer, so it is set before the 30
      // s wait the answer asks for can begin.
      stop.store(true);
      return std::make_pair(200, std::string(R"({"type":"no_work","retry_after_ms":30000,"reason":"empty"})"));
    }
    return std::make_pair(200, std::string(R"({"commands":[]})"));
  });
  net::test::ScratchFolder folder;
  SinkLines sink;
  WorkerSettings settings = SettingsFor(server.Endpoint(), token, folder.path, sink);
  settings.stop = &stop;
  cluster::Worker worker(settings, ProbeTable());
  EXPECT_EQ(worker.Run(), kWorkerStopFlag);
  EXPECT_TRUE(sink.Mentions("no job for this agent: empty"));
  // A run ended by the flag has its own exit code, and no log line may contain this word, whatever
  // else the line says.
  EXPECT_FALSE(sink.Mentions("stopped"));
}

// An ephemeral worker's folder goes with its run, also a run stopped before
// it ever registered.
TEST(WorkerRun, AnEphemeralWorkerStoppedEarlyLeavesNoFolder) {
  SinkLines sink;
  // The flag is up before the run begins, so the address below, where no server was started, does
  // not matter.
  std::atomic<bool> stop{true};
  // The state folder is left empty here, so the worker has to choose one of its own.
  WorkerSettings settings = SettingsFor({"127.0.0.1", 1}, "", {}, sink);
  settings.ephemeral = true;
  settings.stop = &stop;
  cluster::Worker worker(settings, {});
  // The Impl is run directly because the test needs the path of the chosen folder after the run
  // has ended.
  cluster::Worker::Impl impl(worker);
  EXPECT_EQ(impl.Run(), kWorkerStopFlag);
  // An empty path never exists, so without this check the next one would pass even if no folder
  // had been chosen.
  ASSERT_FALSE(impl.state_folder.empty());
  EXPECT_FALSE(std::filesystem::exists(impl.state_folder));
}

TEST(WorkerRun, TheIdentityIsASecretFileAndTheTokenStaysOutOfTheLog) {
  const std::string learned = NewClusterToken();
  ScriptedServer server(learned, [&](const net::HttpRequest& request) {
    if (request.path == "/v1/agent/register") {
      // The worker starts without a token and learns it from this answer, so whatever the identity
      // file holds later came over the wire.
      return std::make_pair(200, Registered(9, MachineOf(request), true, learned));
    }
    // Every other path gets the draining answer, so the run ends by itself at the first work
    // request.
    return std::make_pair(200, std::string(R"({"type":"draining"})"));
  });
  net::test::ScratchFolder folder;
  SinkLines sink;
  server.enrols = true;
  WorkerSettings settings = SettingsFor(server.Endpoint(), "", folder.path / "agent", sink);
  cluster::Worker worker(settings, ProbeTable());
  EXPECT_EQ(worker.Run(), kWorkerStopped);
  const std::filesystem::path identity = folder.path / "agent" / "quorvel-agent.json";
  struct stat status {};
  ASSERT_EQ(stat(identity.c_str(), &status), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const Identity read = IdentityFromText(ReadFile(identity).value_or(""));
  EXPECT_EQ(read.token, learned);
  EXPECT_EQ(read.agent_id, 9);
  EXPECT_EQ(read.cluster_id, "cluster-0123456789");
  // Only the first eight characters of the cluster's id are shown: "cluster-0123456789" appears as
  // "cluster-", followed at once by the agent.
  EXPECT_TRUE(sink.Mentions("paired with cluster cluster- as Agent 9"));
  // The pairing line and all the others are searched, since the token must not slip out through
  // any of them.
  for (const std::string& line : sink.All()) {
    EXPECT_EQ(line.find(learned), std::string::npos) << line;
  }
  // The next start presents the same machine and agent.
  EXPECT_EQ(cluster::Worker(settings, ProbeTable()).Run(), kWorkerStopped);
  std::string error;
  // The last registration seen is the second run's. Its settings name no agent, so the 9 it
  // presents can only have been read back from the identity file.
  const std::optional<RegisterRequest> again =
      RegisterRequestFromJson(server.SeenAt("/v1/agent/register").back().body, error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->machine_id, read.machine_id);
  EXPECT_EQ(again->agent_id, 9);
}

TEST(WorkerRun, AForgottenAgentRegistersAgainBeforeItsNextWorkRequest) {
  const std::string token = NewClusterToken();
  std::atomic<int> acquires{0};
  std::vector<std::string> order;
  std::mutex mutex;
  ScriptedServer server(token, [&](const net::HttpRequest& request) {
    {
      // Heartbeats and work requests can reach the handler on different threads, so the list of
      // paths needs the lock.
      std::lock_guard lock(mutex);
      order.push_back(request.path);
    }
    if (request.path == "/v1/agent/register") return std::make_pair(200, Registered(5, MachineOf(request)));
    if (request.path == "/v1/jobs/acquire") {
      // The first work request is told that the agent is unknown, the second that it is draining.
      // The run can therefore reach its normal end only if the worker recovers from the 404.
      return ++acquires == 1 ? std::make_pair(404, std::string(R"({"error":"UNKNOWN_AGENT"})"))
                             : std::make_pair(200, std::string(R"({"type":"draining"})"));
    }
    return std::make_pair(200, std::string(R"({"commands":[]})"));
  });
  net::test::ScratchFolder folder;
  SinkLines sink;
  cluster::Worker worker(SettingsFor(server.Endpoint(), token, folder.path, sink), ProbeTable());
  EXPECT_EQ(worker.Run(), kWorkerStopped);
  std::vector<std::string> calls;
  for (const std::string& path : order) {
    // Heartbeats come at their own pace and may fall anywhere between the other calls, so they are
    // left out of the order compared.
    if (path != "/v1/agent/heartbeat") calls.push_back(path);
  }
  // Exactly one new registration stands between the two work requests; asking again without it, or
  // registering twice, would change this list.
  EXPECT_EQ(calls, (std::vector<std::string>{"/v1/agent/register", "/v1/jobs/acquire", "/v1/agent/register",
                                             "/v1/jobs/acquire"}));
}

TEST(WorkerRun, DiscoveryTakesOnlyAServerThatProvesTheToken) {
  for (const bool same_token : {true, false}) {
    SCOPED_TRACE(same_token);
    const std::string token = NewClusterToken();
    ScriptedServer server(token, [&](const net::HttpRequest& request) {
      if (request.path == "/v1/agent/register") return std::make_pair(200, Registered(5, MachineOf(request)));
      return std::make_pair(200, std::string(R"({"type":"draining"})"));
    });
    DiscoveryResponder responder;
    std::string error;
    // The responder always announces the right port. In the second round it holds a freshly made
    // token, so its answer cannot prove the one the worker has.
    ASSERT_TRUE(responder.Start({"127.0.0.1", 0}, {}, server.Endpoint().port, same_token ? token : NewClusterToken(),
                                false, &error))
        << error;
    net::test::ScratchFolder folder;
    SinkLines sink;
    std::atomic<bool> stop{false};
    // No server address is given, which leaves discovery as the only way to find one.
    WorkerSettings settings = SettingsFor({}, token, folder.path, sink);
    settings.discover = true;
    settings.discovery_port = responder.Port();
    // The query goes to the loopback address alone, so the test neither depends on the local
    // network nor disturbs it.
    settings.discovery_addresses = {"127.0.0.1"};
    // The lowest level lets the line about an unanswered query through, whatever its severity.
    settings.log_level = LogLevel::Debug;
    settings.stop = &stop;
    RunningWorker running(settings, ProbeTable());
    if (same_token) {
      EXPECT_EQ(running.Join(), kWorkerStopped);
      EXPECT_TRUE(sink.Mentions("found the server at " + server.Endpoint().Str() + " by discovery"));
    } else {
      // A worker that finds no server does not give up, so the test waits for the line and then
      // ends the run with the flag.
      EXPECT_TRUE(WaitUntil([&] { return sink.Mentions("no server answered the discovery query"); }));
      stop.store(true);
      EXPECT_EQ(running.Join(), kWorkerStopFlag);
      // The server was up and its port was announced, yet without the proof the worker must not
      // send it even a registration.
      EXPECT_TRUE(server.Seen().empty());
    }
  }
}

TEST(WorkerRun, AnIdleWorkerAsksForWorkAsSoonAsAHeartbeatReachesItsReturnedServer) {
  const std::string token = NewClusterToken();
  std::atomic<int> acquires{0};
  std::atomic<bool> stop{false};
  ScriptedServer server(token, [&](const net::HttpRequest& request) {
    if (request.path == "/v1/agent/register") return std::make_pair(200, Registered(5, MachineOf(request)));
    if (request.path == "/v1/jobs/acquire") {
      ++acquires;
      // A wait far longer than the test: only the server's return ends it.
      return std::make_pair(200, std::string(R"({"type":"no_work","retry_after_ms":600000,"reason":"empty"})"));
    }
    return std::make_pair(200, std::string(R"({"commands":[]})"));
  });
  net::test::ScratchFolder folder;
  SinkLines sink;
  WorkerSettings settings = SettingsFor(server.Endpoint(), token, folder.path, sink);
  settings.stop = &stop;
  RunningWorker running(settings, ProbeTable());
  // After this first request the worker is idle, in a wait of ten minutes.
  ASSERT_TRUE(WaitUntil([&] { return acquires.load() == 1; }));
  // The server goes away for two heartbeats and comes back.
  const std::size_t beats = server.SeenAt("/v1/agent/heartbeat").size();
  // The server seems away although it still listens: unsigned answers do not count as reaching it,
  // while the heartbeats go on arriving and can be counted.
  server.sign_answers = false;
  EXPECT_TRUE(WaitUntil([&] { return server.SeenAt("/v1/agent/heartbeat").size() >= beats + 2; }));
  server.sign_answers = true;
  EXPECT_TRUE(WaitUntil([&] { return acquires.load() >= 2; }));
  stop.store(true);
  EXPECT_EQ(running.Join(), kWorkerStopFlag);
}

// One Ctrl-C of a worker whose undelivered result stands on disk ends it at
// once, wherever it waits for the server: in the job's own delivery, when it
// sends the result again before asking for work, and when it sends one kept
// by an earlier run before it registers.
TEST(WorkerRun, OneInterruptEndsAWorkerWhoseUndeliveredResultIsKept) {
  // The number of the result post picks the place of the interrupt. The third falls among the
  // tries of the job's own delivery, and the eighteenth comes after those have been given up. With
  // a kept record, the fourth is still a try made before registration.
  const struct {
    const char* what;
    bool kept_before;  // a record of an earlier run waits in the state folder
    int interrupted_at;  // the result post during which Ctrl-C comes
  } cases[] = {
      {"in the job's delivery", false, 3},
      {"before the next work request", false, 18},
      {"before registering", true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string token = NewClusterToken();
    // The back-offs run on this clock, so many failed posts cost little real time and the time
    // spent after the interrupt can be measured.
    FakeClock clock;
    std::atomic<std::int32_t> interrupts{0};
    std::atomic<int> posts{0};
    std::atomic<std::int64_t> interrupted_ms{0};
    std::atomic<int> acquires{0};
    ScriptedServer server(
        token,
        [&](const net::HttpRequest& request) {
          if (request.path == "/v1/agent/register") return std::make_pair(200, Registered(5, MachineOf(request)));
          if (request.path == "/v1/jobs/acquire") return std::make_pair(200, FirstRequestGetsAProbe(++acquires, 600000));
          // The counter rises only for result posts, as the path is compared first, and it meets
          // the chosen number once, so exactly one interrupt is given.
          if (request.path == "/v1/jobs/1/result" && ++posts == c.interrupted_at) {
            // The time is noted before the interrupt is raised; the other way round, the worker
            // could act on it before the time was stored.
            interrupted_ms.store(clock.ms.load());
            interrupts.store(1);
          }
          return std::make_pair(200, std::string(R"({"commands":[]})"));
        },
        &clock);
    // The server takes heartbeats and work requests, never the result.
    server.unsigned_for = [](const std::string& path) { return path == "/v1/jobs/1/result"; };
    net::test::ScratchFolder folder;
    // The name is the job's id and its attempt, here job 1 on its first attempt. Both kinds of
    // case end with this same file.
    const std::filesystem::path pending = folder.path / "pending" / "1-1.json";
    if (c.kept_before) {
      // The body is what an earlier run would have posted: its instance id is not this run's, and
      // the job and attempt match the file's name.
      const std::string body =
          R"({"agent_id":5,"instance_id":"old","job_id":1,"attempt":1,"result":{},"lease_token":"lease-1"})";
      // The record also names this test's server as the one the job was leased from.
      ASSERT_TRUE(WriteFileAtomically(
          pending, PendingRecordText(PendingRecord{"result", 1, body, LeasingServerText(server.Endpoint()), ""})));
    }
    SinkLines sink;
    WorkerSettings settings = SettingsFor(server.Endpoint(), token, folder.path, sink);
    settings.clock = clock.Clock();
    settings.interrupts = &interrupts;
    RunningWorker running(settings, ProbeTable());
    EXPECT_EQ(running.Join(), kWorkerStopped);
    // This proves that the chosen post was reached; a run that ended earlier for another reason
    // would leave the count at 0.
    ASSERT_EQ(interrupts.load(), 1);
    // It waited out no back-off after the interrupt.
    EXPECT_LT(clock.ms.load() - interrupted_ms.load(), 1000);
    // The result was never accepted, so its record must survive the interrupt for a later run to
    // send.
    EXPECT_TRUE(std::filesystem::exists(pending));
  }
}

TEST(WorkerRun, TheJobFoldersOfAKilledRunAreRemovedAtTheNextStart) {
  const std::string token = NewClusterToken();
  ScriptedServer server(token, [&](const net::HttpRequest& request) {
    if (request.path == "/v1/agent/register") return std::make_pair(200, Registered(5, MachineOf(request)));
    return std::make_pair(200, std::string(R"({"type":"draining"})"));
  });
  net::test::ScratchFolder folder;
  // As a run killed in the middle of two jobs leaves them.
  for (const std::filesystem::path& left : {folder.path / "scratch" / "7-1", folder.path / "scratch" / "8-2" / "in"}) {
    std::filesystem::create_directories(left);
    net::test::WriteText(left / "board.kicad_pcb", "(kicad_pcb)");
  }
  SinkLines sink;
  cluster::Worker worker(SettingsFor(server.Endpoint(), token, folder.path, sink), ProbeTable());
  EXPECT_EQ(worker.Run(), kWorkerStopped);
  // Here and below the whole job folder must be gone, with the file in it and, for 8-2, the nested
  // folder too.
  EXPECT_FALSE(std::filesystem::exists(folder.path / "scratch" / "7-1"));
  EXPECT_FALSE(std::filesystem::exists(folder.path / "scratch" / "8-2"));
  // The count is of job folders: 7-1 and 8-2 make two, and the folder inside 8-2 adds nothing.
  EXPECT_TRUE(sink.Mentions("removed 2 job folder(s) a stopped run left in " + (folder.path / "scratch").string()));
}

}  // namespace
}  // namespace router::cluster
