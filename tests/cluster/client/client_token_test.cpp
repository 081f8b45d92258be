// The client's cluster token: QUORVEL_CLUSTER_TOKEN, else the settings
// folder's "cluster.token".

#include <gtest/gtest.h>

#include <cstdlib>

#include "../../net/scratch_folder.h"
#include "cluster/client/client_token.h"
#include "net/child_process.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

TEST(ClientToken, TheTokenFileGivesItsFirstLineAndEveryFaultAClearText) {
  if (std::getenv("QUORVEL_CLUSTER_TOKEN") != nullptr) GTEST_SKIP() << "QUORVEL_CLUSTER_TOKEN is set here";
  net::test::ScratchFolder folder;
  const std::filesystem::path file = folder.path / "cluster.token";
  const std::string token(64, 'c');
  struct Case {
    std::optional<std::string> text;  // the file's bytes; nothing: no file
    std::string token;
    std::string error;
  };
  const Case cases[] = {
      {token + "\n", token, ""},
      {token + "\r\n", token, ""},
      {"  " + token + " \nsecond line\n", token, ""},
      {token, token, ""},
      {"\n", "", file.string() + " does not hold a token"},
      {"", "", file.string() + " does not hold a token"},
      {"to\x1bken\n", "", file.string() + " does not hold a token"},
      {std::nullopt, "", "no cluster token is configured (QUORVEL_CLUSTER_TOKEN or " + file.string() + ")"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    if (c.text) net::test::WriteText(file, *c.text);
    const ClientToken found = LoadClientToken(folder.path);
    EXPECT_EQ(found.token, c.token) << c.text.value_or("(none)");
    EXPECT_EQ(found.error, c.error) << c.text.value_or("(none)");
  }
  // A folder in the file's place is not a token file.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  const ClientToken found = LoadClientToken(folder.path);
  EXPECT_EQ(found.token, "");
  EXPECT_EQ(found.error.rfind(file.string() + " could not be read: ", 0), 0u) << found.error;
}

// A token file others may read is named in a warning; one its owner alone
// reads, or a token from the environment, gives none.
TEST(ClientToken, ATokenFileOthersMayReadIsWarnedOf) {
  if (std::getenv("QUORVEL_CLUSTER_TOKEN") != nullptr) GTEST_SKIP() << "QUORVEL_CLUSTER_TOKEN is set here";
  net::test::ScratchFolder folder;
  const std::filesystem::path file = folder.path / "cluster.token";
  EXPECT_EQ(ReadableTokenWarning(folder.path), "");
  net::test::WriteText(file, std::string(64, 'c') + "\n");
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  EXPECT_EQ(ReadableTokenWarning(folder.path), "");
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  EXPECT_EQ(ReadableTokenWarning(folder.path),
            "warning: " + file.string() +
                " can be read by other users, and its token lets them use the cluster; make it its owner's alone "
                "(chmod 600)");
}

// Run only by the test below, in a process of its own whose environment
// holds the token variable: writes what LoadClientToken found.
TEST(ClientTokenRole, DISABLED_WritesTheTokenFound) {
  const char* out = std::getenv("QUORVEL_TEST_TOKEN_OUT");
  const char* folder = std::getenv("QUORVEL_TEST_TOKEN_FOLDER");
  if (out == nullptr || folder == nullptr) GTEST_SKIP() << "started only by the environment test";
  const ClientToken found = LoadClientToken(folder);
  net::test::WriteText(out, found.token + "\n" + found.error);
}

TEST(ClientToken, TheVariableWinsOverTheFileAndAVariableWithoutATokenIsNoToken) {
  net::test::ScratchFolder folder;
  net::test::WriteText(folder.path / "cluster.token", std::string(64, 'f') + "\n");
  const std::string token(64, 'e');
  struct Case {
    std::string variable;
    std::string found;  // the token, a line feed, the error
  };
  const Case cases[] = {
      {token, token + "\n"},
      {" " + token + "\r\n", token + "\n"},
      {"to\x1bken", "\nQUORVEL_CLUSTER_TOKEN does not hold a token"},
      // Set but empty: the file's.
      {"", std::string(64, 'f') + "\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::filesystem::path out = folder.path / ("found-" + std::to_string(index++));
    const std::int32_t code = net::RunProcess(
        net::ExecutablePath(), {"--gtest_filter=ClientTokenRole.DISABLED_WritesTheTokenFound", "--gtest_also_run_disabled_tests"},
        folder.path / "child.log", nullptr,
        {{"QUORVEL_CLUSTER_TOKEN", c.variable}, {"QUORVEL_TEST_TOKEN_OUT", out.string()},
         {"QUORVEL_TEST_TOKEN_FOLDER", folder.path.string()}});
    ASSERT_EQ(code, 0) << net::test::ReadText(folder.path / "child.log");
    EXPECT_EQ(net::test::ReadText(out), c.found) << c.variable;
  }
}

}  // namespace
}  // namespace router::cluster
