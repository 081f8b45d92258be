// Signed requests and answers over real HTTP on 127.0.0.1: a handler that
// checks every request, and a caller that trusts only signed answers.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/job_messages.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/protocol/request_signing.h"
#include "net/http_client.h"
#include "net/http_server.h"

namespace router::cluster {
namespace {

// Puts a checking handler and a verifying caller on the two ends of a real connection, so request
// and answer signatures are exercised together. A nonce ties the directions: the handler signs its
// answer over the nonce the check hands back, and the caller verifies it against the one it kept
// from signing. One good exchange comes first, then a table of bad requests, then a second server
// that lacks the token. Signing and checking both run on kNow, in milliseconds, not on the
// machine's clock.
constexpr std::int64_t kNow = 1'767'000'000'000;

// The lookup is by exact key, so callers pass the name in lower case. A missing header comes back
// as an empty string and reaches the checks like one sent empty.
std::string HeaderValue(const net::HttpHeaders& headers, const std::string& lower_name) {
  const auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

// What the caller makes of one answer: its status and body only when the
// answer is signed for the request sent.
struct Answer {
  std::int32_t status = 0;
  std::string body;
  std::string error;
};

TEST(SignedExchange, AHandlerAdmitsOnlySignedFreshRequestsAndTheCallerOnlySignedAnswers) {
  const std::string token = NewClusterToken();
  // The handler holds references to token, nonces and server_now, so they are declared before the
  // server and outlive it.
  NonceCache nonces;
  std::atomic<std::int64_t> server_now{kNow};
  net::HttpServer server([&](const net::HttpRequest& request) {
    // The caller signs "/v1/jobs/3/result?attempt=2" as one target, so the split query is joined
    // back with its "?" before the check.
    const std::string target = request.query.empty() ? request.path : request.path + "?" + request.query;
    const RequestCheck check = CheckRequest(token, request.method, target, request.body,
                                            HeaderValue(request.headers, "x-quorvel-auth"), server_now.load(), nonces);
    net::HttpResponse response;
    if (check.accepted) {
      response.body = ToJson(Acknowledgement{true, false, false, ""});
    } else {
      response.status = check.status;
      response.body = ErrorJson(check.code, check.detail);
    }
    // A refusal can be signed too: the late clock below gets a 401 the caller can verify, while
    // the refusal of a changed body cannot be verified.
    if (check.reply_nonce) {
      response.headers.emplace_back(kReplyHeaderName, ReplyHeader(token, *check.reply_nonce, response.status,
                                                                   response.body));
    }
    return response;
  });
  std::string error;
  // Port 0 lets the system pick a free port, so Port() is read after Start.
  ASSERT_TRUE(server.Start({"127.0.0.1", 0}, &error)) << error;
  const net::Endpoint endpoint{"127.0.0.1", server.Port()};

  const std::string path = "/v1/jobs/3/result?attempt=2";
  const std::string body = R"({"job_id":3})";
  const auto call = [&](const std::string& caller_token, const std::string& auth_header, const std::string& nonce,
                        const std::string& sent_body) {
    net::HeaderLines headers;
    if (!auth_header.empty()) headers.emplace_back(kAuthHeaderName, auth_header);
    const net::HttpResult result = net::HttpCall(endpoint, "POST", path, sent_body, "application/json", 10000, headers);
    // A 401 passes here too: ok is about the exchange itself, and the status is judged by the
    // cases.
    EXPECT_TRUE(result.ok) << result.error;
    if (!ReplyIsSigned(caller_token, nonce, result.status, result.body,
                       HeaderValue(result.headers, "x-quorvel-reply"))) {
      // The real status and body are dropped, so no case can pass on content that was not proven.
      return Answer{0, "", std::string(kUnsignedAnswerError)};
    }
    return Answer{result.status, result.body, ""};
  };
  const auto signed_now = [&](const std::string& signing_token, std::int64_t ts_ms) {
    return SignRequest(signing_token, "POST", path, body, ts_ms);
  };

  const SignedRequest good = signed_now(token, kNow);
  const Answer accepted = call(token, good.auth_header, good.nonce, body);
  EXPECT_EQ(accepted.error, "");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, R"({"accepted":true,"duplicate":false,"requeued":false})");

  struct Case {
    const char* name;
    std::string caller_token;
    SignedRequest request;
    std::string sent_body;
    Answer expected;
  };
  const std::string needs_token = ErrorJson(kUnauthenticatedCode, kNeedsTokenDetail);
  const std::string unsigned_answer(kUnsignedAnswerError);
  const std::string other_token = NewClusterToken();
  // The changed body is signed with job_id 3 and sent with 4. The last case is signed at kNow -
  // 300'001: 5 minutes are 300'000 ms, so it lies 1 ms beyond them. "no header" borrows the good
  // nonce because the caller still needs one to verify against.
  const Case cases[] = {
      {"no header", token, {"", good.nonce, ""}, body, {0, "", unsigned_answer}},
      {"another token", other_token, signed_now(other_token, kNow), body, {0, "", unsigned_answer}},
      {"a changed body byte", token, signed_now(token, kNow), R"({"job_id":4})", {0, "", unsigned_answer}},
      {"a clock 5 minutes and 1 ms behind", token, signed_now(token, kNow - 300'001), body,
       {401, ErrorJson(kUnauthenticatedCode, kClockDetail), ""}},
  };
  for (const Case& c : cases) {
    const Answer answer = call(c.caller_token, c.request.auth_header, c.request.nonce, c.sent_body);
    EXPECT_EQ(answer.status, c.expected.status) << c.name;
    EXPECT_EQ(answer.body, c.expected.body) << c.name;
    EXPECT_EQ(answer.error, c.expected.error) << c.name;
    EXPECT_EQ(answer.body.find(token), std::string::npos) << c.name;
  }

  // A server answering without the token is no server of this cluster,
  // whatever it answers.
  net::HttpServer impostor([](const net::HttpRequest&) {
    net::HttpResponse response;
    response.body = ToJson(Acknowledgement{true, false, false, ""});
    // The header is present and the body is that of an accepted answer, so the mac is what has to
    // fail.
    response.headers.emplace_back(kReplyHeaderName, "v1 mac=" + std::string(64, '0'));
    return response;
  });
  ASSERT_TRUE(impostor.Start({"127.0.0.1", 0}, &error)) << error;
  const SignedRequest to_impostor = signed_now(token, kNow);
  const net::HttpResult result = net::HttpCall({"127.0.0.1", impostor.Port()}, "POST", path, body,
                                               "application/json", 10000, {{std::string(kAuthHeaderName),
                                                                            to_impostor.auth_header}});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(ReplyIsSigned(token, to_impostor.nonce, result.status, result.body,
                             HeaderValue(result.headers, "x-quorvel-reply")));
  impostor.Stop();
  server.Stop();
}

}  // namespace
}  // namespace router::cluster
