// The submission, status and fetch verbs as real quorvel_cli processes,
// against a cluster server in a process of its own on 127.0.0.1 with two
// real quorvel_cli --server workers, the token handed over in the
// environment as an operator would.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "../../cli/cli_child.h"
#include "../server/server_process_role.h"
#include "../server/server_process_support.h"
#include "cluster/client/client_token.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

// What one finished verb left behind: its exit code and the full text of its two streams, kept
// apart so a test can check that an error went to stderr and nothing else did. Finish fills it.
struct Ran {
  std::optional<int> code;  // nothing when it did not end in five minutes
  std::string out;
  std::string err;
};

// Gives each test a scratch folder, a fresh server with its own store, and two workers. Because
// the server is new, job ids start at 1, and several tests rely on that. Verbs run one at a time
// as child processes whose output goes to files numbered by runs_.
class SubmissionProcess : public ::testing::Test {
 protected:
  // Start and StartWorker use ASSERT, which returns from the helper alone. The wrapper turns such
  // a failure into a return from here as well, so no worker is started towards a server that has
  // no port.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(server_.Start(0, 500));
    for (int worker = 0; worker < 2; ++worker) ASSERT_NO_FATAL_FAILURE(StartWorker(worker));
  }

  // Runs after a failed SetUp too, so it copes with a server or workers that never started. The
  // processes are gone before the members are destroyed, and with them the folder they write in.
  ~SubmissionProcess() override {
    for (const pid_t worker : workers_) {
      // A test that has killed and reaped a worker itself sets its entry to 0. Signalling pid 0
      // would reach the test's own process group.
      if (worker <= 0) continue;
      ::kill(worker, SIGKILL);
      ::waitpid(worker, nullptr, 0);
    }
    // Only a server that started: a pid of 0 would signal this very group.
    if (server_.port != 0) server_.Kill();
  }

  // Built from the current port at each call, so it is meaningful only once server_ has started.
  std::string Address() const { return "127.0.0.1:" + std::to_string(server_.port); }
  std::filesystem::path At(const std::string& name) const { return scratch_.path / name; }
  // Hands the token to each child through its environment, so it does not appear among the
  // command's words.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    return {{std::string(kTokenVariable), server_.token}};
  }

  // Each worker has a state folder of its own, and both of its streams go to one file,
  // worker-0.txt or worker-1.txt. Listening on port 0 lets the system pick a free port, so the two
  // do not collide.
  void StartWorker(int index) {
    const std::filesystem::path state = At("agent-" + std::to_string(index));
    const pid_t pid = router::test::StartCliChild(
        {QUORVEL_CLI_PROGRAM, "--server", Address(), "--state-dir", state.string(), "--no-benchmark", "--beacon-port",
         "0", "--listen", "127.0.0.1:0"},
        At("worker-" + std::to_string(index) + ".txt").string(), At("worker-" + std::to_string(index) + ".txt").string(),
        Environment());
    // Checked before the pid is stored: a failed start must not enter workers_, because the
    // destructor passes what it finds there to kill.
    ASSERT_GT(pid, 0);
    workers_.push_back(pid);
  }

  // Starts a verb; Finish waits for it.
  pid_t Begin(std::vector<std::string> words) {
    // Must come before Out and Err are called, since both build their names from runs_: the first
    // verb writes verb-1.out and verb-1.err. Finish uses the same names, so a verb has to be
    // finished before the next one begins.
    ++runs_;
    words.insert(words.begin(), QUORVEL_CLI_PROGRAM);
    return router::test::StartCliChild(words, Out().string(), Err().string(), Environment());
  }
  // Polls instead of blocking, so a verb that hangs fails its test and does not stall the whole
  // run. After five minutes the child is killed and reaped, and code stays empty, which equals
  // none of the codes the tests expect.
  Ran Finish(pid_t child) {
    Ran ran;
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        // An exit with code 4 gives 4, while an end by SIGKILL, signal 9, gives 128 + 9 = 137, so
        // the two kinds of ending stay apart.
        ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (!ran.code) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    // Read after the child has ended, so the texts are complete. They come from the files of the
    // current runs_, whichever child was passed in.
    ran.out = net::test::ReadText(Out());
    ran.err = net::test::ReadText(Err());
    return ran;
  }
  Ran Run(std::vector<std::string> words) { return Finish(Begin(std::move(words))); }
  std::filesystem::path Out() const { return At("verb-" + std::to_string(runs_) + ".out"); }
  std::filesystem::path Err() const { return At("verb-" + std::to_string(runs_) + ".err"); }

  // Talks to the server directly with its own token, for set-up and checks that should not depend
  // on the verbs under test.
  test::Exchange Call(std::string_view method, std::string_view path, std::string_view body = {}) {
    return test::SignedCall(server_.port, server_.token, method, path, body);
  }

  // Declared before server_, whose initializer uses its path. Members are destroyed in reverse
  // order, so the folder also outlives the server object.
  net::test::ScratchFolder scratch_;
  ServerProcess server_{scratch_.path / "server"};
  // Pids of the workers by index; 0 marks one that a test has already killed and reaped.
  std::vector<pid_t> workers_;
  int runs_ = 0;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The line of `text` that starts with `head`, without it; empty when none.
std::string After(const std::string& text, const std::string& head) {
  // The first matching line wins. An empty result can also mean that the line held nothing after
  // `head`, so callers that need a value check for it.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(head)) return line.substr(head.size());
  }
  return {};
}

// Waits until the file holds `text`; false after two minutes.
bool Holds(const std::filesystem::path& file, const std::string& text) {
  // The file is read anew on each turn because a running process is still writing it. The deadline
  // is looked at after a read that found nothing, so the text is searched for at least once.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!Has(net::test::ReadText(file), text)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The three submissions take ids in order: 1 to 3 complete, 4 to 6 fail, 7 and 8 are left queued.
// The ids and counts checked further down depend on this order, so a submission added in between
// shifts them.
TEST_F(SubmissionProcess, ProbesReportHowManyCompleted) {
  Ran ran = Run({"--submit-probe", Address(), "--count", "3", "--duration-ms", "20"});
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_TRUE(Has(ran.out, "[Submit] 3 probe job(s) queued\n")) << ran.out;
  EXPECT_TRUE(Has(ran.out, "\nprobe_completed: 3 of 3\n")) << ran.out;

  // Each of these probes is told to fail, and the verb reports that through its exit code as well
  // as in the count.
  ran = Run({"--submit-probe", Address(), "--count", "3", "--duration-ms", "20", "--fail", "x"});
  EXPECT_EQ(ran.code, 4) << ran.out << ran.err;
  EXPECT_TRUE(Has(ran.out, "\nprobe_completed: 0 of 3\n")) << ran.out;

  // Queued and left to the server: the ids say what to follow.
  ran = Run({"--submit-probe", Address(), "--count", "2", "--duration-ms", "20", "--no-wait"});
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_TRUE(Has(ran.out, " [Submit] Job 7 queued: probe 0\n")) << ran.out;
  EXPECT_TRUE(Has(ran.out, " [Submit] Job 8 queued: probe 1\n")) << ran.out;
  EXPECT_TRUE(Has(ran.out, " [Submit] 2 probe job(s) queued\n")) << ran.out;

  ran = Run({"--cluster-status", Address()});
  EXPECT_EQ(ran.code, 0) << ran.err;
  // The added space lets the last count on the line match too. With a space on both sides, "
  // failed=3 " cannot be found inside failed=30 or inside a longer name that ends in failed.
  const std::string counts = After(ran.out, "jobs:") + " ";
  EXPECT_TRUE(Has(counts, " failed=3 ")) << ran.out;
  EXPECT_TRUE(Has(ran.out, "\nAgent ")) << ran.out;
  // Each job, with what it is and its attempts.
  EXPECT_TRUE(Has(ran.out, "\nJob 1 completed probe: probe 0, attempt 1 of 5\n")) << ran.out;
  // Job 6 is the third of the second batch, hence probe 2. The text stops at "attempt", leaving
  // the number of attempts open.
  EXPECT_TRUE(Has(ran.out, "\nJob 6 failed probe: probe 2, attempt")) << ran.out;
  // Nobody waited for job 8, so its state at this moment is not settled and just its line is
  // expected.
  EXPECT_TRUE(Has(ran.out, "\nJob 8 ")) << ran.out;

  // The wrong token: the server's refusal, not a hang.
  const pid_t child = router::test::StartCliChild({QUORVEL_CLI_PROGRAM, "--cluster-status", Address()},
                                                  Out().string(), Err().string(),
                                                  {{std::string(kTokenVariable), std::string(64, 'a')}});
  // This child was started without Begin, so runs_ has not moved and Finish reads the very files
  // the child was given.
  ran = Finish(child);
  EXPECT_EQ(ran.code, 3) << ran.out;
  EXPECT_TRUE(ran.err.starts_with("error: CLUSTER_STATUS: ")) << ran.err;
}

TEST_F(SubmissionProcess, TheBestVariantIsWhatFetchingItWrites) {
  const std::filesystem::path board = At("amp.kicad_pcb");
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", board);
  Ran ran = Run({"--submit", Address(), board.string(), "--variants", "3", "--output", At("o.kicad_pcb").string()});
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
  // Job id by variant number, both kept as the printed text, so the best variant's name can be
  // looked up directly.
  std::map<std::string, std::string> job_of_variant;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("submit_job: ")) continue;
    // The prefix is 12 characters long. A line such as "submit_job: 2 variant 1 connections_left
    // ..." then yields job 2 and variant 1.
    std::istringstream words(line.substr(12));
    std::string job, variant_word, variant, left_word;
    // The fourth word tells a routed variant from a blocked one, which prints "blocked" there and
    // would fail the check below.
    words >> job >> variant_word >> variant >> left_word;
    EXPECT_EQ(variant_word + " " + left_word, "variant connections_left") << line;
    job_of_variant[variant] = job;
  }
  // A variant printed twice would fill one entry, so a size of 3 means three different variants
  // were reported.
  EXPECT_EQ(job_of_variant.size(), 3U) << ran.out;
  const std::string best = After(ran.out, "submit_best_variant: ");
  // Has to hold before the lookup below, because operator[] would insert an empty job id for an
  // unknown variant and the fetch would fail for a misleading reason.
  ASSERT_TRUE(job_of_variant.contains(best)) << ran.out;
  const std::string best_job = job_of_variant[best];
  EXPECT_TRUE(Has(ran.out, "\nsubmit_output: " + At("o.kicad_pcb").string() + "\n")) << ran.out;

  ran = Run({"--cluster-fetch", Address(), best_job, "--source", board.string(), "--output", At("o2.kicad_pcb").string()});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_TRUE(Has(ran.out, "fetch_output: " + At("o2.kicad_pcb").string() + "\n")) << ran.out;
  // Byte for byte the same, although the two copies have different names and were written by
  // different verbs.
  EXPECT_EQ(net::test::ReadText(At("o2.kicad_pcb")), net::test::ReadText(At("o.kicad_pcb")));

  // An output that exists is never written over.
  const std::string before = net::test::ReadText(At("o2.kicad_pcb"));
  ran = Run({"--cluster-fetch", Address(), best_job, "--source", board.string(), "--output", At("o2.kicad_pcb").string()});
  EXPECT_EQ(ran.code, 7) << ran.err;
  EXPECT_TRUE(ran.err.starts_with("error: KICAD_WRITE_EXISTS: ")) << ran.err;
  EXPECT_EQ(net::test::ReadText(At("o2.kicad_pcb")), before);

  // Copper routed for one board is not laid on another.
  const std::filesystem::path other = At("other.kicad_pcb");
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "one_net_across_eight_that_cross_it.kicad_pcb",
                             other);
  // The message must name both the offered board and the job, and no output may appear, not even a
  // partial one.
  ran = Run({"--cluster-fetch", Address(), best_job, "--source", other.string(), "--output", At("o3.kicad_pcb").string()});
  EXPECT_EQ(ran.code, 3) << ran.err;
  EXPECT_TRUE(ran.err.starts_with("error: CLUSTER_FETCH_SOURCE: " + other.string() + " is not the board job " +
                                  best_job + " was routed from"))
      << ran.err;
  EXPECT_FALSE(std::filesystem::exists(At("o3.kicad_pcb")));

  // Far above the ids this test has queued. The exit code is the same as for the wrong source, so
  // the message is what tells the two apart.
  ran = Run({"--cluster-fetch", Address(), "987654", "--source", board.string(), "--output", At("o4.kicad_pcb").string()});
  EXPECT_EQ(ran.code, 3);
  EXPECT_TRUE(ran.err.starts_with("error: CLUSTER_FETCH: ")) << ran.err;
  EXPECT_TRUE(Has(ran.err, "UNKNOWN_JOB")) << ran.err;
}

// The cluster verbs end as the routing verb ends for the same copy: a
// route that leaves a connection is ROUTE_INCOMPLETE, through --submit and
// through --cluster-fetch alike.
TEST_F(SubmissionProcess, ACopyWithConnectionsLeftEndsAsTheRoutingVerbEnds) {
  const std::filesystem::path board = At("walled.kicad_pcb");
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_walled_apart.kicad_pcb", board);
  // Sets the reference: the routing verb itself must end with 5 for this board, or the comparisons
  // below would prove nothing.
  const Ran here = Run({"--here", "--route-board", board.string(), "--output", At("here.kicad_pcb").string()});
  ASSERT_EQ(here.code, 5) << here.err;
  Ran ran = Run({"--submit", Address(), board.string(), "--output", At("o.kicad_pcb").string()});
  EXPECT_EQ(ran.code, 5) << ran.out << ran.err;
  EXPECT_EQ(After(ran.out, "submit_connections_left: "), "2") << ran.out;
  // The exit code is not 0, yet the copy is there: connections left over do not keep the routed
  // part from being written.
  EXPECT_TRUE(std::filesystem::exists(At("o.kicad_pcb")));
  // Cuts the id off at the first space, so "1 variant 0 ..." gives "1".
  const std::string job = After(ran.out, "submit_job: ").substr(0, After(ran.out, "submit_job: ").find(' '));
  ran = Run({"--cluster-fetch", Address(), job, "--source", board.string(), "--output", At("f.kicad_pcb").string()});
  EXPECT_EQ(ran.code, 5) << ran.out << ran.err;
  EXPECT_TRUE(Has(ran.out, "fetch_connections_left: 2\n")) << ran.out;
}

// A board --route-board refuses to route is refused through --submit with
// the same lines and code, and no copy.
TEST_F(SubmissionProcess, ABoardTheRoutingVerbBlocksIsBlockedThroughSubmitToo) {
  const std::filesystem::path board = At("empty.kicad_pcb");
  // A board with a header and no content, which the routing verb blocks with code 4.
  net::test::WriteText(board, "(kicad_pcb (version 20211014) (generator pcbnew))\n");
  const Ran here = Run({"--here", "--route-board", board.string(), "--output", At("here.kicad_pcb").string()});
  ASSERT_EQ(here.code, 4) << here.err;
  // Gathers just the blocked lines, in their order. The submission's whole stderr must equal them,
  // so it may print no further line there.
  std::string blocked;
  std::istringstream lines(here.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("blocked: ")) blocked += line + "\n";
  }
  // With nothing gathered, a submission that kept silent about the reason would pass the
  // comparison below.
  ASSERT_FALSE(blocked.empty()) << here.err;
  const Ran ran = Run({"--submit", Address(), board.string(), "--max-attempts", "1", "--output", At("o.kicad_pcb").string()});
  EXPECT_EQ(ran.code, 4) << ran.out << ran.err;
  EXPECT_EQ(ran.err, blocked);
  EXPECT_TRUE(Has(ran.out, "\nsubmit_job: 1 variant 0 blocked\n")) << ran.out;
  EXPECT_FALSE(std::filesystem::exists(At("o.kicad_pcb")));
  EXPECT_FALSE(std::filesystem::exists(At("here.kicad_pcb")));
}

// Without a token the verb says there is none, and where it was looked
// for, before it sends anything; it never blames the board.
TEST_F(SubmissionProcess, AMissingTokenIsSaidAsSuch) {
  const std::filesystem::path board = At("amp.kicad_pcb");
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", board);
  // Created empty and named as the settings folder below, so a token file belonging to whoever
  // runs the tests is not picked up.
  std::filesystem::create_directories(At("settings"));
  const std::vector<std::pair<std::string, std::string>> no_token = {{std::string(kTokenVariable), ""},
                                                                     {"XDG_CONFIG_HOME", At("settings").string()}};
  const std::vector<std::vector<std::string>> commands = {
      {"--submit", Address(), board.string()},
      {"--submit-probe", Address()},
      {"--submit-search", Address(), board.string()},
      {"--cluster-status", Address()},
      {"--cluster-fetch", Address(), "1", "--source", board.string(), "--output", At("x.kicad_pcb").string()},
  };
  // Copied on purpose, since the program's path is put in front. The trace is taken before that,
  // so a failure names the verb and not the program.
  for (std::vector<std::string> words : commands) {
    SCOPED_TRACE(words.front());
    // Begin would hand over the token, so the child is started directly here and its output number
    // is raised by hand.
    ++runs_;
    words.insert(words.begin(), QUORVEL_CLI_PROGRAM);
    const Ran ran = Finish(router::test::StartCliChild(words, Out().string(), Err().string(), no_token));
    EXPECT_EQ(ran.code, 3) << ran.err;
    // Compared as a whole: a further line, about the board for instance, would fail it.
    EXPECT_EQ(ran.err, "error: CLUSTER_TOKEN: no cluster token is configured (QUORVEL_CLUSTER_TOKEN or " +
                           (At("settings") / "Quorvel" / "cluster.token").string() + ")\n");
  }
}

TEST_F(SubmissionProcess, ASearchIsWatchedToItsEndAndItsBestBoardWritten) {
  const std::filesystem::path board = At("amp.kicad_pcb");
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", board);
  // The number of rounds is not given, so the "1 round(s)" expected below is the verb's own
  // default.
  Ran ran = Run({"--submit-search", Address(), board.string(), "--variants", "2", "--keep", "1", "--output",
                 At("best.kicad_pcb").string()});
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_TRUE(Has(ran.out, "] queued: 2 variant(s), keep 1, 1 round(s)\n")) << ran.out;
  EXPECT_TRUE(Has(ran.out, "] finished, round ")) << ran.out;
  EXPECT_FALSE(After(ran.out, "search_best_job: ").empty()) << ran.out;
  EXPECT_TRUE(Has(ran.out, "\nsearch_output: " + At("best.kicad_pcb").string() + "\n")) << ran.out;
  EXPECT_TRUE(std::filesystem::exists(At("best.kicad_pcb")));

  // Queued and left to the server: one line.
  ran = Run({"--submit-search", Address(), board.string(), "--no-wait"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  // Counting newlines proves that nothing was printed besides the queued line, such as progress or
  // a result.
  EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out;
  // No numbers were passed, so 4 variants, keep 2 and 1 round are the defaults. Changing a default
  // means changing this text.
  EXPECT_TRUE(Has(ran.out, "] queued: 4 variant(s), keep 2, 1 round(s)\n")) << ran.out;
}

TEST_F(SubmissionProcess, FetchingARunningJobFindsNoCopper) {
  const test::Exchange posted =
      Call("POST", "/v1/jobs", R"({"job_type":"probe","payload":{"duration_ms":600000,"steps":6000}})");
  ASSERT_EQ(posted.status, 201) << posted.body;
  const std::string job = posted.Member("job_id");
  // The error checked below names the job's state, so the fetch must not run while the job is
  // still queued.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (Call("GET", "/v1/jobs/" + job).Member("state") != "running" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const Ran ran =
      Run({"--cluster-fetch", Address(), job, "--source", At("a.kicad_pcb").string(), "--output", At("b").string()});
  EXPECT_EQ(ran.code, 4);
  EXPECT_EQ(ran.err, "error: CLUSTER_NO_RESULT: job " + job + " has no copper (running)\n");
  EXPECT_FALSE(std::filesystem::exists(At("b")));
}

TEST_F(SubmissionProcess, AWorkerKilledMidwayLosesNoProbe) {
  // Probes long enough that both workers are busy when one is killed: the
  // job it held comes back to the queue when its lease runs out.
  const pid_t verb = Begin({"--submit-probe", Address(), "--count", "200", "--duration-ms", "100"});
  // The first completion shows that jobs are being worked on; a kill before that might hit a
  // worker holding none.
  ASSERT_TRUE(Holds(Out(), ": completed")) << net::test::ReadText(Out());
  ASSERT_EQ(::kill(workers_[0], SIGKILL), 0);
  ::waitpid(workers_[0], nullptr, 0);
  // Tells the destructor that this worker is already reaped, as its pid may by now belong to
  // another process.
  workers_[0] = 0;
  const Ran ran = Finish(verb);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_TRUE(Has(ran.out, "\nprobe_completed: 200 of 200\n")) << ran.err;
}

// The copies --submit and --cluster-fetch write carry the board's project
// and design rules beside them, as --route-board's copy does, and never
// over a file that is there.
TEST_F(SubmissionProcess, TheCopiesOfTheClusterVerbsHaveTheBoardsProjectBesideThem) {
  const std::filesystem::path board = At("amp.kicad_pcb");
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", board);
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "net_classes_and_custom_rules.kicad_pro",
                             At("amp.kicad_pro"));
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "net_classes_and_custom_rules.kicad_dru",
                             At("amp.kicad_dru"));
  // The companions take the output's name, not the board's: s.kicad_pcb gets s.kicad_pro and
  // s.kicad_dru.
  Ran ran = Run({"--submit", Address(), board.string(), "--output", At("s.kicad_pcb").string()});
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
  const std::string job = After(ran.out, "submit_job: ").substr(0, After(ran.out, "submit_job: ").find(' '));
  // The fetch's copy finds a design-rule file of its name there already.
  net::test::WriteText(At("f.kicad_dru"), "mine");
  ran = Run({"--cluster-fetch", Address(), job, "--source", board.string(), "--output", At("f.kicad_pcb").string()});
  // A companion that could not be written because its name was taken does not make the fetch fail.
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
  for (const char* extension : {".kicad_pro", ".kicad_dru"}) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(net::test::ReadText(At(std::string("s") + extension)), net::test::ReadText(At(std::string("amp") + extension)));
  }
  EXPECT_EQ(net::test::ReadText(At("f.kicad_pro")), net::test::ReadText(At("amp.kicad_pro")));
  // The two companions are handled separately: the project file was copied while the existing
  // rules stayed as they were.
  EXPECT_EQ(net::test::ReadText(At("f.kicad_dru")), "mine");
}

// Ctrl-C ends a search's watch, not the search: the verb says where it
// goes on. Both agents take no jobs, so the search surely waits.
TEST_F(SubmissionProcess, CtrlCLeavesASearchOnTheServerAndSaysSo) {
  // The server must know both agents before they can be switched off. One that registered later
  // would still take jobs, and the search could end before the signal.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (Call("GET", "/v1/status").body.find(R"("agent_id":2)") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  for (const char* agent : {"1", "2"}) {
    ASSERT_EQ(Call("POST", std::string("/v1/agents/") + agent + "/jobs-off").status, 200);
  }
  const std::filesystem::path board = At("amp.kicad_pcb");
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", board);
  const pid_t verb = Begin({"--submit-search", Address(), board.string()});
  // The signal may be sent only after this line. Earlier, it could end the verb before the search
  // had reached the server.
  ASSERT_TRUE(Holds(Out(), "] queued: ")) << net::test::ReadText(Out());
  ASSERT_EQ(::kill(verb, SIGINT), 0);
  const Ran ran = Finish(verb);
  // A process ended by SIGINT itself would give 128 + 2 = 130. The 4 shows that the verb caught
  // the signal and left in its own way.
  EXPECT_EQ(ran.code, 4) << ran.out << ran.err;
  EXPECT_TRUE(Has(ran.out, "] stays on the server: --cluster-status " + Address() +
                               " shows its jobs, and its best board is fetched with --cluster-fetch\n"))
      << ran.out;
}

// The server killed outright while a submission waits on its jobs, and
// started again on its store and port: the submission's watch rides out
// the gap, and every job it queued completes, none twice.
TEST_F(SubmissionProcess, AServerKilledWhileJobsAreInFlightLosesNone) {
  // 40 probes of 200 ms are 8 s of probe time, so many are still open when the first completion is
  // seen.
  const pid_t verb = Begin({"--submit-probe", Address(), "--count", "40", "--duration-ms", "200"});
  ASSERT_TRUE(Holds(Out(), ": completed")) << net::test::ReadText(Out());
  // The verb and the workers were given this address when they started and are not told of
  // another, so the new server has to come back on the same port.
  const std::uint16_t port = server_.port;
  server_.Kill();
  ASSERT_NO_FATAL_FAILURE(server_.Start(port, 500));
  const Ran ran = Finish(verb);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_TRUE(Has(ran.out, "\nprobe_completed: 40 of 40\n")) << ran.out << ran.err;
  // Asks the new process, whose count includes the jobs completed before the kill, so 40 shows
  // that those records were kept too.
  const test::Exchange status = Call("GET", "/v1/status");
  EXPECT_NE(status.body.find(R"("completed":40)"), std::string::npos) << status.body;
}

}  // namespace
}  // namespace router::cluster
