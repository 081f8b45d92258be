#pragma once

// What the update tests share: the repository's test release key, a
// throw-away certificate authority, and a local HTTPS server on 127.0.0.1
// (python3's http.server under ssl, run as a child process) that trusts
// nothing but that authority, reached through CURL_CA_BUNDLE. No test
// reaches beyond 127.0.0.1.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/protocol/capabilities.h"
#include "cluster/update/release_feed.h"
#include "core/sha256.h"
#include "net/child_process.h"
#include "net/temporary_folder.h"
#include "outside_judge.h"

namespace router::cluster::update::testing {

inline std::filesystem::path TestData() {
  const char* data = std::getenv("QUORVEL_TEST_DATA");
  return std::filesystem::path(data != nullptr ? data : QUORVEL_TEST_DATA) / "update";
}

using net::test::ReadText;
using net::test::ScratchFolder;

// Writes the file, making the folders it needs.
inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  net::test::WriteText(path, text);
}

inline unsigned ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}


// The test pair of tests/data/update/test_release_key.txt.
struct TestKey {
  std::string seed;
  std::string public_key;
};

inline TestKey ReadTestKey() {
  std::istringstream lines(ReadText(TestData() / "test_release_key.txt"));
  TestKey key;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("seed ")) key.seed = line.substr(5);
    if (line.starts_with("public ")) key.public_key = line.substr(7);
  }
  return key;
}

// The manifest signed with the test key. Ed25519 signing is deterministic:
// the same manifest, the same signature.
inline cluster::UpdateManifest Signed(cluster::UpdateManifest manifest, const TestKey& key) {
  std::string error;
  EXPECT_TRUE(SignManifest(manifest, key.seed, error)) << error;
  return manifest;
}

// The first executable of that name in the usual system folders.
inline std::string SystemProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
  }
  return {};
}

// Runs a program to its end, its output into `log`; whether it exited 0.
inline bool RunTool(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& log) {
  return net::RunProcess(program, arguments, log, nullptr) == 0;
}

// A manifest of `bytes` at `url`, unsigned.
inline cluster::UpdateManifest ManifestOf(const std::string& bytes, const std::string& version,
                                          const std::string& url, const std::string& platform = "linux-x64") {
  cluster::UpdateManifest manifest;
  manifest.version = version;
  manifest.platform = platform;
  manifest.url = url;
  manifest.sha256 = Sha256Hexadecimal(bytes);
  manifest.size = static_cast<std::int64_t>(bytes.size());
  return manifest;
}

// The local HTTPS server, started once per test process on first use.
class TlsServer {
 public:
  static TlsServer& Shared() {
    static TlsServer server;
    return server;
  }

  // Why this machine lacks what the server needs (openssl, python3), or
  // nothing: a judge absent (outside_judge.h).
  const std::optional<std::string>& JudgeAbsent() const { return judge_absent_; }
  // Why the server, with all it needs, did not start or listen; empty when
  // it runs.
  const std::string& Failure() const { return failure_; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Puts a file where the server answers `path` ("/name" or "/a/b").
  void Serve(const std::string& path, const std::string& bytes) const { WriteText(root_ / path.substr(1), bytes); }
  // Whether the server was asked for `path` so far.
  bool Requested(const std::string& path) const { return !UserAgentOf(path).empty(); }
  // The User-Agent of the first request for `path`, or "-" when it had none;
  // empty when the path was not requested.
  std::string UserAgentOf(const std::string& path) const {
    std::istringstream lines(ReadText(folder_ / "requests.log"));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos && line.substr(0, tab) == path) {
        return tab + 1 < line.size() ? line.substr(tab + 1) : "-";
      }
    }
    return {};
  }
  const std::filesystem::path& Folder() const { return folder_; }
  const std::filesystem::path& CaBundle() const { return ca_; }

  ~TlsServer() {
    child_.Stop(5000);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  TlsServer() {
    const std::string openssl = SystemProgram("openssl");
    const std::string python = SystemProgram("python3");
    if (openssl.empty()) {
      judge_absent_ = "openssl is not installed (tools/deps.sh installs openssl): no certificate for the local HTTPS "
                      "server";
      return;
    }
    if (python.empty()) {
      judge_absent_ = "/usr/bin/python3 is not installed (tools/deps.sh installs python3): no local HTTPS server";
      return;
    }
    std::string error;
    const std::optional<std::filesystem::path> folder = net::MakeTemporaryFolder("quorvel-update-test-", &error);
    if (!folder) {
      failure_ = "no temporary folder: " + error;
      return;
    }
    folder_ = *folder;
    root_ = folder_ / "root";
    std::filesystem::create_directories(root_);
    if (!MakeCertificates(openssl)) return;
    const std::filesystem::path port_file = folder_ / "port";
    const std::filesystem::path log = folder_ / "server.log";
    WriteText(folder_ / "requests.log", "");
    if (!child_.Start(python,
                      {(TestData() / "https_test_server.py").string(), (folder_ / "server.crt").string(),
                       (folder_ / "server.key").string(), root_.string(), port_file.string(),
                       (folder_ / "requests.log").string()},
                      log, &error)) {
      failure_ = "the local HTTPS server did not start: " + error;
      return;
    }
    // The port file appears once the server listens, which under a loaded
    // sanitizer build takes python far longer than its usual moment: the
    // wait ends at that file, at the server's exit, or after two minutes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(port_file) && child_.Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string port = ReadText(port_file);
    if (port.empty()) {
      failure_ = std::string("the local HTTPS server ") +
                 (child_.Running() ? "did not listen within two minutes: " : "ended before it listened: ") +
                 ReadText(log);
      return;
    }
    port_ = std::stoi(port);
    // Read once by each transfer; set before any thread of the test starts.
    ::setenv("CURL_CA_BUNDLE", ca_.c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
  }

  bool MakeCertificates(const std::string& openssl) {
    const std::filesystem::path log = folder_ / "openssl.log";
    const auto path = [&](const char* name) { return (folder_ / name).string(); };
    WriteText(folder_ / "server.ext",
              "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
              "extendedKeyUsage=serverAuth\n");
    const bool made =
        RunTool(openssl,
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 path("ca.key"), "-out", path("ca.crt"), "-days", "2", "-subj", "/CN=quorvel update test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                log) &&
        RunTool(openssl,
                {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"},
                log) &&
        RunTool(openssl,
                {"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.crt"), "-CAkey", path("ca.key"),
                 "-CAcreateserial", "-out", path("server.crt"), "-days", "2", "-extfile", path("server.ext")},
                log);
    if (!made) {
      failure_ = "openssl could not make the test certificates: " + ReadText(log);
      return false;
    }
    ca_ = folder_ / "ca.crt";
    return true;
  }

  std::optional<std::string> judge_absent_;
  std::string failure_;
  std::filesystem::path folder_;
  std::filesystem::path root_;
  std::filesystem::path ca_;
  int port_ = 0;
  net::ChildProcess child_;
};

// The local HTTPS server: the test skips, or fails where every judge must be
// here, when this machine lacks what it needs, and fails when it does not
// start.
#define QUORVEL_NEED_TLS_SERVER(server)                                         \
  const ::router::cluster::update::testing::TlsServer& server =                 \
      ::router::cluster::update::testing::TlsServer::Shared();                  \
  QUORVEL_NEED_JUDGE(server.JudgeAbsent());                                     \
  ASSERT_TRUE(server.Failure().empty()) << server.Failure()

}  // namespace router::cluster::update::testing
