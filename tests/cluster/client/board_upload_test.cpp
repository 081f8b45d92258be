// Boards with their companion files, and program builds, uploaded to a real
// cluster server process and fetched back by their addresses.

#include <gtest/gtest.h>

#include <sstream>

#include "client_test_support.h"
#include "cluster/client/board_upload.h"
#include "core/sha256.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

using test::ServedClient;

// Each test starts a server process, writes files into a scratch folder, uploads them through the
// client and compares the JSON, pins and error text that come back with exact strings. The
// expected entries hash the same bytes locally, so a match ties name and digest to the file's
// content, and a fetch by digest shows what the server holds. Names go into the JSON unescaped, so
// they must hold no quotes or backslashes. Where a test kills the server, that comes last, because
// no later call could succeed.
std::string Entry(const std::string& name, const std::string& bytes) {
  return R"({"name":")" + name + R"(","sha256":")" + Sha256Hexadecimal(bytes) + R"("})";
}

TEST(BoardUpload, TheBoardAndTheCompanionsBesideItTravelAsBlobsInTableOrder) {
  ServedClient served;
  // A fatal failure inside Start only returns from Start; this wrapper ends the test as well, so
  // nothing below runs without a server.
  ASSERT_NO_FATAL_FAILURE(served.Start());
  const std::filesystem::path folder = served.scratch.path / "boards";
  std::filesystem::create_directories(folder);
  net::test::WriteText(folder / "alone.kicad_pcb", "(kicad_pcb alone)");
  net::test::WriteText(folder / "scripted.kicad_pcb", "(kicad_pcb scripted)");
  net::test::WriteText(folder / "scripted.rules.lua", "-- rules");
  net::test::WriteText(folder / "full.kicad_pcb", "(kicad_pcb full)");
  net::test::WriteText(folder / "full.rules.lua", "-- full rules");
  net::test::WriteText(folder / "full.kicad_dru", "(version 1)");
  net::test::WriteText(folder / "full.kicad_pro", "{}");
  net::test::WriteText(folder / "bare", "(kicad_pcb bare)");
  net::test::WriteText(folder / "bare.rules.lua", "-- bare rules");

  struct Case {
    std::string board;
    std::string board_bytes;
    std::string companions;
  };
  // The files of "full" are written as rules, dru, pro but expected as pro, dru, rules, which is
  // neither creation order nor alphabetical order. "alone" shares the folder with the other
  // boards' companions and still gets "[]", so a companion must match its board's name.
  const Case cases[] = {
      {"alone.kicad_pcb", "(kicad_pcb alone)", "[]"},
      {"scripted.kicad_pcb", "(kicad_pcb scripted)", "[" + Entry("scripted.rules.lua", "-- rules") + "]"},
      {"full.kicad_pcb", "(kicad_pcb full)",
       "[" + Entry("full.kicad_pro", "{}") + "," + Entry("full.kicad_dru", "(version 1)") + "," +
           Entry("full.rules.lua", "-- full rules") + "]"},
      // A board without an extension gets the companions' appended.
      {"bare", "(kicad_pcb bare)", "[" + Entry("bare.rules.lua", "-- bare rules") + "]"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    const std::optional<BoardUpload> upload = UploadBoard(served.client, folder / c.board, err);
    ASSERT_TRUE(upload.has_value()) << c.board << ": " << err.str();
    EXPECT_EQ(err.str(), "") << c.board;
    EXPECT_EQ(upload->board_sha256, Sha256Hexadecimal(c.board_bytes)) << c.board;
    EXPECT_EQ(upload->board_json, Entry(c.board, c.board_bytes)) << c.board;
    EXPECT_EQ(upload->companions_json, c.companions) << c.board;
    // What the server keeps under the address is the file.
    EXPECT_EQ(served.client.FetchBlob(upload->board_sha256).value_or("?"), c.board_bytes) << c.board;
  }
  // The loop fetches boards only; this shows that a companion's bytes are stored too, and not just
  // listed in the JSON.
  EXPECT_EQ(served.client.FetchBlob(Sha256Hexadecimal("-- full rules")).value_or("?"), "-- full rules");

  // The member keeps the entries for the payloads it builds.
  EXPECT_TRUE(served.client.UploadBoard(folder / "scripted.kicad_pcb", std::cerr));
  EXPECT_EQ(served.client.board_json, Entry("scripted.kicad_pcb", "(kicad_pcb scripted)"));
  EXPECT_EQ(served.client.companions_json, "[" + Entry("scripted.rules.lua", "-- rules") + "]");
}

TEST(BoardUpload, AnUnreadableBoardOrCompanionEndsTheUploadAndLeavesTheClientAsItWas) {
  ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  const std::filesystem::path folder = served.scratch.path / "boards";
  // A folder under the companion's name makes it exist yet fail to read. The call also creates
  // "boards" itself, which the writes below need.
  std::filesystem::create_directories(folder / "odd.kicad_dru");
  net::test::WriteText(folder / "odd.kicad_pcb", "(kicad_pcb odd)");
  net::test::WriteText(folder / "good.kicad_pcb", "(kicad_pcb good)");
  ASSERT_TRUE(served.client.UploadBoard(folder / "good.kicad_pcb", std::cerr));
  // Copied after a successful upload, so the entries are not blank and a failed upload that
  // cleared or replaced them would show.
  const ClusterClient before = served.client;

  std::ostringstream err;
  EXPECT_FALSE(served.client.UploadBoard(folder / "odd.kicad_pcb", err));
  // A companion name that is a folder cannot be read, though the board was
  // sent.
  EXPECT_EQ(err.str(), "error: CLUSTER_UPLOAD: odd.kicad_dru could not be read: Is a directory\n");
  // The board sent before the failure stays on the server; only the client's two entries are held
  // back until everything has been sent.
  EXPECT_EQ(served.client.FetchBlob(Sha256Hexadecimal("(kicad_pcb odd)")).value_or("?"), "(kicad_pcb odd)");
  EXPECT_EQ(served.client.board_json, before.board_json);
  EXPECT_EQ(served.client.companions_json, before.companions_json);

  // The stream keeps earlier text, so without emptying it the next comparison would still see the
  // previous error first.
  err.str("");
  EXPECT_FALSE(served.client.UploadBoard(folder / "missing.kicad_pcb", err));
  EXPECT_TRUE(err.str().starts_with("error: CLUSTER_UPLOAD: the board " + (folder / "missing.kicad_pcb").string() +
                                    " could not be read: "))
      << err.str();

  // The wrong token: read, and refused by the server, which says whose
  // token it wants and where this one came from.
  ClusterClient stranger = served.client;
  // Well formed but not the server's token. It is set on a copy, so the served client keeps its
  // own token for the last step.
  stranger.token = std::string(64, 'a');
  stranger.token_source = "QUORVEL_CLUSTER_TOKEN, else /home/u/.config/Quorvel/cluster.token";
  err.str("");
  EXPECT_FALSE(stranger.UploadBoard(folder / "good.kicad_pcb", err));
  const std::string server = served.client.server.Str();
  // The server's name appears twice in a row: first as the upload's target, then as the start of
  // the failed call's own text. The token source is quoted word for word.
  EXPECT_EQ(err.str(), "error: CLUSTER_UPLOAD: the board " + (folder / "good.kicad_pcb").string() +
                           " was read but not sent to " + server + ": " + server +
                           " refused the request: this client's cluster token is not the server's (it is read from "
                           "QUORVEL_CLUSTER_TOKEN, else /home/u/.config/Quorvel/cluster.token)\n");

  // The server is gone: the board was read but cannot be sent.
  ASSERT_NO_FATAL_FAILURE(served.process.Kill());
  err.str("");
  // This board was already uploaded above, yet the call fails, so an earlier success does not let
  // a later upload skip the server.
  EXPECT_FALSE(served.client.UploadBoard(folder / "good.kicad_pcb", err));
  EXPECT_TRUE(err.str().starts_with("error: CLUSTER_UPLOAD: the board " + (folder / "good.kicad_pcb").string() +
                                    " was read but not sent to " + server + ": "))
      << err.str();
}

TEST(BoardUpload, ABuildPinNamesThePlatformAndTheBuildsAddress) {
  ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  const std::filesystem::path folder = served.scratch.path / "builds";
  std::filesystem::create_directories(folder / "with=sign");
  // The literal is split because a hexadecimal escape takes every hex digit that follows: joined
  // up, the E of ELF would become part of it and the value would not fit a char.
  const std::string program = "\x7f" "ELF a build";
  net::test::WriteText(folder / "quorvel_cli", program);
  net::test::WriteText(folder / "with=sign" / "quorvel_cli", program);
  net::test::WriteText(folder / "empty", "");
  const std::string file = (folder / "quorvel_cli").string();
  const std::string address = Sha256Hexadecimal(program);

  struct Case {
    std::string argument;
    std::optional<std::string> pin;
    std::string err;
  };
  // Text before the first "=" is the platform, unless it contains a folder: "windows-x64=" plus
  // the file pins windows-x64, and a bare "=" pins an empty platform instead of falling back to
  // this machine's. An empty file gives the same error as a missing one, and the error names the
  // path without its platform prefix.
  const Case cases[] = {
      {file, "build:" + net::PlatformName() + "=" + address, ""},
      {"windows-x64=" + file, "build:windows-x64=" + address, ""},
      {"=" + file, "build:=" + address, ""},
      // A folder before the first "=": all of it is the file.
      {(folder / "with=sign" / "quorvel_cli").string(), "build:" + net::PlatformName() + "=" + address, ""},
      {(folder / "empty").string(), std::nullopt, "error: CLUSTER_BUILD: " + (folder / "empty").string() + " cannot be read\n"},
      {"linux-x64=" + (folder / "none").string(), std::nullopt,
       "error: CLUSTER_BUILD: " + (folder / "none").string() + " cannot be read\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(UploadBuildPin(served.client, c.argument, err), c.pin) << c.argument;
    EXPECT_EQ(err.str(), c.err) << c.argument;
  }
  // One fetch covers the four successful pins, since both program files hold the same bytes and so
  // share one address.
  EXPECT_EQ(served.client.FetchBlob(address).value_or("?"), program);

  ASSERT_NO_FATAL_FAILURE(served.process.Kill());
  std::ostringstream err;
  EXPECT_FALSE(UploadBuildPin(served.client, file, err).has_value());
  EXPECT_EQ(err.str(), "error: CLUSTER_BUILD: " + file + " could not be sent to " + served.client.server.Str() + "\n");
}

}  // namespace
}  // namespace router::cluster
