/*
 * Holds the JSON forms of three things to a round trip: a run's progress with its copper
 * checkpoint, the live copper, and the grid stage's result. Sample builders fill the structures
 * with values that are easy to lose, such as the largest 64-bit numbers, and the tests write them,
 * read them back and compare. Broken text is tried as well, and there the readers differ: progress
 * and live copper fail whole and leave their targets alone, while the grid result is filled as far
 * as it can be and reports its fault through the error string.
 */
#include "app/records/run_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace router::app {
namespace {

// A fixed clock in nanoseconds, handed to the reader and writer in place of the real time, so that
// the ages in the text come out the same on each run.
constexpr std::int64_t kNow = 1'000'000'000'000;

routing::RoutingProgress SampleProgress() {
  routing::RoutingProgress progress;
  progress.stage = routing::RoutingStage::Routing;
  progress.completed = 4;
  progress.total = 9;
  progress.detail = "net GND";
  progress.phase = "grid";
  progress.route_stage = "grid";
  progress.connections_joined = 12;
  progress.connections_wanted = 40;
  progress.connections_routed = 3;
  // The largest 64-bit value: a reader that went through a double would round it and fail the
  // comparison.
  progress.copper_nm = 18446744073709551615ull;
  progress.attempts = {{1, 2, 3, 4, true}, {2, 1, 0, 9, false}};
  progress.attempts_without_gain = 1;
  progress.unit = "nets";
  routing::NetActivity started;
  started.net_id = 5;
  started.state = routing::NetActivityState::Routed;
  started.connections = 4294967295u;
  // The text holds ages in whole milliseconds, rounded down: 1'999'900 ns is written as 1, and the
  // 500'000 ns of the next line as 0.
  started.started = kNow - 1'999'900;
  started.finished = kNow - 500'000;
  routing::NetActivity waiting;
  // This net keeps its default times, which stand for not started and not finished and are written
  // as an age of -1 rather than as a real one.
  waiting.net_id = -1;
  progress.nets = {started, waiting};
  return progress;
}

TEST(ProgressRecord, WritesEveryMemberAndReadsItBack) {
  const CopperCheckpoint checkpoint{"ab12", 7};
  const std::string text = ProgressRecordJsonAt(SampleProgress(), checkpoint, kNow);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // also fixes the order of the first members.
  EXPECT_EQ(text.rfind(R"({"stage":2,"completed":4,"total":9,"detail":"net GND","phase":"grid",)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("started_ms_ago":1,"finished_ms_ago":0})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("started_ms_ago":-1,"finished_ms_ago":-1})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("copper_sha256":"ab12","copper_revision":7})"), std::string::npos) << text;

  routing::RoutingProgress read;
  CopperCheckpoint read_checkpoint;
  // Filled beforehand to show that a successful read clears the error.
  std::string error = "stale";
  // The text is read 5 ms after it was written. Ages count back from the reader's own clock, so
  // the times move along with it instead of returning to the instants in the sample.
  ASSERT_TRUE(ReadProgressRecordAt(text, read, error, &read_checkpoint, kNow + 5'000'000)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(read_checkpoint, checkpoint);
  routing::RoutingProgress expected = SampleProgress();
  // The age of 1 ms is taken from the reader's clock, so the 999'900 ns dropped in writing do not
  // come back.
  expected.nets[0].started = kNow + 5'000'000 - 1'000'000;  // whole milliseconds
  expected.nets[0].finished = kNow + 5'000'000;
  EXPECT_EQ(read.nets, expected.nets);
  EXPECT_EQ(read.copper_nm, expected.copper_nm);
  EXPECT_EQ(read.attempts, expected.attempts);
  EXPECT_EQ(read.unit, "nets");
  EXPECT_EQ(read.stage, routing::RoutingStage::Routing);
  EXPECT_EQ(read.route_stage, "grid");
  EXPECT_EQ(read.connections_joined, 12u);
  EXPECT_EQ(read.connections_wanted, 40u);

  routing::RoutingProgress defaults;
  // An empty record is valid and means the defaults: a member absent from the text is reset, not
  // left as the caller had it. The null checkpoint shows that a caller may do without one.
  defaults.unit = "changed";
  ASSERT_TRUE(ReadProgressRecordAt("{}", defaults, error, nullptr, kNow));
  EXPECT_EQ(defaults.unit, "connections attempted");
}

TEST(ProgressRecord, FailuresLeaveTheProgressAndCheckpointUnchanged) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A number outside its field's range gets the same message as something that is no number: 256
  // is one more than eight bits hold, and -1 does not fit an unsigned count.
  const Case cases[] = {
      {"[]", "not a progress record"},
      {R"({"nets":{}})", "a field is not a list"},
      {R"({"attempts":[1]})", "a field is not a record"},
      {R"({"nets":[{"state":256}]})", "a field is not a number"},
      {R"({"total":-1})", "a field is not a number"},
  };
  for (const Case& c : cases) {
    // Filled anew for each case, so that a partly applied read would show in the values checked
    // below.
    routing::RoutingProgress progress = SampleProgress();
    CopperCheckpoint checkpoint{"kept", 1};
    std::string error;
    EXPECT_FALSE(ReadProgressRecordAt(c.text, progress, error, &checkpoint, kNow)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(progress.detail, "net GND");
    EXPECT_EQ(checkpoint.copper_sha256, "kept");
  }
  routing::RoutingProgress progress;
  std::string error;
  // Only the start of the message is compared, since the JSON parser's own reason follows it.
  EXPECT_FALSE(ReadProgressRecord("{", progress, error, nullptr));
  EXPECT_EQ(error.rfind("not a progress record: ", 0), 0u) << error;
}

TEST(LiveCopper, RoundTripsClearsOnEmptyAndFailsWholeOnAnyFault) {
  routing::RoutingPreview copper;
  copper.segments = {{{1, 2}, {3, 4}, 0, 250000, 1}};
  copper.vias = {{{5, 5}, 600000, 300000, 1, 0, 1}};
  const std::string text = LiveCopperJson(copper);
  EXPECT_EQ(text.substr(0, 13), R"({"segments":[)");
  routing::RoutingPreview read;
  std::string error;
  ASSERT_TRUE(ReadLiveCopper(text, read, error));
  EXPECT_EQ(read.segments, copper.segments);
  EXPECT_EQ(read.vias, copper.vias);

  // The target still holds the segment and via read above, so this passes only if missing lists
  // empty it.
  ASSERT_TRUE(ReadLiveCopper("{}", read, error));
  EXPECT_TRUE(read.segments.empty());
  EXPECT_TRUE(read.vias.empty());

  // Numbers that would look valid if cut short: 4294967297 is 2^32 + 1 and would become net 1, and
  // 257 would become layer 1 in eight bits. Both have to be refused, not narrowed.
  for (const std::string bad : {R"({"vias":3})", R"({"segments":[{"net_id":4294967297}]})",
                                R"({"segments":[{"layer":257}],"vias":[]})"}) {
    routing::RoutingPreview kept = copper;
    EXPECT_FALSE(ReadLiveCopper(bad, kept, error)) << bad;
    EXPECT_EQ(kept.segments, copper.segments) << bad;
  }
  EXPECT_FALSE(ReadLiveCopper("nope", read, error));
  EXPECT_EQ(error.rfind("not live copper: ", 0), 0u) << error;
}

TEST(GridResultRecord, ADefaultResultWritesAll25MembersInOrder) {
  json::Value object = records::NewObject();
  records::Visit(records::Writer{records::MembersOf(object)}, routing::MazeTreeRouteResult{});
  const json::Members& members = records::MembersOf(object);
  std::vector<std::string> keys;
  for (const auto& member : members) keys.push_back(member.first);
  // Comparing the whole list fixes names, count and order together, so a member added to the
  // record or moved within it has to be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "poured_branches", "reserved_exits", "zugzwangs", "poured_net_names", "status", "scope",
                      "preview", "branch_metrics", "cleanup_metrics", "tidied_tracks", "cache_step_hits",
                      "cache_step_fills", "cache_via_hits", "cache_via_fills", "cache_raster_hits", "tidied_vias",
                      "net_rounds", "net_rounds_used", "net_rounds_recomputed", "routed_nets", "unrouted_nets", "nets",
                      "validation", "issues", "seed"}));
  // Enumerations are written as their numbers. The default status is Blocked, so reordering the
  // enumeration would change the meaning of stored records.
  EXPECT_EQ(json::Write(*json::Find(members, "status")), "3");
  // The validation's findings are stored under the key "issues", not under the field's own name.
  EXPECT_EQ(json::Write(*json::Find(members, "validation")), R"({"issues":[]})");
}

// Sets status and outcome to values other than their defaults, so that a member the reader skipped
// cannot pass as equal.
routing::MazeTreeRouteResult SampleResult() {
  routing::MazeTreeRouteResult result;
  result.status = routing::RouteRunStatus::Partial;
  result.zugzwangs = {{1, 2, 3, 4, 5}};
  result.poured_net_names = {"GND"};
  result.scope.net_ids = {9, 2, 5};  // kept in their stored order
  result.scope.issues = {{"SCOPE", "s", {}}};
  result.preview.segments = {{{1, 2}, {3, 4}, 0, 250000, 1}};
  result.branch_metrics.route_length_nm = 123;
  result.branch_metrics.runtime = std::chrono::nanoseconds(77);
  result.cleanup_metrics.shortcuts_accepted = 2;
  result.seed = 18446744073709551615ull;
  routing::NetTreeRouteRecord net;
  net.intent.net_id = 1;
  net.intent.terminals = {{0, 1, {5, 6}}, {2, 3, {7, 8}}};
  net.intent.branches = {{0, 1}};
  routing::FailedBranch failed;
  failed.branch_index = 0;
  failed.code = "ROUTING_NO_PATH";
  routing::MazeRouteResult::BlockingNet blocker;
  blocker.net_id = 4;
  blocker.refusals = 2;
  blocker.point = Point{3, 3};
  blocker.kind = "via";
  blocker.bounds = Bounds{1, 2, 3, 4, true};
  // One filled blocker and one at its defaults, so that a point and bounds that were never set
  // make the trip too.
  failed.blocked_by = {blocker, routing::MazeRouteResult::BlockingNet{}};
  // 255 is the highest layer that fits; the fault cases further down use 257 and 260.
  failed.refused_frontier = {{{10, 11}, 255}};
  net.failed_branches = {failed};
  net.outcome = routing::NetOutcome::NotRoutedBecausePoured;
  net.issues = {{"X", "y", {}}};
  result.nets = {net};
  result.validation.findings = {{"F", "f", {}}};
  result.issues = {{"I", "i", {}}};
  return result;
}

TEST(GridResultRecord, WrittenAndReadBackIsEqual) {
  json::Value object = records::NewObject();
  records::Visit(records::Writer{records::MembersOf(object)}, SampleResult());
  std::string error;
  // Goes through real text and the parser, not just the value tree, so the spelling of numbers is
  // tested as well.
  const std::optional<json::Value> parsed = json::ParseDocument(json::Write(object), &error);
  ASSERT_TRUE(parsed.has_value()) << error;
  routing::MazeTreeRouteResult read;
  // The error string is what tells of a fault here, so it has to be checked before the members
  // mean anything.
  records::FromValue(*parsed, read, error);
  EXPECT_EQ(error, "");
  const routing::MazeTreeRouteResult expected = SampleResult();
  EXPECT_EQ(read.status, expected.status);
  EXPECT_EQ(read.zugzwangs, expected.zugzwangs);
  EXPECT_EQ(read.scope.net_ids, expected.scope.net_ids);
  EXPECT_EQ(read.scope.issues, expected.scope.issues);
  EXPECT_EQ(read.preview, expected.preview);
  EXPECT_EQ(read.branch_metrics, expected.branch_metrics);
  EXPECT_EQ(read.cleanup_metrics, expected.cleanup_metrics);
  EXPECT_EQ(read.nets, expected.nets);
  EXPECT_EQ(read.validation.findings, expected.validation.findings);
  EXPECT_EQ(read.issues, expected.issues);
  EXPECT_EQ(read.seed, expected.seed);
}

TEST(GridResultRecord, MissingMembersKeepDefaultsAndWrongKindsReportTheFirstFault) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"scope":[]})", "a field is not a record"},
      {R"({"scope":{"selected_net_ids":[1,"two",3]}})", "a field is not a number"},
      {R"({"nets":[{"intent":{"terminals":[5,{"pad_index":2}],"branches":[{"second_terminal":1}]}}]})",
       "a field is not a record"},
      {R"({"nets":[{"failed_branches":[{"refused_frontier":[{"layer":257}]}]}]})", "a field is not a number"},
      {R"({"preview":{"segments":[{"layer":260}]}})", "a field is not a number"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<json::Value> parsed = json::ParseDocument(c.text, &error);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    routing::MazeTreeRouteResult read;
    records::FromValue(*parsed, read, error);
    EXPECT_EQ(error, c.error) << c.text;
    // A fault elsewhere in the record leaves members that the text does not name at their
    // defaults.
    EXPECT_EQ(read.status, routing::RouteRunStatus::Blocked) << c.text;
    EXPECT_EQ(read.seed, 0u);
  }
  std::string error;
  routing::MazeTreeRouteResult read;
  records::FromValue(*json::ParseDocument(R"({"scope":{"selected_net_ids":[1,"two",3]}})", nullptr), read, error);
  // A faulty element keeps its place with a default value: "two" becomes 0 and the 3 after it is
  // still read, so positions do not shift.
  EXPECT_EQ(read.scope.net_ids, (std::vector<std::int32_t>{1, 0, 3}));
  records::FromValue(
      *json::ParseDocument(R"({"nets":[{"intent":{"terminals":[5,{"pad_index":2}],"branches":[{"second_terminal":1}]}}]})",
                           nullptr),
      read, error);
  ASSERT_EQ(read.nets.size(), 1u);
  EXPECT_EQ(read.nets[0].outcome, routing::NetOutcome::Unrouted);
  EXPECT_FALSE(read.nets[0].connected);
  // The 5 is no terminal but still takes index 0 as a default one. Branches refer to terminals by
  // index, so dropping it would make second_terminal 1 point past the end.
  ASSERT_EQ(read.nets[0].intent.terminals.size(), 2u);
  EXPECT_EQ(read.nets[0].intent.terminals[1].pad_index, 2u);
  EXPECT_EQ(read.nets[0].intent.branches[0].second_terminal, 1u);
}

}  // namespace
}  // namespace router::app
