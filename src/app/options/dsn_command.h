#pragma once

// The command line of the Specctra verbs: "--inspect-dsn", "--route-dsn"
// and "--check-session".

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/board_options.h"
#include "app/options/cli_words.h"

namespace router::app {

// The Specctra verbs.
enum class DsnMode : std::uint32_t {
  None = 0,
  Inspect = 1,       // "--inspect-dsn"
  Route = 2,         // "--route-dsn"
  CheckSession = 3,  // "--check-session"
};

// A parsed Specctra command. A route takes the board routing flags too: it
// keeps them, with their values, in `route_flags`, and ParseDsnRoutingFlags
// reads them over `routing_defaults`, as every route reads its settings. The
// inspection and the session check take the search flags as well, checked
// as a route checks them, and route nothing with them.
struct DsnCliOptions {
  DsnMode mode = DsnMode::None;
  std::filesystem::path input;    // the design (.dsn)
  std::filesystem::path output;   // the session file to write (.ses)
  std::filesystem::path report;   // the evidence report
  std::filesystem::path session;  // the session file to check (.ses)
  bool create_output_directory = false;
  bool allow_incomplete = false;
  std::int64_t via_drill_nm = 0;  // 0: not given
  std::vector<std::string> poured_nets;  // the session check's
  std::string finish_style;
  std::vector<std::string> route_flags;  // in command-line order, values included
  std::string routing_defaults;          // the settings text handed to the parser
  std::int64_t edge_clearance_nm = 0;  // the session check's
  bool taut = true;
  bool features = true;
  bool help = false;  // "--help" or "-h" after the verb, or "--help <verb>": the rest is not read
  bool ok = true;
  std::string code;
  std::string message;
  std::string verb_word;  // the verb as typed
};

// Reads a Specctra command (the verb first, without the program name, or
// "--help" before a Specctra verb). Never throws for bad input and never
// prints; a first word that is no Specctra verb gives the mode None,
// accepted.
[[nodiscard]] DsnCliOptions ParseDsnCommand(const CliWords& words, std::string_view routing_defaults);

// The board routing flags a route takes, by name.
[[nodiscard]] const std::set<std::string_view>& DsnRouteFlags();

// The routing flags of a route, checked against the flags a DSN route takes
// and parsed by the board-verb parser as a combined route of a board named
// "dsn-route.kicad_pcb" over the command's routing defaults.
[[nodiscard]] BoardCliOptions ParseDsnRoutingFlags(const DsnCliOptions& options);

}  // namespace router::app
