// The cluster's HTTP API under /v1: the signature check every request
// passes, the dispatch to the server's operations, and the few routes whose
// work is done here (agent log relay, LAN list and take, pairing probe
// report, package downloads).

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include "cluster/lan/agent_beacon.h"
#include "cluster/lan/lan_agent_scan.h"
#include "cluster/protocol/agent_messages.h"
#include "cluster/protocol/job_messages.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/protocol/message_fields.h"
#include "cluster/server/cluster_server.h"
#include "cluster/server/server_texts.h"
#include "core/json.h"
#include "net/http_client.h"

namespace router::cluster {
namespace {

constexpr std::int32_t kAgentLogTimeoutMs = 5000;
constexpr std::int32_t kLanScanTimeoutMs = 1200;
constexpr std::int32_t kLanTakeTimeoutMs = 1500;
constexpr std::int32_t kProbeTimeoutMs = 5000;
// How long an enrolment answered with the token may be asked for again by
// the same process, unsigned, and get the same answer.
constexpr std::int64_t kEnrolmentRetryMs = 10 * 60 * 1000;
// The largest unsigned registration: a registration is a few KiB, and an
// enrolment is read before anything proves its sender.
constexpr std::size_t kMaxEnrolmentBytes = std::size_t{64} << 10;

net::HttpResponse JsonAnswer(std::int32_t status, std::string body) {
  net::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

net::HttpResponse Refused(std::int32_t status, std::string_view code, std::string_view detail = {}) {
  return JsonAnswer(status, ErrorJson(code, detail));
}

net::HttpResponse FromRefusal(const Refusal& refusal) { return Refused(refusal.status, refusal.code, refusal.detail); }

net::HttpResponse Malformed(std::string_view detail) { return Refused(400, "MALFORMED_MESSAGE", detail); }

template <typename Message>
net::HttpResponse Reply(const Answer<Message>& answer) {
  if (answer.value) return JsonAnswer(200, ToJson(*answer.value));
  return FromRefusal(answer.refusal);
}

net::HttpResponse Bytes(std::string bytes) {
  net::HttpResponse response;
  response.content_type = "application/octet-stream";
  response.body = std::move(bytes);
  return response;
}

// The path cut at every slash, empty pieces dropped.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// A whole segment of decimal digits (a leading minus read, then refused)
// that fits 64 bits and is above 0.
std::optional<std::int64_t> IdOf(std::string_view segment) {
  if (segment.empty() || segment.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
  if (error != std::errc() || end != segment.data() + segment.size() || value <= 0) return std::nullopt;
  return value;
}

// The host the peer text names: up to its last colon.
std::string PeerHost(std::string_view peer) {
  const std::size_t colon = peer.rfind(':');
  return std::string(colon == std::string_view::npos ? peer : peer.substr(0, colon));
}

std::string HeaderValue(const net::HttpHeaders& headers, std::string_view lower_name) {
  const auto found = headers.find(std::string(lower_name));
  return found == headers.end() ? std::string() : found->second;
}

// The members of a body that must be a JSON object; the parser's error,
// or an empty one when the body parsed but is something else.
std::optional<json::Members> ObjectBody(std::string_view body, std::string& error) {
  std::optional<json::Value> document = json::ParseDocument(body, &error);
  if (!document) return std::nullopt;
  if (document->Index() != json::kObjectIndex) {
    error.clear();
    return std::nullopt;
  }
  const auto& members = std::get<json::kObjectIndex>(document->data);
  return members ? *members : json::Members{};
}

// The search settings a submission names; members missing or of another
// type take their defaults. Nothing, with the reason, when the payload is
// missing or a text is no UTF-8 or holds a zero byte.
std::optional<SearchSettings> SearchSettingsFrom(const json::Members& members, std::string& error) {
  const json::Value* payload = json::Find(members, "payload");
  if (payload == nullptr || payload->Index() != json::kObjectIndex) {
    error = "missing field payload";
    return std::nullopt;
  }
  Fields fields(members, error);
  if (!fields.CheckTexts("payload", *payload)) return std::nullopt;
  for (const std::string_view key : {"job_type", "note"}) {
    if (const std::optional<std::string> text = json::TextField(members, key)) {
      if (!fields.CheckText(key, *text)) return std::nullopt;
    }
  }
  for (const std::string& text : json::TextsField(members, "requires").value_or(std::vector<std::string>{})) {
    if (!fields.CheckText("requires", text)) return std::nullopt;
  }
  SearchSettings search;
  search.payload = json::Write(*payload);
  search.job_type = json::TextField(members, "job_type").value_or("route");
  search.variants = json::IntegerField(members, "variants").value_or(4);
  search.keep = json::IntegerField(members, "keep").value_or(2);
  search.rounds = json::IntegerField(members, "rounds").value_or(1);
  search.continuations = json::IntegerField(members, "continuations").value_or(1);
  search.budget_ms = json::IntegerField(members, "budget_ms").value_or(0);
  search.max_attempts = json::IntegerField(members, "max_attempts").value_or(0);
  search.requirements = json::TextsField(members, "requires").value_or(std::vector<std::string>{});
  search.min_memory_mb = json::IntegerField(members, "min_memory_mb").value_or(0);
  search.note = json::TextField(members, "note").value_or("");
  return search;
}

// An operation that answers yes or no: yes is the fixed body, no the
// refusal of the route without detail, a refusal of the operation itself
// (a store failure) as it stands.
net::HttpResponse Decided(const Answer<bool>& answer, std::string_view yes, std::string_view no_code,
                          std::int32_t no_status = 409) {
  if (!answer.value) return FromRefusal(answer.refusal);
  if (!*answer.value) return Refused(no_status, no_code);
  return JsonAnswer(200, std::string(yes));
}

std::string TextList(const std::vector<std::string>& texts) {
  auto elements = std::make_shared<json::Elements>();
  for (const std::string& text : texts) elements->emplace_back(text);
  return json::Write(json::Value(std::move(elements)));
}

// Whether an unsigned request may be a pairing server's enrolment.
bool IsEnrolment(const net::HttpRequest& request, bool pairing_mode, std::string_view auth) {
  return auth.empty() && pairing_mode && request.method == "POST" &&
         Segments(request.path) == std::vector<std::string_view>{"v1", "agent", "register"};
}

}  // namespace

net::HeadVerdict ClusterServer::CheckHead(const net::HttpRequest& head) { return CheckHead(head, WallClockMs()); }

net::HeadVerdict ClusterServer::CheckHead(const net::HttpRequest& head, std::int64_t now_ms) {
  net::HeadVerdict verdict;
  const std::string auth = HeaderValue(head.headers, net::Lower(kAuthHeaderName));
  if (IsEnrolment(head, settings.pairing_mode, auth)) {
    verdict.max_body_bytes = kMaxEnrolmentBytes;
    return verdict;
  }
  if (!LooksSigned(auth)) {
    // Nothing can prove a request whose header is no signature, so its body
    // is never read; one without a body gets the same answer from Handle.
    const std::string length = HeaderValue(head.headers, "content-length");
    if (!length.empty() && length != "0") {
      net::HttpResponse refusal = Refused(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail);
      refusal.close = true;
      verdict.refusal = std::move(refusal);
    }
    return verdict;
  }
  const std::string digest = HeaderValue(head.headers, net::Lower(kBodyDigestHeaderName));
  if (!digest.empty()) {
    // The head proves its sender or is answered now: its body is then read
    // as a proven peer's, and no newcomer gives its connection up.
    const std::string token = ClusterToken();
    const std::string target = head.query.empty() ? head.path : head.path + "?" + head.query;
    const RequestCheck check = CheckRequestHead(token, head.method, target, digest, auth, now_ms, nonces);
    if (check.clock_stepped_back_ms > 0) Log("[Server] warning: " + ClockSetBackText(check.clock_stepped_back_ms));
    if (!check.accepted) {
      net::HttpResponse refusal = Refused(check.status, check.code, check.detail);
      refusal.close = true;
      if (check.reply_nonce) {
        refusal.headers.emplace_back(std::string(kReplyHeaderName),
                                     ReplyHeader(token, *check.reply_nonce, refusal.status, refusal.body));
      }
      verdict.refusal = std::move(refusal);
      return verdict;
    }
    verdict.proven = true;
  }
  const std::vector<std::string_view> segments = Segments(head.path);
  const bool blob_upload = head.method == "POST" && segments.size() == 2 && segments[0] == "v1" && segments[1] == "blobs";
  if (!blob_upload) verdict.max_body_bytes = kMaxMessageBytes;
  if (verdict.proven && net::ContentLengthOf(head.headers).bytes > verdict.max_body_bytes) {
    // Refused here rather than by the HTTP server, so that the sender, who
    // proved the token, can trust the answer.
    net::HttpResponse refusal = Refused(413, "PAYLOAD_TOO_LARGE", "a message is at most 32 MiB");
    refusal.close = true;
    const std::string token = ClusterToken();
    if (const std::optional<RequestAuth> parsed = ParseRequestAuth(auth)) {
      refusal.headers.emplace_back(std::string(kReplyHeaderName),
                                   ReplyHeader(token, parsed->nonce, refusal.status, refusal.body));
    }
    verdict.refusal = std::move(refusal);
  }
  return verdict;
}

net::HttpResponse ClusterServer::Handle(const net::HttpRequest& request, std::int64_t now_ms) {
  const std::string auth = HeaderValue(request.headers, net::Lower(kAuthHeaderName));
  const std::string token = ClusterToken();
  net::HttpResponse response;
  std::optional<std::string> reply_nonce;
  bool accepted = false;
  try {
    if (IsEnrolment(request, settings.pairing_mode, auth)) {
      // Enrolment: a machine that is not known yet may register without the
      // token, which its answer then hands it. A known machine proves the
      // token, so that a copied machine id takes over no record.
      response = Enrol(request, now_ms);
    } else {
      RequestCheck check;
      if (request.head_proven) {
        // CheckHead took the signature and the nonce; the body must be the
        // one the signature covers.
        const std::optional<RequestAuth> parsed = ParseRequestAuth(auth);
        const std::string digest = HeaderValue(request.headers, net::Lower(kBodyDigestHeaderName));
        check.accepted = parsed && BodyMatchesDigest(request.body, digest);
        if (check.accepted) {
          check.reply_nonce = parsed->nonce;
        } else {
          check.status = kUnauthenticatedStatus;
          check.code = kUnauthenticatedCode;
          check.detail = kNeedsTokenDetail;
        }
      } else {
        const std::string target = request.query.empty() ? request.path : request.path + "?" + request.query;
        check = CheckRequest(token, request.method, target, request.body, auth, now_ms, nonces);
        if (check.clock_stepped_back_ms > 0) Log("[Server] warning: " + ClockSetBackText(check.clock_stepped_back_ms));
      }
      reply_nonce = check.reply_nonce;
      accepted = check.accepted;
      response = check.accepted ? Route(request, now_ms) : Refused(check.status, check.code, check.detail);
    }
  } catch (const std::exception&) {
    // Answered here rather than by the HTTP server, so that the answer is
    // signed like every other.
    response = Refused(500, "INTERNAL", "exception");
  }
  // A peer whose request carried no valid signature keeps no connection:
  // it could hold one of the server's few for as long as it liked.
  response.proven = accepted;
  response.close = !accepted && !reply_nonce && !IsEnrolment(request, settings.pairing_mode, auth);
  if (reply_nonce) {
    response.headers.emplace_back(std::string(kReplyHeaderName),
                                  ReplyHeader(token, *reply_nonce, response.status, response.body));
  }
  return response;
}

net::HttpResponse ClusterServer::Enrol(const net::HttpRequest& request, std::int64_t now_ms) {
  // Bounded before it is parsed: nothing proves the sender yet.
  if (request.body.size() > kMaxEnrolmentBytes) {
    return Refused(413, "PAYLOAD_TOO_LARGE", "an unsigned registration is at most 64 KiB");
  }
  std::string error;
  const std::optional<RegisterRequest> message = RegisterRequestFromJson(request.body, error);
  if (!message) return Malformed(error);
  // One enrolment at a time: two unsigned registrations of one new machine
  // id must not both pass the test below.
  std::lock_guard enrolling(enrolment_mutex);
  bool retry = false;
  {
    const Held lock(*this);
    std::erase_if(enrolments, [&](const auto& entry) { return now_ms - entry.second.second >= kEnrolmentRetryMs; });
    const auto enrolled = enrolments.find(message->machine_id);
    // The same process asking again: its first answer, with the token,
    // was lost on the way, and it has no token to sign with.
    retry = enrolled != enrolments.end() && enrolled->second.first == message->instance_id &&
            !message->instance_id.empty();
    const bool known =
        (pairing && pairing->Find(message->machine_id) != nullptr) || FindMachine(message->machine_id) != nullptr;
    if (known && !retry) return Refused(kUnauthenticatedStatus, kUnauthenticatedCode, kNeedsTokenDetail);
    // Each enrolment writes the whole file, and every start reads it whole:
    // nobody without the token may make it grow without end. The new entry
    // is at most the body's texts, each escaped to at most three times.
    if (!retry && pairing &&
        (pairing->agents.size() >= kMaxPairedAgents ||
         ToJson(*pairing).size() + 3 * request.body.size() > kPairingTextBudgetBytes)) {
      return Refused(507, "PAIRING_FULL",
                     "the pairing file holds " + std::to_string(pairing->agents.size()) +
                         " agents, as many as it takes; forget the agents no longer used (--cluster-forget) to pair "
                         "new ones");
    }
  }
  Answer<RegisterResponse> answer = Register(*message, now_ms, PeerHost(request.peer));
  if (answer.value) {
    const Held lock(*this);
    if (retry && pairing) {
      answer.value->paired = true;
      answer.value->cluster_id = pairing->cluster_id;
      answer.value->pairing_token = pairing->token;
    }
    // The window runs from the answer that enrolled the machine; retries
    // do not lengthen it.
    if (answer.value->paired && !retry) {
      enrolments.insert_or_assign(message->machine_id, std::make_pair(message->instance_id, now_ms));
    }
  }
  return Reply(answer);
}

// What a route's handler is given: the request, its time and the path's
// pieces ("v1" first); `job_id` is the pattern's {job}, read as an id.
struct ClusterServer::ApiCall {
  const net::HttpRequest& request;
  std::int64_t now_ms = 0;
  std::vector<std::string_view> segments;
  std::optional<std::int64_t> job_id;

  [[nodiscard]] const std::string& Body() const { return request.body; }
  [[nodiscard]] std::string_view Piece(std::size_t index) const { return segments[index]; }
};

// One route of the API. In a pattern, "{job}" is a job id (a piece that is
// none answers 400 "BAD_JOB_ID" whatever the method), "{x}" any one piece,
// and a last "..." one piece or more; an empty method takes every method.
struct ClusterServer::ApiRoute {
  std::string_view method;
  std::string_view pattern;
  net::HttpResponse (*handler)(ClusterServer& server, const ApiCall& call);
};

namespace {

using ApiCall = ClusterServer::ApiCall;

// Reads the body as the message `read` makes of it, then answers with
// `run`, or 400 "MALFORMED_MESSAGE" with the reader's error.
template <typename Read, typename Run>
net::HttpResponse WithMessage(const ApiCall& call, Read read, Run run) {
  std::string error;
  const auto message = read(call.Body(), error);
  if (!message) return Malformed(error);
  return run(*message);
}

// As WithMessage, for a message about the path's job: its job_id must be
// the path's.
template <typename Read, typename Run>
net::HttpResponse WithJobMessage(const ApiCall& call, Read read, Run run) {
  return WithMessage(call, read, [&](const auto& message) {
    if (message.job_id != *call.job_id) return Malformed("job_id differs from the path");
    return run(message);
  });
}

// An order about the path's agent: yes is {"ok":true}, an agent that is
// not known (or no id) 404 "UNKNOWN_AGENT".
template <typename Order>
net::HttpResponse AgentOrder(const ApiCall& call, Order order) {
  const std::optional<std::int64_t> id = IdOf(call.Piece(2));
  if (!id) return Refused(404, "UNKNOWN_AGENT");
  return Decided(order(*id), R"({"ok":true})", "UNKNOWN_AGENT", 404);
}

net::HttpResponse NotFound(const ApiCall& call) {
  return Refused(404, "NOT_FOUND", call.request.method + " " + call.request.path);
}

// Whether the path has the pattern's shape: the same literal pieces, one
// piece for each placeholder, and at least one piece more for a "...".
bool HasShape(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& segments) {
  const bool open_end = !pattern.empty() && pattern.back() == "...";
  const std::size_t fixed = open_end ? pattern.size() - 1 : pattern.size();
  if (open_end ? segments.size() <= fixed : segments.size() != fixed) return false;
  for (std::size_t i = 0; i < fixed; ++i) {
    if (!pattern[i].starts_with('{') && pattern[i] != segments[i]) return false;
  }
  return true;
}

}  // namespace

// The routes of jobs: submitted, asked for, watched, answered, stopped.
std::vector<ClusterServer::ApiRoute> ClusterServer::JobRoutes() {
  using S = ClusterServer;
  return {
      {"POST", "/v1/jobs",
       [](S& s, const ApiCall& c) {
         return WithMessage(c, SubmitRequestFromJson, [&](const SubmitRequest& message) {
           const Answer<std::int64_t> answer = s.Submit(message, c.now_ms);
           if (!answer.value) return FromRefusal(answer.refusal);
           return JsonAnswer(201, json::ObjectWriter().Integer("job_id", *answer.value).Str());
         });
       }},
      {"POST", "/v1/jobs/acquire",
       [](S& s, const ApiCall& c) {
         return WithMessage(c, WorkRequestFromJson,
                            [&](const WorkRequest& message) { return Reply(s.Acquire(message, c.now_ms)); });
       }},
      {"GET", "/v1/jobs/{job}",
       [](S& s, const ApiCall& c) {
         const Answer<JobRecord> job = s.FetchJob(*c.job_id, c.now_ms);
         if (!job.value) return FromRefusal(job.refusal);
         return JsonAnswer(200, JobText(*job.value, true, true));
       }},
      {"POST", "/v1/jobs/{job}/progress",
       [](S& s, const ApiCall& c) {
         return WithJobMessage(c, JobProgressFromJson,
                               [&](const JobProgress& message) { return Reply(s.Progress(message, c.now_ms)); });
       }},
      {"POST", "/v1/jobs/{job}/result",
       [](S& s, const ApiCall& c) {
         return WithJobMessage(c, JobResultFromJson,
                               [&](const JobResult& message) { return Reply(s.Complete(message, c.now_ms)); });
       }},
      {"POST", "/v1/jobs/{job}/failure",
       [](S& s, const ApiCall& c) {
         return WithJobMessage(c, JobFailureFromJson,
                               [&](const JobFailure& message) { return Reply(s.Fail(message, c.now_ms)); });
       }},
      // A job the server does not know is said to be unknown, as its GET
      // says, not to be past cancelling.
      {"POST", "/v1/jobs/{job}/cancel",
       [](S& s, const ApiCall& c) {
         if (!s.Job(*c.job_id)) return Refused(404, "UNKNOWN_JOB");
         return Decided(s.Cancel(*c.job_id, c.now_ms), R"({"cancelled":true})", "NOT_CANCELLABLE");
       }},
      {"POST", "/v1/jobs/{job}/finish",
       [](S& s, const ApiCall& c) {
         if (!s.Job(*c.job_id)) return Refused(404, "UNKNOWN_JOB");
         return Decided(s.FinishJob(*c.job_id, c.now_ms), R"({"finishing":true})", "NOT_FINISHABLE");
       }},
      // Anything else under a job's path: a piece where its id belongs that
      // is none says so, whatever follows.
      {"", "/v1/jobs/{job}/...", [](S&, const ApiCall& c) { return NotFound(c); }},
  };
}

// The routes of agents: registration, heartbeats, their log and the operator's orders.
std::vector<ClusterServer::ApiRoute> ClusterServer::AgentRoutes() {
  using S = ClusterServer;
  return {
      {"POST", "/v1/agent/register",
       [](S& s, const ApiCall& c) {
         return WithMessage(c, RegisterRequestFromJson, [&](const RegisterRequest& message) {
           return Reply(s.Register(message, c.now_ms, PeerHost(c.request.peer)));
         });
       }},
      {"POST", "/v1/agent/heartbeat",
       [](S& s, const ApiCall& c) {
         return WithMessage(c, HeartbeatFromJson, [&](const Heartbeat& message) {
           return Reply(s.Beat(message, c.now_ms, PeerHost(c.request.peer)));
         });
       }},
      {"GET", "/v1/agents/{x}/log",
       [](S& s, const ApiCall& c) { return s.AgentLogAnswer(IdOf(c.Piece(2)), c.now_ms); }},
      {"POST", "/v1/agents/{x}/forget",
       [](S& s, const ApiCall& c) { return AgentOrder(c, [&](std::int64_t id) { return s.Forget(id, c.now_ms); }); }},
      {"POST", "/v1/agents/{x}/update",
       [](S& s, const ApiCall& c) {
         return AgentOrder(c, [&](std::int64_t id) { return Answer<bool>::Of(s.RequestUpdate(id)); });
       }},
      {"POST", "/v1/agents/{x}/jobs-on",
       [](S& s, const ApiCall& c) { return AgentOrder(c, [&](std::int64_t id) { return s.SetTakesJobs(id, true); }); }},
      {"POST", "/v1/agents/{x}/jobs-off",
       [](S& s, const ApiCall& c) { return AgentOrder(c, [&](std::int64_t id) { return s.SetTakesJobs(id, false); }); }},
      {"POST", "/v1/agents/{x}/drain",
       [](S& s, const ApiCall& c) { return AgentOrder(c, [&](std::int64_t id) { return s.Drain(id, true, c.now_ms); }); }},
      {"POST", "/v1/agents/{x}/resume",
       [](S& s, const ApiCall& c) {
         return AgentOrder(c, [&](std::int64_t id) { return s.Drain(id, false, c.now_ms); });
       }},
  };
}

// The routes of searches, blobs, packages, the status view, pairing and the LAN.
std::vector<ClusterServer::ApiRoute> ClusterServer::StoreRoutes() {
  using S = ClusterServer;
  return {
      {"POST", "/v1/searches", [](S& s, const ApiCall& c) { return s.SearchAnswer(c.Body(), c.now_ms); }},
      {"POST", "/v1/blobs",
       [](S& s, const ApiCall& c) {
         const Answer<std::string> answer = s.PutBlob(c.Body(), c.now_ms);
         if (!answer.value) return FromRefusal(answer.refusal);
         return JsonAnswer(201, json::ObjectWriter().Text("sha256", *answer.value).Str());
       }},
      {"GET", "/v1/status", [](S& s, const ApiCall& c) { return JsonAnswer(200, s.StatusJson(c.now_ms)); }},
      {"POST", "/v1/pairing/probe", [](S& s, const ApiCall&) { return s.ProbeReportAnswer(); }},
      {"GET", "/v1/searches/{x}",
       [](S& s, const ApiCall& c) {
         const std::optional<std::int64_t> id = IdOf(c.Piece(2));
         const std::optional<SearchRecord> search = id ? s.Search(*id) : std::nullopt;
         if (!search) return Refused(404, "UNKNOWN_SEARCH");
         return JsonAnswer(200, SearchText(*search));
       }},
      {"GET", "/v1/blobs/{x}",
       [](S& s, const ApiCall& c) {
         if (!IsBlobAddress(c.Piece(2))) return Refused(400, "BAD_SHA256");
         std::optional<std::string> bytes = s.GetBlob(c.Piece(2));
         if (!bytes) return Refused(404, "UNKNOWN_BLOB");
         return Bytes(std::move(*bytes));
       }},
      {"GET", "/v1/downloads/{x}",
       [](S& s, const ApiCall& c) {
         PackageFileRead read = s.PackageFile(c.Piece(2));
         if (read.outcome == PackageFileRead::Outcome::NoSuchPackage) return Refused(404, "NO_PACKAGE");
         if (read.outcome == PackageFileRead::Outcome::Unreadable) {
           return Refused(500, "PACKAGE_UNREADABLE", "the package file cannot be read: " + read.reason);
         }
         return Bytes(std::move(read.bytes));
       }},
      {"GET", "/v1/lan/agents", [](S& s, const ApiCall&) { return s.LanAgentsAnswer(); }},
      {"POST", "/v1/lan/take", [](S& s, const ApiCall& c) { return s.LanTakeAnswer(c.Body()); }},
      {"POST", "/v1/searches/{x}/stop",
       [](S& s, const ApiCall& c) {
         const std::optional<std::int64_t> id = IdOf(c.Piece(2));
         if (!id) return Refused(409, "NOT_STOPPABLE");
         const Answer<bool> answer = s.StopSearch(*id, c.now_ms);
         if (!answer.value) return FromRefusal(answer.refusal);
         return JsonAnswer(200, R"({"stopping":true})");
       }},
      {"GET", "/v1/client/latest/{x}",
       [](S& s, const ApiCall& c) {
         const std::optional<UpdateManifest> manifest = s.ManifestFor(c.Piece(3));
         if (!manifest) return Refused(404, "NO_PACKAGE", "no client is published for " + std::string(c.Piece(3)));
         return JsonAnswer(200, ToJson(*manifest));
       }},
  };
}

const std::vector<ClusterServer::ApiRoute>& ClusterServer::ApiRoutes() {
  // No pattern of one group has the shape of another group's, so only the
  // order within a group matters.
  static const std::vector<ApiRoute> routes = [] {
    std::vector<ApiRoute> all = JobRoutes();
    for (std::vector<ApiRoute> (*group)() : {&AgentRoutes, &StoreRoutes}) {
      for (const ApiRoute& route : group()) all.push_back(route);
    }
    return all;
  }();
  return routes;
}

net::HttpResponse ClusterServer::Route(const net::HttpRequest& request, std::int64_t now_ms) {
  ApiCall call{request, now_ms, Segments(request.path), std::nullopt};
  const std::vector<std::string_view>& segments = call.segments;
  if (segments.empty() || segments[0] != "v1") return Refused(404, "NOT_FOUND", "the API lives under /v1");
  const bool blob_upload = request.method == "POST" && segments.size() == 2 && segments[1] == "blobs";
  if (!blob_upload && request.body.size() > kMaxMessageBytes) return Malformed("a message is at most 32 MiB");
  for (const ApiRoute& route : ApiRoutes()) {
    const std::vector<std::string_view> pattern = Segments(route.pattern);
    if (!HasShape(pattern, segments)) continue;
    const auto job = std::find(pattern.begin(), pattern.end(), "{job}");
    if (job != pattern.end()) {
      call.job_id = IdOf(segments[static_cast<std::size_t>(job - pattern.begin())]);
      if (!call.job_id) return Refused(400, "BAD_JOB_ID");
    }
    if (!route.method.empty() && route.method != request.method) continue;
    return route.handler(*this, call);
  }
  return NotFound(call);
}

net::HttpResponse ClusterServer::SearchAnswer(std::string_view body, std::int64_t now_ms) {
  std::string error;
  const std::optional<json::Members> members = ObjectBody(body, error);
  if (!members) return Malformed(error);
  const std::optional<SearchSettings> search = SearchSettingsFrom(*members, error);
  if (!search) return Malformed(error);
  const Answer<std::int64_t> answer = SubmitSearch(*search, now_ms);
  if (!answer.value) return FromRefusal(answer.refusal);
  return JsonAnswer(201, json::ObjectWriter().Integer("search_id", *answer.value).Str());
}

net::HttpResponse ClusterServer::ProbeReportAnswer() {
  const std::vector<ProbeReport> reports = ProbePairedAgents(kProbeTimeoutMs, false, nullptr);
  std::string list = "[";
  for (const ProbeReport& report : reports) {
    if (list.size() > 1) list += ',';
    list += json::ObjectWriter()
                .Integer("agent_id", report.agent_id)
                .Text("reached", ProbeStepName(report.reached))
                .Flag("ok", report.ok)
                .Text("detail", report.detail)
                .Str();
  }
  list += ']';
  return JsonAnswer(200, json::ObjectWriter().Raw("reports", list).Str());
}

net::HttpResponse ClusterServer::AgentLogAnswer(std::optional<std::int64_t> agent_id, std::int64_t now_ms) {
  std::optional<AgentRecord> agent;
  std::vector<std::string> lines;
  std::string token;
  {
    const Held lock(*this);
    if (agent_id) {
      if (const AgentRecord* found = FindAgent(*agent_id)) agent = *found;
      const auto kept = agent_lines.find(*agent_id);
      if (kept != agent_lines.end()) lines.assign(kept->second.begin(), kept->second.end());
    }
    if (!settings.cluster_token.empty()) {
      token = settings.cluster_token;
    } else if (pairing) {
      token = pairing->token;
    }
  }
  if (!agent) return Refused(404, "UNKNOWN_AGENT");
  if (!lines.empty()) {
    json::ObjectWriter writer;
    writer.Texts("lines", lines).Text("source", "server");
    return JsonAnswer(200, writer.Str());
  }
  if (agent->state == AgentState::Offline || now_ms - agent->last_seen_ms >= settings.offline_after_ms) {
    const std::string heard = agent->last_seen_ms < 1 ? std::string("never") : Ago(now_ms - agent->last_seen_ms) + " ago";
    return Refused(409, "AGENT_OFFLINE",
                   "the agent is offline (last heard from " + heard +
                       ") and has sent no lines to this server; its log appears here once it is back");
  }
  if (agent->listen_port == 0 || agent->address.empty()) {
    return Refused(409, "NO_LISTEN_PORT",
                   "the agent has sent no lines yet and answers no requests: start it with --listen PORT to read its log");
  }
  // The agent's own log endpoint needs the cluster's token, and only an
  // answer signed with it is passed on. The agent's machine id in the
  // signed target keeps the request from being played to another agent.
  const std::string path = "/v1/agent/log?" + std::string(kForMachineQuery) + agent->machine_id;
  const SignedRequest signed_request = SignRequest(token, "GET", path, "", WallClockMs());
  const net::HttpResult result =
      net::HttpCall(net::Endpoint{agent->address, agent->listen_port}, "GET", path, "", "application/json",
                    kAgentLogTimeoutMs, signed_request.Headers());
  const std::string where = agent->address + ":" + std::to_string(agent->listen_port) + ": ";
  if (!result.ok) return Refused(502, "AGENT_UNREACHABLE", where + result.error);
  if (!ReplyIsSigned(token, signed_request.nonce, result.status, result.body,
                     HeaderValue(result.headers, net::Lower(kReplyHeaderName)))) {
    return Refused(502, "AGENT_UNREACHABLE", where + std::string(kUnsignedAnswerError));
  }
  if (result.status != 200) return Refused(502, "AGENT_UNREACHABLE", where + result.body);
  return JsonAnswer(200, result.body);
}

net::HttpResponse ClusterServer::LanAgentsAnswer() {
  const std::vector<LanAgent> found = ScanLanAgents(settings.beacon_port, kLanScanTimeoutMs, settings.lan_addresses);
  std::string list = "[";
  const Held lock(*this);
  for (const LanAgent& agent : found) {
    // A listing is what any machine on the network may claim: it marks the
    // agents that are ours and changes no record and no pairing entry.
    const AgentRecord* record = FindMachine(agent.machine_id);
    const bool ours = record != nullptr && record->state != AgentState::Offline;
    if (list.size() > 1) list += ',';
    list += LanAgentFields(agent).Flag("ours", ours).Str();
  }
  list += ']';
  return JsonAnswer(200, json::ObjectWriter().Raw("agents", list).Str());
}

net::HttpResponse ClusterServer::LanTakeAnswer(std::string_view body) {
  std::string error;
  const std::optional<json::Members> members = ObjectBody(body, error);
  const std::optional<std::vector<std::string>> ids =
      members ? json::TextsField(*members, "machine_ids") : std::nullopt;
  if (!ids || ids->empty()) return Malformed("machine_ids must be a non-empty list");
  std::uint16_t port = 0;
  {
    const Held lock(*this);
    port = listen_port;
  }
  const std::string cluster = TakerCluster();
  const std::vector<std::string> taken =
      TakeLanAgents(*ids, port, settings.advertise, cluster, settings.beacon_port, kLanTakeTimeoutMs,
                    settings.lan_addresses, ClusterToken());
  std::string line = "[LAN] took " + std::to_string(taken.size()) + " of " + std::to_string(ids->size()) + " agent(s)";
  if (!cluster.empty()) line += " into cluster " + cluster;
  Log(line);
  return JsonAnswer(200, "{\"taken\":" + TextList(taken) + "}");
}

}  // namespace router::cluster
