#include "app/verbs/route_board_verb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch/board_cli.h"
#include "app/runs/route_board_reports.h"
#include "app/runs/run_trace_open.h"
#include "core/platform.h"
#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "pipeline/added_copper.h"
#include "pipeline/routed_board.h"
#include "board_minimum_cases.h"
#include "kicad_judge.h"
#include "product_state_support.h"
#include "report_lines_support.h"
#include "route_board_figures.h"
#include "scrivel/lapwatch.h"
#include "trace/jsonl_trace_reader.h"

namespace router::app {
namespace {

struct Outcome {
  CliExit code = CliExit::SUCCESS;
  std::string out;
  std::string err;
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class RouteBoardVerbTest : public BoardFolderTest {
 protected:
  [[nodiscard]] std::filesystem::path Copy() const { return folder_ / "amp-routed.kicad_pcb"; }
  Outcome Run(std::vector<std::string> more = {}, const std::filesystem::path& output = {},
              const std::filesystem::path& input = {}) {
    std::vector<std::string> words{"--route-board", (input.empty() ? board_path_ : input).string(), "--output",
                                   (output.empty() ? Copy() : output).string()};
    words.insert(words.end(), more.begin(), more.end());
    const BoardCliOptions options = ParseBoardCommand(CliWords(words.begin(), words.end()), "");
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    outcome.code = RunBoardCommand(options, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }
};

TEST_F(RouteBoardVerbTest, ACompleteRouteReportsInOrderWritesTheCopyAndSucceeds) {
  Write("amp.rules.lua", "disable \"a\"\n");
  const Outcome run = Run();
  EXPECT_EQ(run.code, CliExit::SUCCESS) << run.err;
  // The one line on standard error is the last a user reads: the result
  // and where the copy went, as the command line named it.
  EXPECT_TRUE(run.err.starts_with("result: all 2 connections routed; ")) << run.err;
  EXPECT_TRUE(run.err.ends_with(" mm of track; copy " + Copy().string() + "\n")) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(run.out.starts_with("rule_script: " + (folder_ / "amp.rules.lua").string() + " sha256=")) << run.out;
  const std::vector<std::string> order = {
      "\nboard_input: amp.kicad_pcb\n", "\nboard_airwires: 2\n", "\nstage_method_instance-analysis: ",
      "\nstage_method_repair: ",         "\ndensity: cell_nm=",   "\nboard_rules: PROJECT_NOT_FOUND: ",
      "\nrule: ",                         "\nrouting_trace_width_nm: 250000\n", "\nrouting_obstacle_model: ",
      "\nbroad_phase: cpu\n",             "\nroute_nets: 2/2\n",   "\nroute_seed: ",
      "\ncopy_written: yes\ncopy_path: amp-routed.kicad_pcb\ncopy_detail: routed copy written: ",
      "\noutcome: SUCCESS\n"};
  std::size_t at = 0;
  for (const std::string& piece : order) {
    const std::size_t found = run.out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << run.out;
    at = found;
  }
  EXPECT_TRUE(run.out.ends_with("\noutcome: SUCCESS\n"));
  std::size_t stage_lines = 0;
  for (std::size_t p = run.out.find("\nstage_method_"); p != std::string::npos; p = run.out.find("\nstage_method_", p + 1)) {
    ++stage_lines;
  }
  EXPECT_EQ(stage_lines, 8u);
  EXPECT_EQ(run.out.find("rule_script_hooks"), std::string::npos);

  // The copy is the input up to its last closing parenthesis, the new
  // records, then that parenthesis.
  const std::string input = FileText(board_path_);
  const std::string copy = FileText(Copy());
  const std::size_t last = input.rfind(')');
  EXPECT_EQ(copy.substr(0, last), input.substr(0, last));
  EXPECT_GT(copy.size(), input.size());
  EXPECT_EQ(copy.substr(copy.rfind(')')), input.substr(last));
}

// The line counts the steps the broad phase certified legal: none when it
// is switched off, and what the grid run's cache counted when it is on.
TEST_F(RouteBoardVerbTest, TheBroadPhaseLineCountsTheCertifiedSteps) {
  const auto certified = [](const std::string& out) -> std::string {
    const std::string key = "\nroute_broad_phase: ";
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return "missing";
    return out.substr(at + key.size(), out.find(' ', at + key.size()) - at - key.size());
  };
  const Outcome off = Run({"--broad-phase", "off"}, folder_ / "off.kicad_pcb");
  ASSERT_EQ(off.code, CliExit::SUCCESS) << off.err;
  EXPECT_EQ(certified(off.out), "0") << off.out;
  const Outcome on = Run({"--broad-phase", "cpu"}, folder_ / "on.kicad_pcb");
  ASSERT_EQ(on.code, CliExit::SUCCESS) << on.err;
  EXPECT_NE(certified(on.out), "missing");
  EXPECT_NE(certified(on.out), "0") << on.out;
}

TEST_F(RouteBoardVerbTest, AskedForReportsComeInTheirPlaces) {
  const Outcome run = Run({"--fab", "Conservative", "--explain-unrouted", "--variants", "--variant-via-costs",
                           "1000000,50000000"});
  ASSERT_EQ(run.code, CliExit::SUCCESS) << run.err;
  const std::vector<std::string> order = {"\nbroad_phase: cpu\n",       "\nfab_process: Conservative\n",
                                          "\nroute_nets: 2/2\n",        "\nunrouted_connections: 0\n",
                                          "\nvariants_routed: 2\n",     "\nvariant_at_configured_price: ",
                                          "\nvariants_runtime_ns: ",    "\ncopy_written: yes\n"};
  std::size_t at = 0;
  for (const std::string& piece : order) {
    const std::size_t found = run.out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << run.out;
    at = found;
  }
  // Without the switches none of these is printed.
  const Outcome plain = Run({}, folder_ / "plain.kicad_pcb");
  for (const char* key : {"fab_", "unrouted_", "variant"}) {
    EXPECT_EQ(plain.out.find(std::string("\n") + key), std::string::npos) << key;
  }
}

TEST_F(RouteBoardVerbTest, TheCopyIsTheCombinedRoutesUnderTheSameOptions) {
  ASSERT_EQ(Run({"--style", "off"}).code, CliExit::SUCCESS);
  ProductState state = Opened();
  state.Settings().finish_style.clear();
  const Board& board = state.BoardData();
  const pipeline::CombinedRoutingOptions options = state.CombinedStages(state.NativeRoutingOptions());
  const pipeline::RoutedBoard routed = pipeline::RouteBoard(board, options);
  const routing::RoutingStackup stackup = routed.route.grid.config.stackup;
  EXPECT_EQ(routed.added.preview, pipeline::AddedCopper(routed.route.board, board, stackup).preview);
  const std::filesystem::path direct = folder_ / "direct.kicad_pcb";
  ASSERT_TRUE(kicad::WriteRoutedCopy(board_path_, direct, board, routed.added.preview, stackup).written);
  EXPECT_EQ(FileText(Copy()), FileText(direct));
}

TEST_F(RouteBoardVerbTest, OutcomesAndTheirExitCodes) {
  // A blocked run names its codes and writes no copy.
  const Outcome blocked = Run({"--no-route-layer", "F.Cu", "--no-route-layer", "B.Cu"});
  EXPECT_EQ(blocked.code, CliExit::CAPABILITY_BLOCKED);
  EXPECT_EQ(blocked.err, "blocked: ROUTING_NO_LAYER_ENABLED\n");
  EXPECT_TRUE(blocked.out.ends_with("\nrouting_obstacle_model: exact\nbroad_phase: cpu\noutcome: CAPABILITY_BLOCKED\n"))
      << blocked.out;
  EXPECT_FALSE(std::filesystem::exists(Copy()));

  // What the grid stage left (its search budget spent at once) and the
  // later stages joined: the copy's own copper decides the code, and the
  // counts beside the copy are the copy's, not the grid stage's.
  const Outcome joined_later = Run({"--max-expansions", "1"});
  EXPECT_EQ(joined_later.out.find("\nroute_issue: "), std::string::npos) << joined_later.out;
  EXPECT_NE(joined_later.out.find("\nroute_nets: 2/2\nroute_branches: 2/2\n"), std::string::npos) << joined_later.out;
  EXPECT_NE(joined_later.out.find("\nroute_validation_issues: 0\n"), std::string::npos);
  EXPECT_EQ(joined_later.code, CliExit::SUCCESS) << joined_later.out;
  std::filesystem::remove(Copy());

  // Connections left (no track passes the clearance asked for): the copy is
  // written all the same.
  const Outcome incomplete = Run({"--clearance", "3000000"});
  EXPECT_EQ(incomplete.code, CliExit::ROUTE_INCOMPLETE) << incomplete.err;
  EXPECT_NE(incomplete.out.find("\ncopy_written: yes\n"), std::string::npos);
  EXPECT_TRUE(incomplete.out.ends_with("outcome: ROUTE_INCOMPLETE\n"));
  // The last line says how many are left and where to find out why.
  EXPECT_NE(incomplete.err.find(" connections routed, "), std::string::npos) << incomplete.err;
  EXPECT_NE(incomplete.err.find(" left open (--explain-unrouted names them and what blocks them); "),
            std::string::npos)
      << incomplete.err;
  EXPECT_TRUE(std::filesystem::exists(Copy()));
  std::filesystem::remove(Copy());

  // Settings the board cannot take end before any route line.
  const Outcome poured = Run({"--poured", "VCC"});
  EXPECT_EQ(poured.code, CliExit::USAGE);
  EXPECT_EQ(poured.err, "error: CLI_UNKNOWN_POURED_NET: the board carries no net named VCC\n");
  EXPECT_EQ(poured.out, "");
  const Outcome layer = Run({"--no-route-layer", "In1.Cu"});
  EXPECT_EQ(layer.code, CliExit::USAGE);
  EXPECT_EQ(layer.err, "error: CLI_UNKNOWN_LAYER: --no-route-layer In1.Cu is not a copper layer of the board\n");

  // An option error is one line; an unreadable board names the reader's
  // reason; neither has an outcome line.
  const Outcome option = Run({"--passes", "many"});
  EXPECT_EQ(option.code, CliExit::USAGE);
  EXPECT_TRUE(option.err.starts_with("error: CLI_")) << option.err;
  EXPECT_EQ(std::count(option.err.begin(), option.err.end(), '\n'), 1);
  Write("amp.kicad_pcb", "(kicad_pcb (version");
  const Outcome unreadable = Run({}, folder_ / "other.kicad_pcb");
  EXPECT_EQ(unreadable.code, CliExit::INPUT_OR_PARSE);
  EXPECT_TRUE(unreadable.err.starts_with("error: KICAD_READ_FAILED: ")) << unreadable.err;
  EXPECT_EQ(unreadable.out.find("outcome: "), std::string::npos);
}

// The copy is judged under the board's own rules only with its project
// beside it: the project files go with the copy under its name, and a file
// of that name already there is left alone and said so.
TEST_F(RouteBoardVerbTest, TheCopyTakesTheBoardsProjectFilesButNeverReplacesOne) {
  const std::string project = ProjectWithDefaultClass(R"("clearance":0.2,"track_width":0.25)");
  Write("amp.kicad_pro", project);
  Write("amp.kicad_dru", "(version 1)\n");
  const Outcome run = Run();
  ASSERT_EQ(run.code, CliExit::SUCCESS) << run.err;
  EXPECT_NE(run.out.find("\ncopy_project: amp-routed.kicad_pro\ncopy_project: amp-routed.kicad_dru\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(FileText(folder_ / "amp-routed.kicad_pro"), project);
  EXPECT_EQ(FileText(folder_ / "amp-routed.kicad_dru"), "(version 1)\n");

  Write("taken.kicad_pro", "mine");
  const Outcome taken = Run({}, folder_ / "taken.kicad_pcb");
  ASSERT_EQ(taken.code, CliExit::SUCCESS) << taken.err;
  EXPECT_NE(taken.out.find("\ncopy_project: taken.kicad_pro not written: a file of that name is there already "
                           "and was left as it is\ncopy_project: taken.kicad_dru\n"),
            std::string::npos)
      << taken.out;
  EXPECT_EQ(FileText(folder_ / "taken.kicad_pro"), "mine");

  // Without project files the copy stands alone, as before.
  std::filesystem::remove(folder_ / "amp.kicad_pro");
  std::filesystem::remove(folder_ / "amp.kicad_dru");
  const Outcome alone = Run({}, folder_ / "alone.kicad_pcb");
  EXPECT_EQ(alone.out.find("copy_project: "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "alone.kicad_pro"));
}

// A route refused for its board says where: the outline's walk, the pads'
// footprints.
TEST_F(RouteBoardVerbTest, ARefusalNamesWhereTheBoardFails) {
  std::string text = FileText(board_path_);
  const std::string edge = "  (gr_line (start 100 120) (end 100 100) (layer \"Edge.Cuts\")";
  const std::size_t at = text.find(edge);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, edge.size(), "  (gr_line (start 100 120) (end 100 100.5) (layer \"Edge.Cuts\")");
  Write("amp.kicad_pcb", text);
  const Outcome open = Run();
  EXPECT_EQ(open.code, CliExit::CAPABILITY_BLOCKED);
  EXPECT_EQ(open.err,
            "blocked: ROUTING_OUTLINE_UNSUPPORTED: outline endpoints do not form one unbranched loop: the walk "
            "stopped at (100, 100) mm; the nearest free end is (100, 100.5) mm, 0.5 mm away\n");
}

// Each fixture once refused its board without saying what it found, or
// refused it for a pad that carries no copper: the refusal now names the
// loops and where they lie, each gap, and the footprint of a copper pad of
// a shape the router does not route; an aperture on paste alone routes.
TEST_F(RouteBoardVerbTest, RefusalsSayWhatTheyFoundAndAperturesStopNothing) {
  const std::filesystem::path data(QUORVEL_TEST_DATA);
  struct Case {
    std::string fixture;
    std::string from;  // replaced in the fixture's text by `to`
    std::string to;
    CliExit code;
    std::string err;
  };
  const Case cases[] = {
      {"outline_with_two_cut_outs.kicad_pcb", "", "", CliExit::CAPABILITY_BLOCKED,
       "blocked: ROUTING_OUTLINE_UNSUPPORTED: more than one outline loop is present: 3 loops; the outer one spans "
       "(100, 100) mm to (130, 120) mm; a cut-out inside it spans (102, 110) mm to (105, 118) mm; a cut-out inside "
       "it spans (124, 102) mm to (128, 106) mm; outlines with cut-outs are not routed\n"},
      {"outline_with_three_sub_micrometre_gaps.kicad_pcb", "", "", CliExit::CAPABILITY_BLOCKED,
       "blocked: ROUTING_OUTLINE_UNSUPPORTED: outline endpoints do not form one unbranched loop: the walk stopped "
       "at (100, 100) mm; the nearest free end is (100, 100.0002) mm, 0.0002 mm away; 3 gaps in all: (100, 100) mm "
       "to (100, 100.0002) mm, 0.0002 mm apart; (100, 120) mm to (100, 120.0008) mm, 0.0008 mm apart; (130, 100) mm "
       "to (130, 100.0004) mm, 0.0004 mm apart\n"},
      {"paste_only_trapezoid_pad.kicad_pcb", "", "", CliExit::SUCCESS, ""},
      // Given a net, the aperture is still no terminal of it.
      {"paste_only_trapezoid_pad.kicad_pcb", "(layers \"F.Paste\")", "(layers \"F.Paste\") (net 1 \"GND\")",
       CliExit::SUCCESS, ""},
      {"paste_only_trapezoid_pad.kicad_pcb", "(layers \"F.Paste\")", "(layers \"F.Cu\" \"F.Paste\")",
       CliExit::CAPABILITY_BLOCKED,
       "blocked: ROUTING_PAD_SHAPE_UNSUPPORTED: shape trapezoid, count 1 (footprints U9)\n"},
  };
  for (const Case& c : cases) {
    std::string text = FileText(data / c.fixture);
    if (!c.from.empty()) {
      const std::size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos) << c.fixture;
      text.replace(at, c.from.size(), c.to);
    }
    Write("amp.kicad_pcb", text);
    std::filesystem::remove(Copy());
    const Outcome run = Run();
    EXPECT_EQ(run.code, c.code) << c.fixture << "\n" << run.err;
    if (c.code != CliExit::SUCCESS) {
      EXPECT_EQ(run.err, c.err) << c.fixture;
    } else {
      EXPECT_NE(run.out.find("\ncopy_written: yes\n"), std::string::npos) << run.out;
    }
  }
}

TEST(RouteBoardVerb, TheFinalCoppersFindingsDecideTheCode) {
  routing::RouteValidationReport valid;
  EXPECT_EQ(FinishedRouteCode(valid), CliExit::SUCCESS);
  routing::RouteValidationReport invalid;
  invalid.findings.push_back({"ROUTING_CLEARANCE_VIOLATION", "x"});
  EXPECT_EQ(FinishedRouteCode(invalid), CliExit::INTERNAL_INVALID);
  routing::RouteValidationReport open = invalid;
  open.findings.push_back({"ROUTING_TERMINALS_DISCONNECTED", "net 2"});
  EXPECT_EQ(FinishedRouteCode(open), CliExit::ROUTE_INCOMPLETE);
}

TEST_F(RouteBoardVerbTest, ATraceThatCannotStartLeavesTheFileAndOnlyARequiredOneChangesTheExit) {
  Write("run.rtrace.jsonl", "mine");
  const std::string trace = (folder_ / "run.rtrace.jsonl").string();
  const Outcome loose = Run({"--trace-output", trace});
  EXPECT_EQ(loose.code, CliExit::SUCCESS);
  EXPECT_TRUE(loose.err.starts_with("error: TRACE_WRITE_EXISTS: the trace could not be started; routing anyway\n"))
      << loose.err;
  EXPECT_NE(loose.out.find("\ncopy_written: yes\n"), std::string::npos);
  std::filesystem::remove(Copy());
  const Outcome required = Run({"--trace-output", trace, "--trace-required"});
  EXPECT_EQ(required.code, CliExit::TRACE_UNPUBLISHED);
  EXPECT_NE(required.out.find("trace_required: TRACE_UNPUBLISHED\n"), std::string::npos) << required.out;
  EXPECT_TRUE(required.out.ends_with("outcome: SUCCESS\n"));
  EXPECT_EQ(FileText(folder_ / "run.rtrace.jsonl"), "mine");
}

TEST_F(RouteBoardVerbTest, ThePublishedTraceNamesTheBoardAndValidates) {
  Write("amp.rules.lua", "disable \"a\"\n");
  const std::filesystem::path trace = folder_ / "run.rtrace.jsonl";
  const Outcome run = Run({"--trace-output", trace.string()});
  ASSERT_EQ(run.code, CliExit::SUCCESS) << run.err;
  const trace::TraceReadResult read = trace::ReadTrace(trace);
  EXPECT_TRUE(read.Valid()) << read.code;
  ASSERT_TRUE(read.header.has_value());
  const trace::TraceIdentity& identity = read.header->identity;
  EXPECT_EQ(identity.source_kind, "native");
  EXPECT_EQ(identity.source_name, "amp.kicad_pcb");
  EXPECT_EQ(identity.source_sha256, SourceDigest(board_path_));
  EXPECT_EQ(identity.net_ids, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(identity.rule_scripts.size(), 1u);
  EXPECT_EQ(read.header->tool_version, "quorvel routing-trace v1.1");
  EXPECT_EQ(read.footer.value_or(trace::TraceFooterRecord{}).terminal, "SUCCESS");
}

TEST_F(RouteBoardVerbTest, SideFilesAndTheirFailures) {
  const Outcome run = Run({"--placement-changes", (folder_ / "changes.json").string(), "--hotspots",
                           (folder_ / "hot.txt").string(), "--record-out", (folder_ / "moves.txt").string()});
  EXPECT_EQ(run.code, CliExit::SUCCESS) << run.err;
  EXPECT_NE(FileText(folder_ / "changes.json").find(R"("board_written":false,"changes":[])"), std::string::npos);
  EXPECT_NE(run.out.find("\nhotspots: 0 shown 0\nhotspots_path: "), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "hot.txt"));
  EXPECT_NE(run.out.find("\nrecord_path: " + (folder_ / "moves.txt").string() + " (0 lines)\n"), std::string::npos);

  // A side file that cannot be written costs its line and the exit code.
  std::filesystem::remove(Copy());
  const std::string missing = (folder_ / "missing" / "moves.txt").string();
  const Outcome record = Run({"--record-out", missing});
  EXPECT_EQ(record.code, CliExit::OUTPUT_FAILURE);
  EXPECT_TRUE(record.err.starts_with("error: RECORD_WRITE: " + missing + ": ")) << record.err;
  EXPECT_TRUE(record.out.ends_with("outcome: OUTPUT_FAILURE\n"));

  // A density map that cannot be written ends the verb after the copy.
  std::filesystem::remove(Copy());
  const std::string map = (folder_ / "missing" / "map.json").string();
  const Outcome density = Run({"--density-map", map, "--record-out", (folder_ / "later.txt").string()});
  EXPECT_EQ(density.code, CliExit::OUTPUT_FAILURE);
  EXPECT_NE(density.out.find("\ncopy_written: yes\n"), std::string::npos);
  EXPECT_TRUE(density.err.starts_with("error: DENSITY_MAP_WRITE: " + map + ": ")) << density.err;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "later.txt"));
}

TEST_F(RouteBoardVerbTest, MovedPartsKeepTheirRecordButTheCopyIsNotWritten) {
  Write("amp.rules.lua",
        "rule{ id = \"placement.swap\", set = { enabled = true } }\n"
        "rule{ id = \"placement.equivalent\", set = { groups = names{\"R1,R2\"} } }\n");
  Write("swap.txt", "%PELLMARK-RECORD 1\nSWAP R1 R2\n");
  const std::string moves = (folder_ / "moves.txt").string();
  const Outcome played =
      Run({"--play", (folder_ / "swap.txt").string(), "--record-out", moves, "--placement-changes",
           (folder_ / "changes.json").string()});
  EXPECT_EQ(played.code, CliExit::OUTPUT_FAILURE) << played.err;
  EXPECT_NE(played.out.find("\nrecord_played: swap.txt applied 1 refused 0\n"), std::string::npos) << played.out;
  EXPECT_NE(played.out.find("\ncopy_written: no (parts were moved; "), std::string::npos) << played.out;
  EXPECT_FALSE(std::filesystem::exists(Copy()));
  EXPECT_NE(played.out.find("\nrecord_path: " + moves + " (1 lines)\n"), std::string::npos) << played.out;
  EXPECT_NE(FileText(moves).find("SWAP R1 R2"), std::string::npos);
  EXPECT_TRUE(played.out.ends_with("outcome: OUTPUT_FAILURE\n"));

  const Outcome unreadable = Run({"--play", (folder_ / "missing.txt").string()});
  EXPECT_EQ(unreadable.code, CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(unreadable.err, "error: RECORD_UNREADABLE: " + (folder_ / "missing.txt").string() + ": cannot be read\n");
  EXPECT_TRUE(unreadable.out.ends_with("outcome: INPUT_OR_PARSE\n"));
}

TEST_F(RouteBoardVerbTest, ProfileReportsOrAWarningOrAMissingOutput) {
  const std::filesystem::path base = folder_ / "run";
  const Outcome profiled = Run({"--profile", base.string()});
  EXPECT_EQ(profiled.code, CliExit::SUCCESS) << profiled.err;
  EXPECT_TRUE(profiled.out.ends_with("outcome: SUCCESS\nprofile: " + base.string() + ".txt, .csv\n")) << profiled.out;
  EXPECT_NE(FileText(folder_ / "run.txt"), "");
  EXPECT_NE(FileText(folder_ / "run.csv"), "");

  // Reports that cannot be written cost the exit code.
  std::filesystem::remove(Copy());
  const std::string nowhere = (folder_ / "missing" / "run").string();
  const Outcome unwritten = Run({"--profile", nowhere});
  EXPECT_EQ(unwritten.code, CliExit::OUTPUT_FAILURE);
  // The profile's lines follow the verb's, its result line the last of them.
  EXPECT_TRUE(unwritten.err.starts_with("result: ")) << unwritten.err;
  EXPECT_NE(unwritten.err.find("\nerror: PROFILE_WRITE: " + nowhere + ".txt: "), std::string::npos) << unwritten.err;
  EXPECT_TRUE(unwritten.err.ends_with(
      "warning: PROFILE_NOT_WRITTEN: nothing recorded, or the files could not be written\n"));

  // Nothing recorded only warns; the exit stays the verb's.
  lapwatch::reset();
  std::vector<std::string> words{"--route-board", board_path_.string(), "--profile", base.string(), "--passes", "x"};
  const BoardCliOptions refused = ParseBoardCommand(CliWords(words.begin(), words.end()), "");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunBoardCommand(refused, out, err), CliExit::USAGE);
  EXPECT_TRUE(err.str().ends_with(
      "warning: PROFILE_NOT_WRITTEN: nothing recorded, or the files could not be written\n"))
      << err.str();
  EXPECT_EQ(out.str(), "");
}

// A copy that cannot be written is refused before anything is read or
// routed, with the real cause; an existing one is left as it was.
int ReadOnlyFolder(platform::SystemCall call, const std::filesystem::path& path) {
  return call == platform::SystemCall::Open && path.parent_path().filename() == "sealed" ? EROFS : 0;
}

TEST_F(RouteBoardVerbTest, ACopyThatCannotBeWrittenIsRefusedBeforeTheRoute) {
  Write("taken.kicad_pcb", "mine");
  Write("file", "");
  std::filesystem::create_directories(folder_ / "sealed");
  const std::string taken = (folder_ / "taken.kicad_pcb").string();
  const std::string absent = (folder_ / "absent" / "out.kicad_pcb").string();
  const std::string under_file = (folder_ / "file" / "out.kicad_pcb").string();
  const std::string sealed = (folder_ / "sealed" / "out.kicad_pcb").string();
  struct Case {
    std::string output;
    CliExit code;
    std::string err;
  };
  const Case cases[] = {
      {taken, CliExit::OUTPUT_CONFLICT,
       "error: KICAD_WRITE_EXISTS: " + taken + " already exists and is left untouched\n"},
      {absent, CliExit::OUTPUT_FAILURE,
       "error: KICAD_WRITE_IO: " + absent + ": the folder " + (folder_ / "absent").string() +
           " cannot take a new file: No such file or directory\n"},
      {under_file, CliExit::OUTPUT_FAILURE,
       "error: KICAD_WRITE_IO: " + under_file + ": the folder " + (folder_ / "file").string() +
           " cannot take a new file: Not a directory\n"},
      {sealed, CliExit::OUTPUT_FAILURE,
       "error: KICAD_WRITE_IO: " + sealed + ": the folder " + (folder_ / "sealed").string() +
           " cannot take a new file: Read-only file system\n"},
      // Another spelling of the input is the input.
      {(folder_ / "sealed" / ".." / "amp.kicad_pcb").string(), CliExit::USAGE, "error: CLI_OUTPUT_IS_INPUT: "},
  };
  platform::SetFailureHook(ReadOnlyFolder);
  for (const Case& c : cases) {
    const Outcome run = Run({}, c.output);
    EXPECT_EQ(run.code, c.code) << c.output << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    EXPECT_EQ(run.out, "") << c.output;
  }
  platform::SetFailureHook(nullptr);
  EXPECT_EQ(FileText(folder_ / "taken.kicad_pcb"), "mine");
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "sealed"));
}

// A project that is there and cannot be read stops every verb that reads
// it, naming the file, rather than routing or judging under defaults.
TEST_F(RouteBoardVerbTest, AProjectThatCannotBeReadIsARefusalNotDefaults) {
  const std::string project = (folder_ / "amp.kicad_pro").string();
  const std::string remedy = "; mend or remove it, or give --ignore-board-rules to run under the built-in values\n";
  Write("amp.kicad_pro", R"({"board": {"design_settings": )");
  const Outcome malformed = Run();
  EXPECT_EQ(malformed.code, CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(malformed.err, "error: PROJECT_MALFORMED: " + project + ": the project file is not valid JSON" + remedy);
  EXPECT_EQ(malformed.out, "");
  EXPECT_FALSE(std::filesystem::exists(Copy()));

  for (const char* verb : {"--check-board", "--route-combined"}) {
    const std::vector<std::string> words{verb, board_path_.string()};
    const BoardCliOptions options = ParseBoardCommand(CliWords(words.begin(), words.end()), "");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunBoardCommand(options, out, err), CliExit::INPUT_OR_PARSE) << verb;
    EXPECT_TRUE(err.str().starts_with("error: PROJECT_MALFORMED: " + project + ": ")) << verb << err.str();
  }

  // Asked to leave the board's rules aside, the route runs.
  EXPECT_EQ(Run({"--ignore-board-rules"}).code, CliExit::SUCCESS);

  std::filesystem::remove(project);
  std::filesystem::create_directory(project);
  const Outcome unreadable = Run({}, folder_ / "second.kicad_pcb");
  EXPECT_EQ(unreadable.code, CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(unreadable.err,
            "error: PROJECT_UNREADABLE: " + project + ": the project file could not be read: Is a directory" + remedy);
}

// A net class value of 0 (KiCad 4 boards carried forward) is not routed
// at: the run's own value is used, and the rule line says so.
TEST_F(RouteBoardVerbTest, AZeroClearanceInTheProjectIsNamedAndTheRunsOwnIsUsed) {
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("clearance": 0, "track_width": 0.3)"));
  const Outcome run = Run();
  ASSERT_EQ(run.code, CliExit::SUCCESS) << run.err;
  EXPECT_NE(run.out.find("\nboard_rule_unsupported: PROJECT_VALUE_NOT_POSITIVE: class Default's clearance of 0 mm "
                         "is not above 0 and is not taken; the run's own clearance applies\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nrule: geometry.clearance zone=geometry kind=hard source=default status=applied "
                         "clearance=250000"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nrule: geometry.trace_width zone=geometry kind=hard source=project:amp.kicad_pro "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nrouting_clearance_nm: 250000\nrouting_via_diameter_nm:"), std::string::npos);
  EXPECT_NE(run.out.find("\nrouting_trace_width_nm: 300000\n"), std::string::npos);
}

// A value the project states that the run cannot take is a warning where
// a user reads, naming the file, the key, the value and what the run uses
// instead, and the result line says the route ran under replaced rules.
TEST_F(RouteBoardVerbTest, ProjectValuesNotTakenAreWarnedAndTheResultSaysTheRulesWereReplaced) {
  const std::string project = (folder_ / "amp.kicad_pro").string();
  struct Case {
    std::string text;
    std::vector<std::string> warnings;
    std::string note;  // how the result line ends; empty: it names no replaced rules
  };
  const Case cases[] = {
      {R"({"board":{"design_settings":{"rules":{"min_track_width":{}}}},"net_settings":{"classes":[)"
       R"({"name":"Default","clearance":"wide","track_width":[1,2],"via_diameter":0.8,"via_drill":0.4}]}})",
       {"warning: PROJECT_VALUE_NOT_A_NUMBER: " + project +
            ": board.design_settings.rules.min_track_width is {}, not a number of millimetres; the run uses no "
            "minimum track width instead",
        "warning: PROJECT_VALUE_NOT_A_NUMBER: " + project +
            ": net_settings.classes[Default].track_width is [1,2], not a number of millimetres; the run uses its "
            "own track width, 0.25 mm, instead",
        "warning: PROJECT_VALUE_NOT_A_NUMBER: " + project +
            R"(: net_settings.classes[Default].clearance is "wide", not a number of millimetres; the run uses its )"
            "own clearance, 0.25 mm, instead"},
       "; routed under replaced rules: 3 values of amp.kicad_pro not taken (the warnings above name them)"},
      // A board carried forward from KiCad 4.
      {ProjectWithDefaultClass(R"("clearance": 0, "track_width": 0.3)"),
       {"warning: PROJECT_VALUE_NOT_POSITIVE: " + project +
        ": net_settings.classes[Default].clearance is 0, not above 0 mm; the run uses its own clearance, 0.25 mm, "
        "instead"},
       "; routed under replaced rules: 1 value of amp.kicad_pro not taken (the warnings above name it)"},
      {ProjectWithDefaultClass(R"("clearance": 0.2, "track_width": 0.3)"), {}, ""},
      // What stands for a value not taken is never below the board's minimum.
      {test::ProjectWithMinimums(R"("min_track_width":0.3)", R"("clearance":0.2,"track_width":"wide")"),
       {"warning: PROJECT_VALUE_NOT_A_NUMBER: " + project +
        R"(: net_settings.classes[Default].track_width is "wide", not a number of millimetres; the run uses the )"
        "board setup's minimum track width, 0.3 mm, instead"},
       "; routed under replaced rules: 1 value of amp.kicad_pro not taken (the warnings above name it)"},
  };
  for (const Case& c : cases) {
    Write("amp.kicad_pro", c.text);
    std::filesystem::remove(Copy());
    const Outcome run = Run();
    EXPECT_EQ(run.code, CliExit::SUCCESS) << run.err;
    std::vector<std::string> warnings;
    std::string result;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("warning: ")) warnings.push_back(line);
      if (line.starts_with("result: ")) result = line;
    }
    EXPECT_EQ(warnings, c.warnings) << c.text;
    if (c.note.empty()) {
      EXPECT_EQ(result.find("replaced rules"), std::string::npos) << result;
    } else {
      EXPECT_TRUE(result.ends_with(c.note)) << result;
    }
  }
}

// KiCad's checker holds every track, gap and via to the board setup's
// minimums whatever a class says: a size the project leaves to the run is
// raised to them, and the lines say the project set it.
TEST_F(RouteBoardVerbTest, BoardMinimumsRaiseTheRunsOwnSizesAndTheRuleLinesNameTheProject) {
  for (const test::BoardMinimumCase& c : test::BoardMinimumCases()) {
    Write("amp.kicad_pro", c.project);
    std::filesystem::remove(Copy());
    const Outcome run = Run(c.typed);
    ASSERT_EQ(run.code, CliExit::SUCCESS) << c.name << "\n" << run.err;
    EXPECT_EQ(test::SizeLines(run.out), c.lines) << c.name;
    EXPECT_EQ(test::TypedSizeWarning(run.err), c.warning) << c.name;
    EXPECT_NE(run.out.find("\nrouting_trace_width_nm: " + std::to_string(c.trace_width) +
                           "\nrouting_clearance_nm: " + std::to_string(c.clearance) +
                           "\nrouting_via_diameter_nm: " + std::to_string(c.via_diameter) +
                           "\nrouting_via_drill_nm: " + std::to_string(c.via_drill) + "\n"),
              std::string::npos)
        << c.name << "\n" << run.out;
    const Board copy = kicad::KicadReader{}.Read(Copy());
    ASSERT_FALSE(copy.tracks.empty() && copy.track_arcs.empty()) << c.name;
    for (const Track& track : copy.tracks) EXPECT_EQ(track.width, c.trace_width) << c.name;
    for (const TrackArc& arc : copy.track_arcs) EXPECT_EQ(arc.width, c.trace_width) << c.name;
  }
}

// The sample under a project that states minimums above the run's own
// track width and no width of its class: KiCad 6's checker, under that
// project, finds no copper violation in the copy.
TEST_F(RouteBoardVerbTest, KicadPassesTheSampleRoutedUnderItsProjectsMinimums) {
  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(false));
  const std::filesystem::path board = folder_ / "s.kicad_pcb";
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "../../examples/sample.kicad_pcb", board);
  Write("s.kicad_pro", R"({"board": {"design_settings": {"rules": {"min_track_width": 0.3, "min_clearance": 0.2}}},)"
                       R"( "net_settings": {"classes": [{"name": "Default", "clearance": 0.2}]}})");
  const std::filesystem::path copy = folder_ / "o.kicad_pcb";
  const Outcome run = Run({}, copy, board);
  ASSERT_EQ(run.code, CliExit::SUCCESS) << run.err;
  ASSERT_TRUE(std::filesystem::exists(folder_ / "o.kicad_pro"));
  const test_support::DrcReport drc = test_support::JudgeCopyUnderProject(folder_ / "s.kicad_pro", copy);
  ASSERT_TRUE(drc.loaded) << drc.failure;
  EXPECT_EQ(drc.unconnected, 0);
  EXPECT_EQ(drc.copper_violations, 0) << test_support::KindsText(drc);
  EXPECT_GT(drc.tracks + drc.arcs, 0);
}

// KiCad fills the zones before it counts what is left unconnected; the
// result line tells which of the connections left open lie inside a zone of
// their own net, which such a fill may join.
TEST_F(RouteBoardVerbTest, TheResultTellsTheOpenConnectionsAZoneFillMayJoin) {
  const auto zone = [](const char* net, const char* name, const char* layer) {
    return std::string("  (zone (net ") + net + ") (net_name \"" + name + "\") (layer \"" + layer +
           "\") (hatch edge 0.508) (connect_pads (clearance 0.2)) (min_thickness 0.25)"
           " (fill (thermal_gap 0.5) (thermal_bridge_width 0.5))"
           " (polygon (pts (xy 100 100) (xy 125 100) (xy 125 120) (xy 100 120))))\n";
  };
  std::string text = FileText(board_path_);
  text.insert(text.rfind(')'), zone("1", "GND", "F.Cu") + zone("2", "/SIG", "B.Cu"));
  Write("amp.kicad_pcb", text);
  // No track passes the clearance asked for: both nets stay open.
  const Outcome run = Run({"--clearance", "3000000"});
  EXPECT_EQ(run.code, CliExit::ROUTE_INCOMPLETE) << run.err;
  EXPECT_NE(run.err.find("result: 0 of 2 connections routed, 2 left open (2 of them inside a zone of their net, "
                         "which a zone fill may join; --explain-unrouted names them and what blocks them); "),
            std::string::npos)
      << run.err;
}

// The sizes printed before the route are those it routes with: a grid step
// left to the packages is the one they give, and the report's length and
// time are the copy's and the whole route's.
TEST_F(RouteBoardVerbTest, TheReportPrintsTheValuesUsed) {
  const auto began = std::chrono::steady_clock::now();
  const Outcome run = Run({"--grid-step", "auto", "--progress"});
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_EQ(run.code, CliExit::SUCCESS) << run.err;
  // The route's time is the whole route's: it holds every stage of the
  // timeline, finishing included, and lies inside the verb's own time.
  const std::optional<std::string> runtime_ns = test::ReportValue(run.out, "route_runtime_ns");
  ASSERT_TRUE(runtime_ns) << run.out;
  const double runtime_s = std::stod(*runtime_ns) / 1e9;
  double stages_s = 0;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("timeline: ")) stages_s += std::stod(line.substr(10));
  }
  ASSERT_GT(stages_s, 0) << run.err;
  // The timeline is the reporter's own clock: it sees the run end within a
  // poll slice of 5 ms (later on a loaded machine), so its last stage may
  // run over the route's time by that much.
  constexpr double kReporterLate = 0.025;
  EXPECT_GE(runtime_s + kReporterLate, stages_s) << run.out << run.err;
  EXPECT_LE(runtime_s, wall_s) << run.out;
  ProductState state = Opened();
  state.Settings().grid_step_mm = 0;
  const std::int64_t chosen = state.NativeRunConfig().grid_step;
  ASSERT_GT(chosen, 0);
  EXPECT_NE(run.out.find("\nrouting_grid_step_nm: " + std::to_string(chosen) + "\n"), std::string::npos) << run.out;
  Board bare = ReadBoard();
  bare.RebuildDerivedData();
  Board read = kicad::KicadReader{}.Read(Copy());
  read.RebuildDerivedData();
  const std::vector<test::ProgressLine> progress = test::ProgressLines(run.err);
  EXPECT_EQ(test::SummaryFaults(run.out, progress, bare, read), std::vector<std::string>{}) << run.out << run.err;
  EXPECT_EQ(test::ProgressFaults(progress), std::vector<std::string>{}) << run.err;
}

TEST_F(RouteBoardVerbTest, TheSameCommandGivesTheSameCopyAndReportWhateverTheThreads) {
  const Outcome first = Run({"--net-workers", "1"}, folder_ / "one.kicad_pcb");
  const Outcome again = Run({"--net-workers", "1"}, folder_ / "two.kicad_pcb");
  const Outcome many = Run({"--net-workers", "16", "--progress"}, folder_ / "three.kicad_pcb");
  ASSERT_EQ(first.code, CliExit::SUCCESS);
  EXPECT_EQ(FileText(folder_ / "one.kicad_pcb"), FileText(folder_ / "two.kicad_pcb"));
  EXPECT_EQ(FileText(folder_ / "one.kicad_pcb"), FileText(folder_ / "three.kicad_pcb"));
  const auto named = [](std::string report, const std::string& from, const std::string& to) {
    for (std::size_t at = report.find(from); at != std::string::npos; at = report.find(from, at + to.size())) {
      report.replace(at, from.size(), to);
    }
    return report;
  };
  EXPECT_EQ(Untimed(first.out), named(Untimed(again.out), "two.kicad_pcb", "one.kicad_pcb"));
  EXPECT_NE(first.out.find("\nroute_net_rounds: 0 round(s); 0 search(es) run ahead answered the routing thread, 0 of "
                            "them from nets routed ahead; 0 thrown away\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("\nroute_own_searches: 0 asked, 0 searched by the routing thread in 0.00 s; 0 answered by "
                            "a helper racing it; routing the nets "),
            std::string::npos)
      << first.out;
  // Every question the routing thread asks is answered by a helper or
  // searched by it, a race it lost to a helper counted both ways.
  unsigned long long rounds = 0, used = 0, asked = 0, searched = 0;
  const std::size_t at_rounds = many.out.find("\nroute_net_rounds: ");
  const std::size_t at_own = many.out.find("\nroute_own_searches: ");
  ASSERT_NE(at_rounds, std::string::npos) << many.out;
  ASSERT_NE(at_own, std::string::npos) << many.out;
  ASSERT_EQ(std::sscanf(many.out.c_str() + at_rounds, "\nroute_net_rounds: %llu round(s); %llu", &rounds, &used), 2);
  ASSERT_EQ(std::sscanf(many.out.c_str() + at_own, "\nroute_own_searches: %llu asked, %llu searched", &asked, &searched),
            2);
  const std::string own_line = many.out.substr(at_own + 1, many.out.find('\n', at_own + 1) - at_own - 1);
  const std::size_t racing = own_line.find(" answered by a helper racing it");
  ASSERT_NE(racing, std::string::npos) << own_line;
  const unsigned long long raced = std::stoull(own_line.substr(own_line.rfind("; ", racing) + 2));
  EXPECT_GT(asked, 0U) << own_line;
  EXPECT_EQ(asked + raced, searched + used) << own_line;
  const std::size_t at_speeds = many.out.find("\nroute_search_speeds: ");
  ASSERT_NE(at_speeds, std::string::npos) << many.out;
  const std::string speeds = many.out.substr(at_speeds + 1, many.out.find('\n', at_speeds + 1) - at_speeds - 1);
  // The searches counted after `label` in the speeds line, by routing
  // thread, helpers and nets routed ahead.
  std::array<unsigned long long, 3> run{};
  const std::array<std::string, 3> labels = {"route_search_speeds: routing thread ", "; helpers ",
                                             "; nets routed ahead "};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::size_t at = speeds.find(labels[i]);
    ASSERT_NE(at, std::string::npos) << speeds;
    run[i] = std::stoull(speeds.substr(at + labels[i].size()));
  }
  // The routing thread's own searches whose answer stood are those it ran
  // to their end; every answer used came from a search a helper or a net
  // routed ahead ran to its end.
  EXPECT_EQ(run[0], searched - raced) << speeds;
  EXPECT_GE(run[1] + run[2], used) << speeds;
  // On one worker no other thread searches.
  EXPECT_NE(first.out.find("; helpers 0 search(es), 0 expansion(s) in 0.00 s (0.00 M/s); nets routed ahead 0 "
                           "search(es), 0 expansion(s) in 0.00 s (0.00 M/s); finer-retry partner 0 search(es), 0 expansion(s) "
                           "in 0.00 s (0.00 M/s), 0 answered the routing thread, which waited 0.00 s for them\n"),
            std::string::npos)
      << first.out;
  std::string threads = named(Untimed(many.out), "three.kicad_pcb", "one.kicad_pcb");
  threads = named(threads, "--net-workers 16 --progress", "--net-workers 1");
  EXPECT_EQ(RunResults(first.out), RunResults(threads));
  EXPECT_TRUE(first.err.starts_with("result: ")) << first.err;
  EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;
  EXPECT_NE(many.err.find("timeline_total_s: "), std::string::npos);
}

TEST_F(RouteBoardVerbTest, WithProgressTheStagesNotesAndSecondsFollowTheTimelineOnStandardError) {
  const Outcome run = Run({"--progress"});
  ASSERT_EQ(run.code, CliExit::SUCCESS) << run.err;
  const std::size_t timeline = run.err.find("timeline_total_s: ");
  const std::size_t handed = run.err.find("\nstage_note: The grid router finished the board");
  const std::size_t grid = run.err.find("\nstage_note: grid took ");
  const std::size_t vias = run.err.find("\nstage_note: vias took ");
  ASSERT_NE(timeline, std::string::npos) << run.err;
  ASSERT_NE(vias, std::string::npos) << run.err;
  EXPECT_LT(timeline, handed) << run.err;
  EXPECT_LT(handed, grid) << run.err;
  EXPECT_LT(grid, vias) << run.err;
  EXPECT_EQ(run.out.find("stage_note: "), std::string::npos);
}

}  // namespace
}  // namespace router::app
