// The logging configuration string: entries key=value separated by ';' or a
// line feed, blanks trimmed, '#' starting a comment entry. The same text can
// come from SCRIVEL_CONFIG, which every initialisation applies on top of the
// caller's Config; SCRIVEL_LEVEL then sets the level, and at program start it
// sets the level mask before anything is logged.
//
// Errors throw std::invalid_argument with "scrivel config: " and one of
//   expected key=value, got '<entry>'
//   unknown key '<key>'
//   '<key>' needs a preceding file=<path>
//   bad value '<value>' for '<key>' (expected <what>)
#pragma once

#include <string_view>

#include "scrivel/core.h"
#include "scrivel/file_sink.h"

namespace scrivel {

// The default Config with the string applied.
[[nodiscard]] Config parse_config(std::string_view text);

// Applies the entries in order; on an error the entries before the failing
// one stay applied.
void apply_config_string(Config& config, std::string_view text);

}  // namespace scrivel
