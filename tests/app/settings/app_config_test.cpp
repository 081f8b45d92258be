/*
 * Checks how YAML text becomes an AppConfig: gaps are filled from the built-in copy, timings are
 * held to their ranges, and the routing section turns into "key = value" lines that the settings
 * reader takes. The file tests write into a scratch folder, load with or without permission to
 * create, and then compare notes, path and the bytes left on disk. The text tests call
 * AppConfigFromText directly, for local and remote origins among others. The last test swaps the
 * process-wide current configuration and has to put it back.
 */
#include "app/settings/app_config.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings/bundled_config.h"
#include "config_test_support.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

class ConfigFile : public FolderTest {
 protected:
  // The unnamed stream is destroyed at the end of its statement, so the text is flushed and closed
  // before the path is returned. Binary mode keeps the bytes exact for later comparisons with
  // ReadFile. An existing file of that name is overwritten.
  fs::path Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return folder_ / name;
  }
  // A directory iterator gives no fixed order, so the names are sorted and tests can index them.
  // "config.yml" comes before "config.yml.damaged-..." because a prefix sorts first.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

};

TEST(BuiltInCopy, IsACompleteConfiguration) {
  const std::string_view text = BundledConfigText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  ASSERT_EQ(BundledConfigFiles().size(), 1U);
  EXPECT_EQ(BundledConfigFiles()[0].name, "config.yml");

  // The text is parsed here with yaml-cpp itself, so the key counts below do not depend on the
  // loader under test.
  const YAML::Node document = YAML::Load(std::string(text));
  std::vector<std::string> top;
  for (const auto& member : document) top.push_back(member.first.as<std::string>());
  EXPECT_EQ(top, (std::vector<std::string>{"version", "routing", "cluster"}));
  std::size_t scalars = 0;
  for (const auto& member : document["routing"]) scalars += member.second.IsScalar() ? 1 : 0;
  // Equal counts of scalars and members mean that no routing key is a section or a bare null. A
  // key added to the bundled file changes both numbers.
  EXPECT_EQ(scalars, 93U);
  EXPECT_EQ(document["routing"].size(), 93U);
  EXPECT_EQ(document["cluster"].size(), 3U);
  // These two values are empty strings, which must be written with quotes: a key with nothing
  // after its colon parses as null, and IsScalar would be false.
  for (const char* key : {"variant_via_costs", "rule_scripts"}) {
    EXPECT_TRUE(document["routing"][key].IsScalar()) << key;
    EXPECT_EQ(document["routing"][key].Scalar(), "") << key;
  }

  // Every routing key is a settings key whose value the settings reader takes.
  AppConfig config;
  std::string error;
  ASSERT_TRUE(AppConfigFromText(text, config, error)) << error;
  EXPECT_TRUE(config.notes.empty());
  ProductSettings settings;
  EXPECT_TRUE(ReadProductSettingsText(config.routing, settings).unreadable_lines.empty());
  // The bundled file and the default member values of ProductSettings state the same defaults
  // twice. This comparison fails when only one of them is changed.
  EXPECT_EQ(ProductSettingsText(settings), ProductSettingsText(ProductSettings{}));
}

// The built-in text with one piece replaced.
std::string BuiltInWith(const std::string& piece, const std::string& replacement) {
  // Only the first occurrence is replaced, so a piece must be long enough to pick out its line.
  // When it is absent the expectation fails and replace then throws std::out_of_range, which ends
  // the test instead of running it on unchanged text.
  std::string text(BundledConfigText());
  const std::size_t at = text.find(piece);
  EXPECT_NE(at, std::string::npos) << piece;
  return text.replace(at, piece.size(), replacement);
}

TEST_F(ConfigFile, LoadNotesWhatItFilledIgnoredAndHeld) {
  struct Case {
    std::string text;
    std::vector<std::string> notes;
    // Rows that leave out the two timings expect these built-in values.
    std::int64_t heartbeat_ms = 500;
    std::int64_t longest_queued_ms = 20000;
  };
  // Each row gives the file text, the exact notes and, where they differ, the timings. A heartbeat
  // of 20 lies below 50..10000 and becomes 50; 700000 lies above 1000..600000 and becomes 600000,
  // with 500 repeated before it because the members are filled by position. An unreadable timing
  // such as "fast" leaves 500 and makes no note, while an unreadable routing value such as "lots"
  // is named in one.
  const Case cases[] = {
      {std::string(BundledConfigText()), {}},
      {"version: 1\n", {"taken from the built-in copy: routing, cluster"}},
      {BuiltInWith("heartbeat_ms: 500", "heartbeat_ms: 20"),
       {"cluster.heartbeat_ms 20 is outside 50..10000; held to it"},
       50},
      {BuiltInWith("longest_queued_ms: 20000", "longest_queued_ms: 700000"),
       {"cluster.longest_queued_ms 700000 is outside 1000..600000; held to it"},
       500,
       600000},
      {BuiltInWith("heartbeat_ms: 500", "heartbeat_ms: fast"), {}},
      {BuiltInWith("maximum_expansions: 250000", "maximum_expansions: lots"),
       {"routing values not understood (the built-in default stands): maximum_expansions = lots"}},
      {BuiltInWith("trace_width_mm: 0.25", "trace_width_mm:"),
       {"taken from the built-in copy: routing.trace_width_mm"}},
      {"version: 1\nrouting: 5\ncluster: {heartbeat_ms: 500, checkpoint_ms: 2000, longest_queued_ms: 20000}\n",
       {"taken from the built-in copy: routing (not a section)"}},
      {BuiltInWith("heartbeat_ms: 500", "heartbeat_ms: [1, 2]"),
       {"taken from the built-in copy: cluster.heartbeat_ms (a section where a value is due)"}},
      {BuiltInWith("routing:\n", "routing:\n  colour: blue\n") + "extra: 1\n",
       {"not known, ignored: routing.colour, extra"}},
      {BuiltInWith("version: 1", "version: 2"),
       {"written by a later version (2, this one reads 1); what it does not know is ignored"}},
      {BuiltInWith("version: 1", "version: 0"), {}},
      {BuiltInWith("version: 1", "version: one"), {}},
      {BuiltInWith("version: 1\n", ""), {"taken from the built-in copy: version"}},
  };
  for (const Case& c : cases) {
    const fs::path file = Write("config.yml", c.text);
    // Each row overwrites the same file, and create is false, so the bytes compared below can only
    // come from Write.
    const AppConfig config = LoadAppConfig(file, false);
    EXPECT_EQ(config.notes, c.notes) << c.text;
    EXPECT_EQ(config.path, file);
    EXPECT_EQ(config.heartbeat_ms, c.heartbeat_ms) << c.notes.size();
    EXPECT_EQ(config.checkpoint_ms, 2000);
    EXPECT_EQ(config.longest_queued_ms, c.longest_queued_ms);
    EXPECT_EQ(ReadFile(file), c.text) << "a load never writes a file that reads";
  }
}

TEST_F(ConfigFile, RoutingTextKeepsTheFileOrderAndFillsLast) {
  const fs::path file = Write("config.yml", "routing:\n  seed: 7\n  colour: blue\n  shove: false\n");
  const AppConfig config = LoadAppConfig(file, false);
  // The version line comes first, then the file's keys in their own order, the unknown colour
  // included, then the filled keys starting with trace_width_mm.
  EXPECT_TRUE(config.routing.starts_with("defaults_version = 3\nseed = 7\ncolour = blue\nshove = false\n"
                                         "trace_width_mm = 0.25\n"))
      << config.routing;
  // The unknown colour line does no harm to its neighbours: seed and shove are still read from the
  // lines around it.
  const ProductSettings settings = DefaultProductSettings(config);
  EXPECT_EQ(settings.seed, 7U);
  EXPECT_FALSE(settings.shove);
  // The emitted text reads back to the same routing values.
  AppConfig again;
  std::string error;
  // config.text already holds the filled keys, so reading it again must give the same lines in the
  // same order.
  ASSERT_TRUE(AppConfigFromText(config.text, again, error)) << error;
  EXPECT_EQ(again.routing, config.routing);
}

TEST_F(ConfigFile, MissingFileIsWrittenOnlyWhenAskedTo) {
  // The parent folder is missing too, so the creating load has to make "sub" before it can write.
  const fs::path file = folder_ / "sub" / "config.yml";
  // This load has to come first: once the creating load has run, the file exists and the "is not
  // there" note could not appear.
  const AppConfig untouched = LoadAppConfig(file, false);
  EXPECT_EQ(untouched.notes, std::vector<std::string>{file.string() + " is not there; the built-in copy is used"});
  // An empty path marks a configuration that no file stands behind.
  EXPECT_EQ(untouched.path, fs::path());
  EXPECT_FALSE(fs::exists(folder_ / "sub"));

  const AppConfig written = LoadAppConfig(file, true);
  EXPECT_EQ(written.notes, std::vector<std::string>{"written from the built-in copy: " + file.string()});
  EXPECT_EQ(written.path, file);
  EXPECT_EQ(ReadFile(file), BundledConfigText());
  EXPECT_EQ(written.routing, untouched.routing);

  // With an empty path there is nowhere to write, so create has no effect and the note differs
  // from that of a missing file.
  const AppConfig nowhere = LoadAppConfig({}, true);
  EXPECT_EQ(nowhere.notes, std::vector<std::string>{"no place for a configuration file; the built-in copy is used"});
}

TEST_F(ConfigFile, DamagedFileIsMovedAsideAndWrittenAgain) {
  const std::string broken = "routing: [unclosed\n";
  const fs::path file = Write("config.yml", broken);
  const AppConfigLoad load = LoadAppConfigFile(file, true);
  EXPECT_TRUE(load.damaged);
  ASSERT_EQ(load.config.notes.size(), 1U);
  const std::string& note = load.config.notes[0];
  EXPECT_TRUE(note.starts_with(file.string() + " did not read (")) << note;
  EXPECT_NE(note.find("error at line 2"), std::string::npos) << note;
  EXPECT_NE(note.find("); kept as config.yml.damaged-"), std::string::npos) << note;
  EXPECT_TRUE(note.ends_with(" and written again from the built-in copy")) << note;
  // The path names the file again because a readable copy now stands there, unlike a damaged load
  // without create, which leaves it empty.
  EXPECT_EQ(load.config.path, file);
  EXPECT_EQ(ReadFile(file), BundledConfigText());
  const std::vector<std::string> entries = Entries();
  // Exactly two entries: the new config.yml at index 0 and the moved file at index 1, which must
  // still hold the broken bytes.
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_TRUE(entries[1].starts_with("config.yml.damaged-"));
  EXPECT_EQ(ReadFile(folder_ / entries[1]), broken);
}

// Two damaged files in one second never share a name: the move never
// replaces, and a taken name gets "-1", "-2", ...
TEST_F(ConfigFile, DamagedNamesAreUnique) {
  // The damaged name carries the time in whole seconds. Taking the names for now to now + 4 makes
  // the load meet a taken name even when the clock moves on a few seconds before it runs.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 0; i < 5; ++i) Write("config.yml.damaged-" + std::to_string(now + i), "earlier " + std::to_string(i));
  const fs::path file = Write("config.yml", "{");
  const AppConfig config = LoadAppConfig(file, true);
  ASSERT_EQ(config.notes.size(), 1U);
  EXPECT_NE(config.notes[0].find("; kept as config.yml.damaged-"), std::string::npos);
  // The plain name is taken, so the first free one ends in "-1".
  EXPECT_NE(config.notes[0].find("-1 and written again"), std::string::npos) << config.notes[0];
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ReadFile(folder_ / ("config.yml.damaged-" + std::to_string(now + i))), "earlier " + std::to_string(i));
  }
  // Five earlier files, the one just moved aside and the new config.yml make seven.
  EXPECT_EQ(Entries().size(), 7U);
}

// Without create a load never moves or writes: a damaged file is reported,
// an unreadable one (a folder here) is left alone, and both runs use the
// built-in copy.
TEST_F(ConfigFile, WithoutCreateNothingIsMovedOrWritten) {
  struct Case {
    std::string name;
    std::string text;  // empty: an empty file
    bool damaged;
    std::string note_end;
  };
  // The first three texts parse without a syntax error but give no map: the board text is one
  // plain scalar, and an empty or comment-only file is null. The last one fails in the parser, so
  // only the end of its note is compared and the parser's own message is left open.
  const Case cases[] = {
      {"board.kicad_pcb", "(kicad_pcb (version 20211014))\n", true, "did not read (not a YAML map); the built-in copy is used"},
      {"empty.yml", "", true, "did not read (not a YAML map); the built-in copy is used"},
      {"comments.yml", "# nothing\n", true, "did not read (not a YAML map); the built-in copy is used"},
      {"broken.yml", "routing: [\n", true, "; the built-in copy is used"},
  };
  for (const Case& c : cases) {
    const fs::path file = Write(c.name, c.text);
    const AppConfigLoad load = LoadAppConfigFile(file, false);
    EXPECT_EQ(load.damaged, c.damaged) << c.name;
    ASSERT_EQ(load.config.notes.size(), 1U) << c.name;
    EXPECT_TRUE(load.config.notes[0].ends_with(c.note_end)) << load.config.notes[0];
    EXPECT_EQ(load.config.path, fs::path()) << c.name;
    EXPECT_EQ(ReadFile(file), c.text) << c.name;
  }
  // As many entries as cases means that no load left a moved copy or a new file behind.
  EXPECT_EQ(Entries().size(), std::size(cases));

  // A file that cannot be read is not damaged, whatever create says.
  fs::create_directories(folder_ / "config.yml");
  // Create is tried both ways because with true a damaged file would be moved aside, and the
  // folder must stay in place even then.
  for (const bool create : {false, true}) {
    const AppConfigLoad load = LoadAppConfigFile(folder_ / "config.yml", create);
    EXPECT_FALSE(load.damaged);
    // The reason in parentheses is the system's own message for reading a directory.
    EXPECT_EQ(load.config.notes,
              std::vector<std::string>{(folder_ / "config.yml").string() +
                                       " could not be read (Is a directory); the built-in copy is used"});
    EXPECT_TRUE(fs::is_directory(folder_ / "config.yml"));
  }
  // The one extra entry is the config.yml folder.
  EXPECT_EQ(Entries().size(), std::size(cases) + 1);
}

// A configuration from another process names no file of this machine, and
// no key or value can smuggle a settings line past that rule.
TEST(ConfigText, RemoteTextsKeepNoPathValues) {
  // Four ways to set rule_scripts: the plain key, a key with "=" inside, a key with a line end
  // inside, and a seed value with a line end inside. The doubled backslash reaches YAML as an
  // escape within double quotes, so the parsed key or value holds a real line end.
  const std::string text =
      "routing:\n"
      "  rule_scripts: evil.lua\n"
      "  \"rule_scripts=x\": y\n"
      "  \"seed\\nrule_scripts\": z.lua\n"
      "  seed: \"4\\nrule_scripts = other.lua\"\n";
  for (const TextOrigin origin : {TextOrigin::Local, TextOrigin::Remote}) {
    AppConfig config;
    std::string error;
    ASSERT_TRUE(AppConfigFromText(text, config, error, origin)) << error;
    const ProductSettings settings = ProductSettingsFromDefaults(config.routing);
    // Only the plain key depends on the origin: a local text keeps its value, a remote one loses
    // it.
    const std::string expected = origin == TextOrigin::Remote ? "" : "evil.lua";
    EXPECT_EQ(settings.rule_scripts, expected);
    // The joined text "4rule_scripts = other.lua" is not a number, so seed stays at its default of
    // 0 and is not read as 4.
    EXPECT_EQ(settings.seed, 0U);
    // The value's line end is gone, so its text stays inside the seed's line.
    EXPECT_NE(config.routing.find("\nseed = 4rule_scripts = other.lua\n"), std::string::npos) << config.routing;
    // Keys that hold a line end or "=" are dropped whole for both origins, so neither the key nor
    // its value reaches the routing text.
    EXPECT_EQ(config.routing.find("z.lua"), std::string::npos);
    EXPECT_EQ(config.routing.find("rule_scripts=x"), std::string::npos);
  }
}

TEST(ConfigText, FailureLeavesTheConfigurationAsItWas) {
  AppConfig config;
  // Neither this number nor the note below is a default, so a reset to the built-in values would
  // show as clearly as a partial update.
  config.heartbeat_ms = 777;
  config.notes = {"earlier"};
  std::string error;
  EXPECT_FALSE(AppConfigFromText("- a\n- b\n", config, error));
  EXPECT_EQ(error, "not a YAML map");
  // This is a map, but one whose key is a list. It must be refused with some reason, whose wording
  // is left open.
  EXPECT_FALSE(AppConfigFromText("{[a]: 1}", config, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(config.heartbeat_ms, 777);
  EXPECT_EQ(config.notes, std::vector<std::string>{"earlier"});
  // The fallback of an unreadable timing is the value the record held.
  ASSERT_TRUE(AppConfigFromText("cluster: {heartbeat_ms: soon}\n", config, error));
  EXPECT_EQ(config.heartbeat_ms, 777);
}

// The configuration in use is the one its saved text reads back as, even
// where the emitter writes bytes otherwise than the parser gave them.
TEST(ConfigText, SavedTextReadsBackToTheSameConfiguration) {
  struct Case {
    std::string text;
    std::string routing_line;  // a line the routing text holds, when not empty
  };
  // In the first row the empty key is read as null and appears in the routing text under that
  // name. In the second the literal is split after \xe3 because "b" is a hex digit, and the escape
  // would otherwise take it in.
  const Case cases[] = {
      // Invalid UTF-8 is written as U+FFFD; the routing text holds that too.
      {std::string("routing:\n: \x07\xe3"), "\nnull = \xEF\xBF\xBD\n"},
      {std::string("routing:\n  finish_style: \"a\xe3" "b\"\n"), ""},
      // A lone carriage return at the end is written as a line end.
      {std::string("n: 3rip_yu[e\r"), ""},
      {std::string("routing:\r\n  seed: 5\r\ncluster:\r\n  heartbeat_ms: 60\r"), "\nseed = 5\n"},
  };
  for (const TextOrigin origin : {TextOrigin::Local, TextOrigin::Remote}) {
    for (const Case& c : cases) {
      AppConfig first;
      std::string error;
      ASSERT_TRUE(AppConfigFromText(c.text, first, error, origin)) << error;
      AppConfig saved;
      ASSERT_TRUE(AppConfigFromText(first.text, saved, error, origin)) << error;
      EXPECT_EQ(saved.routing, first.routing) << c.text;
      // One round must settle the text: writing out what was read back gives the same bytes, so
      // repeated saves do not drift.
      EXPECT_EQ(saved.text, first.text) << c.text;
      EXPECT_EQ(saved.heartbeat_ms, first.heartbeat_ms) << c.text;
      // Rows with an empty routing_line check the round trip only.
      if (!c.routing_line.empty()) {
        EXPECT_NE(first.routing.find(c.routing_line), std::string::npos) << first.routing;
      }
    }
  }
}

// A file of many keys makes notes of a few names and a count, not a line
// as long as the file.
TEST(ConfigText, NotesNameAFewKeysAndCountTheRest) {
  std::string text = "routing:\n";
  // A thousand unknown keys and, below, ten known keys with bad values each pass the limit of
  // eight names. The notes then count the rest: 1000 - 8 = 992 and 10 - 8 = 2.
  for (int i = 0; i < 1000; ++i) text += "  k" + std::to_string(i) + ": 1\n";
  for (const char* key : {"seed", "shove", "relax", "rip_up", "net_workers", "routing_passes", "grid_step_mm",
                          "via_cost_mm", "finish_taut", "length_report"}) {
    text += std::string("  ") + key + ": bad\n";
  }
  AppConfig config;
  std::string error;
  ASSERT_TRUE(AppConfigFromText(text, config, error)) << error;
  ASSERT_EQ(config.notes.size(), 3U);
  // The note in front of these two is counted above but not compared.
  EXPECT_EQ(std::vector<std::string>(config.notes.begin() + 1, config.notes.end()),
            (std::vector<std::string>{
                "not known, ignored: routing.k0, routing.k1, routing.k2, routing.k3, routing.k4, routing.k5, "
                "routing.k6, routing.k7 and 992 more",
                "routing values not understood (the built-in default stands): seed = bad, shove = bad, relax = bad, "
                "rip_up = bad, net_workers = bad, routing_passes = bad, grid_step_mm = bad, via_cost_mm = bad and 2 "
                "more"}));
}

TEST(CurrentConfiguration, BuiltInUntilReplaced) {
  // The current configuration is shared by the whole process, so these checks hold only if no
  // earlier test in the same run left another one installed.
  const AppConfig first = CurrentAppConfig();
  EXPECT_EQ(first.path, fs::path());
  EXPECT_TRUE(first.notes.empty());
  EXPECT_EQ(first.heartbeat_ms, 500);
  EXPECT_EQ(first.checkpoint_ms, 2000);
  EXPECT_EQ(first.longest_queued_ms, 20000);
  EXPECT_TRUE(first.routing.starts_with("defaults_version = 3\ntrace_width_mm = 0.25\n"));

  AppConfig replacement = first;
  replacement.routing = "seed = 3\n";
  replacement.notes = {"a note"};
  // The values are set on a copy, so first stays as it was for the comparison below and for
  // putting it back.
  SetAppConfig(replacement);
  const AppConfig second = CurrentAppConfig();
  EXPECT_EQ(second.routing, "seed = 3\n");
  EXPECT_EQ(second.notes, std::vector<std::string>{"a note"});
  EXPECT_EQ(DefaultProductSettings(second).seed, 3U);
  // The replacement is still installed here, with seed 3. The built-in settings must match first
  // all the same, so they may not follow the current configuration.
  EXPECT_EQ(ProductSettingsText(BuiltInProductSettings()), ProductSettingsText(DefaultProductSettings(first)));
  // With no default lines at all, the member values of ProductSettings stand.
  EXPECT_EQ(ProductSettingsText(ProductSettingsFromDefaults("")), ProductSettingsText(ProductSettings{}));
  // Puts the shared state back for later tests. The checks above are EXPECT and not ASSERT, so a
  // failed one does not return before this line.
  SetAppConfig(first);
}

}  // namespace
}  // namespace router::app
