/*
 * Six records carry a finishing style out to the registry and back: StyleRecords files settings
 * under a record id and parameter name, and DeriveStyle looks up the same pairs of strings. The
 * two functions must therefore change together, because a name the reader does not find falls back
 * to a default without an error. Values are written unbounded and held to their ranges on reading.
 * StyleThroughRegistry chains the two, applying script declarations in between. The margin
 * multipliers are the one setting with two written forms, a geometric series and, where that falls
 * short, the literal list.
 */
#include "rules/rule_style.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "rules/rule_tuning.h"

namespace router::rules {
namespace {

using routing::CurveMode;
using routing::CurveStrategy;

// Reader::Integer passes these two as its range, which makes the clamp in Read change nothing;
// kMost also caps unsigned values before they become signed.
constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

// The series' bounds when read back: 16^7 is its largest entry.
constexpr std::int64_t kMostMarginSteps = 8;
constexpr std::int64_t kMostMarginGrowth = 16;

// The returned reference points into `out` and would dangle if a later append reallocated it;
// StyleRecords reserves room for its six records and finishes with one record before appending the
// next.
RuleRecord& Style(std::vector<RuleRecord>& out, std::string id, std::string kernel, std::string description,
                  std::string_view source) {
  return out.emplace_back(
      WeightedRecord(std::move(id), RuleZone::style, std::move(kernel), std::move(description), source, ""));
}

// These three words are the ones CurveModeFromRecordText compares against, so a new mode needs a
// word in both functions or it comes back as PreferCurves.
std::string_view CurveModeRecordText(CurveMode mode) {
  switch (mode) {
    case CurveMode::Off:
      return "off";
    case CurveMode::RequireCurves:
      return "require";
    default:
      return "prefer";
  }
}

// Unknown text falls through to PreferCurves, and so does the empty text that Reader::Text gives
// for a value that is not a string.
CurveMode CurveModeFromRecordText(const std::string& text) {
  if (text == "off") return CurveMode::Off;
  if (text == "require") return CurveMode::RequireCurves;
  return CurveMode::PreferCurves;
}

// The ratio of the second multiplier to the first, or 1 when there is none.
std::int64_t Growth(const std::vector<std::int64_t>& margins) {
  // The test on the first entry keeps the division from meeting zero. Division drops the
  // remainder: {1, 4, 16} gives 4, while {2, 5} gives 2, a ratio that does not rebuild the list,
  // which SeriesHolds then detects.
  if (margins.size() < 2 || margins[0] <= 0) return 1;
  return margins[1] / margins[0];
}

// Starts at 1 whatever the original list started at: 3 steps with growth 4 give {1, 4, 16}. Zero
// or fewer steps give an empty list.
std::vector<std::int64_t> Series(std::int64_t steps, std::int64_t growth) {
  std::vector<std::int64_t> margins;
  std::int64_t margin = 1;
  for (std::int64_t i = 0; i < steps; ++i) {
    margins.push_back(margin);
    // The product is also formed once after the last entry is stored. With 8 steps and growth 16
    // that is 16^8 = 2^32, well inside 64 bits; callers bound both arguments first, since larger
    // ones could overflow a signed integer.
    margin *= growth;
  }
  return margins;
}

std::int64_t Bounded(std::int64_t value, std::int64_t lower, std::int64_t upper) {
  return std::min(std::max(value, lower), upper);
}

// Whether the series the steps and growth give when read back is the list.
bool SeriesHolds(const std::vector<std::int64_t>& margins) {
  // The same bounds as in DeriveStyle are applied here, so the answer matches what a reader would
  // get. {1, 2, 3} has 3 steps and growth 2, which rebuild {1, 2, 4}, so it does not hold; nine
  // entries fail too, because only 8 steps are rebuilt.
  const auto steps = static_cast<std::int64_t>(margins.size());
  return Series(Bounded(steps, 1, kMostMarginSteps), Bounded(Growth(margins), 1, kMostMarginGrowth)) == margins;
}

// Gives the plain decimal form that Integers parses back, a leading minus included.
std::vector<std::string> DecimalTexts(const std::vector<std::int64_t>& numbers) {
  std::vector<std::string> texts;
  texts.reserve(numbers.size());
  for (const std::int64_t number : numbers) texts.push_back(std::to_string(number));
  return texts;
}

// Nothing when a text is not a whole decimal integer.
std::optional<std::vector<std::int64_t>> Integers(const std::vector<std::string>& texts) {
  std::vector<std::int64_t> numbers;
  for (const std::string& text : texts) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Both tests are needed: the error code catches text without digits and numbers beyond 64
    // bits, and the end pointer catches trailing characters, as in "4x", where parsing stops after
    // the 4. One bad text drops the whole list, so a partly read list is never used.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    numbers.push_back(number);
  }
  return numbers;
}

// Reading a style setting back from the active style records.
class Reader {
 public:
  // Keeps a reference, not a copy, so the registry must outlive the reader.
  explicit Reader(const Registry& registry) : registry_(registry) {}

  // Null covers a missing record, a disabled one and a missing parameter alike, which is why
  // disabling a style record brings its defaults back.
  const ParameterValue* Find(std::string_view id, std::string_view name) const {
    return ActiveParameter(registry_, id, name);
  }

  // Absence leaves `field` as the caller set it, but a value of another kind sets it to false,
  // even where the default is true.
  void Flag(std::string_view id, std::string_view name, bool& field) const {
    const ParameterValue* value = Find(id, name);
    if (value == nullptr) return;
    const bool* flag = Holding<bool>(value);
    field = flag != nullptr && *flag;
  }

  // The text, or the empty text for a value of another kind; nothing when
  // the parameter is missing.
  std::optional<std::string> Text(std::string_view id, std::string_view name) const {
    const ParameterValue* value = Find(id, name);
    if (value == nullptr) return std::nullopt;
    const std::string* text = Holding<std::string>(value);
    return text != nullptr ? *text : std::string();
  }

  // The full 64-bit range stands as bounds, leaving Read's two other rules in force: the fallback
  // when absent, 0 for another kind.
  std::int64_t Integer(std::string_view id, std::string_view name, std::int64_t fallback) const {
    return Read(registry_, id, name, fallback, kLeast, kMost);
  }

  // The fallback is capped at kMost before the cast, since a larger unsigned value would turn
  // negative and then be clamped to 0. A stored -3 reads as 0.
  std::uint64_t Unsigned(std::string_view id, std::string_view name, std::uint64_t fallback) const {
    return static_cast<std::uint64_t>(
        Read(registry_, id, name, static_cast<std::int64_t>(std::min<std::uint64_t>(fallback, kMost)), 0, kMost));
  }

  // Within Reader this name hides the free Bounded above, which clamps a value already at hand;
  // this one looks the value up first.
  std::int64_t Bounded(std::string_view id, std::string_view name, std::int64_t fallback, std::int64_t lower,
                       std::int64_t upper) const {
    return Read(registry_, id, name, fallback, lower, upper);
  }

  // The carried multipliers, when the record still describes them by its
  // steps and growth.
  std::optional<std::vector<std::int64_t>> CarriedMargins() const {
    const auto* texts = Holding<std::vector<std::string>>(Find("style.tangent", "margins"));
    // The size limit is the one StyleRecords writes under. An empty list counts as not carried, so
    // the multipliers come from the series instead.
    if (texts == nullptr || texts->empty() || texts->size() > kMostCarriedMargins) return std::nullopt;
    std::optional<std::vector<std::int64_t>> margins = Integers(*texts);
    if (!margins) return std::nullopt;
    const auto* steps = Holding<std::int64_t>(Find("style.tangent", "margin_steps"));
    const auto* growth = Holding<std::int64_t>(Find("style.tangent", "margin_growth"));
    if (steps == nullptr || growth == nullptr) return std::nullopt;
    // Compares the raw stored numbers, not the bounded ones, so a carried list of ten entries
    // still matches its recorded 10 although a series stops at 8. For {1, 2, 3} the record says 3
    // steps and growth 2; a script that sets growth to 4 breaks the match and gets {1, 4, 16}.
    if (*steps != static_cast<std::int64_t>(margins->size()) || *growth != Growth(*margins)) return std::nullopt;
    return margins;
  }

 private:
  const Registry& registry_;
};

}  // namespace

std::vector<RuleRecord> StyleRecords(const StyleSettings& settings, std::string_view source) {
  std::vector<RuleRecord> out;
  // One slot for each Style call below, which keeps the references taken from them valid while the
  // vector fills; a seventh record needs a larger number.
  out.reserve(6);

  Parameters& finishing = Style(out, "style.finishing", "finishing_chain",
                                "The finishing styles tried in order at each corner, the collinear merge, the taut "
                                "pull and its wraps, and the compound and S-bend features.",
                                source)
                              .parameters;
  finishing["chain"] = NameValue(settings.chain);
  finishing["merge_collinear"] = FlagValue(settings.merge_collinear);
  finishing["taut"] = FlagValue(settings.taut);
  finishing["wrap"] = FlagValue(settings.wrap);
  finishing["features"] = FlagValue(settings.features);
  finishing["maximum_joins"] = UnsignedCountValue(settings.maximum_joins);

  Style(out, "style.pad_neck_protection", "neck_protection",
        "A leg from an SMD pad keeps its straight neck: a corner may be curved, not into the neck (F19-FR-003).", source)
      .parameters["enabled"] = FlagValue(settings.pad_neck_protection);

  const routing::CurvePolicy& curve = settings.curve;
  Parameters& shape =
      Style(out, "style.curve", "curve_shape",
            "The radii, arc length and tangent bound a curve is drawn to; whether a routed board's curves are fillets "
            "at its corners or tangent lines and arcs round its obstacles (strategy fillet or tangent); and the shape "
            "parameters of the clothoid, spline and corner-cutting styles.",
            source)
          .parameters;
  // Mode and strategy travel as words, the rest of this record as numbers, so DeriveStyle must
  // turn exactly these words back into enumerators.
  shape["mode"] = NameValue(std::string(CurveModeRecordText(curve.mode)));
  shape["strategy"] = NameValue(std::string(routing::CurveStrategyName(curve.strategy)));
  shape["target_radius"] = LengthValue(curve.target_radius);
  shape["minimum_radius"] = LengthValue(curve.minimum_radius);
  shape["minimum_arc_length"] = LengthValue(curve.minimum_arc_length);
  shape["maximum_tangent_error_ppm"] = CountValue(curve.maximum_tangent_error_ppm);
  shape["cover_target_error"] = LengthValue(curve.cover_target_error);
  shape["maximum_corners"] = UnsignedCountValue(curve.maximum_corners);
  shape["clothoid_steps"] = CountValue(settings.clothoid_steps);
  shape["fit_tolerance"] = LengthValue(settings.fit_tolerance);
  shape["chaikin_iterations"] = CountValue(settings.chaikin_iterations);

  Parameters& arcs = Style(out, "style.arc_output", "arc_output",
                           "Whether arcs are written as straight pieces within the chord error, for outputs that "
                           "cannot hold arcs; and the grid of an output that holds an arc only with its ends and "
                           "centre on it (a Specctra session, 0 for none), where right-angle fillets are built on "
                           "that grid.",
                           source)
                         .parameters;
  arcs["tessellate"] = FlagValue(settings.tessellate);
  arcs["chord_error"] = LengthValue(settings.chord_error);
  arcs["exact_grid"] = LengthValue(settings.exact_grid);

  const routing::TangentRealisationOptions& tangent = settings.tangent;
  Parameters& search = Style(out, "style.tangent", "tangent_search",
                             "The tangent strategy: each obstacle grown by margin, tried at margin_steps margins each "
                             "margin_growth times the last when the validator refuses a run; a run refused after "
                             "iteration_budget changes of its chain; at most maximum_runs runs.",
                             source)
                           .parameters;
  const std::vector<std::int64_t>& margins = tangent.margin_multipliers;
  search["margin"] = LengthValue(tangent.margin_nm);
  // The true length and ratio are stored even when they exceed the series' bounds, because
  // CarriedMargins checks the list against them.
  search["margin_steps"] = CountValue(static_cast<std::int64_t>(margins.size()));
  search["margin_growth"] = CountValue(Growth(margins));
  search["iteration_budget"] = UnsignedCountValue(tangent.iteration_budget);
  search["maximum_runs"] = UnsignedCountValue(tangent.maximum_runs);
  // The extra list is written just where the series would lose something. An empty list is left
  // out as well: its 0 steps are raised to 1 on reading, which yields the single multiplier 1.
  if (!margins.empty() && margins.size() <= kMostCarriedMargins && !SeriesHolds(margins)) {
    search["margins"] = NamesValue(DecimalTexts(margins));
  }

  Style(out, "style.tidy", "copper_tidy", "Copper that joins nothing is removed before finishing.", source)
      .parameters["enabled"] = FlagValue(settings.tidy);
  return out;
}

// Starts from a default StyleSettings and, up to the tangent part, hands each number's current
// value in as its own fallback, so those defaults are stated in one place, the structs.
StyleSettings DeriveStyle(const Registry& registry) {
  StyleSettings style;
  const Reader read(registry);

  if (std::optional<std::string> chain = read.Text("style.finishing", "chain")) style.chain = std::move(*chain);
  read.Flag("style.finishing", "merge_collinear", style.merge_collinear);
  read.Flag("style.finishing", "taut", style.taut);
  read.Flag("style.finishing", "wrap", style.wrap);
  read.Flag("style.finishing", "features", style.features);
  style.maximum_joins = read.Unsigned("style.finishing", "maximum_joins", style.maximum_joins);

  read.Flag("style.pad_neck_protection", "enabled", style.pad_neck_protection);

  routing::CurvePolicy& curve = style.curve;
  if (const std::optional<std::string> mode = read.Text("style.curve", "mode")) {
    curve.mode = CurveModeFromRecordText(*mode);
  }
  if (const std::optional<std::string> strategy = read.Text("style.curve", "strategy")) {
    // Text other than "tangent", the empty text included, selects fillets.
    curve.strategy = *strategy == "tangent" ? CurveStrategy::Tangent : CurveStrategy::Fillet;
  }
  curve.target_radius = read.Integer("style.curve", "target_radius", curve.target_radius);
  curve.minimum_radius = read.Integer("style.curve", "minimum_radius", curve.minimum_radius);
  curve.minimum_arc_length = read.Integer("style.curve", "minimum_arc_length", curve.minimum_arc_length);
  curve.maximum_tangent_error_ppm =
      read.Integer("style.curve", "maximum_tangent_error_ppm", curve.maximum_tangent_error_ppm);
  curve.cover_target_error = read.Integer("style.curve", "cover_target_error", curve.cover_target_error);
  curve.maximum_corners = read.Unsigned("style.curve", "maximum_corners", curve.maximum_corners);
  style.clothoid_steps = read.Integer("style.curve", "clothoid_steps", style.clothoid_steps);
  style.fit_tolerance = read.Integer("style.curve", "fit_tolerance", style.fit_tolerance);
  style.chaikin_iterations = read.Integer("style.curve", "chaikin_iterations", style.chaikin_iterations);

  read.Flag("style.arc_output", "tessellate", style.tessellate);
  style.chord_error = read.Integer("style.arc_output", "chord_error", style.chord_error);
  style.exact_grid = read.Integer("style.arc_output", "exact_grid", style.exact_grid);

  routing::TangentRealisationOptions& tangent = style.tangent;
  // From here to maximum_runs the fallbacks are literals, not the struct's own values, so a
  // changed default in TangentRealisationOptions has no effect here until it is repeated. Without
  // the record, the margin is 2000 and the multipliers are {1, 4, 16}.
  tangent.margin_nm = read.Bounded("style.tangent", "margin", 2000, 0, 1000000);
  const std::int64_t steps = read.Bounded("style.tangent", "margin_steps", 3, 1, kMostMarginSteps);
  const std::int64_t growth = read.Bounded("style.tangent", "margin_growth", 4, 1, kMostMarginGrowth);
  std::optional<std::vector<std::int64_t>> carried = read.CarriedMargins();
  // A carried list that still matches wins over the series. Otherwise the bounded numbers apply:
  // 12 declared steps with growth 4 become 8 entries, the last 4^7 = 16384.
  tangent.margin_multipliers = carried ? std::move(*carried) : Series(steps, growth);
  tangent.iteration_budget =
      static_cast<std::uint64_t>(read.Bounded("style.tangent", "iteration_budget", 256, 1, 100000));
  tangent.maximum_runs = static_cast<std::uint64_t>(read.Bounded("style.tangent", "maximum_runs", 4096, 1, 1000000));

  read.Flag("style.tidy", "enabled", style.tidy);
  return style;
}

// The round trip runs even without declarations, so the settings come out bounded the same way
// with or without scripts: a tangent margin of 2000000 returns as 1000000. The records go in
// before the declarations, which then have something to change.
StyleSettings StyleThroughRegistry(const StyleSettings& settings, const DeclarationSet* declarations) {
  Registry registry;
  for (RuleRecord& record : StyleRecords(settings, "configuration")) (void)registry.Add(std::move(record));
  if (declarations != nullptr) ApplyDeclarations(registry, *declarations, NetResolver());
  return DeriveStyle(registry);
}

}  // namespace router::rules
