// A real routing run traced through the file writer: the engine numbers its
// events through the trace context, the writer records them, and the reader
// must find every number in order.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/board_model.h"
#include "kicad/kicad_reader.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/stage_methods.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "trace/jsonl_trace_reader.h"
#include "trace/jsonl_trace_writer.h"
#include "trace_test_support.h"

namespace router::trace {
namespace {

using namespace router::trace::testing;

using TracedRoutingTest = TraceFolderTest;

// Describes the board and the configuration for the trace header. The stages are selected with a
// default policy, as in the routing call below, so a change to one needs the same change in the
// other.
TraceIdentity IdentityOf(const Board& board, const routing::RoutingConfig& config) {
  TraceIdentity identity;
  identity.source_kind = "native";
  identity.source_name = "two_nets_unrouted_kicad6.kicad_pcb";
  identity.engine = "maze-tree";
  identity.strategy = "default";
  identity.stages = TraceStagesFor(routing::SelectStages(config, routing::TreeRoutingPolicy{}, {}));
  for (const Net& net : board.nets) {
    // KiCad uses net 0 for copper without a net, so it is left out. Ids and names are added
    // together and stay aligned by index.
    if (net.number <= 0) continue;
    identity.net_ids.push_back(net.number);
    identity.net_names.push_back(net.name);
  }
  return identity;
}

TEST_F(TracedRoutingTest, ATreeRoutingRunValidatesWithEveryNumberInOrder) {
  const Board board = kicad::KicadReader{}.Read(kData / "two_nets_unrouted_kicad6.kicad_pcb");
  routing::RoutingConfig config;
  // The stackup must be set before the identity is taken and before routing, since both read this
  // configuration.
  config.stackup = routing::RoutingStackupForBoard(board);

  // Full geometry admits every event the engine has, nested producers included.
  const fs::path destination = folder_ / "tree.rtrace.jsonl";
  JsonlTraceWriter writer(destination, TraceLevel::FullGeometry, IdentityOf(board, config), {}, FixedObservation());
  ASSERT_FALSE(writer.Failed());
  const routing::RoutingTraceContext context(writer);
  const routing::MazeTreeRouteResult result =
      routing::RouteAllNetTrees(board, config, routing::TreeRoutingPolicy{}, context, nullptr);
  EXPECT_TRUE(result.Complete());
  EXPECT_EQ(context.NestedEmits(), 0u);
  // Closing comes after routing, because the final revision is known only then, and before
  // reading, because closing publishes the file.
  const TraceWriteResult closed = writer.Close("success", context.Revision());
  ASSERT_TRUE(closed.published) << closed.message;
  EXPECT_EQ(closed.code, "TRACE_VALID");
  EXPECT_EQ(closed.events, context.Emitted());

  const TraceReadResult read = ReadTrace(destination);
  EXPECT_EQ(read.code, "TRACE_VALID");
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(read.findings.empty()) << read.findings.front();
  EXPECT_EQ(read.event_count, context.Emitted());
  EXPECT_GT(read.CountOf(TraceEvent::GoalReached), 0u);
  EXPECT_GT(read.CountOf(TraceEvent::PreviewDelta), 0u);
  // Comparing each number with its index catches gaps, repeats and swapped events alike.
  for (std::uint64_t i = 0; i < read.events.size(); ++i) EXPECT_EQ(read.events[i].sequence, i);
  const std::optional<std::string> independent = IndependentSemanticSha256(destination);
  // A script that cannot run fails the test here instead of skipping the comparison.
  ASSERT_TRUE(independent);
  EXPECT_EQ(*independent, closed.semantic_sha256);
}

}  // namespace
}  // namespace router::trace
