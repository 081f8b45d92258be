// An agent's log file: lines appended as they come, begun again past its
// size bound with one older part kept.

#include "cluster/server/agent_log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../net/scratch_folder.h"

namespace router::cluster {
namespace {

using net::test::ReadText;
using net::test::ScratchFolder;

TEST(AgentLogFile, BeginsAgainPastItsBoundKeepingOneOlderPart) {
  ScratchFolder folder;
  const std::filesystem::path path = folder.path / "agent-1.log";
  std::filesystem::path older = path;
  older += ".1";
  {
    AgentLogFile file(path, 100);
    const std::string line(39, 'a');  // 40 bytes a line
    for (int flush = 0; flush < 2; ++flush) {
      file.Write(line);
      file.Flush();
    }
    EXPECT_EQ(std::filesystem::file_size(path), 80u);
    EXPECT_FALSE(std::filesystem::exists(older));
    file.Write(std::string(39, 'b'));  // 120 bytes: the file begins again
    file.Flush();
    EXPECT_EQ(ReadText(path), std::string(39, 'b') + "\n");
    EXPECT_EQ(ReadText(older), line + "\n" + line + "\n");
    for (int flush = 0; flush < 3; ++flush) {
      file.Write(std::string(39, 'c'));
      file.Flush();
    }
    // Only the last older part stays.
    EXPECT_EQ(ReadText(older), std::string(39, 'b') + "\n" + std::string(39, 'c') + "\n");
    EXPECT_EQ(ReadText(path), std::string(39, 'c') + "\n" + std::string(39, 'c') + "\n");
    file.Write("unflushed\x1b[2J");  // written as the object goes
  }
  EXPECT_NE(ReadText(path).find("unflushed\\x1B[2J\n"), std::string::npos);
  RemoveAgentLog(path);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path));
  RemoveAgentLog(path);  // nothing left: no error
}

}  // namespace
}  // namespace router::cluster
