#include "app/app_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace router::app {
namespace {

namespace fs = std::filesystem;

// No file is parsed yet, so each file that is there goes unread: a note
// says so, with the reason when it cannot be read at all. Only a missing
// file that the load would create passes without a word.
TEST(AppConfig, IgnoredFilesAreNoted) {
  const fs::path folder = fs::temp_directory_path() / ("quorvel_app_config_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "config.yml";
  std::ofstream(file) << "routing: [unclosed\n";
  const std::string fallback = "; the built-in configuration is used";
  struct Case {
    fs::path path;
    bool create;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {{}, true, {}},
      {folder / "absent.yml", true, {}},
      {folder / "absent.yml", false,
       {(folder / "absent.yml").string() + " cannot be read: No such file or directory" + fallback}},
      {folder, false, {folder.string() + " cannot be read: Is a directory" + fallback}},
      {file, false, {file.string() + " is not read: this build has no configuration file reader yet" + fallback}},
      {"/dev/zero", false, {"/dev/zero cannot be read: more than 16777216 bytes" + fallback}},
  };
  for (const Case& c : cases) {
    const AppConfig config = LoadAppConfig(c.path, c.create);
    EXPECT_EQ(config.notes, c.notes) << c.path;
    EXPECT_EQ(config.routing, AppConfig{}.routing) << c.path;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace router::app
