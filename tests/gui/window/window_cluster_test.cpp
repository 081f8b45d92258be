// quorvel_gui with a real cluster on loopback: a quorvel_cli --serve on a
// port of the system's choosing without discovery, two quorvel_cli
// --server workers without beacons, the server's token in "cluster.token"
// of the scratch settings folder and "cluster_server" naming 127.0.0.1 and
// the port, never discovery. The Agents tab and its filters, search, jobs
// switch and agent log; a distributed route adopted, stopped and refused;
// and the Tools section's verbs on this machine's agent.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cluster/pairing/pairing_file.h"
#include "cluster/window/server_calls.h"
#include "window_harness.h"
#include "window_pictures.h"
#include "outside_judge.h"

namespace router::gui {
namespace {

namespace fs = std::filesystem;

// Each test writes settings, hands the real window a script of clicks and waits, and runs it to
// its end. It then judges what that left in the scratch folder: JSON notes of single frames,
// screenshots, the log and saved files. The cluster fixture first brings up a server, reads the
// port from its output, starts the workers against it and holds the test back until both are
// registered. The tests also ask the server directly or read its output, so a claim on screen is
// compared with the server's own state. The tests without a cluster use the plainer fixture, where
// the presence of an agent program in the scratch folder decides the outcome.
const fs::path kFourNets = fs::path(QUORVEL_TEST_DATA) / "gui" / "four_nets_across_two_headers.kicad_pcb";

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts occurrences that do not overlap, as each search resumes behind the last match: "aa" is
// found once in "aaa". The part must not be empty, or the search would never move on.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class WindowTools : public WindowProgram {
 protected:
  // Puts the agent program into the folder that holds the window's own program. A hard link cannot
  // cross file systems, so a failed link falls back to a copy, which throws if it fails too. A
  // test that leaves this call out runs the window with no agent beside it.
  void PutAgentBeside() const {
    std::error_code error;
    fs::create_hard_link(QUORVEL_CLI_PROGRAM, scratch_ / "quorvel_cli", error);
    if (error) fs::copy_file(QUORVEL_CLI_PROGRAM, scratch_ / "quorvel_cli");
  }
  // Gives the test its own copy, so files written beside the board land in the scratch folder and
  // not in the test data. The copy throws if the name is already there, so call this once per name
  // in a test and reuse the path.
  [[nodiscard]] fs::path Board(const std::string& name = "amp.kicad_pcb") const {
    const fs::path board = scratch_ / name;
    fs::copy_file(kFourNets, board);
    return board;
  }
  [[nodiscard]] std::string File(const std::string& name) const { return (scratch_ / name).string(); }
  // The text noted for one frame. Notes without that member give an empty string, so a check with
  // Holds fails and prints instead of reading through null.
  [[nodiscard]] std::string FrameText(const std::string& name) const { return Text(Member(Notes(File(name)), "text")); }
};

// Holds the server and worker processes for one test. The members fill in as SetUp proceeds, so
// TearDown can clean up after a start that failed halfway.
class WindowCluster : public WindowTools {
 protected:
  // The order matters: the pairing file must exist before the server starts on that folder, the
  // port must be known before the workers are pointed at it, and both workers must be registered
  // before a test body counts agents.
  void SetUp() override {
    WindowTools::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here before anything is started.
    if (IsSkipped() || HasFatalFailure()) return;
    // A paired agent that never registered here, on a machine of its own.
    cluster::PairingFile pairing = cluster::NewPairingFile();
    // This entry is why the window lists three agents on two machines although two workers run. It
    // gives the offline and paired filters and the search something to find that the idle filter
    // must leave out.
    cluster::PairedAgent ghost;
    ghost.agent_id = 99;
    ghost.machine_id = "ghost-machine";
    ghost.name = "ghost";
    ghost.hostname = "zz-ghost-host";
    ghost.host = "127.0.0.1";
    ghost.port = 1;
    pairing.agents.push_back(ghost);
    std::string error;
    ASSERT_TRUE(cluster::SavePairingFile(scratch_ / "server" / "pairing.json", pairing, error)) << error;
    token_ = pairing.token;

    // The empty value removes the token variable from the server's environment, so one set in the
    // shell that runs the tests cannot reach it. Port 0 lets the system choose, which keeps tests
    // running side by side from colliding.
    server_ = Start(QUORVEL_CLI_PROGRAM,
                    {"--serve", "127.0.0.1:0", "--server-dir", (scratch_ / "server").string(), "--discovery-port", "0"},
                    {{"QUORVEL_CLUSTER_TOKEN", std::nullopt}}, scratch_ / "serve.txt");
    ASSERT_GT(server_.pid, 0);
    constexpr std::string_view kListening = "[Server] listening on 127.0.0.1:";
    // Waits for words other than the listening prefix, because the file may be read while the
    // server is still writing, and the prefix alone would not prove that the port's digits have
    // arrived.
    ASSERT_TRUE(Eventually([&] { return Holds(ReadText(server_.output), ", state in "); }, std::chrono::seconds(60)))
        << ReadText(server_.output);
    const std::string printed = ReadText(server_.output);
    const std::size_t at = printed.find(kListening);
    ASSERT_NE(at, std::string::npos) << printed;
    // The conversion stops at the first character that is no digit, so "40123, state in ..."
    // yields 40123.
    port_ = std::stoi(printed.substr(at + kListening.size()));
    address_ = "127.0.0.1:" + std::to_string(port_);

    // Each worker has a state folder and an output file of its own. Its pid is stored as soon as
    // it has started, so an assertion failing later in SetUp still leaves it for TearDown to kill.
    for (const char* name : {"agent-a", "agent-b"}) {
      const Started worker = Start(QUORVEL_CLI_PROGRAM,
                                   {"--server", address_, "--state-dir", (scratch_ / name).string(), "--no-benchmark",
                                    "--jobs", "1", "--beacon-port", "0", "--listen", "127.0.0.1:0", "--name", name},
                                   {{"QUORVEL_CLUSTER_TOKEN", token_}}, scratch_ / (std::string(name) + ".txt"));
      ASSERT_GT(worker.pid, 0);
      workers_.push_back(worker.pid);
    }
    // Two and not three: the status lists the registered workers, while the ghost exists only in
    // the pairing file.
    ASSERT_TRUE(Eventually([&] { return Status().agents.size() == 2; }, std::chrono::seconds(120)))
        << ReadText(server_.output);

    // The window's token, as an operator copies it.
    const fs::path token_file = SettingsFolder() / "cluster.token";
    // The unnamed stream is destroyed at the end of this statement, so the token is written and
    // the file closed before its mode is narrowed to the owner.
    std::ofstream(token_file) << token_ << "\n";
    ::chmod(token_file.c_str(), 0600);
  }

  // Runs after a failed SetUp as well, hence the check of the server's pid, which is -1 until it
  // has started. The processes are killed and reaped before the base class removes the scratch
  // folder, since their state and output files lie in it.
  void TearDown() override {
    for (const pid_t worker : workers_) {
      ::kill(worker, SIGKILL);
      (void)WaitFor(worker, std::chrono::seconds(10));
    }
    if (server_.pid > 0) {
      ::kill(server_.pid, SIGKILL);
      (void)WaitFor(server_.pid, std::chrono::seconds(10));
    }
    WindowTools::TearDown();
  }

  // The test's own request to the server, made without the window, so it can confirm what the
  // window shows or has changed.
  [[nodiscard]] cluster::ClusterStatusView Status() const {
    cluster::ClusterReach reach;
    reach.token = token_;
    return cluster::FetchClusterStatus(address_, "", reach);
  }
  // The window's environment without the token variable, so that the token has to come from the
  // settings folder. The name hides the base class's Window, which looks up a window in the notes.
  [[nodiscard]] std::map<std::string, std::optional<std::string>> Window() const {
    return {{"QUORVEL_CLUSTER_TOKEN", std::nullopt}};
  }
  // The window, its first status and the agent's log held until the script
  // has pictured the wait for them, however fast they would come.
  [[nodiscard]] std::map<std::string, std::optional<std::string>> HeldUntilPictured() const {
    // The files named here are ones the script itself writes with "items". A script run with these
    // changes must therefore write each of them before it waits for the status or the log.
    std::map<std::string, std::optional<std::string>> changes = Window();
    changes["QUORVEL_GUI_TEST_HOLD_STATUS_UNTIL"] = File("asking.json");
    changes["QUORVEL_GUI_TEST_HOLD_AGENT_LOG_UNTIL"] = File("log_asked.json");
    return changes;
  }

  // One token serves the pairing file, the workers, the test's own requests and the window's token
  // file.
  std::string token_;
  int port_ = 0;
  std::string address_;
  Started server_;
  std::vector<pid_t> workers_;
};

// Walks the tab through one script and notes a frame after each step. The expected counts follow
// from two idle workers on this host plus the ghost on its own.
TEST_F(WindowCluster, TheAgentsTabShowsFiltersSearchesAndSwitchesTheClustersAgents) {
  WriteSettings("cluster_server = " + address_ + "\n");
  // Both workers run on this machine, so the host name of either one will do.
  const std::string host = Status().agents.front().hostname;
  // Script lines that open the filter's list, pick an item and note the result. The frames between
  // them give the window time to open the list and redraw.
  const auto filter = [&](const std::string& item, const std::string& notes) {
    return "click ##agent-filter\nframes 2\nclick " + item + "\nframes 3\nitems " + File(notes) + "\n";
  };
  // Writing asking.json releases the held status, and log_asked.json does the same for the agent's
  // log, so each precedes the wait for what it releases. The search is typed in capitals against a
  // host in small letters, which shows that case does not matter.
  const Ended ended =
      Run("frames 3\nclick ##main::Agents\nitems " + File("asking.json") +
              "\nwait-text 2 agent(s), 0 busy 120\nframes 2\nitems " + File("agents.json") + "\n" +
              filter("Idle", "idle.json") + filter("Offline", "offline.json") + filter("Paired", "paired.json") +
              filter("All agents", "all.json") + "click ##agent-search\ntype ZZ-GHOST\nframes 3\nitems " +
              File("search.json") +
              "\nkey escape\nframes 3\nclick ##machine-jobs\nwait-text jobs off for 2 of 2 agent(s) 60\n"
              "frames 3\nitems " +
              File("switched.json") + "\nclick ##machine\nframes 3\nclick Log\nframes 1\nitems " +
              File("log_asked.json") + "\nwait-text line(s) 60\nframes 2\nitems " + File("log.json") +
              "\nclick Agent log::Save\nframes 3\nitems " + File("saved.json") + "\nquit\n",
          {}, HeldUntilPictured());
  ASSERT_EQ(ended.code, 0) << ended.output << Log();

  const std::string asking = FrameText("asking.json");
  EXPECT_TRUE(Holds(asking, "Asking the server...")) << asking;
  EXPECT_TRUE(Holds(asking, "No server reached yet.")) << asking;

  const std::string agents = FrameText("agents.json");
  EXPECT_TRUE(Holds(agents, address_ + ": 2 agent(s), 0 busy")) << agents;
  EXPECT_TRUE(Holds(agents, "Jobs: 0 queued, 0 running, 0 completed, 0 failed")) << agents;
  EXPECT_TRUE(Holds(agents, "3 of 3 agent(s), 2 machine(s)")) << agents;
  EXPECT_TRUE(Holds(agents, host + "  (2 agent(s), 0 busy)")) << agents;
  EXPECT_TRUE(Holds(agents, "2 idle")) << agents;
  EXPECT_TRUE(Holds(agents, "zz-ghost-host  (1 agent(s), 0 busy)")) << agents;
  EXPECT_TRUE(Holds(agents, "1 never registered here")) << agents;

  // The idle filter keeps both workers, which share a machine, and drops the ghost: 2 of 3 agents
  // on 1 machine.
  EXPECT_TRUE(Holds(FrameText("idle.json"), "2 of 3 agent(s), 1 machine(s)")) << FrameText("idle.json");
  const std::string offline = FrameText("offline.json");
  EXPECT_TRUE(Holds(offline, "1 of 3 agent(s), 1 machine(s)")) << offline;
  EXPECT_TRUE(Holds(offline, "zz-ghost-host")) << offline;
  EXPECT_TRUE(Holds(FrameText("paired.json"), "1 of 3 agent(s), 1 machine(s)")) << FrameText("paired.json");
  EXPECT_TRUE(Holds(FrameText("all.json"), "3 of 3 agent(s), 2 machine(s)"));
  const std::string search = FrameText("search.json");
  EXPECT_TRUE(Holds(search, "1 of 3 agent(s), 1 machine(s)")) << search;
  EXPECT_TRUE(Holds(search, "zz-ghost-host")) << search;

  // The server took the switch, and the box kept the new value.
  for (const cluster::ClusterAgentProgress& agent : Status().agents) EXPECT_FALSE(agent.takes_jobs) << agent.name;
  const json::Value switched = Notes(File("switched.json"));
  const json::Value* box = Item(switched, "##main", "##machine-jobs");
  ASSERT_NE(box, nullptr);
  // Both workers were switched off, which leaves 0 of the 2 registered agents; the ghost is not
  // counted here.
  EXPECT_EQ(Text(Member(*box, "tooltip")), "0 of 2 take jobs.");

  // The agent log: asked, then its lines, then saved in the log folder.
  const json::Value asked = Notes(File("log_asked.json"));
  EXPECT_TRUE(Holds(Text(Member(asked, "text")), "asking the agent...")) << Text(Member(asked, "text"));
  // While the log is still awaited the Save button must be there but disabled, as there are no
  // lines to save.
  const json::Value* save = Item(asked, "Agent log", "Save");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(Member(*save, "enabled")->Index(), json::kBooleanIndex);
  EXPECT_FALSE(std::get<json::kBooleanIndex>(Member(*save, "enabled")->data));
  EXPECT_TRUE(Holds(FrameText("log.json"), " line(s)")) << FrameText("log.json");
  // Rebuilds the saved file's name from the title, with "_" for each character that is no letter
  // or digit. On a host "box1" the title "agent-a (box1)" gives "agent-agent_a__box1_.log". The
  // cast matters because isalnum is undefined for negative values.
  std::string title = "agent-a (" + host + ")";
  std::string name = "agent-";
  for (const char c : title) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const fs::path saved = scratch_ / "logs" / (name + ".log");
  EXPECT_TRUE(Holds(FrameText("saved.json"), "saved to " + saved.string())) << FrameText("saved.json");
  EXPECT_TRUE(fs::is_regular_file(saved));
}

TEST_F(WindowCluster, ADistributedRouteIsAdoptedDrawnAndRecordedBesideTheBoard) {
  WriteSettings("cluster_enabled = 1\ncluster_server = " + address_ + "\ncluster_rounds = 0\n");
  const fs::path board = Board();
  // The pointer is parked at the same spot before both screenshots, so hovering cannot make them
  // differ. The dialog is closed and the Board tab chosen before the second one, and the routed
  // copy is saved last, as the reference for the drawn pieces.
  const Ended ended =
      Run("wait-log opened 60\nmove 5 890\nframes 5\nscreenshot " + File("before.png") +
              "\nclick ##tb-route\nwait-log cluster route: 600\nframes 5\nitems " + File("dialog.json") +
              "\nclick Cluster route::Close\nclick ##main::Board\nmove 5 890\nframes 10\nitems " + File("after.json") +
              "\nscreenshot " + File("after.png") +
              "\nshow Save routed copy (.kicad_pcb)...\nclick Save routed copy (.kicad_pcb)...\nframes 3\n"
              "click Save the routed board::Save\nwait-log routed copy written 60\nquit\n",
          {board.string()}, Window());
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const std::string log = Log();
  const std::string dialog = FrameText("dialog.json");
  EXPECT_TRUE(Holds(dialog, "Best board (job ")) << dialog << log;
  EXPECT_TRUE(Holds(dialog, " connection(s) left, ")) << dialog;
  EXPECT_TRUE(Holds(dialog, " hard finding(s). Save to keep it.")) << dialog;
  EXPECT_TRUE(Holds(dialog, "Record: amp.cluster.log")) << dialog;
  EXPECT_TRUE(Holds(log, "cluster route: The cluster's best board (job ")) << log;
  EXPECT_TRUE(Holds(log, "cluster route: the run's record: " + (scratch_ / "amp.cluster.log").string())) << log;
  const std::string record = ReadText(scratch_ / "amp.cluster.log");
  EXPECT_TRUE(Holds(record, "cluster route of amp.kicad_pcb: ")) << record;
  EXPECT_TRUE(Holds(record, "finished: job ")) << record;

  // The adopted copper lies on the board: drawn in its layer's colour where
  // nothing of the kind was before, as the routed copy has it.
  const fs::path copy = scratch_ / "amp_routed.kicad_pcb";
  // The saved copy tells where copper must be seen. An empty list would let the drawing check pass
  // without looking at anything, so it ends the test.
  const std::vector<Segment> pieces = SegmentsOf(ReadText(copy));
  ASSERT_FALSE(pieces.empty()) << log;
  // This transform comes from the later frame but serves both pictures, so the script must not pan
  // or zoom between them.
  const Transform transform = TransformOf(Notes(File("after.json")));
  ASSERT_GT(transform.pixels_per_nm, 0);
  const Picture after = ReadPng(File("after.png"));
  const Picture before = ReadPng(File("before.png"));
  ExpectPiecesDrawn(
      pieces, transform, before, after,
      [](const Segment& piece) {
        // The expected colour is the layer's own at opacity 210 of 255 over the canvas background.
        // Any layer other than F.Cu is expected in the second colour.
        return Over(piece.layer == "F.Cu" ? Colour{205, 64, 64} : Colour{55, 95, 205}, 210, kBackground);
      },
      1);
}

TEST_F(WindowCluster, StopWindsTheSearchDownWithOneRequestAndARefusedSearchShowsItsError) {
  // Each job lingers in its grid stage's hook for over a second (as long as
  // the script's instruction budget allows), and there are four times as
  // many variants as agents: the search still runs when the stop comes,
  // though the window polls it only once a second and may draw slowly.
  const fs::path board = Board();
  // The file carries the board's name, amp, and has to be in place before the window opens the
  // board and routes it.
  std::ofstream(scratch_ / "amp.rules.lua")
      << "hook('after_grid', function(view) local s = '' for i = 1, 9000000 do s = string.format('%d', i) end end)\n";
  // Eight variants over two agents make four for each, so work is still waiting when the first
  // jobs are under way.
  WriteSettings("cluster_enabled = 1\ncluster_server = " + address_ + "\ncluster_rounds = 0\ncluster_variants = 8\n");
  // Stop is clicked only after a job shows in the window, so the request meets a running search.
  // The script then waits for the closing log line, which proves that the search wound down
  // instead of hanging.
  Ended ended = Run("wait-log opened 60\nframes 3\nclick ##tb-route\nwait-text Job  300\nframes 2\nitems " +
                        File("running.json") + "\nclick ##main::Stop\nframes 3\nitems " + File("stopping.json") +
                        "\nwait-log cluster route: 600\nframes 3\nquit\n",
                    {board.string()}, Window());
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const std::string running = FrameText("running.json");
  EXPECT_TRUE(Holds(running, "Server " + address_ + ", search ")) << running;
  EXPECT_TRUE(Holds(running, " / ")) << running;
  const json::Value stopping = Notes(File("stopping.json"));
  // After the click the button is found under its new label and disabled, so a further click
  // cannot send another request.
  const json::Value* button = Item(stopping, "##main", "Stopping...");
  ASSERT_NE(button, nullptr) << Text(Member(stopping, "text"));
  EXPECT_FALSE(std::get<json::kBooleanIndex>(Member(*button, "enabled")->data));
  // Counted over the server's whole output. No other search has run on this server yet, so exactly
  // one line means exactly one stop request.
  EXPECT_EQ(Count(ReadText(server_.output), " stopping ("), 1u) << ReadText(server_.output);
  EXPECT_TRUE(Holds(Log(), "cluster route: ")) << Log();

  // More variants than a server takes: its refusal and the record line.
  fs::remove(scratch_ / "amp.rules.lua");
  // Rewrites the whole settings file, so the rounds and variants set for the first search no
  // longer apply.
  WriteSettings("cluster_enabled = 1\ncluster_server = " + address_ + "\ncluster_variants = 5000\n");
  ended = Run("wait-log opened 60\nframes 3\nclick ##tb-route\nwait-log cluster route: 300\nframes 5\nitems " +
                  File("refused.json") + "\nquit\n",
              {board.string()}, Window());
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const std::string refused = FrameText("refused.json");
  EXPECT_TRUE(Holds(refused, "the server refused the search: ")) << refused;
  EXPECT_TRUE(Holds(refused, "BAD_SEARCH")) << refused;
  EXPECT_TRUE(Holds(refused, "Record: amp.cluster.log")) << refused;
}

// Needs no cluster: the agent program beside the window does the routing and runs the verbs.
TEST_F(WindowTools, TheToolsRunTheirVerbsOnThisMachinesAgentAndTheSvgIsWellFormed) {
  // Routed first, on this machine's agent: the check judges the copper the
  // window shows.
  PutAgentBeside();
  const fs::path board = Board();
  // Old engines is clicked twice on purpose. With the net field empty it runs the tree challenge,
  // and with N1 typed in it compares that net, so the log must show both command lines. Each run
  // has to be idle before the next click.
  const Ended ended =
      Run("wait-log opened 60\nframes 3\nclick ##tb-route\nwait-idle 240\nframes 5\nclick Routing finished::Stop\n"
          "frames 2\nshow Tools\nclick Tools\nframes 2\nshow Check the copper\n"
          "click Check the copper\nwait-text check: exit 240\nframes 2\nitems " +
              File("checked.json") +
              "\nshow Old engines\nclick Old engines\nwait-idle 240\nclick ##verb-net\ntype N1\nframes 2\nclick Old "
              "engines\n"
              "wait-idle 240\nframes 2\nshow Export SVG\nclick Export SVG\nwait-log SVG saved 30\nquit\n",
          {board.string()});
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const std::string log = Log();
  EXPECT_TRUE(Holds(FrameText("checked.json"), "check: exit 0 (see the Log)")) << FrameText("checked.json") << log;
  EXPECT_TRUE(Holds(log, "check: quorvel_cli --check-board ")) << log;
  EXPECT_TRUE(Holds(log, " --explain-unrouted")) << log;
  EXPECT_TRUE(Holds(log, "  exit 0")) << log;
  EXPECT_TRUE(Holds(log, "tree challenge: quorvel_cli --tree-challenge " + board.string())) << log;
  EXPECT_TRUE(Holds(log, "compare: quorvel_cli --compare N1 " + board.string())) << log;
  const fs::path svg = scratch_ / "amp.svg";
  EXPECT_TRUE(Holds(log, "SVG saved: " + svg.string())) << log;
  // Asked for only here, so the checks of the window itself have already run on a machine without
  // xmllint.
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("xmllint", {"--version"}, "libxml2-utils"));
  const Started lint = Start(OnPath("xmllint"), {"--noout", svg.string()}, {}, scratch_ / "xmllint.txt");
  // The exit code is 0 for well-formed XML. A run that exceeds the limit yields an empty optional,
  // which does not equal 0 and so fails too.
  EXPECT_EQ(WaitFor(lint.pid, std::chrono::seconds(60)), 0) << ReadText(scratch_ / "xmllint.txt");
}

// PutAgentBeside is deliberately not called, so the window finds no agent for the tool.
TEST_F(WindowTools, WithoutAnAgentProgramAToolRunsNothingAndSaysWhy) {
  const fs::path board = Board();
  const Ended ended =
      Run("wait-log opened 60\nframes 3\nshow Tools\nclick Tools\nframes 2\nshow Check the copper\n"
          "click Check the copper\nwait-log not run: no agent could run it 240\nframes 3\nitems " +
              File("refused.json") + "\nquit\n",
          {board.string()});
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const std::string log = Log();
  // Positions in the log, compared to show that the explanation comes before the closing line and
  // not after it.
  const std::size_t note = log.find("note: run here, not on an agent: ");
  const std::size_t closing = log.find("not run: no agent could run it");
  ASSERT_NE(note, std::string::npos) << log;
  EXPECT_LT(note, closing);
  EXPECT_TRUE(Holds(FrameText("refused.json"), "check: not run: no agent could run it (see the Log)"))
      << FrameText("refused.json");
}

}  // namespace
}  // namespace router::gui
