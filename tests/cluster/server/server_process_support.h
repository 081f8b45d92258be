#pragma once

// A cluster server in a process of its own, for the tests that kill it with
// SIGKILL and start it again on the same state folder: the parent's handle
// on the child, which runs the role of server_process_role.h.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "cluster/pairing/pairing_file.h"
#include "cluster/server/cluster_store.h"
#include "net/machine_facts.h"
#include "server_test_host.h"

namespace router::cluster {

using namespace std::chrono_literals;

// A server process of the role in server_process_role.h, which one test
// file of each program that starts one includes.
class ServerProcess {
 public:
  explicit ServerProcess(std::filesystem::path state) : state_(std::move(state)) {}

  // On `bind_port`, or a port the system picks when it is 0.
  void Start(std::uint16_t bind_port = 0, std::int64_t heartbeat_ms = 5000) {
    const std::filesystem::path report = state_ / ("port-" + std::to_string(++starts_));
    std::string error;
    ASSERT_TRUE(process_.Start(net::ExecutablePath(),
                               {"--gtest_filter=ServerProcessRole.DISABLED_ServesUntilKilled",
                                "--gtest_also_run_disabled_tests"},
                               state_ / "server.log", &error,
                               {{"QUORVEL_TEST_SERVER_STATE", state_.string()},
                                {"QUORVEL_TEST_SERVER_REPORT", report.string()},
                                {"QUORVEL_TEST_SERVER_PORT", std::to_string(bind_port)},
                                {"QUORVEL_TEST_SERVER_HEARTBEAT_MS", std::to_string(heartbeat_ms)}}))
        << error;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(process_.Running()) << net::test::ReadText(state_ / "server.log");
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(report)) << net::test::ReadText(state_ / "server.log");
    port = static_cast<std::uint16_t>(std::stoi(net::test::ReadText(report)));
    std::string pairing_error;
    const std::optional<PairingFile> pairing = LoadPairingFile(state_ / "pairing.json", pairing_error);
    ASSERT_TRUE(pairing) << pairing_error;
    token = pairing->token;
  }

  // SIGKILL: no destructor, no flush, nothing of a clean end.
  void Kill() {
    ASSERT_EQ(::kill(static_cast<pid_t>(process_.pid), SIGKILL), 0);
    process_.Stop(10000);
    ++killed;
  }

  std::uint16_t port = 0;
  std::string token;
  int killed = 0;

 private:
  std::filesystem::path state_;
  net::ChildProcess process_;
  int starts_ = 0;
};

}  // namespace router::cluster
