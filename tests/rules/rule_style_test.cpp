/*
 * Checks the round trip of the style settings: StyleRecords writes them as rule records, and
 * DeriveStyle reads a registry of records back into settings. StyleThroughRegistry does both in
 * one call and applies script declarations in between; Through wraps it for tests that declare
 * something. The tests rely on the fixed order of the records, picking them by index. Beyond the
 * plain round trip they cover values outside their bounds, words and kinds that do not fit, and
 * margin lists that no geometric series can express.
 */
#include "rules/rule_style.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rules_test_support.h"

namespace router::rules {
namespace {

using routing::CurveMode;
using routing::CurveStrategy;
using testing::ExpectSettingsRecord;
using testing::SetParameter;
using Margins = std::vector<std::int64_t>;

// Builds what a script's rule{} would give, without running Lua. The source is a fixed text.
Declaration Declare(std::string id, Parameters parameters) {
  Declaration declaration;
  declaration.id = std::move(id);
  declaration.parameters = std::move(parameters);
  declaration.source = "script:board.rules.lua:1";
  return declaration;
}

Declaration Disable(std::string id) {
  Declaration declaration = Declare(std::move(id), {});
  declaration.disable = true;
  return declaration;
}

// The set is a local that lives until the settings are returned, so the pointer stays valid during
// the call.
StyleSettings Through(const StyleSettings& settings, std::vector<Declaration> declarations) {
  DeclarationSet set;
  set.declarations = std::move(declarations);
  return StyleThroughRegistry(settings, &set);
}

// Pins the ids, their order and every default value. A changed default in StyleSettings has to be
// changed in this table as well.
TEST(StyleRecords, DefaultsGiveSixRecordsInOrderThatReadBackAsTheDefaults) {
  const std::vector<RuleRecord> records = StyleRecords(StyleSettings{}, "default");
  const std::vector<std::pair<std::string, Parameters>> expected = {
      {"style.finishing",
       {{"chain", NameValue("fillet")},
        {"merge_collinear", FlagValue(true)},
        {"taut", FlagValue(false)},
        {"wrap", FlagValue(true)},
        {"features", FlagValue(false)},
        {"maximum_joins", CountValue(100000)}}},
      {"style.pad_neck_protection", {{"enabled", FlagValue(true)}}},
      {"style.curve",
       {{"mode", NameValue("prefer")},
        {"strategy", NameValue("fillet")},
        {"target_radius", LengthValue(500000)},
        {"minimum_radius", LengthValue(100000)},
        {"minimum_arc_length", LengthValue(20000)},
        {"maximum_tangent_error_ppm", CountValue(10000)},
        {"cover_target_error", LengthValue(1000)},
        {"maximum_corners", CountValue(4096)},
        {"clothoid_steps", CountValue(4)},
        {"fit_tolerance", LengthValue(1000)},
        {"chaikin_iterations", CountValue(4)}}},
      {"style.arc_output",
       {{"tessellate", FlagValue(false)}, {"chord_error", LengthValue(2000)}, {"exact_grid", LengthValue(0)}}},
      {"style.tangent",
       {{"margin", LengthValue(2000)},
        {"margin_steps", CountValue(3)},
        {"margin_growth", CountValue(4)},
        {"iteration_budget", CountValue(256)},
        {"maximum_runs", CountValue(4096)}}},
      {"style.tidy", {{"enabled", FlagValue(true)}}},
  };
  // The loop indexes expected by the position in records, so the sizes must agree before it
  // starts.
  ASSERT_EQ(records.size(), expected.size());
  Registry registry;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(records[i].id, expected[i].first);
    EXPECT_EQ(records[i].parameters, expected[i].second);
    ExpectSettingsRecord(records[i], RuleZone::style, "default", "");
    (void)registry.Add(records[i]);
  }
  // Four ways to the defaults: the default records, an empty registry, no declaration set and an
  // empty one.
  EXPECT_EQ(DeriveStyle(registry), StyleSettings{});
  EXPECT_EQ(DeriveStyle(Registry{}), StyleSettings{});
  EXPECT_EQ(StyleThroughRegistry(StyleSettings{}, nullptr), StyleSettings{});
  EXPECT_EQ(Through(StyleSettings{}, {}), StyleSettings{});
}

// No field keeps its default, and the numbers 1 to 15 are nearly all used once, so a field that is
// dropped or mixed up with another breaks the equality.
TEST(StyleRecords, EveryFieldChangedPassesTheRegistry) {
  StyleSettings settings;
  settings.chain = "arc,chamfer";
  settings.curve = {CurveMode::RequireCurves, CurveStrategy::Tangent, 1, 2, 3, 4, 5, 6};
  settings.merge_collinear = false;
  settings.taut = true;
  settings.wrap = false;
  settings.features = true;
  settings.tessellate = true;
  settings.chord_error = 7;
  settings.exact_grid = 8;
  settings.pad_neck_protection = false;
  // The multipliers 1, 2, 4 are a series of 3 steps with growth 2, so they come back from those
  // two numbers alone.
  settings.tangent = {9, {1, 2, 4}, 10, 11};
  settings.clothoid_steps = 12;
  settings.fit_tolerance = 13;
  settings.chaikin_iterations = 14;
  settings.maximum_joins = 15;
  settings.tidy = false;
  EXPECT_EQ(StyleThroughRegistry(settings, nullptr), settings);

  // Off is checked on its own, because the settings above could hold just one mode.
  settings.curve.mode = CurveMode::Off;
  EXPECT_EQ(StyleThroughRegistry(settings, nullptr).curve.mode, CurveMode::Off);
  // Enum values cast from 7 and 5 must still be written as a word. They become prefer and fillet,
  // the same words as the defaults.
  settings.curve.mode = static_cast<CurveMode>(7);
  settings.curve.strategy = static_cast<CurveStrategy>(5);
  // Index 2 is style.curve in the order fixed by the first test.
  const Parameters curve = StyleRecords(settings, "s")[2].parameters;
  EXPECT_EQ(curve.at("mode"), NameValue("prefer"));
  EXPECT_EQ(curve.at("strategy"), NameValue("fillet"));
}

// Margins are stored as a number of steps and a growth, from which the series 1, g, g*g and so on
// is rebuilt. A list that this does not reproduce is also stored whole in the margins parameter.
TEST(StyleRecords, MarginListsTheSeriesCannotHoldAreCarriedWhole) {
  struct Case {
    Margins margins;
    // The length of the list.
    std::int64_t steps;
    // The second margin divided by the first in whole numbers: {2, 7} gives 3. It is 1 where there
    // is no second margin, where the first is 0, and where the quotient is negative, as in {-3,
    // 9}.
    std::int64_t growth;
    // True when the list goes into the record as well. {2, 6, 18} needs it because the series for
    // 3 steps and growth 3 is 1, 3, 9.
    bool carried;
    // What is read back. An empty list returns as {1}, since a series has at least one step.
    Margins back;
  };
  // The ten powers of two and {1, 32} are true series but beyond the bounds on steps and growth,
  // so they are carried too. The series stops at 8 steps, as the last case shows.
  const Case cases[] = {
      {{}, 0, 1, false, {1}},
      {{1}, 1, 1, false, {1}},
      {{1, 4, 16}, 3, 4, false, {1, 4, 16}},
      {{2, 7}, 2, 3, true, {2, 7}},
      {{0, 5}, 2, 1, true, {0, 5}},
      {{-3, 9}, 2, 1, true, {-3, 9}},
      {{2, 6, 18}, 3, 3, true, {2, 6, 18}},
      {{1, 2, 4, 8, 16, 32, 64, 128, 256, 512}, 10, 2, true, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}},
      {{1, 32}, 2, 32, true, {1, 32}},
      // Longer than any carried list: the bounded series.
      {Margins(kMostCarriedMargins + 1, 1), static_cast<std::int64_t>(kMostCarriedMargins) + 1, 1, false,
       Margins(8, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.margins));
    StyleSettings settings;
    settings.tangent.margin_multipliers = c.margins;
    // Index 4 is style.tangent.
    const Parameters tangent = StyleRecords(settings, "s")[4].parameters;
    EXPECT_EQ(tangent.at("margin_steps"), CountValue(c.steps));
    EXPECT_EQ(tangent.at("margin_growth"), CountValue(c.growth));
    EXPECT_EQ(tangent.contains("margins"), c.carried);
    EXPECT_EQ(StyleThroughRegistry(settings, nullptr).tangent.margin_multipliers, c.back);
  }

  // A script that declares other steps or growth gets its series.
  StyleSettings settings;
  settings.tangent.margin_multipliers = {2, 6, 18};
  // Steps 2 from the script with the recorded growth 3 give 1, 3. Were the carried list still
  // used, the declaration would have no effect.
  EXPECT_EQ(Through(settings, {Declare("style.tangent", {{"margin_steps", CountValue(2)}})}).tangent.margin_multipliers,
            (Margins{1, 3}));
  EXPECT_EQ(
      Through(settings, {Declare("style.tangent", {{"margin_growth", CountValue(2)}})}).tangent.margin_multipliers,
      (Margins{1, 2, 4}));
  // A carried list with a text that is no integer is not used.
  Registry registry;
  // The returned vector lives for the whole loop and nobody else holds it, so its records can be
  // moved out.
  for (RuleRecord& record : StyleRecords(settings, "s")) (void)registry.Add(std::move(record));
  SetParameter(registry, "style.tangent", "margins", NamesValue({"2", "6x", "18"}));
  // One bad text, "6x", drops the whole list and not just its entry; steps 3 and growth 3 then
  // give 1, 3, 9.
  EXPECT_EQ(DeriveStyle(registry).tangent.margin_multipliers, (Margins{1, 3, 9}));
}

// Out-of-range settings are pulled to the nearest bound: the budget to 1 at the least and 100000
// at the most, the runs to 1000000 at the most, and the margin to between 0 and 1000000.
TEST(StyleFromRegistry, TangentSearchValuesAreBounded) {
  StyleSettings settings;
  settings.tangent.iteration_budget = 0;
  settings.tangent.maximum_runs = 5000000;
  settings.tangent.margin_nm = -5;
  StyleSettings back = StyleThroughRegistry(settings, nullptr);
  EXPECT_EQ(back.tangent.iteration_budget, 1u);
  EXPECT_EQ(back.tangent.maximum_runs, 1000000u);
  EXPECT_EQ(back.tangent.margin_nm, 0);
  settings.tangent.margin_nm = 3000000;
  // The largest unsigned value does not fit a signed count. It must end at the upper bound, not
  // wrap to a negative number and end at the lower one.
  settings.tangent.iteration_budget = std::numeric_limits<std::uint64_t>::max();
  back = StyleThroughRegistry(settings, nullptr);
  EXPECT_EQ(back.tangent.margin_nm, 1000000);
  EXPECT_EQ(back.tangent.iteration_budget, 100000u);
}

// A disabled record gives the defaults for everything it holds, not the values the settings came
// with.
TEST(StyleFromRegistry, DeclarationsChangeOrDisableTheRecords) {
  StyleSettings settings;
  settings.curve = {CurveMode::Off, CurveStrategy::Tangent, 1, 2, 3, 4, 5, 6};
  settings.clothoid_steps = 1;
  settings.fit_tolerance = 1;
  settings.chaikin_iterations = 1;
  settings.tidy = false;
  StyleSettings back = Through(settings, {Disable("style.curve"), Disable("style.tidy")});
  EXPECT_EQ(back.curve, routing::CurvePolicy{});
  // These three are separate members of StyleSettings but are stored in style.curve, so disabling
  // that record resets them too.
  EXPECT_EQ(back.clothoid_steps, 4);
  EXPECT_EQ(back.fit_tolerance, 1000);
  EXPECT_EQ(back.chaikin_iterations, 4);
  EXPECT_TRUE(back.tidy);

  // Words match exactly, case included. An unknown mode gives PreferCurves, not the Off of the
  // settings, and an unknown strategy gives Fillet. The parameter that is not declared keeps its
  // value from the settings.
  const struct {
    Parameters declared;
    CurveMode mode;
    CurveStrategy strategy;
  } words[] = {
      {{{"mode", NameValue("Require")}}, CurveMode::PreferCurves, CurveStrategy::Tangent},
      {{{"mode", NameValue("prefer_curves")}}, CurveMode::PreferCurves, CurveStrategy::Tangent},
      {{{"mode", NameValue("require")}}, CurveMode::RequireCurves, CurveStrategy::Tangent},
      {{{"strategy", NameValue("Tangent")}}, CurveMode::Off, CurveStrategy::Fillet},
  };
  for (const auto& w : words) {
    back = Through(settings, {Declare("style.curve", w.declared)});
    // Each case declares one parameter, so the first is the word under test.
    EXPECT_EQ(back.curve.mode, w.mode) << ParameterText(w.declared.begin()->second);
    EXPECT_EQ(back.curve.strategy, w.strategy) << ParameterText(w.declared.begin()->second);
  }
}

// A parameter of the wrong kind reads as empty, false or zero and does not fall back to its
// default: chain becomes "" rather than fillet, and tidy becomes false although its default is
// true.
TEST(StyleFromRegistry, ValuesOfOtherKindsReadAsNothing) {
  Registry registry;
  for (RuleRecord& record : StyleRecords(StyleSettings{}, "s")) (void)registry.Add(std::move(record));
  SetParameter(registry, "style.finishing", "chain", CountValue(3));
  SetParameter(registry, "style.finishing", "taut", NameValue("true"));
  SetParameter(registry, "style.finishing", "maximum_joins", CountValue(-4));
  SetParameter(registry, "style.curve", "target_radius", FlagValue(true));
  SetParameter(registry, "style.curve", "mode", FlagValue(true));
  SetParameter(registry, "style.tangent", "margin_growth", NameValue("4"));
  SetParameter(registry, "style.tidy", "enabled", CountValue(1));
  const StyleSettings style = DeriveStyle(registry);
  EXPECT_EQ(style.chain, "");
  EXPECT_FALSE(style.taut);
  EXPECT_EQ(style.maximum_joins, 0u);
  EXPECT_EQ(style.curve.target_radius, 0);
  EXPECT_EQ(style.curve.mode, CurveMode::PreferCurves);
  // The name "4" is not a count, so growth reads as nothing and is held to 1; with the 3 default
  // steps that gives 1, 1, 1.
  EXPECT_EQ(style.tangent.margin_multipliers, (Margins{1, 1, 1}));
  EXPECT_FALSE(style.tidy);
}

}  // namespace
}  // namespace router::rules
