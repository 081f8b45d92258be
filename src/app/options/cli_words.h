#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace router::app {

// A command's words without the program name: views over the caller's
// argument strings, which outlive the command.
using CliWords = std::vector<std::string_view>;

// Why a command line was refused: an upper-case code and a sentence that
// names the word at fault.
struct CliRefusal {
  std::string code;
  std::string message;
};

}  // namespace router::app
