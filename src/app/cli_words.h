#pragma once

#include <string_view>
#include <vector>

namespace router::app {

// A command's words without the program name: views over the caller's
// argument strings, which outlive the command.
using CliWords = std::vector<std::string_view>;

}  // namespace router::app
