#include "cluster/update/https_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "update_test_support.h"

namespace router::cluster::update {
namespace {

using testing::ModeOf;
using testing::ReadText;
using testing::ScratchFolder;
using testing::TlsServer;
using testing::WriteText;

// Sets an environment variable for one scope (the tests run one thread).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpsClient, RefusesEverySchemeButHttpsBeforeAnyTransfer) {
  ScratchFolder scratch;
  for (const std::string url : {"http://127.0.0.1:1/x", "HTTPS://127.0.0.1:1/x", "https:/", "", "ftp://127.0.0.1/x",
                                " https://127.0.0.1:1/x"}) {
    std::string body = "old";
    const HttpsResult got = HttpsGet(url, body, 100, 1000, nullptr);
    EXPECT_FALSE(got.ok) << url;
    EXPECT_EQ(got.status, 0) << url;
    EXPECT_EQ(got.error, "only https is fetched: " + url);
    EXPECT_EQ(body, "");
    const HttpsResult downloaded = HttpsDownload(url, scratch.path / "new" / "file", 100, nullptr);
    EXPECT_EQ(downloaded.error, "only https is fetched: " + url);
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "new")) << "a refused download made its folder";
  }
  EXPECT_TRUE(HttpsAvailable());
}

TEST(HttpsClient, BodiesUpToTheLimitArriveAndOneByteMoreFails) {
  QUORVEL_NEED_TLS_SERVER(server);
  const std::string bytes(1000, 'q');
  server.Serve("/limit.bin", bytes);
  const std::string url = server.Url("/limit.bin");
  std::string body;
  HttpsResult got = HttpsGet(url, body, 1000, 30000, nullptr);
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(body, bytes);
  EXPECT_EQ(server.UserAgentOf("/limit.bin"), "Tamsket-Agent/0.1.10");

  for (const std::int64_t limit : {999, 0}) {
    got = HttpsGet(url, body, limit, 30000, nullptr);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, "more than " + std::to_string(limit) + " bytes from " + url);
    EXPECT_LE(body.size(), static_cast<std::size_t>(limit));
  }
}

TEST(HttpsClient, FollowsFiveRedirectsOnHttpsButNeverOneToHttp) {
  QUORVEL_NEED_TLS_SERVER(server);
  std::string body;
  HttpsResult got = HttpsGet(server.Url("/redirect/5"), body, 1000, 30000, nullptr);
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(body, "arrived");
  // A plain HTTP server where the redirect points: it must never be asked.
  std::atomic<int> plain_requests{0};
  net::HttpServer plain([&](const net::HttpRequest&) {
    ++plain_requests;
    net::HttpResponse response;
    response.body = "plain";
    return response;
  });
  std::string error;
  ASSERT_TRUE(plain.Start(net::Endpoint{"127.0.0.1", 0}, &error)) << error;
  for (const std::string& path : {std::string("/redirect/6"), "/redirect-http/" + std::to_string(plain.Port())}) {
    got = HttpsGet(server.Url(path), body, 1000, 30000, nullptr);
    EXPECT_FALSE(got.ok) << path;
    EXPECT_TRUE(got.error.starts_with(server.Url(path) + ": ")) << got.error;
    EXPECT_EQ(got.error.find(": HTTP "), std::string::npos) << got.error;
  }
  EXPECT_EQ(plain_requests.load(), 0);
}

TEST(HttpsClient, AnyStatusButTwoHundredFails) {
  QUORVEL_NEED_TLS_SERVER(server);
  for (const int status : {204, 304, 404, 500}) {
    const std::string url = server.Url("/status/" + std::to_string(status));
    std::string body;
    const HttpsResult got = HttpsGet(url, body, 1000, 30000, nullptr);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.error, url + ": HTTP " + std::to_string(status));
  }
}

// Each transfer owns its handle and sink; the first ones in the process
// also share libcurl's one-time set-up.
TEST(HttpsClient, TransfersRunOnSeveralThreadsAtOnce) {
  QUORVEL_NEED_TLS_SERVER(server);
  constexpr int kThreads = 4;
  for (int i = 0; i < kThreads; ++i) server.Serve("/parallel/" + std::to_string(i), std::string(5000 + i, 'p'));
  std::vector<HttpsResult> results(kThreads);
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      results[i] = HttpsGet(server.Url("/parallel/" + std::to_string(i)), bodies[i], 10000, 30000, nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(results[i].ok) << results[i].error;
    EXPECT_EQ(bodies[i], std::string(5000 + i, 'p'));
  }
}

TEST(HttpsClient, ARaisedCancelFlagAbortsTheTransfer) {
  QUORVEL_NEED_TLS_SERVER(server);
  server.Serve("/cancelled.bin", "bytes");
  const std::atomic<bool> cancel{true};
  std::string body;
  const HttpsResult got = HttpsGet(server.Url("/cancelled.bin"), body, 1000, 30000, &cancel);
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.error.starts_with(server.Url("/cancelled.bin") + ": ")) << got.error;
  ScratchFolder scratch;
  const HttpsResult downloaded = HttpsDownload(server.Url("/cancelled.bin"), scratch.path / "file", 1000, &cancel);
  EXPECT_FALSE(downloaded.ok);
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "file"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "file.part"));
}

TEST(HttpsClient, TheCaBundleVariableWinsAndAnEmptyOneMeansTheFileBesideTheProgram) {
  QUORVEL_NEED_TLS_SERVER(server);
  server.Serve("/trusted.bin", "bytes");
  const std::string url = server.Url("/trusted.bin");
  std::string body;
  {
    // The system's authorities beside the program do not know the test CA.
    ScopedVariable empty("CURL_CA_BUNDLE", "");
    const HttpsResult got = HttpsGet(url, body, 1000, 30000, nullptr);
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.error.starts_with(url + ": ")) << got.error;
  }
  {
    ScopedVariable missing("CURL_CA_BUNDLE", (server.Folder() / "no-such-bundle.crt").c_str());
    const HttpsResult got = HttpsGet(url, body, 1000, 30000, nullptr);
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.error.starts_with(url + ": ")) << got.error;
  }
  EXPECT_TRUE(HttpsGet(url, body, 1000, 30000, nullptr).ok);
}

TEST(HttpsClient, TracesOnlyWhenTheVerboseVariableBeginsWithOne) {
  QUORVEL_NEED_TLS_SERVER(server);
  server.Serve("/traced.bin", "bytes");
  struct Case {
    const char* value;
    bool traces;
  };
  for (const Case c : {Case{"1", true}, Case{"10", true}, Case{"0", false}, Case{"yes", false}}) {
    ScopedVariable verbose("ROUTER_CURL_VERBOSE", c.value);
    std::string body;
    ::testing::internal::CaptureStderr();
    const HttpsResult got = HttpsGet(server.Url("/traced.bin"), body, 100, 30000, nullptr);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(got.ok) << got.error;
    EXPECT_EQ(trace.find("127.0.0.1") != std::string::npos, c.traces) << c.value << ": " << trace;
  }
}

TEST(HttpsClient, DownloadsAppearWholeOrNotAtAll) {
  QUORVEL_NEED_TLS_SERVER(server);
  ScratchFolder scratch;
  const std::string bytes(70000, 'd');
  server.Serve("/download.bin", bytes);
  const std::string url = server.Url("/download.bin");

  // Missing folders are made; the file holds exactly the body and is not
  // executable (only a verified update is made so).
  const std::filesystem::path fresh = scratch.path / "a" / "b" / "program";
  HttpsResult got = HttpsDownload(url, fresh, 70000, nullptr);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(ReadText(fresh), bytes);
  EXPECT_EQ(ModeOf(fresh), 0600u);
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "a" / "b" / "program.part"));

  // Failures leave an existing destination as it was and no temporary.
  const std::filesystem::path kept = scratch.path / "kept";
  WriteText(kept, "old");
  struct Case {
    std::string url;
    std::int64_t limit;
  };
  for (const Case& c : {Case{url, 69999}, Case{server.Url("/status/404"), 1000}, Case{server.Url("/missing"), 1}}) {
    got = HttpsDownload(c.url, kept, c.limit, nullptr);
    EXPECT_FALSE(got.ok) << c.url;
    EXPECT_EQ(ReadText(kept), "old") << c.url;
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "kept.part")) << c.url;
  }
  EXPECT_EQ(HttpsDownload(url, kept, 69999, nullptr).error, "more than 69999 bytes from " + url);

  // A folder that cannot be made: the temporary cannot be opened.
  WriteText(scratch.path / "plain-file", "x");
  got = HttpsDownload(url, scratch.path / "plain-file" / "program", 70000, nullptr);
  EXPECT_EQ(got.error, "cannot write " + (scratch.path / "plain-file" / "program.part").string());
}

TEST(HttpsClient, ALeftoverTemporaryLinkIsReplacedNeverFollowed) {
  QUORVEL_NEED_TLS_SERVER(server);
  ScratchFolder scratch;
  server.Serve("/linked.bin", "new bytes");
  const std::filesystem::path outside = scratch.path / "outside";
  WriteText(outside, "precious");
  const std::filesystem::path destination = scratch.path / "program";
  std::filesystem::create_symlink(outside, scratch.path / "program.part");
  const HttpsResult got = HttpsDownload(server.Url("/linked.bin"), destination, 1000, nullptr);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(ReadText(destination), "new bytes");
  EXPECT_EQ(ReadText(outside), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(destination));
}

}  // namespace
}  // namespace router::cluster::update
