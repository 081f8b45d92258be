/*
 * Checks that two folders made with one prefix differ, lie directly in the system's temporary
 * folder and admit just their owner.
 */
#include "net/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace router::net {
namespace {

TEST(TemporaryFolderTest, EachCallMakesANewPrivateFolder) {
  std::string error;
  const auto first = MakeTemporaryFolder("quorvel-exec-", &error);
  const auto second = MakeTemporaryFolder("quorvel-exec-", &error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_NE(*first, *second);
  for (const std::filesystem::path& folder : {*first, *second}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(folder.parent_path(), std::filesystem::temp_directory_path());
    const std::string name = folder.filename().string();
    EXPECT_EQ(name.size(), std::string("quorvel-exec-").size() + 6);
    EXPECT_EQ(name.rfind("quorvel-exec-", 0), 0U);
    // Mode 0700 exactly: group and others can neither list nor enter it.
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    // Nothing deletes the folder by itself here; the test removes what it asked for.
    std::filesystem::remove(folder);
  }
}

}  // namespace
}  // namespace router::net
