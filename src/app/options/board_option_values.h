#pragma once

// The value-taking options of the board verbs, read one at a time by the
// board-verb parser.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/options/board_options.h"
#include "app/options/cli_words.h"

namespace router::app {

enum class OptionRead {
  NotThisKind,  // the word is no value-taking option (of this verb)
  Read,         // the value was taken; the index stands at it
  Refused,      // a refusal is recorded in the option set
};

// Reads the value option at `words[index]`, advancing `index` to its value.
[[nodiscard]] OptionRead ReadValueOption(const CliWords& words, std::size_t& index, BoardCliOptions& options);

// One or more ASCII digits and nothing else, within 64 bits.
[[nodiscard]] std::optional<std::uint64_t> DigitsValue(std::string_view text);

// A millimetre number ("-1.5", "+3", "0.1234565") in whole nanometres; six
// decimals are kept and the seventh rounds.
[[nodiscard]] std::optional<std::int64_t> MillimetreValue(std::string_view text);

}  // namespace router::app
