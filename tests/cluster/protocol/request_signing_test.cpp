#include "cluster/protocol/request_signing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cluster/protocol/cluster_mac.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kNonce = "00112233445566778899aabbccddeeff";
constexpr std::int64_t kNow = 1'767'000'000'000;

TEST(RequestSigning, MacCoversExactlyTheDocumentedText) {
  const std::string body = R"({"agent_id":7})";
  const std::string expected_mac = HmacSha256Hex(
      kToken, "http\nPOST\n/v1/jobs/acquire?wait=1\n" + std::to_string(kNow) + "\n" + kNonce + "\n" +
                  Sha256Hexadecimal(body));
  EXPECT_EQ(RequestAuthHeader(kToken, "POST", "/v1/jobs/acquire?wait=1", body, kNow, kNonce),
            "v1 ts=" + std::to_string(kNow) + " nonce=" + kNonce + " mac=" + expected_mac);
  EXPECT_EQ(ReplyHeader(kToken, kNonce, 200, "{}"),
            "v1 mac=" + HmacSha256Hex(kToken, "reply\n" + kNonce + "\n200\n" + Sha256Hexadecimal("{}")));
}

TEST(RequestSigning, AuthHeadersParseOnlyInTheirOneForm) {
  const std::string mac(64, 'e');
  const RequestAuth auth{kNow, kNonce, mac};
  const std::string text = RequestAuthText(auth);
  EXPECT_EQ(ParseRequestAuth(text), auth);
  EXPECT_EQ(ParseRequestAuth(" \t" + text + " "), auth);
  EXPECT_EQ(ParseRequestAuth("v1 ts=0 nonce=" + kNonce + " mac=" + mac), (RequestAuth{0, kNonce, mac}));
  const std::string refused[] = {
      "",
      "v2 ts=1 nonce=" + kNonce + " mac=" + mac,
      "v1 ts=01 nonce=" + kNonce + " mac=" + mac,
      "v1 ts=-1 nonce=" + kNonce + " mac=" + mac,
      "v1 ts=+1 nonce=" + kNonce + " mac=" + mac,
      "v1 ts=9223372036854775808 nonce=" + kNonce + " mac=" + mac,
      "v1 ts= nonce=" + kNonce + " mac=" + mac,
      "v1 nonce=" + kNonce + " ts=1 mac=" + mac,
      "v1 ts=1  nonce=" + kNonce + " mac=" + mac,
      "v1 ts=1 nonce=" + kNonce.substr(1) + " mac=" + mac,
      "v1 ts=1 nonce=" + std::string(32, 'A') + " mac=" + mac,
      "v1 ts=1 nonce=" + kNonce + " mac=" + mac.substr(1),
      "v1 ts=1 nonce=" + kNonce + " mac=" + std::string(64, 'E'),
      "v1 ts=1 nonce=" + kNonce + " mac=" + mac + " extra=1",
  };
  for (const std::string& header : refused) EXPECT_EQ(ParseRequestAuth(header), std::nullopt) << header;
}

TEST(RequestSigning, TheReceiverAdmitsOnlyAnIntactFreshRequestSignedWithItsToken) {
  const std::string body = R"({"job_id":3})";
  const std::string path = "/v1/jobs/3/result";
  const std::string header = RequestAuthHeader(kToken, "POST", path, body, kNow, kNonce);
  std::string changed_body = body;
  changed_body[5] = 'X';
  struct Case {
    const char* name;
    std::string token;
    std::string method;
    std::string path;
    std::string body;
    std::string header;
    std::int64_t now_ms;
    int status;  // 0: accepted
    std::string_view detail;
    bool signed_answer;
  };
  const Case cases[] = {
      {"intact", kToken, "POST", path, body, header, kNow, 0, "", true},
      {"clock at the limit behind", kToken, "POST", path, body, header, kNow + 300'000, 0, "", true},
      {"clock at the limit ahead", kToken, "POST", path, body, header, kNow - 300'000, 0, "", true},
      {"no header", kToken, "POST", path, body, "", kNow, 401, kNeedsTokenDetail, false},
      {"garbled header", kToken, "POST", path, body, header.substr(1), kNow, 401, kNeedsTokenDetail, false},
      {"another token", NewClusterToken(), "POST", path, body, header, kNow, 401, kNeedsTokenDetail, false},
      {"a changed body byte", kToken, "POST", path, changed_body, header, kNow, 401, kNeedsTokenDetail, false},
      {"another path", kToken, "POST", "/v1/jobs/4/result", body, header, kNow, 401, kNeedsTokenDetail, false},
      {"another method", kToken, "PUT", path, body, header, kNow, 401, kNeedsTokenDetail, false},
      {"a receiver without a token", "", "POST", path, body, RequestAuthHeader("", "POST", path, body, kNow, kNonce),
       kNow, 401, kNeedsTokenDetail, false},
      {"clock past the limit behind", kToken, "POST", path, body, header, kNow + 300'001, 401, kClockDetail, true},
      {"clock past the limit ahead", kToken, "POST", path, body, header, kNow - 300'001, 401, kClockDetail, true},
      {"clock far off", kToken, "POST", path, body, header, std::numeric_limits<std::int64_t>::min(), 401,
       kClockDetail, true},
  };
  for (const Case& c : cases) {
    NonceCache nonces;  // each case on its own, so none is a replay
    const RequestCheck check = CheckRequest(c.token, c.method, c.path, c.body, c.header, c.now_ms, nonces);
    EXPECT_EQ(check.accepted, c.status == 0) << c.name;
    EXPECT_EQ(check.status, c.status) << c.name;
    EXPECT_EQ(check.detail, c.detail) << c.name;
    EXPECT_EQ(check.code, c.status == 0 ? "" : "UNAUTHENTICATED") << c.name;
    EXPECT_EQ(check.reply_nonce.has_value(), c.signed_answer) << c.name;
    if (check.reply_nonce) {
      EXPECT_EQ(*check.reply_nonce, kNonce) << c.name;
    }
    EXPECT_EQ(check.detail.find(kToken), std::string::npos) << c.name;
    EXPECT_EQ(nonces.Size(), c.status == 0 ? 1u : 0u) << c.name;
  }
}

TEST(RequestSigning, ARequestIsAdmittedOnce) {
  NonceCache nonces;
  const SignedRequest request = SignRequest(kToken, "GET", "/v1/status", "", kNow);
  EXPECT_TRUE(CheckRequest(kToken, "GET", "/v1/status", "", request.auth_header, kNow, nonces).accepted);
  const RequestCheck replay = CheckRequest(kToken, "GET", "/v1/status", "", request.auth_header, kNow + 1, nonces);
  EXPECT_FALSE(replay.accepted);
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.detail, kNeedsTokenDetail);
  // A fresh signature of the same call is a new request.
  const SignedRequest again = SignRequest(kToken, "GET", "/v1/status", "", kNow);
  EXPECT_NE(again.nonce, request.nonce);
  EXPECT_TRUE(CheckRequest(kToken, "GET", "/v1/status", "", again.auth_header, kNow, nonces).accepted);
}

TEST(RequestSigning, AnswersAreSignedForTheirRequestStatusAndBody) {
  const std::string reply = ReplyHeader(kToken, kNonce, 200, R"({"accepted":true})");
  EXPECT_TRUE(ReplyIsSigned(kToken, kNonce, 200, R"({"accepted":true})", reply));
  EXPECT_TRUE(ReplyIsSigned(kToken, kNonce, 200, R"({"accepted":true})", " " + reply + " "));
  EXPECT_FALSE(ReplyIsSigned(kToken, kNonce, 200, R"({"accepted":true})", ""));
  EXPECT_FALSE(ReplyIsSigned(kToken, kNonce, 201, R"({"accepted":true})", reply));
  EXPECT_FALSE(ReplyIsSigned(kToken, kNonce, 200, R"({"accepted":false})", reply));
  EXPECT_FALSE(ReplyIsSigned(kToken, std::string(32, 'f'), 200, R"({"accepted":true})", reply));
  EXPECT_FALSE(ReplyIsSigned(NewClusterToken(), kNonce, 200, R"({"accepted":true})", reply));
  EXPECT_FALSE(ReplyIsSigned(kToken, kNonce, 200, R"({"accepted":true})", reply.substr(3)));
  EXPECT_FALSE(ReplyIsSigned("", kNonce, 200, "{}", ReplyHeader("", kNonce, 200, "{}")));
}

TEST(NonceCache, RemembersANonceForItsWholeWindow) {
  NonceCache nonces;
  EXPECT_EQ(nonces.Admit(kNonce, kNow), NonceCache::Admission::Fresh);
  EXPECT_EQ(nonces.Admit(kNonce, kNow + NonceCache::kLifetimeMs), NonceCache::Admission::Replayed);
  EXPECT_EQ(nonces.Admit(kNonce, kNow + NonceCache::kLifetimeMs + 1), NonceCache::Admission::Fresh);

  // The longest a replay can pass the clock check: signed at the limit
  // ahead of the receiver, replayed at the limit behind it.
  NonceCache window;
  const std::int64_t ts = kNow + kRequestClockToleranceMs;
  const std::string header = RequestAuthHeader(kToken, "GET", "/v1/status", "", ts, kNonce);
  EXPECT_TRUE(CheckRequest(kToken, "GET", "/v1/status", "", header, kNow, window).accepted);
  const RequestCheck late = CheckRequest(kToken, "GET", "/v1/status", "", header, ts + kRequestClockToleranceMs, window);
  EXPECT_FALSE(late.accepted);
  EXPECT_EQ(late.detail, kNeedsTokenDetail);
}

TEST(NonceCache, WhenFullRefusesNewNoncesRatherThanForgetUnexpiredOnes) {
  NonceCache nonces(2);
  const std::string first(32, '1');
  const std::string second(32, '2');
  EXPECT_EQ(nonces.Admit(first, kNow), NonceCache::Admission::Fresh);
  EXPECT_EQ(nonces.Admit(second, kNow + 10), NonceCache::Admission::Fresh);
  EXPECT_EQ(nonces.Admit(std::string(32, '3'), kNow + 20), NonceCache::Admission::Full);
  EXPECT_EQ(nonces.Admit(first, kNow + 30), NonceCache::Admission::Replayed);
  // The oldest expires first and makes room; the other is still held.
  EXPECT_EQ(nonces.Admit(std::string(32, '3'), kNow + NonceCache::kLifetimeMs + 1), NonceCache::Admission::Fresh);
  EXPECT_EQ(nonces.Admit(second, kNow + NonceCache::kLifetimeMs + 2), NonceCache::Admission::Replayed);

  // A receiver answers a full cache as busy, with a signed answer.
  NonceCache full(0);
  const RequestCheck busy =
      CheckRequest(kToken, "GET", "/v1/status", "", RequestAuthHeader(kToken, "GET", "/v1/status", "", kNow, kNonce),
                   kNow, full);
  EXPECT_FALSE(busy.accepted);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.code, "SERVER_BUSY");
  EXPECT_EQ(busy.reply_nonce, kNonce);
}

TEST(NonceCache, AdmitsEachNonceOnceAcrossThreads) {
  NonceCache nonces;
  std::vector<std::string> shared;
  for (int i = 0; i < 500; ++i) shared.push_back(RandomHex(16));
  std::atomic<int> fresh{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Every thread offers every shared nonce, from its own starting point.
        const std::string& nonce = shared[static_cast<std::size_t>((i + t * 61) % 500)];
        if (nonces.Admit(nonce, kNow + i) == NonceCache::Admission::Fresh) fresh.fetch_add(1);
        (void)nonces.Size();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(fresh.load(), 500);
  EXPECT_EQ(nonces.Size(), 500u);
}

}  // namespace
}  // namespace router::cluster
