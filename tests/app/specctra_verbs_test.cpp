/*
 * Drives the Specctra commands in-process, from a list of words through ParseDsnCommand and
 * RunDsnCommand to an exit code and two captured streams. The fixture gives each test its own
 * folder holding a good design as b.dsn, and the tests compare printed lines, exit codes and the
 * files left behind. Files written by one call stay for the next call in the same test, which is
 * how the conflict cases come about. The last test runs no command: it fills a DsnRun by hand and
 * checks the JSON text made from it. Some checks call jq through the shell, so it has to be on the
 * PATH.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/dsn_cli.h"
#include "app/specctra_run.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

// What one command left behind: its exit code and all it wrote to either stream.
struct Ran {
  CliExit exit = CliExit::SUCCESS;
  std::string out;
  std::string err;

  // Matches whole lines only. The newline put before the output lets its first line match too, and
  // the one after the wanted text stops "dsn_nets: 2" from matching "dsn_nets: 20".
  [[nodiscard]] bool Has(const std::string& line) const {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
  }
};

class SpecctraVerbs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // files.
    folder_ = fs::temp_directory_path() / ("quorvel-specctra-verbs-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would upset the checks that a file does
    // not exist.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    design_ = Read(fs::path(QUORVEL_TEST_DATA) / "specctra" / "two_resistors.dsn");
    Write("b.dsn", design_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A file that cannot be opened reads as an empty string, not as an error. Binary mode keeps
  // size() equal to the byte count the commands print.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // command reads it.
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  [[nodiscard]] std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  // Takes the words by value because it rewrites them. A bare name ending in .dsn, .ses or .json
  // is moved into the test's folder, while a word with a slash stays as given, so a test can pass
  // a full path from Path(). The commands still print bare names such as "dsn_input: b.dsn", since
  // those lines show the file name without its folder.
  Ran Run(std::vector<std::string> words) const {
    for (std::string& word : words) {
      const bool file = word.ends_with(".dsn") || word.ends_with(".ses") || word.ends_with(".json");
      if (file && word.find('/') == std::string::npos) word = Path(word);
    }
    // From here on `words` must not change, and it has to live until the command has returned.
    const CliWords cli(words.begin(), words.end());  // views into `words`
    const DsnCliOptions options = ParseDsnCommand(cli, "");
    std::ostringstream out, err;
    Ran ran;
    ran.exit = RunDsnCommand(options, out, err);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
  }
  // Routes b.dsn to r.ses with a drill given. The output name is fixed, so a second call in one
  // test meets the session the first one wrote.
  Ran Route(std::vector<std::string> extra = {}) const {
    std::vector<std::string> words = {"--route-dsn", "b.dsn", "--output", "r.ses", "--via-drill", "300000"};
    words.insert(words.end(), extra.begin(), extra.end());
    return Run(words);
  }

  fs::path folder_;
  std::string design_;
};

TEST_F(SpecctraVerbs, AnEmptyDesignIsRefusedBeforeAnythingIsPrinted) {
  Write("empty.dsn", "");
  // The report is asked for as well, to show that an unreadable input leaves no report file
  // either.
  const Ran ran = Run({"--inspect-dsn", "empty.dsn", "--report", "ev.json"});
  EXPECT_EQ(ran.exit, CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(ran.err, "error: DSN_IO_UNREADABLE: input file is empty or cannot be read\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_FALSE(fs::exists(folder_ / "ev.json"));
}

TEST_F(SpecctraVerbs, InspectionReportsTheDesign) {
  const Ran ran = Run({"--inspect-dsn", "b.dsn"});
  EXPECT_EQ(ran.exit, CliExit::SUCCESS);
  EXPECT_EQ(ran.err, "");
  for (const std::string& line : std::vector<std::string>{"dsn_input: b.dsn", "dsn_input_bytes: " + std::to_string(design_.size()), "dsn_base_design: b.dsn",
        "dsn_blocking: 0", "dsn_routable: yes", "dsn_layers: 2", "dsn_components: 2", "dsn_nets: 2",
        "dsn_track_width_nm: 250000", "dsn_clearance_nm: 200000", "dsn_via_padstack: Via600",
        "dsn_via_diameter_nm: 600000", "outcome: SUCCESS"}) {
    EXPECT_TRUE(ran.Has(line)) << line << "\n" << ran.out;
  }
  // rfind with position 0 can match only at the very start, so this is a "starts with" test; it
  // pins these two lines as the first ones.
  EXPECT_EQ(ran.out.rfind("dsn_input: b.dsn\ndsn_input_bytes: ", 0), 0u);

  // Turns one signal layer into a power layer. The searched text must stand in the test design
  // exactly so, line break and indent included: if find returned npos, replace would throw.
  std::string blocked = design_;
  const std::string signal = "(layer B.Cu\n      (type signal)";
  blocked.replace(blocked.find(signal), signal.size(), "(layer B.Cu\n      (type power)");
  Write("blocked.dsn", blocked);
  const Ran refused = Run({"--inspect-dsn", "blocked.dsn"});
  EXPECT_EQ(refused.exit, CliExit::CAPABILITY_BLOCKED);
  // The line number after "at line " is left open, so the design can be edited without changing
  // this text.
  EXPECT_EQ(refused.err.rfind("blocked: DSN_CAP_LAYER_TYPE_UNSUPPORTED at line ", 0), 0u) << refused.err;
  EXPECT_TRUE(refused.Has("dsn_routable: no"));
  // A blocked design is answered without its layer count, though the same line is printed for the
  // good one.
  EXPECT_FALSE(refused.Has("dsn_layers: 2"));
  EXPECT_TRUE(refused.Has("outcome: CAPABILITY_BLOCKED"));

  // Two lists opened and none closed: a syntax error, which the routing command reports before any
  // session file appears.
  Write("broken.dsn", "(pcb x (structure");
  const Ran unparsed = Run({"--route-dsn", "broken.dsn", "--output", "x.ses", "--via-drill", "300000"});
  EXPECT_EQ(unparsed.exit, CliExit::INPUT_OR_PARSE);
  EXPECT_TRUE(unparsed.Has("outcome: INPUT_OR_PARSE"));
  EXPECT_EQ(unparsed.err.rfind("error: DSN_SYN_", 0), 0u) << unparsed.err;
  EXPECT_FALSE(fs::exists(folder_ / "x.ses"));
}

TEST_F(SpecctraVerbs, ARouteWithoutADrillIsBlocked) {
  const Ran ran = Run({"--route-dsn", "b.dsn", "--output", "r.ses"});
  EXPECT_EQ(ran.exit, CliExit::CAPABILITY_BLOCKED);
  EXPECT_EQ(ran.err, "blocked: DSN_CAP_VIA_DRILL_NOT_SUPPLIED\n");
  EXPECT_TRUE(ran.Has("outcome: CAPABILITY_BLOCKED"));
  // The refusal comes before the grid stage has printed anything.
  EXPECT_EQ(ran.out.find("route_grid_nets: "), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "r.ses"));
}

TEST_F(SpecctraVerbs, ACompleteRouteWritesTheSessionOnceAndChecksClean) {
  const Ran ran = Route({"--report", "ev.json"});
  EXPECT_EQ(ran.exit, CliExit::SUCCESS) << ran.err;
  EXPECT_TRUE(ran.Has("route_note: DSN_NO_EDGE_CLEARANCE: the DSN carries no copper-to-edge clearance; copper may "
                      "run to the outline, which a KiCad project's min_copper_edge_clearance can refuse (give "
                      "--edge-clearance <nm>)"));
  const std::string session = Read(folder_ / "r.ses");
  // The size printed must be that of the file on disk. The search text ends just before the
  // digest, whose value is not compared.
  const std::size_t written = ran.out.find("ses_outcome: written\nses_path: r.ses\nses_bytes: " +
                                           std::to_string(session.size()) + "\nses_sha256: ");
  ASSERT_NE(written, std::string::npos) << ran.out;
  // Starting the search at `written` proves the order: this closing text comes after the session's
  // own lines.
  EXPECT_NE(ran.out.find("ses_vias: 2\n\nImport the SES in KiCad PCB Editor using File -> Import -> Specctra "
                         "Session.\nUse a disposable copy of the exact project from which this DSN was exported,\n"
                         "save that copy, and run the documented KiCad DRC gate.\noutcome: SUCCESS\n"
                         "report_path: ev.json\n",
                         written),
            std::string::npos)
      << ran.out;
  // jq -e exits with 0 only when its last result is neither false nor null, so a zero from the
  // shell means that both conditions held.
  EXPECT_EQ(std::system(("jq -e '.outcome.exit == 0 and .session.bytes > 0' " + Path("ev.json") + " > /dev/null")
                            .c_str()),
            0);

  // r.ses is still there from the first route. The command must refuse to replace it, and the
  // comparison with `session` shows that not a byte changed. Giving an edge clearance also makes
  // the note about the missing one go away.
  const Ran again = Route({"--edge-clearance", "100000"});
  EXPECT_EQ(again.exit, CliExit::OUTPUT_CONFLICT);
  EXPECT_TRUE(again.Has("ses_outcome: destination_exists"));
  EXPECT_EQ(again.err, "error: SES_IO_DESTINATION_EXISTS\n");
  EXPECT_EQ(again.out.find("route_note: DSN_NO_EDGE_CLEARANCE"), std::string::npos);
  EXPECT_EQ(Read(folder_ / "r.ses"), session);

  const Ran check = Run({"--check-session", "b.dsn", "--session", "r.ses", "--via-drill", "300000", "--report",
                         "check.json"});
  EXPECT_EQ(check.exit, CliExit::SUCCESS) << check.err;
  EXPECT_EQ(check.err, "");
  EXPECT_TRUE(check.Has("check_violations: 0"));
  EXPECT_TRUE(check.Has("check_connections_left: 0"));
  EXPECT_TRUE(check.Has("session_via_diameter_nm: 600000"));
  // As a plain substring this rules out "ses_outcome: " too. The session check prints no outcome
  // line and writes no report, even when --report is given.
  EXPECT_EQ(check.out.find("outcome: "), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "check.json"));

  // Three GND wires over VCC's copper.
  std::string crossing = session;
  // The wires go in just before the session's first via, and so into the net that holds it.
  // Without a via in the session, insert would throw.
  crossing.insert(crossing.find("        (via Via600"),
                  "        (wire (path F.Cu 2500  70000 -55000  80000 -55000))\n"
                  "        (wire (path F.Cu 2500  90000 -55000  100000 -55000))\n"
                  "        (wire (path F.Cu 2500  110000 -55000  120000 -55000))\n");
  Write("crossing.ses", crossing);
  const Ran bad = Run({"--check-session", "b.dsn", "--session", "crossing.ses", "--via-drill", "300000"});
  EXPECT_EQ(bad.exit, CliExit::ROUTE_INCOMPLETE);
  // Three violations of one kind are printed as a single line with a count.
  EXPECT_TRUE(bad.Has("check_violation: ROUTING_PREVIEW_DIFFERENT_NET_COLLISION x3")) << bad.out;

  Write("empty.ses", "");
  const Ran empty = Run({"--check-session", "b.dsn", "--session", "empty.ses"});
  EXPECT_EQ(empty.exit, CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(empty.err, "error: SES_IO_UNREADABLE: the session file is empty or cannot be read\n");
}

TEST_F(SpecctraVerbs, AnIncompleteRouteIsWrittenOnlyWhenAllowed) {
  // With one expansion allowed and the shove skipped, both of the design's connections stay open,
  // which is the 2 in the ses_incomplete line below.
  const std::vector<std::string> starved = {"--max-expansions", "1", "--skip-shove"};
  const Ran refused = Route(starved);
  EXPECT_EQ(refused.exit, CliExit::ROUTE_INCOMPLETE);
  EXPECT_TRUE(refused.Has("outcome: ROUTE_INCOMPLETE"));
  EXPECT_EQ(refused.out.find("ses_outcome: "), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "r.ses"));

  std::vector<std::string> allowed = starved;
  allowed.insert(allowed.end(), {"--allow-incomplete", "--report", "ev.json"});
  const Ran written = Route(allowed);
  // Allowing an incomplete session changes what is written, not the exit code: the caller still
  // learns that the route is unfinished, and the report gives the same exit as 5.
  EXPECT_EQ(written.exit, CliExit::ROUTE_INCOMPLETE) << written.err;
  EXPECT_TRUE(written.Has("ses_outcome: written"));
  EXPECT_TRUE(written.Has("ses_incomplete: yes (2 connection(s) not routed; the session carries what was)"));
  EXPECT_TRUE(fs::exists(folder_ / "r.ses"));
  EXPECT_EQ(std::system(("jq -e '.internal_validation.complete == false and .outcome.exit == 5' " + Path("ev.json") +
                         " > /dev/null")
                            .c_str()),
            0);
}

TEST_F(SpecctraVerbs, OutputFailuresAreNamedAndExistingFilesKept) {
  // The folder "no" is never made. Path() puts a slash in the word, so Run leaves it alone and the
  // error can be compared with the full path.
  const Ran missing = Run({"--route-dsn", "b.dsn", "--output", Path("no/r.ses"), "--via-drill", "300000"});
  EXPECT_EQ(missing.exit, CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(missing.err, "error: SES_IO_PARENT_MISSING: " + Path("no/r.ses") + ": its folder does not exist\n");

  Write("ev.json", "mine");
  const Ran report = Run({"--inspect-dsn", "b.dsn", "--report", "ev.json"});
  EXPECT_EQ(report.exit, CliExit::OUTPUT_CONFLICT);
  // The outcome line speaks of the inspection, which went well; only the exit code and the error
  // line tell of the report that could not be placed.
  EXPECT_TRUE(report.Has("outcome: SUCCESS"));
  EXPECT_EQ(report.err, "error: report destination already exists: ev.json\n");
  EXPECT_EQ(Read(folder_ / "ev.json"), "mine");

  const Ran unwritable = Run({"--inspect-dsn", "b.dsn", "--report", Path("no/ev.json")});
  EXPECT_EQ(unwritable.exit, CliExit::OUTPUT_FAILURE);
  // Only the start is compared, because what follows the path is the reason for the failure, which
  // may differ between systems.
  EXPECT_EQ(unwritable.err.rfind("error: EVIDENCE_REPORT_WRITE: " + Path("no/ev.json") + ": ", 0), 0u)
      << unwritable.err;

  // A trace that must be published but cannot be turns success into 9.
  const Ran traced = Route({"--trace-output", Path("no/run.rtrace.jsonl"), "--trace-required"});
  EXPECT_EQ(traced.exit, CliExit::TRACE_UNPUBLISHED) << traced.err;
  EXPECT_TRUE(traced.Has("outcome: TRACE_UNPUBLISHED"));
}

TEST(SpecctraEvidence, TheDocumentIsIndentedJsonWhateverTheNames) {
  DsnCliOptions options;
  DsnRun run;
  // The run keeps only a pointer, so `options` has to outlive it.
  run.options = &options;
  run.design_name = "b.dsn";
  run.read.context.emplace();
  // A quote, a backslash, a carriage return and a control byte, all of which JSON requires to be
  // escaped. The \x01 stands last because a hex digit after it would be read as part of the
  // escape.
  run.read.context->design = "q\"b\\c\rd\x01";
  const std::string text = EvidenceReport(run);
  EXPECT_EQ(text.rfind("{\n  \"schema\": \"quorvel-specctra-evidence/v1\",\n  \"input\": {\n    \"name\": ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\"base_design\": \"q\\\"b\\\\c\\rd\\u0001\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"capabilities\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"route\": {},"), std::string::npos);
  EXPECT_NE(text.find("\"session\": {},\n  \"external_validation\": null,"), std::string::npos);
  // The last seven characters: the inner brace on its own indented line, the outer brace, and a
  // final newline.
  EXPECT_EQ(text.substr(text.size() - 7), "\n  }\n}\n");

  // An empty list stays on one line as [], whereas the first entry opens it over several lines.
  run.read.report.capabilities.Record("pcb.x", specctra::Disposition::IgnoredMetadata, "DSN_X", "d", {});
  const std::string listed = EvidenceReport(run);
  EXPECT_NE(listed.find("\"capabilities\": [\n    {\n      \"construct\": \"pcb.x\","), std::string::npos) << listed;

  // A session that can no longer be read has no digest, not that of nothing.
  run.session.outcome = specctra::SessionOutcome::Written;
  // No file of this name is made here. The report still gives the name, without its folder, and
  // goes straight on to the wires.
  run.session.path = fs::temp_directory_path() / "quorvel-evidence-gone.ses";
  const std::string gone = EvidenceReport(run);
  EXPECT_NE(gone.find("\"name\": \"quorvel-evidence-gone.ses\",\n    \"wires\": 0"), std::string::npos) << gone;
  EXPECT_EQ(gone.find("e3b0c44298fc1c149afbf4c8996fb924"), std::string::npos);

  const fs::path path = fs::temp_directory_path() / ("quorvel-evidence-" + std::to_string(::getpid()) + ".json");
  std::ofstream(path, std::ios::binary) << text;
  // `text` is the first report, from before the entry and the session were added. Read back by jq,
  // the name has its 8 characters again: q, quote, b, backslash, c, carriage return, d and the
  // control byte.
  EXPECT_EQ(std::system(("jq -e '.profile.base_design | length == 8' " + path.string() + " > /dev/null").c_str()), 0);
  fs::remove(path);
}

}  // namespace
}  // namespace router::app
