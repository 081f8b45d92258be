/*
 * Reads the board options that take a value. ReadValueOption looks the option word up in a table
 * built on first use, and the reader found there takes the next word, checks it and stores the
 * result in BoardCliOptions. Many readers are closures made by small factories from a target field
 * or a store function, a range and the refusal texts. A failing reader records a code and a
 * message through RefuseOptions and returns false, which the caller sees as OptionRead::Refused.
 * The word index is shared with the caller and is left on the last word consumed.
 */
#include "app/board_option_values.h"

#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "routing/model/fabrication_rules.h"

namespace router::app {

namespace {

// One value option being read: the words, the option's index (advanced to
// its value once taken) and the option set it fills.
struct Reading {
  // References to the caller's variables: a Reading must not outlive the ReadValueOption call that
  // made it.
  const CliWords& words;
  std::size_t& index;
  BoardCliOptions& options;
  std::string_view option;

  // The next word as the value, consumed; none when the option is last, or,
  // for the paths that may not begin with "--", when the next word does.
  std::optional<std::string_view> Next(bool dashes_are_missing = false) {
    // Adding to the index, not subtracting from the size, avoids unsigned wraparound when there
    // are no words. With 3 words and index 2, 3 >= 3 reports a missing value.
    if (index + 1 >= words.size()) return std::nullopt;
    // Without the flag the next word is taken whatever it looks like, so "--output --seed" names a
    // file "--seed". With it, the same word counts as a missing value and stays unread.
    if (dashes_are_missing && words[index + 1].starts_with("--")) return std::nullopt;
    // Moves before the value is checked, so a value that is later refused has still been consumed.
    ++index;
    return words[index];
  }

  // The result is always false, so a reader can record the refusal and leave in one return
  // statement.
  bool Refuse(std::string code, std::string message) {
    RefuseOptions(options, std::move(code), std::move(message));
    return false;
  }

  bool Missing(std::string message) { return Refuse("CLI_MISSING_VALUE", std::move(message)); }

  // Puts the option as typed in front of the sentence, which lets one reader serve several
  // options.
  std::string Said(std::string_view rest) const { return std::string(option) + std::string(rest); }
};

using Reader = std::function<bool(Reading&)>;

// True for an empty text as well, so callers must settle that case: DigitsValue refuses it, while
// --attempt-workers reads it as 0.
bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The whole text as an unsigned 64-bit decimal, no sign.
std::optional<std::uint64_t> UnsignedValue(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so comparing `end` is what refuses
  // "12x". A number above 64 bits sets `error`, and "-1" or "+1" fails because no sign is
  // accepted.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whole text as a signed 64-bit decimal; a leading "-" is the only sign.
std::optional<std::int64_t> SignedValue(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "-12" gives -12, while "+12", "12x" and values outside 64 bits give nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at commas and keeps empty pieces: "1,,2" gives "1", "" and "2", and an empty text gives
// one empty piece. Readers therefore see a doubled or trailing comma as a bad entry. The pieces
// are views into `text` and must not outlive it.
std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

// Called before the value is read, so a trace option is listed even when its value is then missing
// or refused.
void NameTrace(Reading& reading) { reading.options.trace_options_named.emplace_back(reading.option); }

// A path or free text into `field`.
template <typename Field>
Reader TextInto(Field BoardCliOptions::*field, std::string missing, bool dashes_are_missing = false) {
  // The captures are copies because the closure is kept in the table long after the factory's
  // arguments are gone.
  return [field, missing, dashes_are_missing](Reading& r) {
    const std::optional<std::string_view> value = r.Next(dashes_are_missing);
    // An empty `missing` selects the general sentence, for example "--play requires a path".
    if (!value) return r.Missing(missing.empty() ? r.Said(" requires a path") : missing);
    // Goes through a string so that the same template fills any member type that can be made from
    // one. An empty value is accepted here.
    r.options.*field = Field(std::string(*value));
    return true;
  };
}

Reader NanometresInto(std::int64_t BoardCliOptions::*field) {
  // The field can be passed directly because TakeNanometres leaves it untouched when it refuses.
  return [field](Reading& r) { return TakeNanometres(r.words, r.index, r.option, r.options, r.options.*field); };
}

// A length the board's rules would otherwise give, marked as given.
Reader GivenNanometresInto(std::int64_t BoardCliOptions::*field, bool BoardCliOptions::*given) {
  return [field, given](Reading& r) {
    if (!TakeNanometres(r.words, r.index, r.option, r.options, r.options.*field)) return false;
    // Set after a successful read, so that a given length can be told from a default of the same
    // size.
    r.options.*given = true;
    return true;
  };
}

Reader OptionalNanometresInto(std::optional<std::int64_t> BoardCliOptions::*field) {
  return [field](Reading& r) {
    // A local takes the number so that a refusal leaves the optional unset, and a given 0 still
    // differs from no value at all.
    std::int64_t value = 0;
    if (!TakeNanometres(r.words, r.index, r.option, r.options, value)) return false;
    r.options.*field = value;
    return true;
  };
}

// An unsigned whole number from `lowest` to `highest`; the same code for a
// missing value when `missing` is empty.
struct WholeRule {
  std::string missing;  // CLI_MISSING_VALUE sentence; empty: the bad refusal
  std::string bad_code;
  std::string bad_message;  // for a missing value too when `missing` is empty
  // The defaults span the full 64-bit range, so a rule that names no bounds, such as the one for
  // --rip-up-whole-net-limit, refuses nothing but text that is no number.
  std::uint64_t lowest = 0;
  std::uint64_t highest = std::numeric_limits<std::uint64_t>::max();
};

Reader UnsignedInto(WholeRule rule, std::function<void(BoardCliOptions&, std::uint64_t)> store) {
  return [rule = std::move(rule), store = std::move(store)](Reading& r) {
    const std::optional<std::string_view> value = r.Next();
    // With an empty `missing`, an absent value is reported like a bad one: --via-cost as the last
    // word gives CLI_BAD_VIA_COST, not CLI_MISSING_VALUE.
    if (!value) return rule.missing.empty() ? r.Refuse(rule.bad_code, rule.bad_message) : r.Missing(rule.missing);
    const std::optional<std::uint64_t> number = UnsignedValue(*value);
    // Both bounds are included: for 0 to 4, "4" is taken and "5" refused.
    if (!number || *number < rule.lowest || *number > rule.highest) return r.Refuse(rule.bad_code, rule.bad_message);
    // The range is checked first because the store functions may narrow the number with a cast.
    store(r.options, *number);
    return true;
  };
}

// The rip-up selectors: 1 to `highest`, and the rip-up switched on.
Reader SelectorInto(std::uint64_t highest, std::function<void(BoardCliOptions&, std::uint64_t)> store) {
  return [highest, store = std::move(store)](Reading& r) {
    const std::optional<std::string_view> value = r.Next();
    if (!value) return r.Missing(r.Said(" requires a positive whole number"));
    const std::optional<std::uint64_t> number = UnsignedValue(*value);
    // Unlike the worker counts, which read 0 as a choice of its own, a selector starts at 1.
    if (!number || *number < 1 || *number > highest) {
      return r.Refuse("CLI_BAD_RIP_UP_SELECTOR", r.Said(" requires a value from 1 to " + std::to_string(highest)));
    }
    store(r.options, *number);
    // Naming any selector implies the rip-up, so the user need not switch it on separately; a
    // refused value leaves the switch alone.
    r.options.rip_up = true;
    return true;
  };
}

// Digits with a range, where a character that is no digit has a sentence of
// its own and the empty text is out of range.
struct DigitRule {
  std::string missing;
  std::string code;
  std::string not_digits;
  std::string out_of_range;
  std::uint64_t lowest = 0;
  std::uint64_t highest = 0;
};

Reader DigitsInto(DigitRule rule, std::function<void(BoardCliOptions&, std::uint64_t)> store) {
  return [rule = std::move(rule), store = std::move(store)](Reading& r) {
    const std::optional<std::string_view> value = r.Next();
    if (!value) return r.Missing(rule.missing);
    // The order decides the sentence. For --passes, "4x" is told it requires a positive whole
    // number, while "33", the empty text and a number too long for 64 bits pass this test and are
    // told about the range 1 to 32.
    if (!AllDigits(*value)) return r.Refuse(rule.code, rule.not_digits);
    const std::optional<std::uint64_t> number = DigitsValue(*value);
    if (!number || *number < rule.lowest || *number > rule.highest) return r.Refuse(rule.code, rule.out_of_range);
    store(r.options, *number);
    return true;
  };
}

// A name from a fixed set, turned into the field's value by `lookup`.
template <typename Value>
Reader NameInto(std::string missing_code, std::string missing, std::string bad_code,
                std::function<std::string(std::string_view)> bad,
                std::function<std::optional<Value>(std::string_view)> lookup,
                std::function<void(BoardCliOptions&, Value)> store) {
  // Copies every argument into the closure, which outlives this call.
  return [=](Reading& r) {
    const std::optional<std::string_view> value = r.Next();
    if (!value) return r.Refuse(missing_code, missing);
    const std::optional<Value> found = lookup(*value);
    // Tests whether a value was found, not what it is: "--obstacle-model box" finds false and is
    // accepted. `bad` gets the word so that the sentence may quote it.
    if (!found) return r.Refuse(bad_code, bad(*value));
    store(r.options, *found);
    return true;
  };
}

// Adapts a constant sentence to the form NameInto expects, ignoring the word that was typed.
std::function<std::string(std::string_view)> Fixed(std::string message) {
  return [message = std::move(message)](std::string_view) { return message; };
}

template <typename Value>
std::function<std::optional<Value>(std::string_view)> Among(std::vector<std::pair<std::string_view, Value>> names) {
  // The names are views, so callers must pass text that lives as long as the table; string
  // literals do.
  return [names = std::move(names)](std::string_view text) -> std::optional<Value> {
    for (const auto& [name, value] : names) {
      // The match is exact, including case: "cpu" is found and "CPU" is not. The first match wins
      // if a name appears twice.
      if (name == text) return value;
    }
    return std::nullopt;
  };
}

// Joins the presets' names with ", " straight from the routing model, so the refusal text follows
// any change to the presets.
std::string FabricationPresetNames() {
  std::string names;
  for (const routing::FabricationRules& preset : routing::FabricationPresets()) {
    if (!names.empty()) names += ", ";
    names += preset.name;
  }
  return names;
}

bool ReadVariantViaCosts(Reading& r) {
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Missing("--variant-via-costs requires nanometre values separated by commas");
  for (const std::string_view piece : Pieces(*value)) {
    // An empty piece is no number, so "500000," is refused for its trailing comma.
    const std::optional<std::uint64_t> price = UnsignedValue(piece);
    if (!price || *price == 0) {
      return r.Refuse("CLI_BAD_VARIANT_VIA_COSTS",
                      "--variant-via-costs takes positive nanometre values, comma separated, for example "
                      "500000,10000000,60000000");
    }
    // Appends as it goes: prices ahead of a bad piece stay in the options, although the whole set
    // is then marked refused.
    r.options.variant_via_costs.push_back(*price);
  }
  // Counts the prices of every use of the option together. Ten in one use and seven in the next
  // make 17, so the second use is refused.
  if (r.options.variant_via_costs.size() > 16) {
    return r.Refuse("CLI_BAD_VARIANT_VIA_COSTS", "--variant-via-costs takes at most 16 prices");
  }
  // Giving prices also switches the variants on, once the full list has passed.
  r.options.variants = true;
  return true;
}

bool ReadViaInPadFamilies(Reading& r) {
  const std::string message = "--via-in-pad-families takes grid, exposed, leaded, chips";
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
  routing::ViaInPadPolicy& policy = r.options.via_in_pad;
  // The list replaces the families instead of adding to them: "grid,chips" leaves the exposed and
  // leaded ones off whatever they were before. Clearing comes first, so a repeated option starts
  // afresh too.
  policy.grid_arrays = policy.exposed_pads = policy.leaded_and_no_lead = policy.chips = false;
  for (const std::string_view piece : Pieces(*value)) {
    if (piece == "grid") {
      policy.grid_arrays = true;
    } else if (piece == "exposed") {
      policy.exposed_pads = true;
    } else if (piece == "leaded") {
      policy.leaded_and_no_lead = true;
    } else if (piece == "chips") {
      policy.chips = true;
    } else {
      // Also reached for an empty piece, so an empty list cannot be used to switch all families
      // off.
      return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
    }
  }
  return true;
}

// The leading signed number of a text; what follows its digits is ignored.
std::optional<std::int64_t> LeadingNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "200nm" gives 200, while "nm", an empty text and a number beyond 64 bits give nothing.
  if (error != std::errc()) return std::nullopt;
  return value;
}

bool ReadViaFillDrill(Reading& r) {
  const std::string message = "--via-fill-drill takes MIN,MAX in nm";
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
  // Splits at the first comma. In "200000,400000,9" the second part is "400000,9", from which
  // LeadingNumber takes 400000.
  const std::size_t comma = value->find(',');
  if (comma == std::string_view::npos) return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
  const std::optional<std::int64_t> least = LeadingNumber(value->substr(0, comma));
  const std::optional<std::int64_t> most = LeadingNumber(value->substr(comma + 1));
  // Equal ends are allowed, and since the least is at least 1, so is the most. Testing both
  // optionals first keeps the dereferences valid.
  if (!least || !most || *least < 1 || *least > *most) return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
  // Both ends are stored after all the checks, so a refused range leaves the earlier pair whole.
  r.options.via_in_pad.fill_drill_min = *least;
  r.options.via_in_pad.fill_drill_max = *most;
  return true;
}

bool ReadRegion(Reading& r) {
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Missing("--region requires x0,y0,x1,y1 in millimetres");
  std::vector<std::int64_t> numbers;
  for (const std::string_view piece : Pieces(*value)) {
    // Each piece becomes nanometres: "0,0,50.8,25.4" gives 0, 0, 50800000 and 25400000.
    const std::optional<std::int64_t> number = MillimetreValue(piece);
    if (!number) return r.Refuse("CLI_BAD_REGION", "--region requires four numbers x0,y0,x1,y1 in millimetres");
    numbers.push_back(*number);
  }
  // The count is tested first, which keeps the indexing within the vector. The comparisons are
  // strict, so a region of no width or height is refused.
  if (numbers.size() != 4 || numbers[0] >= numbers[2] || numbers[1] >= numbers[3]) {
    return r.Refuse("CLI_BAD_REGION", "--region requires x0,y0,x1,y1 with x0 < x1 and y0 < y1");
  }
  Bounds region;
  // Two opposite corners are enough to span the rectangle.
  region.Include(Point{numbers[0], numbers[1]});
  region.Include(Point{numbers[2], numbers[3]});
  r.options.region = region;
  return true;
}

bool ReadPoured(Reading& r) {
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Missing("--poured requires a net name");
  // An empty name is told from an absent one by its own code, unlike --no-route-layer and
  // --cluster-dir, where both count as missing.
  if (value->empty()) return r.Refuse("CLI_BAD_POURED_NET", "--poured requires a non-empty net name");
  // Each use adds a net, in the order given; duplicates are kept.
  r.options.poured_nets.emplace_back(*value);
  return true;
}

bool ReadLayerNotRouted(Reading& r) {
  const std::optional<std::string_view> value = r.Next();
  if (!value || value->empty()) return r.Missing("--no-route-layer requires a copper layer name");
  r.options.layers_not_routed.emplace_back(*value);
  return true;
}

bool ReadClusterFolder(Reading& r) {
  const std::optional<std::string_view> value = r.Next();
  if (!value || value->empty()) return r.Missing("--cluster-dir requires a folder");
  r.options.cluster_folder = std::string(*value);
  return true;
}

bool ReadRules(Reading& r) {
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Missing("--rules needs a rule script");
  // Scripts collect in command line order.
  r.options.rule_scripts.emplace_back(std::string(*value));
  return true;
}

bool ReadTraceFile(Reading& r) {
  NameTrace(r);
  // A following word that begins with "--" is not taken as the path, so "--trace --seed 5" is
  // refused here instead of writing to a file named "--seed".
  const std::optional<std::string_view> value = r.Next(true);
  if (!value) return r.Missing(r.Said(" requires a path"));
  // --trace and --trace-output fill the same field, so the later one wins.
  r.options.trace = std::string(*value);
  return true;
}

bool ReadGridStep(Reading& r) {
  // Looks at the next word without consuming it. Anything but "auto", including no word at all, is
  // left for TakeNanometres, which also reports the missing value.
  if (r.index + 1 < r.words.size() && r.words[r.index + 1] == "auto") {
    ++r.index;
    // The automatic step is stored as 0.
    r.options.grid_step = 0;
    return true;
  }
  return TakeNanometres(r.words, r.index, r.option, r.options, r.options.grid_step);
}

bool ReadMaximumExpansions(Reading& r) {
  std::int64_t value = 0;
  if (!TakeNanometres(r.words, r.index, r.option, r.options, value)) return false;
  // Read as 64 bits and checked before narrowing: 2147483647 is the largest count taken, and
  // 2147483648 is refused where the cast would change it.
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return r.Refuse("CLI_BAD_DIMENSION", r.Said(" requires a positive integer of nanometres"));
  }
  r.options.maximum_expansions = static_cast<std::int32_t>(value);
  return true;
}

// A signed whole number in [lowest, highest].
Reader SignedInto(std::string missing, std::string bad_code, std::string bad_message, std::int64_t lowest,
                  std::int64_t highest, std::function<void(BoardCliOptions&, std::int64_t)> store) {
  return [=](Reading& r) {
    const std::optional<std::string_view> value = r.Next();
    if (!value) return r.Missing(missing);
    const std::optional<std::int64_t> number = SignedValue(*value);
    // Out of range and unreadable share one sentence: for --net-workers both "-1" and "x" are told
    // the range 0 to 64.
    if (!number || *number < lowest || *number > highest) return r.Refuse(bad_code, bad_message);
    store(r.options, *number);
    return true;
  };
}

// Makes the readers of both trace limits; the flag picks the field to fill and whether small sizes
// are refused.
Reader TraceLimit(bool at_least_a_megabyte) {
  return [at_least_a_megabyte](Reading& r) {
    NameTrace(r);
    const std::string message = r.Said(" requires a whole number (0 for no bound)");
    const std::optional<std::string_view> value = r.Next();
    if (!value) return r.Refuse("CLI_BAD_TRACE_LIMIT", message);
    const std::optional<std::uint64_t> number = UnsignedValue(*value);
    if (!number) return r.Refuse("CLI_BAD_TRACE_LIMIT", message);
    if (!at_least_a_megabyte) {
      r.options.trace_max_events = *number;
      return true;
    }
    // 0 means no bound and so is exempt from the floor. 1048575 is refused and 1048576 is taken.
    if (*number != 0 && *number < 1048576) {
      return r.Refuse("CLI_BAD_TRACE_LIMIT", "--trace-max-bytes is 0 (no bound) or at least 1048576");
    }
    r.options.trace_max_bytes = *number;
    return true;
  };
}

Reader BeamCount(std::uint64_t BoardCliOptions::*field) {
  return [field](Reading& r) {
    const std::string message = r.Said(" requires a positive count");
    const std::optional<std::string_view> value = r.Next();
    // A missing value becomes an empty number, so missing, malformed and zero all end in the same
    // CLI_BAD_BEAM refusal.
    const std::optional<std::uint64_t> number = value ? UnsignedValue(*value) : std::nullopt;
    if (!number || *number == 0) return r.Refuse("CLI_BAD_BEAM", message);
    r.options.*field = *number;
    return true;
  };
}

// The upper bound for numbers read as unsigned but kept in signed 64-bit fields; anything up to it
// survives the cast unchanged.
constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

using Store = std::function<void(BoardCliOptions&, std::uint64_t)>;

const std::map<std::string_view, Reader>& ValueOptions() {
  // Filled once, on the first call, and constant afterwards. The keys are views of string
  // literals. Assigning the same key twice would silently replace the earlier reader, so a new
  // option needs a name not yet in the table.
  static const std::map<std::string_view, Reader> readers = [] {
    std::map<std::string_view, Reader> table;
    // Paths and free texts.
    table["--output"] = TextInto(&BoardCliOptions::output, "--output requires a path");
    table["--source"] =
        TextInto(&BoardCliOptions::source, "--source requires the unrouted board this copper belongs to");
    table["--compare"] = TextInto(&BoardCliOptions::compare, "--compare requires a .kicad_pcb path");
    table["--profile"] = TextInto(&BoardCliOptions::profile_base, "--profile requires a base path");
    table["--finish-report"] = TextInto(&BoardCliOptions::finish_report, "--finish-report requires a .csv path");
    table["--frontier-output"] = TextInto(&BoardCliOptions::frontier_output, "");
    table["--optimise-report"] = TextInto(&BoardCliOptions::optimise_report, "");
    table["--placement-changes"] =
        TextInto(&BoardCliOptions::placement_changes, "--placement-changes requires a path", true);
    table["--hotspots"] = TextInto(&BoardCliOptions::hotspots, "--hotspots requires a path", true);
    table["--density-map"] = TextInto(&BoardCliOptions::density_map, "--density-map requires a path", true);
    table["--play"] = TextInto(&BoardCliOptions::play, "", true);
    table["--record-out"] = TextInto(&BoardCliOptions::record_out, "", true);
    table["--trace"] = ReadTraceFile;
    table["--trace-output"] = ReadTraceFile;
    table["--cluster-dir"] = ReadClusterFolder;
    table["--cluster-server"] = TextInto(&BoardCliOptions::cluster_server, "--cluster-server needs HOST:PORT");
    table["--session"] = TextInto(&BoardCliOptions::session, "--session requires a value");
    table["--stage"] = TextInto(&BoardCliOptions::stage, "--stage requires a value");
    table["--state"] = TextInto(&BoardCliOptions::state, "--state requires a value");
    table["--note"] = TextInto(&BoardCliOptions::note, "--note requires a value");
    table["--resume"] = TextInto(&BoardCliOptions::resume, "--resume requires a value");
    table["--style"] = TextInto(&BoardCliOptions::finish_style, "--style requires a finishing style name");
    table["--rules"] = ReadRules;

    // Nanometres.
    table["--trace-width"] = GivenNanometresInto(&BoardCliOptions::trace_width, &BoardCliOptions::trace_width_given);
    table["--clearance"] = GivenNanometresInto(&BoardCliOptions::clearance, &BoardCliOptions::clearance_given);
    table["--via-diameter"] = GivenNanometresInto(&BoardCliOptions::via_diameter, &BoardCliOptions::via_diameter_given);
    table["--via-drill"] = GivenNanometresInto(&BoardCliOptions::via_drill, &BoardCliOptions::via_drill_given);
    table["--grid-step"] = ReadGridStep;
    table["--hole-clearance"] = NanometresInto(&BoardCliOptions::hole_clearance);
    table["--edge-clearance"] = NanometresInto(&BoardCliOptions::edge_clearance);
    table["--chord-error"] = NanometresInto(&BoardCliOptions::chord_error);
    table["--fit-tolerance"] = NanometresInto(&BoardCliOptions::fit_tolerance);
    table["--density-cell"] = NanometresInto(&BoardCliOptions::density_cell);
    table["--topological-crossing-cost"] = NanometresInto(&BoardCliOptions::topological_crossing_cost);
    // Written out because the radius sits inside `curves`, which a pointer to a member of
    // BoardCliOptions cannot reach.
    table["--curve-radius"] = [](Reading& r) {
      return TakeNanometres(r.words, r.index, r.option, r.options, r.options.curves.target_radius);
    };
    table["--curve-min-radius"] = [](Reading& r) {
      return TakeNanometres(r.words, r.index, r.option, r.options, r.options.curves.minimum_radius);
    };
    table["--history-cost"] = OptionalNanometresInto(&BoardCliOptions::history_cost);
    table["--escape-via-cost"] = OptionalNanometresInto(&BoardCliOptions::escape_via_cost);
    table["--fine-grid-retry-expansions"] = NanometresInto(&BoardCliOptions::fine_grid_retry_expansions);
    table["--max-expansions"] = ReadMaximumExpansions;

    // Whole numbers.
    table["--passes"] =
        DigitsInto({"--passes requires a count", "CLI_BAD_PASSES", "--passes requires a positive whole number",
                    "--passes must be between 1 and 32", 1, 32},
                   [](BoardCliOptions& o, std::uint64_t v) { o.routing_passes = static_cast<std::int32_t>(v); });
    // Not made by DigitsInto because an empty value means 0 here, where DigitsInto would find it
    // out of range.
    table["--attempt-workers"] = [](Reading& r) {
      const std::optional<std::string_view> value = r.Next();
      if (!value) return r.Missing("--attempt-workers requires a count");
      if (!AllDigits(*value)) return r.Refuse("CLI_BAD_ATTEMPT_WORKERS", "--attempt-workers requires a whole number");
      const std::optional<std::uint64_t> number =
          value->empty() ? std::optional<std::uint64_t>(0) : DigitsValue(*value);
      // An empty value arrives as 0 and passes; "8" passes and "9" is refused, which also keeps
      // the cast below exact.
      if (!number || *number > 8) {
        return r.Refuse("CLI_BAD_ATTEMPT_WORKERS", "--attempt-workers must be 0 (as many as the machine has) to 8");
      }
      r.options.attempt_workers = static_cast<std::int32_t>(*number);
      return true;
    };
    table["--net-workers"] =
        SignedInto("--net-workers requires a whole number, 0 for the machine's own", "CLI_BAD_NET_WORKERS",
                   "--net-workers requires a value from 0 to 64", 0, 64,
                   [](BoardCliOptions& o, std::int64_t v) { o.net_workers = static_cast<std::int32_t>(v); });
    // Read as signed with a lowest value of 0, so the cast to unsigned cannot turn a negative
    // margin into a huge one.
    table["--search-box-margin"] =
        SignedInto("--search-box-margin requires a length in nanometres, 0 for unbounded", "CLI_BAD_SEARCH_BOX",
                   "--search-box-margin requires a length in nanometres, 0 for unbounded", 0,
                   std::numeric_limits<std::int64_t>::max(),
                   [](BoardCliOptions& o, std::int64_t v) { o.search_box_margin = static_cast<std::uint64_t>(v); });
    table["--fine-grid-retries"] = UnsignedInto({"--fine-grid-retries requires 0 to 4", "CLI_BAD_FINE_GRID_RETRIES",
                                                 "--fine-grid-retries takes 0 (off) to 4", 0, 4},
                                                [](BoardCliOptions& o, std::uint64_t v) { o.fine_grid_retries = v; });
    table["--access-rings"] =
        UnsignedInto({"--access-rings requires 0 to 32", "CLI_BAD_ACCESS_RINGS", "--access-rings takes 0 to 32", 0, 32},
                     [](BoardCliOptions& o, std::uint64_t v) { o.access_rings = v; });
    table["--topological-iterations"] =
        UnsignedInto({"--topological-iterations requires a positive whole number", "CLI_BAD_TOPOLOGICAL_ITERATIONS",
                      "--topological-iterations must be between 1 and 64", 1, 64},
                     [](BoardCliOptions& o, std::uint64_t v) { o.topological_iterations = v; });
    table["--tree-gamma"] =
        DigitsInto({"--tree-gamma requires 0 to 1000", "CLI_BAD_TREE_GAMMA",
                    "--tree-gamma takes 0 (spanning tree) to 1000 (shortest-path tree)",
                    "--tree-gamma takes 0 (spanning tree) to 1000 (shortest-path tree)", 0, 1000},
                   [](BoardCliOptions& o, std::uint64_t v) { o.tree_gamma = static_cast<std::uint32_t>(v); });
    // The range is all of 64 bits, so what gets refused is text with a non-digit, empty text or
    // overflow: 18446744073709551615 is taken and one more is not.
    table["--seed"] =
        DigitsInto({"--seed requires a non-negative integer", "CLI_BAD_SEED", "--seed requires a non-negative integer",
                    "--seed requires a non-negative integer", 0, std::numeric_limits<std::uint64_t>::max()},
                   [](BoardCliOptions& o, std::uint64_t v) { o.seed = v; });
    table["--budget-retry"] = DigitsInto(
        {"--budget-retry requires a multiple", "CLI_BAD_BUDGET_RETRY",
         "--budget-retry requires a positive whole number", "--budget-retry must be between 1 and 1024", 1, 1024},
        [](BoardCliOptions& o, std::uint64_t v) { o.budget_retry = v; });
    // The empty first text makes a missing price report the same code and sentence as a bad one. A
    // price of 0 is allowed.
    table["--via-cost"] =
        UnsignedInto({"", "CLI_BAD_VIA_COST", "--via-cost requires a price in nanometres of track", 0, kInt64Max},
                     [](BoardCliOptions& o, std::uint64_t v) { o.via_cost = static_cast<std::int64_t>(v); });
    // With the full signed range as bounds, any whole 64-bit number passes, negative ones
    // included.
    table["--parent"] = SignedInto("--parent requires a value", "CLI_BAD_PARENT", "--parent requires a state id",
                                   std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                   [](BoardCliOptions& o, std::int64_t v) { o.parent_state = v; });
    table["--cluster-idle"] =
        UnsignedInto({"", "CLI_BAD_CLUSTER_IDLE", "--cluster-idle requires a number of seconds", 0, kInt64Max},
                     [](BoardCliOptions& o, std::uint64_t v) { o.cluster_idle = static_cast<std::int64_t>(v); });
    table["--beam-variants"] = BeamCount(&BoardCliOptions::beam_variants);
    table["--beam-width"] = BeamCount(&BoardCliOptions::beam_width);
    // No bounds are given, so the defaults of WholeRule apply.
    table["--rip-up-whole-net-limit"] =
        UnsignedInto({"--rip-up-whole-net-limit requires a whole number of tracks", "CLI_BAD_RIP_UP_SELECTOR",
                      "--rip-up-whole-net-limit requires a whole number of tracks"},
                     [](BoardCliOptions& o, std::uint64_t v) { o.rip_up_whole_net_limit = v; });
    table["--rip-up-deepening"] =
        UnsignedInto({"--rip-up-deepening requires the deepest queue depth, 1 to 8", "CLI_BAD_RIP_UP_SELECTOR",
                      "--rip-up-deepening requires the deepest queue depth, 1 to 8", 1, 8},
                     [](BoardCliOptions& o, std::uint64_t v) {
                       o.rip_up_deepening = v;
                       // UnsignedInto does not switch the rip-up on as SelectorInto does, so the
                       // store function does it.
                       o.rip_up = true;
                     });
    // Setting the worker count leaves the rip-up switch as it is.
    table["--rip-up-workers"] =
        UnsignedInto({"--rip-up-workers requires a whole number, 0 for the machine's own", "CLI_BAD_RIP_UP_SELECTOR",
                      "--rip-up-workers requires a value from 0 to 64", 0, 64},
                     [](BoardCliOptions& o, std::uint64_t v) { o.rip_up_workers = v; });
    table["--trace-max-events"] = TraceLimit(false);
    table["--trace-max-bytes"] = TraceLimit(true);
    // The limit of 1024 is checked before the store function runs, so the number fits the 32-bit
    // cast.
    table["--rip-up-target-net"] = SelectorInto(
        1024, [](BoardCliOptions& o, std::uint64_t v) { o.rip_up_target_net = static_cast<std::uint32_t>(v); });
    table["--rip-up-blocker-rank"] =
        SelectorInto(1024, [](BoardCliOptions& o, std::uint64_t v) { o.rip_up_blocker_rank = v; });
    table["--rip-up-victim-count"] =
        SelectorInto(1024, [](BoardCliOptions& o, std::uint64_t v) { o.rip_up_victim_count = v; });
    table["--rip-up-queue-depth"] =
        SelectorInto(8, [](BoardCliOptions& o, std::uint64_t v) { o.rip_up_queue_depth = v; });
    table["--rip-up-queue-branching"] =
        SelectorInto(8, [](BoardCliOptions& o, std::uint64_t v) { o.rip_up_queue_branching = v; });
    table["--rip-up-queue-capacity"] =
        SelectorInto(32, [](BoardCliOptions& o, std::uint64_t v) { o.rip_up_queue_capacity = v; });

    // Names from a fixed set.
    table["--broad-phase"] =
        NameInto<std::string_view>("CLI_MISSING_VALUE", "--broad-phase requires off, cpu or opencl",
                                   "CLI_BAD_BROAD_PHASE", Fixed("--broad-phase requires off, cpu or opencl"),
                                   Among<std::string_view>({{"off", "off"}, {"cpu", "cpu"}, {"opencl", "opencl"}}),
                                   [](BoardCliOptions& o, std::string_view v) { o.broad_phase = std::string(v); });
    table["--angle-policy"] = NameInto<routing::AnglePolicy>(
        "CLI_MISSING_VALUE", "--angle-policy requires orthogonal, octilinear, or any", "CLI_BAD_ANGLE_POLICY",
        Fixed("--angle-policy takes orthogonal, octilinear, or any"), routing::AnglePolicyFromName,
        [](BoardCliOptions& o, routing::AnglePolicy v) { o.angle_policy = v; });
    // The accepted names come from the lookup in the routing code, while the sentence lists them
    // by hand. A name added to the lookup needs adding to the sentence as well.
    table["--net-order"] = NameInto<routing::TreeNetOrder>(
        "CLI_MISSING_VALUE", "--net-order requires a name", "CLI_BAD_NET_ORDER",
        Fixed("--net-order takes most-terminals-first, fewest-terminals-first, shortest-first, ascending-id, "
              "descending-id, bounding-box-rules, or seeded-shuffle"),
        routing::TreeNetOrderFromName, [](BoardCliOptions& o, routing::TreeNetOrder v) { o.net_order = v; });
    table["--fab"] = NameInto<std::string>(
        "CLI_MISSING_VALUE", "--fab requires a process name, for example \"JLCPCB 1-2 layer\"", "CLI_BAD_FAB_PRESET",
        [](std::string_view) { return "--fab takes one of: " + FabricationPresetNames(); },
        [](std::string_view name) -> std::optional<std::string> {
          // The preset is looked up just to prove that it exists; its name is what gets stored.
          if (routing::FabricationPresetNamed(name) == nullptr) return std::nullopt;
          return std::string(name);
        },
        [](BoardCliOptions& o, std::string v) { o.fabrication_preset = std::move(v); });
    // Missing and unknown modes share one code, as they do for the two other via-in-pad options.
    table["--via-in-pad"] = NameInto<std::int32_t>(
        "CLI_BAD_VIA_IN_PAD", "--via-in-pad takes none or filled-capped", "CLI_BAD_VIA_IN_PAD",
        Fixed("--via-in-pad takes none or filled-capped"), Among<std::int32_t>({{"none", 0}, {"filled-capped", 1}}),
        [](BoardCliOptions& o, std::int32_t v) { o.via_in_pad.mode = v; });
    table["--obstacle-model"] =
        NameInto<bool>("CLI_MISSING_VALUE", "--obstacle-model requires box or exact", "CLI_BAD_OBSTACLE_MODEL",
                       Fixed("--obstacle-model takes box or exact"), Among<bool>({{"box", false}, {"exact", true}}),
                       [](BoardCliOptions& o, bool v) { o.exact_obstacle_shapes = v; });
    // The refusal quotes the word: "--curves on" is answered with "--curves accepts off, prefer or
    // require, not on".
    table["--curves"] = NameInto<routing::CurveMode>(
        "CLI_MISSING_VALUE", "--curves requires off, prefer or require", "CLI_BAD_CURVE_MODE",
        [](std::string_view v) { return "--curves accepts off, prefer or require, not " + std::string(v); },
        Among<routing::CurveMode>({{"off", routing::CurveMode::Off},
                                   {"prefer", routing::CurveMode::PreferCurves},
                                   {"require", routing::CurveMode::RequireCurves}}),
        [](BoardCliOptions& o, routing::CurveMode v) { o.curves.mode = v; });
    table["--curve-strategy"] = NameInto<routing::CurveStrategy>(
        "CLI_MISSING_VALUE", "--curve-strategy requires fillet or tangent", "CLI_BAD_CURVE_STRATEGY",
        [](std::string_view v) { return "--curve-strategy accepts fillet or tangent, not " + std::string(v); },
        Among<routing::CurveStrategy>(
            {{"fillet", routing::CurveStrategy::Fillet}, {"tangent", routing::CurveStrategy::Tangent}}),
        [](BoardCliOptions& o, routing::CurveStrategy v) { o.curves.strategy = v; });
    // The flag records the departure from arcs, so "segments" is true and "arcs" is false.
    table["--output-mode"] = NameInto<bool>("CLI_MISSING_VALUE", "--output-mode requires arcs or segments",
                                            "CLI_BAD_OUTPUT_MODE", Fixed("--output-mode must be arcs or segments"),
                                            Among<bool>({{"arcs", false}, {"segments", true}}),
                                            [](BoardCliOptions& o, bool v) { o.write_arcs_as_segments = v; });
    // Kept apart from the table because the entry below wraps it to record the option's name
    // first. Levels rise with detail from 0, and "geometry" and "full_geometry" both give 4.
    const Reader trace_level = NameInto<std::uint32_t>(
        "CLI_MISSING_VALUE", "--trace-level requires off, summary, iterations, decisions or geometry",
        "CLI_BAD_TRACE_LEVEL", [](std::string_view v) { return "--trace-level does not accept " + std::string(v); },
        Among<std::uint32_t>(
            {{"off", 0}, {"summary", 1}, {"iterations", 2}, {"decisions", 3}, {"geometry", 4}, {"full_geometry", 4}}),
        [](BoardCliOptions& o, std::uint32_t v) { o.trace_level = v; });
    // Captures the reader by copy, since the local one ends with this initialiser.
    table["--trace-level"] = [trace_level](Reading& r) {
      NameTrace(r);
      return trace_level(r);
    };

    // Lists and composite values.
    table["--poured"] = ReadPoured;
    table["--no-route-layer"] = ReadLayerNotRouted;
    table["--variant-via-costs"] = ReadVariantViaCosts;
    table["--via-in-pad-families"] = ReadViaInPadFamilies;
    table["--via-fill-drill"] = ReadViaFillDrill;
    table["--region"] = ReadRegion;
    return table;
  }();
  return readers;
}

// Options that ReadValueOption recognises for the OptimiseBoard verb alone.
bool OnlyForOptimise(std::string_view option) { return option == "--frontier-output" || option == "--optimise-report"; }

}  // namespace

void RefuseOptions(BoardCliOptions& options, std::string code, std::string message) {
  // Marks the whole option set as refused and keeps one code and message, so a later refusal
  // replaces an earlier one. Fields already filled are not reset. RunBoardCommandBody prints the
  // pair and returns USAGE.
  options.accepted = false;
  options.refusal_code = std::move(code);
  options.refusal_message = std::move(message);
}

std::optional<std::uint64_t> DigitsValue(std::string_view text) {
  // The empty test is needed because AllDigits accepts an empty text.
  if (text.empty() || !AllDigits(text)) return std::nullopt;
  return UnsignedValue(text);
}

// Turns decimal millimetres into whole nanometres using integers alone, so "0.1" is exactly
// 100000. Digits before the point gather in `whole`, the first six after it in `fraction`, and the
// seventh decides the rounding: "1.2345678" gives 1, 234567 and a round up, hence 1234568.
std::optional<std::int64_t> MillimetreValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    // The sign is set aside and applied at the end, so rounding goes by magnitude: "-0.0000005"
    // gives -1, just as "0.0000005" gives 1. A second sign fails the digit test below.
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The largest magnitude accepted, 9007199254740992 nanometres in either direction.
  constexpr std::int64_t kLimit = std::int64_t{1} << 53;
  std::int64_t whole = 0;
  std::int64_t fraction = 0;
  int decimals = 0;
  bool point = false;
  bool digit = false;
  bool round_up = false;
  for (const char c : text) {
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digit = true;
    const int d = c - '0';
    if (!point) {
      if (whole > (kLimit - d) / 10) return std::nullopt;
      whole = whole * 10 + d;
      // Lets at most 9007199254 whole millimetres through, which keeps the multiplication by
      // 1000000 below far inside 64 bits.
      if (whole > kLimit / 1000000) return std::nullopt;
    } else if (decimals < 6) {
      fraction = fraction * 10 + d;
      ++decimals;
    } else if (decimals == 6) {
      // Reached once, for the seventh decimal; the count then stands at 7. Later digits must still
      // be digits but carry no weight, so "0.00000049" rounds by its 4 and gives 0.
      round_up = d >= 5;
      ++decimals;
    }
  }
  // Refuses an empty text, a lone sign and a lone point, while "5." and ".5" both pass.
  if (!digit) return std::nullopt;
  // Scales a short fraction to six places: "2.5" has fraction 5 after one decimal, and five more
  // steps make it 500000.
  for (; decimals < 6; ++decimals) fraction *= 10;
  // A round up may carry into the millimetres: "0.9999999" gives 999999 + 1, which is 1000000. The
  // limit is therefore tested on the finished sum.
  std::int64_t value = whole * 1000000 + fraction + (round_up ? 1 : 0);
  if (value > kLimit) return std::nullopt;
  return negative ? -value : value;
}

bool TakeNanometres(const CliWords& words, std::size_t& index, std::string_view option, BoardCliOptions& options,
                    std::int64_t& field) {
  if (index + 1 >= words.size()) {
    RefuseOptions(options, "CLI_MISSING_VALUE", std::string(option) + " requires a value in nanometres");
    return false;
  }
  // From here on the value counts as consumed, even if it is refused.
  ++index;
  const std::optional<std::uint64_t> value = DigitsValue(words[index]);
  // Digits alone are accepted, so "-5" and "0.5" fail. The upper bound matters because DigitsValue
  // reads unsigned 64-bit numbers and the field is signed.
  if (!value || *value > kInt64Max) {
    RefuseOptions(options, "CLI_BAD_DIMENSION", std::string(option) + " requires a positive integer of nanometres");
    return false;
  }
  field = static_cast<std::int64_t>(*value);
  return true;
}

OptionRead ReadValueOption(const CliWords& words, std::size_t& index, BoardCliOptions& options) {
  const std::string_view option = words[index];
  const auto& readers = ValueOptions();
  const auto found = readers.find(option);
  // Nothing has been consumed or changed at this point, so the caller can still try the word as
  // another kind of option.
  if (found == readers.end()) return OptionRead::NotThisKind;
  // Under any other verb these two options are answered as if they were not in the table. The verb
  // must therefore be set in the options before they are read.
  if (OnlyForOptimise(option) && options.verb != BoardVerb::OptimiseBoard) return OptionRead::NotThisKind;
  // Holds `index` and `options` by reference, so what the reader consumes and stores reaches the
  // caller directly.
  Reading reading{words, index, options, option};
  return found->second(reading) ? OptionRead::Read : OptionRead::Refused;
}

}  // namespace router::app
