/*
 * Stores, lists and resumes routed copper in the session file beside a board, and checks the
 * messages and state numbers that come back. A session is tied to the board file by the SHA-256 of
 * its bytes, so storing and resuming both depend on that file being readable and unchanged.
 * Resuming replaces the copper in the window and sets the parent of the next stored state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/product/product_state.h"
#include "app/records/routing_session.h"
#include "core/sha256.h"
#include "product_state_support.h"

namespace router::app {
namespace {

// Binary mode keeps line endings as they are, which matters because the result is hashed and
// compared byte for byte.
std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

routing::RoutePreview SigTrack() {
  routing::RoutePreview copper;
  copper.segments.push_back({{111500000, 105000000}, {121500000, 115000000}, 0, 250000, 2});
  return copper;
}

TEST_F(BoardFolderTest, StoringTheSameCopperTwiceKeepsOneStateAndResumingMakesItTheParent) {
  ProductState state = Opened();
  const std::filesystem::path session = folder_ / "amp.session.sqlite";
  EXPECT_EQ(state.SessionPath(), session);
  // Starts non-empty to show that a successful listing clears the error instead of leaving old
  // text in it.
  std::string error = "stale";
  EXPECT_TRUE(state.SessionStates(error).empty());
  EXPECT_EQ(error, "");
  EXPECT_FALSE(std::filesystem::exists(session));  // listing makes no file

  const SessionResult first = state.RecordInSession("first");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.message, "stored as state 1: 2 open, 0 hard finding(s)");
  // Only the label differs, so the copper alone decides whether a state is new. The answer still
  // carries the number of the state already there.
  const SessionResult again = state.RecordInSession("again");
  EXPECT_EQ(again.message, "already stored as state 1");
  EXPECT_EQ(again.state, 1);

  state.FinishRun(RunWithCopper(GndTrack()));  // a route never kept is stored too
  // The open count falls from 2 to 1, so the run's copper is counted although it was never kept.
  EXPECT_EQ(state.RecordInSession("").message, "stored as state 2: 1 open, 2 hard finding(s)");
  state.FinishRun(RunWithCopper(SigTrack()));
  EXPECT_EQ(state.RecordInSession("").state, 3);

  const SessionResult resumed = state.ResumeFromSession(2);
  EXPECT_EQ(resumed.message, "resumed from state 2");
  // Resuming drops the pending run and puts the stored copper on the board as tracks.
  EXPECT_FALSE(state.Run().has_value());
  EXPECT_EQ(state.BoardData().tracks.size(), 1u);
  EXPECT_EQ(state.ResumeFromSession(3).message, "resumed from state 3");
  // State 3 is on the board and this run adds to it, so the combined copper matches no earlier
  // state and becomes state 4 with parent 3, found at index 3.
  state.FinishRun(RunWithCopper(GndTrack()));
  EXPECT_EQ(state.RecordInSession("both").state, 4);
  const std::vector<SessionState> states = state.SessionStates(error);
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[3].parent, 3);
  EXPECT_EQ(states[3].stage, "window");

  const SessionResult unknown = state.ResumeFromSession(9);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.message, "the session has no state 9");
  EXPECT_EQ(unknown.state, 0);

  std::string open_error;
  const std::unique_ptr<RoutingSession> opened = RoutingSession::Open(session, open_error);
  ASSERT_NE(opened, nullptr) << open_error;
  EXPECT_EQ(opened->Meta("source_sha256"), Sha256Hexadecimal(Bytes(board_path_)));
  EXPECT_EQ(opened->Meta("source_name"), "amp.kicad_pcb");
}

TEST_F(BoardFolderTest, ASessionAnswersOnlyForTheBoardFileItWasMadeFrom) {
  ProductState dsn;
  dsn.LoadDsn(ReadBoard(), specctra::ImportContext{}, specctra::ImportReport{}, folder_ / "b.dsn");
  EXPECT_EQ(dsn.RecordInSession("").message, "a session holds a KiCad board's copper");

  ProductState state = Opened();
  ASSERT_TRUE(state.RecordInSession("").ok);
  std::string bytes = Bytes(board_path_);
  // Swaps the last byte between a newline and a space, so the content always differs while the
  // length stays the same.
  bytes.back() = bytes.back() == '\n' ? ' ' : '\n';  // one byte changed
  // The temporary stream closes at the end of this statement, so the changed bytes are on disk
  // before the next call reads them.
  std::ofstream(board_path_, std::ios::binary) << bytes;
  const std::string other = "the session was made from another version of amp.kicad_pcb";
  EXPECT_EQ(state.RecordInSession("").message, other);
  EXPECT_EQ(state.ResumeFromSession(1).message, other);
  std::string error;
  // Listing does not compare the board file, so the stored state can still be seen after the
  // change.
  EXPECT_EQ(state.SessionStates(error).size(), 1u);
  EXPECT_EQ(error, "");

}

TEST_F(BoardFolderTest, ABoardFileThatCannotBeReadTiesNoSession) {
  ProductState state = Opened();
  std::filesystem::remove(board_path_);
  const std::string unreadable = "SESSION_SOURCE_UNREADABLE: " + board_path_.string();
  EXPECT_EQ(state.RecordInSession("").message, unreadable);
  EXPECT_EQ(state.ResumeFromSession(1).message, unreadable);
  // The board file is read before any session file is made, so a failure leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "amp.session.sqlite"));

  std::string error;
  const std::unique_ptr<RoutingSession> session = RoutingSession::Open({}, error);
  ASSERT_NE(session, nullptr) << error;
  EXPECT_FALSE(SessionBelongsTo(*session, board_path_, error));
  EXPECT_EQ(error, unreadable);
  // The failed check must not record a hash, or the session would be tied to a file nobody could
  // read.
  EXPECT_FALSE(session->Meta("source_sha256").has_value());
}

TEST_F(BoardFolderTest, ADamagedSessionFileIsAMessage) {
  ProductState state = Opened();
  Write("amp.session.sqlite", "this is not a database, only text long enough to be read as one");
  std::string error;
  // An empty list alone is ambiguous, as a session not yet made gives one too; the error text
  // tells the two apart.
  EXPECT_TRUE(state.SessionStates(error).empty());
  EXPECT_FALSE(error.empty());
  const SessionResult stored = state.RecordInSession("");
  EXPECT_FALSE(stored.ok);
  EXPECT_FALSE(stored.message.empty());
}

}  // namespace
}  // namespace router::app
