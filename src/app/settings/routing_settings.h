#pragma once

// The routing settings, one row each. A row names the setting on every
// surface that spells it: its key in config.yml and the settings text (and
// its line there), its command-line flag (and the switch that clears it),
// its bounds, what 0 means, the `ProductSettings` member, where the setting
// lands in the options of a combined route, how it travels to a cluster job
// and how the window's settings panel draws it. The board verbs' flag
// readers, the settings text, the copies of the settings into a route's
// options, a cluster job's arguments and the option lists of `--help` are
// made from these rows, so a setting is added by adding its row (and the
// engine's field it lands on); docs/architecture.md lists the places.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/product_settings.h"
#include "core/int128.h"
#include "pipeline/combined_routing.h"

namespace router::app {

// How a setting's value is written on the command line.
enum class SettingForm : std::uint8_t {
  Switch,      // no value: `flag` turns it on, `off_flag` off
  Digits,      // one or more ASCII digits
  Unsigned,    // an unsigned decimal
  Signed,      // a signed decimal
  Nanometres,  // digits, a length or a price in nanometres (`_mm` members hold it in millimetres)
  Count,       // digits, a count (read by the nanometre reader's rules, refused as a count)
  Word,        // one of `words`, or what `word_value` accepts
};

// The largest length any setting may hold: no board coordinate lies beyond
// it, and lengths added to coordinates must not leave 64 bits.
inline constexpr std::uint64_t kLongestSettingNanometres = 2147483647;

// How a row's value reads in the settings text, beyond what its member's
// type gives: a switch yes or no, a double a decimal number, a word member
// its word, any other integer in decimal, a signed 64-bit one never below 0.
enum class SettingText : std::uint8_t {
  ByType,
  AnySign,       // a signed 64-bit length that may be negative (the window stores one)
  WithinBounds,  // a value beyond the row's bounds does not read
};

// How a row travels to a cluster job: the window sends its settings as the
// board verbs' flags, which every agent parses again over the built-in
// routing defaults (ClusterArgumentsFor). "Held" is held to the row's
// bounds, or to its `cluster_cap` when it names one.
enum class ClusterTravel : std::uint8_t {
  Unstated,        // no row is left so (the table's tests)
  Home,            // never sent: the agent's own (its machine's counts) or the window's (finishing, placement)
  ClusterOwn,      // the cluster setting of the same meaning goes in its place (the cluster's rip-up)
  AsItIs,          // always sent as it stands; a switch as its flag or its off flag
  AboveZero,       // sent only above 0, a switch only when on: 0 is the job's default anyway
  Held,            // always sent, held
  InGroup,         // a switch sent in place of the row its `also` names when on; the last one on wins
  RipUp,           // only with the cluster's rip-up on, as it stands
  RipUpHeld,       // only with the cluster's rip-up on, held
  RipUpAboveZero,  // only with the cluster's rip-up on and above 0, held
};

// The parts of the window's settings panel, top to bottom.
enum class PanelSection : std::uint8_t {
  Unstated,  // no row is left so (the table's tests)
  None,      // not drawn in the panel
  BoardValues,
  Finishing,
  RoutingSetup,
  Fanout,
  AdvancedSearch,
  TopologicalHandOff,
  ShoveAndRipUp,
  FinishingDetails,
  Runs,
};

enum class PanelControl : std::uint8_t {
  Checkbox,          // on or off; a word row's second word is on
  Integer,           // a whole number with step buttons and no bounds
  Clamped,           // a whole number held to the row's bounds (`highest` when it names one)
  Millimetres,       // a real number in millimetres of a `_mm` member, in `format`
  Nanometres,        // a real number in millimetres of a nanometre member, "%.4f", 0 and up
  SignedNanometres,  // the same in `format`, with no lower bound
  Combo,             // one of `entries`, in value order
  GroupCombo,        // `entries`: none, the row itself, then each row of its group (InGroup below it)
  InGroup,           // drawn by its group's combo
};

// How a board-values row shows for a Specctra design, whose track,
// clearance and via come from the design itself.
enum class PanelOnDsn : std::uint8_t {
  Same,      // drawn as for a KiCad board
  Hidden,    // not drawn (the design's value is said in a line of its own)
  Disabled,  // drawn greyed, its tooltip still shown
};

// How the settings panel draws a row, in the panel's own words.
struct SettingPanel {
  PanelSection section = PanelSection::Unstated;
  std::uint32_t place = 0;    // top to bottom in its section; the places between are the panel's own controls
  std::string_view label;
  std::string_view help;      // the tooltip; empty: none
  PanelControl control = PanelControl::Checkbox;
  std::string_view format;    // of a real number; empty: "%.3f"
  std::span<const std::string_view> entries;  // of a combo
  std::uint64_t highest = 0;  // of a clamped number when not the row's
  std::int32_t step = 1;      // of a whole number's buttons, and with the fast key
  std::int32_t fast_step = 100;
  std::string_view note;      // greyed text after the control; empty: none
  bool (*shown)(const ProductSettings&) = nullptr;  // null: always shown
  bool reloads_rules = false;                       // a change loads the rule scripts again
  PanelOnDsn on_dsn = PanelOnDsn::Same;             // of a board-values row
  std::string_view dsn_note;  // greyed text after the control for a Specctra design, in place of `note`
};

// One routing setting. Values pass through `get` and `set` as unsigned whole
// numbers: switches as 0 and 1, millimetre members in nanometres, words by
// their index.
struct RoutingSetting {
  std::string_view key;       // config.yml and settings text; empty: no text carries it
  std::string_view flag;      // the board verbs' flag; empty: none
  std::string_view off_flag;  // a switch's flag that clears it; empty: none
  SettingForm form = SettingForm::Switch;
  std::uint64_t lowest = 0;   // bounds of the setting, the flag's and the route's alike
  std::uint64_t highest = 1;
  std::string_view also;      // keys of switches the flag (or a value) turns on too, comma separated
  std::string_view off_also;  // keys of switches the off flag clears too
  std::string_view zero;      // what 0 means; empty: 0 is an ordinary value or out of bounds
  std::string_view meaning;   // one line, as config.yml's comment and --help say it
  // The flag's refusals (a nanometre value has the nanometre reader's own):
  // the CLI_MISSING_VALUE sentence (empty: the bad-value refusal), and the
  // code and sentence of a bad value (a sentence ending in a blank is
  // followed by the value).
  std::string_view missing;
  std::string_view bad_code;
  std::string_view bad;
  std::string_view not_digits;  // for Digits: the sentence for a character that is no digit
  std::uint64_t typed_lowest = 0;  // above 0: the flag takes no value below it (0 stays a setting)
  std::span<const std::string_view> words;  // Word: the values in index order
  std::optional<std::uint64_t> (*word_value)(std::string_view) = nullptr;  // Word: the flag's reading, when wider
  SettingText text = SettingText::ByType;
  std::uint64_t (*get)(const ProductSettings&) = nullptr;
  void (*set)(ProductSettings&, std::uint64_t) = nullptr;
  // The member as it stands, signed, a millimetre member in whole
  // nanometres: `get` holds a negative value at 0.
  Int128 (*exact)(const ProductSettings&) = nullptr;
  // The member's value in the settings text, and read from it (false: the
  // text does not read as one).
  void (*write)(const RoutingSetting&, const ProductSettings&, std::string&) = nullptr;
  bool (*read)(const RoutingSetting&, std::string_view, ProductSettings&) = nullptr;
  // Where the setting lands in a route's options; null when the route takes
  // it elsewhere (the board's lengths, finishing, placement, the verb).
  void (*into)(const RoutingSetting&, const ProductSettings&, pipeline::CombinedRoutingOptions&) = nullptr;
  // The landed value read back from the options (the switches inverted there
  // read back inverted), for the table's checks.
  std::uint64_t (*landed)(const pipeline::CombinedRoutingOptions&) = nullptr;
  bool stage = false;  // lands in the stages after the grid router, not in the grid route's options
  // The row's line among the keys of the settings text, 1 the first after
  // the version line. Stored texts keep their order, so a new row takes the
  // line after the last; the text's other keys fill the lines no row takes.
  std::uint32_t line = 0;
  ClusterTravel travel = ClusterTravel::Unstated;
  std::uint64_t cluster_cap = 0;  // above 0: a held value goes to a cluster job at most this
  SettingPanel panel;
};

// Every row, in the order config.yml and --help list the settings.
[[nodiscard]] std::span<const RoutingSetting> RoutingSettings();

// The row of `key`, or of a flag (`--grid-step`, `--no-tidy`); null when none.
[[nodiscard]] const RoutingSetting* RoutingSettingByKey(std::string_view key);
[[nodiscard]] const RoutingSetting* RoutingSettingByFlag(std::string_view flag);

// Millimetres to whole nanometres, halves away from zero, and back.
[[nodiscard]] std::int64_t SettingNanometres(double millimetres);
[[nodiscard]] double SettingMillimetres(std::int64_t nanometres);

// Sets the row's member to `value` as `exact` gives it (a millimetre member
// in whole nanometres), negative values included: `set` takes a negative
// number as its two's complement, which a signed member reads back as it
// was. A value outside the member's type is the caller's to hold first.
void SetExact(const RoutingSetting& row, ProductSettings& settings, std::int64_t value);

// `value` held to the row's bounds.
[[nodiscard]] std::uint64_t WithinBounds(const RoutingSetting& row, std::uint64_t value);

// The net workers the settings ask for. Their 0 is the machine's own count,
// as the setting says; the engine's 0 is one thread (a stage hands 0 to a
// worker of its own that must start no more), so a route is given the
// count resolved: the processors this thread may use, at most 64.
[[nodiscard]] std::int64_t NetWorkersFor(const ProductSettings& settings);

// The settings of the grid route into its options: every row that is no
// stage's, each held to its bounds. The board's lengths are not among them.
void ApplyGridSettings(const ProductSettings& settings, pipeline::BoardRoutingOptions& options);

// The settings of the stages after the grid route into the combined options.
void ApplyStageSettings(const ProductSettings& settings, pipeline::CombinedRoutingOptions& options);

// Sets each switch row named in `keys` (comma separated, as a row's `also`)
// to `on`.
void SetSwitches(ProductSettings& settings, std::string_view keys, bool on);

// The row's value as the flag would take it ("500000", "exact", a switch's
// flag).
[[nodiscard]] std::string FlagValueText(const RoutingSetting& row, std::uint64_t value);

}  // namespace router::app
