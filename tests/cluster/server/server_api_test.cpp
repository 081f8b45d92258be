// The /v1 API over real HTTP on 127.0.0.1: dispatch, the signature every
// route needs, enrolment in pairing mode, bad bodies, and LAN listings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../lan/lan_test_support.h"
#include "cluster/lan/agent_beacon.h"
#include "cluster/pairing/pairing_file.h"
#include "cluster/protocol/agent_messages.h"
#include "cluster/protocol/job_messages.h"
#include "core/sha256.h"
#include "net/udp_socket.h"
#include "../../net/http_test_support.h"
#include "server_test_host.h"

namespace router::cluster {
namespace {

using test::Exchange;
using test::MemoryStore;
using test::Signing;
using test::kT0;
using test::TestHost;

// Sixty-four lowercase hexadecimal digits have the right form for a SHA-256, so this name gets
// past the format check and ends in UNKNOWN_BLOB. The variants with 63 digits, a capital A or a g
// stop earlier, at BAD_SHA256.
const std::string kBlob = std::string(64, 'a');

// Seeds ids 1 to 7 straight into store.jobs, each with its own id as the board, so job 7 holds
// {"board":7}. Callers fill the store before they build their TestHost. The tests lean on this
// range: 5 and 7 exist, and 8 is the first well-formed id that is unknown.
void AddSevenJobs(MemoryStore& store) {
  for (std::int64_t id = 1; id <= 7; ++id) {
    JobRecord job;
    job.job_id = id;
    job.job_type = "route";
    job.payload = R"({"board":)" + std::to_string(id) + "}";
    store.jobs.push_back(job);
  }
}

// The job id is a parameter so that a body can disagree with its path: ProgressBody(6) sent to
// /v1/jobs/5/progress must be refused, while ProgressBody(1) fits /v1/jobs/1/progress.
std::string ProgressBody(std::int64_t job_id) {
  JobProgress progress;
  progress.agent_id = 1;
  progress.instance_id = "instance";
  progress.job_id = job_id;
  progress.attempt = 1;
  return ToJson(progress);
}

// One host serves the whole table, so a row must not alter the jobs that later rows and the
// closing read of job 7 rely on. To keep to that, the cancel and finish rows name only ids that
// are malformed or unknown.
TEST(ServerApiDispatch, SignedCurlRequestsReachTheirRoutesOrTheirRefusals) {
  MemoryStore store;
  AddSevenJobs(store);
  TestHost host({}, &store);
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::int32_t status;
    std::string code;    // empty: no "error" member
    std::string detail;  // checked only when not empty
  };
  // The rows pin the order of the checks. A job id is judged before the rest of the path:
  // /v1/jobs/x/y/z is BAD_JOB_ID, but /v1/jobs/5/y/z is NOT_FOUND. GET /v1/jobs/acquire takes
  // "acquire" for an id, since that word is a route only for POST. Zero, negative numbers and
  // 99999999999999999999, which is above the 64-bit maximum of 9223372036854775807, are bad ids,
  // not unknown jobs. Agents differ: the id x gives UNKNOWN_AGENT. Empty path segments are
  // ignored, so //v1///status/ is /v1/status.
  const std::vector<Case> cases = {
      {"GET", "/", "", 404, "NOT_FOUND", "the API lives under /v1"},
      {"GET", "/v2/status", "", 404, "NOT_FOUND", "the API lives under /v1"},
      {"GET", "//v1///status/", "", 200, "", ""},
      {"GET", "/v1", "", 404, "NOT_FOUND", "GET /v1"},
      {"GET", "/v1/jobs", "", 404, "NOT_FOUND", "GET /v1/jobs"},
      {"GET", "/v1/blobs", "", 404, "NOT_FOUND", "GET /v1/blobs"},
      {"PUT", "/v1/status", "", 404, "NOT_FOUND", "PUT /v1/status"},
      {"DELETE", "/v1/jobs/5", "", 404, "NOT_FOUND", "DELETE /v1/jobs/5"},
      {"GET", "/v1/jobs/acquire", "", 400, "BAD_JOB_ID", ""},
      {"POST", "/v1/jobs/0/result", "{}", 400, "BAD_JOB_ID", ""},
      {"GET", "/v1/jobs/abc", "", 400, "BAD_JOB_ID", ""},
      {"POST", "/v1/jobs/abc/cancel", "", 400, "BAD_JOB_ID", ""},
      {"GET", "/v1/jobs/-3", "", 400, "BAD_JOB_ID", ""},
      {"GET", "/v1/jobs/99999999999999999999", "", 400, "BAD_JOB_ID", ""},
      {"POST", "/v1/jobs/x/y/z", "", 400, "BAD_JOB_ID", ""},
      {"POST", "/v1/jobs/5/y/z", "", 404, "NOT_FOUND", "POST /v1/jobs/5/y/z"},
      {"GET", "/v1/jobs/8", "", 404, "UNKNOWN_JOB", ""},
      {"POST", "/v1/jobs/8/cancel", "", 404, "UNKNOWN_JOB", ""},
      {"POST", "/v1/jobs/8/finish", "", 404, "UNKNOWN_JOB", ""},
      {"POST", "/v1/jobs/5/progress", ProgressBody(6), 400, "MALFORMED_MESSAGE", "job_id differs from the path"},
      {"GET", "/v1/blobs/" + std::string(63, 'a'), "", 400, "BAD_SHA256", ""},
      {"GET", "/v1/blobs/" + std::string(63, 'a') + "A", "", 400, "BAD_SHA256", ""},
      {"GET", "/v1/blobs/" + std::string(63, 'a') + "g", "", 400, "BAD_SHA256", ""},
      {"GET", "/v1/blobs/" + kBlob, "", 404, "UNKNOWN_BLOB", ""},
      {"GET", "/v1/searches/x", "", 404, "UNKNOWN_SEARCH", ""},
      {"POST", "/v1/searches/x/stop", "", 409, "NOT_STOPPABLE", ""},
      {"POST", "/v1/searches", "[]", 400, "MALFORMED_MESSAGE", ""},
      {"POST", "/v1/searches", R"({"payload":"board"})", 400, "MALFORMED_MESSAGE", "missing field payload"},
      {"POST", "/v1/agents/x/drain", "", 404, "UNKNOWN_AGENT", ""},
      {"POST", "/v1/agents/3/frobnicate", "", 404, "NOT_FOUND", "POST /v1/agents/3/frobnicate"},
      {"POST", "/v1/lan/take", R"({"machine_ids":[]})", 400, "MALFORMED_MESSAGE",
       "machine_ids must be a non-empty list"},
      {"POST", "/v1/lan/take", R"({"machine_ids":[3]})", 400, "MALFORMED_MESSAGE",
       "machine_ids must be a non-empty list"},
      {"GET", "/v1/client/latest/linux-x64", "", 404, "NO_PACKAGE", "no client is published for linux-x64"},
      {"GET", "/v1/downloads/quorvel_cli", "", 404, "NO_PACKAGE", ""},
      {"POST", "/v1/pairing/probe", "", 200, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Exchange answer = host.Curl(c.method, c.path, c.body);
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.Code(), c.code) << answer.body;
    // An empty detail in a row with a code is a claim of its own: the answer must then have no
    // such member. When adding a refusal that explains itself, fill in its detail or the second
    // branch fails. Rows with neither, the 200s, skip both checks.
    if (!c.detail.empty()) {
      EXPECT_EQ(answer.Detail(), c.detail);
    } else if (!c.code.empty()) {
      // Refusals without detail carry no "detail" member at all.
      EXPECT_EQ(answer.body.find("\"detail\""), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(answer.signed_answer) << "every answer to a signed request is signed";
  }

  // Leading zeros are accepted and dropped, so 007 finds job 7 and the answer names it as 7.
  const Exchange job = host.Curl("GET", "/v1/jobs/007");
  EXPECT_EQ(job.status, 200);
  EXPECT_EQ(job.Member("job_id"), "7");
  // The stored payload is text, yet it must come back as a nested JSON object, not as a quoted and
  // escaped string.
  EXPECT_NE(job.body.find(R"("payload":{"board":7})"), std::string::npos) << job.body;
  EXPECT_TRUE(job.signed_answer);
}

// Every route of the API, each with a body it accepts or one that at least
// reaches its reader.
struct Route {
  std::string method;
  std::string path;
  std::string body;
};

// The list is written by hand, so a new route gets its authentication tests only once it is added
// here. Each call builds a fresh vector, and the ids in it name job 1 and agent 1, which the
// authentication test seeds. Search 1 and the blob are not seeded there; these routes only have to
// be reached, not to succeed.
std::vector<Route> EveryRoute() {
  RegisterRequest registration;
  registration.version = "0.1.10";
  registration.machine_id = "machine-new";
  registration.instance_id = "instance";
  registration.hostname = "bench";
  Heartbeat heartbeat;
  heartbeat.agent_id = 1;
  WorkRequest work;
  work.agent_id = 1;
  SubmitRequest submit;
  submit.job_type = "route";
  // The field takes a parsed JSON value, not text, so even an empty object goes through the
  // parser.
  submit.payload = json::ParseDocument("{}", nullptr).value();
  JobResult result;
  result.job_id = 1;
  result.result = json::ParseDocument("{}", nullptr).value();
  JobFailure failure;
  failure.job_id = 1;
  return {
      {"POST", "/v1/jobs", ToJson(submit)},
      {"GET", "/v1/status", ""},
      {"POST", "/v1/blobs", "bytes"},
      {"POST", "/v1/searches", R"({"payload":{}})"},
      {"POST", "/v1/agent/register", ToJson(registration)},
      {"POST", "/v1/agent/heartbeat", ToJson(heartbeat)},
      {"POST", "/v1/jobs/acquire", ToJson(work)},
      {"POST", "/v1/pairing/probe", ""},
      {"GET", "/v1/jobs/1", ""},
      {"GET", "/v1/searches/1", ""},
      {"GET", "/v1/blobs/" + kBlob, ""},
      {"GET", "/v1/downloads/quorvel_cli", ""},
      {"GET", "/v1/lan/agents", ""},
      {"POST", "/v1/lan/take", R"({"machine_ids":["m"]})"},
      {"POST", "/v1/jobs/1/progress", ProgressBody(1)},
      {"POST", "/v1/jobs/1/result", ToJson(result)},
      {"POST", "/v1/jobs/1/failure", ToJson(failure)},
      {"POST", "/v1/jobs/1/cancel", ""},
      {"POST", "/v1/jobs/1/finish", ""},
      {"POST", "/v1/searches/1/stop", ""},
      {"GET", "/v1/agents/1/log", ""},
      {"POST", "/v1/agents/1/update", ""},
      {"POST", "/v1/agents/1/forget", ""},
      {"POST", "/v1/agents/1/jobs-on", ""},
      {"POST", "/v1/agents/1/jobs-off", ""},
      {"POST", "/v1/agents/1/drain", ""},
      {"POST", "/v1/agents/1/resume", ""},
      {"GET", "/v1/client/latest/linux-x64", ""},
  };
}

// Works in two passes over one server. The first sends each of the 28 routes with five faults, 140
// requests in all, and then compares the state with a snapshot. The second sends them properly
// signed. The refusals must come first, because accepted requests do change the state and would
// spoil the comparison.
TEST(ServerApiAuthentication, EveryRouteRefusesAnyRequestThatDoesNotProveTheTokenAndChangesNothing) {
  MemoryStore store;
  AddSevenJobs(store);
  AgentRecord agent;
  agent.agent_id = 1;
  agent.machine_id = "machine-1";
  agent.address = "127.0.0.1";
  store.agents.push_back(agent);
  ServerSettings settings;
  settings.lan_addresses = {"127.0.0.1"};
  // A port of our own that never answers: the LAN routes return at once,
  // and their datagrams reach nobody else's service.
  net::UdpSocket silent;
  std::string error;
  // Port 0 lets the system pick a free port, so the number can be read only after Open succeeds.
  // The socket stays open to the end of the test, which keeps the port bound for as long as the
  // server sends to it.
  ASSERT_TRUE(silent.Open({"127.0.0.1", 0}, &error)) << error;
  settings.beacon_port = silent.Port();
  TestHost host(settings, &store);
  // The snapshot after the refusals passes the same argument, 1, so that a difference between the
  // two texts points to changed state.
  const std::string status_before = host.server->StatusJson(1);

  const std::vector<std::pair<Signing, std::string>> faults = {
      {Signing::None, "no header"},
      {Signing::WrongMac, "another token's mac"},
      {Signing::ChangedBody, "a body the mac does not cover"},
      {Signing::StaleClock, "a time six minutes old"},
      {Signing::OtherBodyNamed, "a head that names another body"},
  };
  for (const Route& route : EveryRoute()) {
    for (const auto& [signing, what] : faults) {
      SCOPED_TRACE(route.method + " " + route.path + " with " + what);
      const Exchange answer = host.Call(route.method, route.path, route.body, signing);
      EXPECT_EQ(answer.status, 401) << answer.body;
      EXPECT_EQ(answer.Code(), "UNAUTHENTICATED");
      // An answer is signed only for a request whose mac verified: a
      // caller with another token learns nothing it could use.
      EXPECT_EQ(answer.signed_answer, signing == Signing::StaleClock);
      // Only the stale request, six minutes old against a limit of five, is told its real reason.
      // The other four faults share one text, so a caller cannot tell a missing header from a
      // wrong mac or an altered body.
      EXPECT_EQ(answer.Detail(), signing == Signing::StaleClock ? "the request's clock differs by more than 5 minutes"
                                                                : "this server needs the cluster's token");
    }
  }
  EXPECT_EQ(host.server->StatusJson(1), status_before);
  EXPECT_EQ(store.saved.size(), 0u);
  // The upload route's body is the text "bytes". Had one of its refused requests been stored, the
  // blob would be found under the digest of that text.
  EXPECT_FALSE(host.server->GetBlob(Sha256Hexadecimal("bytes")));

  for (const Route& route : EveryRoute()) {
    // Proved by the head, and as clients of earlier builds sign, by the body.
    for (const Signing signing : {Signing::Signed, Signing::WithoutDigest}) {
      SCOPED_TRACE(route.method + " " + route.path + (signing == Signing::Signed ? "" : " without a digest"));
      const Exchange answer = host.Call(route.method, route.path, route.body, signing);
      // Only the authentication is judged here. The routes share one server and run twice, so a
      // status may depend on what earlier requests did, and some targets, such as the blob, do not
      // exist.
      EXPECT_NE(answer.status, 401) << answer.body;
      EXPECT_TRUE(answer.signed_answer) << "every answer to a signed request carries a valid X-Quorvel-Reply";
    }
  }
  // Replays are refused before any route: HostileClients holds every case.
}

// The steps build on each other. Unsigned requests for known machines fail first, then machine-new
// enrols, asks again and is tried as another process, and last come the signed registrations,
// which expect the pairing entry that the enrolment made.
TEST(ServerApiEnrolment, InPairingModeOnlyAnUnknownMachineRegistersWithoutTheToken) {
  net::test::ScratchFolder scratch;
  ServerSettings settings;
  settings.pairing_file = scratch.path / "pairing.json";
  settings.pairing_mode = true;
  // A fatal assertion inside a helper only leaves the helper. The macro ends the test as well, so
  // it cannot go on with a pairing file that was not written. The file has to be in place before
  // the host is built from these settings.
  ASSERT_NO_FATAL_FAILURE(test::WritePairingFile(settings.pairing_file, {test::Paired(4, "machine-paired")}));
  MemoryStore store;
  // A machine can be known in two ways, and each must block an unsigned registration:
  // machine-paired is only in the pairing file, machine-known only in the store.
  AgentRecord known;
  known.agent_id = 2;
  known.machine_id = "machine-known";
  known.address = "127.0.0.1";
  store.agents.push_back(known);
  TestHost host(settings, &store);

  RegisterRequest registration;
  registration.version = "0.1.10";
  registration.instance_id = "instance";
  registration.hostname = "bench";
  for (const std::string machine : {"machine-paired", "machine-known"}) {
    SCOPED_TRACE(machine);
    registration.machine_id = machine;
    const Exchange answer = host.Call("POST", "/v1/agent/register", ToJson(registration), Signing::None);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.Code(), "UNAUTHENTICATED");
  }
  // Every other route still needs the token in pairing mode.
  EXPECT_EQ(host.Call("GET", "/v1/status", "", Signing::None).status, 401);
  registration.machine_id = "machine-known";
  EXPECT_EQ(host.Call("POST", "/v1/agent/heartbeat", "{}", Signing::None).status, 401);

  // An unknown machine registers unsigned, and only the answer that enrols
  // it carries the cluster's token.
  registration.machine_id = "machine-new";
  const Exchange enrolled = host.Call("POST", "/v1/agent/register", ToJson(registration), Signing::None);
  ASSERT_EQ(enrolled.status, 200) << enrolled.body;
  EXPECT_EQ(enrolled.Member("pairing_token"), host.token);
  EXPECT_EQ(enrolled.Member("cluster_id"), host.server->ClusterId());
  EXPECT_NE(enrolled.body.find(R"("paired":true)"), std::string::npos);
  // The same process asking again, its answer lost, gets the same answer;
  // any other process of the machine proves the token like any other.
  const Exchange retried = host.Call("POST", "/v1/agent/register", ToJson(registration), Signing::None);
  ASSERT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(retried.Member("pairing_token"), host.token);
  // The same agent id shows that the retry was answered from the first enrolment and did not
  // create a second agent for the machine.
  EXPECT_EQ(retried.Member("agent_id"), enrolled.Member("agent_id"));
  RegisterRequest another = registration;
  another.instance_id = "another instance";
  EXPECT_EQ(host.Call("POST", "/v1/agent/register", ToJson(another), Signing::None).status, 401);
  // A signed registration carries them only when it creates the machine's
  // pairing entry, as the known agent's first one here does.
  const std::vector<std::pair<std::string, bool>> signed_registrations = {
      {"machine-new", false}, {"machine-paired", false}, {"machine-known", true}, {"machine-known", false}};
  // The order of the entries matters. machine-known comes twice: the first time it has no pairing
  // entry, so one is created and the answer carries the three members; the second time the entry
  // exists and they are gone. machine-new already got its entry from the unsigned enrolment above.
  for (const auto& [machine, enrols] : signed_registrations) {
    SCOPED_TRACE(machine);
    registration.machine_id = machine;
    const Exchange again = host.Call("POST", "/v1/agent/register", ToJson(registration));
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_TRUE(again.signed_answer);
    for (const std::string key : {"\"paired\"", "\"cluster_id\"", "\"pairing_token\""}) {
      // Comparing presence with enrols covers both directions, so the three members must appear
      // together or be absent together.
      EXPECT_EQ(again.body.find(key) != std::string::npos, enrols) << again.body;
    }
  }
}

// Unsigned enrolments add to the pairing file, which is written whole each
// time and read whole at every start: a full one takes no more, however
// the file filled (by count, or by the size of its entries), while paired
// machines still register with the token.
TEST(ServerApiEnrolment, AFullPairingFileTakesNoMoreUnsignedEnrolments) {
  RegisterRequest registration;
  registration.version = "0.1.10";
  registration.instance_id = "instance";
  registration.hostname = "bench";
  struct Case {
    const char* name;
    std::size_t agents;
    std::size_t hostname_bytes;
  };
  // The first case reaches the limit by count, with empty hostnames. The second has only 220
  // agents, but their hostnames alone take 220 * 40000 = 8,800,000 bytes, so the size is what
  // stops the enrolment.
  const Case cases[] = {
      {"as many agents as a pairing file keeps", kMaxPairedAgents, 0},
      {"fewer agents, but as many bytes as it keeps", 220, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::test::ScratchFolder scratch;
    ServerSettings settings;
    settings.pairing_file = scratch.path / "pairing.json";
    settings.pairing_mode = true;
    std::vector<PairedAgent> agents;
    for (std::size_t i = 0; i < c.agents; ++i) {
      // Agent ids start at 1 and machine names at 0, so machine-1 is agent 2. Both cases contain
      // it, which the signed registration at the end of the loop needs.
      agents.push_back(test::Paired(static_cast<std::int64_t>(i + 1), "machine-" + std::to_string(i),
                                    std::string(c.hostname_bytes, 'h')));
    }
    ASSERT_NO_FATAL_FAILURE(test::WritePairingFile(settings.pairing_file, agents));
    TestHost host(settings);
    // Measured once the host is up, so anything written at startup is not mistaken for a trace of
    // the refused enrolment.
    const auto size_before = std::filesystem::file_size(settings.pairing_file);
    registration.machine_id = "machine-new";
    const Exchange refused = host.Call("POST", "/v1/agent/register", ToJson(registration), Signing::None);
    EXPECT_EQ(refused.status, 507) << refused.body;
    EXPECT_EQ(refused.Code(), "PAIRING_FULL");
    // A refused machine must not learn the cluster's token, which a successful enrolment would
    // have handed to it.
    EXPECT_EQ(refused.body.find(host.token), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(settings.pairing_file), size_before);
    registration.machine_id = "machine-1";
    EXPECT_EQ(host.Call("POST", "/v1/agent/register", ToJson(registration)).status, 200);
  }
}

// Calls the server's Handle directly instead of going over HTTP, because Handle takes the time as
// an argument. Ten minutes can then pass without waiting, and the limit can be tested to the
// millisecond.
TEST(ServerApiEnrolment, ALostEnrolmentAnswerIsGivenAgainOnlyToTheSameProcessWithinTenMinutes) {
  net::test::ScratchFolder scratch;
  ServerSettings settings;
  settings.pairing_file = scratch.path / "pairing.json";
  settings.pairing_mode = true;
  ClusterServer server(settings, nullptr, {});
  RegisterRequest registration;
  registration.version = "0.1.10";
  registration.machine_id = "machine-new";
  registration.instance_id = "instance-1";
  registration.hostname = "new";
  // Builds an unsigned registration as it would arrive from the network. No socket is involved, so
  // the peer address is filled in by hand. Status and body are copied into an Exchange so that its
  // Member lookup works here too.
  const auto enrol = [&](const RegisterRequest& message, std::int64_t now) {
    net::HttpRequest request;
    request.method = "POST";
    request.path = "/v1/agent/register";
    request.body = ToJson(message);
    request.peer = "10.0.0.5:40000";
    const net::HttpResponse response = server.Handle(request, now);
    Exchange exchange;
    exchange.status = response.status;
    exchange.body = response.body;
    return exchange;
  };
  const std::string token = server.ClusterToken();
  const Exchange first = enrol(registration, kT0);  // its answer never arrives
  ASSERT_EQ(first.status, 200) << first.body;
  struct Case {
    std::string instance_id;
    std::int64_t after_ms;
    int status;
  };
  // Ten minutes are 600,000 ms and the end is exclusive: 599,999 is answered, 600,000 is not. The
  // accepted retry at 599,999 also shows that a retry does not extend the window, or the last case
  // would still get 200. instance-2 asks after only 2,000 ms, so it is refused for being another
  // process and not for being late.
  for (const Case& c : {Case{"instance-1", 1000, 200}, Case{"instance-1", 599'999, 200}, Case{"instance-2", 2000, 401},
                        Case{"instance-1", 600'000, 401}}) {
    SCOPED_TRACE(c.instance_id + " after " + std::to_string(c.after_ms));
    RegisterRequest again = registration;
    again.instance_id = c.instance_id;
    const Exchange answer = enrol(again, kT0 + c.after_ms);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(answer.Member("pairing_token"), token);
      EXPECT_EQ(answer.Member("cluster_id"), first.Member("cluster_id"));
      EXPECT_EQ(answer.Member("agent_id"), first.Member("agent_id"));
    }
  }
}

// The requests in the loop are correctly signed, so a 400 comes from reading the body and not from
// authentication. Eight paths times seven bodies make 56 requests.
TEST(ServerApiBadInput, EveryBodyReaderAnswersMalformedForBrokenBodies) {
  MemoryStore store;
  AddSevenJobs(store);
  TestHost host({}, &store);
  std::string deep;
  // The 300 opening brackets are matched by 300 closing ones, so the text is well formed and only
  // its depth, beyond the 256 levels allowed, is wrong. Wrapping it in an object adds one more
  // level.
  for (int level = 0; level < 300; ++level) deep += "[";
  for (int level = 0; level < 300; ++level) deep += "]";
  const std::string deep_object = R"({"payload":)" + deep + "}";
  const std::vector<std::string> bodies = {
      "",                                         // empty
      R"({"job_id":1,"agent_id")",                // truncated
      R"({"job_id":"one","agent_id":[]})",        // mistyped
      deep,                                       // nested too deep
      deep_object,                                // nested too deep inside an object
      R"({"job_id":123456789012345678901234567890})",  // a number beyond 64 bits
      "\xff\xfe",                                 // not text
  };
  const std::vector<std::string> readers = {
      "/v1/jobs",          "/v1/searches",        "/v1/agent/register", "/v1/agent/heartbeat",
      "/v1/jobs/acquire",  "/v1/jobs/1/progress", "/v1/jobs/1/result",  "/v1/jobs/1/failure",
  };
  for (const std::string& path : readers) {
    for (const std::string& body : bodies) {
      // The nested bodies are 600 characters and longer, so the trace shows just the start.
      SCOPED_TRACE(path + " <- " + body.substr(0, 40));
      const Exchange answer = host.Call("POST", path, body);
      EXPECT_EQ(answer.status, 400) << answer.body;
      EXPECT_EQ(answer.Code(), "MALFORMED_MESSAGE");
      EXPECT_TRUE(answer.signed_answer);
    }
  }
  // A body far beyond any message is refused at its head, before a byte
  // of it is read, in an answer signed for the request; without a head
  // check, once read and before it is parsed.
  const std::string huge = R"({"job_type":"route","payload":[)" + std::string(33 << 20, '0') + "]}";
  // The body holds 33 << 20 = 34,603,008 zeros, about one MiB above the limit of 33,554,432 bytes.
  // The signature covers all of it and uses the real clock, so the size is the only ground for
  // refusal.
  const SignedRequest signed_huge = SignRequest(host.token, "POST", "/v1/jobs", huge, WallClockMs());
  // The head is written by hand because an ordinary client would send the body too. Content-Length
  // announces it, but it never follows, so an answer can arrive only if the server decides from
  // the head alone.
  std::string head = "POST /v1/jobs HTTP/1.1\r\nContent-Length: " + std::to_string(huge.size()) + "\r\n";
  for (const auto& [name, value] : signed_huge.Headers()) head += name + ": " + value + "\r\n";
  net::Socket socket = net::test::RawConnect(host.Port());
  // Each header line already ends in a line break, so this extra one forms the empty line that
  // closes the head.
  ASSERT_TRUE(socket.SendAll(head + "\r\n"));
  const std::optional<net::Message> refused = net::test::ReadResponse(socket);
  ASSERT_TRUE(refused);
  EXPECT_EQ(net::test::StatusOf(*refused), 413);
  EXPECT_NE(refused->body.find("a message is at most 32 MiB"), std::string::npos) << refused->body;
  // The reply signature binds the request's nonce, the status and the body, so it is checked
  // against the nonce of the request that was sent.
  EXPECT_TRUE(ReplyIsSigned(host.token, signed_huge.nonce, 413, refused->body,
                            net::test::HeaderOf(*refused, "x-quorvel-reply")));
  // The port is noted before the stop and used again for the restart, so that host.Call still
  // reaches the server. With an empty head check the whole body is read, and the same excess now
  // ends as 400 from the reader instead of 413.
  const std::uint16_t port = host.Port();
  host.http->Stop();
  host.http->SetHeadCheck({});
  std::string error;
  ASSERT_TRUE(host.http->Start({"127.0.0.1", port}, &error)) << error;
  const Exchange too_large = host.Call("POST", "/v1/jobs", huge);
  EXPECT_EQ(too_large.status, 400);
  EXPECT_EQ(too_large.Detail(), "a message is at most 32 MiB");
  const Exchange deep_answer = host.Call("POST", "/v1/jobs", deep);
  // The loop above checked only the code. This confirms that depth, and not some other fault, is
  // why the nested body is refused.
  EXPECT_NE(deep_answer.Detail().find("nesting deeper than 256 levels"), std::string::npos) << deep_answer.body;
  EXPECT_EQ(store.saved.size(), 0u);
}

// A beacon on 127.0.0.1 that lists one agent under another hostname than
// the server's record of that machine.
TEST(ServerApiLan, AListingMarksOurAgentsAndRewritesNoRecordOrPairingEntry) {
  net::test::ScratchFolder scratch;
  ServerSettings settings;
  settings.pairing_file = scratch.path / "pairing.json";
  ASSERT_NO_FATAL_FAILURE(test::WritePairingFile(settings.pairing_file, {test::Paired(1, "machine-1", "bench")}));
  // Read before the host is built, so the comparison at the end also covers anything startup might
  // write.
  const std::string pairing_text = net::test::ReadText(settings.pairing_file);
  MemoryStore store;
  AgentRecord agent;
  agent.agent_id = 1;
  agent.machine_id = "machine-1";
  agent.hostname = "bench";
  agent.address = "127.0.0.1";
  agent.state = AgentState::Idle;
  store.agents.push_back(agent);

  AgentBeacon beacon;
  std::string error;
  LanAgent listed;
  // The shared machine id is what ties this entry to the server's own record. The stranger's id is
  // in neither the store nor the pairing file.
  listed.machine_id = "machine-1";
  listed.agent_id = 1;
  listed.hostname = "impostor";
  LanAgent stranger;
  stranger.machine_id = "machine-2";
  stranger.hostname = "elsewhere";
  std::mutex token_mutex;
  std::string beacon_token;  // the workers' token: the cluster's, once the host stands
  std::vector<std::string> asked_to_move;
  // The beacon and the host need each other: the host's settings need the beacon's port, and the
  // beacon needs the host's token. So the beacon starts first and fetches the token through a
  // callback, which returns an empty string until the host exists. The take callback agrees to
  // every machine asked for and records the list.
  ASSERT_TRUE(beacon.Start(
      {"127.0.0.1", 0}, [&] { return std::vector<LanAgent>{listed, stranger}; },
      [&](const TakeRequest& request, std::string_view) {
        asked_to_move = request.machine_ids;
        return request.machine_ids;
      },
      [&] {
        std::lock_guard lock(token_mutex);
        return beacon_token;
      },
      &error))
      << error;
  settings.beacon_port = beacon.Port();
  settings.lan_addresses = {"127.0.0.1"};
  TestHost host(settings, &store);
  {
    // The inner scope frees the lock before the request below. If it were still held, the beacon's
    // token callback would block while the test waited for the listing.
    std::lock_guard lock(token_mutex);
    beacon_token = host.token;
  }

  const Exchange answer = host.Call("GET", "/v1/lan/agents");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json::Members members = test::MembersOf(answer.body);
  const json::Value* agents = json::Find(members, "agents");
  // Has to be fatal, because the next line dereferences the pointer.
  ASSERT_NE(agents, nullptr);
  const auto& list = std::get<json::kArrayIndex>(agents->data);
  ASSERT_EQ(list->size(), 2u);
  // Collecting the entries in a map makes the comparison independent of the order in which the
  // agents are listed. A missing id reads as empty and a missing flag as false.
  std::map<std::string, bool> ours;
  for (const json::Value& entry : *list) {
    const auto& fields = *std::get<json::kObjectIndex>(entry.data);
    ours[json::TextField(fields, "machine_id").value_or("")] = json::FlagField(fields, "ours").value_or(false);
  }
  EXPECT_EQ(ours, (std::map<std::string, bool>{{"machine-1", true}, {"machine-2", false}}));

  // The name impostor came over the network, so it must not reach the agent's record, the store,
  // the pairing file or the log.
  EXPECT_EQ(host.server->Agent(1)->hostname, "bench");
  EXPECT_EQ(store.saved.size(), 0u);
  EXPECT_EQ(net::test::ReadText(settings.pairing_file), pairing_text);
  for (const std::string& line : host.Log()) EXPECT_EQ(line.find("impostor"), std::string::npos) << line;

  // A take signed with the cluster's token moves the agents that agree.
  const Exchange taken = host.Call("POST", "/v1/lan/take", R"({"machine_ids":["machine-2"]})");
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.body, R"({"taken":["machine-2"]})");
  // Shows that the request really reached the beacon and named just the one machine.
  EXPECT_EQ(asked_to_move, std::vector<std::string>{"machine-2"});
  const std::vector<std::string> log = host.Log();
  // The two numbers are the agents that moved and the agents asked for, here one each.
  EXPECT_NE(std::find(log.begin(), log.end(), "[LAN] took 1 of 1 agent(s) into cluster " + host.server->ClusterId()),
            log.end());
}

}  // namespace
}  // namespace router::cluster

namespace router::cluster {
namespace {

// An agent's own log endpoint on 127.0.0.1: it answers only requests signed
// with the cluster's token, and signs its answers unless told not to.
TEST(ServerApiAgentLog, TheRelayAsksTheAgentWithTheTokenAndPassesOnlyASignedAnswer) {
  MemoryStore store;
  AgentRecord agent;
  agent.agent_id = 1;
  agent.machine_id = "machine-1";
  agent.address = "127.0.0.1";
  agent.state = AgentState::Idle;
  agent.last_seen_ms = WallClockMs() + 3'600'000;  // live for the whole test
  store.agents.push_back(agent);
  // Everything the handler captures by reference is declared before own_endpoint and so is
  // destroyed after it. The token stays empty until the host exists, since the host in turn needs
  // the endpoint's port.
  std::string token;
  // Atomic because the test changes it while the endpoint's server may be reading it.
  std::atomic<bool> sign_answers{true};
  NonceCache nonces;
  std::mutex token_mutex;
  net::HttpServer own_endpoint([&](const net::HttpRequest& request) {
    std::string key;
    {
      std::lock_guard lock(token_mutex);
      // Copied under the lock, so that the check and the signature of one request use the same key
      // and the lock is not held meanwhile.
      key = token;
    }
    // The signed target names the agent asked, so that no other takes it.
    EXPECT_EQ(request.query, "machine_id=machine-1");
    // The request arrives with path and query apart, but the signature covers them as one target,
    // so they are joined with the question mark again before the check.
    const RequestCheck check = CheckRequest(key, request.method, request.path + "?" + request.query, request.body,
                                            test::HeaderOf(request.headers, "x-quorvel-auth"), WallClockMs(), nonces);
    net::HttpResponse response;
    response.status = check.accepted ? 200 : check.status;
    response.body = check.accepted ? R"({"lines":["agent line"],"source":"agent"})" : ErrorJson(check.code, check.detail);
    // The signature covers status and body, so both must be final by this point. A refusal is
    // signed as well whenever the check yields a nonce to reply to.
    if (check.reply_nonce && sign_answers.load()) {
      response.headers.emplace_back(std::string(kReplyHeaderName),
                                    ReplyHeader(key, *check.reply_nonce, response.status, response.body));
    }
    return response;
  });
  std::string error;
  ASSERT_TRUE(own_endpoint.Start({"127.0.0.1", 0}, &error)) << error;
  // The port is known only after Start, and the record must hold it before the host is built on
  // this store.
  store.agents[0].listen_port = own_endpoint.Port();
  TestHost host({}, &store);
  {
    std::lock_guard lock(token_mutex);
    token = host.token;
  }

  const Exchange relayed = host.Call("GET", "/v1/agents/1/log");
  EXPECT_EQ(relayed.status, 200) << relayed.body;
  EXPECT_EQ(relayed.body, R"({"lines":["agent line"],"source":"agent"})");

  // The endpoint still answers 200 with the same lines and only the signature is missing, so the
  // 502 comes from that alone and the lines are not passed on.
  sign_answers = false;
  const Exchange unsigned_answer = host.Call("GET", "/v1/agents/1/log");
  EXPECT_EQ(unsigned_answer.status, 502);
  EXPECT_EQ(unsigned_answer.Code(), "AGENT_UNREACHABLE");
  EXPECT_EQ(unsigned_answer.Detail(), "127.0.0.1:" + std::to_string(own_endpoint.Port()) +
                                          ": the server's answer is not signed with the cluster's token");
  EXPECT_EQ(host.Call("GET", "/v1/agents/2/log").Code(), "UNKNOWN_AGENT");
  own_endpoint.Stop();
}

}  // namespace
}  // namespace router::cluster
