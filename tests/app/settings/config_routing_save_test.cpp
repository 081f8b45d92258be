#include "app/settings/config_routing_save.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/settings/bundled_config.h"
#include "config_test_support.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

std::string Replaced(std::string text, const std::string& piece, const std::string& replacement) {
  const std::size_t at = text.find(piece);
  EXPECT_NE(at, std::string::npos) << piece;
  return text.replace(at, piece.size(), replacement);
}

// A config.yml in a folder of its own, installed as the current
// configuration for the test; the previous one comes back afterwards.
class RoutingSave : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    file_ = folder_ / "config.yml";
    previous_ = CurrentAppConfig();
  }
  void TearDown() override {
    SetAppConfig(previous_);
    FolderTest::TearDown();
  }

  void Install(const std::string& text) {
    std::ofstream(file_, std::ios::binary) << text;
    SetAppConfig(LoadAppConfig(file_, false));
  }
  // Saves `settings`; the file's text afterwards.
  std::string Save(const ProductSettings& settings) {
    std::string error;
    EXPECT_TRUE(SaveRoutingToConfig(settings, error)) << error;
    return ReadFile(file_);
  }

  fs::path file_;
  AppConfig previous_;
};

TEST_F(RoutingSave, ChangedValueRewritesOnlyItsLineAndKeepsTheComment) {
  const std::string original = Replaced(std::string(BundledConfigText()),
                                        "  seed: 0  # seed of the search; same seed, same route\n",
                                        "  seed: 0  # same seed\n");
  Install(original);
  ProductSettings settings = DefaultProductSettings(CurrentAppConfig());
  settings.seed = 7;
  EXPECT_EQ(Save(settings), Replaced(original, "  seed: 0  # same seed\n", "  seed: 7  # same seed\n"));
  EXPECT_EQ(DefaultProductSettings(CurrentAppConfig()).seed, 7U);
  EXPECT_TRUE(CurrentAppConfig().notes.empty());
}

TEST_F(RoutingSave, NothingChangedLeavesTheFileUntouched) {
  Install(std::string(BundledConfigText()));
  const auto before = fs::last_write_time(file_);
  ProductSettings settings = DefaultProductSettings(CurrentAppConfig());
  // The board's own dimensions and keys the routing section lacks are never written.
  settings.trace_width_mm = 0.3;
  settings.clearance_mm = 0.3;
  settings.via_diameter_mm = 1.0;
  settings.via_drill_mm = 0.5;
  settings.cluster.keep = 9;
  settings.view.layer = "B.Cu";
  settings.ignore_net_classes = true;
  EXPECT_TRUE(RoutingChanges(settings, CurrentAppConfig()).empty());
  EXPECT_EQ(Save(settings), BundledConfigText());
  EXPECT_EQ(fs::last_write_time(file_), before);
}

TEST_F(RoutingSave, SwitchesAddedKeysAndSectionsAsTheFileWants) {
  struct Case {
    std::string file;
    std::string expected;
  };
  const std::string built_in(BundledConfigText());
  const std::string shove_on = "  shove: true  # copper is pushed aside for what is left\n";
  const std::string without_shove = Replaced(built_in, shove_on, "");
  const Case cases[] = {
      // A switch is written true or false.
      {built_in, Replaced(built_in, shove_on, "  shove: false  # copper is pushed aside for what is left\n")},
      // A missing key goes after the section's last non-empty line: behind
      // the comments at the first column that precede "cluster:".
      {without_shove, Replaced(without_shove, "\ncluster:\n", "\n  shove: false\ncluster:\n")},
      // A commented-out key is not the key.
      {"version: 1\nrouting:\n  # shove: true\n\n", "version: 1\nrouting:\n  # shove: true\n  shove: false\n\n"},
      // No routing section: one is appended; carriage returns go.
      {"version: 1\r\ncluster:\r\n  heartbeat_ms: 500",
       "version: 1\ncluster:\n  heartbeat_ms: 500\n\nrouting:\n  shove: false\n"},
      // Members indented otherwise: a new one follows their indentation.
      {"routing:\n    seed: 0\ncluster: {}\n", "routing:\n    seed: 0\n    shove: false\ncluster: {}\n"},
  };
  for (const Case& c : cases) {
    Install(c.file);
    ProductSettings settings = DefaultProductSettings(CurrentAppConfig());
    settings.shove = false;
    EXPECT_EQ(Save(settings), c.expected) << c.file;
    EXPECT_FALSE(DefaultProductSettings(CurrentAppConfig()).shove) << c.file;
  }
}

// A text value YAML would read as something else is double-quoted; the
// file reads back with the value and no damage.
TEST_F(RoutingSave, TextValuesStayValidYaml) {
  Install(std::string(BundledConfigText()));
  for (const std::string value : {"%x", "@x", "!x", "|x", ">x", "`x", "?x", "-", "- x", "*x", "&x", "'x", "\"x",
                                  "[x", "{x", "a: b", "a #b", "x\\y", "null", "~", "#x", " x", "12:30", "é"}) {
    ProductSettings settings = DefaultProductSettings(CurrentAppConfig());
    settings.finish_style = value;
    std::string error;
    ASSERT_TRUE(SaveRoutingToConfig(settings, error)) << value << ": " << error;
    const AppConfigLoad reload = LoadAppConfigFile(file_, false);
    EXPECT_FALSE(reload.damaged) << value << ": " << reload.reason;
    EXPECT_TRUE(reload.config.notes.empty()) << value;
    // The settings text trims its values, so a leading blank is not kept.
    const std::string kept = value == " x" ? "x" : value;
    EXPECT_EQ(DefaultProductSettings(CurrentAppConfig()).finish_style, kept) << value;
  }
  EXPECT_EQ(YamlValue("yes"), "true");
  EXPECT_EQ(YamlValue("no"), "false");
  EXPECT_EQ(YamlValue(""), "\"\"");
  EXPECT_EQ(YamlValue("a: \"b\"\\"), "\"a: \\\"b\\\"\\\\\"");
  EXPECT_EQ(YamlValue("clothoid,fillet"), "clothoid,fillet");
  EXPECT_EQ(YamlValue("-5"), "-5");
}

// A text that would not read back is never written: the save fails and the
// file and the current configuration stay as they were.
TEST_F(RoutingSave, NewTextThatWouldNotReadIsNotWritten) {
  const std::string flow = "version: 1\nrouting: {seed: 0}\n";
  Install(flow);
  ProductSettings settings = DefaultProductSettings(CurrentAppConfig());
  settings.shove = false;
  std::string error;
  EXPECT_FALSE(SaveRoutingToConfig(settings, error));
  EXPECT_TRUE(error.starts_with("the new text of " + file_.string() + " would not read (")) << error;
  EXPECT_EQ(ReadFile(file_), flow);
  EXPECT_TRUE(DefaultProductSettings(CurrentAppConfig()).shove);
}

TEST_F(RoutingSave, ConfigurationWithoutAFile) {
  SetAppConfig(LoadAppConfig({}, false));
  ProductSettings settings = DefaultProductSettings(CurrentAppConfig());
  std::string error;
  EXPECT_TRUE(SaveRoutingToConfig(settings, error));
  settings.seed = 1;
  EXPECT_FALSE(SaveRoutingToConfig(settings, error));
  EXPECT_EQ(error, "this program has no configuration file to write");
  EXPECT_FALSE(WriteRoutingValues(folder_ / "absent.yml", {{"seed", "1"}}, error));
  EXPECT_EQ(error, "could not read " + (folder_ / "absent.yml").string());
}

}  // namespace
}  // namespace router::app
