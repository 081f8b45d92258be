// The administration, log and probe verbs against a real cluster server
// and against a server of the test's own that answers, signed, whatever
// the test tells it (control bytes and missing members included).

#include "cluster/verbs/admin_verbs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <mutex>
#include <sstream>
#include <utility>

#include "../../cli/cli_child.h"
#include "../server/server_test_host.h"
#include "cluster/client/client_token.h"
#include "cluster/verbs/cluster_verbs.h"

namespace router::cluster {
namespace {

// What one verb returned and wrote. The code starts at -1, which no test here expects, so an
// outcome that was never filled in cannot pass for a real one.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

using Runner = int (*)(const app::CliWords&, const ClientToken&, std::ostream&, std::ostream&);

// Runs a verb inside the test process, with string streams in place of the terminal. The words
// include the verb itself as the first, as the runners expect.
Outcome Call(Runner runner, const std::vector<std::string>& words, const ClientToken& token) {
  std::ostringstream out, err;
  Outcome outcome;
  outcome.code = runner(app::CliWords(words.begin(), words.end()), token, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// Answers every request with one status and body, signed for the request
// with the token, and keeps what was asked.
class ScriptedServer {
 public:
  // The handler does not judge the request's signature: it records the request and answers in any
  // case. The tests for a wrong token rely on this, since there the client has to refuse the
  // answer.
  ScriptedServer()
      : http_([this](const net::HttpRequest& request) {
          // Held for the whole handler, which runs while the test's own thread waits in a verb.
          // The status and body that are sent are thus the same pair that gets signed, even if
          // Answer is called meanwhile.
          std::lock_guard lock(mutex_);
          // Recorded as "METHOD path body", so a request without a body ends in a blank, as in
          // "POST /v1/agents/12/drain ".
          asked_.push_back(request.method + " " + request.path + " " + request.body);
          const std::optional<RequestAuth> auth =
              ParseRequestAuth(test::HeaderOf(request.headers, "x-quorvel-auth"));
          net::HttpResponse response;
          response.status = status_;
          response.body = body_;
          // The signature covers the request's nonce as well as the status and body, which ties
          // the answer to this one request. A request without a readable auth header gets an
          // unsigned answer.
          if (auth) response.headers.emplace_back(kReplyHeaderName, ReplyHeader(token, auth->nonce, status_, body_));
          return response;
        }) {
    std::string error;
    // Port 0 lets the system pick a free port, so Address is meaningful only after this call.
    EXPECT_TRUE(http_.Start({"127.0.0.1", 0}, &error)) << error;
  }
  ~ScriptedServer() { http_.Stop(); }

  void Answer(std::int32_t status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Hands over the list and leaves it empty, so each call returns just the requests that came
  // since the one before.
  std::vector<std::string> Asked() {
    std::lock_guard lock(mutex_);
    return std::exchange(asked_, {});
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(http_.Port()); }

  // Constant and declared ahead of the server, so the handler can read it without the lock.
  const std::string token = NewClusterToken();

 private:
  std::mutex mutex_;
  std::int32_t status_ = 200;
  std::string body_ = "{}";
  std::vector<std::string> asked_;
  // Declared last so that it is built after the state its handler uses and destroyed before it.
  net::HttpServer http_;
};

TEST(AdminVerbs, EachVerbPostsToItsResource) {
  ScriptedServer server;
  const ClientToken token{server.token, ""};
  // Cancelling addresses a job and the other five verbs an agent. The same id, 12, is used
  // throughout, so only the path tells them apart.
  const struct {
    std::string verb;
    std::string path;
  } cases[] = {
      {"--cluster-cancel", "/v1/jobs/12/cancel"},       {"--cluster-resume", "/v1/agents/12/resume"},
      {"--cluster-drain", "/v1/agents/12/drain"},       {"--cluster-forget", "/v1/agents/12/forget"},
      {"--cluster-jobs-on", "/v1/agents/12/jobs-on"},   {"--cluster-jobs-off", "/v1/agents/12/jobs-off"},
  };
  server.Answer(200, "{\"ok\":true}");
  for (const auto& c : cases) {
    const Outcome outcome = Call(RunAdmin, {c.verb, server.Address(), "12"}, token);
    EXPECT_EQ(outcome.code, 0) << c.verb;
    // Draining ends the agent's worker, which resuming cannot start again.
    const std::string note = c.verb != "--cluster-drain"
                                 ? ""
                                 : "note: Agent 12 finishes the job in hand, takes no other, and its worker then "
                                   "stops; --cluster-resume " + server.Address() +
                                       " 12 lets it take jobs again once its worker is started again\n";
    // The server's body comes first, with a line end added, and the note for draining follows on
    // the same stream. The standard error stays empty even then.
    EXPECT_EQ(outcome.out, "{\"ok\":true}\n" + note);
    EXPECT_EQ(outcome.err, "");
    // Exactly one request with an empty body is expected. Reading the list also empties it for the
    // next verb.
    EXPECT_EQ(server.Asked(), std::vector<std::string>{"POST " + c.path + " "});
  }
}

TEST(AdminVerbs, BadWordsAreUsageErrorsAndSendNothing) {
  ScriptedServer server;
  const ClientToken token{server.token, ""};
  // In turn: no id, a negative id, digits followed by a letter, one word too many, an address
  // without a port and one without a host. All of them must give the same usage line and code 2,
  // which sets a mistyped command apart from a refusal by the server, code 3.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--cluster-drain", server.Address()},
           {"--cluster-drain", server.Address(), "-1"},
           {"--cluster-drain", server.Address(), "1a"},
           {"--cluster-drain", server.Address(), "1", "2"},
           {"--cluster-drain", "no-port", "1"},
           {"--cluster-drain", ":80", "1"}}) {
    const Outcome outcome = Call(RunAdmin, words, token);
    EXPECT_EQ(outcome.code, 2) << words.back();
    EXPECT_EQ(outcome.err, "error: CLI_USAGE: --cluster-drain HOST:PORT ID\n");
    EXPECT_EQ(outcome.out, "");
  }
  const Outcome log = Call(RunClusterLog, {"--cluster-log", server.Address(), "x"}, token);
  EXPECT_EQ(log.code, 2);
  EXPECT_EQ(log.err, "error: CLI_USAGE: --cluster-log HOST:PORT AGENT\n");
  const Outcome probe = Call(RunClusterProbe, {"--cluster-probe", "not an address"}, token);
  EXPECT_EQ(probe.code, 2);
  EXPECT_EQ(probe.err, "error: CLI_USAGE: --cluster-probe HOST:PORT\n");
  // Looked at once, after all the calls above, so it covers the log and probe verbs too.
  EXPECT_TRUE(server.Asked().empty());
}

TEST(AdminVerbs, RefusalsAndSilenceExitThreeWithTheReasonShownSafely) {
  ScriptedServer server;
  const ClientToken token{server.token, ""};
  // A refusal's body goes to the standard output, its control bytes escaped.
  server.Answer(404, "{\"error\":\"UNKNOWN_AGENT\",\"detail\":\"agent 9\x1b[2J\"}");
  Outcome outcome = Call(RunAdmin, {"--cluster-forget", server.Address(), "9"}, token);
  EXPECT_EQ(outcome.code, 3);
  // The escape byte that would start a terminal command comes out as the four plain characters
  // \x1B, so a server's text cannot clear or repaint the user's screen.
  EXPECT_EQ(outcome.out, "{\"error\":\"UNKNOWN_AGENT\",\"detail\":\"agent 9\\x1B[2J\"}\n");
  // Unlike the administration verbs, log and probe put a refusal on the standard error, behind an
  // error name of their own. Their standard output is kept for log lines and reports.
  outcome = Call(RunClusterLog, {"--cluster-log", server.Address(), "9"}, token);
  EXPECT_EQ(outcome.code, 3);
  EXPECT_EQ(outcome.err, "error: CLUSTER_LOG: {\"error\":\"UNKNOWN_AGENT\",\"detail\":\"agent 9\\x1B[2J\"}\n");
  outcome = Call(RunClusterProbe, {"--cluster-probe", server.Address()}, token);
  EXPECT_EQ(outcome.code, 3);
  EXPECT_EQ(outcome.err, "error: CLUSTER_PROBE: {\"error\":\"UNKNOWN_AGENT\",\"detail\":\"agent 9\\x1B[2J\"}\n");
  // A log answer that is no object is refused too.
  server.Answer(200, "[\"a line\"]");
  // The status is 200 here, so the code of 3 comes from the shape of the body alone.
  outcome = Call(RunClusterLog, {"--cluster-log", server.Address(), "9"}, token);
  EXPECT_EQ(outcome.code, 3);
  EXPECT_EQ(outcome.err, "error: CLUSTER_LOG: [\"a line\"]\n");
  // An answer signed with another token is no answer.
  const Outcome unsigned_answer = Call(RunAdmin, {"--cluster-resume", server.Address(), "9"}, {NewClusterToken(), ""});
  // The server signs with its own token while the client checks with a new one, so the answer is
  // dropped although it arrived with status 200.
  EXPECT_EQ(unsigned_answer.code, 3);
  EXPECT_NE(unsigned_answer.out.find(kUnsignedAnswerError), std::string::npos) << unsigned_answer.out;
  // Without a token nothing is sent, and the reason says where to put one.
  server.Asked();
  // The second member of the token is the reason to show when the first is empty. The call just
  // before emptied the record of earlier requests, so the check for an empty list below speaks of
  // this call only.
  const Outcome no_token = Call(RunAdmin, {"--cluster-resume", server.Address(), "9"}, {"", "no cluster token here"});
  EXPECT_EQ(no_token.code, 3);
  EXPECT_EQ(no_token.out, "no cluster token here\n");
  EXPECT_TRUE(server.Asked().empty());
}

TEST(AdminVerbs, LogLinesArePrintedOneALineAndEscaped) {
  ScriptedServer server;
  const ClientToken token{server.token, ""};
  // A tab is kept, but a line end inside an entry becomes \x0A, so one entry cannot pass itself
  // off as two. A missing or ill-typed list prints nothing and still exits 0. One number among the
  // texts voids the whole list: "a" is not printed either.
  const struct {
    std::string body;
    std::string out;
  } cases[] = {
      {R"({"lines":["first","tab\tstays","forged\nline\u007f"]})", "first\ntab\tstays\nforged\\x0Aline\\x7F\n"},
      {R"({"lines":[]})", ""},
      {R"({"other":1})", ""},
      {R"({"lines":["a",2]})", ""},  // not an array of texts: nothing
  };
  for (const auto& c : cases) {
    server.Answer(200, c.body);
    const Outcome outcome = Call(RunClusterLog, {"--cluster-log", server.Address(), "4"}, token);
    EXPECT_EQ(outcome.code, 0) << c.body;
    EXPECT_EQ(outcome.out, c.out) << c.body;
    EXPECT_EQ(outcome.err, "");
  }
  // The list was not emptied inside the loop, so this is the request of the first case.
  EXPECT_EQ(server.Asked().front(), "GET /v1/agents/4/log ");
}

TEST(AdminVerbs, ProbeReportsPrintOneLineEach) {
  ScriptedServer server;
  const ClientToken token{server.token, ""};
  // Five entries, of which the bare 7 is no object and is left out of both the lines and the
  // count. The other four are counted even when members are missing: the id then reads 0, the step
  // "?", the flag counts as failed and the detail is empty. With one ready that gives "1 of 4".
  server.Answer(200, R"({"reports":[)"
                     R"({"agent_id":3,"reached":"wake","ok":true,"detail":"ready"},)"
                     R"({"agent_id":4,"reached":"hello","ok":false,"detail":"refused\r"},)"
                     R"(7,)"
                     R"({"detail":"no id, no step, no flag"},)"
                     R"({}]})");
  // The extra word is accepted here, whereas --cluster-drain refuses one too many.
  const Outcome outcome = Call(RunClusterProbe, {"--cluster-probe", server.Address(), "ignored"}, token);
  // A probe that failed fails the verb, and the count says how many.
  EXPECT_EQ(outcome.code, 3) << outcome.err;
  EXPECT_EQ(outcome.out,
            "Paired Agent 3: wake - ready\n"
            "Paired Agent 4: hello failed - refused\\x0D\n"
            "Paired Agent 0: ? failed - no id, no step, no flag\n"
            "Paired Agent 0: ? failed - \n"
            "probe_ready: 1 of 4\n");
  EXPECT_EQ(server.Asked(), std::vector<std::string>{"POST /v1/pairing/probe "});
  // With every report ready the code turns to 0, so scripts can rely on the exit code alone.
  server.Answer(200, R"({"reports":[{"agent_id":3,"reached":"wake","ok":true,"detail":"ready"}]})");
  const Outcome all = Call(RunClusterProbe, {"--cluster-probe", server.Address()}, token);
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.out, "Paired Agent 3: wake - ready\nprobe_ready: 1 of 1\n");
  // A list of the wrong type, a body that is no object and a missing list are all taken as having
  // no paired agents, with code 0. The log verb, in contrast, refuses a body that is no object.
  for (const char* body : {R"({"reports":{}})", "[]", "{}"}) {
    server.Answer(200, body);
    const Outcome nothing = Call(RunClusterProbe, {"--cluster-probe", server.Address()}, token);
    EXPECT_EQ(nothing.code, 0);
    EXPECT_EQ(nothing.out, "probe_ready: no paired agents (agents are paired while the server runs with --pair)\n");
  }
}

// Against the real server: a queued job is cancelled by its own resource,
// and an agent the server does not know is refused.
TEST(AdminVerbs, TheClusterServerAnswersThem) {
  test::TestHost host;
  const ClientToken token{host.token, ""};
  const std::string address = "127.0.0.1:" + std::to_string(host.Port());
  SubmitRequest request;
  request.job_type = "probe";
  request.payload = *json::ParseDocument("{}", nullptr);
  const test::Exchange submitted = host.Call("POST", "/v1/jobs", ToJson(request));
  ASSERT_EQ(submitted.status, 201) << submitted.body;
  const std::string job = submitted.Member("job_id");
  const Outcome cancelled = Call(RunAdmin, {"--cluster-cancel", address, job}, token);
  EXPECT_EQ(cancelled.code, 0) << cancelled.out;
  EXPECT_NE(cancelled.out.find("\"cancelled\":true"), std::string::npos) << cancelled.out;
  // Asks the server for the job's state instead of trusting the verb's own output.
  EXPECT_EQ(host.Call("GET", "/v1/jobs/" + job).Member("state"), "cancelled");
  // Once ended it cannot be cancelled; one the server never had is unknown.
  const Outcome again = Call(RunAdmin, {"--cluster-cancel", address, job}, token);
  // The first cancelling changed the state, so the same words now fail. This call must come after
  // it, as it reuses that job.
  EXPECT_EQ(again.code, 3);
  EXPECT_NE(again.out.find("NOT_CANCELLABLE"), std::string::npos) << again.out;
  const Outcome unknown = Call(RunAdmin, {"--cluster-cancel", address, "77"}, token);
  EXPECT_EQ(unknown.code, 3);
  EXPECT_NE(unknown.out.find("UNKNOWN_JOB"), std::string::npos) << unknown.out;
  const Outcome forgotten = Call(RunAdmin, {"--cluster-forget", address, "77"}, token);
  EXPECT_EQ(forgotten.code, 3);
  EXPECT_NE(forgotten.out.find("UNKNOWN_AGENT"), std::string::npos) << forgotten.out;
  // No paired agents: said so.
  const Outcome probed = Call(RunClusterProbe, {"--cluster-probe", address}, token);
  EXPECT_EQ(probed.code, 0) << probed.err;
  EXPECT_EQ(probed.out, "probe_ready: no paired agents (agents are paired while the server runs with --pair)\n");
}

// A finished job whose result the retention gave up: its fetch says so,
// not merely that it has no copper.
TEST(AdminVerbs, AFetchOfATrimmedJobNamesTheRetention) {
  test::TestHost host;
  test::HttpAgent agent;
  agent.port = host.Port();
  agent.token = host.token;
  agent.name = "a";
  // The steps build on each other: the agent must register before it can acquire the job, and
  // deliver before the job counts as completed, the state that the expected message names.
  ASSERT_TRUE(agent.Register());
  SubmitRequest request;
  request.job_type = "probe";
  request.payload = *json::ParseDocument("{}", nullptr);
  const std::string job = host.Call("POST", "/v1/jobs", ToJson(request)).Member("job_id");
  const std::optional<WorkAssignment> work = agent.Acquire();
  ASSERT_TRUE(work);
  ASSERT_TRUE(agent.Deliver(*work, R"({"copper":""})"));
  // The time is passed in, so nothing has to wait. Eight days from now is one day past the seven
  // for which the expected message says a result is kept.
  host.server->Tick(WallClockMs() + 8LL * 24 * 3600 * 1000);
  // Makes sure that the result was really trimmed. Without this, a fetch that failed for another
  // reason would be harder to tell apart.
  ASSERT_NE(host.Call("GET", "/v1/jobs/" + job).Member("trimmed_ms"), "");
  ::setenv(std::string(kTokenVariable).c_str(), host.token.c_str(), 1);
  std::ostringstream out, err;
  const std::vector<std::string> words = {"--cluster-fetch", "127.0.0.1:" + std::to_string(host.Port()), job,
                                          "--source", "a.kicad_pcb", "--output", "b.kicad_pcb"};
  // This entry point takes no token, which is why the variable is set around the call. The code is
  // 4, not the 3 of a refusal: the server answered, but there is nothing to fetch.
  EXPECT_EQ(RunClusterCommand(app::CliWords(words.begin(), words.end()), out, err), std::optional<int>(4));
  ::unsetenv(std::string(kTokenVariable).c_str());
  EXPECT_EQ(err.str(), "error: CLUSTER_NO_RESULT: job " + job +
                           " has no copper (completed): the server's retention removed its result (a finished job "
                           "keeps it for 7 days after it ended, or 1 hour after a client first read it)\n");
}

// The command line finds the token where every client does.
TEST(AdminVerbs, TheProgramSignsWithTheTokenFromItsEnvironment) {
  test::TestHost host;
  const std::filesystem::path out = host.scratch.path / "out.txt";
  const std::filesystem::path err = host.scratch.path / "err.txt";
  // Starts the real program with the token in its environment. Both configuration folders point
  // into the scratch folder, so settings of the user who runs the tests play no part.
  const auto run = [&](const std::string& token) {
    const pid_t child = router::test::StartCliChild(
        {QUORVEL_CLI_PROGRAM, "--cluster-forget", "127.0.0.1:" + std::to_string(host.Port()), "5"}, out.string(),
        err.string(), {{std::string(kTokenVariable), token}, {"HOME", host.scratch.path.string()},
                       {"XDG_CONFIG_HOME", host.scratch.path.string()}});
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code. It is reported as -1, which matches no expected
    // value.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run(host.token), 3);
  EXPECT_NE(net::test::ReadText(out).find("UNKNOWN_AGENT"), std::string::npos) << net::test::ReadText(out);
  // A foreign token also ends in 3, just like the unknown agent above, so the code cannot tell the
  // two apart. The output does: the server's UNKNOWN_AGENT may appear only when the tokens agree.
  EXPECT_EQ(run(NewClusterToken()), 3);
  EXPECT_EQ(net::test::ReadText(out).find("UNKNOWN_AGENT"), std::string::npos);
}

}  // namespace
}  // namespace router::cluster
