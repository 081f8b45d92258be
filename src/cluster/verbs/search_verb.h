#pragma once

// "--submit-search HOST:PORT BOARD": a route search of one board handed to
// the server, watched to its end (unless --no-wait), summed up, and its best
// board optionally written as a routed copy. The watch ends when the search
// has finished, on an interrupt, when the server no longer knows the search,
// or when it has answered no poll for a while.

#include <ostream>
#include <string>

#include "app/options/cli_words.h"
#include "core/json.h"

namespace router::cluster {

[[nodiscard]] int RunSubmitSearch(const app::CliWords& words, std::ostream& out, std::ostream& err);

// The state line of a search record: the state ("?" when absent),
// ", round " and the round, and, with a best board, ", best Job <id> with
// <n> left, <h> hard".
[[nodiscard]] std::string SearchStateLine(const json::Value& record);

}  // namespace router::cluster
