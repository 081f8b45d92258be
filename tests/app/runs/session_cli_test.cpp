/*
 * Checks the shared steps of the session commands: opening the store, tying it to one board and
 * finding a state by reference. OpenSession comes first, then SessionMatchesSource, which records
 * the board's digest and name on first use and later refuses a board with other bytes.
 * ResolveSessionState turns "best" or a plain number into a stored state. Failures are checked
 * through both the returned value and the exact error line.
 */
#include "app/runs/session_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/sha256.h"
#include "product_state_support.h"

namespace router::app {
namespace {

std::string Bytes(const std::filesystem::path& path) {
  // Binary mode keeps the bytes exact, which the digest and the untouched-file comparison rely on.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<RoutingSession> MemorySession() {
  std::string error;
  std::unique_ptr<RoutingSession> session = RoutingSession::Open("", error);
  EXPECT_NE(session, nullptr) << error;
  return session;
}

TEST(SessionStateReference, BestAndPlainNumbersNameStatesAndNothingElseDoes) {
  const std::unique_ptr<RoutingSession> session = MemorySession();
  ASSERT_NE(session, nullptr);
  // Every state has hard findings: "best" names none.
  session->AddState("T a", std::nullopt, "grid", 1, 2, "");
  // This state has the lowest counts of the first three, 0 and 1, yet it is not "best", because
  // one hard finding remains.
  session->AddState("T b", 1, "grid", 0, 1, "");
  session->AddState("T c", 2, "grid", 3, 4, "");
  EXPECT_FALSE(ResolveSessionState(*session, "best").has_value());
  // The first state with 0 hard findings, so "best" now gives id 4 although the count before it,
  // 2, is not the lowest.
  session->AddState("T d", 3, "final", 2, 0, "");
  ASSERT_TRUE(ResolveSessionState(*session, "best").has_value());
  EXPECT_EQ(ResolveSessionState(*session, "best")->id, 4);
  ASSERT_TRUE(ResolveSessionState(*session, "3").has_value());
  EXPECT_EQ(ResolveSessionState(*session, "3")->stage, "grid");

  // A number must be digits and nothing else: no sign, space, suffix, prefix or fraction. The last
  // entry exceeds 64 bits and must be refused, not wrapped round to some other id.
  for (const char* reference : {"Best", "BEST", " best", "+3", " 3", "3 ", "3a", "-", "", "-3", "0x3", "3.0",
                                "99999999999999999999"}) {
    EXPECT_FALSE(ResolveSessionState(*session, reference).has_value()) << "'" << reference << "'";
  }
}

TEST_F(BoardFolderTest, ASessionIsTiedToItsBoardsBytesOnFirstUseAndRefusesOthers) {
  const std::filesystem::path session_path = folder_ / "amp.session.sqlite";
  BoardCliOptions options;
  options.session = session_path;
  std::ostringstream err;
  std::unique_ptr<RoutingSession> session = OpenSession(options, err);
  ASSERT_NE(session, nullptr) << err.str();

  const std::string digest = Sha256Hexadecimal(Bytes(board_path_));
  EXPECT_EQ(FileDigest(board_path_), digest);
  // The first call ties the session by storing digest and name; the second call below compares
  // with them and passes silently.
  EXPECT_TRUE(SessionMatchesSource(*session, board_path_, err));
  EXPECT_EQ(session->Meta("source_sha256"), digest);
  EXPECT_EQ(session->Meta("source_name"), "amp.kicad_pcb");
  EXPECT_TRUE(SessionMatchesSource(*session, board_path_, err));
  EXPECT_EQ(err.str(), "");

  std::string bytes = Bytes(board_path_);
  // Swapping the last byte keeps the file's length, so only a comparison of content can notice the
  // change.
  bytes.back() = bytes.back() == '\n' ? ' ' : '\n';  // one byte changed
  // The temporary stream is closed at the end of this statement, so the changed bytes are in the
  // file before the next check reads it.
  std::ofstream(board_path_, std::ios::binary) << bytes;
  EXPECT_FALSE(SessionMatchesSource(*session, board_path_, err));
  // The digest in the message is the stored one, which tells the user which board the session
  // belongs to.
  EXPECT_EQ(err.str(), "error: SESSION_SOURCE_MISMATCH: the session was made from another board (" + digest + ")\n");
  EXPECT_EQ(session->Meta("source_sha256"), digest);
}

TEST_F(BoardFolderTest, AnUnreadableBoardTiesNoSessionToTheDigestOfNothing) {
  const std::filesystem::path missing = folder_ / "missing.kicad_pcb";
  EXPECT_FALSE(FileDigest(missing).has_value());
  EXPECT_FALSE(FileDigest(folder_).has_value());

  const std::unique_ptr<RoutingSession> session = MemorySession();
  ASSERT_NE(session, nullptr);
  for (const std::filesystem::path& board : {missing, folder_}) {
    // A fresh stream for each board lets the whole message be compared without the previous one in
    // front.
    std::ostringstream err;
    EXPECT_FALSE(SessionMatchesSource(*session, board, err));
    EXPECT_EQ(err.str(), "error: SESSION_SOURCE_UNREADABLE: " + board.string() + "\n");
  }
  // A failed read stores nothing. Had a digest been saved here, the real board would be refused
  // afterwards.
  EXPECT_FALSE(session->Meta("source_sha256").has_value());
  // The session still takes the board it was meant for afterwards.
  std::ostringstream err;
  EXPECT_TRUE(SessionMatchesSource(*session, board_path_, err));
}

TEST_F(BoardFolderTest, OpeningASessionNeedsAPathAndAFileTheStoreTakes) {
  BoardCliOptions options;
  std::ostringstream missing;
  EXPECT_EQ(OpenSession(options, missing), nullptr);
  EXPECT_EQ(missing.str(), "error: CLI_MISSING_SESSION: --session <file> is required\n");

  Write("garbage.sqlite", std::string(4096, 'x'));
  options.session = folder_ / "garbage.sqlite";
  std::ostringstream garbage;
  EXPECT_EQ(OpenSession(options, garbage), nullptr);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // store's own wording open.
  EXPECT_EQ(garbage.str().rfind("error: SESSION_OPEN_FAILED: ", 0), 0u) << garbage.str();
  // A file that the store refuses must keep its content, since the user may have named it by
  // mistake.
  EXPECT_EQ(Bytes(folder_ / "garbage.sqlite"), std::string(4096, 'x'));

  std::ostringstream failed;
  // The store's message is printed after a fixed code, and the returned exit value is what the
  // command should end with.
  EXPECT_EQ(SessionStoreFailed("database is locked", failed), CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(failed.str(), "error: SESSION_WRITE_FAILED: database is locked\n");
}

}  // namespace
}  // namespace router::app
