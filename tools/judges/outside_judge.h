#pragma once

// Programs not written here that tests and benchmarks ask for a verdict
// (KiCad, jq, xmllint, luac5.4, ...), and the one rule for a judge that is
// not there: a test that needs it skips and says what is missing, except
// where tools/test.sh has installed every judge first and says so in the
// environment (QUORVEL_JUDGES_REQUIRED); there a missing or broken judge
// fails the test, so that a suite cannot pass without checking what it is
// named for.
//
//   QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("jq", {"--version"}, "jq"));
//
// The macro returns from the test (or from SetUp) when the judge is absent.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace router::test_support {

// The environment variable that says every judge must be here.
inline constexpr const char* kJudgesRequiredVariable = "QUORVEL_JUDGES_REQUIRED";

// Whether a missing judge fails rather than skips: the variable is set to
// anything but "" or "0".
inline bool JudgesRequired() {
  const char* value = std::getenv(kJudgesRequiredVariable);
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

struct RunResult {
  int exit_code = -1;  // -1 when the program could not be started or did not exit
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs a program by argv (no shell; argv[0] is a path) and collects its
// standard output, and its standard error through an unnamed file so that
// neither stream can stall the other. `environment` ("NAME=value" each)
// replaces the process's own when given.
inline RunResult RunProgram(std::vector<std::string> args, const std::vector<std::string>* environment = nullptr) {
  RunResult result;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    return result;
  }
  std::FILE* errors = std::tmpfile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  if (errors != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, fileno(errors), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables = environment != nullptr ? *environment : std::vector<std::string>();
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipe_ends[0]);
  if (errors != nullptr) {
    std::rewind(errors);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, errors)) > 0) result.errors.append(buffer, got);
    std::fclose(errors);
  }
  return result;
}

// The first executable file of that name in the folders of PATH (the
// usual system folders when PATH is unset), or an empty path.
inline std::filesystem::path FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// The last line a failed run wrote on standard error, or its exit code.
inline std::string LastErrorLine(const RunResult& run) {
  std::string last;
  std::istringstream lines(run.errors);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) last = line;
  }
  return last.empty() ? "exit code " + std::to_string(run.exit_code) : last;
}

// Why `program` cannot judge here, or nothing when it can: it is not on
// PATH, or it is and running it with `probe` does not exit 0 (a broken
// install). `package` is the Debian package that brings it.
inline std::optional<std::string> ProgramJudgeAbsent(const std::string& program, const std::vector<std::string>& probe,
                                                     const std::string& package) {
  const std::filesystem::path found = FindProgram(program);
  if (found.empty()) return program + " is not installed (tools/deps.sh installs " + package + ")";
  std::vector<std::string> argv = {found.string()};
  argv.insert(argv.end(), probe.begin(), probe.end());
  const RunResult run = RunProgram(argv);
  if (run.exit_code != 0) {
    std::string command = found.string();
    for (const std::string& word : probe) command += " " + word;
    return program + " does not run here (" + command + ": " + LastErrorLine(run) + ")";
  }
  return std::nullopt;
}

// Why a file that a judged test reads is not there, or nothing.
inline std::optional<std::string> FileJudgeAbsent(const std::filesystem::path& file, const std::string& package) {
  std::error_code error;
  if (std::filesystem::exists(file, error)) return std::nullopt;
  return file.string() + " is missing (tools/deps.sh installs " + package + ")";
}

}  // namespace router::test_support

// Returns from the test when the judge is absent: a failure naming it where
// every judge must be here, else a skip naming it. `absence` is an
// std::optional<std::string> of why the judge cannot judge.
#define QUORVEL_NEED_JUDGE(absence)                                                                          \
  if (const std::optional<std::string> quorvel_judge_absent_ = (absence); !quorvel_judge_absent_) {          \
  } else if (::router::test_support::JudgesRequired()) {                                                     \
    GTEST_FAIL() << "a judge this test needs is missing, and " << ::router::test_support::kJudgesRequiredVariable \
                 << " says every judge must be here: " << *quorvel_judge_absent_;                            \
  } else                                                                                                     \
    GTEST_SKIP() << *quorvel_judge_absent_
