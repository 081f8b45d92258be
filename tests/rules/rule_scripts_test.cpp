/*
 * Feeds small Lua rule scripts to the loader and compares the outcome: a set of declarations when
 * a script is good, or a null set and an exact error text when it is not. Load wraps the in-memory
 * loader under one fixed script name; Refusal and Only build on it for scripts that must fail and
 * scripts that must give a single declaration. The Files test goes through LoadRuleScripts and
 * real files instead, since paths and the size cap matter there. Error texts are compared word for
 * word, so a change of wording in the loader has to be made here too.
 */
#include "rules/rule_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/sha256.h"
#include "hostile_scripts.h"

namespace router::rules {
namespace {

// The fixed name "board.rules.lua" is what the expected sources and error texts below start from.
// A null result means the script was refused and error says why.
std::shared_ptr<DeclarationSet> Load(const std::string& text, std::string& error) {
  return LoadRuleScriptText(text, "board.rules.lua", 1, error);
}

// The error of a script that must fail.
std::string Refusal(const std::string& text) {
  std::string error;
  // The script text is streamed into the failure message, because many callers run in a loop over
  // cases and the line alone would not tell which one loaded.
  EXPECT_EQ(Load(text, error), nullptr) << text;
  return error;
}

// The one declaration of a script that must load.
Declaration Only(const std::string& text) {
  std::string error;
  const std::shared_ptr<DeclarationSet> set = Load(text, error);
  EXPECT_NE(set, nullptr) << error;
  // EXPECT_NE does not stop the function, so the null check is needed before the set is used. A
  // set with no declaration or several gives a default Declaration, which the caller's own
  // comparison then has to tell apart from the expected one.
  if (set == nullptr || set->declarations.size() != 1) return {};
  return set->declarations.front();
}

// A script that declares nothing is still a success: it gets its entry in scripts, with a count of
// zero, and the set is not null.
TEST(RuleScripts, EmptyScriptLoads) {
  std::string error;
  const auto set = Load("-- nothing\n", error);
  ASSERT_NE(set, nullptr) << error;
  // ASSERT rather than EXPECT, because the lines below index scripts[0].
  ASSERT_EQ(set->scripts.size(), 1u);
  EXPECT_EQ(set->scripts[0].declarations, 0u);
  // The hash covers the script text exactly as given, comment and newline included.
  EXPECT_EQ(set->scripts[0].sha256, Sha256Hexadecimal("-- nothing\n"));
  EXPECT_EQ(set->scripts[0].path, "board.rules.lua");
  EXPECT_TRUE(set->declarations.empty());
}

TEST(RuleScripts, RuleAndDisable) {
  const Declaration rule = Only("\n\n\nrule{ id = 'geometry.clearance', set = { clearance = mm(0.3) } }\n");
  EXPECT_EQ(rule.id, "geometry.clearance");
  EXPECT_EQ(rule.source, "script:board.rules.lua:4");
  // Fields the script leaves out stay unset rather than taking a default, so a declaration can be
  // told from one that names the default itself.
  EXPECT_FALSE(rule.zone || rule.kind || rule.weight || rule.kernel);
  EXPECT_EQ(rule.scope, RuleScope{});
  // Lengths are held as whole nanometres: 0.3 mm is 300000.
  EXPECT_EQ(rule.parameters, (Parameters{{"clearance", LengthValue(300000)}}));
  // In Lua a call with one string literal needs no parentheses, so this calls disable with the id.
  const Declaration disable = Only("disable 'policy.seed'");
  EXPECT_EQ(disable.id, "policy.seed");
  EXPECT_TRUE(disable.disable);
  EXPECT_TRUE(disable.parameters.empty());
  // Gives the remaining fields at once, so that one stored under another's name would show.
  const Declaration full = Only(
      "rule{ id = 'x.y', zone = 'policy', kind = 'weighted', weight = 2, kernel = 'k', doc = 'd', ref = 'r' }");
  EXPECT_EQ(full.zone, RuleZone::policy);
  EXPECT_EQ(full.kind, RuleKind::weighted);
  EXPECT_EQ(full.weight, 2.0);
  EXPECT_EQ(full.kernel, "k");
  EXPECT_EQ(full.doc, "d");
  EXPECT_EQ(full.ref, "r");
}

// How a Lua value becomes a typed parameter. A plain number is a count if it is whole, even when
// written 3.0; a length needs a unit function; and an empty list needs names{} or coords{} to say
// its kind.
TEST(RuleScripts, Values) {
  struct Case {
    std::string value;
    ParameterValue expected;
  };
  // The halves show two roundings. The unit functions round a half upwards, so nm(2.5) is 3 and
  // nm(-2.5) is -2, while a hand-made __unit table rounds a half away from zero, so 2.5 is 3 and
  // -2.5 is -3. The value in such a table is already in nanometres: 2 with unit 'mm' stays 2. A
  // length past the 64-bit range, such as mm(1e20), is held at the largest value.
  const std::vector<Case> cases = {
      {"3.0", CountValue(3)},          {"true", FlagValue(true)},
      {"'orthogonal'", NameValue("orthogonal")},
      {"names{}", NamesValue({})},     {"coords{}", CoordsValue({})},
      {"{ 'GND', 'VCC' }", NamesValue({"GND", "VCC"})},
      {"coords{ 1, 2 }", CoordsValue({1, 2})},
      {"mm(0.1)", LengthValue(100000)}, {"um(1.5)", LengthValue(1500)},
      {"mil(1)", LengthValue(25400)},  {"nm(2.5)", LengthValue(3)},
      {"nm(-2.5)", LengthValue(-2)},   {"{ __unit = 'mm', value = 2 }", LengthValue(2)},
      {"{ __unit = 'mm', value = 2.5 }", LengthValue(3)},
      {"{ __unit = 'mm', value = -2.5 }", LengthValue(-3)},
      {"mm(1e20)", LengthValue(INT64_MAX)},
  };
  for (const Case& c : cases) {
    const Declaration d = Only("rule{ id = 'x', set = { v = " + c.value + " } }");
    // Stops here if the parameter is absent, since at() on the next line would throw.
    ASSERT_EQ(d.parameters.count("v"), 1u) << c.value;
    EXPECT_EQ(d.parameters.at("v"), c.expected) << c.value;
  }
}

// One faulty script per case, with the whole error it must give. Wrong types, unknown fields and
// misused scope functions are reported at the script's line.
TEST(RuleScripts, Refusals) {
  const std::string where = "board.rules.lua:1: ";
  // Shared by three cases: a bare list of numbers, a length among coordinates, and coords{ 1.0 }.
  // The last shows that a coordinate must be written as an integer, although a lone 3.0 passes as
  // a count.
  const std::string list = "a list holds names (names{...}) or whole coordinates (coords{...})";
  struct Case {
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"rule{ id = 'x', set = { width = 0.25 } }",
       where + "width: a count must be whole; use mm(), um(), mil() or nm() for a length"},
      {"rule{ id = '' }", where + "a rule needs an id"},
      {"rule{ id = 'x', colour = 1 }", where + "rule has no field 'colour'"},
      {"rule 'x'", where + "rule takes a table: rule{ id = ..., ... }"},
      {"rule{ id = 'x', set = { v = {} } }",
       where + "v: an empty list could be names or coordinates; write names{} or coords{}"},
      {"rule{ id = 'x', set = { v = { 1, 2 } } }", where + "v: " + list},
      {"rule{ id = 'x', set = { v = coords{ mm(1) } } }", where + "v: " + list},
      {"rule{ id = 'x', set = { v = coords{ 1.0 } } }", where + "v: " + list},
      {"rule{ id = 'x', set = { v = print } }", where + "v: not a value the router takes"},
      {"rule{ id = 'x', set = { [1] = 2 } }", where + "parameter names are strings"},
      {"rule{ id = 'x', set = 5 }", where + "set must be a table"},
      {"rule{ id = 'x', weight = 'heavy' }", where + "weight must be a number"},
      {"rule{ id = 'x', doc = 5 }", where + "doc must be a string"},
      {"local x = mm('1')", where + "a length needs a number"},
      {"rule{ id = 'x', when = 5 }",
       where + "when must be a scope, such as net_class'RF', or a KiCad condition string"},
      {"rule{ id = 'x', when = { __scope = 'net' } }", where + "when must be a scope, such as net_class'RF'"},
      {"rule{ id = 'x', when = 'A.NetClass == \\'RF\\' && A.Type == \\'Via\\'' }",
       where + "when \"A.NetClass == 'RF' && A.Type == 'Via'\": A.Type selects an item kind, which no script "
               "scope expresses"},
      {"local s = nets{ 'A', 5 }", where + "nets takes names"},
      {"local s = inside_area(5)", where + "area needs a name or a list of names"},
      {"local s = all_of('x')", where + "all_of combines scopes"},
      {"hook('after_route', print)",
       where + "hook takes a stage: after_fanout, after_grid, after_hand_off or after_rip_up"},
      {"hook('after_grid', 5)", where + "hook takes a function: hook('after_grid', function(view) ... end)"},
      {"__declared = 5", "the vocabulary is not loaded"},
      {"__declared[1] = 5", "board.rules.lua: a declaration that is not a table"},
      // Several faults: the last check in order answers; a faulty zone
      // leaves the parameters unread.
      {"rule{ id = 'x', zone = 'sky', kind = 'soft' }", where + "kind is hard or weighted"},
      {"rule{ id = 'x', zone = 'sky', set = { v = 0.5 } }", where + "no zone sky"},
  };
  // Compares the full text and not a part of it, so an extra fault reported after the expected one
  // also fails.
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.script), c.error) << c.script;
  // The length 6 is given because the text ends in a zero byte, which a plain C string would lose.
  // The leading escape byte and "Lua" mark a precompiled chunk, which is refused: rule scripts
  // must be source text.
  EXPECT_NE(Refusal(std::string("\x1bLua\x54\x00", 6)).find("binary"), std::string::npos);
}

// Every fault of a script is reported, one a line in the order met, as a
// compiler lists its errors: the statements after a faulty one still run.
// A failure as the script runs ends the list, and a long list is cut.
TEST(RuleScripts, EveryFaultIsReported) {
  const std::string where = "board.rules.lua:";
  EXPECT_EQ(Refusal("rule{ id = 'a', colour = 1 }\n"
                    "rule{ id = 'b', set = { w = 0.5 } }\n"
                    "rule{ id = 'fine' }\n"
                    "rule{ id = 'c', when = nets{ 'A', 5 } }\n"
                    "hook('after_route', print)\n"),
            where + "1: rule has no field 'colour'\n" + where +
                "2: w: a count must be whole; use mm(), um(), mil() or nm() for a length\n" + where +
                "4: nets takes names\n" + where +
                "5: hook takes a stage: after_fanout, after_grid, after_hand_off or after_rip_up");
  EXPECT_EQ(Refusal("rule{ id = '' }\nlocal x = mm('1')\nundefined()\nrule 'never reached'\n"),
            where + "1: a rule needs an id\n" + where + "2: a length needs a number\n" + where +
                "3: attempt to call a nil value (global 'undefined')");
  std::string many;
  // 25 faults against a list that holds 20.
  for (int i = 0; i < 25; ++i) many += "rule{ id = '' }\n";
  const std::string listed = Refusal(many);
  // 20 fault lines each end in a newline and the closing line has none, so 20 newlines mean 21
  // lines, and 25 - 20 leaves the 5 counted in the last.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 20);
  EXPECT_EQ(listed.substr(listed.rfind('\n') + 1), "board.rules.lua: 5 more fault(s) not listed");
  EXPECT_EQ(Refusal("rule{ id = '' }\nrule{"), "board.rules.lua:2: unexpected symbol near <eof>");
}

TEST(RuleScripts, Scopes) {
  // RuleScopeText gives the scope as one string, which is easier to compare than a nested value.
  EXPECT_EQ(RuleScopeText(Only("rule{ id = 'x', when = net_class 'RF' }").scope), "net_class:RF");
  // A KiCad condition string is translated to the same scope as the matching scope function, so
  // the two spellings compare equal.
  EXPECT_EQ(Only("rule{ id = 'x', when = \"A.NetClass == 'RF'\" }").scope,
            Only("rule{ id = 'x', when = net_class 'RF' }").scope);
  // The Lua function is not_, with an underscore because not is a reserved word; the text form
  // writes it as not.
  EXPECT_EQ(RuleScopeText(Only("rule{ id = 'x', when = all_of(nets 'GND', not_(layers 'F.Cu')) }").scope),
            "all_of(nets:GND;not(layers:F.Cu))");
  // The depth counts the innermost nets scope too, as the loop starts at 1: nested(17) is nets
  // inside 16 all_of calls.
  const auto nested = [](int depth) {
    std::string scope = "nets 'GND'";
    for (int i = 1; i < depth; ++i) scope = "all_of(" + scope + ")";
    return "rule{ id = 'x', when = " + scope + " }";
  };
  // 17 levels are the deepest accepted and 18 the first refused, which pins the limit from both
  // sides.
  EXPECT_EQ(Only(nested(17)).id, "x");
  EXPECT_EQ(Refusal(nested(18)), "board.rules.lua:1: a scope nested too deeply");
}

TEST(RuleScripts, HooksAndPrinted) {
  std::string error;
  const auto set = Load("print('hi')\n\nhook('after_grid', function(view) end)\n\n\n\n\n\n"
                        "hook('after_rip_up', function(view) end)\n",
                        error);
  ASSERT_NE(set, nullptr) << error;
  EXPECT_EQ(set->scripts[0].hooks, (std::vector<std::string>{"after_grid:3", "after_rip_up:9"}));
  EXPECT_EQ(set->scripts[0].printed, std::vector<std::string>{"hi"});
}

TEST(RuleScripts, Files) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quorvel_rule_scripts_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // loader opens the file.
  std::ofstream(folder / "a.rules.lua", std::ios::binary) << "rule{ id = 'a' }\n";
  std::ofstream(folder / "b.rules.lua", std::ios::binary) << "rule{ id = 'b' }\nrule{ id = 'c' }\n";
  std::string error;
  // Declarations follow the order of the paths and then of the lines: a, b, c.
  const auto set = LoadRuleScripts({folder / "a.rules.lua", folder / "b.rules.lua"}, 1, error);
  ASSERT_NE(set, nullptr) << error;
  ASSERT_EQ(set->declarations.size(), 3u);
  // A source names the file without its folder, while the script's own entry keeps the full path
  // as passed in.
  EXPECT_EQ(set->declarations[0].source, "script:a.rules.lua:1");
  EXPECT_EQ(set->declarations[2].source, "script:b.rules.lua:2");
  EXPECT_EQ(set->scripts[1].path, (folder / "b.rules.lua").string());
  const std::filesystem::path missing = folder / "missing.rules.lua";
  // The readable first script does not help: one unreadable file refuses the whole load, and the
  // error names that file.
  EXPECT_EQ(LoadRuleScripts({folder / "a.rules.lua", missing}, 1, error), nullptr);
  EXPECT_EQ(error, missing.string() + ": cannot be read");
  // A folder in place of a file is refused like a missing one.
  EXPECT_EQ(LoadRuleScripts({folder}, 1, error), nullptr);
  EXPECT_EQ(error, folder.string() + ": cannot be read");
  // No scripts at all is a valid load and gives a set.
  EXPECT_NE(LoadRuleScripts({}, 1, error), nullptr);
  // A script is read up to its cap, and one byte more is refused unread.
  std::string longest = "-- " + std::string(kMaxRuleScriptBytes - 4, ' ') + "\n";
  // 3 bytes of "-- ", the cap less 4 of spaces and 1 newline make exactly the cap.
  std::ofstream(folder / "longest.rules.lua", std::ios::binary) << longest;
  EXPECT_NE(LoadRuleScripts({folder / "longest.rules.lua"}, 1, error), nullptr) << error;
  longest += " ";
  std::ofstream(folder / "longer.rules.lua", std::ios::binary) << longest;
  EXPECT_EQ(LoadRuleScripts({folder / "longer.rules.lua"}, 1, error), nullptr);
  EXPECT_EQ(error, (folder / "longer.rules.lua").string() + ": more than 16777216 bytes, too long for a rule script");
  std::filesystem::remove_all(folder);
}

// Each hostile script ends promptly with its own error and gives no
// records; the next script loads as if nothing had happened.
TEST(RuleScripts, HostileScriptLeavesNoRecords) {
  // The list comes from hostile_scripts.h and pairs each script body with a part of the error it
  // must give.
  for (const testing::HostileScript& c : testing::HostileScripts()) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    // The good rule ahead of the body would be a record if the loader kept what was declared
    // before a failure.
    EXPECT_EQ(Load("rule{ id = 'a' }\n" + c.body, error), nullptr) << c.body;
    EXPECT_FALSE(error.empty()) << c.body;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.body << ": " << error;
    // A generous bound, meant to tell a stopped script from one that runs on. The steady clock is
    // used because it does not jump when the system time is set.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.body;
    EXPECT_EQ(Only("rule{ id = 'b' }").id, "b");
  }
}

}  // namespace
}  // namespace router::rules
