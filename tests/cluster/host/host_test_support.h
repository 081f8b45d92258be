#pragma once

// Shared by the host's tests: a host's settings over a scratch state
// folder, a fake agent program that records how it was started, and a
// bounded wait for what other threads and processes do.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/host/cluster_host.h"

namespace router::cluster::test {

using net::test::ReadText;
using net::test::ScratchFolder;
using net::test::WriteText;

// Polls until the condition holds; false when it never did within 30 s.
inline bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A private host on a port of the system's choosing that starts no agent
// and looks for no installed one.
inline ClusterHostSettings PrivateSettings(const std::filesystem::path& state_dir) {
  ClusterHostSettings settings;
  settings.http_port = 0;
  settings.discovery_port = 0;
  settings.state_dir = state_dir;
  settings.private_host = true;
  settings.local_agents = false;
  settings.take_installed = false;
  return settings;
}

// The same, shared, but kept on loopback as every test is.
inline ClusterHostSettings SharedSettings(const std::filesystem::path& state_dir) {
  ClusterHostSettings settings = PrivateSettings(state_dir);
  settings.private_host = false;
  settings.shared_host = "127.0.0.1";
  return settings;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An agent program that writes its environment and then its arguments
// (one a line, the file published last) into `folder` and sleeps until it
// is killed.
struct FakeAgent {
  explicit FakeAgent(const std::filesystem::path& folder)
      : program(folder / "fake-agent.sh"), argv_file(folder / "argv.txt"), env_file(folder / "env.txt") {
    WriteText(program, "#!/bin/sh\nenv > '" + env_file.string() + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                           argv_file.string() + ".partial'\nmv '" + argv_file.string() + ".partial' '" +
                           argv_file.string() + "'\nexec sleep 300\n");
    ::chmod(program.c_str(), 0700);
  }

  [[nodiscard]] bool Started() const {
    return Eventually([&] { return std::filesystem::exists(argv_file); });
  }
  [[nodiscard]] std::vector<std::string> Arguments() const { return Lines(ReadText(argv_file)); }
  [[nodiscard]] std::vector<std::string> Environment() const { return Lines(ReadText(env_file)); }

  std::filesystem::path program;
  std::filesystem::path argv_file;
  std::filesystem::path env_file;
};

}  // namespace router::cluster::test
