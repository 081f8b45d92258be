#include "gui/tools_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gui_test_support.h"

namespace router::gui {
namespace {

class ToolsFolders : public FolderTest {};

// A start removes the tools folders of runs that ended without removing
// theirs, with the working copies in them, and nothing else.
TEST_F(ToolsFolders, OnlyTheFoldersOfEndedRunsAreRemoved) {
  // No process has this id: it lies past the largest the kernel gives.
  const std::string ended = "2147483646";
  struct Case {
    std::string name;
    unsigned mode;
    bool removed;
  };
  const Case cases[] = {
      {"pellmark-tools-" + ended + "-AbC123", 0700, true},
      {"pellmark-tools-" + std::to_string(::getpid()) + "-AbC123", 0700, false},
      {"pellmark-tools-AbC123", 0700, false},           // an earlier build's: whose it is cannot be told
      {"pellmark-tools-" + ended + "-AbC12", 0700, false},
      {"pellmark-tools-" + ended + "-XyZ789", 0777, false},  // anyone may write in it: not this program's
      {"pellmark-exec-" + ended + "-AbC123", 0700, false},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directory(folder_ / c.name);
    ASSERT_EQ(::chmod((folder_ / c.name).c_str(), c.mode), 0);
    Write(folder_ / c.name / "amp.kicad_pcb", "a working copy\n");
  }
  const std::vector<std::filesystem::path> removed = RemoveLeftToolsFolders(folder_);
  EXPECT_EQ(removed, std::vector<std::filesystem::path>{folder_ / cases[0].name});
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(folder_ / c.name), !c.removed) << c.name;

  std::string error;
  const std::optional<std::filesystem::path> made = MakeToolsFolder(error);
  ASSERT_TRUE(made.has_value()) << error;
  EXPECT_EQ(made->filename().string().rfind("pellmark-tools-" + std::to_string(::getpid()) + "-", 0), 0u) << *made;
  std::filesystem::remove_all(*made);
}

}  // namespace
}  // namespace router::gui
