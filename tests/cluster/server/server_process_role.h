#pragma once

// The role a server process of ServerProcess runs: the test program itself,
// started with a filter that picks this test. Exactly one test file of each
// program that starts server processes includes this header.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "cluster/server/cluster_store.h"
#include "server_test_host.h"

namespace router::cluster {

using namespace std::chrono_literals;

// Run only by the kill test, in a process of its own: a server with a real
// store in the state folder, serving on 127.0.0.1 until it is killed. It
// reports its port through a file that appears whole.
TEST(ServerProcessRole, DISABLED_ServesUntilKilled) {
  const char* state = std::getenv("QUORVEL_TEST_SERVER_STATE");
  const char* report = std::getenv("QUORVEL_TEST_SERVER_REPORT");
  if (state == nullptr || report == nullptr) GTEST_SKIP() << "started only by the kill test";
  const std::filesystem::path folder = state;
  std::string error;
  std::unique_ptr<ClusterStore> store = OpenClusterStore(folder / "cluster.sqlite", error);
  ASSERT_TRUE(store) << error;
  ServerSettings settings;
  settings.pairing_file = folder / "pairing.json";
  settings.blobs_dir = folder / "blobs";
  if (const char* heartbeat = std::getenv("QUORVEL_TEST_SERVER_HEARTBEAT_MS")) {
    settings.heartbeat_interval_ms = std::atoll(heartbeat);
  }
  // A restart may take the port of the run before it, as a real server
  // keeps its configured port.
  const char* port_text = std::getenv("QUORVEL_TEST_SERVER_PORT");
  const auto port = static_cast<std::uint16_t>(port_text != nullptr ? std::atoi(port_text) : 0);
  // Wired as the serve verb wires a server on 127.0.0.1.
  settings.lan_addresses = {"127.0.0.1"};
  ClusterServer server(settings, store.get(), {});
  net::HttpServer http([&](const net::HttpRequest& request) { return server.Handle(request, WallClockMs()); });
  http.SetHeadCheck([&](const net::HttpRequest& head) { return server.CheckHead(head); });
  ASSERT_TRUE(http.Start({"127.0.0.1", port}, &error)) << error;
  server.SetListenPort(http.Port());
  const std::filesystem::path partial = std::string(report) + ".partial";
  net::test::WriteText(partial, std::to_string(http.Port()));
  std::filesystem::rename(partial, report);
  for (;;) {
    server.Tick(WallClockMs());
    std::this_thread::sleep_for(250ms);
  }
}

}  // namespace router::cluster
