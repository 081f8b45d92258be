/*
 * Exercises the SVG verb on the fixture's board: a single picture, a comparison of two boards, a
 * chosen region, and failures to read or write. Render leaves its messages in the two streams,
 * while Text and Entries look at what reached the disk. The failure tests check the file system as
 * well as the exit code, because a failed run must not leave a picture or a folder. The last test
 * goes through RunBoardCommand instead, to show that the general runner reaches these verbs and
 * the session ones.
 */
#include "app/verbs/render_svg_verb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/dispatch/board_cli.h"
#include "board_command_support.h"

namespace router::app {
namespace {

class RenderSvgTest : public BoardCommandTest {
 protected:
  CliExit Render(std::vector<std::string> more) {
    out_.str("");
    err_.str("");
    return RunRenderSvg(Command(std::move(more), "--render-svg"), out_, err_);
  }
  // Read in binary so that the length equals the bytes on disk, which is compared with the printed
  // render_bytes; text mode could change line ends on some platforms.
  [[nodiscard]] std::string Text(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Counts what lies directly in the folder, files and folders alike, without going deeper. A
  // default-made iterator is the end of the walk.
  [[nodiscard]] std::size_t Entries(const std::filesystem::path& folder) const {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
  }

  std::ostringstream out_, err_;
};

TEST_F(RenderSvgTest, ThePictureIsWrittenWholeAndNamedWithItsSize) {
  // The folder has to be there first, as the verb does not make it; the next test relies on the
  // same fact to provoke a failure.
  std::filesystem::create_directories(folder_ / "out");
  const std::filesystem::path picture = folder_ / "out" / "pic.svg";
  Write("out/pic.svg", "an older, longer picture that is replaced rather than written over in place");
  ASSERT_EQ(Render({"--output", picture.string()}), CliExit::SUCCESS) << err_.str();
  const std::string text = Text(picture);
  EXPECT_EQ(out_.str(), "render_written: pic.svg\nrender_bytes: " + std::to_string(text.size()) + "\n");
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  EXPECT_NE(text.find(">amp.kicad_pcb</text>"), std::string::npos);
  EXPECT_EQ(Entries(folder_ / "out"), 1u) << "no temporary is left beside the picture";

  // The board beside itself: two halves, both titled with its name.
  ASSERT_EQ(Render({"--output", picture.string(), "--compare", board_path_.string()}), CliExit::SUCCESS);
  const std::string pair = Text(picture);
  EXPECT_NE(pair.find("<clipPath id=\"right\">"), std::string::npos);
  // Searching again from one past the first title finds a second one. If there were no first
  // title, npos + 1 would wrap to 0 and the second search would find nothing either, so the check
  // would still fail.
  const std::size_t left_title = pair.find(">amp.kicad_pcb</text>");
  EXPECT_NE(pair.find(">amp.kicad_pcb</text>", left_title + 1), std::string::npos);

  // A region is shown as it is, with only the title's room added.
  ASSERT_EQ(Render({"--output", picture.string(), "--region", "100,100,110,105"}), CliExit::SUCCESS);
  // The region from 100,100 to 110,105 is 10 by 5. The title takes 3 more at the top, so y starts
  // at 97 and the height becomes 8.
  EXPECT_NE(Text(picture).find("viewBox=\"100 97 10 8\" width=\"10mm\" height=\"8mm\""), std::string::npos);
}

TEST_F(RenderSvgTest, APictureThatCannotBeWrittenLeavesNothingBehind) {
  // The folder out is not created here, so the picture has nowhere to go.
  const std::filesystem::path picture = folder_ / "out" / "pic.svg";
  EXPECT_EQ(Render({"--output", picture.string()}), CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(err_.str().rfind("error: SVG_WRITE: " + picture.string() + ": ", 0), 0u) << err_.str();
  // The compared string is the message with an empty reason, so being longer means that some text
  // follows the last colon.
  EXPECT_GT(err_.str().size(), ("error: SVG_WRITE: " + picture.string() + ": \n").size()) << "a reason is given";
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "out"));
}

TEST_F(RenderSvgTest, ABoardThatCannotBeReadIsAnInputErrorAndNoPictureIsMade) {
  const std::filesystem::path picture = folder_ / "pic.svg";
  // Only the compared board is broken, with its outer parenthesis left open, while the main board
  // is still good. The main board is removed afterwards to test the other input.
  Write("broken.kicad_pcb", "(kicad_pcb (version 20211014)");
  EXPECT_EQ(Render({"--output", picture.string(), "--compare", (folder_ / "broken.kicad_pcb").string()}),
            CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str().rfind("error: ", 0), 0u);
  std::filesystem::remove(board_path_);
  EXPECT_EQ(Render({"--output", picture.string()}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str().rfind("error: cannot open KiCad board read-only: ", 0), 0u) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(std::filesystem::exists(picture));
}

// The board runner reaches the picture, the package report and the session
// verbs rather than refusing them as verbs still to come.
TEST_F(RenderSvgTest, TheBoardRunnerRunsTheseVerbs) {
  const std::string session = (folder_ / "amp.session.sqlite").string();
  // A vector keeps the order, which matters for the session verbs: the list runs before this test
  // has added a board, and the export comes after the add so that there is a board to copy.
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"--render-svg", {"--output", (folder_ / "pic.svg").string()}},
      {"--package-report", {}},
      {"--session-list", {"--session", session}},
      {"--session-add", {"--session", session, "--source", board_path_.string()}},
      {"--session-export", {"--session", session, "--output", (folder_ / "copy.kicad_pcb").string()}},
  };
  for (const auto& [verb, more] : commands) {
    // Fresh streams for each verb, so output from one cannot hide silence from the next.
    std::ostringstream out, err;
    EXPECT_EQ(RunBoardCommand(Command(more, verb), out, err), CliExit::SUCCESS) << verb << ": " << err.str();
    EXPECT_FALSE(out.str().empty()) << verb;
  }
}

}  // namespace
}  // namespace router::app
