#pragma once

// What "--help" says of a cluster verb: its usage line, one sentence of
// what it does, and every option it reads with its value and default, so
// that nothing a verb accepts is found only in its code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/cli_words.h"

namespace router::cluster {

// One option of a cluster verb as its help shows it.
struct ClusterOption {
  std::string_view name;
  std::string_view value;     // the value's form; empty for a switch
  std::string_view fallback;  // what holds without the option
  std::string_view meaning;
};

struct ClusterVerbHelp {
  std::string_view verb;
  std::string_view usage;  // after "quorvel_cli "
  std::string_view summary;
  std::vector<ClusterOption> options;
};

// The help of every cluster verb, in the order "--help" lists them.
[[nodiscard]] const std::vector<ClusterVerbHelp>& ClusterVerbHelps();

// The help text of `verb`; nothing when it is no cluster verb.
[[nodiscard]] std::optional<std::string> ClusterHelpText(std::string_view verb);

// The verb whose help the words ask for: "--help VERB" (or "-h VERB"), or
// a cluster verb with "--help" or "-h" among its words. Nothing otherwise.
[[nodiscard]] std::optional<std::string_view> ClusterHelpAskedFor(const app::CliWords& words);

}  // namespace router::cluster
