// Result delivery: the pending record kept before the first post, which
// answers end it, the back-off between tries, the records of an earlier
// run, and blobs checked against their addresses.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>

#include "cluster/protocol/cluster_mac.h"
#include "core/platform.h"
#include "core/sha256.h"
#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace test;

// A worker's run state in a scratch folder, talking to `server`.
struct Delivering {
  // The settings take the address of `interrupts` and are built from `folder.path` and `sink`, so
  // those members must exist before the worker does. No run loop is started: the tests call `impl`
  // directly, which is why the state folder is set by hand here.
  Delivering(const net::Endpoint& server, const std::string& token, FakeClock* clock = nullptr) {
    WorkerSettings settings = SettingsFor(server, token, folder.path, sink);
    if (clock != nullptr) settings.clock = clock->Clock();
    settings.interrupts = &interrupts;
    worker = std::make_unique<cluster::Worker>(std::move(settings), ExecutorTable{});
    impl = std::make_unique<cluster::Worker::Impl>(*worker);
    impl->state_folder = folder.path;
  }
  // The name is the job id and the attempt, so it matches `Deliver(12, 3, ...)` and no other call.
  // The kind is not part of it: a failure of the same attempt lands in the same file.
  std::filesystem::path Pending() const { return folder.path / "pending" / "12-3.json"; }

  // Declaration order matters. Members are destroyed from the last to the first, so `impl` goes
  // before the worker it was built on, and both go before the interrupt counter, the sink and the
  // folder they were given.
  net::test::ScratchFolder folder;
  SinkLines sink;
  std::atomic<std::int32_t> interrupts{0};
  std::unique_ptr<cluster::Worker> worker;
  std::unique_ptr<cluster::Worker::Impl> impl;
};

// The job id and attempt agree with the arguments the tests pass to `Deliver` and with the file
// name of `Pending()`. The lease token appears nowhere but in this text, so a test that finds it
// in a failure report shows it was taken out of the body.
const std::string kBody =
    R"({"agent_id":4,"instance_id":"i-4","job_id":12,"attempt":3,"result":{},"lease_token":"lease-12-3"})";

// The server says 503 three times and then 200, on a fake clock, so the gaps between posts can be
// compared exactly. Each request also reads the record from disk before it is answered, which
// shows that the record is there during all four tries and not just at the end.
TEST(WorkerDelivery, BusyAnswersAreTriedAgainAfterOneTwoAndFourSeconds) {
  const std::string token = NewClusterToken();
  FakeClock clock;
  std::atomic<int> calls{0};
  std::vector<std::optional<std::string>> records_seen;
  std::mutex mutex;
  // The handler needs the pending path, while `Delivering` needs the server's endpoint, so neither
  // can be built with the other in hand. The pointer breaks the circle and must be set before the
  // first post, because the handler dereferences it without a check.
  Delivering* delivering = nullptr;
  ScriptedServer server(
      token,
      [&](const net::HttpRequest&) {
        {
          std::lock_guard lock(mutex);
          records_seen.push_back(ReadFile(delivering->Pending()));
        }
        // The counter is raised before it is compared: calls 1, 2 and 3 give 503 and call 4 gives
        // 200, which makes four posts with three waits between them.
        return ++calls <= 3 ? std::make_pair(503, std::string(R"({"error":"BUSY"})"))
                            : std::make_pair(200, std::string(R"({"accepted":true})"));
      },
      &clock);
  Delivering d(server.Endpoint(), token, &clock);
  delivering = &d;
  d.impl->Deliver(12, 3, "result", kBody, LeasingServerText(server.Endpoint()), "");
  const std::vector<SeenRequest> posts = server.SeenAt("/v1/jobs/12/result");
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[1].clock_ms - posts[0].clock_ms, 1000);
  EXPECT_EQ(posts[2].clock_ms - posts[1].clock_ms, 2000);
  EXPECT_EQ(posts[3].clock_ms - posts[2].clock_ms, 4000);
  // The record stood, whole and with its lease, before the first post.
  ASSERT_EQ(records_seen.size(), 4u);
  // The fourth record was read before the 200 went out, so it must still be whole like the other
  // three. Removing the record before the answer arrived would leave an empty optional here.
  for (const std::optional<std::string>& record : records_seen) {
    ASSERT_TRUE(record);
    const std::optional<PendingRecord> read = PendingRecordFromText(*record);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, "result");
    EXPECT_EQ(read->job_id, 12);
    EXPECT_NE(read->body.find("lease-12-3"), std::string::npos);
  }
  const std::string first = records_seen.front().value_or("");
  // `rfind` with position 0 is a test for a prefix. The body must follow as a JSON object, not as
  // a quoted string with escapes, and the kind and the job id come before it.
  EXPECT_EQ(first.rfind(R"({"kind":"result","job_id":12,"body":{)", 0), 0u) << first;
  EXPECT_FALSE(std::filesystem::exists(d.Pending()));
}

// Each case makes one try with its own server and folder, then looks at whether the record is
// still on disk. The three things that vary are the status, whether the answering server is the
// one that leased the job, and whether the answer is signed.
TEST(WorkerDelivery, OnlySettledAnswersFromTheLeasingServerEndTheRecord) {
  struct Case {
    int status;
    bool from_leasing_server;
    bool signed_answer;
    bool record_ends;
  };
  // Acceptance ends the record whoever leased the job: 201 from another server is enough. A
  // refusal such as 409 ends it from the leasing server but not from another one, whose word on
  // the job settles nothing. Statuses 401, 408, 429 and 5xx keep it even from the leasing server,
  // and so does a 200 without a signature.
  const Case cases[] = {
      {200, true, true, true},    {201, false, true, true},   {400, true, true, true},  {404, true, true, true},
      {409, true, true, true},    {409, false, true, false},  {404, false, true, false}, {500, true, true, false},
      {502, true, true, false},   {503, true, true, false},   {408, true, true, false}, {429, true, true, false},
      {401, true, true, false},   {200, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << (c.from_leasing_server ? " leasing" : " other")
                                    << (c.signed_answer ? " signed" : " unsigned"));
    const std::string token = NewClusterToken();
    ScriptedServer server(token, [&](const net::HttpRequest&) {
      // The body follows the status only for 200, so the 201 case carries an error text and still
      // ends the record: the status decides, not the body.
      return std::make_pair(c.status, std::string(c.status == 200 ? R"({"accepted":true})" : R"({"error":"NO"})"));
    });
    server.sign_answers = c.signed_answer;
    Delivering d(server.Endpoint(), token);
    // A second interrupt: one try, and a record that is not ended stays.
    d.interrupts = 2;
    // Only the recorded leasing server changes here. The post itself still goes to the server from
    // the settings, which is why one request is expected below in both kinds of case.
    const std::string leasing = c.from_leasing_server ? LeasingServerText(server.Endpoint()) : "10.9.9.9:8888";
    d.impl->Deliver(12, 3, "result", kBody, leasing, "");
    EXPECT_EQ(server.SeenAt("/v1/jobs/12/result").size(), 1u);
    EXPECT_EQ(std::filesystem::exists(d.Pending()), !c.record_ends);
    // An ended record is remembered nowhere: a worker ends one a job for as
    // long as it runs.
    if (c.record_ends) {
      EXPECT_TRUE(d.impl->records_kept_here.empty());
    } else {
      EXPECT_TRUE(d.sink.Mentions("stopping with Job 12's result undelivered; it is kept and sent at the next start"));
    }
  }
}

// With no answer there is no status to judge, so the outcome must be the same as for an unsettled
// one: the record stays. The kind is "failure" here, which shows that failures are kept on disk as
// results are.
TEST(WorkerDelivery, NoAnswerKeepsTheRecord) {
  const std::string token = NewClusterToken();
  net::Endpoint closed;
  {
    // This server lives just long enough to give an endpoint that was really in use. Once the
    // block ends it is gone, and the copied endpoint leads to nothing that answers.
    ScriptedServer gone(token, [](const net::HttpRequest&) { return std::make_pair(200, std::string("{}")); });
    closed = gone.Endpoint();
  }
  Delivering d(closed, token);
  d.interrupts = 2;
  d.impl->Deliver(12, 3, "failure", kBody, LeasingServerText(closed), "");
  EXPECT_TRUE(std::filesystem::exists(d.Pending()));
}

// A 200 with `accepted` false still settles the delivery. The server has no use for the result, so
// trying again would change nothing; the reason it gives goes to the log and the record is
// removed.
TEST(WorkerDelivery, AcceptedFalseIsLoggedAsNotNeeded) {
  const std::string token = NewClusterToken();
  ScriptedServer server(token, [](const net::HttpRequest&) {
    return std::make_pair(200, std::string(R"({"accepted":false,"duplicate":false,"reason":"already_completed"})"));
  });
  Delivering d(server.Endpoint(), token);
  d.impl->Deliver(12, 3, "result", kBody, LeasingServerText(server.Endpoint()), "");
  EXPECT_TRUE(d.sink.Mentions("Job 12 result not needed: already_completed"));
  EXPECT_FALSE(std::filesystem::exists(d.Pending()));
}

// Unlike `Deliver`, `ResubmitPending` makes a single try for a record and does not wait: even with
// 503 there is exactly one post. The record then stays on disk for a later call.
TEST(WorkerDelivery, RecordsOfTheLastRunAreSentOnceAndKeptUnlessSettled) {
  for (const int status : {200, 503}) {
    SCOPED_TRACE(status);
    const std::string token = NewClusterToken();
    ScriptedServer server(token, [&](const net::HttpRequest&) {
      // Both statuses carry the same accepting body, so the different fate of the record can come
      // only from the status.
      return std::make_pair(status, std::string(R"({"accepted":true})"));
    });
    Delivering d(server.Endpoint(), token);
    const std::filesystem::path pending = d.folder.path / "pending";
    // Three files, three fates: a proper record is sent, a `.json` file that parses but is no
    // record is removed, and a file with another ending is left where it is.
    ASSERT_TRUE(WriteFileAtomically(
        pending / "12-3.json",
        PendingRecordText(PendingRecord{"result", 12, kBody, LeasingServerText(server.Endpoint()), ""})));
    ASSERT_TRUE(WriteFileAtomically(pending / "13-1.json", "[1,2]"));
    ASSERT_TRUE(WriteFileAtomically(pending / "notes.txt", "left alone"));
    d.impl->ResubmitPending();
    const std::vector<SeenRequest> posts = server.Seen();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/v1/jobs/12/result");
    // The body must come back from the record byte for byte, although it was stored inside another
    // JSON object.
    EXPECT_EQ(posts[0].body, kBody);
    EXPECT_TRUE(d.sink.Mentions("sending Job 12's result kept from the last run"));
    EXPECT_EQ(std::filesystem::exists(pending / "12-3.json"), status != 200);
    EXPECT_FALSE(std::filesystem::exists(pending / "13-1.json"));
    EXPECT_TRUE(std::filesystem::exists(pending / "notes.txt"));
  }
}

// A refusal that no retry can mend must not leave the job hanging on its lease. `Deliver` turns it
// into a failure report for the same attempt, posts that to the failure path and returns
// `Refused`; the result itself goes out once.
TEST(WorkerDelivery, AResultRefusedForGoodIsReportedAsAFailureOfItsJob) {
  const std::string token = NewClusterToken();
  ScriptedServer server(token, [](const net::HttpRequest& request) {
    if (request.path.ends_with("/result")) return std::make_pair(413, std::string(R"({"error":"TOO_LARGE"})"));
    return std::make_pair(200, std::string(R"({"accepted":true})"));
  });
  Delivering d(server.Endpoint(), token);
  EXPECT_EQ(d.impl->Deliver(12, 3, "result", kBody, LeasingServerText(server.Endpoint()), ""), Delivery::Refused);
  EXPECT_EQ(server.SeenAt("/v1/jobs/12/result").size(), 1u);
  const std::vector<SeenRequest> failures = server.SeenAt("/v1/jobs/12/failure");
  ASSERT_EQ(failures.size(), 1u);
  std::string error;
  const std::optional<JobFailure> failure = JobFailureFromJson(failures[0].body, error);
  ASSERT_TRUE(failure) << error;
  // Attempt and lease token must be those of the refused result, since the failure speaks for the
  // same lease. The kind is `Worker` here, while a result the worker itself finds too large is
  // reported as `Input`.
  EXPECT_EQ(failure->attempt, 3);
  EXPECT_EQ(failure->kind, FailureKind::Worker);
  EXPECT_EQ(failure->lease_token, "lease-12-3");
  EXPECT_EQ(failure->error, R"(the server refused its result (413): {"error":"TOO_LARGE"})");
  EXPECT_TRUE(d.sink.Mentions(R"(error: Job 12 result refused (413): {"error":"TOO_LARGE"})"));
  EXPECT_FALSE(std::filesystem::exists(d.Pending()));
}

TEST(WorkerDelivery, AResultThatCannotBeKeptOnDiskIsToldAndStillDelivered) {
  const std::string token = NewClusterToken();
  ScriptedServer server(token, [](const net::HttpRequest&) { return std::make_pair(200, std::string("{}")); });
  Delivering d(server.Endpoint(), token);
  {
    // The hook returns an error number to make a system call fail and 0 to let it through. Only
    // writes to a path with "pending" in it fail, as on a full disk, and the hook is lifted when
    // the block ends.
    const platform::ScopedFailureHook full([](platform::SystemCall call, const std::filesystem::path& path) {
      return call == platform::SystemCall::Write && path.string().find("pending") != std::string::npos ? ENOSPC : 0;
    });
    // The record is a precaution, not a condition: when it cannot be written, the post goes out
    // all the same. An empty object with status 200 is enough for `Settled`; the `accepted` member
    // need not be there.
    EXPECT_EQ(d.impl->Deliver(12, 3, "result", kBody, LeasingServerText(server.Endpoint()), ""), Delivery::Settled);
  }
  EXPECT_TRUE(d.sink.Mentions("warning: Job 12's result could not be kept in " + (d.folder.path / "pending").string() +
                              "; it is lost if this worker stops before the server takes it"));
  EXPECT_EQ(server.SeenAt("/v1/jobs/12/result").size(), 1u);
}

// A server that keeps answering 500 must not hold the worker on one job forever. After five
// minutes `Deliver` returns `Kept`: the record stays on disk and a flag asks for another try
// before more work is requested.
TEST(WorkerDelivery, AfterFiveMinutesADeliveryKeepsItsResultAndLetsTheLeaseGo) {
  const std::string token = NewClusterToken();
  FakeClock clock;
  ScriptedServer server(
      token, [](const net::HttpRequest&) { return std::make_pair(500, std::string(R"({"error":"INTERNAL"})")); },
      &clock);
  Delivering d(server.Endpoint(), token, &clock);
  EXPECT_EQ(d.impl->Deliver(12, 3, "result", kBody, LeasingServerText(server.Endpoint()), ""), Delivery::Kept);
  // The posts fall at 0, 1, 3, 7, 15 and 31 s and then every 30 s: 61, 91 and so on to 271 and
  // 301. At 271 s the five minutes are not yet over, so one more wait follows, and the post at 301
  // s ends the delivery.
  const std::vector<SeenRequest> posts = server.SeenAt("/v1/jobs/12/result");
  ASSERT_GE(posts.size(), 2u);
  // Waits of 1, 2, 4, 8, 16 and then 30 s: the post after five minutes is the last.
  EXPECT_EQ(posts.back().clock_ms - posts.front().clock_ms, 301000);
  EXPECT_TRUE(std::filesystem::exists(d.Pending()));
  EXPECT_TRUE(d.impl->resubmit_before_asking.load());
  EXPECT_TRUE(d.sink.Mentions("Job 12's result is kept for later: " + server.Endpoint().Str() +
                              " has not taken it for 5 min (answered 500); the job's lease is let go"));
  // While it waits, whatever the worker warns of names it.
  EXPECT_EQ(d.impl->HoldingNote(), " (holding Job 12's result for delivery)");
  clock.ms += 60000;
  // `WarnTransport` adds the retry text and then the holding note to what it is given, so a reader
  // of the log sees that a result is still waiting.
  d.impl->WarnTransport("heartbeat did not reach the server");
  EXPECT_TRUE(d.sink.Mentions("heartbeat did not reach the server; retrying (holding Job 12's result for delivery)"));
}

// The cluster id decides whether a kept record may be sent, not the address it was leased from.
// Job 12 has the right address and the wrong cluster and stays; job 14 has an old address and the
// right cluster and is sent.
TEST(WorkerDelivery, KeptRecordsOfAnotherClusterOrThatCannotBeReadStay) {
  const std::string token = NewClusterToken();
  ScriptedServer server(token, [](const net::HttpRequest&) { return std::make_pair(200, std::string("{}")); });
  Delivering d(server.Endpoint(), token);
  {
    // The identity is set under `state_mutex`, and the block gives the lock back before
    // `ResubmitPending` is called.
    std::lock_guard lock(d.impl->state_mutex);
    d.impl->identity.cluster_id = "11111111-here";
  }
  const std::filesystem::path pending = d.folder.path / "pending";
  // Leased by another cluster's server, at an address that is now this one's.
  ASSERT_TRUE(WriteFileAtomically(
      pending / "12-3.json",
      PendingRecordText(PendingRecord{"result", 12, kBody, LeasingServerText(server.Endpoint()), "22222222-elsewhere"})));
  // This cluster's server, moved to another address since.
  ASSERT_TRUE(WriteFileAtomically(pending / "14-1.json",
                                  PendingRecordText(PendingRecord{"result", 14, kBody, "10.9.9.9:8888", "11111111-here"})));
  std::filesystem::create_directories(pending / "13-1.json");  // stands there, cannot be read as a file
  // True does not mean that the folder is empty. The record of another cluster and the unreadable
  // one both remain, and neither of them makes the call report false.
  EXPECT_TRUE(d.impl->ResubmitPending());
  const std::vector<SeenRequest> posts = server.Seen();
  ASSERT_EQ(posts.size(), 1u);
  // The path takes its job id from the record, 14, and not from the body, which still says 12.
  EXPECT_EQ(posts[0].path, "/v1/jobs/14/result");
  EXPECT_TRUE(std::filesystem::exists(pending / "12-3.json"));
  // A record that cannot be read is kept, unlike one that was read and found malformed: its
  // content is unknown, so it may still hold a result.
  EXPECT_TRUE(std::filesystem::exists(pending / "13-1.json"));
  EXPECT_FALSE(std::filesystem::exists(pending / "14-1.json"));
  // The log shows only the first eight characters of the cluster id.
  EXPECT_TRUE(d.sink.Mentions("Job 12's result was leased by cluster 22222222; it stays kept and is not sent here"));
  EXPECT_TRUE(d.sink.Mentions("cannot read the kept record "));
}

// This one runs the whole worker, to show what the flag set by a let-go delivery leads to. The
// single job's result gets 500 at each try, so the delivery runs out its five minutes on the fake
// clock, is tried once more, and only then is work asked for again.
TEST(WorkerDelivery, AResultGivenUpOnGoesOutAgainBeforeTheNextWorkRequest) {
  const std::string token = NewClusterToken();
  FakeClock clock;
  std::atomic<int> acquires{0};
  ScriptedServer server(
      token,
      [&](const net::HttpRequest& request) {
        if (request.path == "/v1/agent/register") {
          RegisterResponse response;
          response.agent_id = 4;
          response.machine_id = "m";
          return std::make_pair(200, ToJson(response));
        }
        if (request.path == "/v1/jobs/acquire") return std::make_pair(200, FirstRequestGetsAProbe(++acquires));
        if (request.path == "/v1/jobs/1/result") return std::make_pair(500, std::string(R"({"error":"INTERNAL"})"));
        return std::make_pair(200, std::string("{}"));
      },
      &clock);
  net::test::ScratchFolder folder;
  SinkLines sink;
  WorkerSettings settings = SettingsFor(server.Endpoint(), token, folder.path, sink);
  settings.clock = clock.Clock();
  // With no idle time allowed, the worker ends by itself once a work request brings no job, so
  // `Join` returns without a stop flag.
  settings.exit_when_idle_ms = 0;
  RunningWorker running(settings, ProbeTable());
  EXPECT_EQ(running.Join(), kWorkerStopped);
  // The second work request comes only after the kept result went out once
  // more; the result stays kept for the next registration.
  std::vector<std::string> order;
  for (const SeenRequest& request : server.Seen()) {
    // Heartbeats are left out because they may fall between any two of the other requests and
    // would shift the positions checked below.
    if (request.path != "/v1/agent/heartbeat") order.push_back(request.path);
  }
  ASSERT_GE(order.size(), 4u);
  // Counting from the end skips the many retries in between. The last two entries must be the
  // result and then the work request; a second refusal of the result does not keep the worker from
  // asking.
  EXPECT_EQ(order[order.size() - 1], "/v1/jobs/acquire");
  EXPECT_EQ(order[order.size() - 2], "/v1/jobs/1/result");
  EXPECT_EQ(acquires.load(), 2);
  EXPECT_TRUE(std::filesystem::exists(folder.path / "pending" / "1-1.json"));
  // Kept by this run, not the last.
  EXPECT_TRUE(sink.Mentions("sending Job 1's result kept since its delivery was let go"));
  EXPECT_FALSE(sink.Mentions("kept from the last run"));
}

// The cluster server as --serve runs it: heads are checked before a body is
// read, so a message over its bound is answered 413 there, unsigned.
struct ServedCluster {
  // The handler and the head check go in before `Start`, so no request can arrive without them.
  // Port 0 lets the system choose a free port, which is known only after the start and is then
  // passed on to the cluster server.
  ServedCluster() {
    ServerSettings settings;
    settings.cluster_token = NewClusterToken();
    settings.heartbeat_interval_ms = 100;
    server = std::make_unique<ClusterServer>(settings, nullptr, [](const std::string&) {});
    token = server->ClusterToken();
    http = std::make_unique<net::HttpServer>(
        [this](const net::HttpRequest& request) { return server->Handle(request, WallClockMs()); });
    http->SetHeadCheck([this](const net::HttpRequest& head) { return server->CheckHead(head); });
    std::string error;
    EXPECT_TRUE(http->Start({"127.0.0.1", 0}, &error)) << error;
    server->SetListenPort(http->Port());
  }
  // Requests call into `server` through `this`, so the listener is stopped before any member is
  // destroyed.
  ~ServedCluster() { http->Stop(); }
  // The payload must be valid JSON, as the parsed value is dereferenced at once. An answer without
  // a job id gives 0, so the test fails on its expectations and not on a number conversion.
  std::int64_t Submit(const std::string& payload) {
    SubmitRequest request;
    request.job_type = "probe";
    request.payload = *json::ParseDocument(payload, nullptr);
    const Exchange answer = SignedCall(http->Port(), token, "POST", "/v1/jobs", ToJson(request));
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.Member("job_id").empty() ? 0 : std::stoll(answer.Member("job_id"));
  }
  // Nothing else in this struct calls `Tick`, so asking for a job is also what drives it; a test
  // that polls this method keeps the server moving.
  Exchange Job(std::int64_t id) {
    server->Tick(WallClockMs());
    return SignedCall(http->Port(), token, "GET", "/v1/jobs/" + std::to_string(id));
  }

  std::unique_ptr<ClusterServer> server;
  std::string token;
  std::unique_ptr<net::HttpServer> http;
};

// Real server and real worker together: the first job's result is over the bound and must end as a
// failure, and the second must still complete. That shows the oversized result neither blocks the
// worker nor stays behind as a record.
TEST(WorkerDelivery, AResultOverTheServersMessageBoundFailsItsJobAndTheWorkerGoesOn) {
  ServedCluster cluster;
  // One job returns more than any message may carry, the next a small result.
  const std::string big(kMaxMessageBytes + 4096, 'x');
  const JobExecutor probe = ProbeExecutor();
  ExecutorTable executors{{"probe", [&](const JobContext& context) {
                             // Only a payload with a "big" member gets the oversized result; the
                             // other job runs the ordinary probe through the same table entry.
                             if (json::Find(*ObjectMembersOf(context.payload), "big") == nullptr) return probe(context);
                             JobOutcome outcome;
                             outcome.ok = true;
                             outcome.result = json::ObjectWriter().Text("copper", big).Str();
                             return outcome;
                           }}};
  const std::int64_t oversized = cluster.Submit(R"({"big":true})");
  const std::int64_t next = cluster.Submit(R"({"steps":1,"duration_ms":0})");
  net::test::ScratchFolder folder;
  SinkLines sink;
  std::atomic<bool> stop{false};
  WorkerSettings settings = SettingsFor({"127.0.0.1", cluster.http->Port()}, cluster.token, folder.path, sink);
  settings.stop = &stop;
  settings.max_jobs = 2;
  RunningWorker running(settings, executors);
  const auto ended = [&](std::int64_t job) {
    const std::string state = cluster.Job(job).Member("state");
    return state == "completed" || state == "failed";
  };
  // Both jobs must have ended before the stop flag is set, or the second might be cut off. Each
  // look at a job also ticks the server.
  EXPECT_TRUE(WaitUntil([&] { return ended(oversized) && ended(next); })) << ::testing::PrintToString(sink.All());
  stop.store(true);
  running.Join();
  const Exchange failed = cluster.Job(oversized);
  EXPECT_EQ(failed.Member("state"), "failed") << failed.body;
  // The reason names the size, and another agent would fare no better.
  const std::string error = failed.Member("error");
  const std::string head = "input: the result is ";
  const std::string tail = fmt::format(" bytes, more than the {} bytes (32 MiB) the server takes in one message",
                                       kMaxMessageBytes);
  ASSERT_EQ(error.rfind(head, 0), 0u) << error;
  ASSERT_NE(error.find(tail), std::string::npos) << error;
  // `stoull` starts right after the head and stops at the blank before "bytes". The number must
  // exceed `big.size()`, because the size reported is that of the whole message with the members
  // around the text.
  EXPECT_GT(std::stoull(error.substr(head.size())), big.size()) << error;
  EXPECT_EQ(cluster.Job(next).Member("state"), "completed");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "pending" / (std::to_string(oversized) + "-1.json")));
}

// The size is checked on the way out of the pending folder too, not only when a job finishes. The
// result path sees no request at all; the failure is posted in its place, and its acceptance
// removes the record.
TEST(WorkerDelivery, AnOversizedResultKeptByAnEarlierRunGoesAsItsJobsFailure) {
  const std::string token = NewClusterToken();
  ScriptedServer server(token, [](const net::HttpRequest&) {
    return std::make_pair(200, std::string(R"({"accepted":true})"));
  });
  Delivering d(server.Endpoint(), token);
  // The filler alone equals the bound, so the members around it push the message over. They must
  // be real ones, since the lease token of the failure is read from here.
  const std::string oversized = R"({"agent_id":4,"instance_id":"i-4","job_id":12,"attempt":3,"result":{"copper":")" +
                                std::string(kMaxMessageBytes, 'x') + R"("},"lease_token":"lease-12-3"})";
  ASSERT_TRUE(WriteFileAtomically(
      d.Pending(), PendingRecordText(PendingRecord{"result", 12, oversized, LeasingServerText(server.Endpoint()), ""})));
  // Every record answered: the registration that waits for it follows.
  EXPECT_TRUE(d.impl->ResubmitPending());
  EXPECT_TRUE(server.SeenAt("/v1/jobs/12/result").empty());
  const std::vector<SeenRequest> failures = server.SeenAt("/v1/jobs/12/failure");
  ASSERT_EQ(failures.size(), 1u);
  std::string error;
  const std::optional<JobFailure> failure = JobFailureFromJson(failures[0].body, error);
  ASSERT_TRUE(failure) << error;
  EXPECT_EQ(failure->kind, FailureKind::Input);
  EXPECT_EQ(failure->lease_token, "lease-12-3");
  EXPECT_EQ(failure->error, fmt::format("the result is {} bytes, more than the {} bytes (32 MiB) the server takes in "
                                        "one message",
                                        oversized.size(), kMaxMessageBytes));
  EXPECT_FALSE(std::filesystem::exists(d.Pending()));
}

// An ephemeral worker follows the same schedule of tries but keeps nothing for later, so the end
// is `GivenUp` instead of `Kept`: no record, no holding note, and the result is lost.
TEST(WorkerDelivery, AnEphemeralWorkerGivesUpADeliveryAfterFiveMinutes) {
  const std::string token = NewClusterToken();
  FakeClock clock;
  const std::int64_t start = clock.ms.load();
  std::atomic<bool> stop{false};
  ScriptedServer server(
      token,
      [&](const net::HttpRequest&) {
        // Far past the bound: a delivery that never ends is stopped here.
        if (clock.ms.load() - start > 20 * 60 * 1000) stop.store(true);
        return std::make_pair(500, std::string(R"({"error":"INTERNAL"})"));
      },
      &clock);
  SinkLines sink;
  WorkerSettings settings = SettingsFor(server.Endpoint(), token, {}, sink);
  settings.ephemeral = true;
  settings.clock = clock.Clock();
  settings.stop = &stop;
  cluster::Worker worker(std::move(settings), ExecutorTable{});
  cluster::Worker::Impl impl(worker);
  net::test::ScratchFolder folder;
  // The settings name no state folder, so one is set here by hand. Without it, the missing
  // "pending" folder below would prove little; with it, the worker had a place to write and did
  // not use it.
  impl.state_folder = folder.path;
  EXPECT_EQ(impl.Deliver(12, 3, "result", kBody, LeasingServerText(server.Endpoint()), ""), Delivery::GivenUp);
  // The flag is raised only past 20 minutes of fake time. Still false, it shows that the delivery
  // ended by its own bound and not by being stopped.
  EXPECT_FALSE(stop.load());
  const std::vector<SeenRequest> posts = server.SeenAt("/v1/jobs/12/result");
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts.back().clock_ms - posts.front().clock_ms, 301000);
  EXPECT_TRUE(sink.Mentions("Job 12's result is given up: " + server.Endpoint().Str() +
                            " has not taken it for 5 min (answered 500); the job's lease is let go"));
  EXPECT_FALSE(std::filesystem::exists(folder.path / "pending"));
  EXPECT_EQ(impl.HoldingNote(), "");
}

// The address is the SHA-256 of the content, so the worker can check what it received without
// relying on the server. Bytes that fail the check reach neither the cache nor the job folder.
TEST(WorkerBlobs, BytesThatDifferFromTheirAddressAreRefused) {
  const std::string token = NewClusterToken();
  const std::string bytes = "the board's copper";
  const std::string address = Sha256Hexadecimal(bytes);
  std::string served = "not the board's copper";
  ScriptedServer server(token, [&](const net::HttpRequest&) { return std::make_pair(200, served); });
  net::test::ScratchFolder folder;
  const std::filesystem::path cache = folder.path / "cache";
  const std::filesystem::path target = folder.path / "job";
  EXPECT_FALSE(FetchServerBlob(server.Endpoint(), token, cache, address, "board.kicad_pcb", target));
  EXPECT_FALSE(std::filesystem::exists(target / "board.kicad_pcb"));
  EXPECT_FALSE(std::filesystem::exists(cache / address));

  served = bytes;
  // Each of these is something other than a plain file name: empty, a way up, a path with either
  // slash, or a drive prefix. The server now offers the right bytes, so only the name can be the
  // cause of the refusal.
  for (const char* bad : {"", "../x", "a/b", "a\\b", "..", "C:x"}) {
    EXPECT_FALSE(FetchServerBlob(server.Endpoint(), token, cache, address, bad, target)) << bad;
  }
  // Still the one call from the first fetch. The cache was empty, so a fetch that got past the
  // name check would have added another.
  EXPECT_TRUE(server.Seen().size() == 1u);
  const std::optional<std::filesystem::path> placed =
      FetchServerBlob(server.Endpoint(), token, cache, address, "board.kicad_pcb", target);
  ASSERT_TRUE(placed);
  EXPECT_EQ(ReadFile(*placed), bytes);
  EXPECT_EQ(ReadFile(cache / address), bytes);
  // A cached blob that matches costs no call; a damaged one is fetched again.
  const std::size_t calls = server.Seen().size();
  EXPECT_TRUE(FetchServerBlob(server.Endpoint(), token, cache, address, "again.kicad_pcb", target));
  EXPECT_EQ(server.Seen().size(), calls);
  // A file standing under the right address is not enough; its bytes are hashed again before use.
  // The damaged copy costs one more call and is then replaced by the good bytes.
  ASSERT_TRUE(WriteFileAtomically(cache / address, "damaged"));
  EXPECT_TRUE(FetchServerBlob(server.Endpoint(), token, cache, address, "third.kicad_pcb", target));
  EXPECT_EQ(server.Seen().size(), calls + 1);
  EXPECT_EQ(ReadFile(cache / address), bytes);
}

// Three blobs of 1000 bytes against a bound of 2500: two fit with 2000, and the third would make
// 3000, so one has to go. Which one depends on the last use, not on the first fetch.
TEST(WorkerBlobs, TheCacheKeepsToItsBoundAndGivesUpTheBlobUsedLongestAgo) {
  const std::string token = NewClusterToken();
  std::map<std::string, std::string> blobs;
  for (const char letter : {'a', 'b', 'c'}) {
    const std::string bytes(1000, letter);
    blobs[Sha256Hexadecimal(bytes)] = bytes;
  }
  ScriptedServer server(token, [&](const net::HttpRequest& request) {
    // What follows the prefix of the path is the address, which is also the key of the map.
    return std::make_pair(200, blobs[request.path.substr(std::string("/v1/blobs/").size())]);
  });
  net::test::ScratchFolder folder;
  const std::filesystem::path cache = folder.path / "cache";
  const auto fetch = [&](char letter) {
    const std::string address = Sha256Hexadecimal(std::string(1000, letter));
    return FetchServerBlob(server.Endpoint(), token, cache, address, std::string(1, letter), folder.path / "job",
                           2500);
  };
  const auto cached = [&](char letter) {
    return std::filesystem::exists(cache / Sha256Hexadecimal(std::string(1000, letter)));
  };
  ASSERT_TRUE(fetch('a'));
  ASSERT_TRUE(fetch('b'));
  // Used again, "a" is younger than "b", which goes when "c" comes.
  ASSERT_TRUE(fetch('a'));
  ASSERT_TRUE(fetch('c'));
  EXPECT_TRUE(cached('a'));
  EXPECT_FALSE(cached('b'));
  EXPECT_TRUE(cached('c'));
  // A file of another name in the cache is neither counted nor removed.
  net::test::WriteText(cache / "notes.txt", std::string(5000, 'n'));
  // The cache held "a" and "c", 2000 bytes, and "b" brings it to 3000, so "a", now used longest
  // ago, goes. Were the 5000 bytes of the notes counted, removing "a" would not be enough and "c"
  // would have to go too.
  ASSERT_TRUE(fetch('b'));
  EXPECT_FALSE(cached('a'));
  EXPECT_TRUE(cached('b') && cached('c'));
  EXPECT_TRUE(std::filesystem::exists(cache / "notes.txt"));
}

TEST(WorkerBlobs, AnUploadsAddressMustBeItsBytesDigest) {
  const std::string token = NewClusterToken();
  const std::string bytes = "routed copper";
  std::string answer;
  ScriptedServer server(token, [&](const net::HttpRequest&) { return std::make_pair(201, answer); });
  Delivering d(server.Endpoint(), token);
  // No registration takes place in this test, so the server that `UploadBlob` talks to is set by
  // hand.
  d.impl->server = server.Endpoint();
  answer = "{\"sha256\":\"" + Sha256Hexadecimal(bytes) + "\"}";
  EXPECT_EQ(d.impl->UploadBlob(bytes), Sha256Hexadecimal(bytes));
  // The status is still 201, but the digest belongs to other bytes. The upload then counts as
  // failed and yields no address, so a result cannot point to a blob that holds something else.
  answer = "{\"sha256\":\"" + Sha256Hexadecimal("other") + "\"}";
  EXPECT_FALSE(d.impl->UploadBlob(bytes));
  // A `sha256` member that is a number and not text must give an empty result as well.
  answer = R"({"sha256":12})";
  EXPECT_FALSE(d.impl->UploadBlob(bytes));
}

}  // namespace
}  // namespace router::cluster
