/*
 * Checks that rule records and declarations turned into Lua text come back unchanged when the rule
 * script loader reads that text. The data goes from RuleRecord through RecordsAsLua, or from
 * Declaration through WindowRuleScript, into a string, then through ReadBack into declarations
 * that are compared with the input. Awkward supplies a record of values that are hard to write as
 * Lua source. Exact strings are pinned as well, since a writer and a reader that err in the same
 * way would still pass a round trip.
 */
#include "rules/rule_lua_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "rules/rule_scripts.h"
#include "outside_judge.h"

namespace router::rules {
namespace {

// A script that fails to load reports its error and its text, and gives an empty list instead of a
// null dereference. Callers therefore assert the size before they index the result.
std::vector<Declaration> ReadBack(const std::string& text) {
  std::string error;
  const std::shared_ptr<DeclarationSet> set = LoadRuleScriptText(text, "written.lua", 0, error);
  EXPECT_NE(set, nullptr) << error << "\n" << text;
  return set == nullptr ? std::vector<Declaration>{} : set->declarations;
}

// Lua's own compiler accepts the text, when it is installed.
void ExpectLuacAccepts(const std::string& text) {
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("luac5.4", {"-v"}, "lua5.4"));
  // One file per process: tests run side by side in separate processes.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quorvel_rule_lua_text_" + std::to_string(getpid()) + ".lua");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the compiler opens it.
  std::ofstream(file, std::ios::binary) << text;
  EXPECT_EQ(std::system(("luac5.4 -p '" + file.string() + "'").c_str()), 0) << text;
  std::filesystem::remove(file);
}

RuleRecord Awkward() {
  RuleRecord record;
  record.id = "x.awkward";
  record.zone = RuleZone::style;
  record.kind = RuleKind::weighted;
  record.weight = 0.1;
  record.kernel = "k\"ern";
  RuleScope nets;
  nets.kind = RuleScope::Kind::nets;
  nets.names = {"GND"};
  RuleScope layers;
  layers.kind = RuleScope::Kind::layers;
  layers.names = {"F.Cu"};
  RuleScope negation;
  negation.kind = RuleScope::Kind::not_;
  negation.children = {layers};
  record.scope.kind = RuleScope::Kind::any_of;
  record.scope.children = {nets, negation};
  // The keys end and two words are no Lua identifiers, so they cannot stand bare in a table; x = 1
  // } os = { would even close it. In the text value a zero byte comes before the digit 5: an
  // escape of fewer than three digits would swallow that digit, as \05 is one character. INT64_MIN
  // has no positive counterpart, so a writer cannot simply negate it.
  record.parameters = {
      {"width", LengthValue(-1)},
      {"count", CountValue(-3)},
      {"flag", FlagValue(true)},
      {"text", NameValue("cr\r tab\t quote\" back\\ lf\n del\x7f nul" + std::string(1, '\0') + "5")},
      {"points", CoordsValue({1, -2})},
      {"empty", NamesValue({})},
      {"end", NamesValue({"a", "b"})},
      {"two words", FlagValue(false)},
      {"x = 1 } os = {", CountValue(1)},
      {"big", LengthValue(1000000000000)},
      // Beyond what a float of millimetres holds to the nanometre.
      {"bigger", LengthValue(123456789012345678)},
      {"least", LengthValue(INT64_MIN)},
  };
  record.description = "line one\nline two";
  record.reference = "ref";
  record.source = "builtin:style.lua";
  return record;
}

TEST(RecordsAsLua, ExactFormsAndEscapes) {
  EXPECT_EQ(ValueAsLua(LengthValue(250000)), "mm(0.25)");
  EXPECT_EQ(ValueAsLua(LengthValue(1000000)), "mm(1)");
  EXPECT_EQ(ValueAsLua(LengthValue(1)), "mm(0.000001)");
  EXPECT_EQ(ValueAsLua(LengthValue(-150000)), "mm(-0.15)");
  EXPECT_EQ(ValueAsLua(LengthValue(0)), "mm(0)");
  EXPECT_EQ(ValueAsLua(CountValue(-3)), "-3");
  EXPECT_EQ(ValueAsLua(NamesValue({})), "names{}");
  // A payload that does not match its unit, here a bool held as a count, is written as 0.
  EXPECT_EQ(ValueAsLua(ParameterValue{ParameterUnit::count, true}), "0");
  // Carriage return and tab become three decimal digits, \013 and \009, while quote, backslash and
  // line feed keep a short escape.
  EXPECT_EQ(Quoted("a\"b\\c\nd\re\tf"), "\"a\\\"b\\\\c\\nd\\013e\\009f\"");
  EXPECT_EQ(ScopeAsLua(Awkward().scope), "any_of(nets{\"GND\"}, not_(layers{\"F.Cu\"}))");
  const std::string header = RecordsAsLua({}, "Title");
  EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 5);
  EXPECT_EQ(header.rfind("-- Title\n--\n", 0), 0u);
  RuleRecord plain;
  plain.id = "p";
  const std::string text = RecordsAsLua({plain}, "T");
  // The header for Title is four characters longer than the one for T, hence - 6 + 2: the
  // substring starts right after the shorter header.
  EXPECT_EQ(text.substr(header.size() - 6 + 2),
            "\nrule{\n  id = \"p\",\n  zone = \"geometry\",\n  kind = \"hard\",\n  kernel = \"\",\n  doc = \"\",\n}\n");
}

TEST(RecordsAsLua, ReadsBackToTheSameRecords) {
  RuleRecord plain;
  plain.id = "p";
  const std::vector<RuleRecord> records = {Awkward(), plain};
  const std::string text = RecordsAsLua(records, "Awkward \n records");
  ExpectLuacAccepts(text);
  const std::vector<Declaration> declarations = ReadBack(text);
  ASSERT_EQ(declarations.size(), records.size());
  // The source is not compared; description and reference come back as doc and ref.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Declaration& d = declarations[i];
    EXPECT_EQ(d.id, records[i].id);
    EXPECT_EQ(d.zone, records[i].zone);
    EXPECT_EQ(d.kind, records[i].kind);
    EXPECT_EQ(d.weight, records[i].weight);
    EXPECT_EQ(d.kernel, records[i].kernel);
    EXPECT_EQ(d.scope, records[i].scope);
    EXPECT_EQ(d.parameters, records[i].parameters);
    EXPECT_EQ(d.doc, records[i].description);
    EXPECT_EQ(d.ref, records[i].reference);
  }
}

// Lua writes no literal for an infinite or undefined weight.
TEST(RecordsAsLua, NonFiniteWeightsReadBack) {
  std::vector<RuleRecord> records(3);
  records[0].weight = std::numeric_limits<double>::infinity();
  records[1].weight = -std::numeric_limits<double>::infinity();
  records[2].weight = std::numeric_limits<double>::quiet_NaN();
  for (RuleRecord& record : records) record.id = "w";
  const std::vector<Declaration> back = ReadBack(RecordsAsLua(records, "Weights"));
  // Records that share an id stay separate declarations when loaded.
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].weight, records[0].weight);
  EXPECT_EQ(back[1].weight, records[1].weight);
  // NaN compares unequal to itself, so EXPECT_EQ would fail even on a correct read. The ASSERT
  // guards the dereference below.
  ASSERT_TRUE(back[2].weight.has_value());
  EXPECT_TRUE(std::isnan(*back[2].weight));
}

TEST(WindowRuleScript, OrderHeaderAndReadBack) {
  Declaration b;
  b.id = "b";
  b.weight = 2.5;
  b.parameters = {{"v", CountValue(1)}, {"odd name", NameValue("q\"\r")}};
  Declaration a;
  a.id = "a";
  a.disable = true;
  Declaration ab;
  ab.id = "a.b";
  // Passed as b, a, a.b, the declarations come out sorted by id: a, a.b, b.
  const std::string text = WindowRuleScript("board.kicad_pcb", {b, a, ab});
  // A line break in the board's name stays inside the comment.
  const std::string evil = WindowRuleScript("evil\nos = nil\r.kicad_pcb", {});
  EXPECT_EQ(evil.substr(0, evil.find('\n')), "-- Written by the Pellmark window for evil os = nil .kicad_pcb.");
  ExpectLuacAccepts(text);
  EXPECT_TRUE(WrittenByTheWindow(text));
  EXPECT_EQ(text.rfind("-- Written by the Pellmark window for board.kicad_pcb.\n", 0), 0u);
  // A disabled declaration is one disable line with no rule table, while a.b, which has no
  // parameters, still gets an empty set table.
  EXPECT_NE(text.find("\ndisable \"a\"\n\nrule{\n  id = \"a.b\",\n  set = {\n  },\n}\n\nrule{\n  id = \"b\",\n"),
            std::string::npos)
      << text;
  const std::vector<Declaration> back = ReadBack(text);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].id, "a");
  EXPECT_TRUE(back[0].disable);
  EXPECT_EQ(back[1].id, "a.b");
  EXPECT_TRUE(back[1].parameters.empty());
  EXPECT_EQ(back[2].weight, 2.5);
  EXPECT_EQ(back[2].parameters, b.parameters);
  // The mark must begin at the first byte and match in case: a line feed in front or a lower-case
  // copy is not recognised.
  EXPECT_FALSE(WrittenByTheWindow(""));
  EXPECT_FALSE(WrittenByTheWindow("\n" + text));
  EXPECT_FALSE(WrittenByTheWindow("-- written by the pellmark window"));
}

}  // namespace
}  // namespace router::rules
