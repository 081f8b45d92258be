/*
 * Checks how a cluster host gets an agent on its own machine: by taking over one already
 * installed, by starting a program of its own, or not at all. Two tests cover the pure functions
 * that work out the job count and the command line. The others start a real ClusterHost and then
 * read its note, recent lines, agent count and process. FakeAgent stands in for the started
 * program and records what it was given, while InstalledAgent answers the host's datagrams from a
 * thread of its own. The last test runs the real agent program and sends a job through it.
 */
#include "cluster/host/local_agents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "cluster/host/cluster_host.h"
#include "cluster/lan/lan_agent.h"
#include "core/json.h"
#include "host_test_support.h"
#include "net/child_process.h"
#include "net/host_addresses.h"
#include "net/udp_socket.h"

namespace router::cluster {
namespace {

using test::Eventually;
using test::FakeAgent;
using test::HasLine;
using test::PrivateSettings;
using test::ScratchFolder;
using test::SharedSettings;

TEST(LocalAgentJobsTest, WorkedOutFromCoresThreadsAndMemory) {
  struct Case {
    std::int32_t agent_jobs;
    std::size_t cores;
    std::uint32_t threads;
    std::uint64_t memory_mb;
    std::int64_t expected;
  };
  // Where no count is set, the smaller of the limits wins. In the first row 4096 / 512 gives 8,
  // below the 16 threads; in the third, 100000 MB would allow 195 jobs, so the threads decide, and
  // -3 counts as unset just as 0 does. In the fifth, 100 / 512 is 0 and is raised to 1.
  const Case cases[] = {
      {0, 0, 16, 4096, 8},   // one job per 512 MB
      {0, 0, 16, 0, 16},     // memory unknown: the threads
      {-3, 0, 16, 100000, 16},
      {0, 7, 16, 100000, 7},  // pinned: one job per core left to agents
      {0, 0, 16, 100, 1},     // never below one
      {3, 7, 16, 512, 3},     // a count that is set stands, memory or not
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalAgentJobs(c.agent_jobs, c.cores, c.threads, c.memory_mb), c.expected)
        << c.agent_jobs << " " << c.cores << " " << c.threads << " " << c.memory_mb;
  }
}

TEST(SpawnArgumentsTest, WritesTheWorkerCommandLine) {
  SpawnPlan plan;
  plan.server_port = 50123;
  plan.name = "BENCH-window";
  plan.state_dir = "/tmp/state/agents/window";
  plan.jobs = 6;
  plan.run_benchmark = false;
  plan.parent_pid = 4242;
  EXPECT_EQ(SpawnArguments(plan),
            (std::vector<std::string>{"--server", "127.0.0.1:50123", "--ephemeral", "--state-dir",
                                      "/tmp/state/agents/window", "--jobs", "6", "--listen", "127.0.0.1:0",
                                      "--beacon-port", "0", "--no-internet-updates", "--name", "BENCH-window",
                                      "--no-benchmark", "--exit-with-parent", "4242"}));
  // The same plan is used again, so the port, state folder and job count carry over from above. An
  // empty name, a parent pid of 0 and a wanted benchmark each drop their flags instead of writing
  // an empty value.
  plan.cluster = "lab";
  plan.pin_cores = true;
  plan.run_benchmark = true;
  plan.parent_pid = 0;
  plan.name.clear();
  const std::vector<std::string> arguments = SpawnArguments(plan);
  // The first 12 elements, from --server to --no-internet-updates, are the fixed part already
  // compared above; only what follows them depends on the changed fields.
  const std::vector<std::string> tail(arguments.begin() + 12, arguments.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--cluster", "lab", "--pin-cores", "--leave-first-core"}));
  EXPECT_EQ(AgentProgramIn("/opt/quorvel"), std::filesystem::path("/opt/quorvel/quorvel_cli"));
}

// The command line of a running process, its arguments one per element.
std::vector<std::string> CommandLineOf(std::int64_t pid) {
  // Linux ends each argument in this file with a NUL byte, so arguments that contain spaces stay
  // whole.
  const std::string text = test::ReadText("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each NUL closes one element, so an empty argument is kept as an empty string. Text after the
  // last NUL would be dropped, and empty text gives an empty vector, which the caller takes as a
  // sign to look again.
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

TEST(LocalAgentsTest, StartedAgentGetsTheTokenOnlyInItsEnvironment) {
  ScratchFolder scratch;
  FakeAgent agent(scratch.path);
  ClusterHostSettings settings = PrivateSettings(scratch.path / "state");
  settings.local_agents = true;
  settings.agent_program = agent.program;
  settings.agent_jobs = 1;
  settings.agent_benchmark = false;
  settings.cluster = "lab";
  ClusterHost host;
  std::string error;
  ASSERT_TRUE(host.Start(settings, error)) << error;
  // The script writes env.txt first and renames argv.txt into place last, so once this holds both
  // files are complete and can be read without a further wait.
  ASSERT_TRUE(agent.Started());
  const std::string token = host.ClusterToken();
  // The length is settled before the searches below, since a blank token would let the environment
  // check pass on the variable's name alone.
  ASSERT_EQ(token.size(), 64u);

  const std::filesystem::path log = scratch.path / "state" / "logs" / "window-agent.log";
  EXPECT_EQ(host.local_agent_count, 1u);
  EXPECT_EQ(host.LocalAgentsNote(),
            "started an agent process (1 job(s) at once); it ends with the window; its log: " + log.string());
  EXPECT_TRUE(HasLine(host.RecentLines(), "[Server] " + host.LocalAgentsNote()));
  EXPECT_EQ(host.Summary(), "the window's own, on loopback port " + std::to_string(host.listen_port) + ", 1 agent(s) here");

  EXPECT_EQ(agent.Arguments(),
            (std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(host.listen_port), "--ephemeral",
                                      "--state-dir", (scratch.path / "state" / "agents" / "window").string(), "--jobs",
                                      "1", "--listen", "127.0.0.1:0", "--beacon-port", "0", "--no-internet-updates",
                                      "--name", net::HostName() + "-window", "--cluster", "lab", "--no-benchmark",
                                      "--exit-with-parent", std::to_string(::getpid())}));
  EXPECT_TRUE(HasLine(agent.Environment(), "QUORVEL_CLUSTER_TOKEN=" + token));
  // No command line of the child (what `ps` shows every user) holds it.
  ASSERT_TRUE(host.agent_process.Running());
  // Copied now because the check after Stop needs the number of the process that was running.
  const std::int64_t pid = host.agent_process.pid;
  // While the fake agent's shell turns into its sleep, the system shows no
  // command line at all; either side of that it shows one.
  std::vector<std::string> shown;
  // The condition also stores what it read, so `shown` keeps the first command line that was not
  // empty.
  EXPECT_TRUE(Eventually([&] { return !(shown = CommandLineOf(pid)).empty(); }));
  // Both are needed: by now the process may have become `sleep 300`, whose command line says
  // nothing about how the agent was started, while the script's record holds the arguments it was
  // really given.
  for (const std::vector<std::string>& command : {agent.Arguments(), shown}) {
    // Without this, an empty list would pass the loop below with nothing checked.
    ASSERT_FALSE(command.empty());
    for (const std::string& argument : command) EXPECT_EQ(argument.find(token), std::string::npos) << argument;
  }
  EXPECT_FALSE(HasLine(host.RecentLines(), token));

  EXPECT_TRUE(host.Stop());
  EXPECT_EQ(host.local_agent_count, 0u);
  // The script sleeps for 300 seconds, so a process that is gone this early was ended by Stop and
  // did not run out by itself.
  EXPECT_FALSE(net::ProcessAlive(pid));
}

TEST(LocalAgentsTest, NotesWhenNoAgentIsStarted) {
  ScratchFolder scratch;
  struct Case {
    const char* what;
    bool local_agents;
    bool program;
    int start_fault;
    // Only the beginning is compared, because a refused start goes on with text that depends on
    // the run.
    std::string note;  // its beginning
  };
  const Case cases[] = {
      {"switched off", false, true, 0, "this machine routes nothing for the server (its agents are switched off)"},
      {"no program", true, false, 0, "no agent program to start, so this machine routes nothing for the server"},
      {"start refused", true, true, EACCES, "could not start this machine's agent: could not start "},
  };
  FakeAgent agent(scratch.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClusterHostSettings settings = PrivateSettings(scratch.path / c.what);
    settings.local_agents = c.local_agents;
    if (c.program) settings.agent_program = agent.program;
    ClusterHost host;
    std::string error;
    // The fault stays set until it is cleared, so it is put back to 0 before the assertion: a
    // failed ASSERT leaves the test at once and would let the fault reach later process starts.
    net::SetProcessStartFaultForTesting(c.start_fault);
    const bool started = host.Start(settings, error);
    net::SetProcessStartFaultForTesting(0);
    // Having no agent is not a failure of the host: Start succeeds in all three cases, and the
    // reason is given only in the note.
    ASSERT_TRUE(started) << error;
    EXPECT_EQ(host.LocalAgentsNote().rfind(c.note, 0), 0u) << host.LocalAgentsNote();
    EXPECT_TRUE(HasLine(host.RecentLines(), "[Server] " + c.note));
    EXPECT_EQ(host.local_agent_count, 0u);
    EXPECT_FALSE(host.agent_process.Running());
    EXPECT_EQ(host.Summary(), "the window's own, on loopback port " + std::to_string(host.listen_port));
  }
  // The cases share one fake agent and its folder, so a single look after the loop covers them
  // all.
  EXPECT_FALSE(std::filesystem::exists(agent.argv_file));
}

TEST(LocalAgentsTest, LooksForAnInstalledAgentOnlyWhenAsked) {
  ScratchFolder scratch;
  // A silent beacon port: it sees every datagram sent to it.
  net::UdpSocket beacon;
  std::string error;
  ASSERT_TRUE(beacon.Open({"127.0.0.1", 0}, &error)) << error;
  for (const bool take_installed : {false, true}) {
    SCOPED_TRACE(take_installed);
    FakeAgent agent(scratch.path);
    // Both rounds use the same folder. The argv.txt left by the first would make Started() true in
    // the second before its agent had run.
    std::filesystem::remove(agent.argv_file);
    ClusterHostSettings settings = PrivateSettings(scratch.path / (take_installed ? "take" : "no-take"));
    settings.local_agents = true;
    settings.agent_program = agent.program;
    settings.agent_jobs = 2;
    settings.take_installed = take_installed;
    settings.installed_beacon_port = beacon.Port();
    settings.installed_scan_ms = 50;
    ClusterHost host;
    ASSERT_TRUE(host.Start(settings, error)) << error;
    // No wait is needed, as the host sends its query and finishes the scan within Start; the
    // datagram is already queued on the socket.
    const std::optional<net::UdpSocket::Datagram> sent = beacon.Receive(0);
    EXPECT_EQ(sent.has_value(), take_installed);
    if (sent) {
      EXPECT_NE(sent->text.find("quorvel_agents"), std::string::npos) << sent->text;
    }
    // Nobody answered, so nothing is said of a take and the agent starts.
    EXPECT_FALSE(HasLine(host.RecentLines(), "did not answer the take"));
    EXPECT_TRUE(agent.Started());
    // The count follows agent_jobs, here 2, although the host holds a single agent process.
    EXPECT_EQ(host.local_agent_count, 2u);
    // A scan sends one query only, and with no answer to it no take follows.
    EXPECT_FALSE(beacon.Receive(0));
  }
}

// An installed agent's beacon on a port of its own: it lists one agent,
// keeps the take it is sent and, when asked to, answers that it followed.
class InstalledAgent {
 public:
  InstalledAgent(std::string server, bool follows) : follows_(follows) {
    agent_.machine_id = "machine-installed";
    agent_.name = "desk agent";
    agent_.server = std::move(server);
    std::string error;
    EXPECT_TRUE(socket_.Open({"127.0.0.1", 0}, &error)) << error;
    // Started last, because Answer reads the agent's description and the socket as soon as it
    // runs.
    thread_ = std::thread([this] { Answer(); });
  }
  ~InstalledAgent() {
    // The flag must be set before the join, or the loop would never end. Joining here also keeps
    // the thread from using members that are being destroyed.
    stop_ = true;
    thread_.join();
  }

  [[nodiscard]] std::uint16_t Port() const { return socket_.Port(); }
  [[nodiscard]] std::optional<cluster::TakeRequest> Take() {
    // The answering thread may be writing the take at this moment, so the copy is made under the
    // lock.
    std::lock_guard lock(mutex_);
    return take_;
  }

 private:
  void Answer() {
    while (!stop_) {
      // The 20 ms limit lets the loop look at stop_ regularly even when nothing arrives, which
      // bounds the wait in the destructor.
      const std::optional<net::UdpSocket::Datagram> datagram = socket_.Receive(20);
      if (!datagram) continue;
      const std::optional<json::Value> document = json::ParseDocument(datagram->text, nullptr);
      // The object is held through a pointer, so it is tested for null before the dereference
      // below. Anything but a JSON object is ignored without a reply.
      if (!document || document->Index() != json::kObjectIndex || !std::get<json::kObjectIndex>(document->data)) continue;
      const json::Members& members = *std::get<json::kObjectIndex>(document->data);
      const net::Endpoint sender{datagram->sender, datagram->sender_port};
      if (cluster::IsLanListingQuery(members)) {
        (void)socket_.SendTo(sender, cluster::LanAgentAnswer(agent_));
      } else if (std::optional<cluster::TakeRequest> take = cluster::TakeRequestFromJson(members)) {
        {
          // Stored before the reply goes out, so that a host whose Start returns on that reply
          // finds Take() already filled. The lock is released before sending.
          std::lock_guard lock(mutex_);
          take_ = take;
        }
        // An agent that does not follow stays silent but has still kept the take, which lets a
        // test tell an ignored take from one that was never sent.
        if (follows_) (void)socket_.SendTo(sender, cluster::TakeReply(take->machine_ids));
      }
    }
  }

  // Filled in before the thread starts and only read after that, so it needs no lock.
  cluster::LanAgent agent_;
  const bool follows_;
  net::UdpSocket socket_;
  std::atomic<bool> stop_{false};
  // Guards take_, which the answering thread writes and the test's thread reads.
  std::mutex mutex_;
  std::optional<cluster::TakeRequest> take_;
  std::thread thread_;
};

// A program to start is given as well, so a test can see whether the host took the installed agent
// or fell back to its own.
ClusterHostSettings TakingSettings(const std::filesystem::path& state, const FakeAgent& agent,
                                   const InstalledAgent& installed) {
  ClusterHostSettings settings = PrivateSettings(state);
  settings.local_agents = true;
  settings.take_installed = true;
  settings.agent_program = agent.program;
  settings.agent_jobs = 1;
  settings.cluster = "lab";
  settings.installed_beacon_port = installed.Port();
  return settings;
}

TEST(LocalAgentsTest, TakesOverTheInstalledAgentThatFollows) {
  struct Case {
    std::string served;
    std::string note;
  };
  // The note names the former server only when its address has a host part: ":8888" has a port
  // alone and reads the same as no server.
  const Case cases[] = {
      {"10.0.0.5:8888", "took the agent installed here (desk agent), which served 10.0.0.5:8888"},
      {":8888", "took the agent installed here (desk agent)"},
      {"", "took the agent installed here (desk agent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served);
    ScratchFolder scratch;
    // Declared before the host, so it is destroyed after it and can answer for as long as the host
    // exists.
    InstalledAgent installed(c.served, true);
    FakeAgent agent(scratch.path);
    ClusterHost host;
    std::string error;
    ASSERT_TRUE(host.Start(TakingSettings(scratch.path / "state", agent, installed), error)) << error;
    EXPECT_EQ(host.LocalAgentsNote(), c.note);
    EXPECT_TRUE(HasLine(host.RecentLines(), "[Server] " + c.note));
    EXPECT_EQ(host.local_agent_count, 1u);
    // A program was available, so no running process means that the take replaced the start.
    EXPECT_FALSE(host.agent_process.Running());
    // The take names this host on loopback and is signed with its token.
    const std::optional<cluster::TakeRequest> take = installed.Take();
    ASSERT_TRUE(take);
    EXPECT_EQ(take->machine_ids, std::vector<std::string>{"machine-installed"});
    EXPECT_EQ(take->server_address, "127.0.0.1");
    EXPECT_EQ(take->server_port, host.listen_port);
    EXPECT_EQ(take->cluster, "lab");
    EXPECT_TRUE(cluster::TakeMacMatches(host.ClusterToken(), *take));
    // A taken agent is not the host's to stop; it only stops counting it.
    EXPECT_TRUE(host.Stop());
    EXPECT_EQ(host.local_agent_count, 0u);
  }
}

TEST(LocalAgentsTest, StartsItsOwnAgentWhenTheInstalledOneIgnoresTheTake) {
  ScratchFolder scratch;
  InstalledAgent installed("10.0.0.5:8888", false);
  FakeAgent agent(scratch.path);
  ClusterHost host;
  std::string error;
  ASSERT_TRUE(host.Start(TakingSettings(scratch.path / "state", agent, installed), error)) << error;
  // The take did arrive, so what leads to the fallback is the missing reply and not a scan that
  // found nobody.
  EXPECT_TRUE(installed.Take());
  EXPECT_TRUE(HasLine(host.RecentLines(), "[Server] the agent installed here did not answer the take; starting one"));
  EXPECT_TRUE(agent.Started());
  EXPECT_EQ(host.local_agent_count, 1u);
  EXPECT_EQ(host.LocalAgentsNote().rfind("started an agent process (1 job(s) at once)", 0), 0u);
}

TEST(LocalAgentsTest, RealAgentRegistersAndRunsAProbeJob) {
  ScratchFolder scratch;
  ClusterHostSettings settings = PrivateSettings(scratch.path / "state");
  settings.local_agents = true;
  settings.agent_program = QUORVEL_CLI_PROGRAM;
  settings.agent_jobs = 1;
  settings.agent_benchmark = false;
  settings.heartbeat_ms = 200;
  ClusterHost host;
  std::string error;
  ASSERT_TRUE(host.Start(settings, error)) << error;
  ASSERT_EQ(host.local_agent_count, 1u) << host.LocalAgentsNote();
  const std::filesystem::path log = scratch.path / "state" / "logs" / "window-agent.log";
  // Start returns before the agent has registered, hence the wait. The agent's log is printed on
  // failure because its errors appear in that other process.
  ASSERT_TRUE(Eventually([&] { return !host.Server()->Agents().empty(); })) << test::ReadText(log);
  EXPECT_EQ(host.Server()->Agents().front().name, net::HostName() + "-window");

  cluster::SubmitRequest request;
  request.job_type = "probe";
  request.payload = *json::ParseDocument(R"({"duration_ms":10,"steps":1})", nullptr);
  const auto submitted = host.Server()->Submit(request, cluster::WallClockMs());
  ASSERT_TRUE(submitted.value) << submitted.refusal.code;
  // Only Completed ends the wait, so a job that ends in another state shows up as a timeout after
  // 30 seconds.
  ASSERT_TRUE(Eventually([&] {
    const std::optional<cluster::JobRecord> job = host.Server()->Job(*submitted.value);
    return job && job->state == cluster::JobState::Completed;
  })) << test::ReadText(log);
  EXPECT_TRUE(host.Stop());
}

}  // namespace
}  // namespace router::cluster
