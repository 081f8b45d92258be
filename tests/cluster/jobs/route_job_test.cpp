// The routing work of one route job on a small board: what the answer
// holds (the starting copper and the route's, never the board file's own),
// the refusals, the numbers searches rank by, and when the job's
// transactions are offered to a server (a real one on 127.0.0.1, with a
// stand-in runner maker).

#include "cluster/jobs/route_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../kicad/demo_boards.h"
#include "../server/server_test_host.h"
#include "app/dispatch/board_cli.h"
#include "app/options/board_options.h"
#include "app/runs/board_checks.h"

namespace router::cluster {
namespace {

// The /SIG connection whole, as the job's starting copper.
constexpr std::string_view kSigTrack =
    "T 111500000 105000000 121500000 105000000 250000 F.Cu 2\n"
    "T 121500000 105000000 121500000 115000000 250000 F.Cu 2\n";
// A GND stub on R1's pad that the board file itself holds.
constexpr std::string_view kFileStub = "T 108500000 105000000 108500000 105500000 250000 F.Cu 1\n";

class RouteJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel_route_job_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    board_ = folder_ / "amp.kicad_pcb";
    std::ifstream in(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string board = text.str();
    board.insert(board.rfind(')'),
                 "  (segment (start 108.5 105) (end 108.5 105.5) (width 0.25) (layer \"F.Cu\") (net 1))\n");
    std::ofstream(board_, std::ios::binary) << board;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  [[nodiscard]] static cluster::ClusterJob Job(std::vector<std::string> args, std::string copper = {},
                                               std::string mode = "grid") {
    cluster::ClusterJob job;
    job.args = std::move(args);
    job.copper = std::move(copper);
    job.mode = std::move(mode);
    return job;
  }

  std::filesystem::path folder_;
  std::filesystem::path board_;
};

TEST_F(RouteJobTest, TheAnswerIsTheStartingCopperAndTheRoutesNeverTheBoardFilesOwn) {
  for (const char* mode : {"grid", "full"}) {
    SCOPED_TRACE(mode);
    const RouteJobResult result = RunRouteJob(Job({}, std::string(kSigTrack), mode), board_, {}, nullptr, {});
    ASSERT_EQ(result.status, 0) << result.message;
    EXPECT_EQ(result.message, "");
    for (const std::string_view line : {kSigTrack.substr(0, kSigTrack.find('\n') + 1),
                                        kSigTrack.substr(kSigTrack.find('\n') + 1)}) {
      EXPECT_NE(result.copper.find(line), std::string::npos) << line << result.copper;
    }
    EXPECT_EQ(result.copper.find(kFileStub), std::string::npos) << result.copper;
    EXPECT_NE(result.copper.find(" F.Cu 1\n"), std::string::npos) << "the route added GND copper";
    EXPECT_EQ(result.connections_left, 0U);
    EXPECT_FALSE(result.stopped);
  }
}

// What --route-board says of a board: its "blocked: " lines and the
// connections its copy leaves open (from its last line).
struct VerbSays {
  std::vector<std::string> blocked;
  std::uint64_t left = 0;
  std::string err;
};

VerbSays RouteBoard(const std::filesystem::path& board, const std::filesystem::path& output) {
  const std::vector<std::string> words = {"--route-board", board.string(), "--output", output.string()};
  const app::BoardCliOptions options = app::ParseBoardCommand(app::CliWords(words.begin(), words.end()), "");
  EXPECT_TRUE(options.accepted) << options.refusal_message;
  std::ostringstream out;
  std::ostringstream err;
  (void)app::RunBoardCommand(options, out, err);
  VerbSays says;
  says.err = err.str();
  std::istringstream lines(says.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("blocked: ")) says.blocked.push_back(line);
    const std::size_t open = line.find(" left open");
    if (line.starts_with("result: ") && open != std::string::npos) {
      says.left = std::stoull(line.substr(line.rfind(", ", open) + 2));
    }
  }
  return says;
}

// A full job's copy, written from its answer as --submit and --cluster-fetch
// write it, is the copy --route-board writes of the same board under the
// same settings: routed, kept and finished on one road, byte for byte.
TEST_F(RouteJobTest, AFullJobsCopyIsTheRouteBoardVerbsCopyByteForByte) {
  const RouteJobResult result = RunRouteJob(Job({}, "", "full"), board_, {}, nullptr, {});
  ASSERT_EQ(result.status, 0) << result.message;
  ASSERT_FALSE(result.copy_copper.empty());
  const std::filesystem::path fetched = folder_ / "fetched.kicad_pcb";
  ASSERT_EQ(app::SaveBoardWithCopper(board_, fetched, result.copy_copper).refusal, "");

  const std::filesystem::path verb = folder_ / "verb.kicad_pcb";
  const VerbSays said = RouteBoard(board_, verb);
  const auto bytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  ASSERT_TRUE(std::filesystem::exists(verb)) << said.err;
  EXPECT_EQ(bytes(fetched), bytes(verb));
}

// A full job says what the verb says of the same board: the connections
// its copy leaves open, or the lines that refuse a board it cannot route.
TEST_F(RouteJobTest, AFullJobCountsAndRefusesAsTheRouteBoardVerbDoes) {
  const std::filesystem::path empty = folder_ / "empty.kicad_pcb";
  std::ofstream(empty, std::ios::binary) << "(kicad_pcb (version 20211014) (generator pcbnew))\n";
  const std::filesystem::path data = QUORVEL_TEST_DATA;
  for (const std::filesystem::path& board :
       {board_, data / "two_nets_walled_apart.kicad_pcb", data / "one_net_across_eight_that_cross_it.kicad_pcb",
        empty}) {
    SCOPED_TRACE(board.filename().string());
    const VerbSays verb = RouteBoard(board, folder_ / ("verb-" + board.filename().string()));
    const RouteJobResult job = RunRouteJob(Job({}, "", "full"), board, {}, nullptr, {});
    // The empty board (no layers, no outline) is the row of a refusal.
    EXPECT_EQ(!verb.blocked.empty(), board == empty) << verb.err;
    if (!verb.blocked.empty()) {
      EXPECT_EQ(job.status, 1);
      std::string lines;
      for (const std::string& line : verb.blocked) lines += (lines.empty() ? "" : "\n") + line;
      EXPECT_EQ(job.message, lines);
      EXPECT_TRUE(job.copy_copper.empty());
      continue;
    }
    ASSERT_EQ(job.status, 0) << job.message;
    EXPECT_EQ(job.connections_left, verb.left);
  }
}

// On a board whose route leaves connections open and whose copy drops some
// of what the route laid, the job counts the copy's, as the verb does.
TEST_F(RouteJobTest, OnAStrippedDemoBoardTheJobLeavesOpenWhatTheVerbLeavesOpen) {
  const std::optional<kicad::demo_boards::RoutedDemo> demo =
      kicad::demo_boards::StripDemoBoard(folder_, "pic_programmer", "pic_programmer");
  ASSERT_TRUE(demo);
  const VerbSays verb = RouteBoard(demo->stripped, folder_ / "verb.kicad_pcb");
  ASSERT_TRUE(verb.blocked.empty());
  ASSERT_GT(verb.left, 0U);
  const RouteJobResult job = RunRouteJob(Job({}, "", "full"), demo->stripped, {}, nullptr, {});
  ASSERT_EQ(job.status, 0) << job.message;
  EXPECT_EQ(job.connections_left, verb.left);
}

TEST_F(RouteJobTest, TheArgumentsAreReadOverTheSendersRoutingDefaults) {
  RouteJobSender sender;
  sender.routing_defaults = "trace_width_mm = 0.3\n";
  const RouteJobResult result = RunRouteJob(Job({}), board_, sender, nullptr, {});
  ASSERT_EQ(result.status, 0) << result.message;
  EXPECT_NE(result.copper.find(" 300000 "), std::string::npos) << result.copper;
}

TEST_F(RouteJobTest, AStoppedRouteReportsItsOpenConnectionsButNoneAsHardFindings) {
  routing::RoutingControl control;
  control.Cancel();
  // The board file without copper: every finding of the stopped route is
  // an open connection.
  const RouteJobResult result = RunRouteJob(
      Job({}), std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", {}, &control, {});
  ASSERT_EQ(result.status, 0) << result.message;
  EXPECT_TRUE(result.stopped);
  EXPECT_GT(result.connections_left, 0U);
  EXPECT_EQ(result.hard_findings, 0U);
}

TEST_F(RouteJobTest, RefusalsNameTheirReason) {
  struct Case {
    const char* what;
    std::filesystem::path board;
    std::vector<std::string> args;
    std::string copper;
    std::string fingerprint;
    std::int32_t status;
    std::string message;  // the whole message, or its start when it ends in "…"
  };
  const std::filesystem::path missing = folder_ / "gone.kicad_pcb";
  const Case cases[] = {
      {"missing board", missing, {}, {}, {}, 2, "the board could not be read: …"},
      {"unknown option", board_, {"--no-such-option"}, {}, {}, 1, "…"},
      {"an output", board_, {"--output", "x.kicad_pcb"}, {}, {}, 1,
       "the job names a file it does not send: --output"},
      {"a rule script", board_, {"--rules", (folder_ / "x.lua").string()}, {}, {}, 1, "the job names a file it does not send: --rules"},
      {"bad copper", board_, {}, "T 1 2 3\n", {}, 1, "the job's starting copper does not read"},
      {"other configuration", board_, {}, {}, "1-1", 1, "this worker's configuration differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RouteJobSender sender;
    sender.fingerprint = c.fingerprint;
    const RouteJobResult result = RunRouteJob(Job(c.args, c.copper), c.board, sender, nullptr, {});
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.copper.empty());
    if (c.message.ends_with("…")) {
      const std::string start = c.message.substr(0, c.message.size() - std::string("…").size());
      EXPECT_EQ(result.message.substr(0, start.size()), start);
      EXPECT_GT(result.message.size(), start.size()) << result.message;
    } else {
      EXPECT_EQ(result.message, c.message);
    }
  }
}

TEST_F(RouteJobTest, TransactionsAreOfferedToTheServerOnlyWhenItTookTheBoard) {
  cluster::test::TestHost host;
  std::vector<ServerRunnerRequest> made;
  const ServerRunnerMaker maker = [&](const ServerRunnerRequest& request,
                                      const pipeline::CombinedRoutingOptions* options) {
    EXPECT_NE(options, nullptr);
    made.push_back(request);
    return pipeline::TransactionRunner{};
  };
  RouteJobSender sender;
  sender.routing_defaults = "seed = 4\n";
  const std::string served = "127.0.0.1:" + std::to_string(host.Port());
  struct Case {
    const char* what;
    std::string endpoint;
    std::string token;
    bool offered;
  };
  const Case cases[] = {
      {"no server", "", host.token, false},
      {"not an endpoint", "127.0.0.1:port", host.token, false},
      {"no host", std::to_string(host.Port()), host.token, false},
      {"another cluster's token", served, std::string(64, '0'), false},
      {"the server", served, host.token, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    made.clear();
    const RouteJobServer server{c.endpoint, c.token, 41, 2, maker};
    const RouteJobResult result = RunRouteJob(Job({"--seed", "9"}), board_, sender, nullptr, server);
    ASSERT_EQ(result.status, 0) << result.message;
    ASSERT_EQ(made.size(), c.offered ? 1U : 0U);
    if (!c.offered) continue;
    ASSERT_NE(made[0].client, nullptr);
    EXPECT_EQ(made[0].client->server.Str(), served);
    EXPECT_NE(made[0].client->board_json.find("\"amp.kicad_pcb\""), std::string::npos);
    EXPECT_EQ(made[0].board, board_);
    EXPECT_EQ(made[0].arguments, (std::vector<std::string>{"--seed", "9"}));
    EXPECT_EQ(made[0].routing_defaults, "seed = 4\n");
    EXPECT_EQ(made[0].parent_job_id, 41);
    EXPECT_EQ(made[0].parent_attempt, 2);
  }
}

}  // namespace
}  // namespace router::cluster
