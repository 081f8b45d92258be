/*
 * Tests how requests and replies are signed with a shared token, and how a NonceCache refuses a
 * request that was already taken. A sender signs method, path, body, time and nonce into one
 * header; CheckRequest judges header, MAC and clock before the nonce enters the cache, and the
 * reply is signed over the same nonce. The cache is then tested by itself, with clock steps, load,
 * restarts and threads. The receiver's time is passed in as an argument, so no result depends on
 * the real clock.
 */
#include "cluster/protocol/request_signing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/protocol/cluster_mac.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The header parser wants 32 lower-case hex digits here; 31 digits or capitals are refused.
const std::string kNonce = "00112233445566778899aabbccddeeff";
constexpr std::int64_t kNow = 1'767'000'000'000;

// Builds the signed texts by hand, so a change to their layout fails here even if signer and
// checker still agree with each other. The path is signed with its query, and the body enters
// through its hash. The leading word differs between request and reply, so the two texts cannot be
// taken for one another.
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

// Spaces and tabs around the header are ignored, but inside it the order of the parts and the
// single spaces are fixed.
TEST(RequestSigning, AuthHeadersParseOnlyInTheirOneForm) {
  const std::string mac(64, 'e');
  const RequestAuth auth{kNow, kNonce, mac};
  const std::string text = RequestAuthText(auth);
  EXPECT_EQ(ParseRequestAuth(text), auth);
  EXPECT_EQ(ParseRequestAuth(" \t" + text + " "), auth);
  EXPECT_EQ(ParseRequestAuth("v1 ts=0 nonce=" + kNonce + " mac=" + mac), (RequestAuth{0, kNonce, mac}));
  // The time has a single spelling: ts=0 reads, while 01, +1 and -1 do not. 9223372036854775808 is
  // one past the largest signed 64-bit value. The last row shows that nothing may follow the MAC.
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
  // Many rows reuse this header and change one thing around it, so a refusal there has one cause.
  const std::string header = RequestAuthHeader(kToken, "POST", path, body, kNow, kNonce);
  std::string changed_body = body;
  // Replaces the underscore in job_id; a single changed byte gives the body another hash.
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
    // Tells whether the check hands back a nonce to sign the answer with. A sender with the right
    // token but a wrong clock gets a signed refusal and can rely on it; where token or MAC do not
    // agree, there is none.
    bool signed_answer;
  };
  // The limit itself is still accepted: 300'000 ms off passes on either side, 300'001 does not.
  // With the smallest 64-bit value as the receiver's time, a plain subtraction of the two times
  // would overflow. In the row without a token the header is signed with the empty key too, so the
  // refusal does not come from a differing MAC.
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
    // The detail is worded for the sender, so it must not quote the token.
    EXPECT_EQ(check.detail.find(kToken), std::string::npos) << c.name;
    // A refused request leaves nothing in the cache, so it neither takes up room nor uses up a
    // nonce that a properly signed request may still bring.
    EXPECT_EQ(nonces.Size(), c.status == 0 ? 1u : 0u) << c.name;
  }
}

// Changes one input at a time: status, body, nonce, token and the header itself. Because the nonce
// is signed, an answer to one request does not pass as the answer to another, even with the same
// status and body.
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
  // Both sides use the empty key and would compute the same MAC; the answer is refused
  // nonetheless.
  EXPECT_FALSE(ReplyIsSigned("", kNonce, 200, "{}", ReplyHeader("", kNonce, 200, "{}")));
}

// A nonce is kept under its signed time until the clock check refuses that
// time, and not a moment longer.
TEST(NonceCache, KeepsANonceUntilTheClockCheckRefusesItsTime) {
  NonceCache nonces;
  EXPECT_EQ(nonces.Admit(kNow, kNonce, kNow), NonceCache::Admission::Fresh);
  // The end of the tolerance is included, as in the clock check: a time that is still accepted
  // there must still be remembered here.
  EXPECT_EQ(nonces.Admit(kNow, kNonce, kNow + kRequestClockToleranceMs), NonceCache::Admission::Replayed);
  // The same nonce under another signed time is another request (its MAC differs).
  EXPECT_EQ(nonces.Admit(kNow + 1, kNonce, kNow), NonceCache::Admission::Fresh);
  // Signed at the limit ahead: kept until the limit behind.
  const std::int64_t ahead = kNow + kRequestClockToleranceMs;
  // This nonce has to be held for two tolerances after its arrival, one until its signed time
  // comes and one more until that time expires.
  EXPECT_EQ(nonces.Admit(ahead, std::string(32, 'a'), kNow), NonceCache::Admission::Fresh);
  EXPECT_EQ(nonces.Admit(ahead, std::string(32, 'a'), ahead + kRequestClockToleranceMs),
            NonceCache::Admission::Replayed);
  // Once the window has passed every time, the cache is empty ...
  EXPECT_EQ(nonces.Admit(ahead + 1, std::string(32, 'b'), ahead + 2 * kRequestClockToleranceMs + 2000),
            NonceCache::Admission::LeftBehind);
  // The call that was refused has still moved the window on and dropped the expired nonces, and
  // its own nonce was not stored.
  EXPECT_EQ(nonces.Size(), 0u);
}

// A receiver's clock set back: by less than the window, a time it has left
// behind is refused as such, and new requests of its time pass; by more,
// the window starts again from the clock as it stands, so that new
// requests pass at once instead of once the clock has caught up, and the
// step is told. A nonce taken is refused whatever the clock does.
TEST(NonceCache, AClockSetBackLetsNewNoncesThroughAndSaysWhatHappened) {
  constexpr std::int64_t kSecond = 1000;
  struct Row {
    const char* name;
    std::int64_t ts_ms;
    std::string nonce;
    std::int64_t now_ms;
    NonceCache::Admission admission;
    std::int64_t stepped_back_ms;
  };
  const std::string first(32, '1'), second(32, '2'), third(32, '3'), fourth(32, '4');
  // The rows run in order on one cache. After the first, the window reaches back 300 s from kNow.
  // With the clock 100 s back, a time 350 s before kNow is just 250 s old to the receiver but lies
  // outside that window, while one 100 s before kNow lies inside. At 1000 s back even the
  // receiver's present is outside, so the window restarts and the step is reported. The last row
  // shows that the first nonce outlived the restart.
  const Row rows[] = {
      {"a request", kNow, first, kNow, NonceCache::Admission::Fresh, 0},
      {"set back 100 s: a time left behind", kNow - 350 * kSecond, second, kNow - 100 * kSecond,
       NonceCache::Admission::LeftBehind, 0},
      {"set back 100 s: a request of its time", kNow - 100 * kSecond, third, kNow - 100 * kSecond,
       NonceCache::Admission::Fresh, 0},
      {"set back 1000 s: a new nonce at the set-back time", kNow - 1000 * kSecond, fourth, kNow - 1000 * kSecond,
       NonceCache::Admission::Fresh, 1000 * kSecond},
      {"the same again", kNow - 1000 * kSecond, fourth, kNow - 999 * kSecond, NonceCache::Admission::Replayed, 0},
      {"the clock back where it was: the first again", kNow, first, kNow, NonceCache::Admission::Replayed, 0},
  };
  NonceCache nonces;
  for (const Row& row : rows) {
    // Starts at -1 so that an expected 0 must have been written by Admit.
    std::int64_t stepped_back_ms = -1;
    EXPECT_EQ(nonces.Admit(row.ts_ms, row.nonce, row.now_ms, &stepped_back_ms), row.admission) << row.name;
    EXPECT_EQ(stepped_back_ms, row.stepped_back_ms) << row.name;
  }
  // As the receiver words them.
  const std::string header = RequestAuthHeader(kToken, "GET", "/v1/status", "", kNow - 2000 * kSecond, second);
  // The last row brought the clock back to kNow, so the step is counted from there: 2000 s, not
  // the 1000 s from the earlier set-back time.
  const RequestCheck stepped = CheckRequest(kToken, "GET", "/v1/status", "", header, kNow - 2000 * kSecond, nonces);
  EXPECT_TRUE(stepped.accepted);
  EXPECT_EQ(stepped.clock_stepped_back_ms, 2000 * kSecond);
  // Signed 250 s before the receiver's time of kNow - 2100 s, so the clock check passes. The cache
  // has already seen kNow - 2000 s, though, and from there the request is 350 s old, more than the
  // window of 300 s.
  const std::string behind = RequestAuthHeader(kToken, "GET", "/v1/status", "", kNow - 2350 * kSecond, third);
  const RequestCheck left = CheckRequest(kToken, "GET", "/v1/status", "", behind, kNow - 2100 * kSecond, nonces);
  EXPECT_EQ(left.status, 401);
  EXPECT_EQ(left.detail, kLeftBehindDetail);
}

// No count fills the cache: what the window needs at a busy cluster's rate
// is held, and honest requests are never refused for room.
TEST(NonceCache, HoldsAWholeWindowAtAHighRate) {
  NonceCache nonces;
  // 1,000 requests a second for the whole 300 s window: 300,000 nonces.
  constexpr int kPerSecond = 1000;
  constexpr int kSeconds = 300;
  for (int second = 0; second < kSeconds; ++second) {
    for (int i = 0; i < kPerSecond; ++i) {
      // The signed times rise by one millisecond a request, from kNow to kNow + 299'999. The
      // spread stays below the tolerance of 300'000, so nothing expires on the way and the final
      // size must equal the number of requests.
      const std::int64_t ts = kNow + second * 1000 + i;
      // ASSERT stops at the first failure instead of reporting up to 300,000 of them.
      ASSERT_EQ(nonces.Admit(ts, RandomHex(16), ts), NonceCache::Admission::Fresh) << second << " " << i;
    }
  }
  EXPECT_EQ(nonces.Size(), static_cast<std::size_t>(kPerSecond * kSeconds));
}

// A cache kept in a file knows after a restart every nonce it took before
// (a torn last record, from a crash inside its write, is dropped); one
// without a file refuses what was signed before its floor.
TEST(NonceCache, AKeptCacheRemembersAcrossRestarts) {
  // The random part of the name keeps runs at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quorvel-nonces-" + RandomHex(6));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / kNonceFileName;
  {
    // The inner block ends this cache before the file is changed and opened again, as a restart
    // would.
    NonceCache first(file);
    EXPECT_EQ(first.Admit(kNow, kNonce, kNow), NonceCache::Admission::Fresh);
    EXPECT_EQ(first.Admit(kNow + 5, std::string(32, 'c'), kNow + 5), NonceCache::Admission::Fresh);
  }
  {
    std::ofstream torn(file, std::ios::binary | std::ios::app);
    // Thirteen bytes, fewer than the sixteen of a record, so the file no longer holds a whole
    // number of records.
    torn << "half a record";
  }
  NonceCache restarted(file);
  EXPECT_EQ(restarted.Admit(kNow, kNonce, kNow + 10), NonceCache::Admission::Replayed);
  EXPECT_EQ(restarted.Admit(kNow + 5, std::string(32, 'c'), kNow + 10), NonceCache::Admission::Replayed);
  EXPECT_EQ(restarted.Admit(kNow + 10, std::string(32, 'd'), kNow + 10), NonceCache::Admission::Fresh);
  EXPECT_EQ(restarted.Size(), 3u);
  // Three whole records, so the torn tail is gone from the file itself and the new record directly
  // follows the two old ones; with the tail left in, the size would be 32 + 13 + 16 = 61.
  EXPECT_EQ(std::filesystem::file_size(file), 3u * 16u);
  std::filesystem::remove_all(folder);

  // Built from a time instead of a file, the cache cannot know what was taken before it started,
  // so it refuses earlier times altogether. The floor itself is admitted.
  NonceCache started(kNow);
  EXPECT_EQ(started.Admit(kNow - 1, kNonce, kNow), NonceCache::Admission::BeforeFloor);
  EXPECT_EQ(started.Admit(kNow, kNonce, kNow), NonceCache::Admission::Fresh);
}

// A query that names no machine counts as meant for this one. If the key is repeated, one
// differing value is enough, and an empty value differs too.
TEST(RequestSigning, ARequestNamingAnotherMachineIsToldApart) {
  EXPECT_FALSE(ForAnotherMachine("", "m-1"));
  EXPECT_FALSE(ForAnotherMachine("machine_id=m-1", "m-1"));
  EXPECT_FALSE(ForAnotherMachine("x=1&machine_id=m-1", "m-1"));
  EXPECT_TRUE(ForAnotherMachine("machine_id=m-2", "m-1"));
  EXPECT_TRUE(ForAnotherMachine("machine_id=m-1&machine_id=m-2", "m-1"));
  EXPECT_TRUE(ForAnotherMachine("machine_id=", "m-1"));
}

// Eight threads make 4000 offers of the same 500 nonces, and exactly 500 may come back Fresh. If
// looking up and storing a nonce were not one step, two threads could both find it absent and the
// count would go above 500.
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
        // The time passed in moves at most 499 ms past kNow, so no nonce expires during the run
        // and a second Fresh cannot come from that.
        if (nonces.Admit(kNow, nonce, kNow + i) == NonceCache::Admission::Fresh) fresh.fetch_add(1);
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
