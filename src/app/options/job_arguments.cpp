#include "app/options/job_arguments.h"

#include <set>
#include <string_view>

namespace router::app {

namespace {

// Words that take a value and never travel.
const std::set<std::string_view>& WithValue() {
  static const std::set<std::string_view> words = {
      "--source",       "--session",       "--output",           "--cluster-dir",     "--cluster-server",
      "--cluster-idle", "--beam-variants", "--beam-width",       "--parent",          "--note",
      "--stage",        "--state",         "--resume",           "--profile",         "--trace",
      "--trace-output", "--trace-level",   "--trace-max-events", "--trace-max-bytes",
  };
  return words;
}

// Words that take no value and never travel.
const std::set<std::string_view>& Alone() {
  static const std::set<std::string_view> words = {"--trace-required"};
  return words;
}

}  // namespace

std::vector<std::string> JobArguments(const BoardCliOptions& options) {
  // The board is wherever the parser found it; a record that was not parsed
  // keeps the usage form, the board second.
  const std::size_t board = options.input_position.value_or(1);
  std::vector<std::string> kept;
  for (std::size_t index = 1; index < options.typed.size(); ++index) {
    const std::string& word = options.typed[index];
    if (index == board) continue;
    if (WithValue().contains(word)) {
      ++index;
      continue;
    }
    if (Alone().contains(word)) continue;
    kept.push_back(word);
  }
  return kept;
}

std::string CheckRouteArguments(const std::filesystem::path& board, const std::vector<std::string>& arguments) {
  const std::string path = board.string();
  CliWords words = {"--route-combined", path, "--source", path};
  for (const std::string& argument : arguments) words.push_back(argument);
  const BoardCliOptions parsed = ParseBoardCommand(words, {});
  if (!parsed.accepted) return parsed.refusal_message;
  if (!parsed.trace_options_named.empty())
    return parsed.trace_options_named.front() + ": a routing job writes no trace";
  return {};
}

}  // namespace router::app
