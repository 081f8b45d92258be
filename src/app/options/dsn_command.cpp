/*
 * Parses the command line of the three DSN verbs into one option set, in which the first refusal
 * is kept as a code and a sentence. ParseDsnCommand finds the verb, ReadWords walks the remaining
 * words, and CheckWhole tests the result as a whole once the words were read without a refusal. A
 * route reads only a few options itself and collects the others unread as routing flags;
 * ParseDsnRoutingFlags later hands these to the board parser. The inspection and the session check
 * read the search flags here instead, and mostly drop their values.
 */
#include "app/options/dsn_command.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "core/platform.h"
#include "routing/model/routing_model.h"
#include "routing/model/tree_policy.h"

namespace router::app {

namespace {

// What a route parses itself instead of collecting it as a routing flag.
const std::set<std::string_view>& OwnRouteFlags() {
  // Each flag here needs an entry in Switches or ValuedOptions, since ReadWords looks there once a
  // route has not collected the word. "--session" is absent, so a route collects it and
  // ParseDsnRoutingFlags then refuses it.
  static const std::set<std::string_view> flags = {
      "--output",  "--report",      "--create-output-directory", "--allow-incomplete", "--via-drill", "--finish-style",
      "--no-taut", "--no-features",
  };
  return flags;
}

}  // namespace

// The flags a route may pass on to the board parser. ReadWords collects flags without asking this
// set; ParseDsnRoutingFlags tests them against it. A routing flag left out here is therefore
// refused with CLI_NOT_FOR_DSN even if the board parser knows it.
const std::set<std::string_view>& DsnRouteFlags() {
  static const std::set<std::string_view> flags = {
      "--access-rings",
      "--allow-vias-on-pads",
      "--angle-policy",
      "--attempt-workers",
      "--bga-dogbone",
      "--broad-phase",
      "--budget-retry",
      "--check-scoped-validation",
      "--commit-with-violations",
      "--edge-clearance",
      "--escape-bga",
      "--escape-via-cost",
      "--fanout-bga",
      "--fanout-poured",
      "--fine-grid-retries",
      "--fine-grid-retry-expansions",
      "--grid-step",
      "--history-cost",
      "--hole-clearance",
      "--join-net-copper",
      "--join-package-pins",
      "--max-expansions",
      "--minimise-vias",
      "--minimize-vias",
      "--net-order",
      "--net-workers",
      "--no-diagonal-search",
      "--no-legality-cache",
      "--no-rip-up-history",
      "--no-route-layer",
      "--obstacle-model",
      "--passes",
      "--pattern-routing",
      "--poured",
      "--reserve-last-exits",
      "--rip-up-blocker-rank",
      "--rip-up-clear-terminals",
      "--rip-up-completion",
      "--rip-up-cut-runs",
      "--rip-up-deepening",
      "--rip-up-history",
      "--rip-up-joint",
      "--rip-up-local-runs",
      "--rip-up-only",
      "--rip-up-path-cut",
      "--rip-up-queue-branching",
      "--rip-up-queue-capacity",
      "--rip-up-queue-depth",
      "--rip-up-target-net",
      "--rip-up-victim-count",
      "--rip-up-whole-net",
      "--rip-up-whole-net-limit",
      "--rip-up-workers",
      "--search-box-margin",
      "--seed",
      "--shove-fixed-vias",
      "--skip-ziva",
      "--skip-shove",
      "--smd-neck-either-end",
      "--smd-neck-outward-only",
      "--topological-crossing-cost",
      "--topological-iterations",
      "--trace",
      "--trace-level",
      "--trace-max-bytes",
      "--trace-max-events",
      "--trace-output",
      "--trace-required",
      "--tree-gamma",
      "--via-cost",
      "--via-fill-drill",
      "--via-in-pad",
      "--via-in-pad-families",
      "--whole-board-validation",
  };
  return flags;
}

namespace {

// A single dash makes no flag: "-x" is read as a plain word, and so can be taken for the design
// path.
bool IsFlag(std::string_view word) { return word.size() >= 2 && word.starts_with("--"); }

// Returns false so that a reader can refuse and leave in one statement. A second call would
// overwrite the first refusal, so callers stop after one.
bool Refuse(DsnCliOptions& options, std::string code, std::string message) {
  options.ok = false;
  options.code = std::move(code);
  options.message = std::move(message);
  return false;
}

// The words of one option being read; `index` stands at the option and is
// advanced past its value.
struct Reading {
  const CliWords& words;
  std::size_t& index;
  DsnCliOptions& options;
  std::string_view option;

  [[nodiscard]] bool HasValue() const { return index + 1 < words.size(); }
  // Needs HasValue to be true, as the index is not checked here. It leaves the index on the value,
  // and ReadWords steps past it.
  std::string_view Take() { return words[++index]; }
  bool Fail(std::string code, std::string message) { return Refuse(options, std::move(code), std::move(message)); }
};

bool TakeValue(Reading& r, std::filesystem::path& field) {
  if (!r.HasValue()) return r.Fail("CLI_MISSING_VALUE", std::string(r.option) + " requires a value");
  // A repeat is recognised by the field being filled already, so an empty value does not count as
  // given.
  if (!field.empty()) return r.Fail("CLI_REPEATED_OPTION", std::string(r.option) + " was given more than once");
  field = std::string(r.Take());
  return true;
}

// Decimal digits only, read within `highest`; every value above it is
// refused rather than wrapped.
template <typename Field>
bool TakeNumber(Reading& r, Field& field,
                std::uint64_t highest = static_cast<std::uint64_t>(std::numeric_limits<Field>::max())) {
  // An empty word counts as a missing value; otherwise the loop below would read it as 0.
  if (!r.HasValue() || r.words[r.index + 1].empty()) {
    return r.Fail("CLI_MISSING_VALUE", std::string(r.option) + " requires a non-negative integer");
  }
  const std::string_view text = r.Take();
  const auto bad = [&] {
    return r.Fail("CLI_BAD_NUMBER",
                  std::string(r.option) + " requires a non-negative integer, not '" + std::string(text) + "'");
  };
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return bad();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With a highest of 255, after 25 a digit
    // 5 passes, since 250 / 10 is 25, while a digit 6 is refused, since 249 / 10 is 24. The
    // subtraction needs a highest of at least 9.
    if (value > (highest - digit) / 10) return bad();
    value = value * 10 + digit;
  }
  field = static_cast<Field>(value);
  return true;
}

bool TakeViaDrill(Reading& r) {
  if (!r.HasValue()) return r.Fail("CLI_MISSING_VALUE", "--via-drill requires a value in nanometres");
  const std::string_view text = r.Take();
  constexpr auto kHighest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  bool good = !text.empty();
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // For a character below '0' the digit has wrapped to a huge number; the character tests stand
    // first, so the bound is not computed from it. The limit is the signed maximum, which keeps
    // the cast to the field exact.
    if (c < '0' || c > '9' || value > (kHighest - digit) / 10) {
      good = false;
      break;
    }
    value = value * 10 + digit;
  }
  if (!good) return r.Fail("CLI_BAD_VIA_DRILL", "--via-drill requires a positive integer of nanometres");
  r.options.via_drill_nm = static_cast<std::int64_t>(value);
  return true;
}

// A search flag of the inspection or the session check: its value is read
// and checked as before, and dropped.
template <typename Field>
bool CheckNumber(Reading& r) {
  // The type still matters though the number is dropped: it sets the highest value accepted.
  Field dropped{};
  return TakeNumber(r, dropped);
}

bool CheckNetOrder(Reading& r) {
  if (!r.HasValue()) return r.Fail("CLI_MISSING_VALUE", "--net-order requires a name");
  // Only whether the name is known counts here; the order it stands for is not kept.
  if (!routing::TreeNetOrderFromName(r.Take())) {
    return r.Fail("CLI_BAD_NET_ORDER",
                  "--net-order takes most-terminals-first, fewest-terminals-first, shortest-first, ascending-id, "
                  "descending-id, bounding-box-rules, or seeded-shuffle");
  }
  return true;
}

bool CheckAnglePolicy(Reading& r) {
  if (!r.HasValue()) return r.Fail("CLI_MISSING_VALUE", "--angle-policy requires orthogonal, octilinear, or any");
  if (!routing::AnglePolicyFromName(r.Take())) {
    return r.Fail("CLI_BAD_ANGLE_POLICY", "--angle-policy takes orthogonal, octilinear, or any");
  }
  return true;
}

bool TakePoured(Reading& r) {
  if (!r.HasValue()) return r.Fail("CLI_MISSING_VALUE", "--poured requires a net name");
  const std::string_view net = r.Take();
  if (net.empty()) return r.Fail("CLI_BAD_POURED_NET", "--poured requires a non-empty net name");
  // The option may be repeated; each use adds a net.
  r.options.poured_nets.emplace_back(net);
  return true;
}

bool TakeFinishStyle(Reading& r) {
  if (!r.HasValue() || r.words[r.index + 1].empty()) {
    return r.Fail("CLI_MISSING_VALUE", "--finish-style requires a style chain such as clothoid,fillet");
  }
  // Only an empty chain is refused at this point; the style names in it are stored unchecked.
  r.options.finish_style = std::string(r.Take());
  return true;
}

bool CheckGridStep(Reading& r) {
  // "auto" has to be tested before the number reader, which would refuse it for its letters. The
  // word is still taken, or ReadWords would read it next as the design path.
  if (r.HasValue() && r.words[r.index + 1] == "auto") {
    r.Take();
    return true;
  }
  return CheckNumber<std::int64_t>(r);
}

using Switch = void (*)(DsnCliOptions&);

// Options without a value. The lambdas capture nothing, which lets them convert to plain function
// pointers. A route reaches only the switches named in OwnRouteFlags; it collects the others
// before this table is searched.
const std::map<std::string_view, Switch>& Switches() {
  static const std::map<std::string_view, Switch> switches = {
      {"--create-output-directory", [](DsnCliOptions& o) { o.create_output_directory = true; }},
      {"--allow-incomplete", [](DsnCliOptions& o) { o.allow_incomplete = true; }},
      // Search switches, taken and dropped.
      {"--commit-with-violations", [](DsnCliOptions&) {}},
      {"--allow-vias-on-pads", [](DsnCliOptions&) {}},
      {"--smd-neck-either-end", [](DsnCliOptions&) {}},
      {"--smd-neck-outward-only", [](DsnCliOptions&) {}},
      {"--minimise-vias", [](DsnCliOptions&) {}},
      {"--no-diagonal-search", [](DsnCliOptions&) {}},
      {"--pattern-routing", [](DsnCliOptions&) {}},
      {"--no-taut", [](DsnCliOptions& o) { o.taut = false; }},
      {"--no-features", [](DsnCliOptions& o) { o.features = false; }},
  };
  return switches;
}

using Valued = bool (*)(Reading&);

// Options with a value; each reader returns false after recording a refusal. Not everything in the
// lower group is dropped: the edge clearance and the finish style are kept in the options. A route
// collects "--edge-clearance" and "--poured" as routing flags, so their entries here serve the
// other two verbs.
const std::map<std::string_view, Valued>& ValuedOptions() {
  static const std::map<std::string_view, Valued> options = {
      {"--output", [](Reading& r) { return TakeValue(r, r.options.output); }},
      {"--report", [](Reading& r) { return TakeValue(r, r.options.report); }},
      {"--session", [](Reading& r) { return TakeValue(r, r.options.session); }},
      {"--via-drill", TakeViaDrill},
      {"--poured", TakePoured},
      // Search values, checked and dropped.
      {"--grid-step", CheckGridStep},
      {"--passes", CheckNumber<std::uint64_t>},
      {"--net-order", CheckNetOrder},
      {"--max-expansions", CheckNumber<std::uint64_t>},
      {"--via-cost", CheckNumber<std::uint64_t>},
      {"--access-rings", CheckNumber<std::uint64_t>},
      {"--fine-grid-retries", CheckNumber<std::uint64_t>},
      {"--angle-policy", CheckAnglePolicy},
      {"--seed", CheckNumber<std::uint64_t>},
      {"--edge-clearance", [](Reading& r) { return TakeNumber(r, r.options.edge_clearance_nm); }},
      {"--finish-style", TakeFinishStyle},
  };
  return options;
}

// A route's flags run from a flag of its own to the next flag, or to the
// design while none was given.
std::size_t CollectRouteFlags(const CliWords& words, std::size_t index, DsnCliOptions& options) {
  options.route_flags.emplace_back(words[index]);
  for (++index; index < words.size(); ++index) {
    const std::string_view word = words[index];
    if (IsFlag(word)) break;
    // While no design is known, a word ending in ".dsn" ends the run: in "--passes 3 board.dsn"
    // the flag and the 3 are collected and the design is left to ReadWords. Once the design is
    // known, such a word is collected like any other.
    if (options.input.empty() && word.size() >= 4 && word.ends_with(".dsn")) break;
    options.route_flags.emplace_back(word);
  }
  return index;
}

// Starts after the verb at index 0 and stops at the first refusal.
void ReadWords(const CliWords& words, DsnCliOptions& options) {
  std::size_t index = 1;
  while (index < words.size() && options.ok) {
    const std::string_view word = words[index];
    // Must come before the tables: they also hold search flags, and a route would lose those
    // values instead of passing them on.
    if (options.mode == DsnMode::Route && IsFlag(word) && !OwnRouteFlags().contains(word)) {
      index = CollectRouteFlags(words, index, options);
      // The index already stands at the next unread word, so the step at the end of the loop must
      // be skipped.
      continue;
    }
    if (const auto found = Switches().find(word); found != Switches().end()) {
      found->second(options);
    } else if (const auto valued = ValuedOptions().find(word); valued != ValuedOptions().end()) {
      // Reading holds the index by reference, so a reader that takes a value moves this loop along
      // with it.
      Reading reading{words, index, options, word};
      if (!valued->second(reading)) return;
    } else {
      if (IsFlag(word)) {
        Refuse(options, "CLI_UNKNOWN_OPTION", "unrecognized option " + std::string(word));
        return;
      }
      if (!options.input.empty()) {
        Refuse(options, "CLI_UNEXPECTED_ARGUMENT", "unexpected argument " + std::string(word));
        return;
      }
      // The first word that is neither an option nor a value is the design; its ending is checked
      // later, in CheckWhole.
      options.input = std::string(word);
    }
    ++index;
  }
}

// What the verb writes may replace neither the design, the session it
// checks, nor another of its files.
bool CheckWrittenFiles(DsnCliOptions& o, const std::filesystem::path& trace) {
  const std::vector<std::filesystem::path> read = {o.input, o.session};
  // The trace is compared with read and written files alike. Verbs without a trace pass an empty
  // path, which skips the test.
  for (const std::filesystem::path& file : {o.input, o.session, o.output, o.report}) {
    if (!trace.empty() && !file.empty() && platform::SamePath(trace, file)) {
      return Refuse(o, "TRACE_WRITE_SAME_PATH",
                    "the trace may not be written over the design, the session or the report");
    }
  }
  if (!o.report.empty()) {
    for (const std::filesystem::path& file : read) {
      if (!file.empty() && platform::SamePath(o.report, file)) {
        return Refuse(o, "CLI_OUTPUT_IS_INPUT", "the report may be written over neither the design nor the session");
      }
    }
    // Comparing this pair once is enough, so the block for the output tests only the files read.
    if (!o.output.empty() && platform::SamePath(o.report, o.output)) {
      return Refuse(o, "CLI_OUTPUT_IS_INPUT", "--report and --output name the same file");
    }
  }
  if (!o.output.empty()) {
    for (const std::filesystem::path& file : read) {
      if (!file.empty() && platform::SamePath(o.output, file)) {
        return Refuse(o, "CLI_OUTPUT_IS_INPUT",
                      "the session written may replace neither the design nor the session read");
      }
    }
  }
  return true;
}

bool CheckRoute(DsnCliOptions& o) {
  if (o.output.empty()) return Refuse(o, "CLI_MISSING_OUTPUT", "--route-dsn requires --output <result.ses>");
  if (o.output.extension().string() != ".ses") {
    return Refuse(o, "CLI_OUTPUT_EXTENSION", "the output path must end in .ses");
  }
  // The routing flags are parsed here for two reasons: a bad flag is refused with the command
  // line, and the trace path, which a route only collects, becomes known for the check of the
  // written files.
  const BoardCliOptions flags = ParseDsnRoutingFlags(o);
  if (!flags.accepted) return Refuse(o, flags.refusal_code, flags.refusal_message);
  return CheckWrittenFiles(o, flags.trace);
}

void CheckWhole(DsnCliOptions& o) {
  if (o.input.empty()) {
    Refuse(o, "CLI_MISSING_INPUT", "an explicit .dsn input path is required");
    return;
  }
  // The test is case-sensitive, and a file named just ".dsn" fails it, because std::filesystem
  // gives such a name no extension.
  if (o.input.extension().string() != ".dsn") {
    Refuse(o, "CLI_INPUT_EXTENSION", "the input path must end in .dsn");
    return;
  }
  switch (o.mode) {
    case DsnMode::Route:
      (void)CheckRoute(o);
      return;
    case DsnMode::CheckSession:
      if (o.session.empty()) {
        Refuse(o, "CLI_MISSING_SESSION", "--check-session requires --session <routed.ses>");
      } else if (o.session.extension().string() != ".ses") {
        Refuse(o, "CLI_SESSION_EXTENSION", "the session path must end in .ses");
      } else if (!o.output.empty()) {
        // Refused rather than ignored: ReadWords accepts "--output" for every verb, so the verbs
        // that write no session must turn it down here.
        Refuse(o, "CLI_UNEXPECTED_OUTPUT", "--check-session writes no session; --output is not accepted");
      } else {
        (void)CheckWrittenFiles(o, {});
      }
      return;
    case DsnMode::Inspect:
      if (!o.output.empty()) {
        Refuse(o, "CLI_UNEXPECTED_OUTPUT", "--inspect-dsn does not write a session; --output is not accepted");
      } else {
        (void)CheckWrittenFiles(o, {});
      }
      return;
    default:
      return;
  }
}

}  // namespace

// Does its work in a fixed order: verb, help, words, whole. An empty command or a verb of another
// family returns at once, with no refusal recorded and no verb word set.
DsnCliOptions ParseDsnCommand(const CliWords& words, std::string_view routing_defaults) {
  DsnCliOptions options;
  options.routing_defaults = std::string(routing_defaults);
  if (words.empty()) return options;
  const auto is_help = [](std::string_view word) { return word == "--help" || word == "-h"; };
  // "--help --route-dsn" is accepted only as exactly two words; with a third, the first word is
  // taken as the verb and matches none.
  const bool help_first = words.size() == 2 && is_help(words.front());
  const std::string_view verb = help_first ? words[1] : words.front();
  if (verb == "--inspect-dsn") {
    options.mode = DsnMode::Inspect;
  } else if (verb == "--route-dsn") {
    options.mode = DsnMode::Route;
  } else if (verb == "--check-session") {
    options.mode = DsnMode::CheckSession;
  } else {
    return options;
  }
  options.verb_word = std::string(verb);
  // Asked for help, the verb answers with its list whatever else was typed.
  options.help = help_first || std::any_of(words.begin() + 1, words.end(), is_help);
  if (options.help) return options;
  ReadWords(words, options);
  if (options.ok) CheckWhole(options);
  return options;
}

// Lets the board parser read a route's flags, so both routes share one set of rules for their
// values. Refusals come back in the same option set, with accepted false.
BoardCliOptions ParseDsnRoutingFlags(const DsnCliOptions& options) {
  for (const std::string& flag : options.route_flags) {
    // Values stand in the list among the flags and are passed over; the board parser checks them.
    if (!IsFlag(flag)) continue;
    // Tested before the set, which lacks these three as well; otherwise the user would get the
    // general refusal without the advice on where to change the size.
    if (flag == "--trace-width" || flag == "--clearance" || flag == "--via-diameter") {
      BoardCliOptions refused;
      RefuseOptions(refused, "CLI_DSN_STATES_THIS",
                    flag + " is the DSN's to state: change the net class in KiCad and export the DSN again");
      return refused;
    }
    if (!DsnRouteFlags().contains(flag)) {
      BoardCliOptions refused;
      RefuseOptions(refused, "CLI_NOT_FOR_DSN", flag + " is not a flag the DSN route takes");
      return refused;
    }
  }
  // The board parser expects a verb first, so the collected flags are put behind a fixed verb and
  // a fixed board name. The words are views into the strings of route_flags, which stay alive for
  // the call.
  CliWords words = {"--route-combined", "dsn-route.kicad_pcb"};
  for (const std::string& flag : options.route_flags) words.emplace_back(flag);
  return ParseBoardCommand(words, options.routing_defaults);
}

}  // namespace router::app
