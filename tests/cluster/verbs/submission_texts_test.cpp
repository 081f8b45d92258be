// The texts the submission, status and fetch verbs print, as pure
// functions of what a server answered, and their option checks, which end
// before anything is sent.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "../../net/scratch_folder.h"
#include "../../net/unused_ports.h"
#include "../server/server_test_host.h"
#include "cluster/client/client_token.h"
#include "cluster/verbs/cluster_verbs.h"
#include "cluster/verbs/job_wait.h"
#include "cluster/verbs/remote_text.h"
#include "cluster/verbs/search_verb.h"
#include "cluster/verbs/status_verb.h"
#include "cluster/verbs/submit_verbs.h"
#include "core/json.h"

namespace router::cluster {
namespace {

// A text that does not parse fails the calling test with the parser's error and the text itself,
// and a default json::Value is handed back, so the caller's checks go on without touching an empty
// optional. ASSERT_TRUE could not stand here, because it returns without a value and so needs a
// void function.
json::Value Parsed(std::string_view text) {
  std::string error;
  std::optional<json::Value> value = json::ParseDocument(text, &error);
  EXPECT_TRUE(value) << error << ": " << text;
  return value.value_or(json::Value());
}

// ForTerminal rewrites a control byte as a backslash, an x and two upper-case hex digits, and lets
// the tab through. Texts from a server or an agent may hold escape sequences, which a terminal
// would otherwise obey.
TEST(SubmissionTexts, RemoteTextsCannotDriveTheTerminal) {
  EXPECT_EQ(ForTerminal("plain\ttab"), "plain\ttab");
  // Only the control bytes change: of ESC [ 2 J, which clears a screen, the printable "[2J" stays
  // and has no effect without its ESC. Newline and carriage return are rewritten too, so a remote
  // text can neither start a line of its own nor overwrite one.
  EXPECT_EQ(ForTerminal("a\nb\r\x1b[2J\x7f"), "a\\x0Ab\\x0D\\x1B[2J\\x7F");
  // The length is given because a view made from the bare literal would end at the NUL and be
  // empty, and the case would then test nothing.
  EXPECT_EQ(ForTerminal(std::string_view("\0z", 2)), "\\x00z");
  // Bytes of UTF-8 text pass unchanged.
  EXPECT_EQ(ForTerminal("Grüße"), "Grüße");
}

// Progress arrives in thousandths and is cut, not rounded, to whole percent: 999 gives 99% and 10
// gives 1%, so 100% is not shown before the work is complete. The attempt is named from the second
// on, and a missing state reads as "?".
TEST(SubmissionTexts, JobStateLines) {
  const struct {
    const char* record;
    const char* line;
  } cases[] = {
      {R"({"state":"queued"})", "queued"},
      {R"({})", "?"},
      {R"({"state":"running","agent_id":3,"progress_permille":999})", "running on Agent 3, 99%"},
      {R"({"state":"running","agent_id":3})", "running on Agent 3, 0%"},
      // Without an agent, or in another state, the progress is not shown.
      {R"({"state":"running","progress_permille":500})", "running"},
      {R"({"state":"queued","agent_id":3,"progress_permille":500})", "queued"},
      {R"({"state":"running","agent_id":4,"progress_permille":10,"attempts":2})", "running on Agent 4, 1% (attempt 2)"},
      {R"({"state":"queued","attempts":1})", "queued"},
      {R"({"state":"fail\u001bed"})", "fail\\x1Bed"},
  };
  for (const auto& c : cases) EXPECT_EQ(JobStateLine(Parsed(c.record)), c.line) << c.record;
}

// A best that is null and a best that is absent both leave that part of the line out, and a
// missing round counts as 0.
TEST(SubmissionTexts, SearchStateLines) {
  EXPECT_EQ(SearchStateLine(Parsed(R"({"state":"running","round":0,"best":null})")), "running, round 0");
  EXPECT_EQ(SearchStateLine(Parsed(R"({})")), "?, round 0");
  EXPECT_EQ(SearchStateLine(Parsed(
                R"({"state":"finished","round":2,"best":{"job_id":9,"connections_left":1,"hard_findings":0}})")),
            "finished, round 2, best Job 9 with 1 left, 0 hard");
}

// StatusLines takes the raw body, not a parsed value, because a body that is not JSON is still
// shown, escaped, as a single line. A section the document lacks adds no line, while an empty
// job_counts still gives "jobs:". Array entries that are not objects (3, "x", [], 7) are skipped,
// but an object with missing fields is printed with defaults such as Agent 0 and "?".
TEST(SubmissionTexts, StatusLines) {
  const struct {
    // Times are cut to whole seconds, so 2999 ms reads as 2 s and 10 ms as 0 s. A score of 0 is
    // left out together with its benchmark. A queued job does not show its agent_id, and its count
    // reads "attempts 0 of 5", where a running job has "attempt 1 of 5".
    const char* body;
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"job_counts":{"queued":2,"running":1}})", {"jobs: queued=2 running=1"}},
      {R"({"job_counts":{},"unassignable_jobs":[]})", {"jobs:"}},
      {R"({"unassignable_jobs":[4,7]})", {"jobs nobody connected can run: 4 7"}},
      // The sections come in their own order, whatever the document's.
      {R"({"agents":[{"agent_id":1,"state":"idle","hostname":"h","name":"n","last_seen_ms_ago":2999}],
           "job_counts":{"completed":5}})",
       {"jobs: completed=5", "Agent 1 idle h n last seen 2 s ago"}},
      {R"({"agents":[{"agent_id":2,"state":"busy","hostname":"h","name":"n","last_seen_ms_ago":10,"score":7,
                      "benchmark_score":70,"benchmark_ms":1200,"job_id":12,"progress_permille":999}]})",
       {"Agent 2 busy h n last seen 0 s ago, score 7 (benchmark 70 in 1200 ms), Job 12 99%"}},
      {R"({"agents":[{"score":0},3,"x"]})", {"Agent 0 ? last seen 0 s ago"}},
      // An agent given no name leaves no gap where the name would be.
      {R"({"agents":[{"agent_id":3,"state":"idle","hostname":"vm","name":"","last_seen_ms_ago":0}]})",
       {"Agent 3 idle vm last seen 0 s ago"}},
      {R"({"paired":[{"agent_id":5,"hostname":"h","name":"n","host":"10.0.0.2","port":8891,"state":"ready",
                      "probe":"ok"},{"agent_id":6},[]]})",
       {"Paired Agent 5 h n at 10.0.0.2:8891, ready; probe: ok", "Paired Agent 6 at :0; probe: "}},
      {R"({"agents":[{"agent_id":1,"state":"idle","hostname":"evil\u001b]0;x\u0007","name":"n"}]})",
       {"Agent 1 idle evil\\x1B]0;x\\x07 n last seen 0 s ago"}},
      {"not json\x1b", {"not json\\x1B"}},
      // Every job with its board and attempts, before the agents; an agent
      // switched off says so.
      {R"({"agents":[{"agent_id":2,"state":"idle","hostname":"h","name":"n","takes_jobs":false}],
           "jobs":[{"job_id":3,"job_type":"route","note":"amp.kicad_pcb variant 0","state":"running","agent_id":2,
                    "attempts":1,"max_attempts":5},
                   {"job_id":4,"job_type":"probe","note":"probe 0","state":"queued","agent_id":2,"attempts":0,
                    "max_attempts":5},
                   {"job_id":5,"state":"failed","attempts":2},7]})",
       {"Job 3 running route on Agent 2: amp.kicad_pcb variant 0, attempt 1 of 5",
        "Job 4 queued probe: probe 0, attempts 0 of 5", "Job 5 failed, attempts 2",
        "Agent 2 idle h n last seen 0 s ago, jobs off"}},
  };
  // The lines are compared as a whole vector, so an extra, missing or reordered line fails the
  // row.
  for (const auto& c : cases) EXPECT_EQ(StatusLines(c.body), c.lines) << c.body;
}

// The order is fewest hard findings, then fewest open connections, then the earlier variant.
// Changing it here or in the verb alone would let the client name another winner than the server's
// search does.
TEST(SubmissionTexts, TheBestVariantRanksAsTheServersSearch) {
  // Job ids are 100 plus the variant number, so the two cannot be mistaken for each other. In each
  // list below the variant number equals its position, so the index BestVariant returns is also
  // the variant.
  const auto score = [](std::uint64_t variant, std::string_view record) {
    return ScoreVariant(static_cast<std::int64_t>(100 + variant), variant, Parsed(record));
  };
  // Fewer hard findings wins over fewer open connections.
  std::vector<VariantScore> variants = {
      score(0, R"({"state":"completed","result":{"connections_left":0,"hard_findings":2,"copper":"a"}})"),
      score(1, R"({"state":"completed","result":{"connections_left":3,"hard_findings":0,"copper":"b"}})"),
      score(2, R"({"state":"completed","result":{"connections_left":3,"hard_findings":0,"copper":"c"}})"),
      score(3, R"({"state":"failed","error":"x"})"),
  };
  // Variant 0 has nothing left open but 2 hard findings, so it loses to variants 1 and 2 with
  // none. Those two tie at 0 hard and 3 open, and the earlier is taken. Variant 3 failed and has
  // no result to rank.
  ASSERT_EQ(BestVariant(variants), std::optional<std::size_t>(1));
  EXPECT_EQ(variants[1].copper, "b");
  EXPECT_FALSE(variants[3].has_result);

  // 5, 2 and 2 open: the earlier of the tied variants.
  variants = {score(0, R"({"result":{"connections_left":5}})"), score(1, R"({"result":{"connections_left":2}})"),
              score(2, R"({"result":{"connections_left":2}})")};
  // None of these records gives hard_findings, so they are equal in that respect and the open
  // connections decide.
  EXPECT_EQ(BestVariant(variants), std::optional<std::size_t>(1));

  // A result without counts ranks after every result with them.
  variants = {score(0, R"({"result":{}})"), score(1, R"({"result":{"connections_left":9,"hard_findings":4}})")};
  // A missing count is read as the largest value, not as 0, since 0 would make a result that says
  // nothing look like a fully connected board and win.
  EXPECT_EQ(variants[0].connections_left, UINT64_MAX);
  EXPECT_EQ(BestVariant(variants), std::optional<std::size_t>(1));
  // When no variant has a result there is no best one, and the caller gets an empty optional
  // instead of index 0.
  EXPECT_EQ(BestVariant({score(0, R"({"state":"failed"})")}), std::nullopt);
}

// What one command left behind. The code stays optional, as RunClusterCommand returns it, which is
// why the checks compare it with a std::optional<int>.
struct Outcome {
  std::optional<int> code;
  std::string out;
  std::string err;
};

// Runs a command in this process with string streams in place of the console. Words made from
// temporary strings in the call stay valid throughout, because temporaries live until the full
// expression ends, after the command has returned.
Outcome Dispatch(const app::CliWords& words) {
  std::ostringstream out, err;
  const std::optional<int> code = RunClusterCommand(words, out, err);
  return {code, out.str(), err.str()};
}

// Everything here ends before a request is sent: the address 127.0.0.1:9
// would refuse one.
TEST(SubmissionTexts, UsageErrorsEndBeforeAnythingIsSent) {
  // The usage texts are compared to the letter, so an option added to a verb's usage has to be
  // added here as well.
  const std::string submit_usage =
      "error: CLI_USAGE: --submit HOST:PORT BOARD.kicad_pcb [--variants N] [--mode full|grid] [--output FILE] "
      "[--no-wait] [routing flags]\n";
  // Unlike submit_usage this has no newline at its end, because some rows continue it with a colon
  // and the reason.
  const std::string fetch_usage = "error: CLI_USAGE: --cluster-fetch HOST:PORT JOB --source BOARD --output FILE";
  // The verbs differ in how they refuse. --cluster-fetch answers each mistake here with its usage,
  // even the bad address "9" and the job "-1", and adds a reason for an unknown option or a
  // missing value. The submit verbs print their usage when the board is missing, and otherwise
  // name the one word that is wrong.
  const struct {
    app::CliWords words;
    std::string err;
  } cases[] = {
      {{"--submit", "127.0.0.1:7"}, submit_usage},
      {{"--submit", "8888", "b.kicad_pcb"}, "error: CLI_BAD_ENDPOINT: --submit takes HOST:PORT, not 8888\n"},
      {{"--submit", "127.0.0.1:7", "b.kicad_pcb", "--variants", "-2"},
       "error: CLI_USAGE: --variants needs a whole number, not -2\n"},
      {{"--submit", "127.0.0.1:7", "b.kicad_pcb", "--mode", "fast"}, "error: CLI_USAGE: --mode is full or grid\n"},
      {{"--submit", "127.0.0.1:7", "b.kicad_pcb", "--mode"}, "error: CLI_USAGE: --mode needs a value\n"},
      {{"--submit", "127.0.0.1:7", "b.kicad_pcb", "--build"}, "error: CLI_USAGE: --build needs a value\n"},
      {{"--submit-probe", "8888"}, "error: CLI_BAD_ENDPOINT: 8888\n"},
      {{"--submit-probe", "127.0.0.1:7", "--colour"}, "error: CLI_USAGE: unknown --submit-probe option --colour\n"},
      {{"--submit-probe", "127.0.0.1:7", "--count", "x"}, "error: CLI_USAGE: --count needs a whole number, not x\n"},
      {{"--submit-search", "127.0.0.1:7"},
       "error: CLI_USAGE: --submit-search HOST:PORT BOARD.kicad_pcb [--variants N] [--keep K] [--rounds R] "
       "[--continuations C] [--budget-min M] [--output FILE] [--no-wait] [routing flags]\n"},
      {{"--submit-search", "8888", "b.kicad_pcb"},
       "error: CLI_BAD_ENDPOINT: --submit-search takes HOST:PORT, not 8888\n"},
      {{"--submit-search", "127.0.0.1:7", "b.kicad_pcb", "--keep"}, "error: CLI_USAGE: --keep needs a value\n"},
      {{"--cluster-status", "8888"}, "error: CLI_BAD_ENDPOINT: 8888\n"},
      {{"--cluster-fetch", "127.0.0.1:7"}, fetch_usage + "\n"},
      {{"--cluster-fetch", "127.0.0.1:7", "4"}, fetch_usage + "\n"},
      {{"--cluster-fetch", "127.0.0.1:7", "-1", "--source", "a", "--output", "b"}, fetch_usage + "\n"},
      {{"--cluster-fetch", "127.0.0.1:7", "abc", "--source", "a", "--output", "b"}, fetch_usage + "\n"},
      {{"--cluster-fetch", "9", "4", "--source", "a", "--output", "b"}, fetch_usage + "\n"},
      {{"--cluster-fetch", "127.0.0.1:7", "4", "--force"}, fetch_usage + ": unknown --cluster-fetch option --force\n"},
      {{"--cluster-fetch", "127.0.0.1:7", "4", "--source", "a", "--output"},
       fetch_usage + ": --output needs a value\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Dispatch(c.words);
    // Code 2 is shared by all these refusals, bad endpoints included, so a script can tell them
    // from a server that did not answer, which gives 3.
    EXPECT_EQ(outcome.code, std::optional<int>(2)) << c.err;
    EXPECT_EQ(outcome.err, c.err);
    // Refusals go to the error stream alone, which keeps the output clear for whatever reads it.
    EXPECT_EQ(outcome.out, "");
  }
}

// A count below one is taken as one, as the verbs have always done, but not
// without a word: the command then queues more than was typed. Reading goes
// on past the warning (the submission then stops at its missing board, or
// at an address nothing answers), and a server in this process is given the
// one job.
TEST(SubmissionTexts, ACountOfZeroCountsAsOneAndSaysSo) {
  const std::string gone = "127.0.0.1:" + std::to_string(net::test::UnusedTcpPort());
  const struct {
    app::CliWords words;
    std::string warning;
  } cases[] = {
      {{"--submit", gone, "b.kicad_pcb", "--variants", "0"}, "warning: --variants 0 counts as 1\n"},
      {{"--submit-search", gone, "b.kicad_pcb", "--variants", "0"}, "warning: --variants 0 counts as 1\n"},
      {{"--submit-search", gone, "b.kicad_pcb", "--keep", "0"}, "warning: --keep 0 counts as 1\n"},
      {{"--submit-search", gone, "b.kicad_pcb", "--continuations", "0"},
       "warning: --continuations 0 counts as 1\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Dispatch(c.words);
    // Code 2 would mean that the zero was refused as a usage error instead of being raised to one.
    EXPECT_NE(outcome.code, std::optional<int>(2)) << c.warning;
    // Only the start of the error text is compared, because what follows the warning depends on
    // where the submission stops.
    EXPECT_EQ(outcome.err.substr(0, c.warning.size()), c.warning) << outcome.err;
  }
  // And one it is: a server that takes the board is given one job.
  test::TestHost host;
  ::setenv(std::string(kTokenVariable).c_str(), host.token.c_str(), 1);
  const std::string board = std::string(QUORVEL_TEST_DATA) + "/two_nets_unrouted_kicad6.kicad_pcb";
  // With --no-wait the command ends once the job is queued, so the test does not depend on a
  // worker to route the board.
  const Outcome queued =
      Dispatch({"--submit", "127.0.0.1:" + std::to_string(host.Port()), board, "--variants", "0", "--no-wait"});
  ::unsetenv(std::string(kTokenVariable).c_str());
  EXPECT_EQ(queued.code, std::optional<int>(0)) << queued.err;
  // This is an exact match, unlike the prefix check above: a submission that succeeds prints the
  // warning and no other error text.
  EXPECT_EQ(queued.err, "warning: --variants 0 counts as 1\n");
  EXPECT_NE(queued.out.find("[Submit] Job 1 queued: two_nets_unrouted_kicad6.kicad_pcb variant 0\n"),
            std::string::npos)
      << queued.out;
  // The output names Job 1, so a second variant would have become Job 2. The 404 shows on the
  // server's side that none was queued.
  EXPECT_EQ(host.Call("GET", "/v1/jobs/2").status, 404) << queued.out;
}

// A routed copy that could not be written ends --submit and --submit-search
// before the board travels, with the codes --route-board ends with: the
// server here would refuse any request, and the board is not even there.
TEST(SubmissionTexts, AnOutputTheCopyCannotTakeIsRefusedBeforeAnythingIsSent) {
  net::test::ScratchFolder folder;
  const std::filesystem::path there = folder.path / "there.kicad_pcb";
  // The content is a mark: reading it back at the end shows that the refused commands neither
  // replaced nor emptied the file.
  net::test::WriteText(there, "mine");
  const std::filesystem::path no_folder = folder.path / "missing" / "copy.kicad_pcb";
  const std::string gone = "127.0.0.1:" + std::to_string(net::test::UnusedTcpPort());
  // The two refusals have different codes: 7 for an output that already exists and 8 for a folder
  // that cannot take a file. The second text stops at "cannot take a new file: " because a further
  // reason may follow that is not fixed here.
  const struct {
    std::filesystem::path output;
    int code;
    std::string err;
  } cases[] = {
      {there, 7, "error: KICAD_WRITE_EXISTS: " + there.string() + " already exists and is left untouched\n"},
      {no_folder, 8, "error: KICAD_WRITE_IO: " + no_folder.string() + ": the folder " +
                         no_folder.parent_path().string() + " cannot take a new file: "},
  };
  for (const char* verb : {"--submit", "--submit-search"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(verb);
      const Outcome outcome =
          Dispatch({verb, gone, (folder.path / "board.kicad_pcb").string(), "--output", c.output.string()});
      EXPECT_EQ(outcome.code, std::optional<int>(c.code)) << outcome.err;
      // rfind with position 0 can match only at the very start, so this is a starts-with test that
      // leaves the rest of the line open.
      EXPECT_EQ(outcome.err.rfind(c.err, 0), 0u) << outcome.err;
      EXPECT_EQ(outcome.out, "");
    }
  }
  EXPECT_EQ(net::test::ReadText(there), "mine");
}

TEST(SubmissionTexts, AnUnreachableServerIsARefusal) {
  // A port on the loopback address that nothing listens on, and a token,
  // so that the verbs get as far as the server.
  const std::string gone = "127.0.0.1:" + std::to_string(net::test::UnusedTcpPort());
  const char* saved = std::getenv("QUORVEL_CLUSTER_TOKEN");
  // The value is copied before setenv runs, since the pointer from getenv may no longer hold the
  // old value once the variable is changed.
  const std::optional<std::string> kept = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("QUORVEL_CLUSTER_TOKEN", std::string(64, 'a').c_str(), 1);
  for (const app::CliWords& words : std::vector<app::CliWords>{
           {"--cluster-status", gone},
           {"--cluster-fetch", gone, "4", "--source", "a", "--output", "b"},
           {"--submit-probe", gone, "--count", "1"}}) {
    const Outcome outcome = Dispatch(words);
    EXPECT_EQ(outcome.code, std::optional<int>(3)) << words[0];
    EXPECT_NE(outcome.err.find("error: CLUSTER_"), std::string::npos) << outcome.err;
    // Together with the line above this shows that the error comes from reaching the server and
    // not from the token check. A message that merely named the token's variable would fail here
    // too.
    EXPECT_EQ(outcome.err.find("CLUSTER_TOKEN"), std::string::npos) << outcome.err;
  }
  // The environment belongs to the whole process, so later tests would see the made-up token. A
  // variable that was not set before is removed, since giving it an empty value would not be the
  // same. The checks above are EXPECTs, so a failure does not skip this step.
  if (kept) {
    ::setenv("QUORVEL_CLUSTER_TOKEN", kept->c_str(), 1);
  } else {
    ::unsetenv("QUORVEL_CLUSTER_TOKEN");
  }
}

}  // namespace
}  // namespace router::cluster
