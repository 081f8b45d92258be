/*
 * Builds the help text of one Specctra verb from two constant tables, one row per verb and one row
 * per option line. DsnVerbHelp finds the verb's row, then uses that row's bit to pick the option
 * rows whose mask holds it. For the route it also appends the board routing flags that
 * DsnRouteFlags contains, so that set, not a table here, decides which of them are listed.
 */
#include "app/options/dsn_help.h"

#include <array>
#include <cstdint>

#include "app/options/board_help.h"
#include "app/options/dsn_command.h"

namespace router::app {
namespace {

// One bit for each verb, so that an option row can belong to several: kInspect | kRoute is 1 | 2 =
// 3.
enum Verbs : std::uint32_t {
  kInspect = 1U << 0,
  kRoute = 1U << 1,
  kCheck = 1U << 2,
};

// The usage leaves out the program name, which DsnVerbHelp puts before it; the summary carries its
// own line breaks, since nothing here wraps it.
struct VerbForm {
  std::string_view verb;
  std::uint32_t bit;
  std::string_view usage;
  std::string_view summary;
};

constexpr std::array<VerbForm, 3> kVerbs = {{
    {"--inspect-dsn", kInspect, "--inspect-dsn <board.dsn> [--report <evidence.json>]",
     "Reads a Specctra design and prints its counts, its rules and every construct the router cannot\n"
     "honour."},
    {"--route-dsn", kRoute, "--route-dsn <board.dsn> --output <routed.ses> --via-drill <nm> [options]",
     "Routes a Specctra design under its own widths, clearances and via and writes a Specctra session\n"
     "that KiCad imports. The widths, clearances and via are the design's to state: --trace-width,\n"
     "--clearance and --via-diameter are refused."},
    {"--check-session", kCheck, "--check-session <board.dsn> --session <routed.ses> [--via-drill <nm>] [options]",
     "Reads a Specctra session (this program's or another router's) against the design and judges its\n"
     "copper by the design's clearances and the connections it makes."},
}};

// An option whose default or meaning differs between verbs has a row for each wording. The masks
// of such rows must not overlap, or one verb would print the option twice.
struct OwnOption {
  std::string_view name;
  std::string_view value;
  std::string_view fallback;
  std::string_view meaning;
  std::uint32_t verbs;
};

constexpr std::array<OwnOption, 13> kOwnOptions = {{
    {"--output", "<routed.ses>", "none", "the session written; it must not exist and may not be the design", kRoute},
    {"--session", "<routed.ses>", "none", "the session judged", kCheck},
    {"--via-drill", "<nm>", "none", "the drill of every via, which a design does not state; the route needs it",
     kRoute},
    {"--via-drill", "<nm>", "0", "the drill given to every via of the session, which names vias by padstack only",
     kCheck},
    {"--report", "<evidence.json>", "none",
     "the run's evidence, a \"quorvel-specctra-evidence/v1\" JSON document; it must not exist",
     kInspect | kRoute},
    {"--report", "<evidence.json>", "none",
     "the evidence of a design that does not read or is blocked; a session judged writes none", kCheck},
    {"--allow-incomplete", "", "off", "a session is written though connections are left open", kRoute},
    {"--create-output-directory", "", "off", "the folder of --output is made when it is missing", kRoute},
    {"--finish-style", "<styles>", "none (the copper snapped onto the session grid)",
     "finishing styles for the written copper, comma separated, such as clothoid,fillet", kRoute},
    {"--no-taut", "", "taut", "the finishing does not pull runs taut (with --finish-style)", kRoute},
    {"--no-features", "", "features", "the finishing keeps no features (with --finish-style)", kRoute},
    {"--poured", "<net>", "none",
     "a net left to its pour: its open connections are counted apart, not judged (repeatable)", kCheck},
    {"--edge-clearance", "<nm>", "0", "the copper-to-edge clearance judged; the design states none", kCheck},
}};

}  // namespace

std::optional<std::string> DsnVerbHelp(std::string_view verb, const ProductSettings& settings) {
  const VerbForm* form = nullptr;
  for (const VerbForm& one : kVerbs) {
    if (one.verb == verb) form = &one;
  }
  // The match is on the whole word, dashes included, so "route-dsn" ends here.
  if (form == nullptr) return std::nullopt;
  std::string out = "usage: quorvel_cli " + std::string(form->usage) + "\n\n" + std::string(form->summary) +
                    "\n\noptions:\n";
  for (const OwnOption& option : kOwnOptions) {
    // For "--check-session" the bit is 4: the first "--report" row has the mask 3, and 3 & 4 is 0,
    // so it is passed over; the second has the mask 4 and prints.
    if ((option.verbs & form->bit) != 0) AppendHelpLine(out, option.name, option.value, option.fallback, option.meaning);
  }
  // `settings` matters only past this point; the other two verbs print the fixed defaults of the
  // table.
  if (form->bit != kRoute) return out;
  // The route takes these of the board verbs' flags, read as a combined
  // route reads them.
  const BoardFlagLines taken =
      BoardFlagHelp(settings, [](std::string_view flag) { return DsnRouteFlags().contains(flag); });
  // These lines join the list begun under "options:", so they get no heading of their own.
  out += taken.options;
  if (!taken.settings.empty()) {
    out += "\nrouting settings (defaults from config.yml; lengths and prices in nanometres):\n";
    out += taken.settings;
  }
  return out;
}

}  // namespace router::app
