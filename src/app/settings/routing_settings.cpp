/*
 * Holds one table of routing settings and carries a value between its forms: the member of
 * ProductSettings, a 64-bit whole number, the settings text, a flag's text and the route's
 * options. Templates convert by the member's type, and macros bind a row to its member and its
 * option field through small lambdas. Lookups by key or flag use an index built once over the
 * table. The two apply functions run the rows' into lambdas, grid rows in one and stage rows in
 * the other, and leave the settings themselves unchanged.
 */
#include "app/settings/routing_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "app/settings/setting_values.h"
#include "core/thread_placement.h"
#include "pipeline/board_routing.h"
#include "routing/model/routing_model.h"
#include "routing/model/tree_policy.h"

namespace router::app {
namespace {

using Options = pipeline::CombinedRoutingOptions;

// The bound of rows whose value ends in a 32-bit signed field. It also caps the seed in the panel,
// though the seed's flag takes the full 64 bits.
constexpr std::uint64_t kInt32Max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
// The seed may use the full range. The whole-net limit takes this shifted right by one,
// 9223372036854775807, because its member is a signed 64-bit number and a larger value would turn
// negative there.
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
// The shared upper bound of the length rows, in nanometres. Millimetre members use it too, since
// their get lambda converts to nanometres before WithinBounds compares.
constexpr std::uint64_t kLength = kLongestSettingNanometres;

// The common form of a member: bool becomes 0 or 1, an enum its number, and an integer itself. The
// bounds, the flag texts and the into lambdas work on this form, so one unsigned type serves the
// whole table. It loses the sign; code that needs a negative as it stands goes through Exact
// instead.
template <typename T>
std::uint64_t Whole(T value) {
  // bool is tested before the integer branches because it is an unsigned arithmetic type as well
  // and would otherwise fall through to the last one.
  if constexpr (std::is_same_v<T, bool>) {
    return value ? 1 : 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_signed_v<T>) {
    // A plain cast would turn -1 into 18446744073709551615, and WithinBounds would then pull it
    // down to the row's highest. With 0 here, maximum_access_rings = -1 reaches the route as 0
    // rings, not as 32.
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  } else {
    return static_cast<std::uint64_t>(value);
  }
}

// The way back from Whole: a number becomes a member of type T. Nothing is checked here, so a
// number too large for T wraps: 3000000000 put into a 32-bit signed member becomes -1294967296. A
// caller with a number from outside must hold it to the row's bounds first. SetExact relies on the
// same wrapping to bring a negative through the unsigned parameter.
template <typename T>
T Member(std::uint64_t value) {
  if constexpr (std::is_same_v<T, bool>) {
    // Any number other than 0 switches a bool on, so a bool row cannot hold anything but 0 or 1
    // afterwards.
    return value != 0;
  } else {
    return static_cast<T>(value);
  }
}

// The row's word for `value`; past its words, the word of its built-in value.
std::string_view WordOf(const RoutingSetting& row, std::uint64_t value) {
  // The number is used directly as the index into the row's words, so the words must stand in the
  // order of the member's values. An index past the end would read outside the words; the fallback
  // asks a fresh ProductSettings for its value instead, and that default must itself have a word.
  // The fresh record is built only when the fallback is taken.
  return row.words[value < row.words.size() ? value : row.get(ProductSettings{})];
}

// A member with its sign, in a type wide enough for both the signed and the unsigned 64-bit
// ranges. Comparing an int64 of -1 directly with an unsigned bound of 1 would convert -1 to the
// largest unsigned number; in 128 bits -1 stays below 1.
template <typename T>
Int128 Exact(T value) {
  if constexpr (std::is_enum_v<T>) {
    // Going through the underlying type keeps the sign of an enum whose numbers are signed.
    return static_cast<Int128>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    return static_cast<Int128>(value);
  }
}

// A member in the settings text, as its type writes it.
template <typename T>
void WriteValue(const RoutingSetting& row, T value, std::string& out) {
  // The type is asked before the words. exact_obstacle_shapes and finish_segments are bools that
  // also have words, and they are written as yes or no here; their words serve the flags. Moving
  // the words test to the front would change the settings text of these two rows.
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "yes" : "no";
  } else if constexpr (std::is_floating_point_v<T>) {
    out += SettingNumberText(static_cast<double>(value));
  } else if constexpr (std::is_enum_v<T>) {
    // An enum is written by name, never by number. A number without a word is written as the word
    // of the built-in value, so the text always holds a word that ReadWord takes back.
    out += WordOf(row, static_cast<std::uint64_t>(value));
  } else if (!row.words.empty()) {
    // A whole-number member with words is written by word too. Whole makes a negative 0 first, so
    // it gets the first word.
    out += WordOf(row, Whole(value));
  } else {
    // The member is written as it stands, not through Whole or WithinBounds. A negative keeps its
    // sign and a value beyond the row's bounds stays visible in the text.
    out += std::to_string(value);
  }
}

// Turns a word into its position and the position into the member's value, the reverse of WordOf.
// The comparison is byte for byte, so "Octilinear" does not match "octilinear". With the angle
// words, "any" stands at index 2 and gives the enumerator numbered 2. An unknown word leaves the
// member alone and returns false.
template <typename T>
bool ReadWord(const RoutingSetting& row, std::string_view text, T& value) {
  for (std::size_t i = 0; i < row.words.size(); ++i) {
    if (row.words[i] == text) {
      // The index is cast without a look at the row's highest, so the word list and that bound
      // must be kept in step by hand.
      value = static_cast<T>(i);
      return true;
    }
  }
  return false;
}

// A member from the settings text; false, and the member as it was, when the
// text does not read as one.
template <typename T>
bool ReadValue(const RoutingSetting& row, std::string_view text, T& value) {
  // This branch comes first for the same reason as in WriteValue: a bool row with words is read as
  // a boolean word, so exact_obstacle_shapes does not take "box" or "exact" from the settings
  // text.
  if constexpr (std::is_same_v<T, bool>) {
    return ReadSettingBool(text, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    // The number is read into a local and reaches the member only after both tests, so a refused
    // line changes nothing. The range test below is written as a negated "not more than": a
    // comparison with NaN is false, so NaN is refused together with infinity. A plain "greater
    // than" test would let NaN through.
    double read = 0;
    if (!ReadSettingDouble(text, read)) return false;
    // A double beyond the member's range has no value of its type
    // (converting it is undefined), so it does not fit the key.
    if (!(std::fabs(read) <= static_cast<double>(std::numeric_limits<T>::max()))) return false;
    // A millimetre value is kept as the double that was read; rounding to whole nanometres waits
    // until a get or exact lambda asks for it.
    value = static_cast<T>(read);
    return true;
  } else if constexpr (std::is_enum_v<T>) {
    return ReadWord(row, text, value);
  } else {
    // A whole-number row with words takes words only. A digit string such as "1" is compared with
    // the words like any other text and is refused unless it is one of them.
    if (!row.words.empty()) return ReadWord(row, text, value);
    // The local has the member's own type, so ReadSettingInteger reads for that type, and the
    // member stays untouched until the last check has passed.
    T read{};
    if (!ReadSettingInteger(text, read)) return false;
    if constexpr (std::is_same_v<T, std::int64_t>) {
      // The sign test covers the int64 members, mostly lengths and counts. "-1" for
      // hole_clearance_nm is refused here, while the two curve radii state AnySign and keep a
      // negative number. Other integer types do not meet this test; a negative in one of them
      // becomes 0 in Whole.
      if (read < 0 && row.text != SettingText::AnySign) return false;
    }
    // Bounds are enforced while reading just for a row that states WithinBounds, which in this
    // table is topological_iterations: with 1 to 64, both "0" and "65" are refused and the old
    // value stays. Other rows store what they read and are held later: routing_passes = 100 is
    // kept as 100 in the record, and the route gets 32. Exact keeps the comparison right between
    // signed members and unsigned bounds.
    if (row.text == SettingText::WithinBounds &&
        (Exact(read) < Exact(row.lowest) || Exact(read) > Exact(row.highest))) {
      return false;
    }
    // Reached once the sign and bounds tests have passed; from here the reading cannot fail.
    value = read;
    return true;
  }
}

// The member of a row: `s.member` as a whole number, and set from one; as
// it stands; and in the settings text.
#define QUORVEL_MEMBER(member)                                                                     \
  .get = [](const ProductSettings& s) { return Whole(s.member); },                                 \
  .set = [](ProductSettings& s, std::uint64_t v) { s.member = Member<decltype(s.member)>(v); },    \
  .exact = [](const ProductSettings& s) { return Exact(s.member); }, QUORVEL_TEXT(member)

// A millimetre member, carried in nanometres.
#define QUORVEL_MILLIMETRES(member)                                                                \
  .get = [](const ProductSettings& s) { return Whole(SettingNanometres(s.member)); },              \
  .set = [](ProductSettings& s, std::uint64_t v) {                                                 \
    s.member = SettingMillimetres(static_cast<std::int64_t>(v));                                   \
  },                                                                                               \
  .exact = [](const ProductSettings& s) { return Exact(SettingNanometres(s.member)); }, QUORVEL_TEXT(member)

// The text half of a row, shared by QUORVEL_MEMBER and QUORVEL_MILLIMETRES. Those two name it
// before this definition, which works because a macro is expanded where it is used, and the first
// use is in Rows. The lambdas capture nothing; they get the row as a parameter so that WriteValue
// and ReadValue can look at its words, bounds and text rule. A macro that expands to several
// designated initialisers must keep them in the order in which RoutingSetting declares its
// members.
#define QUORVEL_TEXT(member)                                                                       \
  .write = [](const RoutingSetting& row, const ProductSettings& s, std::string& out) {             \
    WriteValue(row, s.member, out);                                                                \
  },                                                                                               \
  .read = [](const RoutingSetting& row, std::string_view v, ProductSettings& s) { return ReadValue(row, v, s.member); }

// The row's own value (held to its bounds) into one field of the options.
#define QUORVEL_INTO(field)                                                                        \
  .into = [](const RoutingSetting& row, const ProductSettings& s, Options& o) {                    \
    o.field = static_cast<decltype(o.field)>(WithinBounds(row, row.get(s)));                        \
  },                                                                                               \
  .landed = [](const Options& o) { return Whole(o.field); }

// For an option that says the opposite of its setting. whole_board_validation = yes gives 1, so
// scoped_validation becomes false; landed turns it back and reports 1 again, so landed can be
// compared with get without knowing about the reversal. No bounds are applied, as the test against
// 0 already leaves just two outcomes.
#define QUORVEL_INTO_NOT(field)                                                                    \
  .into = [](const RoutingSetting& row, const ProductSettings& s, Options& o) { o.field = row.get(s) == 0; }, \
  .landed = [](const Options& o) { return Whole(!o.field); }

// Present only above 0: 0 leaves the caller's value (the route's own default).
#define QUORVEL_INTO_ABOVE_ZERO(field)                                                             \
  .into = [](const RoutingSetting& row, const ProductSettings& s, Options& o) {                    \
    const std::uint64_t v = WithinBounds(row, row.get(s));                                         \
    if (v > 0) o.field = static_cast<decltype(o.field)>(v);                                        \
  },                                                                                               \
  .landed = [](const Options& o) { return Whole(o.field); }

// Each position is the number of an AnglePolicy value: WordOf indexes with the number and ReadWord
// casts the index back. Reordering the words would silently change what an existing settings text
// means. The row's highest of 2 is the last index; a fourth word needs that bound raised too, or
// WithinBounds would bring the new value 3 back to 2 on its way to the route.
constexpr std::array<std::string_view, 3> kAngleWords = {"orthogonal", "octilinear", "any"};
// Seven words for the numbers 0 to 6, which is why the net_order row has a highest of 6. The
// refusal text of --net-order lists the same names in another order; that list is for reading and
// plays no part in the numbering, while this order does.
constexpr std::array<std::string_view, 7> kNetOrderWords = {
    "ascending-id",       "descending-id",  "most-terminals-first", "fewest-terminals-first",
    "bounding-box-rules", "shortest-first", "seeded-shuffle"};
// Indexed by the bool exact_obstacle_shapes: false is 0 and "box", true is 1 and "exact". Swapping
// them would make --obstacle-model say the reverse of the member.
constexpr std::array<std::string_view, 2> kObstacleWords = {"box", "exact"};
// Index 1 is the last word and equals the row's highest, so the setting cannot reach the route
// with a number that has no word.
constexpr std::array<std::string_view, 2> kViaInPadWords = {"none", "filled-capped"};
// Indexed by the bool finish_segments: false is "arcs" and true is "segments". FlagValueText with
// the value 1 therefore gives "segments", while the settings text holds yes for the same state.
constexpr std::array<std::string_view, 2> kOutputWords = {"arcs", "segments"};
// The order must match both the numbers of CurveMode and the corner labels of the panel, which are
// shown for the same indices.
constexpr std::array<std::string_view, 3> kCurveModeWords = {"off", "prefer", "require"};
// The curve_strategy row uses this list twice, as the words of the flag and the settings text and
// as the entries of its combo box. Changing a word to improve the panel would also change what the
// text and the flag accept.
constexpr std::array<std::string_view, 2> kCurveStrategyWords = {"fillet", "tangent"};

// The settings panel's words for the same values.
constexpr std::array<std::string_view, 3> kAngleLabels = {"Orthogonal", "Octilinear (45)", "Any angle"};
// Runs parallel to kNetOrderWords: entry 2, "Most pads first", belongs to "most-terminals-first".
// A new order needs an entry at the same index in both arrays. The labels are free to be reworded,
// as ReadWord and WriteValue do not use them.
constexpr std::array<std::string_view, 7> kNetOrderLabels = {
    "Net id, ascending", "Net id, descending", "Most pads first", "Fewest pads first",
    "Bounding box rules", "Shortest first",     "Seeded shuffle"};
// Parallel to kCurveModeWords, so "Keep corners" at index 0 stands for "off" and "Require curves"
// at index 2 for "require".
constexpr std::array<std::string_view, 3> kCornerLabels = {"Keep corners", "Prefer curves", "Require curves"};
// Unlike the other label lists, this one has no single member behind it. The four entries cover no
// fanout and the three switches fanout_bga, escape_bga and bga_dogbone. The fanout_bga row carries
// the list as a GroupCombo, and the other two rows sit at the same place in the panel section as
// InGroup, without labels of their own. An entry's index is therefore not a value for any row's
// set.
constexpr std::array<std::string_view, 4> kBgaFanoutLabels = {"No BGA fanout", "BGA: vias in blocked balls",
                                                              "BGA: escape rings", "BGA: dogbones"};

// The panel shows the whole-net limit up to this, and a cluster job takes
// no more.
constexpr std::uint64_t kWholeNetPanelLimit = 1000000;

// Decides whether the panel shows the diagonal search row. It affects display alone: a hidden
// diagonal_search keeps its value, and its into lambda still passes that value to the route.
bool AnglesBeyondOrthogonal(const ProductSettings& s) { return s.angle_policy != routing::AnglePolicy::Orthogonal; }
// Shared by the target and minimum radius rows, which appear as soon as the mode is anything but
// Off; prefer and require count alike.
bool CornersCurved(const ProductSettings& s) { return s.curves.mode != routing::CurveMode::Off; }
// An empty finish_style means that no finishing is chosen, and the rows for pulling tight and for
// close bends are then not shown. Their members keep their values for when a style is set again.
bool Finished(const ProductSettings& s) { return !s.finish_style.empty(); }

// Fits the routing model's own name parser to the row's word_value, which deals in plain numbers.
// An unknown name must stay an empty optional: returning 0 instead would be taken for a real
// policy, since 0 is a valid index of the angle words. The number returned has to agree with the
// position of the same name in kAngleWords.
std::optional<std::uint64_t> AngleFromName(std::string_view name) {
  const std::optional<routing::AnglePolicy> policy = routing::AnglePolicyFromName(name);
  if (!policy) return std::nullopt;
  return static_cast<std::uint64_t>(*policy);
}

// The same adapter for net orders. Its numbers must agree with kNetOrderWords, because the
// settings text goes through ReadWord and the list's positions, while word_value goes through the
// model's parser.
std::optional<std::uint64_t> NetOrderFromName(std::string_view name) {
  const std::optional<routing::TreeNetOrder> order = routing::TreeNetOrderFromName(name);
  if (!order) return std::nullopt;
  return static_cast<std::uint64_t>(*order);
}

// The refusal texts of a nanometre value, the reader's own.
#define QUORVEL_LENGTH_TEXTS(flag) .bad_code = "CLI_BAD_DIMENSION"

// The texts shared by the rip-up selectors that count from 1. The flag must be a string literal,
// as it is joined to the words by placing literals side by side. The bound is turned into text
// exactly as typed, so 1024 gives "a value from 1 to 1024", but a named constant would put its
// name into the message. The caller states the same number again as the row's highest, and the two
// must be changed together.
#define QUORVEL_SELECTOR_TEXTS(flag, most)                                                     \
  .missing = flag " requires a positive whole number", .bad_code = "CLI_BAD_RIP_UP_SELECTOR", \
  .bad = flag " requires a value from 1 to " #most

// Each row names only what it has: a member left out is empty (no off
// switch, no words), so the warning about unnamed members says nothing here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// clang-format off
const std::vector<RoutingSetting>& Rows() {
  using enum PanelSection;
  // Built once, on the first call, and never changed afterwards, so the pointers that Index keeps
  // into the vector stay valid. A row without an into lambda is skipped by both apply functions;
  // its member has to be read from the settings directly. A row marked stage may write any field
  // of the combined options. One without the mark must write a field of BoardRoutingOptions,
  // because ApplyGridSettings hands back that part alone. A row with an empty key is found by its
  // flag.
  static const std::vector<RoutingSetting> rows = {
      // Board dimensions: the board's project states them first; the board's
      // lengths are settled against it before they reach a route.
      {.key = "trace_width_mm", .flag = "--trace-width", .form = SettingForm::Nanometres, .lowest = 1,
       .highest = kLength, .meaning = "track width when the board's project states none",
       QUORVEL_LENGTH_TEXTS("--trace-width"), QUORVEL_MILLIMETRES(trace_width_mm),
       .line = 1, .travel = ClusterTravel::AsItIs,
       .panel = {.section = BoardValues, .place = 1, .label = "Trace width (mm)",
                 .help = "Width of every routed track.", .control = PanelControl::Millimetres,
                 .on_dsn = PanelOnDsn::Hidden}},
      {.key = "clearance_mm", .flag = "--clearance", .form = SettingForm::Nanometres, .highest = kLength,
       .meaning = "clearance when the board's project states none", QUORVEL_LENGTH_TEXTS("--clearance"),
       QUORVEL_MILLIMETRES(clearance_mm),
       .line = 2, .travel = ClusterTravel::AsItIs,
       .panel = {.section = BoardValues, .place = 2, .label = "Clearance (mm)",
                 .help = "Gap kept between copper of different nets.", .control = PanelControl::Millimetres,
                 .on_dsn = PanelOnDsn::Hidden}},
      {.key = "via_diameter_mm", .flag = "--via-diameter", .form = SettingForm::Nanometres, .lowest = 1,
       .highest = kLength, .meaning = "via copper diameter when the board's project states none",
       QUORVEL_LENGTH_TEXTS("--via-diameter"), QUORVEL_MILLIMETRES(via_diameter_mm),
       .line = 3, .travel = ClusterTravel::AsItIs,
       .panel = {.section = BoardValues, .place = 3, .label = "Via diameter (mm)",
                 .help = "Diameter of a via's copper pad.", .control = PanelControl::Millimetres,
                 .on_dsn = PanelOnDsn::Hidden}},
      {.key = "via_drill_mm", .flag = "--via-drill", .form = SettingForm::Nanometres, .lowest = 1,
       .highest = kLength, .meaning = "via drill when the board's project states none",
       QUORVEL_LENGTH_TEXTS("--via-drill"), QUORVEL_MILLIMETRES(via_drill_mm),
       .line = 4, .travel = ClusterTravel::AsItIs,
       .panel = {.section = BoardValues, .place = 4, .label = "Via drill (mm)",
                 .control = PanelControl::Millimetres,
                 .dsn_note = "The DSN carries no drill; it is yours to state."}},

      // The grid router.
      {.key = "grid_step_mm", .flag = "--grid-step", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "chosen from the board's packages (the flag also takes auto)", .meaning = "search grid spacing",
       QUORVEL_LENGTH_TEXTS("--grid-step"),
       .bad = "--grid-step requires a whole number of nanometres, or 0 or auto to choose it from the board's packages",
       QUORVEL_MILLIMETRES(grid_step_mm),
       QUORVEL_INTO(grid_step_nm),
       .line = 5, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 3, .label = "Grid step (mm)",
                 .help = "Search grid spacing; 0: from the board.", .control = PanelControl::Millimetres}},
      {.key = "via_cost_mm", .flag = "--via-cost", .form = SettingForm::Unsigned, .lowest = 1, .highest = kLength,
       .meaning = "cost of a layer change in length of track", .bad_code = "CLI_BAD_VIA_COST",
       .bad = "--via-cost requires a price in nanometres of track",
       QUORVEL_MILLIMETRES(via_cost_mm),
       // Taken as it stands: a configuration's price of 0 or less is the
       // route's to refuse, as it always was.
       .into = [](const RoutingSetting&, const ProductSettings& s, Options& o) { o.via_cost_nm = SettingNanometres(s.via_cost_mm); },
       .landed = [](const Options& o) { return Whole(o.via_cost_nm); },
       .line = 6, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 5, .label = "Via cost (mm)",
                 .help = "Cost of a layer change, in mm of copper.", .control = PanelControl::Millimetres,
                 .format = "%.2f"}},
      {.key = "maximum_expansions", .flag = "--max-expansions", .form = SettingForm::Count, .lowest = 1,
       .highest = kInt32Max, .meaning = "search budget of one connection",
       .missing = "--max-expansions requires a count", .bad_code = "CLI_BAD_EXPANSIONS",
       .bad = "--max-expansions requires a count from 1 to 2147483647", QUORVEL_MEMBER(maximum_expansions),
       QUORVEL_INTO(maximum_expansions),
       .line = 7, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 6, .label = "Max expansions",
                 .help = "Search budget per connection.", .control = PanelControl::Integer, .step = 10000,
                 .fast_step = 100000}},
      {.key = "maximum_access_rings", .flag = "--access-rings", .form = SettingForm::Unsigned, .highest = 32,
       .meaning = "how far a pad looks for an escape", .missing = "--access-rings requires 0 to 32",
       .bad_code = "CLI_BAD_ACCESS_RINGS", .bad = "--access-rings takes 0 to 32",
       QUORVEL_MEMBER(maximum_access_rings), QUORVEL_INTO(maximum_access_rings),
       .line = 8, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 7, .label = "Terminal access rings",
                 .help = "How far a pad looks for an escape.", .control = PanelControl::Integer}},
      {.key = "routing_passes", .flag = "--passes", .form = SettingForm::Digits, .lowest = 1, .highest = 32,
       .meaning = "whole-board attempts; the best is kept", .missing = "--passes requires a count",
       .bad_code = "CLI_BAD_PASSES", .bad = "--passes must be between 1 and 32",
       .not_digits = "--passes requires a positive whole number", QUORVEL_MEMBER(routing_passes),
       QUORVEL_INTO(routing_passes),
       .line = 9, .travel = ClusterTravel::Held,
       .panel = {.section = RoutingSetup, .place = 1, .label = "Routing passes",
                 .help = "Whole-board attempts; the best is kept.", .control = PanelControl::Integer}},
      {.key = "attempt_workers", .flag = "--attempt-workers", .form = SettingForm::Digits, .highest = 8,
       .zero = "as many as the machine has", .meaning = "attempts run at once",
       .missing = "--attempt-workers requires a count", .bad_code = "CLI_BAD_ATTEMPT_WORKERS",
       .bad = "--attempt-workers must be 0 (as many as the machine has) to 8",
       .not_digits = "--attempt-workers requires a whole number", QUORVEL_MEMBER(attempt_workers),
       QUORVEL_INTO(attempt_workers),
       .line = 10, .travel = ClusterTravel::Home,
       .panel = {.section = RoutingSetup, .place = 2, .label = "Attempts at once",
                 .help = "Attempts run in parallel; 0: one per core.", .control = PanelControl::Integer}},
      {.key = "net_workers", .flag = "--net-workers", .form = SettingForm::Signed, .highest = 64,
       .zero = "the machine's own count", .meaning = "nets searched at once",
       .missing = "--net-workers requires a whole number, 0 for the machine's own", .bad_code = "CLI_BAD_NET_WORKERS",
       .bad = "--net-workers requires a value from 0 to 64", QUORVEL_MEMBER(net_workers),
       .into = [](const RoutingSetting&, const ProductSettings& s, Options& o) { o.net_workers = NetWorkersFor(s); },
       .landed = [](const Options& o) { return Whole(o.net_workers); },
       .line = 11, .travel = ClusterTravel::Home,
       .panel = {.section = AdvancedSearch, .place = 3, .label = "Net workers", .help = "Nets searched at once.",
                 .control = PanelControl::Clamped}},
      {.key = "", .flag = "--search-box-margin", .form = SettingForm::Signed, .highest = kLength,
       .zero = "unbounded: the whole board", .meaning = "margin of a connection's search box in nanometres",
       .missing = "--search-box-margin requires a length in nanometres, 0 for unbounded",
       .bad_code = "CLI_BAD_SEARCH_BOX", .bad = "--search-box-margin requires a length in nanometres, 0 for unbounded",
       QUORVEL_MEMBER(search_box_margin_nm), QUORVEL_INTO(search_margin_nm),
       .travel = ClusterTravel::AboveZero,
       .panel = {.section = AdvancedSearch, .place = 4, .label = "Search box margin (mm)",
                 .help = "0 is the whole board.", .control = PanelControl::Nanometres}},
      {.key = "fine_grid_retries", .flag = "--fine-grid-retries", .form = SettingForm::Unsigned, .highest = 4,
       .zero = "off", .meaning = "retries of failed connections on a finer grid",
       .missing = "--fine-grid-retries requires 0 to 4", .bad_code = "CLI_BAD_FINE_GRID_RETRIES",
       .bad = "--fine-grid-retries takes 0 (off) to 4", QUORVEL_MEMBER(fine_grid_retries),
       QUORVEL_INTO(fine_grid_retries),
       .line = 12, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 8, .label = "Finer-grid retries",
                 .help = "Retry failed connections on a finer grid.", .control = PanelControl::Integer}},
      {.key = "angle_policy", .flag = "--angle-policy", .form = SettingForm::Word, .highest = 2,
       .meaning = "directions a track may run: orthogonal, octilinear or any",
       .missing = "--angle-policy requires orthogonal, octilinear, or any", .bad_code = "CLI_BAD_ANGLE_POLICY",
       .bad = "--angle-policy takes orthogonal, octilinear, or any", .words = kAngleWords,
       .word_value = AngleFromName, QUORVEL_MEMBER(angle_policy), QUORVEL_INTO(angle_policy),
       .line = 13, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 14, .label = "Angles", .help = "Directions a track may run.",
                 .control = PanelControl::Combo, .entries = kAngleLabels}},
      {.key = "net_order", .flag = "--net-order", .form = SettingForm::Word, .highest = 6,
       .meaning = "which net is routed first", .missing = "--net-order requires a name",
       .bad_code = "CLI_BAD_NET_ORDER",
       .bad = "--net-order takes most-terminals-first, fewest-terminals-first, shortest-first, ascending-id, "
              "descending-id, bounding-box-rules, or seeded-shuffle",
       .words = kNetOrderWords, .word_value = NetOrderFromName, QUORVEL_MEMBER(net_order),
       QUORVEL_INTO(net_order),
       .line = 14, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 4, .label = "Net order", .help = "Which net is routed first.",
                 .control = PanelControl::Combo, .entries = kNetOrderLabels}},
      {.key = "pattern_routing", .flag = "--pattern-routing", .off_flag = "--no-pattern-routing",
       .meaning = "simple L and Z shapes are tried first", QUORVEL_MEMBER(pattern_routing),
       QUORVEL_INTO(pattern_routing),
       .line = 15, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 16, .label = "Try L and Z shapes first",
                 .help = "Try simple L and Z shapes first."}},
      {.key = "diagonal_search", .flag = "--diagonal-search", .off_flag = "--no-diagonal-search",
       .meaning = "the search itself may step diagonally", QUORVEL_MEMBER(diagonal_search),
       QUORVEL_INTO(diagonal_search),
       .line = 36, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 15, .label = "Search diagonally too",
                 .help = "Let the search itself step diagonally.", .shown = AnglesBeyondOrthogonal}},
      {.key = "minimise_vias", .flag = "--minimise-vias", .off_flag = "--no-minimise-vias",
       .meaning = "layers are reassigned to drop needless vias, in the grid stage and after the route",
       QUORVEL_MEMBER(minimise_vias),
       .into = [](const RoutingSetting&, const ProductSettings& s, Options& o) { o.minimise_vias = s.minimise_vias; },
       .landed = [](const Options& o) { return Whole(o.minimise_vias); },
       .line = 37, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 9, .label = "Remove vias nothing needs",
                 .help = "Reassign layers to drop needless vias."}},
      {.key = "allow_vias_on_pads", .flag = "--allow-vias-on-pads", .off_flag = "--no-vias-on-pads",
       .meaning = "vias may overlap pads", QUORVEL_MEMBER(allow_vias_on_pads),
       QUORVEL_INTO(allow_vias_on_pads),
       .line = 38, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 11, .label = "Allow via-in-pad",
                 .help = "Let vias overlap pads, if your fabricator can."}},
      {.key = "smd_neck_either_end", .flag = "--smd-neck-either-end", .off_flag = "--smd-neck-outward-only",
       .meaning = "an SMD pad may be left from either end", QUORVEL_MEMBER(smd_neck_either_end),
       QUORVEL_INTO(smd_neck_either_end),
       .line = 39, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 12, .label = "Leave SMD pads from either end",
                 .help = "Leave an SMD pad from either end."}},
      {.key = "exact_obstacle_shapes", .flag = "--obstacle-model", .form = SettingForm::Word,
       .meaning = "obstacles keep their exact shapes; false is bounding boxes (--obstacle-model box)",
       .missing = "--obstacle-model requires box or exact", .bad_code = "CLI_BAD_OBSTACLE_MODEL",
       .bad = "--obstacle-model takes box or exact", .words = kObstacleWords, QUORVEL_MEMBER(exact_obstacle_shapes),
       QUORVEL_INTO(exact_obstacle_shapes),
       .line = 42, .travel = ClusterTravel::AsItIs,
       .panel = {.section = AdvancedSearch, .place = 7, .label = "Exact obstacle shapes",
                 .help = "Off: bounding boxes."}},
      {.key = "reserve_last_exits", .flag = "--reserve-last-exits", .off_flag = "--no-reserve-last-exits",
       .meaning = "each pad's last exits are kept for its own net", QUORVEL_MEMBER(reserve_last_exits),
       QUORVEL_INTO(reserve_last_exits),
       .line = 116, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 10, .label = "Keep each pad's last exits for its own net",
                 .help = "Save a pad's last exits for its net."}},
      {.key = "final_45_pass", .flag = "--final-45-pass", .off_flag = "--per-branch-45-cleanup",
       .meaning = "corners are cut to 45 degrees after routing, not per branch", QUORVEL_MEMBER(final_45_pass),
       QUORVEL_INTO(final_45_pass),
       .line = 105, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 13, .label = "Smooth the corners at the end",
                 .help = "Cut corners to 45 degrees after routing."}},
      {.key = "prim_dijkstra_gamma", .flag = "--tree-gamma", .form = SettingForm::Digits, .highest = 1000,
       .zero = "the shortest tree (1000: shortest paths)", .meaning = "tree shape",
       .missing = "--tree-gamma requires 0 to 1000", .bad_code = "CLI_BAD_TREE_GAMMA",
       .bad = "--tree-gamma takes 0 (spanning tree) to 1000 (shortest-path tree)",
       .not_digits = "--tree-gamma takes 0 (spanning tree) to 1000 (shortest-path tree)",
       QUORVEL_MEMBER(prim_dijkstra_gamma), QUORVEL_INTO(prim_dijkstra_gamma),
       .line = 107, .travel = ClusterTravel::AsItIs,
       .panel = {.section = AdvancedSearch, .place = 2, .label = "Tree gamma",
                 .help = "0 shortest tree, 1000 shortest paths.", .control = PanelControl::Clamped}},
      {.key = "seed", .flag = "--seed", .form = SettingForm::Digits, .highest = kUint64Max,
       .meaning = "seed of the search; same seed, same route", .missing = "--seed requires a non-negative integer",
       .bad_code = "CLI_BAD_SEED", .bad = "--seed requires a non-negative integer",
       .not_digits = "--seed requires a non-negative integer", QUORVEL_MEMBER(seed), QUORVEL_INTO(seed),
       .line = 108, .travel = ClusterTravel::AboveZero,
       .panel = {.section = AdvancedSearch, .place = 1, .label = "Seed", .help = "Same seed, same route.",
                 .control = PanelControl::Clamped, .highest = kInt32Max}},
      {.key = "", .flag = "--commit-with-violations",
       .meaning = "commit with violations, count them, then take them out",
       QUORVEL_MEMBER(commit_with_violations), QUORVEL_INTO(commit_with_violations),
       .travel = ClusterTravel::AboveZero,
       .panel = {.section = AdvancedSearch, .place = 9, .label = "Commit with violations",
                 .help = "Commit, count, then take them out."}},
      {.key = "", .flag = "--budget-retry", .form = SettingForm::Digits, .lowest = 1, .highest = 1024,
       .meaning = "an exhausted branch is retried with this many times more budget",
       .missing = "--budget-retry requires a multiple", .bad_code = "CLI_BAD_BUDGET_RETRY",
       .bad = "--budget-retry must be between 1 and 1024",
       .not_digits = "--budget-retry requires a positive whole number", QUORVEL_MEMBER(budget_retry),
       QUORVEL_INTO(retry_multiple),
       .travel = ClusterTravel::AsItIs,
       .panel = {.section = AdvancedSearch, .place = 5, .label = "Budget retry",
                 .help = "Retry an exhausted branch with this many times more.", .control = PanelControl::Clamped}},

      // The stages after the grid router.
      {.key = "hand_over_residue", .flag = "--hand-over-residue", .off_flag = "--no-hand-over-residue",
       .meaning = "what the grid router leaves goes to the topological router (never with the rip-up on)",
       QUORVEL_MEMBER(hand_over_residue),
       // The rip-up completes what is left itself; handing the residue on as
       // well would route it twice.
       .into = [](const RoutingSetting&, const ProductSettings& s, Options& o) { o.hand_over_residue = s.hand_over_residue && !s.rip_up; },
       .landed = [](const Options& o) { return Whole(o.hand_over_residue); }, .stage = true,
       .line = 43, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 17, .label = "Then try the topological router on what is left",
                 .help = "Route the leftovers with the topological router."}},
      {.key = "topological_iterations", .flag = "--topological-iterations", .form = SettingForm::Unsigned,
       .lowest = 1, .highest = 64, .meaning = "whole-board passes of the topological router",
       .missing = "--topological-iterations requires a positive whole number",
       .bad_code = "CLI_BAD_TOPOLOGICAL_ITERATIONS", .bad = "--topological-iterations must be between 1 and 64",
       .text = SettingText::WithinBounds, QUORVEL_MEMBER(topological_iterations), QUORVEL_INTO(topological_iterations),
       .stage = true,
       .line = 44, .travel = ClusterTravel::Held,
       .panel = {.section = TopologicalHandOff, .place = 1, .label = "Passes",
                 .help = "Whole-board passes it may make.", .control = PanelControl::Clamped}},
      {.key = "shove", .flag = "--shove", .off_flag = "--skip-shove", .meaning = "copper is pushed aside for what is left",
       QUORVEL_MEMBER(shove), QUORVEL_INTO(shove), .stage = true,
       .line = 47, .travel = ClusterTravel::AsItIs,
       .panel = {.section = RoutingSetup, .place = 18, .label = "Then push copper aside for what is left",
                 .help = "Shove other traces to fit the rest."}},
      {.key = "rip_up", .flag = "--rip-up-completion", .off_flag = "--no-rip-up-completion",
       .meaning = "rip up and reroute, in place of the topological hand-off", QUORVEL_MEMBER(rip_up),
       QUORVEL_INTO(rip_up), .stage = true,
       .line = 104, .travel = ClusterTravel::ClusterOwn,
       .panel = {.section = RoutingSetup, .place = 19, .label = "Then rip up and reroute (slow)",
                 .help = "Unpick blocking routes and try again."}},
      {.key = "relax", .flag = "--relax", .off_flag = "--no-relax",
       .meaning = "crowded corridors are relieved by placement moves first (--route-board)", QUORVEL_MEMBER(relax),
       .line = 45, .travel = ClusterTravel::Home,
       .panel = {.section = None}},
      {.key = "place_at_dead_end", .flag = "--place-at-dead-end", .off_flag = "--no-place-at-dead-end",
       .meaning = "placement moves are tried at a dead end (--route-board)", QUORVEL_MEMBER(place_at_dead_end),
       .line = 46, .travel = ClusterTravel::Home,
       .panel = {.section = None}},

      // Fanouts and vias in pads.
      {.key = "fanout_poured", .flag = "--fanout-poured", .off_flag = "--no-fanout-poured",
       .meaning = "vias down to poured planes first", QUORVEL_MEMBER(fanout_poured),
       QUORVEL_INTO(fanout_poured), .stage = true,
       .line = 95, .travel = ClusterTravel::AsItIs,
       .panel = {.section = Fanout, .place = 1, .label = "Vias down to poured planes first",
                 .help = "A neck and a via for each pad of a poured net."}},
      {.key = "fanout_bga", .flag = "--fanout-bga", .off_flag = "--no-fanout-bga", .off_also = "escape_bga,bga_dogbone",
       .meaning = "BGA fanout", QUORVEL_MEMBER(fanout_bga),
       // Escape rings and dogbones are forms of the BGA fanout.
       .into = [](const RoutingSetting&, const ProductSettings& s, Options& o) {
         // The three switches are read one by one from a settings text, so the text may say
         // fanout_bga = no and escape_bga = yes. Taking fanout_bga alone would then ask for escape
         // rings with the fanout itself off. With the "or", one of the three is enough. landed
         // consequently reports 1 in that case although this row's own get gives 0, which matters
         // to code that compares the two.
         o.fanout_grid_arrays = s.fanout_bga || s.escape_bga || s.bga_dogbone;
       },
       .landed = [](const Options& o) { return Whole(o.fanout_grid_arrays); }, .stage = true,
       .line = 96, .travel = ClusterTravel::AboveZero,
       .panel = {.section = Fanout, .place = 2, .label = "BGA fanout",
                 .help = "How BGA balls get out before routing.", .control = PanelControl::GroupCombo,
                 .entries = kBgaFanoutLabels}},
      {.key = "escape_bga", .flag = "--escape-bga", .also = "fanout_bga", .meaning = "BGA escape rings",
       QUORVEL_MEMBER(escape_bga), QUORVEL_INTO(escape_grid_arrays), .stage = true,
       .line = 97, .travel = ClusterTravel::InGroup,
       .panel = {.section = Fanout, .place = 2, .control = PanelControl::InGroup}},
      {.key = "bga_dogbone", .flag = "--bga-dogbone", .also = "fanout_bga", .meaning = "BGA dogbones",
       QUORVEL_MEMBER(bga_dogbone), QUORVEL_INTO(dogbone_grid_arrays), .stage = true,
       .line = 98, .travel = ClusterTravel::InGroup,
       .panel = {.section = Fanout, .place = 2, .control = PanelControl::InGroup}},
      {.key = "fanout_fine_pitch", .flag = "--fanout-fine-pitch", .off_flag = "--no-fanout-fine-pitch",
       .meaning = "fine-pitch fanout", QUORVEL_MEMBER(fanout_fine_pitch),
       QUORVEL_INTO(fanout_fine_pitch), .stage = true,
       .line = 99, .travel = ClusterTravel::AsItIs,
       .panel = {.section = Fanout, .place = 3, .label = "Fine-pitch fanout (0.5 mm and finer)",
                 .help = "A neck and a via beside each fine-pitch pad."}},
      {.key = "via_in_pad", .flag = "--via-in-pad", .form = SettingForm::Word, .highest = 1,
       .meaning = "vias in pads, filled and capped by the fabricator (with --via-in-pad-families and --via-fill-drill)",
       .bad_code = "CLI_BAD_VIA_IN_PAD",
       .bad = "--via-in-pad takes none or filled-capped", .words = kViaInPadWords, QUORVEL_MEMBER(via_in_pad.mode),
       // The mode, its families and the fill drill range travel as one.
       .into = [](const RoutingSetting&, const ProductSettings& s, Options& o) { pipeline::SetViaInPadOptions(o, s.via_in_pad); },
       .landed = [](const Options& o) { return Whole(o.via_in_pad); },
       .line = 100, .travel = ClusterTravel::AboveZero,
       .panel = {.section = Fanout, .place = 4, .label = "Filled, capped vias in pads",
                 .help = "Your fab fills and caps them: BGA balls and exposed pads."}},

      // Finishing and curves: the finishing of the routed copper reads them.
      {.key = "curve_mode", .flag = "--curves", .form = SettingForm::Word, .highest = 2,
       .meaning = "finished corners turned into arcs: off, prefer or require",
       .missing = "--curves requires off, prefer or require", .bad_code = "CLI_BAD_CURVE_MODE",
       .bad = "--curves accepts off, prefer or require, not ", .words = kCurveModeWords, QUORVEL_MEMBER(curves.mode),
       .line = 109, .travel = ClusterTravel::Home,
       .panel = {.section = BoardValues, .place = 5, .label = "Corners",
                 .help = "Turn finished corners into arcs. Native boards only.", .control = PanelControl::Combo,
                 .entries = kCornerLabels, .on_dsn = PanelOnDsn::Disabled,
                 .dsn_note = "Not available from a DSN."}},
      {.key = "curve_strategy", .flag = "--curve-strategy", .form = SettingForm::Word,
       .meaning = "how corners become arcs: fillet or tangent", .missing = "--curve-strategy requires fillet or tangent",
       .bad_code = "CLI_BAD_CURVE_STRATEGY", .bad = "--curve-strategy accepts fillet or tangent, not ",
       .words = kCurveStrategyWords, QUORVEL_MEMBER(curves.strategy),
       .line = 110, .travel = ClusterTravel::Home,
       .panel = {.section = FinishingDetails, .place = 1, .label = "Curve strategy",
                 .help = "Fillets at corners, or lines and arcs round obstacles.", .control = PanelControl::Combo,
                 .entries = kCurveStrategyWords}},
      {.key = "curve_target_radius_nm", .flag = "--curve-radius", .form = SettingForm::Nanometres, .highest = kLength,
       .meaning = "the radius a curve aims at", QUORVEL_LENGTH_TEXTS("--curve-radius"),
       .text = SettingText::AnySign, QUORVEL_MEMBER(curves.target_radius),
       .line = 111, .travel = ClusterTravel::Home,
       .panel = {.section = BoardValues, .place = 6, .label = "Target radius (mm)",
                 .control = PanelControl::SignedNanometres, .shown = CornersCurved, .on_dsn = PanelOnDsn::Hidden}},
      {.key = "curve_minimum_radius_nm", .flag = "--curve-min-radius", .form = SettingForm::Nanometres,
       .highest = kLength, .meaning = "the smallest radius a curve may take", QUORVEL_LENGTH_TEXTS("--curve-min-radius"),
       .text = SettingText::AnySign, QUORVEL_MEMBER(curves.minimum_radius),
       .line = 112, .travel = ClusterTravel::Home,
       .panel = {.section = BoardValues, .place = 7, .label = "Minimum radius (mm)",
                 .control = PanelControl::SignedNanometres, .note = "Curved only where the route still validates.",
                 .shown = CornersCurved, .on_dsn = PanelOnDsn::Hidden}},
      {.key = "finish_taut", .flag = "--taut", .off_flag = "--no-taut", .meaning = "each trace is pulled tight before curving",
       QUORVEL_MEMBER(finish_taut),
       .line = 114, .travel = ClusterTravel::Home,
       .panel = {.section = Finishing, .place = 2, .label = "Pull traces tight",
                 .help = "Pull each trace tight before curving.", .shown = Finished}},
      {.key = "finish_features", .flag = "--features", .off_flag = "--no-features",
       .meaning = "close bends are curved as one shape", QUORVEL_MEMBER(finish_features),
       .line = 115, .travel = ClusterTravel::Home,
       .panel = {.section = Finishing, .place = 3, .label = "Treat close bends together",
                 .help = "Curve close bends as one shape.", .shown = Finished}},

      // Advanced search.
      {.key = "hole_clearance_nm", .flag = "--hole-clearance", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "the board project's value", .meaning = "hole to hole", QUORVEL_LENGTH_TEXTS("--hole-clearance"),
       QUORVEL_MEMBER(hole_clearance_nm),
       .line = 50, .travel = ClusterTravel::AboveZero,
       .panel = {.section = AdvancedSearch, .place = 12, .label = "Hole clearance (mm)",
                 .help = "0 is the board project's.", .control = PanelControl::Nanometres}},
      {.key = "edge_clearance_nm", .flag = "--edge-clearance", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "the board project's value", .meaning = "copper to the outline", QUORVEL_LENGTH_TEXTS("--edge-clearance"),
       QUORVEL_MEMBER(edge_clearance_nm),
       .line = 51, .travel = ClusterTravel::AboveZero,
       .panel = {.section = AdvancedSearch, .place = 13, .label = "Edge clearance (mm)",
                 .help = "0 is the board project's.", .control = PanelControl::Nanometres}},
      {.key = "escape_via_cost_nm", .flag = "--escape-via-cost", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "the via cost", .meaning = "cost of a via leaving a pad", QUORVEL_LENGTH_TEXTS("--escape-via-cost"),
       QUORVEL_MEMBER(escape_via_cost_nm), QUORVEL_INTO_ABOVE_ZERO(escape_via_cost_nm),
       .line = 52, .travel = ClusterTravel::AboveZero,
       .panel = {.section = AdvancedSearch, .place = 14, .label = "Escape via cost (mm)",
                 .help = "A via leaving a pad; 0 is the via cost.", .control = PanelControl::Nanometres}},
      {.key = "history_cost_nm", .flag = "--history-cost", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "off", .meaning = "extra cost of a step refused before", QUORVEL_LENGTH_TEXTS("--history-cost"),
       QUORVEL_MEMBER(history_cost_nm), QUORVEL_INTO_ABOVE_ZERO(history_cost_nm),
       .line = 53, .travel = ClusterTravel::AboveZero,
       .panel = {.section = AdvancedSearch, .place = 15, .label = "History cost (mm)",
                 .help = "Dearer where refused before; 0 is off.", .control = PanelControl::Nanometres}},
      {.key = "join_net_copper", .flag = "--join-net-copper", .off_flag = "--no-join-net-copper",
       .meaning = "a branch may end on its net's copper", QUORVEL_MEMBER(join_net_copper),
       QUORVEL_INTO(join_net_copper),
       .line = 54, .travel = ClusterTravel::AsItIs,
       .panel = {.section = AdvancedSearch, .place = 16, .label = "End on net copper",
                 .help = "A branch may end on its net's copper."}},
      {.key = "join_package_pins", .flag = "--join-package-pins", .off_flag = "--no-join-package-pins",
       .meaning = "pins a package joins inside itself count as joined", QUORVEL_MEMBER(join_package_pins),
       QUORVEL_INTO(join_package_pins),
       .line = 55, .travel = ClusterTravel::AsItIs,
       .panel = {.section = AdvancedSearch, .place = 17, .label = "Join package pins",
                 .help = "Pins a part joins inside count as joined."}},
      {.key = "legality_cache", .flag = "--legality-cache", .off_flag = "--no-legality-cache",
       .meaning = "legality checks are remembered within a run", QUORVEL_MEMBER(legality_cache),
       QUORVEL_INTO(legality_cache),
       .line = 56, .travel = ClusterTravel::AsItIs,
       .panel = {.section = AdvancedSearch, .place = 18, .label = "Legality cache",
                 .help = "Remember checks within a run."}},
      {.key = "fine_grid_retry_expansions", .flag = "--fine-grid-retry-expansions", .form = SettingForm::Count,
       .highest = kInt32Max, .zero = "the search's own budget", .meaning = "budget of a finer-grid retry",
       .missing = "--fine-grid-retry-expansions requires a count", .bad_code = "CLI_BAD_EXPANSIONS",
       .bad = "--fine-grid-retry-expansions requires a count from 0 to 2147483647",
       QUORVEL_MEMBER(fine_grid_retry_expansions), QUORVEL_INTO(fine_grid_retry_expansions),
       .line = 57, .travel = ClusterTravel::AsItIs,
       .panel = {.section = AdvancedSearch, .place = 6, .label = "Finer-grid retry budget",
                 .help = "0 is the search's.", .control = PanelControl::Clamped}},

      // The topological hand-off.
      {.key = "topological_crossing_cost_nm", .flag = "--topological-crossing-cost", .form = SettingForm::Nanometres,
       .highest = kLength, .meaning = "a crossing costs this much length",
       QUORVEL_LENGTH_TEXTS("--topological-crossing-cost"), QUORVEL_MEMBER(topological_crossing_cost_nm),
       QUORVEL_INTO(topological_crossing_cost_nm),
       .line = 58, .travel = ClusterTravel::AsItIs,
       .panel = {.section = TopologicalHandOff, .place = 2, .label = "Crossing cost (mm)",
                 .help = "Each crossing costs this length.", .control = PanelControl::Nanometres}},
      {.key = "cross_surface_pads", .flag = "--cross-surface-pads", .off_flag = "--no-cross-surface-pads",
       .meaning = "the search may cross pads that have copper on some layers only", QUORVEL_MEMBER(cross_surface_pads),
       QUORVEL_INTO(cross_surface_pads),
       .line = 59, .travel = ClusterTravel::AsItIs,
       .panel = {.section = TopologicalHandOff, .place = 3, .label = "Cross surface pads",
                 .help = "Search past pads on some layers only."}},
      {.key = "gap_capacity_per_layer", .flag = "--gap-capacity-per-layer", .off_flag = "--no-gap-capacity-per-layer",
       .meaning = "a gap's capacity is counted per layer", QUORVEL_MEMBER(gap_capacity_per_layer),
       QUORVEL_INTO(gap_capacity_per_layer),
       .line = 60, .travel = ClusterTravel::AsItIs,
       .panel = {.section = TopologicalHandOff, .place = 4, .label = "Gap capacity per layer",
                 .help = "Count a gap's room per layer."}},
      {.key = "fewest_vias_first", .flag = "--fewest-vias-first", .off_flag = "--no-fewest-vias-first",
       .meaning = "connections with the fewest vias are realised first", QUORVEL_MEMBER(fewest_vias_first),
       QUORVEL_INTO(fewest_vias_first),
       .line = 61, .travel = ClusterTravel::AsItIs,
       .panel = {.section = TopologicalHandOff, .place = 5, .label = "Fewest vias first",
                 .help = "Realise those first."}},
      {.key = "spread_layer_change_vias", .flag = "--spread-layer-change-vias",
       .off_flag = "--no-spread-layer-change-vias", .off_also = "spread_vias_across_portals",
       .meaning = "the vias of a layer change are spread", QUORVEL_MEMBER(spread_layer_change_vias),
       QUORVEL_INTO(spread_layer_change_vias),
       .line = 62, .travel = ClusterTravel::AsItIs,
       .panel = {.section = TopologicalHandOff, .place = 6, .label = "Spread layer-change vias",
                 .help = "Spread a layer change's vias."}},
      {.key = "spread_vias_across_portals", .flag = "--spread-layer-change-vias-across-portals",
       .also = "spread_layer_change_vias", .meaning = "and spread across portals",
       QUORVEL_MEMBER(spread_vias_across_portals), QUORVEL_INTO(spread_vias_across_portals),
       .line = 63, .travel = ClusterTravel::InGroup,
       .panel = {.section = TopologicalHandOff, .place = 7, .label = "And across portals",
                 .help = "Spread them across portals too."}},
      {.key = "widen_via_hops", .flag = "--widen-via-hops", .off_flag = "--no-widen-via-hops",
       .meaning = "a hop whose two vias meet is widened", QUORVEL_MEMBER(widen_via_hops),
       QUORVEL_INTO(widen_via_hops),
       .line = 64, .travel = ClusterTravel::AsItIs,
       .panel = {.section = TopologicalHandOff, .place = 8, .label = "Widen via hops",
                 .help = "Widen a hop whose vias meet."}},

      // The stages after the engines.
      {.key = "shove_moves_vias", .flag = "--shove-moves-vias", .off_flag = "--shove-fixed-vias",
       .meaning = "the shove may move another net's via", QUORVEL_MEMBER(shove_moves_vias),
       QUORVEL_INTO(shove_vias), .stage = true,
       .line = 65, .travel = ClusterTravel::AsItIs,
       .panel = {.section = ShoveAndRipUp, .place = 1, .label = "Shove may move vias",
                 .help = "Another net's via, re-laying its traces."}},
      {.key = "length_report", .flag = "--ziva", .off_flag = "--skip-ziva",
       .meaning = "report what length optimisation would gain, without change", QUORVEL_MEMBER(length_report),
       QUORVEL_INTO(optimise_length), .stage = true,
       .line = 66, .travel = ClusterTravel::AsItIs,
       .panel = {.section = ShoveAndRipUp, .place = 18, .label = "Report length optimisation",
                 .help = "What ZIVA would gain; no change."}},
      {.key = "whole_board_validation", .flag = "--whole-board-validation", .off_flag = "--changed-nets-validation",
       .meaning = "a transaction is judged on the whole board, not on the changed nets",
       QUORVEL_MEMBER(whole_board_validation), QUORVEL_INTO_NOT(scoped_validation),
       .stage = true,
       .line = 67, .travel = ClusterTravel::AsItIs,
       .panel = {.section = ShoveAndRipUp, .place = 16, .label = "Judge on the whole board",
                 .help = "Off: the changed nets."}},
      {.key = "check_scoped_validation", .flag = "--check-scoped-validation", .off_flag = "--no-check-scoped-validation",
       .meaning = "a transaction is judged both ways and disagreements counted", QUORVEL_MEMBER(check_scoped_validation),
       QUORVEL_INTO(check_scoped_validation), .stage = true,
       .line = 68, .travel = ClusterTravel::AsItIs,
       .panel = {.section = ShoveAndRipUp, .place = 17, .label = "Judge both ways",
                 .help = "Count the disagreements."}},
      {.key = "rip_up_local_runs", .flag = "--rip-up-local-runs", .off_flag = "--rip-up-whole-net", .also = "rip_up",
       .meaning = "the runs in the way are ripped up, not whole nets", QUORVEL_MEMBER(rip_up_local_runs),
       QUORVEL_INTO(local_runs), .stage = true,
       .line = 69, .travel = ClusterTravel::RipUp,
       .panel = {.section = ShoveAndRipUp, .place = 2, .label = "Rip up runs, not nets",
                 .help = "Only the runs in the way."}},
      {.key = "rip_up_whole_net_limit", .flag = "--rip-up-whole-net-limit", .form = SettingForm::Unsigned,
       .highest = kUint64Max >> 1, .zero = "no limit",
       .meaning = "a whole net is ripped only with this many conductors or fewer, a bigger one cut in the way",
       .missing = "--rip-up-whole-net-limit requires a whole number of tracks", .bad_code = "CLI_BAD_RIP_UP_SELECTOR",
       .bad = "--rip-up-whole-net-limit requires a whole number of tracks", QUORVEL_MEMBER(rip_up_whole_net_limit),
       QUORVEL_INTO_ABOVE_ZERO(whole_net_limit), .stage = true,
       .line = 70, .travel = ClusterTravel::RipUpAboveZero, .cluster_cap = kWholeNetPanelLimit,
       .panel = {.section = ShoveAndRipUp, .place = 3, .label = "Whole-net limit", .help = "0 is no limit.",
                 .control = PanelControl::Clamped, .highest = kWholeNetPanelLimit}},
      {.key = "rip_up_cut_runs", .flag = "--rip-up-cut-runs", .off_flag = "--no-rip-up-cut-runs",
       .also = "rip_up_local_runs,rip_up", .meaning = "a run is cut at its blocker", QUORVEL_MEMBER(rip_up_cut_runs),
       QUORVEL_INTO(cut_runs), .stage = true,
       .line = 71, .travel = ClusterTravel::RipUp,
       .panel = {.section = ShoveAndRipUp, .place = 4, .label = "Cut runs at the blocker",
                 .help = "Cut a run where it blocks."}},
      {.key = "rip_up_clear_terminals", .flag = "--rip-up-clear-terminals", .off_flag = "--no-rip-up-clear-terminals",
       .also = "rip_up_local_runs,rip_up", .meaning = "what sits on the terminals is cleared",
       QUORVEL_MEMBER(rip_up_clear_terminals), QUORVEL_INTO(clear_terminals), .stage = true,
       .line = 72, .travel = ClusterTravel::RipUp,
       .panel = {.section = ShoveAndRipUp, .place = 5, .label = "Clear terminals",
                 .help = "Clear what sits on the pads."}},
      {.key = "rip_up_path_cut", .flag = "--rip-up-path-cut", .off_flag = "--no-rip-up-path-cut",
       .also = "rip_up_local_runs,rip_up", .meaning = "cut along the refused path", QUORVEL_MEMBER(rip_up_path_cut),
       QUORVEL_INTO(path_cut), .stage = true,
       .line = 73, .travel = ClusterTravel::RipUp,
       .panel = {.section = ShoveAndRipUp, .place = 6, .label = "Cut along the path",
                 .help = "Cut along the refused path."}},
      {.key = "rip_up_joint", .flag = "--rip-up-joint", .off_flag = "--no-rip-up-joint",
       .also = "rip_up_local_runs,rip_up", .meaning = "the blockers are ripped jointly", QUORVEL_MEMBER(rip_up_joint),
       QUORVEL_INTO(joint), .stage = true,
       .line = 74, .travel = ClusterTravel::RipUp,
       .panel = {.section = ShoveAndRipUp, .place = 7, .label = "Rip blockers jointly",
                 .help = "All of them in one transaction."}},
      {.key = "rip_up_blocker_rank", .flag = "--rip-up-blocker-rank", .form = SettingForm::Unsigned, .lowest = 1,
       .highest = 1024, .also = "rip_up", .meaning = "which blocker is ripped first",
       QUORVEL_SELECTOR_TEXTS("--rip-up-blocker-rank", 1024), QUORVEL_MEMBER(rip_up_blocker_rank),
       QUORVEL_INTO(blocker_rank), .stage = true,
       .line = 75, .travel = ClusterTravel::RipUpHeld,
       .panel = {.section = ShoveAndRipUp, .place = 8, .label = "Blocker rank", .help = "Which blocker goes first.",
                 .control = PanelControl::Clamped}},
      {.key = "rip_up_victim_count", .flag = "--rip-up-victim-count", .form = SettingForm::Unsigned, .lowest = 1,
       .highest = 1024, .also = "rip_up", .meaning = "how many blockers a transaction rips",
       QUORVEL_SELECTOR_TEXTS("--rip-up-victim-count", 1024), QUORVEL_MEMBER(rip_up_victim_count),
       QUORVEL_INTO(victim_count), .stage = true,
       .line = 76, .travel = ClusterTravel::RipUpHeld,
       .panel = {.section = ShoveAndRipUp, .place = 9, .label = "Victims", .help = "Blockers a transaction rips.",
                 .control = PanelControl::Clamped}},
      {.key = "rip_up_queue_depth", .flag = "--rip-up-queue-depth", .form = SettingForm::Unsigned, .lowest = 1,
       .highest = 8, .also = "rip_up", .meaning = "transactions in a chain",
       QUORVEL_SELECTOR_TEXTS("--rip-up-queue-depth", 8), QUORVEL_MEMBER(rip_up_queue_depth),
       QUORVEL_INTO(queue_depth), .stage = true,
       .line = 77, .travel = ClusterTravel::ClusterOwn,
       .panel = {.section = ShoveAndRipUp, .place = 10, .label = "Queue depth", .help = "Transactions in a chain.",
                 .control = PanelControl::Clamped}},
      {.key = "rip_up_queue_branching", .flag = "--rip-up-queue-branching", .form = SettingForm::Unsigned,
       .lowest = 1, .highest = 8, .also = "rip_up", .meaning = "alternatives tried at each step",
       QUORVEL_SELECTOR_TEXTS("--rip-up-queue-branching", 8), QUORVEL_MEMBER(rip_up_queue_branching),
       QUORVEL_INTO(queue_branching), .stage = true,
       .line = 78, .travel = ClusterTravel::ClusterOwn,
       .panel = {.section = ShoveAndRipUp, .place = 11, .label = "Queue branching",
                 .help = "Alternatives at each step.", .control = PanelControl::Clamped}},
      {.key = "rip_up_queue_capacity", .flag = "--rip-up-queue-capacity", .form = SettingForm::Unsigned,
       .lowest = 1, .highest = 32, .also = "rip_up", .meaning = "chains kept at once",
       QUORVEL_SELECTOR_TEXTS("--rip-up-queue-capacity", 32), QUORVEL_MEMBER(rip_up_queue_capacity),
       QUORVEL_INTO(queue_capacity), .stage = true,
       .line = 79, .travel = ClusterTravel::ClusterOwn,
       .panel = {.section = ShoveAndRipUp, .place = 12, .label = "Queue capacity", .help = "Chains kept at once.",
                 .control = PanelControl::Clamped}},
      {.key = "rip_up_workers", .flag = "--rip-up-workers", .form = SettingForm::Unsigned, .highest = 64,
       .zero = "automatic: one per helper thread of the machine, at most eight",
       .meaning = "rip-up transactions searched at once",
       .missing = "--rip-up-workers requires a whole number, 0 for automatic (at most eight)",
       .bad_code = "CLI_BAD_RIP_UP_SELECTOR", .bad = "--rip-up-workers requires a value from 0 to 64",
       QUORVEL_MEMBER(rip_up_workers), QUORVEL_INTO(rip_up_workers), .stage = true,
       .line = 80, .travel = ClusterTravel::RipUpHeld,
       .panel = {.section = ShoveAndRipUp, .place = 13, .label = "Rip-up workers", .help = "Searches at once.",
                 .control = PanelControl::Clamped}},
      {.key = "rip_up_deepening", .flag = "--rip-up-deepening", .form = SettingForm::Unsigned, .highest = 8,
       .also = "rip_up", .zero = "never deepened", .meaning = "the queue is deepened this many times when nothing gains",
       .missing = "--rip-up-deepening requires the deepest queue depth, 1 to 8", .bad_code = "CLI_BAD_RIP_UP_SELECTOR",
       .bad = "--rip-up-deepening requires the deepest queue depth, 1 to 8", .typed_lowest = 1,
       QUORVEL_MEMBER(rip_up_deepening), QUORVEL_INTO(deepening), .stage = true,
       .line = 81, .travel = ClusterTravel::RipUpAboveZero,
       .panel = {.section = ShoveAndRipUp, .place = 14, .label = "Deepening", .help = "Deepen when nothing gains.",
                 .control = PanelControl::Clamped}},
      {.key = "rip_up_history", .flag = "--rip-up-history", .off_flag = "--no-rip-up-history", .also = "rip_up",
       .meaning = "the open connections are ordered by their refusal history", QUORVEL_MEMBER(rip_up_history),
       QUORVEL_INTO(history), .stage = true,
       .line = 82, .travel = ClusterTravel::RipUp,
       .panel = {.section = ShoveAndRipUp, .place = 15, .label = "Order by refusal history",
                 .help = "Most refused first."}},

      // Finishing details.
      {.key = "finish_tidy", .flag = "--tidy", .off_flag = "--no-tidy", .meaning = "copper that joins nothing is removed first",
       QUORVEL_MEMBER(finish_tidy),
       .line = 83, .travel = ClusterTravel::Home,
       .panel = {.section = FinishingDetails, .place = 2, .label = "Tidy first",
                 .help = "Remove copper that joins nothing."}},
      {.key = "finish_merge", .flag = "--merge", .off_flag = "--no-merge", .meaning = "collinear pieces are merged",
       QUORVEL_MEMBER(finish_merge),
       .line = 84, .travel = ClusterTravel::Home,
       .panel = {.section = FinishingDetails, .place = 3, .label = "Merge collinear pieces",
                 .help = "One piece where several run straight."}},
      {.key = "finish_wrap", .flag = "--wrap", .off_flag = "--no-wrap",
       .meaning = "corners are wrapped round their obstacles", QUORVEL_MEMBER(finish_wrap),
       .line = 85, .travel = ClusterTravel::Home,
       .panel = {.section = FinishingDetails, .place = 4, .label = "Wrap corners", .help = "Round their obstacles."}},
      {.key = "finish_segments", .flag = "--output-mode", .form = SettingForm::Word,
       .meaning = "arcs are written as straight pieces (--output-mode segments)",
       .missing = "--output-mode requires arcs or segments", .bad_code = "CLI_BAD_OUTPUT_MODE",
       .bad = "--output-mode must be arcs or segments", .words = kOutputWords, QUORVEL_MEMBER(finish_segments),
       .line = 86, .travel = ClusterTravel::Home,
       .panel = {.section = FinishingDetails, .place = 5, .label = "Arcs as straight pieces",
                 .help = "For outputs without arcs."}},
      {.key = "finish_chord_error_nm", .flag = "--chord-error", .form = SettingForm::Nanometres, .highest = kLength,
       .meaning = "the largest chord error of those pieces", QUORVEL_LENGTH_TEXTS("--chord-error"),
       QUORVEL_MEMBER(finish_chord_error_nm),
       .line = 87, .travel = ClusterTravel::Home,
       .panel = {.section = FinishingDetails, .place = 6, .label = "Chord error (mm)", .help = "Their largest error.",
                 .control = PanelControl::Nanometres}},
      {.key = "finish_fit_tolerance_nm", .flag = "--fit-tolerance", .form = SettingForm::Nanometres,
       .highest = kLength, .meaning = "the fit tolerance of the spline styles", QUORVEL_LENGTH_TEXTS("--fit-tolerance"),
       QUORVEL_MEMBER(finish_fit_tolerance_nm),
       .line = 88, .travel = ClusterTravel::Home,
       .panel = {.section = FinishingDetails, .place = 7, .label = "Fit tolerance (mm)",
                 .help = "For the spline styles.", .control = PanelControl::Nanometres}},

      // Runs and their records.
      {.key = "density_cell_nm", .flag = "--density-cell", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "the grid step", .meaning = "the density map's cell", QUORVEL_LENGTH_TEXTS("--density-cell"),
       QUORVEL_MEMBER(density_cell_nm),
       .line = 89, .travel = ClusterTravel::Home,
       .panel = {.section = Runs, .place = 1, .label = "Density cell (mm)", .help = "0 is the grid step.",
                 .control = PanelControl::Nanometres}},
      {.key = "use_board_rules", .flag = "--use-board-rules", .off_flag = "--ignore-board-rules",
       .meaning = "the board's own project rules and <board>.rules.lua are read", QUORVEL_MEMBER(use_board_rules),
       .line = 93, .travel = ClusterTravel::Home,
       .panel = {.section = Runs, .place = 5, .label = "Read the board's rules.lua",
                 .help = "<board>.rules.lua beside the board.", .reloads_rules = true}},
  };
  return rows;
}
// clang-format on
#pragma GCC diagnostic pop

#undef QUORVEL_MEMBER
#undef QUORVEL_MILLIMETRES
#undef QUORVEL_TEXT
#undef QUORVEL_INTO
#undef QUORVEL_INTO_NOT
#undef QUORVEL_INTO_ABOVE_ZERO
#undef QUORVEL_LENGTH_TEXTS
#undef QUORVEL_SELECTOR_TEXTS

// A row is found by its key, or by its flag when no text carries it.
const std::unordered_map<std::string_view, const RoutingSetting*>& Index() {
  // A static filled by a lambda that runs once, on the first lookup; the language makes that first
  // run safe when several threads arrive together. The map holds pointers to the rows and no
  // copies, so a change that made Rows return a fresh vector would leave them dangling.
  static const std::unordered_map<std::string_view, const RoutingSetting*> index = [] {
    std::unordered_map<std::string_view, const RoutingSetting*> rows;
    for (const RoutingSetting& row : Rows()) {
      // emplace keeps the first entry of a repeated name, so two rows with the same key would
      // leave the later one unreachable by it. Keys are written with underscores and flags begin
      // with two dashes, which lets both share one map without clashing.
      rows.emplace(row.key.empty() ? row.flag : row.key, &row);
      // For a row without a key the flag was entered just above, and this second emplace changes
      // nothing. The empty test keeps "" out of the map.
      if (!row.flag.empty()) rows.emplace(row.flag, &row);
      // The off flag leads to the same row as the flag: "--skip-shove" and "--shove" both find the
      // shove row. Which of the two was asked for is not recorded here, so the caller has to
      // compare the spelling.
      if (!row.off_flag.empty()) rows.emplace(row.off_flag, &row);
    }
    return rows;
  }();
  return index;
}

}  // namespace

// The span looks into the static table and stays valid for the rest of the program. Rows come in
// table order, which groups them by subject and is not the order of their line numbers.
std::span<const RoutingSetting> RoutingSettings() { return Rows(); }

// Looks in the shared index, so a flag or an off flag finds its row here as well as a key does.
// RoutingSettingByFlag is built on that, and it is how the rows with an empty key are reached. An
// unknown name gives null, which a caller must test before using the row.
const RoutingSetting* RoutingSettingByKey(std::string_view key) {
  const auto found = Index().find(key);
  return found == Index().end() ? nullptr : found->second;
}

// The index also answers to keys, so the match is checked against the row's two flags. "shove"
// finds a row but is neither of its flags and gives null; "--shove" and "--skip-shove" both return
// the row. For a switch the caller must still compare with off_flag to know which way it was set.
const RoutingSetting* RoutingSettingByFlag(std::string_view flag) {
  const RoutingSetting* row = RoutingSettingByKey(flag);
  return row != nullptr && (row->flag == flag || row->off_flag == flag) ? row : nullptr;
}

// Rounds to the nearest nanometre, halves away from zero. Many decimal fractions have no exact
// double, and cutting off the product could lose a whole nanometre; 0.25 mm gives 250000. The
// product must fit a signed 64-bit number, as llround gives no defined value beyond that.
std::int64_t SettingNanometres(double millimetres) { return std::llround(millimetres * 1000000.0); }

// The reverse of SettingNanometres for the set lambda of a millimetre row: 250000 becomes 0.25,
// and converting that again gives 250000. The divisor is a double, so parts of a millimetre
// survive; whole-number division would make 250000 into 0.
double SettingMillimetres(std::int64_t nanometres) { return static_cast<double>(nanometres) / 1000000.0; }

// Sets a member from a signed number, the counterpart of the row's exact lambda. The set lambda
// takes an unsigned number, so -500 travels as 18446744073709551116, and the cast inside Member or
// the millimetre lambda turns it back into -500. No bounds are applied, so the caller answers for
// the range; a bool member becomes true for any value but 0.
void SetExact(const RoutingSetting& row, ProductSettings& settings, std::int64_t value) {
  row.set(settings, static_cast<std::uint64_t>(value));
}

// Brings a number into the row's range without touching the record. With 1 to 32 for
// routing_passes, 0 becomes 1 and 100 becomes 32. A negative member has already become 0 in Whole,
// so it ends at the row's lowest. std::clamp requires that lowest is not above highest, so a new
// row that states a lowest must state a highest that is at least as large.
std::uint64_t WithinBounds(const RoutingSetting& row, std::uint64_t value) {
  return std::clamp(value, row.lowest, row.highest);
}

// Settles how many nets are searched at once, with 0 standing for the machine's own count. The row
// is used without a null test, so the table must keep a row with the key net_workers. That row's
// into lambda calls this function, which looks the row up again; this works because the lambda
// runs after Rows has been built, never while it is being built.
std::int64_t NetWorkersFor(const ProductSettings& settings) {
  const RoutingSetting& row = *RoutingSettingByKey("net_workers");
  // A negative count arrives here as 0 and is therefore treated as automatic, not refused. A count
  // above the row's highest is lowered: 100 becomes 64.
  const std::uint64_t asked = WithinBounds(row, row.get(settings));
  // The automatic count is capped by the row as well, because HelperThreads knows nothing of that
  // bound. An asked 5 gives 5; an asked 0 gives 12 where HelperThreads says 12, and 64 where it
  // says 100.
  return static_cast<std::int64_t>(asked > 0 ? asked : std::min(HelperThreads(), row.highest));
}

// Applies the rows that are not marked stage to the grid router's options. The into lambdas take
// the larger combined options, so the caller's part is moved into a temporary of that type,
// filled, and moved back. A value written outside the BoardRoutingOptions part is lost with the
// temporary, so such a row needs the stage mark and ApplyStageSettings.
void ApplyGridSettings(const ProductSettings& settings, pipeline::BoardRoutingOptions& options) {
  Options combined;
  // The caller's values go in before the rows run, because some rows leave a field alone:
  // escape_via_cost_nm and history_cost_nm write only when above 0. Starting from a fresh record
  // would replace the caller's values with defaults in those cases.
  static_cast<pipeline::BoardRoutingOptions&>(combined) = std::move(options);
  for (const RoutingSetting& row : Rows()) {
    // Rows without an into lambda, such as clearance_mm or the finishing rows, are passed over;
    // calling a null one would crash. The values written here are the bounded ones where the row's
    // lambda applies WithinBounds, while via_cost_mm goes through as it stands.
    if (row.into != nullptr && !row.stage) row.into(row, settings, combined);
  }
  // Until this line the caller's options are in a moved-from state, so nothing above may read
  // them.
  options = std::move(static_cast<pipeline::BoardRoutingOptions&>(combined));
}

// Applies the rows marked stage, which cover the fanouts and the work after the grid router. It
// writes straight into the caller's options and does not run the grid rows, so a caller that wants
// both sets must also call ApplyGridSettings on the same options. Fields that no stage row names
// keep what the caller put there.
void ApplyStageSettings(const ProductSettings& settings, pipeline::CombinedRoutingOptions& options) {
  for (const RoutingSetting& row : Rows()) {
    // Each lambda sees the full settings, so a row may depend on another member: hand_over_residue
    // = yes still gives false when rip_up is on. Since they read settings and not the options
    // being filled, the order of the rows does not matter for this.
    if (row.into != nullptr && row.stage) row.into(row, settings, options);
  }
  // One setting for both via minimisations: the grid stage's and the one
  // after the route, which would otherwise stay on when the setting says no.
  options.minimise_routed_vias = settings.minimise_vias;
}

// Sets the switches named in a comma-separated list, the form of the rows' also and off_also.
// "rip_up_local_runs,rip_up" with on sets both members to true; an empty list does nothing. Spaces
// are not trimmed, so a name after ", " would not be found. The function does not follow the also
// list of the rows it sets, so a list must name each switch it needs.
void SetSwitches(ProductSettings& settings, std::string_view keys, bool on) {
  while (!keys.empty()) {
    const std::size_t comma = keys.find(',');
    // Without a comma the position is npos, and substr then takes the whole rest, so the last name
    // needs no special case. An unknown name is skipped without a sign. The row's form is not
    // checked: a name that belongs to a number would set that number to 1 or 0.
    if (const RoutingSetting* row = RoutingSettingByKey(keys.substr(0, comma))) row->set(settings, on ? 1 : 0);
    if (comma == std::string_view::npos) break;
    // Drops the name and its comma. After a trailing comma nothing is left, and the loop condition
    // ends the walk.
    keys.remove_prefix(comma + 1);
  }
}

// Writes a value, in the form that get returns, as command-line text. What comes back depends on
// the row's form: the flag itself for a switch, but only the part after the flag for a word or a
// number.
std::string FlagValueText(const RoutingSetting& row, std::uint64_t value) {
  switch (row.form) {
    case SettingForm::Switch:
      // A switch has no value of its own, so the choice lies in which flag is given: shove gives
      // "--shove" for 1 and "--skip-shove" for 0. A row without an off flag, such as escape_bga,
      // gives empty text for 0, and the caller must then leave the argument out.
      return std::string(value != 0 ? row.flag : row.off_flag);
    case SettingForm::Word:
      // A number past the words gives empty text, unlike WordOf, which falls back to the built-in
      // value's word. With the output words, 1 gives "segments" and 2 gives nothing.
      return value < row.words.size() ? std::string(row.words[value]) : std::string();
    default:
      // Lengths come out in whole nanometres because get has already converted the millimetre
      // members: a trace width of 0.25 mm is written as 250000. The value is not held to the row's
      // bounds here.
      return std::to_string(value);
  }
}

}  // namespace router::app
