// Opening, keeping, clearing and saving boards in the canvas, and the
// working copy for the tools.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "gui/board_canvas.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

class CanvasBoards : public FolderTest {
 protected:
  // The board opened, with a run held that joins the given pads of J1 and J2.
  void HoldRun(BoardCanvas& canvas, std::initializer_list<int> pads) {
    canvas.Load(board_);
    ASSERT_TRUE(canvas.HasBoard()) << canvas.Error();
    routing::RoutePreview copper;
    for (const int pad : pads) copper.segments.push_back(HeaderTrack(pad));
    canvas.FinishRun(HeldRun(canvas.product_state.NativeRunConfig(), copper));
  }
};

TEST_F(CanvasBoards, BadInputIsALoadErrorAndAGoodBoardOpensAfterIt) {
  const std::filesystem::path fifo = folder_ / "pipe.kicad_pcb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path subfolder = folder_ / "folder.kicad_pcb";
  std::filesystem::create_directory(subfolder);
  const std::filesystem::path truncated = folder_ / "truncated.kicad_pcb";
  Write(truncated, FileText(board_).substr(0, 400));
  const std::filesystem::path blocked = folder_ / "blocked.dsn";
  Write(blocked, "(pcb blocked (parser (host_cad x)");
  const std::filesystem::path mixed_case = folder_ / "design.Dsn";
  Write(mixed_case, "(pcb design)");

  struct Case {
    std::filesystem::path path;
    std::string error_begins;
    std::string error_holds;
  };
  const Case cases[] = {
      {folder_ / "missing.kicad_pcb", "cannot open KiCad board read-only: ", "missing.kicad_pcb"},
      {subfolder, subfolder.string() + ": not a regular file", ""},
      {fifo, fifo.string() + ": not a regular file", ""},
      {truncated, "", "truncated.kicad_pcb"},
      {blocked, "the DSN could not be imported: DSN_SYN_UNTERMINATED_LIST at line 1, column 14: ", ""},
      // Only ".dsn" and ".DSN" pick the DSN reader: this one is read as a KiCad board and fails as one.
      {mixed_case, "", "kicad_pcb"},
  };
  for (const Case& c : cases) {
    BoardCanvas canvas;
    canvas.Load(board_);
    ASSERT_TRUE(canvas.HasBoard());
    canvas.Load(c.path);
    EXPECT_FALSE(canvas.HasBoard()) << c.path;
    EXPECT_EQ(canvas.Path(), c.path);
    EXPECT_EQ(canvas.Error().rfind(c.error_begins, 0), 0u) << canvas.Error();
    EXPECT_NE(canvas.Error().find(c.error_holds), std::string::npos) << canvas.Error();
    canvas.Load(board_);
    EXPECT_TRUE(canvas.HasBoard()) << c.path;
    EXPECT_TRUE(canvas.Error().empty());
  }
}

// What the command line refuses to open, the window refuses with the same
// code and reason: a KiCad 5 board (read, it would be an empty board with
// nothing to route), a project beside the board that is no JSON, and a
// design that is blocked by a construct it cannot honour or by a missing
// record (one blocked by a diagnostic is among the bad inputs above).
TEST_F(CanvasBoards, WhatTheCommandLineRefusesTheWindowRefusesWithItsCodeAndReason) {
  const std::filesystem::path kicad5 = folder_ / "old.kicad_pcb";
  std::filesystem::copy_file(kTestData / "kicad5_board_with_modules.kicad_pcb", kicad5);
  const std::filesystem::path broken_project = folder_ / "broken.kicad_pcb";
  std::filesystem::copy_file(board_, broken_project);
  Write(folder_ / "broken.kicad_pro", "not json\n");
  const std::filesystem::path plane = folder_ / "plane.dsn";
  std::string design = FileText(kTestData / "specctra" / "two_resistors.dsn");
  design.replace(design.find("    (via Via600)"), 0, "    (plane GND (polygon B.Cu 0  0 0  20000 0  20000 -10000  0 -10000))\n");
  Write(plane, design);
  const std::filesystem::path no_unit = folder_ / "one_layer.dsn";
  Write(no_unit, "(pcb one_layer (structure (layer F.Cu (type signal))))");

  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const Case cases[] = {
      {kicad5,
       "KICAD_FORMAT_VERSION_UNSUPPORTED: board file of format 20171130 is older than this reader reads (20201115 "
       "and later, KiCad 6 on): its footprints and pads would be lost; save it with KiCad 6 or later"},
      {broken_project,
       "PROJECT_MALFORMED: " + (folder_ / "broken.kicad_pro").string() + ": the project file is not valid JSON"},
      {plane,
       "the DSN could not be imported: DSN_CAP_PLANE_UNSUPPORTED at line 23, column 5: pcb.structure.plane: a copper "
       "plane is declared and this project does not model one"},
      {no_unit,
       "the DSN could not be imported: DSN_NUM_MISSING_UNIT_TRANSFORM at line 1, column 1: pcb.resolution: unit or "
       "resolution record is missing"},
  };
  for (const Case& c : cases) {
    BoardCanvas canvas;
    canvas.Load(c.path);
    EXPECT_FALSE(canvas.HasBoard()) << c.path;
    EXPECT_EQ(canvas.Error(), c.error);
  }

  // A project that cannot be read is no refusal when the board's rules are
  // not read, as --ignore-board-rules opens it on the command line.
  BoardCanvas canvas;
  canvas.Settings().use_board_rules = false;
  canvas.Load(broken_project);
  EXPECT_TRUE(canvas.HasBoard()) << canvas.Error();
}

// A rule script that is no regular file (a FIFO nobody writes would hang a
// reader) is never read: the board opens and the script's error names it.
TEST_F(CanvasBoards, ARuleScriptThatIsNoRegularFileIsRefusedWithoutWaitingOnIt) {
  const std::filesystem::path script = folder_ / "amp.rules.lua";
  ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0);
  BoardCanvas canvas;
  canvas.Load(board_);
  EXPECT_TRUE(canvas.HasBoard()) << canvas.Error();
  EXPECT_EQ(canvas.product_state.RuleScriptError(), script.string() + ": not a regular file");
}

TEST_F(CanvasBoards, OpeningDuringARunIsRefusedAndLeavesTheOpenBoard) {
  const std::filesystem::path other = folder_ / "other.kicad_pcb";
  std::filesystem::copy_file(kTestData / "two_nets_unrouted_kicad6.kicad_pcb", other);
  const std::function<void(BoardCanvas&)> runs[] = {
      [](BoardCanvas& c) { c.BeginRun(); },
      [](BoardCanvas& c) { c.step_running.store(true); },
      [](BoardCanvas& c) { c.verb_running.store(true); },
      [](BoardCanvas& c) { c.cluster_route_running.store(true); },
      [](BoardCanvas& c) { c.variants_running.store(true); },
  };
  for (const auto& run : runs) {
    BoardCanvas canvas;
    canvas.Load(board_);
    run(canvas);
    const std::uint64_t revision = canvas.board_revision;
    canvas.Load(other);
    EXPECT_TRUE(canvas.HasBoard());
    EXPECT_EQ(canvas.Path(), board_);
    EXPECT_TRUE(canvas.Error().empty());
    EXPECT_EQ(canvas.message, "Not opened: a route is still running.");
    EXPECT_EQ(canvas.board_revision, revision);
    canvas.step_running.store(false);
    canvas.verb_running.store(false);
    canvas.cluster_route_running.store(false);
    canvas.variants_running.store(false);
  }
}

TEST_F(CanvasBoards, OpeningResetsTheViewForTheNewBoard) {
  BoardCanvas canvas;
  canvas.Load(board_);
  canvas.selected_footprint = 1;
  canvas.fit_requested = false;
  canvas.unrouted_nets = {1, 2};
  canvas.show_only_unrouted = true;
  canvas.show_result_dialog = true;
  Bounds box;
  box.Include(Point{0, 0});
  canvas.focus_bounds = box;
  canvas.Load(board_);
  EXPECT_EQ(canvas.selected_footprint, -1);
  EXPECT_TRUE(canvas.fit_requested);
  EXPECT_TRUE(canvas.unrouted_nets.empty());
  EXPECT_FALSE(canvas.show_only_unrouted);
  EXPECT_FALSE(canvas.show_result_dialog);
  EXPECT_FALSE(canvas.focus_bounds.has_value());
}

TEST_F(CanvasBoards, KeepingSaysHowManyConnectionsAreStillMissing) {
  {
    BoardCanvas canvas;
    HoldRun(canvas, {1});
    canvas.unrouted_nets = {2, 3, 4};
    canvas.KeepRoute();
    EXPECT_EQ(canvas.message, "Kept. 3 connection(s) still missing.");
    EXPECT_TRUE(canvas.unrouted_nets.empty());
    EXPECT_FALSE(canvas.product_state.Run().has_value());
    EXPECT_EQ(canvas.product_state.BoardData().tracks.size(), 1u);
  }
  {
    BoardCanvas canvas;
    HoldRun(canvas, {1, 2, 3, 4});
    canvas.KeepRoute();
    EXPECT_EQ(canvas.message, "Kept. Every connection is on the board.");
  }
  {
    // Busy: nothing kept, the message untouched.
    BoardCanvas canvas;
    HoldRun(canvas, {1});
    canvas.step_running.store(true);
    canvas.message = "before";
    canvas.KeepRoute();
    EXPECT_EQ(canvas.message, "before");
    EXPECT_TRUE(canvas.product_state.Run().has_value());
    canvas.step_running.store(false);
  }
}

TEST_F(CanvasBoards, ClearingTakesTheCopperOffInTheWindowOnly) {
  const std::string before = FileSha256(board_);
  BoardCanvas canvas;
  HoldRun(canvas, {1, 2});
  canvas.KeepRoute();
  canvas.live_copper.segments.push_back(HeaderTrack(3));
  canvas.show_only_unrouted = true;
  canvas.ClearCopper();
  EXPECT_EQ(canvas.message, "Cleared 2 track(s), arc(s) and via(s); the file is untouched.");
  EXPECT_TRUE(canvas.product_state.BoardData().tracks.empty());
  EXPECT_TRUE(canvas.live_copper.segments.empty());
  EXPECT_FALSE(canvas.show_only_unrouted);
  EXPECT_EQ(FileSha256(board_), before);

  // A held run without copper pieces: cleared, nothing counted, no message.
  canvas.FinishRun(HeldRun(canvas.product_state.NativeRunConfig(), routing::RoutePreview{}));
  ASSERT_TRUE(canvas.CanClear());
  canvas.message = "before";
  canvas.ClearCopper();
  EXPECT_EQ(canvas.message, "");
  EXPECT_FALSE(canvas.product_state.Run().has_value());
}

TEST_F(CanvasBoards, TheSaveOffersTheRoutedNameOrTheSessionBesideTheBoard) {
  BoardCanvas canvas;
  canvas.Load(board_);
  EXPECT_FALSE(canvas.TakeSaveRequest().has_value());
  canvas.product_state.RequestSave();
  EXPECT_EQ(canvas.TakeSaveRequest(), folder_ / "amp_routed.kicad_pcb");
  EXPECT_FALSE(canvas.TakeSaveRequest().has_value());

  const std::filesystem::path design = folder_ / "amp.dsn";
  std::filesystem::copy_file(kTestData / "specctra" / "check_session_design.dsn", design);
  canvas.Load(design);
  ASSERT_TRUE(canvas.HasBoard()) << canvas.Error();
  canvas.product_state.RequestSave();
  EXPECT_EQ(canvas.TakeSaveRequest(), folder_ / "amp.ses");
}

TEST_F(CanvasBoards, ASaveNeverReplacesTheBoardItsCompanionsOrAnotherFile) {
  Write(folder_ / "amp.kicad_pro", "{}\n");
  Write(folder_ / "taken.kicad_pcb", "someone's board\n");
  const std::string board_digest = FileSha256(board_);
  BoardCanvas canvas;
  HoldRun(canvas, {1, 2});
  struct Case {
    std::filesystem::path destination;
    std::string status_begins;
  };
  const Case cases[] = {
      {board_, "copy refused: KICAD_WRITE_SAME_PATH - "},
      {folder_ / "." / "amp.kicad_pcb", "copy refused: KICAD_WRITE_SAME_PATH - "},
      {folder_ / "amp.kicad_pro", "copy refused: KICAD_WRITE_SAME_PATH - "},
      {folder_ / "amp.kicad_dru", "copy refused: KICAD_WRITE_SAME_PATH - "},
      {folder_ / "amp.rules.lua", "copy refused: KICAD_WRITE_SAME_PATH - "},
      {folder_ / "taken.kicad_pcb", "copy refused: KICAD_WRITE_EXISTS - "},
  };
  for (const Case& c : cases) {
    canvas.SaveTo(c.destination);
    EXPECT_EQ(canvas.product_state.SaveStatus().rfind(c.status_begins, 0), 0u)
        << c.destination << ": " << canvas.product_state.SaveStatus();
  }
  EXPECT_EQ(FileSha256(board_), board_digest);
  EXPECT_EQ(FileText(folder_ / "amp.kicad_pro"), "{}\n");
  EXPECT_EQ(FileText(folder_ / "taken.kicad_pcb"), "someone's board\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "amp.kicad_dru"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "amp.rules.lua"));

  const std::filesystem::path copy = folder_ / "amp_routed.kicad_pcb";
  canvas.SaveTo(copy);
  EXPECT_EQ(canvas.product_state.SaveStatus(),
            "routed copy written: " + copy.string() + " (2 segments, 0 arcs, 0 vias)");
  // The board's project goes beside the copy under the copy's name.
  EXPECT_EQ(FileText(folder_ / "amp_routed.kicad_pro"), "{}\n");
}

TEST_F(CanvasBoards, TheWorkingCopyHoldsTheRoutedCopperAndLeavesTheSaveStatus) {
  Write(folder_ / "amp.kicad_pro", "{\"project\": 1}\n");
  BoardCanvas canvas;
  HoldRun(canvas, {1});
  canvas.product_state.RequestSave();
  canvas.SaveTo(folder_ / "amp.kicad_pcb");
  const std::string status = canvas.product_state.SaveStatus();
  std::string error;
  const std::optional<std::filesystem::path> copy = canvas.WorkingCopy(error);
  ASSERT_TRUE(copy.has_value()) << error;
  EXPECT_EQ(copy->parent_path(), canvas.ToolsFolder());
  EXPECT_EQ(copy->filename(), "amp.kicad_pcb");
  EXPECT_NE(FileText(*copy).find("(segment"), std::string::npos);
  EXPECT_EQ(FileText(canvas.ToolsFolder() / "amp.kicad_pro"), "{\"project\": 1}\n");
  EXPECT_EQ(canvas.product_state.SaveStatus(), status);

  // Nothing routed: the file as it is, with its project; an earlier copy's
  // rules do not survive into this one.
  Write(canvas.ToolsFolder() / "amp.kicad_dru", "(version 1)\n");
  canvas.ClearCopper();
  const std::optional<std::filesystem::path> plain = canvas.WorkingCopy(error);
  ASSERT_TRUE(plain.has_value()) << error;
  EXPECT_EQ(FileText(*plain), FileText(board_));
  EXPECT_TRUE(std::filesystem::exists(canvas.ToolsFolder() / "amp.kicad_pro"));
  EXPECT_FALSE(std::filesystem::exists(canvas.ToolsFolder() / "amp.kicad_dru"));
}

TEST_F(CanvasBoards, AWorkingCopyWithoutItsProjectFailsAndABoardWithoutOneSucceeds) {
  {
    BoardCanvas canvas;
    canvas.Load(board_);
    std::string error;
    EXPECT_TRUE(canvas.WorkingCopy(error).has_value()) << error;
  }
  // A project beside the board that cannot be copied (a folder in its place
  // is no file; one that is too large is refused): the copy fails. Such a
  // project cannot be read either, so the board opens only without its rules.
  std::filesystem::create_directory(folder_ / "amp.kicad_dru");
  Write(folder_ / "amp.kicad_pro", std::string((64u << 20) + 1, ' '));
  BoardCanvas canvas;
  canvas.Settings().use_board_rules = false;
  canvas.Load(board_);
  ASSERT_TRUE(canvas.HasBoard()) << canvas.Error();
  std::string error;
  EXPECT_FALSE(canvas.WorkingCopy(error).has_value());
  EXPECT_NE(error.find("amp.kicad_pro was not written: "), std::string::npos) << error;
}

}  // namespace
}  // namespace router::gui
