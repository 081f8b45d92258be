#pragma once

// Reading a cluster verb's words: options are read left to right, and the
// first problem stops reading with a text that the verb's usage line ends
// with ("unknown flag " and the word, an option " needs a value" or
// " needs a whole number, not " and the word).

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options/cli_words.h"

namespace router::cluster {

// A whole number as typed: an optional minus sign and at least one decimal
// digit, nothing else (no plus sign, no blank, no hexadecimal), at most
// 9223372036854775807 and not negative, so "-0" reads as 0.
[[nodiscard]] std::optional<std::int64_t> Number(std::string_view text);

// A cursor over a command's words; a verb's option loop starts it at the
// second word, past the verb.
struct Arguments {
  const app::CliWords& words;
  std::uint64_t next = 1;

  [[nodiscard]] bool More() const { return next < words.size(); }
  // The word at the cursor, which moves past it; call only while More().
  [[nodiscard]] std::string_view Take() { return words[next++]; }

  // The value of the option `name` just read: the next word whatever it
  // looks like ("--x" too). Without one, `error` becomes name
  // " needs a value" and the cursor stays.
  [[nodiscard]] std::optional<std::string_view> Value(std::string_view name, std::string& error);
  // Value read as a Number; a word that is none sets `error` to name
  // " needs a whole number, not " and the word, which stays consumed.
  [[nodiscard]] std::optional<std::int64_t> Integer(std::string_view name, std::string& error);
  // Integer read as a count of at least one: 0 counts as 1, and a warning
  // line on `err` says so, since the command then does more than was typed.
  [[nodiscard]] std::optional<std::int64_t> Count(std::string_view name, std::string& error, std::ostream& err);
};

}  // namespace router::cluster
