#pragma once

// What the agent's tests share: scratch folders, fake worker programs
// (shell scripts), staged updates signed with the repository's test
// release key, and a supervisor whose clock and waits are the test's.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../cluster/update/update_test_support.h"
#include "agent/supervisor.h"
#include "cluster/protocol/capabilities.h"
#include "core/sha256.h"

namespace router::agent::testing {

using cluster::update::testing::ModeOf;
using cluster::update::testing::ReadTestKey;
using cluster::update::testing::ReadText;
using cluster::update::testing::ScratchFolder;
using cluster::update::testing::Signed;
using cluster::update::testing::TestKey;
using cluster::update::testing::WriteText;

// Writes an executable shell script.
inline void WriteScript(const std::filesystem::path& path, const std::string& body) {
  WriteText(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// A worker that exits with the codes of `codes` (one a line) in turn, one
// per run, and 0 once they are used up; "kill" makes a run die by SIGKILL.
// Each run appends its arguments to `args` beside it.
inline void WriteCodedWorker(const std::filesystem::path& path, const std::vector<std::string>& codes) {
  std::string list;
  for (const std::string& code : codes) list += code + "\n";
  WriteText(path.parent_path() / "codes", list);
  WriteScript(path,
              "dir=$(dirname \"$0\")\n"
              "n=$(cat \"$dir/runs\" 2>/dev/null || echo 0)\n"
              "echo $((n + 1)) > \"$dir/runs\"\n"
              "echo \"$*\" >> \"$dir/args\"\n"
              "code=$(sed -n \"$((n + 1))p\" \"$dir/codes\")\n"
              "[ -z \"$code\" ] && code=0\n"
              "[ \"$code\" = kill ] && kill -KILL $$\n"
              "exit $code\n");
}

// Stages `program_text` as version 9.9.9 of a program named `file_name`
// with its note signed by `key`'s seed; the manifest.
inline cluster::UpdateManifest StageUpdate(const std::filesystem::path& state_dir, const std::string& file_name,
                                           const std::string& program_text, const TestKey& key) {
  cluster::UpdateManifest manifest;
  manifest.version = "9.9.9";
  manifest.platform = "linux-x64";
  manifest.url = "/v1/downloads/" + file_name;
  manifest.sha256 = Sha256Hexadecimal(program_text);
  manifest.size = static_cast<std::int64_t>(program_text.size());
  manifest = Signed(manifest, key);
  WriteText(state_dir / "updates" / "9.9.9" / file_name, program_text);
  std::filesystem::permissions(state_dir / "updates" / "9.9.9" / file_name, std::filesystem::perms(0755));
  WriteText(state_dir / "updates" / "ready.json", cluster::ToJson(manifest));
  return manifest;
}

// A supervisor run on the test's clock: every wait is recorded, summed
// between two starts, and moves the clock on; nothing really sleeps.
struct FakeTime {
  std::int64_t now_ms = 1700000000000;
  std::int64_t waited_ms = 0;             // since the last start
  std::vector<std::int64_t> waits_ms;     // the wait before each start after the first
  std::vector<std::string> lines;         // every log line
  std::atomic<bool> stop{false};
  std::int64_t stop_after_ms = -1;        // sets `stop` once this much of one wait has passed
  std::int64_t slept_after_stop_ms = 0;

  LogFunction Log() {
    return [this](const std::string& line) {
      if (line.starts_with("starting ") && !lines.empty()) {
        waits_ms.push_back(waited_ms);
        waited_ms = 0;
      }
      lines.push_back(line);
    };
  }

  SupervisorHooks Hooks(const TestKey& key) {
    SupervisorHooks hooks;
    hooks.wall_clock_ms = [this] { return now_ms; };
    hooks.sleep_ms = [this](std::int64_t ms) {
      EXPECT_LE(ms, 250);
      if (stop.load()) slept_after_stop_ms += ms;
      now_ms += ms;
      waited_ms += ms;
      if (stop_after_ms >= 0 && waited_ms >= stop_after_ms) stop.store(true);
    };
    hooks.release_public_key = key.public_key;
    return hooks;
  }

  [[nodiscard]] bool Logged(const std::string& line) const {
    for (const std::string& logged : lines) {
      if (logged == line) return true;
    }
    return false;
  }
};

}  // namespace router::agent::testing
