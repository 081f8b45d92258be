/*
 * Checks the file chooser without drawing it: the filters it offers, the folder listing, and what
 * Confirm makes of a typed name. Begin sets the kind, the start folder, the suggested name and the
 * filters; ChooseFilter and RefuseWith then change how later names are judged. Confirm answers
 * with a file to take, a folder to enter, a file to replace or a refusal, and the tests read the
 * one they expect. The folder tests work on real files, since the answers depend on what is on
 * disk.
 */
#include "gui/file_chooser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "gui_test_support.h"

namespace router::gui {
namespace {

TEST(ChooserFilters, OpenAndSaveOfferTheirFiltersInOrder) {
  const std::vector<ChooserFilter> open = OpenBoardFilters();
  ASSERT_EQ(open.size(), 4u);
  EXPECT_EQ(open[0].description, "Boards (*.kicad_pcb;*.dsn)");
  EXPECT_EQ(open[1].description, "KiCad PCB (*.kicad_pcb)");
  EXPECT_EQ(open[2].description, "Specctra DSN (*.dsn)");
  EXPECT_EQ(open[3].description, "All files (*.*)");
  const std::vector<ChooserFilter> session = SaveFiltersFor("/boards/amp.ses");
  ASSERT_EQ(session.size(), 2u);
  EXPECT_EQ(session[0].description, "Specctra session (*.ses)");
  EXPECT_EQ(session[1].description, "All files (*.*)");
  EXPECT_EQ(SaveFiltersFor("/boards/amp_routed.kicad_pcb")[0].description, "KiCad PCB (*.kicad_pcb)");
  // The suggested name's extension is compared with its case here: ".SES" is not taken for a
  // session and falls to the board filter. PassesFilter below ignores case, so "amp.DSN" is a
  // board.
  EXPECT_EQ(SaveFiltersFor("/boards/amp.SES")[0].description, "KiCad PCB (*.kicad_pcb)");

  struct Case {
    const char* name;
    bool boards;
    bool everything;
  };
  // Only the end of the name counts, dot included: "kicad_pcb" has no dot before it, and
  // "a.dsn.bak" ends in something else.
  const Case cases[] = {{"amp.kicad_pcb", true, true}, {"amp.DSN", true, true}, {"amp.kicad_pro", false, true},
                        {"kicad_pcb", false, true},    {"a.dsn.bak", false, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(PassesFilter(c.name, open[0]), c.boards) << c.name;
    EXPECT_EQ(PassesFilter(c.name, open[3]), c.everything) << c.name;
  }
}

class ChooserFolder : public FolderTest {};

TEST_F(ChooserFolder, ListsFoldersThenFilteredFilesInByteOrder) {
  std::filesystem::create_directory(folder_ / "zeta");
  std::filesystem::create_directory(folder_ / "Alpha");
  std::filesystem::create_directory(folder_ / ".hidden");
  Write(folder_ / "b.dsn", "");
  Write(folder_ / "notes.txt", "");
  // The fixture's own amp.kicad_pcb is listed beside b.dsn. The hidden folder and notes.txt are
  // left out, the latter by the filter.
  const ChooserListing listing = ListFolder(folder_, OpenBoardFilters()[0]);
  EXPECT_EQ(listing.folders, (std::vector<std::string>{"Alpha", "zeta"}));
  EXPECT_EQ(listing.files, (std::vector<std::string>{"amp.kicad_pcb", "b.dsn"}));
  // A folder that cannot be read is told through the listing's error text, not by an exception.
  EXPECT_FALSE(ListFolder(folder_ / "missing", OpenBoardFilters()[0]).error.empty());
}

TEST_F(ChooserFolder, ConfirmingChoosesAFileEntersAFolderOrSaysWhyNot) {
  std::filesystem::create_directory(folder_ / "sub");
  FileChooser open;
  open.Begin(ChooserKind::Open, folder_, "", OpenBoardFilters());
  EXPECT_TRUE(open.IsOpen());
  EXPECT_EQ(open.Confirm("amp.kicad_pcb").chosen, board_);
  EXPECT_EQ(open.Confirm(board_.string()).chosen, board_);
  // Confirm only reports the folder to enter and stays where it is: the next name is still looked
  // up in folder_, not in folder_ / "sub".
  EXPECT_EQ(open.Confirm("sub").enter, folder_ / "sub");
  EXPECT_EQ(open.Confirm("missing.kicad_pcb").refusal, (folder_ / "missing.kicad_pcb").string() + " does not exist.");
  EXPECT_EQ(open.Confirm("").refusal, "Type a file name.");

  FileChooser save;
  save.Begin(ChooserKind::Save, folder_, "amp_routed.kicad_pcb", SaveFiltersFor("amp_routed.kicad_pcb"));
  EXPECT_EQ(save.Confirm("new.kicad_pcb").chosen, folder_ / "new.kicad_pcb");
  // A new file may be named, but the folder it goes into has to exist.
  EXPECT_FALSE(save.Confirm("nowhere/new.kicad_pcb").chosen.has_value());

  FileChooser fallback;
  fallback.Begin(ChooserKind::Open, folder_ / "missing", "", OpenBoardFilters());
  // A start folder that does not exist is replaced by the process's current directory.
  EXPECT_EQ(fallback.Folder(), std::filesystem::current_path());
}

// A name typed without the extension of the kind being saved gets it, under
// the kind's own filter; "All files" takes the name as it is typed.
TEST_F(ChooserFolder, TheSaveChooserAddsTheExtensionOfTheKindBeingSaved) {
  struct Case {
    const char* suggested;
    int filter;
    const char* typed;
    const char* chosen;
  };
  // An extension counts only if it is the whole ending, in any case. "second.KiCad_PCB" stays as
  // typed, while ".kicad_pcbsecond" and ".final" are other endings, so the kind's own is added
  // after them.
  const Case cases[] = {
      {"amp_routed.kicad_pcb", 0, "second", "second.kicad_pcb"},
      {"amp_routed.kicad_pcb", 0, "second.KiCad_PCB", "second.KiCad_PCB"},
      {"amp_routed.kicad_pcb", 0, "amp_routed.kicad_pcbsecond", "amp_routed.kicad_pcbsecond.kicad_pcb"},
      {"amp_routed.kicad_pcb", 0, "v2.final", "v2.final.kicad_pcb"},
      {"amp_routed.kicad_pcb", 1, "second", "second"},
      {"amp.ses", 0, "second", "second.ses"},
      {"amp.ses", 0, "second.ses", "second.ses"},
  };
  for (const Case& c : cases) {
    FileChooser save;
    save.Begin(ChooserKind::Save, folder_, c.suggested, SaveFiltersFor(c.suggested));
    save.ChooseFilter(c.filter);
    EXPECT_EQ(save.Confirm(c.typed).chosen, folder_ / c.chosen) << c.typed;
  }
  FileChooser open;
  open.Begin(ChooserKind::Open, folder_, "", OpenBoardFilters());
  // The open chooser adds no extension: "amp" is refused although amp.kicad_pcb is in the folder.
  EXPECT_EQ(open.Confirm("amp").refusal, (folder_ / "amp").string() + " does not exist.");
}

// Saving onto a file that is there asks first; the open board and its
// project files are refused there and then, and so is what is no file.
TEST_F(ChooserFolder, TheSaveChooserAsksBeforeReplacingAndRefusesTheBoardsOwnFiles) {
  Write(folder_ / "amp_routed.kicad_pcb", "an earlier copy\n");
  Write(folder_ / "amp.kicad_pro", "{}\n");
  // A named pipe has a path that exists but is no regular file, so it can be neither written as
  // new nor offered for replacing.
  ASSERT_EQ(::mkfifo((folder_ / "pipe.kicad_pcb").c_str(), 0600), 0);
  FileChooser save;
  save.Begin(ChooserKind::Save, folder_, "amp_routed.kicad_pcb", SaveFiltersFor("amp_routed.kicad_pcb"));
  // An empty string lets the path through; any other text becomes the reason in the refusal. The
  // path judged is the finished one, with its extension already added.
  save.RefuseWith([this](const std::filesystem::path& path) {
    return path == board_ || path == folder_ / "amp.kicad_pro" ? std::string("it belongs to the open board")
                                                                : std::string();
  });
  const FileChooser::Confirmation existing = save.Confirm("amp_routed.kicad_pcb");
  // Nothing is chosen yet: the path comes back in replace, for the caller to ask about first.
  EXPECT_FALSE(existing.chosen.has_value());
  EXPECT_EQ(existing.replace, folder_ / "amp_routed.kicad_pcb");
  // The board's file exists too, yet the answer is a refusal and not the question about replacing.
  EXPECT_EQ(save.Confirm("amp.kicad_pcb").refusal, board_.string() + ": it belongs to the open board.");
  // Under the board filter the project's name gets ".kicad_pcb" and names
  // a new file; under "All files" it is the project.
  EXPECT_EQ(save.Confirm("amp.kicad_pro").chosen, folder_ / "amp.kicad_pro.kicad_pcb");
  save.ChooseFilter(1);
  EXPECT_EQ(save.Confirm("amp.kicad_pro").refusal, (folder_ / "amp.kicad_pro").string() + ": it belongs to the open board.");
  EXPECT_EQ(save.Confirm("pipe.kicad_pcb").refusal, (folder_ / "pipe.kicad_pcb").string() + " is there and is no file.");
  // Earlier refusals leave nothing behind; the same chooser still takes a new name.
  EXPECT_EQ(save.Confirm("new.kicad_pcb").chosen, folder_ / "new.kicad_pcb");
}

}  // namespace
}  // namespace router::gui
