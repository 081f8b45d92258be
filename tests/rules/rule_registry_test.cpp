/*
 * Checks how the rule registry admits records, merges those with an id it already holds, and
 * presents the result as listing lines and trace events. A new id gets its status from the kernel
 * catalogue. A later record with a held id changes parameters within limits set by the rule's
 * kind, or replaces a built-in entry whole, and refusals and overrides are kept as notes. Mark and
 * Note change the same entries that ListRules and EmitRuleListing read, so the calls made before a
 * listing decide what it shows.
 */
#include "rules/rule_registry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <string>
#include <vector>

#include "rules_test_support.h"

namespace router::rules {
namespace {

using testing::Combined;
using testing::Leaf;
using testing::Record;
using Kind = RuleScope::Kind;

// The source steers precedence as well as the texts: an entry whose source starts with builtin:
// gives way to a user record, and notes quote the later record's source.
RuleRecord Clearance(std::int64_t nm, std::string source) {
  return Record("geometry.clearance", "clearance", RuleKind::hard, {{"clearance", LengthValue(nm)}}, std::move(source));
}

// ---------------------------------------------------------------------------
// Add: new entries

TEST(RegistryAdd, NewEntryStatusFromTheCatalogue) {
  struct Case {
    const char* what;
    RuleRecord record;
    RuleStatus status;
    const char* status_text;
  };
  // The kernel is looked up first, then its parameters one by one. A record with nothing to fault
  // is applied, even when it has no parameters.
  const Case cases[] = {
      {"known kernel, right units", Clearance(200000, "default"), RuleStatus::applied, ""},
      {"no parameters", Record("geometry.via_span", "via_span", RuleKind::hard, {}), RuleStatus::applied, ""},
      {"unknown kernel", Record("x", "spacing", RuleKind::hard, {}), RuleStatus::unsupported,
       "no kernel named spacing"},
      // In name order: clearance passes, colour is unknown, width is in the
      // wrong unit; the first failure decides.
      {"first failure in name order",
       Record("n", "net_class", RuleKind::hard,
              {{"clearance", LengthValue(1)}, {"colour", NameValue("red")}, {"width", FlagValue(true)}}),
       RuleStatus::unsupported, "kernel net_class takes no parameter colour"},
      {"wrong unit", Record("n", "net_class", RuleKind::hard, {{"width", CountValue(5)}}), RuleStatus::unsupported,
       "parameter width is in the wrong unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registry registry;
    EXPECT_EQ(registry.Add(c.record), c.status);
    ASSERT_EQ(registry.entries.size(), 1u);
    // Even an unsupported record is stored with its contents unchanged, so the listing can show it
    // together with the reason.
    EXPECT_EQ(static_cast<const RuleRecord&>(registry.entries[0]), c.record);
    EXPECT_EQ(registry.entries[0].status_text, c.status_text);
    EXPECT_TRUE(registry.entries[0].notes.empty());
  }
}

TEST(RegistryAdd, CountsUnsupportedHardEntriesOnly) {
  Registry registry;
  (void)registry.Add(Record("a", "no_such_kernel", RuleKind::hard, {}));
  (void)registry.Add(Record("b", "no_such_kernel", RuleKind::weighted, {}));
  (void)registry.Add(Clearance(1, "default"));
  // Of the three, a counts. b has the same unknown kernel but is weighted, and the clearance is
  // supported.
  EXPECT_EQ(CountUnsupportedHard(registry), 1u);
}

// ---------------------------------------------------------------------------
// Add: precedence between a held entry and a later record

TEST(RegistryAdd, PrecedenceOfALaterRecord) {
  struct Case {
    const char* what;
    RuleRecord first;
    RuleRecord later;
    Parameters parameters;                  // of the entry afterwards
    std::optional<double> weight;           // of the entry afterwards
    std::string source;                     // of the entry afterwards
    std::vector<std::string> notes;         // of the entry afterwards
  };
  // A hard clearance may rise but not fall, and a hard width may not even grow: 250000 -> 300000
  // is refused. Parameters are judged singly, so in one record clearance 5 -> 9 is taken while
  // width 1 -> 2 is refused. The source moves to the later record once something of it is taken,
  // and otherwise stays. An equal record leaves neither a note nor a new source.
  const std::vector<Case> cases = {
      {"hard clearance raised", Clearance(200000, "default"), Clearance(250000, "S"),
       {{"clearance", LengthValue(250000)}}, std::nullopt, "S", {"overridden by S"}},
      {"hard clearance lowered", Clearance(250000, "default"), Clearance(200000, "S"),
       {{"clearance", LengthValue(250000)}}, std::nullopt, "default",
       {"refused from S: clearance 250000 -> 200000 loosens a hard rule"}},
      {"hard exact parameter", Record("w", "trace_width", RuleKind::hard, {{"width", LengthValue(250000)}}),
       Record("w", "trace_width", RuleKind::hard, {{"width", LengthValue(300000)}}, "S"),
       {{"width", LengthValue(250000)}}, std::nullopt, "default",
       {"refused from S: width 250000 -> 300000 loosens a hard rule"}},
      {"weighted rule takes a lower value",
       Record("policy.via_cost", "via_cost", RuleKind::weighted, {{"cost", LengthValue(10)}}),
       Record("policy.via_cost", "via_cost", RuleKind::weighted, {{"cost", LengthValue(5)}}, "S"),
       {{"cost", LengthValue(5)}}, 1.0, "S", {"overridden by S"}},
      {"another kernel", Clearance(200000, "default"),
       Record("geometry.clearance", "hole_clearance", RuleKind::hard, {{"clearance", LengthValue(1)}}, "S"),
       {{"clearance", LengthValue(200000)}}, std::nullopt, "default",
       {"refused from S: it names kernel hole_clearance, not clearance"}},
      {"unknown kernel held and named again", Record("x", "spacing", RuleKind::hard, {}),
       Record("x", "spacing", RuleKind::hard, {}, "S"), {}, std::nullopt, "default",
       {"refused from S: it names kernel spacing, not spacing"}},
      {"equal record", Clearance(200000, "default"), Clearance(200000, "S"), {{"clearance", LengthValue(200000)}},
       std::nullopt, "default", {}},
      {"a parameter the entry lacks is added, also on a hard rule",
       Record("n", "net_class", RuleKind::hard, {{"width", LengthValue(1)}}),
       Record("n", "net_class", RuleKind::hard, {{"via_drill", LengthValue(2)}}, "S"),
       {{"via_drill", LengthValue(2)}, {"width", LengthValue(1)}}, std::nullopt, "S", {"overridden by S"}},
      {"refusal first, then the override",
       Record("n", "net_class", RuleKind::hard, {{"clearance", LengthValue(5)}, {"width", LengthValue(1)}}),
       Record("n", "net_class", RuleKind::hard, {{"clearance", LengthValue(9)}, {"width", LengthValue(2)}}, "S"),
       {{"clearance", LengthValue(9)}, {"width", LengthValue(1)}}, std::nullopt, "S",
       {"refused from S: width 1 -> 2 loosens a hard rule", "overridden by S"}},
      {"unknown parameter of a held kernel", Clearance(200000, "default"),
       Record("geometry.clearance", "clearance", RuleKind::hard, {{"gap", LengthValue(1)}}, "S"),
       {{"clearance", LengthValue(200000)}}, std::nullopt, "default",
       {"refused from S: kernel clearance takes no parameter gap"}},
      {"weight alone changes a weighted rule",
       Record("policy.seed", "seed", RuleKind::weighted, {{"value", CountValue(1)}}),
       [] {
         // The calls to Record here pass no weight, so a lambda run in place sets it on the
         // finished record.
         RuleRecord r = Record("policy.seed", "seed", RuleKind::weighted, {}, "S");
         r.weight = 2.5;
         return r;
       }(),
       {{"value", CountValue(1)}}, 2.5, "S", {"overridden by S"}},
      {"weight alone changes nothing on a hard rule", Clearance(200000, "default"),
       [] {
         // The clearance is the same and a hard rule ignores the weight, so the record counts as
         // no change: no note, and the source stays default.
         RuleRecord r = Clearance(200000, "S");
         r.weight = 2.5;
         return r;
       }(),
       {{"clearance", LengthValue(200000)}}, std::nullopt, "default", {}},
      // Built-in records give way whole to a user record of the same kernel.
      {"user record replaces a built-in one", Clearance(250000, "builtin:geometry"), Clearance(100000, "project:x"),
       {{"clearance", LengthValue(100000)}}, std::nullopt, "project:x", {}},
      {"two built-in records merge", Clearance(250000, "builtin:a"), Clearance(100000, "builtin:b"),
       {{"clearance", LengthValue(250000)}}, std::nullopt, "builtin:a",
       {"refused from builtin:b: clearance 250000 -> 100000 loosens a hard rule"}},
      {"a built-in record after a user record merges", Clearance(250000, "default"), Clearance(100000, "builtin:a"),
       {{"clearance", LengthValue(250000)}}, std::nullopt, "default",
       {"refused from builtin:a: clearance 250000 -> 100000 loosens a hard rule"}},
      {"built-in record and a user record of another kernel", Clearance(250000, "builtin:a"),
       Record("geometry.clearance", "edge_clearance", RuleKind::hard, {}, "S"), {{"clearance", LengthValue(250000)}},
       std::nullopt, "builtin:a", {"refused from S: it names kernel edge_clearance, not clearance"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registry registry;
    // The second Add returns the status already held, whether the later record is merged, replaces
    // the entry or is refused. For the unknown kernel that is unsupported both times.
    const RuleStatus held = registry.Add(c.first);
    EXPECT_EQ(registry.Add(c.later), held);
    ASSERT_EQ(registry.entries.size(), 1u);
    const RuleEntry& entry = registry.entries[0];
    EXPECT_EQ(entry.status, held);
    EXPECT_EQ(entry.parameters, c.parameters);
    EXPECT_EQ(entry.weight, c.weight);
    EXPECT_EQ(entry.source, c.source);
    EXPECT_EQ(entry.notes, c.notes);
  }
}

TEST(RegistryAdd, ReplacementKeepsTheEntrysStateAndPlace) {
  Registry registry;
  (void)registry.Add(Record("first", "via_span", RuleKind::hard, {}));
  (void)registry.Add(Clearance(250000, "builtin:geometry"));
  // Status, status text and note belong to the entry and must outlive the record they were set
  // for.
  registry.Mark("geometry.clearance", RuleStatus::violated, "2 findings");
  registry.Note("geometry.clearance", "checked");
  RuleRecord user = Clearance(100000, "project:board");
  user.description = "project clearance";
  EXPECT_EQ(registry.Add(user), RuleStatus::violated);
  // The clearance keeps its second place, so a replacement does not change the listing order.
  ASSERT_EQ(registry.entries.size(), 2u);
  const RuleEntry& entry = registry.entries[1];
  // The cast compares the record part alone, description included. The notes below hold no
  // "overridden by" line, since a replacement is not a merge.
  EXPECT_EQ(static_cast<const RuleRecord&>(entry), user);
  EXPECT_EQ(entry.status_text, "2 findings");
  EXPECT_EQ(entry.notes, std::vector<std::string>{"checked"});
}

// A value in another unit than its parameter's would reach the readers as a
// value of another kind (a grid step read from a flag is 0, and the search
// divides by it), so a merge never takes one.
TEST(RegistryAdd, ValueInTheWrongUnitIsRefusedWithANote) {
  // A new entry stops at its first failure, but a merge judges both parameters here and notes both
  // refusals. The entry lacks diagonal, yet does not gain it because its unit is wrong. With
  // nothing taken, the source stays default.
  Registry registry;
  (void)registry.Add(Record("policy.search_grid", "search_grid", RuleKind::weighted,
                            {{"step", LengthValue(500000)}}));
  (void)registry.Add(Record("policy.search_grid", "search_grid", RuleKind::weighted,
                            {{"diagonal", CountValue(1)}, {"step", FlagValue(true)}}, "script:a.lua:3"));
  const RuleEntry& entry = registry.entries[0];
  EXPECT_EQ(entry.parameters, (Parameters{{"step", LengthValue(500000)}}));
  EXPECT_EQ(entry.source, "default");
  EXPECT_EQ(entry.notes, (std::vector<std::string>{
                             "refused from script:a.lua:3: parameter diagonal is in the wrong unit",
                             "refused from script:a.lua:3: parameter step is in the wrong unit",
                         }));

  // The same holds for a user record that would replace a built-in one.
  (void)registry.Add(Clearance(250000, "builtin:geometry"));
  (void)registry.Add(Record("geometry.clearance", "clearance", RuleKind::hard, {{"clearance", FlagValue(false)}},
                            "project:p"));
  // The unit check has to come before the replacement: taking the record whole would put a flag
  // where the built-in clearance stood.
  const RuleEntry& clearance = registry.entries[1];
  EXPECT_EQ(clearance.parameters, (Parameters{{"clearance", LengthValue(250000)}}));
  EXPECT_EQ(clearance.source, "builtin:geometry");
  EXPECT_EQ(clearance.notes,
            std::vector<std::string>{"refused from project:p: parameter clearance is in the wrong unit"});
}

TEST(Registry, FindNoteAndMark) {
  Registry registry;
  (void)registry.Add(Record("policy.seed", "seed", RuleKind::weighted, {}));
  // Disabling hides an entry from FindActive but not from Find, so a disabled rule can still be
  // inspected.
  registry.Mark("policy.seed", RuleStatus::disabled, "off");
  EXPECT_NE(registry.Find("policy.seed"), nullptr);
  EXPECT_EQ(registry.FindActive("policy.seed"), nullptr);
  EXPECT_EQ(registry.Find("policy.Seed"), nullptr);

  // Comparing with a full copy shows that Note and Mark on an unknown id neither alter an entry
  // nor add one.
  const Registry before = registry;
  registry.Note("nothing", "x");
  registry.Mark("nothing", RuleStatus::refused, "x");
  EXPECT_EQ(registry.entries, before.entries);
}

// ---------------------------------------------------------------------------
// Texts and listing

TEST(RuleTexts, ParameterAndScopeTexts) {
  // Lengths appear here as plain nanometres, unlike the mm(...) form that ValueAsLua writes.
  EXPECT_EQ(ParameterText(LengthValue(-250000)), "-250000");
  EXPECT_EQ(ParameterText(FlagValue(false)), "false");
  EXPECT_EQ(ParameterText(NameValue("a b=c")), "a b=c");
  EXPECT_EQ(ParameterText(CoordsValue({1, 2, 3, 4, 5, 6})), "[3 point(s)]");
  // Two numbers make a point, and an odd one at the end is not counted: five numbers give 2.
  EXPECT_EQ(ParameterText(CoordsValue({1, 2, 3, 4, 5})), "[2 point(s)]");
  EXPECT_EQ(ParameterText(NamesValue({"GND", "VCC"})), "[GND,VCC]");
  EXPECT_EQ(ParameterText(NamesValue({})), "[]");

  struct Case {
    RuleScope scope;
    const char* text;
  };
  // A leaf prints as kind:names and a combination as kind(child;child), so an empty leaf keeps its
  // colon and an empty combination its brackets. The default scope and a kind outside the
  // enumeration both print as nothing. A not with two children prints both.
  const Case cases[] = {
      {RuleScope{}, ""},
      {Combined(Kind::any_of, {Leaf(Kind::net_class, {"Power"}), Leaf(Kind::nets, {"GND", "VCC"})}),
       "any_of(net_class:Power;nets:GND,VCC)"},
      {Combined(Kind::not_, {Leaf(Kind::nets, {"GND"})}), "not(nets:GND)"},
      {Combined(Kind::all_of, {}), "all_of()"},
      {Leaf(Kind::nets, {}), "nets:"},
      {Leaf(Kind::courtyard, {"U1"}), "courtyard:U1"},
      {Combined(Kind::not_, {Leaf(Kind::area, {"a"}), Leaf(Kind::layers, {"F.Cu"})}), "not(area:a;layers:F.Cu)"},
      {Leaf(static_cast<Kind>(42), {"x"}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RuleScopeText(c.scope), c.text);
}

TEST(RuleTexts, WeightsAsPercentG) {
  struct Case {
    double weight;
    const char* text;
  };
  // %g rounds to six significant digits and drops trailing zeros. It turns to an exponent below
  // 1e-4 and from 1e6 up, so 0.00001 gives 1e-05, 1000000 gives 1e+06, and 123456789 is rounded to
  // 1.23457e+08.
  const Case cases[] = {{2.5, "2.5"},     {10, "10"},       {1000000, "1e+06"},
                        {0.00001, "1e-05"}, {123456789, "1.23457e+08"}, {0.25, "0.25"}};
  for (const Case& c : cases) EXPECT_EQ(WeightText(c.weight), c.text);
}

// A program that changes its locale must not change the listing.
TEST(RuleTexts, WeightsIgnoreTheLocale) {
  // Gives the C++ locale a decimal comma without relying on an installed system locale.
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The new locale owns the facet and deletes it, so the bare new needs no matching delete.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  // Copied into a string, as later setlocale calls may overwrite the buffer behind the returned
  // pointer.
  const std::string c_locale = std::setlocale(LC_ALL, nullptr);
  // printf-style formatting reads the C locale and streams read the C++ one, so both are changed.
  // The first installed name wins; with none installed, the C++ half still has its comma.
  for (const char* name : {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) break;
  }
  // The texts are made under the changed locales and compared after both are restored. With a
  // decimal comma, 0.25 would read 0,25.
  const std::string large = WeightText(1000000);
  const std::string small = WeightText(0.25);
  std::setlocale(LC_ALL, c_locale.c_str());
  std::locale::global(previous);
  EXPECT_EQ(large, "1e+06");
  EXPECT_EQ(small, "0.25");
}

TEST(RuleListing, LinesOfEntriesAndNotes) {
  Registry empty;
  EXPECT_TRUE(ListRules(empty).empty());

  Registry registry;
  (void)registry.Add(Clearance(200000, "default"));
  // A hard rule shows no weight, the default scope no scope field, and an empty status text no
  // brackets.
  EXPECT_EQ(ListRules(registry), std::vector<std::string>{"rule: geometry.clearance zone=geometry kind=hard "
                                                          "source=default status=applied clearance=200000"});

  // Mark overrules the status that Add chose, although the kernel is known, and its text ends the
  // line in brackets. Notes follow as lines of their own, in the order they were added.
  registry.Mark("geometry.clearance", RuleStatus::unsupported, "why not");
  registry.Note("geometry.clearance", "first note");
  registry.Note("geometry.clearance", "second note");
  RuleRecord weighted = Record("policy.x", "seed", RuleKind::weighted, {{"value", CountValue(3)}}, "script:s.lua:1");
  weighted.weight = 1000000;
  weighted.scope = Leaf(Kind::nets, {"GND"});
  (void)registry.Add(weighted);
  RuleRecord resolved = Record("geometry.net.4", "net_class", RuleKind::hard, {{"width", LengthValue(1)}});
  resolved.scope.kind = Kind::nets;
  // This scope has net ids but no names, and its line below carries no scope field, while policy.x
  // shows nets:GND.
  resolved.scope.net_ids = {4};
  (void)registry.Add(resolved);
  // A unit outside the enumeration still prints its integer, here u=7. The unknown kernel alone
  // gives the status text, and the parameters add no complaint.
  RuleRecord odd = Record("odd", "no_such_kernel", RuleKind::hard,
                          {{"text", NameValue("a b=c")}, {"u", ParameterValue{static_cast<ParameterUnit>(9), 7}}});
  (void)registry.Add(odd);

  EXPECT_EQ(ListRules(registry),
            (std::vector<std::string>{
                "rule: geometry.clearance zone=geometry kind=hard source=default status=unsupported "
                "clearance=200000 (why not)",
                "rule: geometry.clearance first note",
                "rule: geometry.clearance second note",
                "rule: policy.x zone=policy kind=weighted weight=1e+06 source=script:s.lua:1 status=applied "
                "scope=nets:GND value=3",
                "rule: geometry.net.4 zone=geometry kind=hard source=default status=applied width=1",
                "rule: odd zone=geometry kind=hard source=default status=unsupported text=a b=c u=7 "
                "(no kernel named no_such_kernel)",
            }));
}

TEST(RuleListing, ParameterFieldsByUnit) {
  // Three payloads do not fit their unit and read as that unit's empty value: text in a count
  // gives 0, the integer 1 in a flag gives false, and a bool in a list of names gives no items.
  const Parameters parameters = {
      {"a_length", LengthValue(-5)},
      {"b_count", CountValue(-2)},
      {"c_count_text", ParameterValue{ParameterUnit::count, std::string("x")}},
      {"d_flag_integer", ParameterValue{ParameterUnit::flag, std::int64_t{1}}},
      {"e_name", NameValue("n")},
      {"f_coords", CoordsValue({1, 2, 3, 4, 5})},
      {"g_names", NamesValue({"A", "B"})},
      {"h_other", ParameterValue{static_cast<ParameterUnit>(9), std::int64_t{7}}},
      {"i_names_flag", ParameterValue{ParameterUnit::names, true}},
  };
  std::vector<routing::TraceField> fields;
  AppendParameterFields(fields, parameters);
  using routing::TraceField;
  using routing::TraceUnit;
  // Lists start with an .items count and then repeat one field name per element. That count is of
  // numbers, so f_coords has 5, where ParameterText counts points and would say 2. h_other has an
  // unknown unit and yields no field, although the text listing prints such a value.
  const std::vector<TraceField> expected = {
      routing::TraceNanometres("set.a_length", -5),
      TraceField{"set.b_count", std::int64_t{-2}, TraceUnit::Count},
      TraceField{"set.c_count_text", std::int64_t{0}, TraceUnit::Count},
      routing::TraceFlag("set.d_flag_integer", false),
      routing::TraceText("set.e_name", "n"),
      routing::TraceCount("set.f_coords.items", 5),
      routing::TraceNanometres("set.f_coords", 1),
      routing::TraceNanometres("set.f_coords", 2),
      routing::TraceNanometres("set.f_coords", 3),
      routing::TraceNanometres("set.f_coords", 4),
      routing::TraceNanometres("set.f_coords", 5),
      routing::TraceCount("set.g_names.items", 2),
      routing::TraceText("set.g_names", "A"),
      routing::TraceText("set.g_names", "B"),
      routing::TraceCount("set.i_names_flag.items", 0),
  };
  EXPECT_EQ(fields, expected);
}

TEST(RuleListing, RuleListedEvents) {
  Registry registry;
  (void)registry.Add(Clearance(200000, "default"));
  registry.Note("geometry.clearance", "n1");
  registry.Note("geometry.clearance", "n2");
  RuleRecord weighted = Record("policy.x", "seed", RuleKind::weighted, {}, "S");
  weighted.weight = 0.25;
  weighted.scope = Leaf(Kind::nets, {"GND"});
  (void)registry.Add(weighted);
  // Marking has to follow Add, which sets a status itself. The text idle turns up below as the
  // detail field.
  registry.Mark("policy.x", RuleStatus::inert, "idle");

  routing::MemoryTraceSink sink(routing::TraceLevel::Summary, {});
  const routing::RoutingTraceContext context(sink);
  EmitRuleListing(context, registry);
  // There is one event per entry: notes do not become events of their own but repeated history
  // fields, placed after the parameters.
  ASSERT_EQ(sink.Events().size(), 2u);
  const routing::RoutingTraceEnvelope& first = sink.Events()[0];
  EXPECT_EQ(first.type, routing::TraceEvent::RuleListed);
  EXPECT_EQ(first.stage, routing::TraceStage::Rules);
  EXPECT_EQ(first.sequence, 0u);
  EXPECT_EQ(first.fields, (std::vector<routing::TraceField>{
                              routing::TraceText("id", "geometry.clearance"),
                              routing::TraceText("zone", "geometry"),
                              routing::TraceText("kind", "hard"),
                              routing::TraceText("kernel", "clearance"),
                              routing::TraceText("source", "default"),
                              routing::TraceText("status", "applied"),
                              routing::TraceNanometres("set.clearance", 200000),
                              routing::TraceText("history", "n1"),
                              routing::TraceText("history", "n2"),
                          }));
  EXPECT_EQ(sink.Events()[1].sequence, 1u);
  // Optional fields appear just where they have content: weight, detail and scope are here but not
  // in the first event. The weight travels as text, not as a number.
  EXPECT_EQ(sink.Events()[1].fields, (std::vector<routing::TraceField>{
                                         routing::TraceText("id", "policy.x"),
                                         routing::TraceText("zone", "policy"),
                                         routing::TraceText("kind", "weighted"),
                                         routing::TraceText("kernel", "seed"),
                                         routing::TraceText("weight", "0.25"),
                                         routing::TraceText("source", "S"),
                                         routing::TraceText("status", "inert"),
                                         routing::TraceText("detail", "idle"),
                                         routing::TraceText("scope", "nets:GND"),
                                     }));
}

TEST(RuleListing, NoEventsWithoutATakingContext) {
  Registry registry;
  (void)registry.Add(Clearance(200000, "default"));
  EmitRuleListing(routing::RoutingTraceContext(), registry);  // no sink at all
  routing::MemoryTraceSink off(routing::TraceLevel::Off, {});
  EmitRuleListing(routing::RoutingTraceContext(off), registry);
  EXPECT_TRUE(off.Events().empty());

  // The level is not Off here, so the silence comes from the empty registry. In the case above,
  // the entry exists and the level suppresses it.
  routing::MemoryTraceSink sink(routing::TraceLevel::FullGeometry, {});
  EmitRuleListing(routing::RoutingTraceContext(sink), Registry{});
  EXPECT_TRUE(sink.Events().empty());
}

}  // namespace
}  // namespace router::rules
