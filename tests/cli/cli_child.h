#pragma once

// The command-line program started as a child of a test: the tests that
// signal it, wait for its exit code or run several at once need its pid,
// which the platform's child process hides behind its own lifetime.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/platform.h"

extern char** environ;

namespace router::test {

// Starts `words` (the program first) with its standard output written to
// `out` and its standard error to `err` (one file for both when they are
// the same path), and `environment` on top of this process's own
// variables; the child's pid.
inline pid_t StartCliChild(const std::vector<std::string>& words, const std::string& out, const std::string& err,
                           const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  // Made before the fork: the child only execs.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    bool replaced = false;
    for (const auto& added : environment) replaced = replaced || text.rfind(added.first + "=", 0) == 0;
    if (!replaced) variables.push_back(text);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out_file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_file = err == out ? out_file : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out_file, 1);
    ::dup2(err_file, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return child;
}

// The text of a /proc file of another process; empty once that process is
// gone, which it may be between the open and the read: a stream's read then
// throws, where the platform's read says so.
inline std::string ProcText(const std::string& path) {
  constexpr std::uint64_t kProcFileLimit = std::uint64_t{1} << 16;  // stat and comm are a line
  platform::ReadResult read = platform::ReadFileUpTo(path, kProcFileLimit);
  return read.Read() ? std::move(read.bytes) : std::string();
}

// The first living child of `parent` (a zombie is none); 0 when there is
// none.
inline pid_t ChildOf(pid_t parent) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ProcText("/proc/" + name + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') {
      found = static_cast<pid_t>(std::stol(name));
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace router::test
