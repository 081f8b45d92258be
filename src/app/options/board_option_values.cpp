/*
 * Reads the command-line options that are followed by a value and stores each value in
 * BoardCliOptions. ReadValueOption looks the word up in a table that ValueOptions builds once, and
 * the reader found there takes the next word through Reading::Next, checks it and stores it. Most
 * readers come from small factories such as TextInto, UnsignedInto and SettingReader; the latter
 * follows the rows of RoutingSettings(). A refused value is reported through RefuseOptions and a
 * false return, not by an exception. After a successful read the index stands on the value, so the
 * caller still has to step past it.
 */
#include "app/options/board_option_values.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "app/settings/routing_settings.h"
#include "routing/model/fabrication_rules.h"

namespace router::app {

namespace {

// One value option being read: the words, the option's index (advanced to
// its value once taken) and the option set it fills.
struct Reading {
  // These are references into the caller's data, so a Reading must not outlive the call that made
  // it. ReadValueOption fills the members by position, so their order matters.
  const CliWords& words;
  std::size_t& index;
  BoardCliOptions& options;
  std::string_view option;

  // The next word as the value, consumed; none when the option is last, or,
  // for the paths that may not begin with "--", when the next word does.
  std::optional<std::string_view> Next(bool dashes_are_missing = false) {
    // Both refusals leave the index on the option, so no word is lost when a value is missing.
    if (index + 1 >= words.size()) return std::nullopt;
    if (dashes_are_missing && words[index + 1].starts_with("--")) return std::nullopt;
    // With the words "--note" and "draft" and the index at 0, the index becomes 1 and "draft" is
    // returned. A value such as "-5" passes even where dashes count as missing, since only two
    // dashes are tested.
    ++index;
    return words[index];
  }

  // Returns false in every case, so a reader can record the refusal and leave in one statement.
  bool Refuse(std::string code, std::string message) {
    RefuseOptions(options, std::move(code), std::move(message));
    return false;
  }

  bool Missing(std::string message) { return Refuse("CLI_MISSING_VALUE", std::move(message)); }

  // Starts a sentence with the option as it was typed, which lets one reader serve several
  // options.
  std::string Said(std::string_view rest) const { return std::string(option) + std::string(rest); }
};

using Reader = std::function<bool(Reading&)>;

// Kept unsigned so that a parsed unsigned number can be compared with it before it is cast to a
// signed type.
constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// True for an empty text as well, so a caller that needs a number has to test for emptiness
// itself, as DigitsValue does.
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
  // Requiring `end` at the end of the text refuses "12x", where from_chars would stop after 12
  // without an error. Blanks and a leading "+" are refused too, and a number beyond 64 bits
  // arrives here as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whole text as a signed 64-bit decimal; a leading "-" is the only sign.
std::optional<std::int64_t> SignedValue(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives at least one piece, and keeps empty ones: "5,,7" gives "5", "" and "7", and an empty text
// gives one empty piece. The callers rely on this to refuse stray commas. The pieces are views
// into `text` and live no longer than it does.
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

// Called before the value is read, so a trace option is on the list even when its value is then
// refused.
void NameTrace(Reading& reading) { reading.options.trace_options_named.emplace_back(reading.option); }

// A path or free text into `field`.
template <typename Field>
Reader TextInto(Field BoardCliOptions::*field, std::string missing, bool dashes_are_missing = false) {
  // The member pointer and the sentence are captured by value, because the reader stays in the
  // table long after this function has returned.
  return [field, missing, dashes_are_missing](Reading& r) {
    const std::optional<std::string_view> value = r.Next(dashes_are_missing);
    // An empty sentence stands for the option's name followed by " requires a path", so --play
    // without a value gives "--play requires a path".
    if (!value) return r.Missing(missing.empty() ? r.Said(" requires a path") : missing);
    // An empty word is a value too and is stored as it is. A second use of the option replaces the
    // first.
    r.options.*field = Field(std::string(*value));
    return true;
  };
}

// An unsigned whole number from `lowest` to `highest`; the same code for a
// missing value when `missing` is empty.
struct WholeRule {
  std::string missing;  // CLI_MISSING_VALUE sentence; empty: the bad refusal
  std::string bad_code;
  std::string bad_message;  // for a missing value too when `missing` is empty
  std::uint64_t lowest = 0;
  std::uint64_t highest = std::numeric_limits<std::uint64_t>::max();
};

Reader UnsignedInto(WholeRule rule, std::function<void(BoardCliOptions&, std::uint64_t)> store) {
  return [rule = std::move(rule), store = std::move(store)](Reading& r) {
    const std::optional<std::string_view> value = r.Next();
    // Without a sentence of its own, a missing value is refused with the same code and message as
    // a bad one.
    if (!value) return rule.missing.empty() ? r.Refuse(rule.bad_code, rule.bad_message) : r.Missing(rule.missing);
    const std::optional<std::uint64_t> number = UnsignedValue(*value);
    // Both bounds are inclusive. The test for a number comes first because the comparisons read
    // it; `store` can then cast without a check, provided the rule's bounds fit the field.
    if (!number || *number < rule.lowest || *number > rule.highest) return r.Refuse(rule.bad_code, rule.bad_message);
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
  // Everything is captured by copy: the reader is kept in a static table, while the arguments end
  // with this call.
  return [=](Reading& r) {
    const std::optional<std::string_view> value = r.Next();
    if (!value) return r.Refuse(missing_code, missing);
    const std::optional<Value> found = lookup(*value);
    // `bad` receives the refused word so that the message can quote it, or ignore it as Fixed
    // does.
    if (!found) return r.Refuse(bad_code, bad(*value));
    store(r.options, *found);
    return true;
  };
}

std::function<std::string(std::string_view)> Fixed(std::string message) {
  return [message = std::move(message)](std::string_view) { return message; };
}

template <typename Value>
std::function<std::optional<Value>(std::string_view)> Among(std::vector<std::pair<std::string_view, Value>> names) {
  // The match is exact and case-sensitive, and the first equal name wins. The names are views, so
  // they have to refer to text that outlives the reader, such as literals.
  return [names = std::move(names)](std::string_view text) -> std::optional<Value> {
    for (const auto& [name, value] : names) {
      if (name == text) return value;
    }
    return std::nullopt;
  };
}

// Put together from the presets at the time of the refusal, so the message follows the list of
// presets without a second copy to maintain.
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
    const std::optional<std::uint64_t> price = UnsignedValue(piece);
    // The empty piece in "500000,,60000000" is no number and is refused here. The prices before
    // the bad piece have been appended by then, so the list means something only while the options
    // are accepted.
    if (!price || *price == 0) {
      return r.Refuse("CLI_BAD_VARIANT_VIA_COSTS",
                      "--variant-via-costs takes positive nanometre values, comma separated, for example "
                      "500000,10000000,60000000");
    }
    r.options.variant_via_costs.push_back(*price);
  }
  // Counts all prices gathered so far, not just those of this word: the option appends, so two
  // uses with 9 prices each reach 18 and are refused.
  if (r.options.variant_via_costs.size() > 16) {
    return r.Refuse("CLI_BAD_VARIANT_VIA_COSTS", "--variant-via-costs takes at most 16 prices");
  }
  // Giving the prices also asks for the variants, so --variants need not be typed as well.
  r.options.variants = true;
  return true;
}

bool ReadViaInPadFamilies(Reading& r) {
  const std::string message = "--via-in-pad-families takes grid, exposed, leaded, chips";
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
  routing::ViaInPadPolicy& policy = r.options.settings.via_in_pad;
  // Clears the four families first, so the list replaces the earlier choice instead of adding to
  // it. "grid,chips" leaves exposed and leaded pads off whatever they were before.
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
      // Also reached by an empty piece, so an empty list is refused and cannot be used to turn all
      // the families off.
      return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
    }
  }
  return true;
}

// The leading signed number of a text; what follows its digits is ignored.
std::optional<std::int64_t> LeadingNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An error means that no number stands at the start or that it does not fit 64 bits. "300000nm"
  // gives 300000, and "nm" gives nothing.
  if (error != std::errc()) return std::nullopt;
  return value;
}

bool ReadViaFillDrill(Reading& r) {
  const std::string message = "--via-fill-drill takes MIN,MAX in nm";
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
  // Splits at the first comma only. In "200000,400000,9" the second part is "400000,9", of which
  // LeadingNumber reads 400000.
  const std::size_t comma = value->find(',');
  if (comma == std::string_view::npos) return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
  const std::optional<std::int64_t> least = LeadingNumber(value->substr(0, comma));
  const std::optional<std::int64_t> most = LeadingNumber(value->substr(comma + 1));
  // Equal ends are accepted and give a range of a single drill. Both numbers are checked before
  // either is stored, so a refusal leaves the earlier range whole.
  if (!least || !most || *least < 1 || *least > *most) return r.Refuse("CLI_BAD_VIA_IN_PAD", message);
  r.options.settings.via_in_pad.fill_drill_min = *least;
  r.options.settings.via_in_pad.fill_drill_max = *most;
  return true;
}

bool ReadRegion(Reading& r) {
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Missing("--region requires x0,y0,x1,y1 in millimetres");
  std::vector<std::int64_t> numbers;
  for (const std::string_view piece : Pieces(*value)) {
    // The numbers are kept in nanometres from here on: "0,0,100,80.5" becomes 0, 0, 100000000 and
    // 80500000.
    const std::optional<std::int64_t> number = MillimetreValue(piece);
    if (!number) return r.Refuse("CLI_BAD_REGION", "--region requires four numbers x0,y0,x1,y1 in millimetres");
    numbers.push_back(*number);
  }
  // The count is tested first because the comparisons index the vector. They are strict, so a
  // region without width or height is refused; the corners have to be given with the lower values
  // first.
  if (numbers.size() != 4 || numbers[0] >= numbers[2] || numbers[1] >= numbers[3]) {
    return r.Refuse("CLI_BAD_REGION", "--region requires x0,y0,x1,y1 with x0 < x1 and y0 < y1");
  }
  Bounds region;
  region.Include(Point{numbers[0], numbers[1]});
  region.Include(Point{numbers[2], numbers[3]});
  r.options.region = region;
  return true;
}

bool ReadPoured(Reading& r) {
  const std::optional<std::string_view> value = r.Next();
  if (!value) return r.Missing("--poured requires a net name");
  // An empty name has its own code, apart from a missing word. Accepted names are appended, so the
  // option can be repeated.
  if (value->empty()) return r.Refuse("CLI_BAD_POURED_NET", "--poured requires a non-empty net name");
  r.options.poured_nets.emplace_back(*value);
  return true;
}

bool ReadLayerNotRouted(Reading& r) {
  const std::optional<std::string_view> value = r.Next();
  // Here, unlike --poured, an empty name counts as a missing value. Accepted layers add up over
  // repeated uses.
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
  // Appends the script, so repeated uses are kept in the order typed.
  r.options.rule_scripts.emplace_back(std::string(*value));
  return true;
}

bool ReadTraceFile(Reading& r) {
  // Comes before the value is looked at, so the option is noted even if its path is missing.
  NameTrace(r);
  const std::optional<std::string_view> value = r.Next(true);
  if (!value) return r.Missing(r.Said(" requires a path"));
  // --trace and --trace-output share this reader and this field, so the last one typed decides the
  // path.
  r.options.trace = std::string(*value);
  return true;
}

// A signed whole number in [lowest, highest].
Reader SignedInto(std::string missing, std::string bad_code, std::string bad_message, std::int64_t lowest,
                  std::int64_t highest, std::function<void(BoardCliOptions&, std::int64_t)> store) {
  return [=](Reading& r) {
    const std::optional<std::string_view> value = r.Next();
    if (!value) return r.Missing(missing);
    const std::optional<std::int64_t> number = SignedValue(*value);
    // Signed numbers beyond 64 bits have already failed in SignedValue, so even a rule that spans
    // the whole signed range, as --parent has, refuses them.
    if (!number || *number < lowest || *number > highest) return r.Refuse(bad_code, bad_message);
    store(r.options, *number);
    return true;
  };
}

Reader TraceLimit(bool at_least_a_megabyte) {
  // One reader for two limits: the flag chooses the field that is filled and whether the minimum
  // size applies.
  return [at_least_a_megabyte](Reading& r) {
    NameTrace(r);
    const std::string message = r.Said(" requires a whole number (0 for no bound)");
    const std::optional<std::string_view> value = r.Next();
    if (!value) return r.Refuse("CLI_BAD_TRACE_LIMIT", message);
    const std::optional<std::uint64_t> number = UnsignedValue(*value);
    if (!number) return r.Refuse("CLI_BAD_TRACE_LIMIT", message);
    // The settings hold the limits as signed 64-bit counts.
    if (*number > kInt64Max) return r.Refuse("CLI_BAD_TRACE_LIMIT", message);
    if (!at_least_a_megabyte) {
      // The cast cannot overflow after the test above: 9223372036854775807 passes and
      // 9223372036854775808 has been refused.
      r.options.settings.trace_max_events = static_cast<std::int64_t>(*number);
      return true;
    }
    // 0 is let through because it means no bound. Otherwise 1048575 is refused and 1048576 is the
    // smallest limit accepted.
    if (*number != 0 && *number < 1048576) {
      return r.Refuse("CLI_BAD_TRACE_LIMIT", "--trace-max-bytes is 0 (no bound) or at least 1048576");
    }
    r.options.settings.trace_max_bytes = static_cast<std::int64_t>(*number);
    return true;
  };
}

Reader BeamCount(std::uint64_t BoardCliOptions::*field) {
  return [field](Reading& r) {
    const std::string message = r.Said(" requires a positive count");
    const std::optional<std::string_view> value = r.Next();
    // A missing word and an unreadable one both become an empty number, so they share one refusal
    // with 0.
    const std::optional<std::uint64_t> number = value ? UnsignedValue(*value) : std::nullopt;
    if (!number || *number == 0) return r.Refuse("CLI_BAD_BEAM", message);
    r.options.*field = *number;
    return true;
  };
}

using Store = std::function<void(BoardCliOptions&, std::uint64_t)>;
// The lengths a board takes from its project unless they are typed.
bool BoardCliOptions::*GivenMark(std::string_view flag) {
  if (flag == "--trace-width") return &BoardCliOptions::trace_width_given;
  if (flag == "--clearance") return &BoardCliOptions::clearance_given;
  if (flag == "--via-diameter") return &BoardCliOptions::via_diameter_given;
  if (flag == "--via-drill") return &BoardCliOptions::via_drill_given;
  // A null member pointer tests as false, so SettingReader marks nothing for the other flags.
  return nullptr;
}

// A whole number read by the row's form; a refusal is recorded and none
// returned.
std::optional<std::uint64_t> RowNumber(const RoutingSetting& row, Reading& r) {
  // Records the refusal and turns it into an empty result, so that each failing branch below is a
  // single return.
  const auto refuse = [&](std::string_view message) -> std::optional<std::uint64_t> {
    r.Refuse(std::string(row.bad_code), std::string(message));
    return std::nullopt;
  };
  // The stricter lower bound applies to a typed value. With lowest 0 and typed_lowest 1, a typed 0
  // is refused although the setting itself may hold 0.
  const std::uint64_t lowest = std::max(row.lowest, row.typed_lowest);
  // TakeNanometres moves the index itself, so this branch has to return before r.Next() below, or
  // a second word would be consumed. The bounds are cast to signed numbers, so a row's highest
  // must not exceed the signed 64-bit maximum.
  if (row.form == SettingForm::Nanometres) {
    std::int64_t value = 0;
    if (!TakeNanometres(r.words, r.index, r.option, r.options, value, static_cast<std::int64_t>(lowest),
                        static_cast<std::int64_t>(row.highest), row.bad)) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
  }
  const std::optional<std::string_view> value = r.Next();
  if (!value) {
    if (row.missing.empty()) return refuse(row.bad);
    r.Missing(std::string(row.missing));
    return std::nullopt;
  }
  std::optional<std::uint64_t> number;
  switch (row.form) {
    case SettingForm::Digits:
    case SettingForm::Count:
      // "12a" and "-3" get the sentence about digits if the row has one. A run of digits too long
      // for 64 bits passes this test, finds no number below and gets row.bad.
      if (!AllDigits(*value)) return refuse(row.not_digits.empty() ? row.bad : row.not_digits);
      // Attempt workers alone take the empty text, as 0.
      number = value->empty() && row.flag == "--attempt-workers" ? std::optional<std::uint64_t>(0)
                                                                 : DigitsValue(*value);
      break;
    case SettingForm::Signed: {
      const std::optional<std::int64_t> signed_number = SignedValue(*value);
      // A negative number leaves `number` empty and is refused below, so the cast sees no negative
      // value. Unlike the digit forms, this one takes "-0" as 0.
      if (signed_number && *signed_number >= 0) number = static_cast<std::uint64_t>(*signed_number);
      break;
    }
    default:
      number = UnsignedValue(*value);
      break;
  }
  // The common check for all forms but nanometres. Every failed conversion above ends here as an
  // empty number, so it has to be tested before the bounds.
  if (!number || *number < lowest || *number > row.highest) return refuse(row.bad);
  return number;
}

// The flag of a routing setting: its value read by the row's form and
// bounds, written into the settings, with the switches it implies.
Reader SettingReader(const RoutingSetting& row) {
  // Keeps a pointer and not a copy. The readers live in a static table, so the rows of
  // RoutingSettings() have to stay in place for as long as that table is used.
  const RoutingSetting* at = &row;
  return [at](Reading& r) {
    const RoutingSetting& row = *at;
    std::uint64_t number = 0;
    if (row.form == SettingForm::Word) {
      const std::optional<std::string_view> value = r.Next();
      if (!value) {
        return row.missing.empty() ? r.Refuse(std::string(row.bad_code), std::string(row.bad))
                                   : r.Missing(std::string(row.missing));
      }
      std::optional<std::uint64_t> found;
      // A row with its own lookup decides which words it knows. Otherwise the value is the word's
      // position: with the words a, b and c, "b" is stored as 1, so reordering the words changes
      // what is stored.
      if (row.word_value != nullptr) {
        found = row.word_value(*value);
      } else {
        for (std::size_t i = 0; i < row.words.size() && !found; ++i) {
          if (row.words[i] == *value) found = i;
        }
      }
      if (!found) {
        // A sentence that ends in a blank names the value refused.
        std::string message(row.bad);
        if (message.ends_with(' ')) message += *value;
        return r.Refuse(std::string(row.bad_code), std::move(message));
      }
      number = *found;
    } else if (row.flag == "--grid-step" && r.index + 1 < r.words.size() && r.words[r.index + 1] == "auto") {
      // Consumes "auto" and leaves the number at 0. This path goes round RowNumber, so the bounds
      // of the row are not applied to that 0.
      ++r.index;
    } else {
      const std::optional<std::uint64_t> read = RowNumber(row, r);
      if (!read) return false;
      number = *read;
    }
    // Reached only once the value has been accepted, so a refused value changes neither the
    // setting nor the switches it implies.
    row.set(r.options.settings, number);
    SetSwitches(r.options.settings, row.also, true);
    // Records that the length was typed, so that it can be told apart from a default of the same
    // size.
    if (bool BoardCliOptions::*given = GivenMark(row.flag)) r.options.*given = true;
    return true;
  };
}


// The table is built at the first call and shared by later ones; the language makes that
// initialisation happen once even with several threads. Its keys are views of literals and of row
// flags, so the flags have to outlive it too.
const std::map<std::string_view, Reader>& ValueOptions() {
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
    // The last argument makes a following option count as a missing value: "--hotspots --progress"
    // is refused instead of naming a file "--progress".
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
    table["--rules"] = ReadRules;

    table["--style"] = [](Reading& r) {
      const std::optional<std::string_view> value = r.Next();
      if (!value) return r.Missing("--style requires a finishing style name");
      // The settings say "off" with an empty style; an empty name is none.
      if (value->empty()) {
        return r.Refuse("CLI_UNKNOWN_STYLE", "--style names no finishing style this build has (or off): ");
      }
      // "off" is stored as the empty style, which RunOptionDefault shows as "off" again. The name
      // is not checked against the known styles here.
      r.options.settings.finish_style = *value == "off" ? std::string() : std::string(*value);
      return true;
    };

    // The routing settings, each from its row.
    for (const RoutingSetting& row : RoutingSettings()) {
      // Switches take no value and so get no reader. Assigning by key lets the last entry win: a
      // row here replaces an entry made above for the same flag, and an entry made below replaces
      // the row's.
      if (row.form != SettingForm::Switch && !row.flag.empty()) table[row.flag] = SettingReader(row);
    }
    table["--parent"] = SignedInto("--parent requires a value", "CLI_BAD_PARENT", "--parent requires a state id",
                                   std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                   [](BoardCliOptions& o, std::int64_t v) { o.parent_state = v; });
    table["--cluster-idle"] =
        UnsignedInto({"", "CLI_BAD_CLUSTER_IDLE", "--cluster-idle requires a number of seconds", 0, kInt64Max},
                     [](BoardCliOptions& o, std::uint64_t v) { o.cluster_idle = static_cast<std::int64_t>(v); });
    table["--beam-variants"] = BeamCount(&BoardCliOptions::beam_variants);
    table["--beam-width"] = BeamCount(&BoardCliOptions::beam_width);
    table["--trace-max-events"] = TraceLimit(false);
    table["--trace-max-bytes"] = TraceLimit(true);
    table["--rip-up-target-net"] = [](Reading& r) {
      const std::optional<std::string_view> value = r.Next();
      if (!value) return r.Missing("--rip-up-target-net requires a positive whole number");
      const std::optional<std::uint64_t> number = UnsignedValue(*value);
      // The bound also guarantees that the number fits the 32-bit field it is cast to.
      if (!number || *number < 1 || *number > 1024) {
        return r.Refuse("CLI_BAD_RIP_UP_SELECTOR", "--rip-up-target-net requires a value from 1 to 1024");
      }
      r.options.rip_up_target_net = static_cast<std::uint32_t>(*number);
      // Naming a target net turns the rip-up on, so no second option is needed for that.
      r.options.settings.rip_up = true;
      return true;
    };

    // Names from a fixed set.
    table["--broad-phase"] =
        NameInto<std::string_view>("CLI_MISSING_VALUE", "--broad-phase requires off, cpu or opencl",
                                   "CLI_BAD_BROAD_PHASE", Fixed("--broad-phase requires off, cpu or opencl"),
                                   Among<std::string_view>({{"off", "off"}, {"cpu", "cpu"}, {"opencl", "opencl"}}),
                                   [](BoardCliOptions& o, std::string_view v) {
                                     o.settings.broad_phase = std::string(v);
                                   });
    table["--fab"] = NameInto<std::string>(
        "CLI_MISSING_VALUE", "--fab requires a process name, for example \"JLCPCB 1-2 layer\"", "CLI_BAD_FAB_PRESET",
        [](std::string_view) { return "--fab takes one of: " + FabricationPresetNames(); },
        [](std::string_view name) -> std::optional<std::string> {
          // Only the name is kept in the options, as text; a later user of the preset has to look
          // it up again.
          if (routing::FabricationPresetNamed(name) == nullptr) return std::nullopt;
          return std::string(name);
        },
        [](BoardCliOptions& o, std::string v) { o.settings.fabrication_preset = std::move(v); });
    const Reader trace_level = NameInto<std::uint32_t>(
        "CLI_MISSING_VALUE", "--trace-level requires off, summary, iterations, decisions or geometry",
        "CLI_BAD_TRACE_LEVEL", [](std::string_view v) { return "--trace-level does not accept " + std::string(v); },
        Among<std::uint32_t>(
            {{"off", 0}, {"summary", 1}, {"iterations", 2}, {"decisions", 3}, {"geometry", 4}, {"full_geometry", 4}}),
        [](BoardCliOptions& o, std::uint32_t v) { o.trace_level = v; });
    // Wraps the name reader so that the option is noted as a trace option first, even when its
    // level is refused. The wrapper holds its own copy of that reader.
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

bool OnlyForOptimise(std::string_view option) { return option == "--frontier-output" || option == "--optimise-report"; }

}  // namespace

// A later refusal overwrites the code and message of an earlier one, and nothing here sets
// `accepted` back to true, so reading should stop at the first refusal if that is the one to
// report.
void RefuseOptions(BoardCliOptions& options, std::string code, std::string message) {
  options.accepted = false;
  options.refusal_code = std::move(code);
  options.refusal_message = std::move(message);
}

std::optional<std::uint64_t> DigitsValue(std::string_view text) {
  // The empty test is needed because AllDigits accepts an empty text. Digits that exceed 64 bits,
  // such as 18446744073709551616, give nothing.
  if (text.empty() || !AllDigits(text)) return std::nullopt;
  return UnsignedValue(text);
}

// Works in whole numbers, so no binary fraction can shift a coordinate. "1.2345675" gives whole 1,
// fraction 234567 and a seventh decimal of 5, which rounds up to 1234568. The sign is applied at
// the end, so halves round away from zero: "-1.2345675" gives -1234568.
std::optional<std::int64_t> MillimetreValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // Only one sign is removed; a second one, as in "--5", fails the digit test in the loop.
    text.remove_prefix(1);
  }
  // The largest size of a result in nanometres, 9007199254740992, for either sign.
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
      // Tested before the multiplication so that the product cannot overflow, however many digits
      // follow.
      if (whole > (kLimit - d) / 10) return std::nullopt;
      whole = whole * 10 + d;
      // Holds the whole millimetres to 9007199254, so the multiplication by 1000000 at the end
      // stays within the limit.
      if (whole > kLimit / 1000000) return std::nullopt;
    } else if (decimals < 6) {
      fraction = fraction * 10 + d;
      ++decimals;
    } else if (decimals == 6) {
      // The seventh decimal alone decides the rounding. Later ones still have to be digits but
      // change nothing, since the count is 7 by then.
      round_up = d >= 5;
      ++decimals;
    }
  }
  // Refuses "", "-" and ".", which pass the loop without a digit. ".5" and "5." are both accepted.
  if (!digit) return std::nullopt;
  // Pads the fraction to six places, so "0.5" goes from 5 to 500000. With six or more decimals the
  // loop does not run.
  for (; decimals < 6; ++decimals) fraction *= 10;
  // A carry from rounding passes into the millimetres by plain addition: "0.9999995" is 999999 +
  // 1, which is 1000000.
  std::int64_t value = whole * 1000000 + fraction + (round_up ? 1 : 0);
  // Needed after the earlier check because the fraction can still lift the largest whole part over
  // the limit.
  if (value > kLimit) return std::nullopt;
  return negative ? -value : value;
}

// Expects the index on the option. It moves to the value before the value is checked, so it has
// moved even when the value is refused; `field` is written only on success.
bool TakeNanometres(const CliWords& words, std::size_t& index, std::string_view option, BoardCliOptions& options,
                    std::int64_t& field, std::int64_t lowest, std::int64_t highest, std::string_view bad) {
  if (index + 1 >= words.size()) {
    RefuseOptions(options, "CLI_MISSING_VALUE", std::string(option) + " requires a value in nanometres");
    return false;
  }
  ++index;
  const std::optional<std::uint64_t> value = DigitsValue(words[index]);
  // The upper test comes before the cast to a signed length, where a larger number would turn
  // negative.
  if (!value || *value > kInt64Max) {
    // Where 0 is taken the sentence may not ask for a positive number.
    const std::string_view wanted =
        lowest > 0 ? " requires a positive integer of nanometres" : " requires a whole number of nanometres, 0 or more";
    RefuseOptions(options, "CLI_BAD_DIMENSION",
                  !bad.empty() ? std::string(bad) : std::string(option) + std::string(wanted));
    return false;
  }
  // A length beyond any board would overflow the geometry it is added to.
  const auto length = static_cast<std::int64_t>(*value);
  // Both ends are accepted. This refusal names the bounds itself and does not use `bad`, which
  // covers only values that are no usable number.
  if (length < lowest || length > highest) {
    RefuseOptions(options, "CLI_BAD_DIMENSION",
                  std::string(option) + " requires a length from " + std::to_string(lowest) + " to " +
                      std::to_string(highest) + " nanometres");
    return false;
  }
  field = length;
  return true;
}

OptionRead ReadValueOption(const CliWords& words, std::size_t& index, BoardCliOptions& options) {
  const std::string_view option = words[index];
  const auto& readers = ValueOptions();
  const auto found = readers.find(option);
  // The whole word has to match, so "--output=x" is not found. The index and the options are
  // untouched on this path.
  if (found == readers.end()) return OptionRead::NotThisKind;
  // For other verbs these two options are treated as if they were not in the table, so their value
  // is not consumed either.
  if (OnlyForOptimise(option) && options.verb != BoardVerb::OptimiseBoard) return OptionRead::NotThisKind;
  // `option` was taken from the words before the reader moves the index, so messages still name
  // the option and not its value.
  Reading reading{words, index, options, option};
  return found->second(reading) ? OptionRead::Read : OptionRead::Refused;
}

}  // namespace router::app
