/*
 * Reads one board and prints its package report section by section, each printed by its own helper
 * as it is measured. The entry function at the bottom sets the order: the footprint listing, then
 * the package rules, whose thresholds join the board's trace, via and clearance values in one set
 * of inputs for the fit checks. Pad entries and density use the same thresholds, and net classes
 * come last because they alone need the project. Nothing is kept between helpers, so footprints
 * are classified again for the fit checks.
 */
#include "app/verbs/package_report_verb.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/runs/session_cli_copper.h"
#include "kicad/kicad_project.h"
#include "routing/escape/package_rules.h"
#include "routing/model/package_shape.h"
#include "rules/rule_package.h"
#include "rules/rule_registry.h"

namespace router::app {
namespace {

// More names than this make a class line end in ", ...".
constexpr std::size_t kNamesPerClass = 8;

// True when no margin is negative. Zero counts as a fit, so {0, 5000, 12000} passes while {0, -1,
// 12000} fails, and an empty list passes.
bool Fits(std::initializer_list<std::int64_t> margins) {
  for (const std::int64_t margin : margins) {
    if (margin < 0) return false;
  }
  return true;
}

// Prints a line per footprint in board order, then a count per family. The map is sorted, so the
// family lines come out in name order whatever the order of the footprints.
void PrintPackages(const Board& board, std::ostream& out) {
  std::map<std::string, std::uint64_t, std::less<>> families;
  for (const Footprint& footprint : board.footprints) {
    const routing::PackageShape shape = routing::ClassifyPackage(footprint);
    const std::string_view family = routing::PackageFamilyName(shape.family);
    ++families[std::string(family)];
    out << "package: " << footprint.reference << ' ' << family << " pads=" << shape.pads
        << " pitch_nm=" << shape.pitch;
    // A non-zero column count selects the grid form, so 16 rows and 16 columns print "grid=16x16".
    // With no columns, 2 rows print "lines=2", and with neither the field is left out.
    if (shape.columns != 0) {
      out << " grid=" << shape.rows << 'x' << shape.columns;
    } else if (shape.rows != 0) {
      out << " lines=" << shape.rows;
    }
    if (shape.exposed_pad) out << " exposed_pad";
    out << " library=" << footprint.name << '\n';
  }
  for (const auto& [name, count] : families) out << "package_family: " << name << ' ' << count << '\n';
}

// The package rules as a registry of their own, so that the thresholds the
// report measures with are the ones its listing shows.
routing::PackageThresholds PrintPackageRules(std::ostream& out) {
  rules::Registry registry;
  // The records are moved out of a temporary vector, which the range-for keeps alive until the
  // loop ends.
  for (rules::RuleRecord& record : rules::PackageRecords(routing::PackageThresholds{}, "builtin:package")) {
    registry.Add(std::move(record));
  }
  // Derived from the filled registry and not from the defaults above, so this has to follow the
  // loop.
  const routing::PackageThresholds thresholds = rules::DerivePackageThresholds(registry);
  for (const std::string& line : rules::ListRules(registry)) out << line << '\n';
  return thresholds;
}

// Words the outcome for one grid array, taking the first case that applies: a dogbone, a land
// wider than the ball, no room for a via in the pad, then a via in the pad with or without
// permission. The order matters, since each later text takes for granted that the earlier cases
// were ruled out.
std::string GridArrayVerdict(const routing::GridArrayRoom& room, const routing::PackageRuleInputs& inputs,
                             bool dogbone, bool vias_on_pads_allowed) {
  std::string verdict;
  if (dogbone) {
    verdict = "through-via dogbone fanout fits";
  } else if (room.land_in_ball < 0) {
    // A negative land margin gets its own text because the cause is the via's width against the
    // ball, and both sizes are quoted.
    verdict = "no dogbone fits, and the via land (" + std::to_string(inputs.via_diameter) +
              " nm) is wider than the ball (" + std::to_string(room.ball) +
              " nm), so a via in the pad would not be contained by it: interior balls need a via no wider than the "
              "ball, or microvias";
  } else if (!Fits({room.in_pad_copper, room.in_pad_hole, room.in_pad_via})) {
    // The land does fit the ball here, so one of the copper, hole or via margins is what fails.
    verdict = "neither a dogbone nor a via in the pad fits at these rules: interior balls need a smaller via or "
              "microvias";
  } else if (vias_on_pads_allowed) {
    verdict = "no dogbone fits; via-in-pad fits and is allowed (filled and capped vias needed)";
  } else {
    verdict = "no dogbone fits; via-in-pad would fit but is not allowed (--allow-vias-on-pads)";
  }
  // Added to whichever verdict was chosen, even a fitting dogbone, because a fanout that fits can
  // still leave no room for a trace between its vias.
  if (room.via_channel_traces == 0) verdict += "; no trace passes between fanout vias on inner layers";
  return verdict;
}

// Prints the raw margins and then the verdict drawn from them. A single negative margin turns
// "fits" into "no": dogbone margins of 10000, -2000 and 0 give "dogbone=no". The permission for
// vias on pads changes only the verdict's wording, never the margins or the "via_in_pad" field.
void PrintGridArray(const Board& board, std::uint64_t index, const routing::PackageShape& shape,
                    const routing::PackageRuleInputs& inputs, bool vias_on_pads_allowed, std::ostream& out) {
  const routing::GridArrayRoom room = routing::EvaluateGridArray(board, index, shape, inputs);
  const bool dogbone = Fits({room.dogbone_copper, room.dogbone_hole, room.dogbone_via});
  const bool in_pad = Fits({room.land_in_ball, room.in_pad_copper, room.in_pad_hole, room.in_pad_via});
  const std::string& reference = board.footprints[index].reference;
  out << "package_grid_array: " << reference << " pitch_nm=" << room.pitch << " ball_nm=" << room.ball
      << " dogbone=" << (dogbone ? "fits" : "no") << " (margins copper " << room.dogbone_copper << ", hole "
      << room.dogbone_hole << ", via " << room.dogbone_via << ") via_in_pad=" << (in_pad ? "fits" : "no")
      << " (margins land-in-ball " << room.land_in_ball << ", copper " << room.in_pad_copper << ", hole "
      << room.in_pad_hole << ", via " << room.in_pad_via << ") mount_channel_traces=" << room.mount_channel_traces
      << " via_channel_traces=" << room.via_channel_traces << '\n';
  out << "package_grid_array_verdict: " << reference << ": "
      << GridArrayVerdict(room, inputs, dogbone, vias_on_pads_allowed) << '\n';
}

// Checks grid arrays for fanout room and each footprint for channels between pins, so a grid array
// can get both kinds of line. The index is passed on because the evaluators look the footprint up
// in the board.
void PrintFits(const Board& board, const routing::PackageRuleInputs& inputs, bool vias_on_pads_allowed,
               std::ostream& out) {
  std::uint64_t closed = 0;
  for (std::uint64_t index = 0; index < board.footprints.size(); ++index) {
    const routing::PackageShape shape = routing::ClassifyPackage(board.footprints[index]);
    if (shape.family == routing::PackageFamily::GridArray) {
      PrintGridArray(board, index, shape, inputs, vias_on_pads_allowed, out);
    }
    const routing::ChannelRoom channel = routing::EvaluateChannels(board, index, shape, inputs);
    // Without a positive pitch there is no channel to report, and the footprint is not counted as
    // closed either.
    if (channel.pitch <= 0) continue;
    out << "package_channel: " << board.footprints[index].reference << ' ' << routing::PackageFamilyName(shape.family)
        << " pitch_nm=" << channel.pitch << " gap_nm=" << channel.gap << " traces=" << channel.traces << '\n';
    if (channel.traces == 0) ++closed;
  }
  out << "package_channels_closed: " << closed << " footprint(s) with no trace between neighbouring pins\n";
}

// Prints totals, then one line for each acute entry. Entries name their footprint and pad by
// index, so they must be looked up in the same unchanged board that was measured.
void PrintPadEntries(const Board& board, const routing::PackageThresholds& thresholds, std::ostream& out) {
  const routing::PadEntryReport entries = routing::MeasurePadEntries(board, thresholds);
  out << "package_pad_entries: " << entries.entries << " oblique(<80deg)=" << entries.oblique
      << " acute(<45deg)=" << entries.acute.size() << '\n';
  for (const routing::AcutePadEntry& entry : entries.acute) {
    const Footprint& footprint = board.footprints[entry.footprint];
    out << "package_acute_entry: " << footprint.reference << ':' << footprint.pads[entry.pad].number << " at "
        << entry.degrees << " deg\n";
  }
}

void PrintDensity(const Board& board, const routing::PackageThresholds& thresholds, std::ostream& out) {
  const routing::BoardDensity density = routing::MeasureBoardDensity(board);
  out << "board_density: " << density.pins << " pins over " << density.square_inches
      << " sq in = " << density.pins_per_square_inch << " pins/sq in\n";
  // Strictly greater: a density equal to the threshold gives no warning.
  if (density.pins_per_square_inch > thresholds.warning_pins_per_square_inch) {
    out << "board_density_warning: above the 100-120 pins per square inch a through-via board supports (Coombs "
           "ch. 25); expect to need blind, buried or micro vias\n";
  }
}

// Groups the nets by resolved class and then lists the patterns that match nothing. Without
// project rules, or with no net classes in them, it prints nothing at all.
void PrintNetClasses(const Board& board, const std::filesystem::path& board_path, std::ostream& out) {
  const kicad::ProjectReadResult project = kicad::ReadProjectRules(board_path);
  if (!project.rules || project.rules->net_classes.empty()) return;
  const kicad::ProjectRules& rules = *project.rules;
  std::map<std::string, std::vector<std::string_view>, std::less<>> tally;
  // Indexing alone creates the entry, so a class that no net falls into is still listed with "0
  // net(s)".
  for (const kicad::NetClass& net_class : rules.net_classes) tally[net_class.name];
  for (const Net& net : board.nets) {
    if (net.number <= 0 || net.name.empty()) continue;
    // The lists hold views into the board's net names, so the board must stay unchanged until they
    // are printed.
    tally[kicad::ResolveNetClass(rules, net.name)].push_back(net.name);
  }
  for (const auto& [name, nets] : tally) {
    out << "net_class: " << name << ' ' << nets.size() << " net(s)";
    // Ten nets print eight names and ", ..."; exactly eight print all their names and no ellipsis.
    for (std::size_t index = 0; index < nets.size() && index < kNamesPerClass; ++index) {
      out << (index == 0 ? ": " : ", ") << nets[index];
    }
    if (nets.size() > kNamesPerClass) out << ", ...";
    out << '\n';
  }
  for (const kicad::NetClassPattern& pattern : rules.netclass_patterns) {
    bool matched = false;
    for (const Net& net : board.nets) {
      // Any matching net name makes a pattern used, even if that net resolved to a different
      // class.
      if (kicad::NetClassPatternMatches(pattern.pattern, net.name)) {
        matched = true;
        break;
      }
    }
    if (!matched) {
      out << "net_class_unused_pattern: " << pattern.pattern << " (" << pattern.netclass << ") matches no net\n";
    }
  }
}

}  // namespace

CliExit RunPackageReport(const BoardCliOptions& cli, std::ostream& out, std::ostream& err) {
  std::optional<Board> read = ReadKicadBoard(cli.input, err);
  if (!read) return CliExit::INPUT_OR_PARSE;
  Board& board = *read;
  PrintPackages(board, out);
  // The listing above looks only at footprints; the derived data is rebuilt before the
  // configuration and the measurements that take the whole board.
  board.RebuildDerivedData();
  const routing::RoutingConfig config = CheckConfig(board, cli);
  const routing::PackageThresholds thresholds = PrintPackageRules(out);
  // The values printed on the "package_rules" line are the very ones the fit checks receive.
  routing::PackageRuleInputs inputs;
  inputs.trace_width = config.trace_width;
  inputs.clearance = config.clearance;
  inputs.via_diameter = config.via_diameter;
  inputs.via_drill = config.via_drill;
  inputs.hole_clearance = config.hole_clearance;
  inputs.thresholds = thresholds;
  out << "package_rules: trace " << inputs.trace_width << " nm, clearance " << inputs.clearance << " nm, via "
      << inputs.via_diameter << '/' << inputs.via_drill << " nm, hole clearance " << inputs.hole_clearance << " nm\n";
  PrintFits(board, inputs, cli.settings.allow_vias_on_pads, out);
  PrintPadEntries(board, thresholds, out);
  PrintDensity(board, thresholds, out);
  PrintNetClasses(board, cli.input, out);
  return CliExit::SUCCESS;
}

}  // namespace router::app
