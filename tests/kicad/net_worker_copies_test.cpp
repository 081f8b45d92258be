// Routing on many net workers must lay exactly the copper of routing on one:
// a small demo board with its copper stripped is routed on 1 and on 16 net
// workers, and the two routed copies the writer makes must be the same bytes.
// On this board searches run ahead are both used and overtaken by copper
// laid since, so both paths are compared. Skipped
// where KiCad or its demo boards are absent (KiCad strips the board).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "demo_boards.h"
#include "kicad/kicad_writer.h"
#include "kicad_judge.h"
#include "routing/model/routing_config.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"

namespace router::kicad {
namespace {

namespace fs = std::filesystem;

TEST(NetWorkerCopies, SixteenNetWorkersWriteTheSameRoutedCopyAsOne) {
  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
  const demo_boards::ScratchFolder folder("quorvel-net-worker-copies-");
  const std::optional<demo_boards::RoutedDemo> serial =
      demo_boards::RouteDemoBoard(folder.Path(), "complex_hierarchy", "complex_hierarchy");
  ASSERT_TRUE(serial);
  ASSERT_LE(serial->config.net_workers, 1U);  // one net at a time

  routing::RoutingConfig config = serial->config;
  config.net_workers = 16;
  const routing::MazeTreeRouteResult parallel = routing::RouteAllNetTrees(
      serial->board, config, routing::TreeRoutingPolicy{}, routing::RoutingTraceContext{}, nullptr);
  // The nets were routed with searches running ahead on helper threads.
  EXPECT_GT(parallel.net_rounds, 0U);

  const fs::path one = folder.Path() / "complex_hierarchy-1w.kicad_pcb";
  const fs::path sixteen = folder.Path() / "complex_hierarchy-16w.kicad_pcb";
  const RoutedCopyResult written_one =
      WriteRoutedCopy(serial->stripped, one, serial->board, serial->result.preview, serial->config.stackup);
  const RoutedCopyResult written_sixteen =
      WriteRoutedCopy(serial->stripped, sixteen, serial->board, parallel.preview, config.stackup);
  ASSERT_TRUE(written_one.written) << written_one.code;
  ASSERT_TRUE(written_sixteen.written) << written_sixteen.code;
  EXPECT_GT(serial->result.preview.segments.size(), 0U);
  const std::string bytes_one = test_support::FileBytes(one);
  EXPECT_FALSE(bytes_one.empty());
  EXPECT_TRUE(bytes_one == test_support::FileBytes(sixteen)) << "the copies routed on 1 and 16 net workers differ";
}

}  // namespace
}  // namespace router::kicad
