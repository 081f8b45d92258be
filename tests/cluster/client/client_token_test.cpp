// The client's cluster token from the settings folder's "cluster.token".

#include <gtest/gtest.h>

#include <cstdlib>

#include "../../net/scratch_folder.h"
#include "cluster/client/client_token.h"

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

}  // namespace
}  // namespace router::cluster
