// Command lines of the board and Specctra verbs under arbitrary bytes: the
// input is one argument per line. Both parsers answer with a record (never
// a throw), a refusal carries an upper-case code and a sentence, a command
// that is no verb of the family is accepted untouched, and reading the same
// words again gives the same answer. What a parsed board command sends with
// its jobs is accepted or refused by a worker's check, never more.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/board_options.h"
#include "app/options/dsn_command.h"
#include "app/options/job_arguments.h"
#include "app/settings/routing_settings.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;

constexpr const char* kTarget = "board and Specctra command lines";

// Lines of the input; a final line without a line feed counts too.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    words.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

bool UpperCaseCode(const std::string& code) {
  if (code.empty()) return false;
  for (const char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

void CheckBoard(const router::app::CliWords& words) {
  const router::app::BoardCliOptions options = router::app::ParseBoardCommand(words, {});
  Require(options.accepted == options.refusal_code.empty(), kTarget, "a board refusal without a code");
  Require(options.accepted || (UpperCaseCode(options.refusal_code) && !options.refusal_message.empty()), kTarget,
          "a board refusal is not a code and a sentence");
  Require(options.verb != router::app::BoardVerb::None || options.accepted, kTarget,
          "a command that is no board verb was refused");
  Require(options.typed.size() == words.size(), kTarget, "typed arguments lost");
  const router::app::BoardCliOptions again = router::app::ParseBoardCommand(words, {});
  Require(again.accepted == options.accepted && again.refusal_code == options.refusal_code &&
              again.refusal_message == options.refusal_message,
          kTarget, "the same board command read twice answers differently");
  // "--help" is answered with the verb's option list, whatever else is there.
  if (options.accepted && options.verb != router::app::BoardVerb::None && !options.help) {
    Require(!options.input.empty(), kTarget, "an accepted board command has no board");
    // Under the built-in defaults every setting a command leaves lies within
    // its row's bounds: a typed value beyond them (a grid step near 2^63)
    // would overflow the route it reaches.
    for (const router::app::RoutingSetting& row : router::app::RoutingSettings()) {
      const std::uint64_t value = row.get(options.settings);
      Require(router::app::WithinBounds(row, value) == value, kTarget, "a setting beyond its bounds was accepted");
    }
    (void)router::app::CheckRouteArguments(options.input, router::app::JobArguments(options));
  }
}

void CheckDsn(const router::app::CliWords& words) {
  const router::app::DsnCliOptions options = router::app::ParseDsnCommand(words, {});
  Require(options.ok == options.code.empty(), kTarget, "a Specctra refusal without a code");
  Require(options.ok || (UpperCaseCode(options.code) && !options.message.empty()), kTarget,
          "a Specctra refusal is not a code and a sentence");
  Require(options.mode != router::app::DsnMode::None || options.ok, kTarget,
          "a command that is no Specctra verb was refused");
  if (options.ok && options.mode == router::app::DsnMode::Route) {
    Require(router::app::ParseDsnRoutingFlags(options).accepted, kTarget,
            "an accepted route's flags are refused when read again");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = Words(text);
  const router::app::CliWords words(lines.begin(), lines.end());
  CheckBoard(words);
  CheckDsn(words);
  return 0;
}
