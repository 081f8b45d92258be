/*
 * Exercises the program log and the numbered side logs against real files in a scratch folder. A
 * LogFile opens the log that LogInfo, LogWarning and LogError write to for as long as it lives,
 * while a SeparateLog writes through its own object to its own file. Most tests close the log by
 * leaving a block before reading the file back, so the order of scopes matters. The last test
 * writes enough to force rotation and then inspects the names, number, size and contents of what
 * remains.
 */
#include "app/records/log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../../scrivel/scoped_variable.h"
#include "../../scrivel/scratch_folder.h"
#include "scrivel/core.h"
#include "scrivel/rotated_names.h"
#include "outside_judge.h"

namespace router::app {
namespace {

using scrivel::testing::read_file;
using scrivel::testing::ScopedVariable;
using scrivel::testing::ScratchFolder;

// The text after the bracketed prefix of each line.
std::vector<std::string> messages(const std::filesystem::path& path) {
  std::vector<std::string> found;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // The inner search finds the end of the timestamp's bracket, the outer one the end of the
    // level's, so "[time] [info] warned" yields "warned". A line without both is kept whole and so
    // still shows up in a comparison.
    const std::size_t level_end = line.find("] ", line.find("] ") + 2);
    found.push_back(level_end == std::string::npos ? line : line.substr(level_end + 2));
  }
  return found;
}

TEST(LogFile, OpensTheProgramLogInAFolderChainItCreates) {
  ScratchFolder folder;
  const auto path = folder / "state/logs/server.log";
  {
    LogFile log(path, false);
    ASSERT_TRUE(log.is_open());
    EXPECT_EQ(log.path(), path);
    // Braces in a message must come through as written, not be taken as format fields.
    LogInfo("starting {} with braces {0}");
    LogWarning("warned");
    LogError("failed");
  }
  const std::string text = read_file(path);
  // [YYYY-MM-DD hh:mm:ss.mmm] [info] text
  ASSERT_GT(text.size(), 33u);
  EXPECT_EQ(text[0], '[');
  // The opening bracket and 23 characters of time fill positions 0 to 23, so the level part starts
  // at 24 and, being nine long, ends just before the text at 33.
  EXPECT_EQ(text.substr(24, 9), "] [info] ");
  EXPECT_EQ(messages(path), (std::vector<std::string>{"starting {} with braces {0}", "warned", "failed"}));
}

TEST(LogFile, WritesNothingAndStartsNothingWhileNoLogIsOpen) {
  ScratchFolder folder;
  ::testing::internal::CaptureStdout();
  LogError("before");
  { LogFile log(folder / "app.log", false); }
  LogError("after");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(folder / "app.log"), "");
}

TEST(LogFile, TheLibraryLevelFromTheEnvironmentApplies) {
  ScratchFolder folder;
  // The level has to be in the environment before the log is opened in the block below.
  ScopedVariable level("SCRIVEL_LEVEL", "error");
  {
    LogFile log(folder / "app.log", false);
    LogInfo("info");
    LogWarning("warning");
    LogError("error");
  }
  EXPECT_EQ(messages(folder / "app.log"), std::vector<std::string>{"error"});
}

TEST(LogFile, ALogThatCannotBeOpenedSaysWhyOnStandardErrorAndTheProgramGoesOn) {
  ScratchFolder folder;
  { std::ofstream(folder / "not-a-folder") << "x"; }
  // The parent of this path is a regular file, so no folder can be created there and opening fails
  // with not_a_directory.
  const auto path = folder / "not-a-folder" / "app.log";
  ::testing::internal::CaptureStderr();
  {
    LogFile log(path, false);
    EXPECT_FALSE(log.is_open());
    // This must be dropped silently: the captured text is compared whole and holds the opening
    // failure alone.
    LogError("goes nowhere");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "cannot open log file '" + path.string() + "': " +
                std::make_error_code(std::errc::not_a_directory).message() + "\n");
}

TEST(SeparateLog, NumbersSideLogsAndKeepsTheirLinesApartFromTheProgramLog) {
  ScratchFolder folder;
  LogFile log(folder / "server.log", false);
  ASSERT_TRUE(log.is_open());
  std::string first_name;
  {
    SeparateLog first(folder / "agent-a.log");
    // The name is copied because `first` is gone when the file is checked.
    first_name = first.name();
    SeparateLog second(folder / "agent-b.log");
    EXPECT_EQ(first.name(), (folder / "agent-a.log").string() + "#0");
    EXPECT_EQ(second.name(), (folder / "agent-b.log").string() + "#1");
    first.Write("from agent a");
    second.Write("from agent b");
    LogInfo("from the server");
    first.Flush();
  }
  SeparateLog third(folder / "agent-a.log");
  // Numbers are not handed out again: the same path, reopened after #0 and #1 have closed, becomes
  // #2.
  EXPECT_EQ(third.name(), (folder / "agent-a.log").string() + "#2");

  EXPECT_EQ(messages(folder / "server.log"), std::vector<std::string>{"from the server"});
  const std::string side = read_file(folder / "agent-a.log");
  // Reopening the path as `third` has not emptied the file. The side log's name stands in a
  // bracket of its own after the level.
  EXPECT_NE(side.find("] [info] [" + first_name + "] from agent a\n"), std::string::npos) << side;
  EXPECT_EQ(side.find("agent b"), std::string::npos);
  EXPECT_EQ(messages(folder / "agent-b.log").size(), 1u);
}

// The program log rotates at 1 MiB, keeps fourteen compressed rotations and
// names them by UTC time whatever the local zone is.
TEST(LogFile, RotatesAtOneMebibyteKeepsFourteenCompressedFilesNamedInUtc) {
  ScratchFolder folder;
  // This zone is five hours behind UTC, so a name stamped in local time would sort before
  // `earliest` and fail; tzset makes the C library take up the change.
  ScopedVariable zone("TZ", "XST5");
  tzset();
  const auto seconds_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const std::int64_t started = seconds_now();
  {
    LogFile log(folder / "app.log", false);
    ASSERT_TRUE(log.is_open());
    std::string line;
    // 4,320 lines of at least 4,000 bytes come to more than 17 million bytes, enough for sixteen
    // rotations of 1 MiB, so some must be deleted to keep fourteen.
    for (int i = 0; i < 16 * 270; ++i) {
      line = "line " + std::to_string(i) + " ";
      while (line.size() < 4000) line += std::to_string(line.size() * 7919 % 10007) + " ";
      LogInfo(line);
    }
    // Without this wait the folder could still hold rotations being compressed, which the checks
    // below reject.
    scrivel::wait_idle();
  }
  const std::int64_t finished = seconds_now();

  std::vector<std::string> rotated;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "app.log") continue;
    const auto parsed = scrivel::detail::parse_rotated(name, "app", ".log");
    ASSERT_TRUE(parsed && parsed->compressed && !parsed->temporary) << name;
    const std::string earliest = scrivel::detail::stamp(std::chrono::system_clock::time_point(std::chrono::seconds(started)), true);
    const std::string latest = scrivel::detail::stamp(std::chrono::system_clock::time_point(std::chrono::seconds(finished)), true);
    // The key's leading fifteen characters are compared as text with stamps of the whole seconds
    // in which writing began and ended, so a rotation within either second still passes.
    EXPECT_GE(parsed->key.substr(0, 15), earliest) << name;
    EXPECT_LE(parsed->key.substr(0, 15), latest) << name;
    rotated.push_back(name);
  }
  EXPECT_EQ(rotated.size(), 14u);
  EXPECT_LE(std::filesystem::file_size(folder / "app.log"), 1048576u);

  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("zstd", {"--version"}, "zstd"));
  for (const std::string& name : rotated) {
    // The -t option tests a compressed file's integrity without writing it out, and a zero exit
    // status means it is intact.
    const std::string command = "zstd -q -t '" + (folder / name).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
  }
}

}  // namespace
}  // namespace router::app
