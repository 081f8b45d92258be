#include "app/settings/product_settings_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings/app_config.h"
#include "app/settings/bundled_config.h"
#include "config_test_support.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

// Sets the three variables of the settings folder for one test and puts
// them back afterwards.
class SettingsFolderEnvironment {
 public:
  explicit SettingsFolderEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_[name] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
      const auto wanted = values.find(name);
      Set(name, wanted == values.end() ? std::nullopt : wanted->second);
    }
  }
  ~SettingsFolderEnvironment() {
    for (const auto& [name, value] : saved_) Set(name, value);
  }
  SettingsFolderEnvironment(const SettingsFolderEnvironment&) = delete;
  SettingsFolderEnvironment& operator=(const SettingsFolderEnvironment&) = delete;

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

using SettingsFile = FolderTest;

TEST_F(SettingsFile, FolderComesFromTheFirstVariableThatIsSet) {
  const std::string a = (folder_ / "a").string();
  const std::string x = (folder_ / "x").string();
  const std::string h = (folder_ / "h").string();
  struct Case {
    std::map<std::string, std::optional<std::string>> variables;
    fs::path expected;
  };
  const Case cases[] = {
      {{{"APPDATA", a}, {"XDG_CONFIG_HOME", x}, {"HOME", h}}, fs::path(a) / "Quorvel" / "settings.txt"},
      {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", x}}, fs::path(x) / "Quorvel" / "settings.txt"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", h}}, fs::path(h) / ".config" / "Quorvel" / "settings.txt"},
      {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", ""}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const SettingsFolderEnvironment environment(c.variables);
    EXPECT_EQ(DefaultSettingsPath(), c.expected);
  }
}

// Without a settings folder nothing is read, nothing is written and no
// configuration place is known except beside a program in a build tree.
TEST_F(SettingsFile, NoFolderMeansNoFile) {
  const SettingsFolderEnvironment environment({});
  ProductSettings settings;
  settings.seed = 3;
  const SettingsLoadReport report = LoadProductSettings(DefaultSettingsPath(), settings);
  EXPECT_FALSE(report.found);
  EXPECT_EQ(settings.seed, 3U);
  EXPECT_FALSE(SaveProductSettings(DefaultSettingsPath(), settings, ""));
  EXPECT_EQ(ConfigPathFor(folder_ / "quorvel_cli"), fs::path());
  EXPECT_TRUE(fs::is_empty(folder_));
  // The build tree's marker beside a program puts config.yml there.
  std::ofstream(folder_ / ".pellmark-build-tree").flush();
  EXPECT_EQ(ConfigPathFor(folder_ / "quorvel_cli"), folder_ / "config.yml");
}

// Lines equal to the configuration's routing values stay out of the file;
// the keys the routing section does not hold (cluster, view and the board's
// rule switches) have no default there and stay in.
TEST_F(SettingsFile, SavesOnlyWhatDiffersAndLeavesNoTemporary) {
  const fs::path path = folder_ / "new" / "Quorvel" / "settings.txt";
  ProductSettings settings;
  AppConfig builtin;
  std::string error;
  ASSERT_TRUE(AppConfigFromText(BundledConfigText(), builtin, error));
  const std::string defaults = builtin.routing;
  ASSERT_TRUE(SaveProductSettings(path, settings, defaults));
  const std::string saved = ReadFile(path);
  EXPECT_TRUE(saved.starts_with("# Routing settings for the KiCad autorouter.\n"
                                "# Written by the application. Safe to edit or delete: anything\n"
                                "# missing or unreadable falls back to the built-in default.\n"
                                "\n"
                                "defaults_version = 3\n"
                                "cluster_enabled = no\n"));
  for (const std::string key : {"\nseed =", "\ntrace_width_mm =", "\nrule_scripts =", "\nfinish_style ="}) {
    EXPECT_EQ(saved.find(key), std::string::npos) << key;
  }
  for (const std::string key : {"\nignore_net_classes = no\n", "\nfabrication_preset = \n", "\nview_layer = \n"}) {
    EXPECT_NE(saved.find(key), std::string::npos) << key;
  }
  settings.seed = 11;
  settings.view.layer = "B.Cu";
  ASSERT_TRUE(SaveProductSettings(path, settings, defaults));
  EXPECT_NE(ReadFile(path).find("\nseed = 11\n"), std::string::npos) << ReadFile(path);
  EXPECT_NE(ReadFile(path).find("\nview_layer = B.Cu\n"), std::string::npos) << ReadFile(path);
  for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "settings.txt");
  }

  ProductSettings loaded;
  const SettingsLoadReport report = LoadProductSettings(path, loaded);
  EXPECT_TRUE(report.found);
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(loaded.seed, 11U);
  EXPECT_EQ(loaded.view.layer, "B.Cu");
}

TEST_F(SettingsFile, MissingAndUnreadableFiles) {
  ProductSettings settings;
  settings.seed = 5;
  const SettingsLoadReport missing = LoadProductSettings(folder_ / "absent.txt", settings);
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(missing.error, "");
  const SettingsLoadReport folder = LoadProductSettings(folder_, settings);
  EXPECT_TRUE(folder.found);
  EXPECT_EQ(folder.error, "the settings file could not be opened");
  EXPECT_EQ(settings.seed, 5U);
  // A file in the way of the folder: nothing is written.
  std::ofstream(folder_ / "file").flush();
  EXPECT_FALSE(SaveProductSettings(folder_ / "file" / "settings.txt", settings, ""));
}

// A writer killed at its rename leaves "<name>.<pid>.<hex>.partial" beside
// the file: the next start removes those whose process ended, and nothing
// of a process that still runs, of another name or of another form.
TEST_F(SettingsFile, TemporariesLeftByAnEndedProcessAreRemovedAndNoOthers) {
  // No process has this id: it lies past the largest the kernel gives.
  const std::string ended = "2147483646";
  const std::string running = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"settings.txt." + ended + ".0123456789abcdef.partial", true},
      {"config.yml." + ended + ".fedcba9876543210.partial", true},
      {"settings.txt." + running + ".0123456789abcdef.partial", false},
      {"notes.txt." + ended + ".0123456789abcdef.partial", false},
      {"settings.txt." + ended + ".0123.partial", false},
      {"settings.txt.x" + ended + ".0123456789abcdef.partial", false},
      {"settings.txt", false},
  };
  for (const Case& c : cases) std::ofstream(folder_ / c.name) << "half written\n";
  const std::vector<fs::path> removed = RemoveLeftTemporaries(folder_, {"settings.txt", "config.yml"});
  EXPECT_EQ(removed.size(), 2u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(RemoveLeftTemporaries(folder_ / "missing", {"settings.txt"}).empty());
}

}  // namespace
}  // namespace router::app
