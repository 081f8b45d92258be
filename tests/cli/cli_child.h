#pragma once

// The command-line program started as a child of a test: the tests that
// signal it, wait for its exit code or run several at once need its pid,
// which the platform's child process hides behind its own lifetime.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace router::test {

// Starts `words` (the program first) with its standard output written to
// `out` and its standard error to `err` (one file for both when they are
// the same path); the child's pid.
inline pid_t StartCliChild(const std::vector<std::string>& words, const std::string& out, const std::string& err) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int out_file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_file = err == out ? out_file : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out_file, 1);
    ::dup2(err_file, 2);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

}  // namespace router::test
