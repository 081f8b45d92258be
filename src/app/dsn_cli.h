#pragma once

#include <string_view>

#include "app/cli_words.h"

namespace router::app {

// Not built yet: the Specctra verbs. Their parser sets no mode, so no
// command line is claimed.
enum class DsnMode { None };

struct DsnCliOptions {
  DsnMode mode = DsnMode::None;
};

[[nodiscard]] DsnCliOptions ParseDsnCommand(const CliWords& words, std::string_view routing_defaults);

}  // namespace router::app
