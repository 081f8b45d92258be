#include "app/verbs/combined_verb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/records/routing_session.h"
#include "app/runs/session_cli.h"
#include "board_command_support.h"
#include "kicad/kicad_reader.h"
#include "report_lines_support.h"

namespace router::app {
namespace {

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A session's states and copper as text, without the times they were made.
std::string SessionRows(const std::filesystem::path& path) {
  std::string error;
  const std::unique_ptr<RoutingSession> session = RoutingSession::Open(path, error);
  if (!session) return "unopened: " + error;
  std::string rows;
  for (const SessionState& state : session->States()) {
    rows += std::to_string(state.id) + " " + (state.parent ? std::to_string(*state.parent) : "-") + " " +
            state.stage + " " + std::to_string(state.connections_left) + " " + std::to_string(state.hard_findings) +
            " " + state.note + "\n" + session->Copper(state.id).value_or("?") + "\n";
  }
  return rows;
}

class CombinedVerbTest : public BoardCommandTest {
 protected:
  CliExit Run(std::vector<std::string> more) {
    out_.str("");
    err_.str("");
    const BoardCliOptions cli = Command(std::move(more));
    return RunCombined(cli, out_, err_);
  }
  [[nodiscard]] std::string Path(const char* name) const { return (folder_ / name).string(); }
  [[nodiscard]] std::string Source() const { return board_path_.string(); }

  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CombinedVerbTest, ACompleteRouteWritesItsCopyAndEndsWithTheOutcome) {
  ASSERT_EQ(Run({"--output", Path("out.kicad_pcb"), "--style", "off"}), CliExit::SUCCESS) << err_.str();
  const std::string text = out_.str();
  EXPECT_EQ(text.rfind("board_rules: none found beside amp.kicad_pcb; using the defaults or the flags given, which "
                       "is almost never what a real board wants\n",
                       0),
            0u);
  EXPECT_TRUE(text.ends_with("copy_written: yes\ncopy_path: out.kicad_pcb\ncomplete: yes\noutcome: SUCCESS\n")) << text;
  for (const char* key : {"combined_dead_terminal", "combined_certificate", "finish_", "ziva_", "session_"}) {
    EXPECT_FALSE(Has(text, key)) << key;
  }
  EXPECT_LT(text.find("broad_phase: cpu\n"), text.find("combined_connections_wanted: 2\n"));
  EXPECT_FALSE(Bytes(folder_ / "out.kicad_pcb").empty());
  EXPECT_EQ(err_.str(), "");

  // An output that is already there is left as it was.
  const std::string first = Bytes(folder_ / "out.kicad_pcb");
  ASSERT_EQ(Run({"--output", Path("out.kicad_pcb"), "--style", "fillet"}), CliExit::OUTPUT_FAILURE);
  EXPECT_TRUE(Has(out_.str(), "copy_written: no\n"));
  EXPECT_EQ(err_.str().rfind("error: KICAD_WRITE_EXISTS: ", 0), 0u) << err_.str();
  EXPECT_EQ(Bytes(folder_ / "out.kicad_pcb"), first);

  ASSERT_EQ(Run({"--output", Path("finished.kicad_pcb"), "--style", "fillet"}), CliExit::SUCCESS) << err_.str();
  EXPECT_TRUE(Has(out_.str(), "finish_style: fillet\nfinish_hard_findings: 0 -> 0\ncopy_written: yes\n")) << out_.str();
}

TEST_F(CombinedVerbTest, TheLengthTrialIsReportedOnlyAndTheOrderHoldsWithProgress) {
  ASSERT_EQ(Run({"--output", Path("plain.kicad_pcb"), "--skip-ziva"}), CliExit::SUCCESS) << err_.str();
  const std::string plain = RunResults(out_.str());
  EXPECT_FALSE(Has(plain, "ziva_"));
  ASSERT_EQ(Run({"--output", Path("ziva.kicad_pcb"), "--ziva"}), CliExit::SUCCESS) << err_.str();
  EXPECT_TRUE(Has(out_.str(), "ziva_operations: ")) << out_.str();
  EXPECT_TRUE(Has(out_.str(), "ziva_validation_issues: "));
  EXPECT_EQ(Bytes(folder_ / "ziva.kicad_pcb"), Bytes(folder_ / "plain.kicad_pcb"));

  ASSERT_EQ(Run({"--output", Path("progress.kicad_pcb"), "--skip-ziva", "--progress"}), CliExit::SUCCESS);
  EXPECT_TRUE(Has(err_.str(), "timeline")) << err_.str();
  std::string progress = RunResults(out_.str());
  // Only the copy's name differs.
  const std::string name = "copy_path: progress.kicad_pcb";
  progress.replace(progress.find(name), name.size(), "copy_path: plain.kicad_pcb");
  EXPECT_EQ(progress, plain);
}

TEST_F(CombinedVerbTest, ASessionRecordsEveryStageAndRefusesAnotherBoardOrOtherRules) {
  const std::string session = Path("amp.session.sqlite");
  ASSERT_EQ(Run({"--session", session}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str(), "error: CLI_MISSING_SOURCE: a session needs --source <unrouted.kicad_pcb>\n");
  EXPECT_FALSE(std::filesystem::exists(session));

  ASSERT_EQ(Run({"--session", session, "--source", Source(), "--note", "first"}), CliExit::SUCCESS) << err_.str();
  EXPECT_TRUE(Has(out_.str(), "session_state: 1 stage=grid left=0 hard=0\n")) << out_.str();
  EXPECT_TRUE(Has(out_.str(), " stage=final left=0 hard=0 repeated\n")) << out_.str();
  {
    std::string error;
    const std::unique_ptr<RoutingSession> opened = RoutingSession::Open(session, error);
    ASSERT_NE(opened, nullptr) << error;
    EXPECT_EQ(opened->Meta("source_sha256"), FileDigest(board_path_));
    EXPECT_TRUE(opened->Meta("rules").has_value());
    const std::vector<SessionState> states = opened->States();
    ASSERT_FALSE(states.empty());
    EXPECT_FALSE(states.front().parent.has_value());
    for (std::size_t index = 1; index < states.size(); ++index) EXPECT_EQ(states[index].parent, states[index - 1].id);
    EXPECT_EQ(states.front().note, "first");
  }

  ASSERT_EQ(Run({"--session", session, "--source", Source(), "--clearance", "300000"}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str().rfind("error: SESSION_RULES_MISMATCH: the session's states were judged under "
                             "trace_width_nm=250000;clearance_nm=250000;",
                             0),
            0u)
      << err_.str();
  EXPECT_TRUE(Has(err_.str(), "; this run would judge under trace_width_nm=250000;clearance_nm=300000;"));

  const std::string digest = *FileDigest(board_path_);
  std::string bytes = Bytes(board_path_);
  bytes.back() = bytes.back() == '\n' ? ' ' : '\n';
  std::ofstream(board_path_, std::ios::binary) << bytes;
  ASSERT_EQ(Run({"--session", session, "--source", Source()}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str(), "error: SESSION_SOURCE_MISMATCH: the session was made from another board (" + digest + ")\n");
}

TEST_F(CombinedVerbTest, AResumedRunContinuesFromItsStateWhateverParentSays) {
  const std::string session_path = Path("amp.session.sqlite");
  {
    std::string error;
    const std::unique_ptr<RoutingSession> session = RoutingSession::Open(session_path, error);
    ASSERT_NE(session, nullptr) << error;
    std::ostringstream ignored;
    ASSERT_TRUE(SessionMatchesSource(*session, board_path_, ignored));
    // One state, with hard findings: "best" names none.
    session->AddState("", std::nullopt, "manual", 2, 1, "");
  }
  ASSERT_EQ(Run({"--session", session_path, "--source", Source(), "--resume", "best"}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str(), "error: SESSION_NO_SUCH_STATE: best\n");
  for (const char* reference : {"+1", " 1", "1a", "-", ""}) {
    ASSERT_EQ(Run({"--session", session_path, "--source", Source(), "--resume", reference}), CliExit::INPUT_OR_PARSE);
    EXPECT_EQ(err_.str(), std::string("error: SESSION_NO_SUCH_STATE: ") + reference + "\n");
  }

  ASSERT_EQ(Run({"--session", session_path, "--source", Source(), "--resume", "1", "--parent", "1"}), CliExit::SUCCESS)
      << err_.str();
  EXPECT_EQ(out_.str().rfind("session_resume: 1 stage=manual left=2\n", 0), 0u) << out_.str();
  std::string error;
  const std::unique_ptr<RoutingSession> session = RoutingSession::Open(session_path, error);
  ASSERT_NE(session, nullptr) << error;
  const std::vector<SessionState> states = session->States();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[1].parent, 1);
  EXPECT_EQ(states[1].stage, "grid");
  // The routed board is the grid stage's, so "final" names that state again.
  EXPECT_TRUE(Has(out_.str(), "session_state: 2 stage=final left=0 hard=0 repeated\n")) << out_.str();
}

TEST_F(CombinedVerbTest, AStateTheSessionCannotStoreEndsTheRunWithAWriteFailure) {
  // A parent the session does not hold: the store refuses the first state.
  ASSERT_EQ(Run({"--session", Path("amp.session.sqlite"), "--source", Source(), "--parent", "77"}),
            CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(err_.str().rfind("error: SESSION_WRITE_FAILED: ", 0), 0u) << err_.str();
  EXPECT_TRUE(Has(out_.str(), "outcome: SUCCESS\n"));
  EXPECT_FALSE(Has(out_.str(), "session_state: "));
}

TEST_F(CombinedVerbTest, TheSameCommandGivesTheSameCopyAndStatesWithOneOrFourRipUpWorkers) {
  std::vector<std::string> copies;
  std::vector<std::string> rows;
  int run = 0;
  for (const char* workers : {"1", "1", "4"}) {
    const std::string name = "run" + std::to_string(run++);
    ASSERT_EQ(Run({"--output", Path((name + ".kicad_pcb").c_str()), "--session", Path((name + ".sqlite").c_str()),
                   "--source", Source(), "--rip-up-completion", "--rip-up-workers", workers}),
              CliExit::SUCCESS)
        << err_.str();
    copies.push_back(Bytes(folder_ / (name + ".kicad_pcb")));
    rows.push_back(SessionRows(folder_ / (name + ".sqlite")));
  }
  EXPECT_EQ(copies[1], copies[0]);
  EXPECT_EQ(copies[2], copies[0]);
  EXPECT_EQ(rows[1], rows[0]);
  EXPECT_EQ(rows[2], rows[0]);
}

TEST_F(CombinedVerbTest, TheCopyIsTheSourcePlusTheAddedCopperAndNeverLosesTheBasesCopper) {
  ASSERT_EQ(Run({"--output", Path("routed.kicad_pcb"), "--style", "off"}), CliExit::SUCCESS) << err_.str();
  const std::filesystem::path routed = folder_ / "routed.kicad_pcb";

  // A routed board as the argument and the unrouted one as --source: the
  // copy is the source with all the copper, the board's own and the route's.
  // A board that wants no connection more is no complete route.
  const std::filesystem::path unrouted = board_path_;
  board_path_ = routed;
  ASSERT_EQ(Run({"--output", Path("again.kicad_pcb"), "--style", "off", "--source", unrouted.string()}),
            CliExit::ROUTE_INCOMPLETE)
      << err_.str();
  EXPECT_TRUE(out_.str().ends_with("complete: no\noutcome: ROUTE_INCOMPLETE\n"));
  EXPECT_EQ(Bytes(folder_ / "again.kicad_pcb"), Bytes(routed));

  // A board routed with wider tracks as the base: this route lacks its
  // copper, so no copy is written.
  board_path_ = unrouted;
  ASSERT_EQ(Run({"--output", Path("wide.kicad_pcb"), "--trace-width", "300000"}), CliExit::SUCCESS) << err_.str();
  ASSERT_EQ(Run({"--output", Path("lost.kicad_pcb"), "--source", Path("wide.kicad_pcb")}), CliExit::OUTPUT_FAILURE);
  EXPECT_TRUE(Has(out_.str(), "copy_written: no\n"));
  EXPECT_FALSE(Has(out_.str(), "outcome: "));
  EXPECT_EQ(err_.str().rfind("error: COPY_SOURCE_COPPER_CHANGED: ", 0), 0u) << err_.str();
  EXPECT_TRUE(Has(err_.str(), " piece(s) of copper wide.kicad_pcb already carries were moved or removed by the "
                              "route (first: OPTIMISATION_SOURCE_TRACK_MISSING "))
      << err_.str();
  EXPECT_FALSE(std::filesystem::exists(folder_ / "lost.kicad_pcb"));
}

TEST_F(CombinedVerbTest, ABlockedRouteWithAnOutputWritesNoCopyAndSaysBlocked) {
  ASSERT_EQ(Run({"--output", Path("out.kicad_pcb"), "--no-route-layer", "F.Cu", "--no-route-layer", "B.Cu"}),
            CliExit::CAPABILITY_BLOCKED);
  EXPECT_TRUE(Has(out_.str(), "blocked: ROUTING_NO_LAYER_ENABLED\ncopy_written: no\ncomplete: no\n")) << out_.str();
  EXPECT_EQ(err_.str(),
            "error: COPY_NOT_ROUTED: the board was refused before routing (the blocked: lines say why), so there is "
            "no route to write\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "out.kicad_pcb"));

  // Without an output the run is blocked all the same, not merely incomplete.
  ASSERT_EQ(Run({"--no-route-layer", "F.Cu", "--no-route-layer", "B.Cu"}), CliExit::CAPABILITY_BLOCKED);
  EXPECT_TRUE(Has(out_.str(), "blocked: ROUTING_NO_LAYER_ENABLED\n")) << out_.str();
}

TEST_F(CombinedVerbTest, RefusalsBeforeTheRouteEndTheRunWithTheirCodes) {
  struct Case {
    std::vector<std::string> words;
    CliExit code;
    std::string error;
  };
  const std::string missing = Path("missing.rules.lua");
  const std::vector<Case> cases = {
      {{"--rules", missing}, CliExit::USAGE, "error: RULE_SCRIPT_FAILED: " + missing + ": cannot be read\n"},
      {{"--no-route-layer", "b.cu"}, CliExit::USAGE,
       "error: CLI_UNKNOWN_LAYER: --no-route-layer b.cu is not a copper layer of the board\n"},
      {{"--cluster-dir", Path("jobs")}, CliExit::USAGE, "error: CLI_NOT_BUILT: --cluster-dir\n"},
      {{"--cluster-server", "7000"}, CliExit::USAGE, "error: CLI_NOT_BUILT: --cluster-server\n"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Run(test.words), test.code) << test.words.front();
    EXPECT_EQ(err_.str(), test.error);
  }
  board_path_ = folder_ / "missing.kicad_pcb";
  EXPECT_EQ(Run({}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str().rfind("error: KICAD_READ_FAILED: ", 0), 0u);
  EXPECT_EQ(out_.str(), "");
}

// The --source board holds a pad the board argument lacks, right where the
// route lays its copper: the copy is written, but its copper breaks a rule.
TEST_F(CombinedVerbTest, WrittenCopperThatBreaksARuleEndsTheRunAsInvalid) {
  ASSERT_EQ(Run({"--output", Path("first.kicad_pcb"), "--style", "off"}), CliExit::SUCCESS) << err_.str();
  const Board routed = kicad::KicadReader{}.Read(folder_ / "first.kicad_pcb");
  ASSERT_FALSE(routed.tracks.empty());
  const Track& track = routed.tracks.front();
  const double x_mm = static_cast<double>(track.start.x + track.end.x) / 2e6;
  const double y_mm = static_cast<double>(track.start.y + track.end.y) / 2e6;
  std::string text = Bytes(board_path_);
  const std::string extra = "  (footprint \"quorvel:R_1206\" (layer \"F.Cu\")\n    (at " + std::to_string(x_mm) + " " +
                            std::to_string(y_mm) +
                            ")\n    (fp_text reference \"R3\" (at 0 -2) (layer \"F.SilkS\"))\n"
                            "    (pad \"1\" smd rect (at 0 0) (size 1 1.6) (layers \"F.Cu\" \"F.Mask\")))\n";
  text.insert(text.rfind(')'), extra);
  std::ofstream(folder_ / "blocked-source.kicad_pcb", std::ios::binary) << text;

  ASSERT_EQ(Run({"--output", Path("second.kicad_pcb"), "--style", "off", "--source",
                 Path("blocked-source.kicad_pcb")}),
            CliExit::INTERNAL_INVALID)
      << err_.str() << out_.str();
  EXPECT_TRUE(Has(out_.str(), "copy_written: yes\n"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "second.kicad_pcb"));
}

TEST_F(CombinedVerbTest, TheDriversNotesArePrinted) {
  ASSERT_EQ(Run({"--rip-up-only", "--rip-up-target-net", "1", "--source", Source()}), CliExit::ROUTE_INCOMPLETE);
  EXPECT_TRUE(Has(out_.str(), "combined_note: Continuing the saved copper with a targeted rip-up transaction.\n"))
      << out_.str();
}

}  // namespace
}  // namespace router::app
