#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "app/product/product_state.h"
#include "specctra/dsn_reader.h"
#include "product_state_support.h"

namespace router::app {
namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Millimetres, OneDecimalHalfATenthUp) {
  EXPECT_EQ(Millimetres(0), "0.0 mm");
  EXPECT_EQ(Millimetres(49999), "0.0 mm");
  EXPECT_EQ(Millimetres(50000), "0.1 mm");
  EXPECT_EQ(Millimetres(99999), "0.1 mm");
  EXPECT_EQ(Millimetres(149999), "0.1 mm");
  EXPECT_EQ(Millimetres(1234567), "1.2 mm");
}

TEST_F(BoardFolderTest, TheSuggestedNameSitsBesideTheBoard) {
  ProductState state;
  state.RequestSave();
  EXPECT_FALSE(state.TakeSaveRequest());
  EXPECT_TRUE(state.SaveRequested());  // pending while there is no board
  state = Opened();
  state.RequestSave();
  EXPECT_EQ(state.TakeSaveRequest(), folder_ / "amp_routed.kicad_pcb");
  EXPECT_FALSE(state.TakeSaveRequest());
  state.LoadDsn(ReadBoard(), specctra::ImportContext{}, specctra::ImportReport{}, folder_ / "b.dsn");
  state.RequestSave();
  EXPECT_EQ(state.TakeSaveRequest(), folder_ / "b.ses");
}

TEST_F(BoardFolderTest, ARoutedCopyOnceAndNeverOverAnotherFile) {
  ProductState state = Opened();
  state.FinishRun(RunWithCopper(GndTrack()));
  const std::filesystem::path copy = folder_ / "amp_routed.kicad_pcb";
  const SaveResult saved = state.SaveTo(copy);
  EXPECT_TRUE(saved.written);
  EXPECT_EQ(saved.message, "routed copy written: " + copy.string() + " (1 segments, 0 arcs, 0 vias)");
  EXPECT_EQ(state.SaveStatus(), saved.message);
  const SaveResult again = state.SaveTo(copy);
  EXPECT_FALSE(again.written);
  EXPECT_EQ(again.message.rfind("copy refused: KICAD_WRITE_EXISTS - ", 0), 0u) << again.message;

  // A run with no copper still writes a copy.
  state.FinishRun(RunWithCopper({}));
  EXPECT_EQ(state.SaveTo(folder_ / "empty.kicad_pcb").message,
            "routed copy written: " + (folder_ / "empty.kicad_pcb").string() + " (0 segments, 0 arcs, 0 vias)");
}

// A save the user confirmed over a file that is there replaces it whole
// (the copy made beside it, then moved over it); the board, its project
// files and anything that is no file are never written, confirmed or not.
TEST_F(BoardFolderTest, AConfirmedSaveReplacesAFileButNeverTheBoardOrItsProject) {
  Write("amp.kicad_pro", "{}\n");
  Write("taken.kicad_pcb", "someone's board\n");
  std::filesystem::create_directory(folder_ / "folder.kicad_pcb");
  // Second names of the board and its project.
  std::filesystem::create_symlink(board_path_, folder_ / "link.kicad_pcb");
  std::filesystem::create_hard_link(folder_ / "amp.kicad_pro", folder_ / "hard.kicad_pcb");
  const std::string board_text = ReadText(board_path_);
  ProductState state = Opened();
  state.FinishRun(RunWithCopper(GndTrack()));
  struct Case {
    std::string name;
    std::string begins;
  };
  const Case refused[] = {
      {"amp.kicad_pcb", "copy refused: KICAD_WRITE_SAME_PATH - "},
      {"amp.kicad_pro", "copy refused: KICAD_WRITE_SAME_PATH - "},
      {"amp.kicad_dru", "copy refused: KICAD_WRITE_SAME_PATH - "},
      {"amp.rules.lua", "copy refused: KICAD_WRITE_SAME_PATH - "},
      {"folder.kicad_pcb", "copy refused: KICAD_WRITE_EXISTS - "},
      {"link.kicad_pcb", "copy refused: KICAD_WRITE_SAME_PATH - "},
      {"hard.kicad_pcb", "copy refused: KICAD_WRITE_SAME_PATH - "},
  };
  for (const Case& c : refused) {
    const SaveResult saved = state.SaveTo(folder_ / c.name, true);
    EXPECT_FALSE(saved.written) << c.name;
    EXPECT_EQ(saved.message.rfind(c.begins, 0), 0u) << c.name << ": " << saved.message;
  }
  EXPECT_EQ(ReadText(board_path_), board_text);
  EXPECT_EQ(ReadText(folder_ / "amp.kicad_pro"), "{}\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "amp.kicad_dru"));

  const SaveResult replaced = state.SaveTo(folder_ / "taken.kicad_pcb", true);
  EXPECT_TRUE(replaced.written) << replaced.message;
  EXPECT_EQ(replaced.message.rfind("routed copy written: " + (folder_ / "taken.kicad_pcb").string() +
                                       " (1 segments, 0 arcs, 0 vias)", 0),
            0u)
      << replaced.message;
  EXPECT_NE(ReadText(folder_ / "taken.kicad_pcb").find("(segment"), std::string::npos);
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(BoardFolderTest, ClearedFileCopperIsStillSavedAndSaidSo) {
  Board with_track = ReadBoard();
  with_track.tracks.push_back(TrackOf(kR1Gnd, {108500000, 110000000}, 1, "GND"));
  with_track.RebuildDerivedData();
  ProductState state;
  state.LoadNative(with_track, board_path_);
  ASSERT_EQ(state.ClearRoutedCopper(), 1u);
  EXPECT_EQ(state.SaveTo(folder_ / "a.kicad_pcb").message, "nothing routed to save");

  state.FinishRun(RunWithCopper(GndTrack()));
  const SaveResult saved = state.SaveTo(folder_ / "b.kicad_pcb");
  EXPECT_TRUE(saved.written);
  EXPECT_EQ(saved.message, "routed copy written: " + (folder_ / "b.kicad_pcb").string() +
                               " (1 segments, 0 arcs, 0 vias); 1 piece(s) of the file's own copper were cleared "
                               "here but are still in the file");
}

TEST_F(BoardFolderTest, KeptCopperIsSavedWithoutARun) {
  ProductState state = Opened();
  EXPECT_EQ(state.SaveTo(folder_ / "a.kicad_pcb").message, "nothing routed to save");
  state.FinishRun(RunWithCopper(GndTrack()));
  ASSERT_TRUE(state.KeepRoute());
  EXPECT_TRUE(state.SaveTo(folder_ / "b.kicad_pcb").written);
}

TEST_F(BoardFolderTest, ADsnBoardSavesASessionOnlyFromARun) {
  ProductState state;
  state.LoadDsn(ReadBoard(), specctra::ImportContext{}, specctra::ImportReport{}, folder_ / "b.dsn");
  EXPECT_EQ(state.SaveTo(folder_ / "b.ses").message, "nothing routed to save");
  ProductRun run = RunWithCopper({});
  run.comparison->baseline.scope.net_ids = {1, 2};
  state.FinishRun(run);
  const SaveResult saved = state.SaveTo(folder_ / "b.ses");
  EXPECT_FALSE(saved.written);
  // The empty context states no unit, so nothing can be written.
  // The copy leaves both connections open, which its validation finds too.
  EXPECT_EQ(saved.message,
            "session refused: ROUTE_INCOMPLETE ROUTE_INCOMPLETE ROUTE_NOT_INDEPENDENTLY_VALID SES_ENC_UNIT_TRANSFORM");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "b.ses"));
}

TEST_F(BoardFolderTest, ADsnDesignRoutesUnderItsRulesAndSavesItsSession) {
  specctra::ReadRequest request;
  request.path = std::filesystem::path(QUORVEL_TEST_DATA) / "specctra" / "two_resistors.dsn";
  specctra::ReadResult read = specctra::DsnReader{}.Read(request);
  ASSERT_TRUE(read.board && read.context);
  ProductState state;
  state.LoadDsn(*read.board, *read.context, read.report, request.path);
  const ProductRun run = state.Route();
  EXPECT_TRUE(run.blocking_codes.empty()) << run.blocking_codes.front();
  ASSERT_TRUE(run.comparison);
  // The design's width and its session step of 100 nm, not the settings'.
  EXPECT_EQ(run.config.trace_width, 250000);
  EXPECT_EQ(run.config.output_quantum, 100);
  state.FinishRun(run);
  const SaveResult saved = state.SaveTo(folder_ / "b.ses");
  EXPECT_TRUE(saved.written) << saved.message;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "b.ses"));
}

// The two-resistor design copied beside the test's board, opened and
// routed, its run not yet taken.
struct DesignAndRun {
  ProductState state;
  ProductRun run;
};
DesignAndRun OpenedDesignAndRun(const std::filesystem::path& design) {
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "specctra" / "two_resistors.dsn", design);
  specctra::ReadRequest request;
  request.path = design;
  specctra::ReadResult read = specctra::DsnReader{}.Read(request);
  DesignAndRun opened;
  if (!read.board || !read.context) return opened;
  opened.state.LoadDsn(*read.board, *read.context, read.report, design);
  opened.run = opened.state.Route();
  return opened;
}

// The same with the run taken.
ProductState RoutedDesign(const std::filesystem::path& design) {
  DesignAndRun opened = OpenedDesignAndRun(design);
  if (opened.state.HasBoard()) opened.state.FinishRun(std::move(opened.run));
  return std::move(opened.state);
}

routing::MazeTreeRouteResult& SelectedOf(ProductRun& run) {
  return run.comparison->accepted ? run.comparison->cleaned_candidate : run.comparison->baseline;
}

// A session is judged by the copy it holds, as the command line and the
// Result section judge the copy: a grid stage that left a connection a
// later stage joined no longer refuses the session, and one that joined
// all while the copy leaves one open no longer lets it through. The same
// holds for a route kept onto the design.
TEST_F(BoardFolderTest, ASessionGoesByTheCopysVerdictNotTheGridStages) {
  struct Case {
    const char* what;
    std::function<void(ProductRun&)> change;
    bool written;
  };
  const Case cases[] = {
      {"the grid stage left one open that the copy joins",
       [](ProductRun& run) {
         routing::MazeTreeRouteResult& grid = SelectedOf(run);
         grid.status = routing::RouteRunStatus::Partial;
         grid.branch_metrics.unrouted_connections = 1;
         grid.issues.push_back({"ROUTING_NO_PATH", "net 1", {}});
       },
       true},
      {"the grid stage joined all but the copy leaves one open",
       [](ProductRun& run) {
         run.finishing.reset();
         run.curves.reset();
         run.kept.reset();
         routing::RoutePreview& copper = SelectedOf(run).preview;
         ASSERT_FALSE(copper.segments.empty());
         copper.segments.pop_back();
       },
       false},
  };
  int design = 0;
  for (const Case& c : cases) {
    for (const bool keep : {false, true}) {
      const std::string name = "design" + std::to_string(design++);
      DesignAndRun opened = OpenedDesignAndRun(folder_ / (name + ".dsn"));
      ASSERT_TRUE(opened.run.comparison) << c.what;
      ASSERT_TRUE(opened.run.Selected()->Complete()) << c.what;
      c.change(opened.run);
      opened.state.FinishRun(opened.run);
      if (keep) {
        ASSERT_TRUE(opened.state.KeepRoute()) << c.what;
      }
      const SaveResult saved = opened.state.SaveTo(folder_ / (name + ".ses"));
      EXPECT_EQ(saved.written, c.written) << c.what << (keep ? ", kept" : "") << ": " << saved.message;
      if (!c.written) {
        EXPECT_EQ(saved.message.rfind("session refused: ROUTE_INCOMPLETE", 0), 0u) << c.what << ": " << saved.message;
      }
    }
  }
}

// A design's session is saved again over the one before when the user
// confirms it, and never over the design.
TEST_F(BoardFolderTest, ADesignsSessionIsReplacedWhenConfirmedButNeverItsDesign) {
  const std::filesystem::path design = folder_ / "two.dsn";
  ProductState state = RoutedDesign(design);
  ASSERT_TRUE(state.HasBoard());
  const std::filesystem::path session = folder_ / "two.ses";
  ASSERT_TRUE(state.SaveTo(session).written) << state.SaveStatus();
  const std::string first = ReadText(session);
  EXPECT_EQ(state.SaveTo(session).message, "session refused: SES_IO_DESTINATION_EXISTS");
  const SaveResult replaced = state.SaveTo(session, true);
  EXPECT_TRUE(replaced.written) << replaced.message;
  EXPECT_EQ(replaced.message, "session written: " + session.string());
  EXPECT_EQ(ReadText(session), first);
  const std::string design_text = ReadText(design);
  const SaveResult over_design = state.SaveTo(design, true);
  EXPECT_FALSE(over_design.written);
  EXPECT_EQ(over_design.message.rfind("session refused: CLI_OUTPUT_IS_INPUT ", 0), 0u) << over_design.message;
  EXPECT_EQ(ReadText(design), design_text);
}

// A route kept onto a design saves as the same session as before the keep;
// copper the window then clears leaves nothing to save.
TEST_F(BoardFolderTest, AKeptRouteOfADesignSavesAsASessionAsBeforeTheKeep) {
  ProductState state = RoutedDesign(folder_ / "two.dsn");
  ASSERT_TRUE(state.HasBoard());
  ASSERT_TRUE(state.SaveTo(folder_ / "before.ses").written) << state.SaveStatus();
  ASSERT_TRUE(state.KeepRoute());
  const SaveResult kept = state.SaveTo(folder_ / "kept.ses");
  EXPECT_TRUE(kept.written) << kept.message;
  EXPECT_EQ(ReadText(folder_ / "kept.ses"), ReadText(folder_ / "before.ses"));
  (void)state.ClearRoutedCopper();
  EXPECT_EQ(state.SaveTo(folder_ / "cleared.ses").message, "nothing routed to save");
}

}  // namespace
}  // namespace router::app
