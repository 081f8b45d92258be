// The agent's command line, the service layer with systemctl replaced, and
// the real quorvel_agent program stopped by signals.

#include "agent/agent_entry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../cli/cli_child.h"
#include "agent_test_support.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/update/release_feed.h"

namespace router::agent {
namespace {

namespace fs = std::filesystem;
using namespace testing;

using Words = std::vector<std::string>;

// Each entry breaks the line in its own way, such as a missing "--", no worker arguments after it,
// an unknown option, an empty word or an option without its value.
TEST(AgentArgumentsTest, LinesThatDoNotParse) {
  const std::vector<Words> lines = {
      {},
      {"--exe", "cli", "--state-dir", "s"},
      {"--install-service", "--exe", "cli", "--state-dir", "s"},
      {"--run-service", "--exe", "cli", "--state-dir", "s", "--"},
      {"--exe", "cli", "--state-dir", "s", "--verbose", "--", "--server", "discover"},
      {"--state-dir", "s", "--", "--server", "discover"},
      {"--exe", "cli", "", "--state-dir", "s", "--", "--server", "discover"},
      {"--exe", "cli", "--state-dir", "s", "--", "--server", "discover", "--state"},  // fine: the worker's
      {"--state-dir", "s", "--exe"},
  };
  for (std::size_t index = 0; index < lines.size(); ++index) {
    SCOPED_TRACE(index);
    // Position 7 is the one entry that parses, because the unknown "--state" stands after "--" and
    // is not the agent's to judge. An entry inserted before it shifts this number.
    EXPECT_EQ(ParseAgentArguments(lines[index]).has_value(), index == 7);
  }
}

TEST(AgentArgumentsTest, ModesAndWorkerArguments) {
  // Removing needs neither a state folder nor "--" with worker arguments, unlike the other lines
  // of these tests.
  const std::optional<AgentArguments> uninstall = ParseAgentArguments({"--exe", "cli", "--uninstall-service"});
  ASSERT_TRUE(uninstall.has_value());
  EXPECT_EQ(uninstall->mode, "--uninstall-service");

  // Two rules in one line: of two modes the later one counts, and the first "--" ends the agent's
  // own options, so the second one is passed on as a plain worker argument.
  const std::optional<AgentArguments> last_wins = ParseAgentArguments(
      {"--run-service", "--exe", "cli", "--state-dir", "S", "--install-service", "--", "--server", "--", "-x"});
  ASSERT_TRUE(last_wins.has_value());
  EXPECT_EQ(last_wins->mode, "--install-service");
  EXPECT_EQ(last_wins->exe, "cli");
  EXPECT_EQ(last_wins->worker_arguments, (Words{"--server", "--", "-x"}));

  struct Case {
    Words given;
    Words completed;
  };
  // Shows that just what is missing is added, at the end, with the state folder before
  // "--auto-update". A worker's own "--state-dir T" keeps its place and value, and a line that has
  // both comes back unchanged.
  const std::vector<Case> cases = {
      {{"--server", "discover"}, {"--server", "discover", "--state-dir", "S", "--auto-update"}},
      {{"--server", "h:1", "--state-dir", "T"}, {"--server", "h:1", "--state-dir", "T", "--auto-update"}},
      {{"--auto-update", "--state-dir", "T"}, {"--auto-update", "--state-dir", "T"}},
  };
  for (const Case& c : cases) {
    // A copy, because CompleteWorkerArguments changes the words in place.
    Words words = c.given;
    CompleteWorkerArguments(words, "S");
    EXPECT_EQ(words, c.completed);
  }
}

TEST(AgentEntryTest, ABadLinePrintsTheUsageAndExits2) {
  std::ostringstream out;
  std::ostringstream err;
  // The option lacks its value, so the line fails in parsing and nothing is started.
  EXPECT_EQ(RunAgent({"--exe"}, out, err), 2);
  EXPECT_EQ(err.str(),
            std::string(kUsageLine1) + "\n" + std::string(kUsageLine2) + "\n" + std::string(kUsageLine3) + "\n");
  EXPECT_EQ(out.str(), "");
}

// Asked for, the usage and the version go to standard output with exit 0;
// with anything beside them they are a bad line.
TEST(AgentEntryTest, HelpAndVersionAnswerOnStandardOutput) {
  for (const char* word : {"--help", "-h"}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunAgent({word}, out, err), 0) << word;
    // Just the beginning is compared, since the help goes on after the usage lines with a
    // description of the options.
    EXPECT_TRUE(out.str().starts_with(std::string(kUsageLine1) + "\n")) << out.str();
    EXPECT_NE(out.str().find("  --state-dir <dir>"), std::string::npos) << out.str();
    EXPECT_EQ(err.str(), "");
  }
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunAgent({"--version"}, out, err), 0);
  EXPECT_EQ(out.str(), cluster::update::VersionLine("quorvel_agent") + "\n");
  EXPECT_TRUE(out.str().starts_with("quorvel_agent " + std::string(cluster::ClientVersion()) + " (")) << out.str();
  EXPECT_EQ(err.str(), "");
  std::ostringstream bad_out;
  std::ostringstream bad_err;
  EXPECT_EQ(RunAgent({"--version", "--exe"}, bad_out, bad_err), 2);
}

// The service layer with the system's parts replaced: root or not, the
// systemctl calls recorded, the unit and state folders in a scratch folder.
struct Service {
  // Declared first because the constructor builds the hook folders from its path; being destroyed
  // last, it also outlives the hooks.
  ScratchFolder scratch;
  // Read through the hook at the time of the call, so a test can change it after construction.
  bool root = true;
  std::vector<Words> calls;
  ServiceHooks hooks;

  Service() {
    // The hooks hold this object's address, so a Service must not be copied or moved: the copy's
    // hooks would still record into the first one.
    hooks.is_root = [this] { return root; };
    hooks.systemctl = [this](const Words& arguments) {
      calls.push_back(arguments);
      // Reported as the exit code of systemctl, so installs go through unless a test puts in
      // another hook.
      return 0;
    };
    hooks.unit_folder = scratch.path / "units";
    hooks.state_dir = scratch.path / "var-lib";
  }
  fs::path Unit() const { return *hooks.unit_folder / "quorvel-agent.service"; }
};

// Compares the whole unit, so any change to a setting has to be made here too. The worker's name
// shows the quoting: systemd expands % and $ in ExecStart and reads backslash escapes inside
// quotes, so % becomes %%, $ becomes $$, and a quote or backslash gets a backslash before it.
TEST(AgentServiceTest, TheUnitStartsThisProgramWithEveryWordQuoted) {
  std::string error;
  const std::optional<std::string> unit = ServiceUnitText(
      {"/opt/quorvel/quorvel_agent", "/var/lib/quorvel-agent/bin/quorvel_cli",
       {"--server", "discover", "--name", "lab \"A\" 100% $HOME\\x", "--state-dir", "/var/lib/quorvel-agent",
        "--auto-update"}},
      error);
  ASSERT_TRUE(unit.has_value()) << error;
  EXPECT_EQ(*unit,
            "[Unit]\n"
            "Description=Routes PCBs for a Quorvel cluster: finds the server on the network and takes jobs.\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "User=quorvel\n"
            "StateDirectory=quorvel-agent\n"
            "ExecStart=\"/opt/quorvel/quorvel_agent\" \"--run-service\" \"--exe\" "
            "\"/var/lib/quorvel-agent/bin/quorvel_cli\" \"--state-dir\" \"/var/lib/quorvel-agent\" \"--\" "
            "\"--server\" \"discover\" \"--name\" \"lab \\\"A\\\" 100%% $$HOME\\\\x\" \"--state-dir\" "
            "\"/var/lib/quorvel-agent\" \"--auto-update\"\n"
            "Restart=on-failure\n"
            "RestartSec=10s\n"
            "KillMode=mixed\n"
            "TimeoutStopSec=15\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  // A line end in a worker argument would add settings of its own.
  EXPECT_FALSE(ServiceUnitText({"/a", "/b", {"--name", "x\nExecStartPre=/bin/evil"}}, error).has_value());
  EXPECT_EQ(error, "the service's command line cannot hold a control character");
}

// Exit code 3 stands for a line that parsed but could not be carried out. The empty call list and
// the missing unit show that the refusal comes before anything is changed.
TEST(AgentServiceTest, InstallingAndRemovingNeedRoot) {
  Service service;
  service.root = false;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunAgent({"--install-service", "--exe", QUORVEL_AGENT_PROGRAM, "--state-dir", "s", "--", "--server", "discover"},
                     out, err, {}, service.hooks),
            3);
  EXPECT_EQ(err.str(), "error: installing the service needs root\n");
  // Emptied so that the next comparison sees the second message alone.
  err.str("");
  EXPECT_EQ(RunAgent({"--uninstall-service"}, out, err, {}, service.hooks), 3);
  EXPECT_EQ(err.str(), "error: removing the service needs root\n");
  EXPECT_TRUE(service.calls.empty());
  EXPECT_FALSE(fs::exists(service.Unit()));
}

// Takes one service through its whole life: installed, installed again over itself, removed, and
// removed once more when nothing is left.
TEST(AgentServiceTest, InstallWritesTheUnitCopiesTheWorkerAndStartsIt) {
  Service service;
  const fs::path worker = service.scratch.path / "quorvel_cli";
  WriteScript(worker, "exit 0\n");
  std::ostringstream out;
  std::ostringstream err;
  // The given state folder has no effect on an install; the service keeps its state in the folder
  // from the hooks, which the checks below look for.
  const Words line = {"--install-service", "--exe", worker.string(), "--state-dir", "ignored", "--",
                      "--server", "discover"};
  ASSERT_EQ(RunAgent(line, out, err, {}, service.hooks), 0) << err.str();
  const fs::path state = *service.hooks.state_dir;
  EXPECT_EQ(out.str(), "the Quorvel Agent service is installed and started; state in " + state.string() + "\n");
  EXPECT_EQ(ReadText(state / "bin" / "quorvel_cli"), ReadText(worker));
  // The copy has to be executable for the user the service runs as, who is not the one who
  // installed it.
  EXPECT_EQ(ModeOf(state / "bin" / "quorvel_cli"), 0755u);
  EXPECT_EQ(ModeOf(service.Unit()), 0644u);
  const std::string unit = ReadText(service.Unit());
  // The worker keeps its state where the service keeps its own.
  EXPECT_NE(unit.find("\"--\" \"--server\" \"discover\" \"--state-dir\" \"" + state.string() + "\" \"--auto-update\"\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\"--exe\" \"" + (state / "bin" / "quorvel_cli").string() + "\""), std::string::npos) << unit;
  // The reload has to come first: systemd would otherwise enable from what it knew before the unit
  // was written.
  EXPECT_EQ(service.calls, (std::vector<Words>{{"daemon-reload"}, {"enable", "--now", "quorvel-agent.service"}}));

  // Installing again replaces the unit; removing disables it and reloads.
  ASSERT_EQ(RunAgent(line, out, err, {}, service.hooks), 0) << err.str();
  // Drops the calls of the second install, so that the comparison below sees those of the removal
  // alone.
  service.calls.clear();
  out.str("");
  ASSERT_EQ(RunAgent({"--uninstall-service"}, out, err, {}, service.hooks), 0) << err.str();
  EXPECT_EQ(out.str(), "the Quorvel Agent service is removed\n");
  EXPECT_FALSE(fs::exists(service.Unit()));
  // Stopping and disabling come first, while systemd still knows the unit; the reload at the end
  // makes it forget the removed file.
  EXPECT_EQ(service.calls, (std::vector<Words>{{"disable", "--now", "quorvel-agent.service"}, {"daemon-reload"}}));

  // Never installed: removed already, without asking systemd.
  service.calls.clear();
  EXPECT_EQ(RunAgent({"--uninstall-service"}, out, err, {}, service.hooks), 0);
  EXPECT_TRUE(service.calls.empty());
}

TEST(AgentServiceTest, AFailingSystemctlFailsTheInstall) {
  Service service;
  // Takes the place of the recording hook and fails at each call. The message checked below names
  // the reload, so the install stopped at its first call and never got to enabling.
  service.hooks.systemctl = [](const Words&) { return 1; };
  std::string error;
  EXPECT_FALSE(InstallService(QUORVEL_AGENT_PROGRAM, QUORVEL_AGENT_PROGRAM, {"--server", "discover"}, error, service.hooks));
  EXPECT_EQ(error, "systemctl daemon-reload failed (exit 1)");
}

// --- The program itself

int WaitFor(pid_t child) {
  int status = 0;
  // A signal to the test can interrupt the wait before the child has ended, so it is started again
  // in that case.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's rule for a child ended by a signal: SIGKILL, number 9, gives 137. A test
  // can so compare one number for both kinds of end.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A process that is gone or only a zombie waiting for its parent's wait.
bool Gone(pid_t pid) {
  // Signal 0 sends nothing and just checks that the process exists. It succeeds for a zombie too,
  // hence the look at its state below.
  if (::kill(pid, 0) != 0) return true;
  const std::string text = router::test::ProcText("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold blanks or a ')', so the last one is
  // searched for. In "41 (sleep) Z" it is at index 9 and the state letter two further, at 11.
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool WaitUntil(const std::function<bool()>& done) {
  // 3000 polls of 10 ms give up after about 30 seconds. The condition is tested before the first
  // sleep, so one that already holds costs no time.
  for (int poll = 0; poll < 3000; ++poll) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// quorvel_agent in the console mode over a worker that writes its process
// id and sleeps; its output in a file.
struct ConsoleAgent {
  // Has to stay the first member: the two paths below are initialised from it.
  ScratchFolder scratch;
  fs::path worker = scratch.path / "quorvel_cli";
  fs::path out = scratch.path / "out.txt";
  pid_t agent = 0;
  pid_t worker_pid = 0;

  ConsoleAgent() {
    // The id is written to a temporary name and then moved, so a "pid" file that exists is
    // complete. The exec keeps the process id, so the id in the file is that of the sleep itself
    // and no shell is left between it and the agent.
    WriteScript(worker, "echo $$ > \"$(dirname \"$0\")/pid.tmp\"\nmv \"$(dirname \"$0\")/pid.tmp\" \"$(dirname \"$0\")/pid\"\nexec sleep 600\n");
    // Both output streams go to the same file, so the tests can look for a line without knowing
    // which one it was written to.
    agent = test::StartCliChild({QUORVEL_AGENT_PROGRAM, "--exe", worker.string(), "--state-dir",
                                 (scratch.path / "state").string(), "--", "--server", "discover"},
                                out.string(), out.string());
    const bool started = WaitUntil([&] { return fs::exists(scratch.path / "pid"); });
    // A fatal assertion cannot be used in a constructor. After a failed start worker_pid stays 0,
    // which is why the tests begin by asserting that it is greater.
    EXPECT_TRUE(started) << ReadText(out);
    if (started) worker_pid = std::stoi(ReadText(scratch.path / "pid"));
  }
  ~ConsoleAgent() {
    // Cleans up after a test that ended early, so that no agent is left running. After a normal
    // test the agent has been waited for and its id no longer exists.
    if (::kill(agent, 0) == 0) {
      ::kill(agent, SIGKILL);
      (void)WaitFor(agent);
    }
  }
};

// The console agent passes Ctrl-C and SIGTERM on to its worker, which
// ends on it (this one at once: a sleep has no job to finish), and says
// what stopped it.
TEST(AgentProgramTest, InterruptsStopTheConsoleModeThroughItsWorker) {
  // The two signals differ in what happens to a job in hand: the line for SIGINT says it was
  // finished and delivered, the one for SIGTERM that it was stopped and given back.
  const struct {
    int signal_number;
    const char* line;
  } cases[] = {
      {SIGINT, "[Agent] stopped by Ctrl-C: the worker was ended by signal 2 (SIGINT); a job in hand was finished and "
               "delivered first\n"},
      {SIGTERM, "[Agent] stopped by SIGTERM: the worker was ended by signal 15 (SIGTERM); a job in hand was stopped "
                "at once and given back\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal_number);
    ConsoleAgent run;
    ASSERT_GT(run.worker_pid, 0);
    ::kill(run.agent, c.signal_number);
    // A stop that was asked for counts as success, although the worker itself was ended by a
    // signal.
    EXPECT_EQ(WaitFor(run.agent), 0);
    const std::string out = ReadText(run.out);
    EXPECT_NE(out.find("[Agent] starting " + run.worker.string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find("service manager"), std::string::npos) << out;
    // Asked once, without polling: the worker has to be gone by the time the agent exits, not some
    // time later.
    EXPECT_TRUE(Gone(run.worker_pid));
    EXPECT_TRUE(fs::exists(run.scratch.path / "state" / "logs" / "agent.log"));
  }
}

// SIGKILL cannot be caught, so the agent gets no chance to pass anything on; the worker's end must
// not depend on code the agent runs while stopping.
TEST(AgentProgramTest, TheWorkerDiesWithTheAgent) {
  ConsoleAgent run;
  ASSERT_GT(run.worker_pid, 0);
  ::kill(run.agent, SIGKILL);
  (void)WaitFor(run.agent);
  // Polled, because the worker may end a moment after the agent does.
  EXPECT_TRUE(WaitUntil([&] { return Gone(run.worker_pid); }));
}

TEST(AgentProgramTest, RunServiceOutsideTheServiceManagerFails) {
  ScratchFolder scratch;
  const fs::path state = scratch.path / "state";
  const fs::path out = scratch.path / "out.txt";
  const fs::path err = scratch.path / "err.txt";
  // systemd sets INVOCATION_ID for the services it starts. The test gives the child its own value,
  // since the tests might themselves run inside a systemd unit.
  const pid_t agent = test::StartCliChild({QUORVEL_AGENT_PROGRAM, "--run-service", "--exe", QUORVEL_AGENT_PROGRAM, "--state-dir",
                                           state.string(), "--", "--server", "discover"},
                                          out.string(), err.string(), {{"INVOCATION_ID", ""}});
  EXPECT_EQ(WaitFor(agent), 3);
  EXPECT_EQ(ReadText(err),
            "error: not started by the service manager; --run-service is what the service runs, --install-service is "
            "what installs it\n");
  // The log is opened before the start is refused, so the state folder exists even after this
  // failure.
  EXPECT_TRUE(fs::exists(state / "logs" / "agent.log"));
}

TEST(AgentProgramTest, TheServiceWritesTheWorkersOutputToWorkerLog) {
  ScratchFolder scratch;
  const fs::path state = scratch.path / "state";
  const fs::path worker = scratch.path / "quorvel_cli";
  // The script prints the arguments it was given, so worker.log also shows the completed command
  // line, with the state folder and "--auto-update" added.
  WriteScript(worker, "echo \"worker says $*\"\nexit 0\n");
  const fs::path out = scratch.path / "out.txt";
  // With INVOCATION_ID set the agent takes itself to be started by the service manager, so the
  // service mode can be tested without systemd.
  const pid_t agent = test::StartCliChild({QUORVEL_AGENT_PROGRAM, "--run-service", "--exe", worker.string(),
                                           "--state-dir", state.string(), "--", "--server", "discover"},
                                          out.string(), out.string(), {{"INVOCATION_ID", "0123"}});
  // A worker that exits with 0 stopped on purpose, so the agent ends with 0 as well and does not
  // start it again.
  EXPECT_EQ(WaitFor(agent), 0) << ReadText(out);
  EXPECT_EQ(ReadText(state / "worker.log"),
            "worker says --server discover --state-dir " + state.string() + " --auto-update\n");
  EXPECT_EQ(ReadText(out), "");  // the service writes nothing on the console
  const std::string log = ReadText(state / "logs" / "agent.log");
  EXPECT_NE(log.find("[Agent] worker exited with 0: it stopped on purpose"), std::string::npos) << log;
}

TEST(AgentProgramTest, InstallingAsAnotherUserThanRootFails) {
  ScratchFolder scratch;
  const fs::path err = scratch.path / "err.txt";
  // The child may be running as another user when it creates the error file, so the folder has to
  // be writable for everyone.
  fs::permissions(scratch.path, fs::perms(0777));
  const std::string state = (scratch.path / "state").string();
  const pid_t child = ::fork();
  // The child leaves through exec or _exit alone; a normal return would run the rest of the test
  // program a second time. The group is changed before the user, because after giving up root the
  // process may no longer change it.
  if (child == 0) {
    // Root drops to nobody first; anyone else is not root already.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    // Opened after the change of user, so the file belongs to the user the program runs as; it
    // then becomes standard error for the program started below.
    const int file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(file, 2);
    const char* argv[] = {QUORVEL_AGENT_PROGRAM, "--install-service", "--exe", QUORVEL_AGENT_PROGRAM, "--state-dir", state.c_str(),
                          "--", "--server", "discover", nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(101);
  }
  const int code = WaitFor(child);
  // These are the child's own codes: 100 when giving up root failed, 101 when the program could
  // not be started. Neither says anything about the install, so the test is skipped.
  if (code == 100 || code == 101) GTEST_SKIP() << "cannot run the program as another user here";
  EXPECT_EQ(code, 3);
  EXPECT_EQ(ReadText(err), "error: installing the service needs root\n");
}

}  // namespace
}  // namespace router::agent
