/*
 * Checks the JSON text that OptimisationReportJson writes for a route optimisation. Each test
 * fills a result in memory, turns it into text with the shared two-layer configuration and
 * context, parses that text to show it is valid JSON, and then searches it for exact fragments.
 * The fragments fix member names, member order and number formatting together, so renaming or
 * moving a member in the writer breaks them.
 */
#include "app/records/optimisation_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/json.h"

namespace router::app {
namespace {

using routing::RouteOptimisationResult;
using routing::ViaLengthMove;

// The order of the names sets the layer numbers the tests rely on: 0 is written as F.Cu and 1 as
// B.Cu.
routing::RoutingConfig TwoLayers() {
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackup({"F.Cu", "B.Cu"}, {true, true});
  return config;
}

// The two connection counts differ on purpose: 3 must show up under "before" and 2 under "output",
// so a mix-up between them would be seen. The frontier output is left unset here, which the report
// writes as not written with an empty name.
OptimisationReportContext Context() {
  OptimisationReportContext context;
  context.input_name = "routed.kicad_pcb";
  context.input_sha256 = "ab";
  context.source_name = "source.kicad_pcb";
  context.source_sha256 = "cd";
  context.input_connections_left = 3;
  context.acute_corner_floor = true;
  context.output_written = true;
  context.output_name = "optimised.kicad_pcb";
  context.output_connections_left = 2;
  return context;
}

// Works on objects alone, since std::get throws for a value of another kind. The reference points
// into the parsed document, so that document has to outlive it.
const json::Members& Object(const json::Value& value) { return *std::get<json::kObjectIndex>(value.data); }

TEST(OptimisationReport, AnUntracedRunWritesTheFrontierAsNullAndEndsWithOneLineFeed) {
  RouteOptimisationResult result;
  result.admission = routing::OptimisationAdmission::Clean;
  result.before.vias = 2;
  result.before_identity = "0000000000000001";
  result.after_identity = "0000000000000002";
  result.refusal = "no strict improvement found";
  const std::string text = OptimisationReportJson(result, TwoLayers(), Context());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  // The first line feed found is also the last character, so the whole report stands on one line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);

  std::string error;
  const std::optional<json::Value> parsed = json::ParseDocument(text, &error);
  ASSERT_TRUE(parsed) << error;
  const json::Members& report = Object(*parsed);
  EXPECT_EQ(json::TextField(report, "schema"), "quorvel-route-optimisation/v1");
  EXPECT_EQ(json::TextField(report, "admission"), "clean");
  // An untraced frontier is a member holding null, not a missing member. The pointer is asserted
  // first because the next line goes through it.
  ASSERT_NE(json::Find(report, "frontier"), nullptr);
  EXPECT_EQ(json::Find(report, "frontier")->Index(), json::kNullIndex);
  ASSERT_NE(json::Find(report, "frontier_output"), nullptr);

  // This object joins two sources: the identity and the 2 vias come from the result, the 3 open
  // connections from the context.
  EXPECT_NE(text.find("\"before\":{\"identity\":\"0000000000000001\",\"connections_left\":3,\"vias\":2,"
                      "\"overlapping_via_pairs\":0,\"length_lower_nm\":0,\"length_upper_nm\":0,\"sharp_joins\":0,"
                      "\"primitives\":0}"),
            std::string::npos);
  EXPECT_NE(text.find("\"after\":{\"identity\":\"0000000000000002\",\"vias\":0,"), std::string::npos);
  EXPECT_NE(text.find("\"after_findings\":[],\"improved\":false,\"rounds\":0,\"round_log\":[],"), std::string::npos);
  // Empty tallies are written as {} and empty lists as [], so a reader finds these members even
  // when nothing happened.
  EXPECT_NE(text.find("\"rejections\":{},"), std::string::npos);
  EXPECT_NE(text.find("\"relays_kept\":[],\"relay_refusals\":{},\"rejoins_kept\":[],\"rejoin_refusals\":{},"
                      "\"frontier\":null,\"output\":{\"written\":true,\"name\":\"optimised.kicad_pcb\","
                      "\"connections_left\":2},\"frontier_output\":{\"written\":false,\"name\":\"\"},"),
            std::string::npos);
  EXPECT_NE(text.find("\"runtime_split_ns\":{\"line\":0,\"via\":0,\"relay\":0,\"rejoin\":0,\"validation\":0}}"),
            std::string::npos);
}

TEST(OptimisationReport, FrontierPointsMovesAndTallies) {
  RouteOptimisationResult result;
  result.admission = routing::OptimisationAdmission::Incomplete;
  // The finding carries a code and a detail, but the expected text below holds the code alone.
  result.after_findings = {{"ROUTING_TERMINALS_DISCONNECTED", "net 4", {}}};
  // Given here with ROUTING before OPTIMISATION; the report is expected to list the codes in
  // alphabetical order.
  result.rejections = {{"ROUTING_SEGMENT_COLLISION", 2}, {"OPTIMISATION_JOIN_LOST", 1}};
  // Net 7, via at (100, -200), from layer 0 to layer 9, one via removed and 50 nm saved. The
  // negative length checks that a gain keeps its sign.
  result.relays_kept = {ViaLengthMove{7, {100, -200}, 0, 9, 1, -50}};
  result.frontier.traced = true;
  routing::ViaLengthFrontierPoint first;
  first.identity = "cbf29ce484222325";
  // The largest unsigned 64-bit value has to come out digit for digit as 18446744073709551615. A
  // detour through a signed integer or a double would change it.
  first.quality.length_upper_nm = std::numeric_limits<std::uint64_t>::max();
  routing::ViaLengthFrontierPoint second;
  second.identity = "0123456789abcdef";
  second.vias_removed = 1;
  second.length_added_nm = 300;
  // The first point has no step and is written with "step":null; this one goes from layer 1 to
  // layer 0, so its names read B.Cu, then F.Cu.
  second.step = ViaLengthMove{7, {1, 2}, 1, 0, 1, 300};
  result.frontier.points = {first, second};
  result.frontier.refusals = {{"STEP_NO_FEWER_VIAS", 1}};
  const std::string text = OptimisationReportJson(result, TwoLayers(), Context());
  std::string error;
  ASSERT_TRUE(json::ParseDocument(text, &error)) << error;

  EXPECT_NE(text.find("\"admission\":\"incomplete\""), std::string::npos);
  EXPECT_NE(text.find("\"after_findings\":[\"ROUTING_TERMINALS_DISCONNECTED\"]"), std::string::npos);
  EXPECT_NE(text.find("\"rejections\":{\"OPTIMISATION_JOIN_LOST\":1,\"ROUTING_SEGMENT_COLLISION\":2}"),
            std::string::npos);
  // A layer byte beyond the stackup has no name.
  EXPECT_NE(text.find("\"relays_kept\":[{\"net\":7,\"via\":[100,-200],\"from_layer\":\"F.Cu\",\"to_layer\":\"\","
                      "\"vias_removed\":1,\"length_added_nm\":-50}]"),
            std::string::npos);
  EXPECT_NE(text.find("\"frontier\":{\"traced\":true,\"exchange_rate\":null,\"points\":[{\"point\":0,"),
            std::string::npos);
  EXPECT_NE(text.find("\"length_upper_nm\":18446744073709551615"), std::string::npos);
  EXPECT_NE(text.find("\"identity\":\"cbf29ce484222325\",\"vias_removed\":0,\"length_added_nm\":0,\"step\":null}"),
            std::string::npos);
  // Points are numbered from 0 in list order, so the second one is point 1.
  EXPECT_NE(text.find("{\"point\":1,"), std::string::npos);
  EXPECT_NE(text.find("\"step\":{\"net\":7,\"via\":[1,2],\"from_layer\":\"B.Cu\",\"to_layer\":\"F.Cu\","
                      "\"vias_removed\":1,\"length_added_nm\":300}}],\"moves\":[],\"proposals\":0,"
                      "\"refusals\":{\"STEP_NO_FEWER_VIAS\":1},\"dominated_points_dropped\":0,\"limited\":false,"),
            std::string::npos);
}

}  // namespace
}  // namespace router::app
