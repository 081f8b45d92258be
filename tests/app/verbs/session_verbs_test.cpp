/*
 * Runs the session verbs for adding, listing and exporting from command-line words and compares
 * exit codes, printed lines and written boards. Add, List and Export all pass through Run, which
 * parses the words, calls the verb and catches its two streams. The store is a file at one path
 * per fixture, so the calls in a test build on one another: a state added first is what a later
 * listing or export finds.
 */
#include "app/verbs/session_verbs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "board_command_support.h"

namespace router::app {
namespace {

// GND from R1's pad to R2's, round the /SIG pads.
constexpr const char* kGndTrack =
    "  (segment (start 108.5 105) (end 108.5 110) (width 0.25) (layer \"F.Cu\") (net 1))\n"
    "  (segment (start 108.5 110) (end 118.5 110) (width 0.25) (layer \"F.Cu\") (net 1))\n"
    "  (segment (start 118.5 110) (end 118.5 115) (width 0.25) (layer \"F.Cu\") (net 1))\n";
// A GND track straight across R1's /SIG pad.
constexpr const char* kShortingTrack =
    "  (segment (start 108.5 105) (end 113 105) (width 0.25) (layer \"F.Cu\") (net 1))\n";

class SessionVerbsTest : public BoardCommandTest {
 protected:
  // Only the path is formed here and no store is made, so the first verb in a test may meet a path
  // with no file behind it.
  void SetUp() override {
    BoardCommandTest::SetUp();
    session_ = (folder_ / "amp.session.sqlite").string();
  }

  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, so check the verb's exit code before expecting some text to be absent.
  [[nodiscard]] std::string Text(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The unrouted board with `copper` before its last parenthesis.
  std::filesystem::path Routed(const std::string& name, const std::string& copper) {
    // The last parenthesis closes the whole board, so text put before it becomes part of the
    // board. A text without one would make insert throw.
    std::string text = Text(board_path_);
    text.insert(text.rfind(')'), copper);
    Write(name, text);
    return folder_ / name;
  }

  using Verb = CliExit (*)(const BoardCliOptions&, std::ostream&, std::ostream&);
  CliExit Run(Verb verb, const std::string& word, const std::filesystem::path& board, std::vector<std::string> more) {
    out_.str("");
    err_.str("");
    // The board reaches Command through board_path_, which is swapped for that call and put back
    // before the verb runs. `board` may refer to board_path_ itself, as it does from List, hence
    // the copy.
    const std::filesystem::path kept = board_path_;
    board_path_ = board;
    more.insert(more.begin(), {"--session", session_});
    const BoardCliOptions options = Command(std::move(more), word);
    board_path_ = kept;
    return verb(options, out_, err_);
  }
  // The source is turned into text before Run swaps board_path_, so it names the unrouted board
  // while `routed` takes the command's board.
  CliExit Add(const std::filesystem::path& routed, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"--source", board_path_.string()});
    return Run(RunSessionAdd, "--session-add", routed, std::move(more));
  }
  CliExit List() { return Run(RunSessionList, "--session-list", board_path_, {}); }
  CliExit Export(std::vector<std::string> more) {
    return Run(RunSessionExport, "--session-export", board_path_, std::move(more));
  }

  std::string session_;
  std::ostringstream out_, err_;
};

TEST_F(SessionVerbsTest, AddedCopperIsListedAndExportedAndTheSameCopperTwiceIsOneState) {
  const std::filesystem::path routed = Routed("routed.kicad_pcb", kGndTrack);
  ASSERT_EQ(Add(routed, {"--note", "by hand"}), CliExit::SUCCESS) << err_.str();
  // The source has two connections to make. The GND track closes one and leaves 1; the empty state
  // below leaves 2.
  EXPECT_EQ(out_.str(),
            "session_state: 1\nsession_repeated: no\nsession_connections_left: 1\nsession_hard_findings: 0\n");
  // The number stays 1 although the stage differs, and the listing below still shows the first
  // add's stage and note.
  ASSERT_EQ(Add(routed, {"--stage", "again"}), CliExit::SUCCESS) << err_.str();
  EXPECT_EQ(out_.str(),
            "session_state: 1\nsession_repeated: yes\nsession_connections_left: 1\nsession_hard_findings: 0\n");
  // The unrouted board itself is a state of empty copper.
  ASSERT_EQ(Add(board_path_, {"--parent", "1"}), CliExit::SUCCESS) << err_.str();
  EXPECT_EQ(out_.str().substr(0, 17), "session_state: 2\n");

  ASSERT_EQ(List(), CliExit::SUCCESS) << err_.str();
  EXPECT_EQ(out_.str(),
            "session_source: amp.kicad_pcb\n"
            "session_state: 1 parent=- stage=manual left=1 hard=0 note=by hand\n"
            "session_state: 2 parent=1 stage=manual left=2 hard=0\n"
            "session_best: 1\n");

  const std::filesystem::path output = folder_ / "exported.kicad_pcb";
  // With no --state the export takes the state listed as best: number 1, with fewer connections
  // left than number 2.
  ASSERT_EQ(Export({"--output", output.string()}), CliExit::SUCCESS) << err_.str();
  EXPECT_EQ(out_.str(), "session_exported: 1 stage=manual left=1 hard=0\n");
  EXPECT_NE(Text(output).find("(segment (start 108.5 110) (end 118.5 110)"), std::string::npos) << Text(output);
  // The empty state gives the unrouted board's copper alone.
  const std::filesystem::path empty = folder_ / "empty.kicad_pcb";
  ASSERT_EQ(Export({"--output", empty.string(), "--state", "2"}), CliExit::SUCCESS) << err_.str();
  EXPECT_EQ(Text(empty).find("(segment"), std::string::npos);
}

TEST_F(SessionVerbsTest, ANewSessionListsOnlyAnEmptySource) {
  ASSERT_EQ(List(), CliExit::SUCCESS) << err_.str();
  EXPECT_EQ(out_.str(), "session_source: \n");
  EXPECT_EQ(err_.str(), "");
}

// The steps share one store and their order counts: state 1 must exist before the exports, and the
// source is edited last because that shuts the store to the calls after it.
TEST_F(SessionVerbsTest, RefusalsSayWhyAndExitByKind) {
  // No source for an added state.
  ASSERT_EQ(Run(RunSessionAdd, "--session-add", board_path_, {}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str(), "error: CLI_MISSING_SOURCE: --session-add needs --source <unrouted.kicad_pcb>\n");

  // Only states with hard findings: no best one; a number stored by no state.
  ASSERT_EQ(Add(Routed("short.kicad_pcb", kShortingTrack)), CliExit::SUCCESS) << err_.str();
  // Both searches are needed: the second alone would also pass if the line were not printed at
  // all.
  EXPECT_NE(out_.str().find("session_hard_findings: "), std::string::npos);
  EXPECT_EQ(out_.str().find("session_hard_findings: 0"), std::string::npos) << out_.str();
  const std::string output = (folder_ / "out.kicad_pcb").string();
  for (const std::string state : {"best", "7"}) {
    EXPECT_EQ(Export({"--output", output, "--state", state}), CliExit::INPUT_OR_PARSE) << state;
    EXPECT_EQ(err_.str(), "error: SESSION_NO_SUCH_STATE: " + state + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(output));

  // An output that exists is left as it is.
  Write("taken.kicad_pcb", "mine");
  // Naming state 1 gets past the choice of a best state, so this refusal comes from the writing
  // and has the output exit code.
  EXPECT_EQ(Export({"--output", (folder_ / "taken.kicad_pcb").string(), "--state", "1"}), CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(err_.str().rfind("error: KICAD_WRITE_EXISTS: ", 0), 0u) << err_.str();
  EXPECT_EQ(Text(folder_ / "taken.kicad_pcb"), "mine");

  // The session belongs to amp.kicad_pcb's bytes; an edited board is another.
  Write("amp.kicad_pcb", Text(board_path_) + "\n");
  EXPECT_EQ(Export({"--output", output}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str().rfind("error: SESSION_SOURCE_MISMATCH: ", 0), 0u) << err_.str();
  // The same mismatch exits by verb: as bad input from export, as an output failure from add.
  EXPECT_EQ(Add(Routed("short2.kicad_pcb", kShortingTrack)), CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(err_.str().rfind("error: SESSION_SOURCE_MISMATCH: ", 0), 0u) << err_.str();
}

TEST_F(SessionVerbsTest, AStoreThatCannotBeOpenedIsAnOutputFailure) {
  Write("amp.session.sqlite", "not a database, but long enough that SQLite reads a header from it at all....");
  EXPECT_EQ(List(), CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(err_.str().rfind("error: SESSION_OPEN_FAILED: ", 0), 0u) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(Add(Routed("routed.kicad_pcb", kGndTrack)), CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(err_.str().rfind("error: SESSION_OPEN_FAILED: ", 0), 0u) << err_.str();
}

}  // namespace
}  // namespace router::app
