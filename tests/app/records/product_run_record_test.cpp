/*
 * Checks that a product run survives being written by RunRecordJson and read back by
 * ReadRunRecord, and that a faulty record is refused whole. FullRun supplies a run with its
 * optional parts filled, many of them with extreme values. Where types offer no comparison, two
 * runs are compared through the text they write. The later tests append single members to a valid
 * record head, to see which ones are tolerated, which raise an error and which error is named.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/records/run_record.h"
#include "core/json.h"

namespace router::app {
namespace {

// Returns the top-level keys in document order. Text that does not parse or is not an object gives
// an empty list, so the caller's comparison fails instead of the helper crashing.
std::vector<std::string> TopKeys(const std::string& text) {
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  std::vector<std::string> keys;
  if (!document) return keys;
  const auto* members = std::get_if<std::shared_ptr<json::Members>>(&document->data);
  if (members == nullptr) return keys;
  for (const auto& [key, value] : **members) keys.push_back(key);
  return keys;
}

// Uses values that a careless round trip would lose: 18446744073709551615 is the largest unsigned
// 64-bit number, 9223372036854775808 is one more than a signed one holds, and some fields that
// look like sizes or ids are negative.
ProductRun FullRun() {
  ProductRun run;
  run.stages.instance_analysis = 0;
  run.stages.ordering = 9;
  run.stages.prim_dijkstra_gamma = 250;
  run.stages.fine_grid_retries = 18446744073709551615ull;
  run.hand_off = ProductRun::HandOff{3, 10, 7, 6, 1, 40, 46, true, "kept"};
  run.later_stages = ProductRun::LaterStages{46, 48, 2, 1, true, 9223372036854775808ull, {"a", "grid took 0.4 s"}};
  routing::TreeCleanupComparison comparison;
  comparison.accepted = true;
  // Not a whole number of micro- or milliseconds, so rounding the duration to a coarser unit would
  // show.
  comparison.runtime = std::chrono::nanoseconds(123456789);
  comparison.unrouted_per_pass = {3, 18446744073709551614ull};
  comparison.passes = 2;
  comparison.order_per_pass = {routing::TreeNetOrder::SeededShuffle, routing::TreeNetOrder::AscendingId};
  comparison.best_pass = 1;
  comparison.best_seed = 77;
  comparison.smoothing_refusal = "no";
  comparison.vias_before = 5;
  comparison.vias_after = 4;
  comparison.via_refusal = "none";
  comparison.baseline.status = routing::RouteRunStatus::Partial;
  comparison.cleaned_candidate.status = routing::RouteRunStatus::Complete;
  comparison.cleaned_candidate.preview.segments.push_back({{0, 0}, {1000, 0}, 1, 250000, 4});
  run.comparison = comparison;
  ProductRun::Kept kept;
  kept.copper.segments.push_back({{0, 0}, {2000, 0}, 0, 250000, 4});
  kept.copper.vias.push_back(routing::RouteVia{{2000, 0}, 600000, 300000, 4, 0, 1});
  kept.routed_connections = 7;
  kept.unrouted_connections = 18446744073709551615ull;
  kept.routed_nets = 3;
  kept.unrouted_nets = 1;
  run.kept = kept;
  routing::CurveRealisationResult curves;
  curves.corners_considered = 4;
  curves.smallest_radius_nm = -5;
  curves.issues.push_back({"CURVE_X", "why"});
  run.curves = curves;
  routing::FinishingResult finishing;
  finishing.preview.vias.push_back(routing::RouteVia{});
  finishing.taut_refusal_codes = {{"A", 2}};
  // Three decimals, one very small and one negative, which must come back as exactly the same
  // doubles.
  finishing.curved_joins.push_back(routing::CurvedJoin{{5, 6}, 3, "fillet", 1.5e-20, -2.25, 0.125});
  finishing.output_hard_findings = 2;
  finishing.rolled_back = true;
  run.finishing = finishing;
  run.tidy = {1, 2, 18446744073709551615ull};
  run.blocking_codes = {"ROUTING_INTERNAL_ERROR", "boom"};
  routing::DeadTerminal dead;
  dead.footprint_index = 2;
  dead.pad = "U1:3";
  dead.net_id = -4;
  dead.pad_size = {100, 200};
  dead.has_nearest = true;
  dead.nearest_gap_nm = -9;
  run.dead_terminals = {dead};
  run.elapsed = std::chrono::milliseconds(1500);
  // Set away from its default so that the round trip can prove the configuration is not carried.
  run.config.clearance = 123;
  return run;
}

TEST(RunRecord, ARunWithoutOptionalPartsWritesTheSixMembersInOrder) {
  // Optional parts that are not set are left out altogether and not written as null. The other six
  // appear even in a default run, in this fixed order.
  EXPECT_EQ(TopKeys(RunRecordJson(ProductRun{})),
            (std::vector<std::string>{"format", "stages", "tidy", "blocking_codes", "dead_terminals", "elapsed"}));
}

TEST(RunRecord, RoundTripKeepsEveryCarriedMemberAndNotTheConfiguration) {
  const ProductRun written = FullRun();
  const std::string text = RunRecordJson(written);
  ProductRun read;
  std::string error;
  ASSERT_TRUE(ReadRunRecord(text, read, error)) << error;
  EXPECT_EQ(error, "");
  // Writing the run that was read must give the same text again. This covers all that the record
  // holds, including members with no comparison of their own below.
  EXPECT_EQ(RunRecordJson(read), text);
  EXPECT_EQ(read.stages, written.stages);
  EXPECT_EQ(read.hand_off, written.hand_off);
  EXPECT_EQ(read.later_stages, written.later_stages);
  EXPECT_EQ(read.tidy, written.tidy);
  // The kept copper and its counts travel; the routed board does not.
  EXPECT_EQ(read.kept, written.kept);
  EXPECT_FALSE(read.route);
  ASSERT_TRUE(read.comparison);
  EXPECT_EQ(read.comparison->unrouted_per_pass, written.comparison->unrouted_per_pass);
  EXPECT_EQ(read.comparison->order_per_pass, written.comparison->order_per_pass);
  ASSERT_TRUE(read.finishing);
  ASSERT_EQ(read.finishing->curved_joins.size(), 1u);
  EXPECT_EQ(read.finishing->curved_joins[0].largest_jump_per_mm, 1.5e-20);
  EXPECT_EQ(read.elapsed, written.elapsed);
  // The run read into began with default settings, and its clearance is still the default, not the
  // 123 of the written run.
  EXPECT_EQ(read.config.clearance, routing::RoutingConfig{}.clearance);
}

// Covers text that cannot be used as a record at all: an object without the format name, a value
// that is not an object, another format number, and broken JSON.
TEST(RunRecord, DocumentFailuresLeaveTheRunAsItWas) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{}", "not a run record of format pellmark-run-record-1"},
      {"[]", "not a run record"},
      {R"({"format":"pellmark-run-record-2"})", "not a run record of format pellmark-run-record-1"},
  };
  for (const Case& item : cases) {
    // Starts from a filled run, so that any member cleared or overwritten by the failed read would
    // change the text compared below.
    ProductRun run = FullRun();
    std::string error;
    EXPECT_FALSE(ReadRunRecord(item.text, run, error)) << item.text;
    EXPECT_EQ(error, item.error) << item.text;
    EXPECT_EQ(RunRecordJson(run), RunRecordJson(FullRun())) << item.text;
  }
  std::string parse_error;
  // Takes the wording from the parser itself, so the check covers the prefix and that the parser's
  // message is passed on, not the message's exact text.
  ASSERT_FALSE(json::ParseDocument("{x", &parse_error));
  ProductRun run;
  std::string error;
  EXPECT_FALSE(ReadRunRecord("{x", run, error));
  EXPECT_EQ(error, "not a run record: " + parse_error);
}

TEST(RunRecord, OptionalPartsAndMistypedMembers) {
  // Ends in a comma on purpose: each case adds its members and the closing brace.
  const std::string head = R"({"format":"pellmark-run-record-1",)";
  ProductRun run;
  std::string error;
  // For an optional part null means absent and is no error. The stages are not optional, so null
  // for them is refused at the end of this test.
  ASSERT_TRUE(ReadRunRecord(head + R"("hand_off":null})", run, error)) << error;
  EXPECT_FALSE(run.hand_off);
  // Defaults of a record without stages.
  EXPECT_EQ(run.stages, DefaultRunStages());

  // The fields are read into a run of their own: a mistyped member leaves
  // the caller's run whole, never half filled.
  run = FullRun();
  EXPECT_FALSE(ReadRunRecord(head + R"("hand_off":5})", run, error));
  EXPECT_EQ(error, "a field is not a record");
  EXPECT_EQ(RunRecordJson(run), RunRecordJson(FullRun()));

  // The first fault in reading order names the error, whatever the order in the text.
  EXPECT_FALSE(ReadRunRecord(head + R"("elapsed":"x","stages":{"ordering":true}})", run, error));
  EXPECT_EQ(error, "a field is not a number");
  EXPECT_FALSE(ReadRunRecord(head + R"("stages":null})", run, error));
  EXPECT_EQ(error, "a field is not a record");
}

TEST(RunRecord, ListsKeepOneEntryPerElement) {
  const std::string head = R"({"format":"pellmark-run-record-1",)";
  ProductRun run;
  std::string error;
  // One wrong element, the text "x", is enough to refuse the whole record.
  EXPECT_FALSE(ReadRunRecord(head + R"("comparison":{"order_per_pass":[6,"x",1]}})", run, error));
  EXPECT_EQ(error, "a field is not a number");

  // Read again on a copy of the document that carries no fault to see the values.
  ASSERT_TRUE(ReadRunRecord(head + R"("comparison":{}, "preview":1})", run, error)) << error;
  ASSERT_TRUE(run.comparison);
  EXPECT_EQ(run.comparison->passes, 1u);
  EXPECT_EQ(run.comparison->baseline.status, routing::RouteRunStatus::Blocked);

  // The first and last entries are acceptable with most members missing; the 7 between them is the
  // fault.
  EXPECT_FALSE(ReadRunRecord(head + R"("dead_terminals":[{"pad":"a"},7,{}]})", run, error));
  EXPECT_EQ(error, "a field is not a record");
}

}  // namespace
}  // namespace router::app
