#include "pipeline/rip_up_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/copper_text.h"
#include "pipeline_test_support.h"

namespace router::pipeline {
namespace {

RipUpTransactionInput SampleInput() {
  RipUpTransactionInput input;
  input.queue_depth = 3;
  input.queue_capacity = 2;
  input.connections_wanted = 40;
  input.conductor_pitch = -1600000;
  routing::UnroutedConnection& c = input.connection;
  c.net_id = 7;
  c.net_name = "odd\nname refused";
  c.from_pad = "U1-3";
  c.to_pad = "";
  c.from = {-5, 6};
  c.to = {700, -800};
  c.length_nm = 9;
  c.code = "ROUTING_SEARCH_EXHAUSTED";
  c.blockers_met = true;
  c.conductors_across = 4;
  c.near_from = 1;
  c.near_to = 2;
  routing::BlockingNet point_blocker;
  point_blocker.net_id = 5;
  point_blocker.name = "N5";
  point_blocker.conductors = 3;
  point_blocker.refusal_point = Point{11, -12};
  point_blocker.source = "track arc";
  routing::BlockingNet box_blocker;
  box_blocker.net_id = -2;
  box_blocker.bounds = {1, 2, 3, 4, true};
  box_blocker.source = "via";
  c.blockers = {point_blocker, box_blocker};
  return input;
}

void ExpectSameInput(const RipUpTransactionInput& a, const RipUpTransactionInput& b) {
  EXPECT_EQ(a.queue_depth, b.queue_depth);
  EXPECT_EQ(a.queue_capacity, b.queue_capacity);
  EXPECT_EQ(a.connections_wanted, b.connections_wanted);
  EXPECT_EQ(a.conductor_pitch, b.conductor_pitch);
  const routing::UnroutedConnection& x = a.connection;
  const routing::UnroutedConnection& y = b.connection;
  EXPECT_EQ(x.net_id, y.net_id);
  EXPECT_EQ(x.net_name, y.net_name);
  EXPECT_EQ(x.from_pad, y.from_pad);
  EXPECT_EQ(x.to_pad, y.to_pad);
  EXPECT_EQ(x.from, y.from);
  EXPECT_EQ(x.to, y.to);
  EXPECT_EQ(x.length_nm, y.length_nm);
  EXPECT_EQ(x.code, y.code);
  EXPECT_EQ(x.blockers_met, y.blockers_met);
  EXPECT_EQ(x.conductors_across, y.conductors_across);
  EXPECT_EQ(x.near_from, y.near_from);
  EXPECT_EQ(x.near_to, y.near_to);
  ASSERT_EQ(x.blockers.size(), y.blockers.size());
  for (std::size_t i = 0; i < x.blockers.size(); ++i) {
    EXPECT_EQ(x.blockers[i].net_id, y.blockers[i].net_id);
    EXPECT_EQ(x.blockers[i].name, y.blockers[i].name);
    EXPECT_EQ(x.blockers[i].conductors, y.blockers[i].conductors);
    EXPECT_EQ(x.blockers[i].refusal_point, y.blockers[i].refusal_point);
    EXPECT_EQ(x.blockers[i].source, y.blockers[i].source);
    EXPECT_EQ(x.blockers[i].bounds.valid, y.blockers[i].bounds.valid);
    EXPECT_EQ(x.blockers[i].bounds.min_x, y.blockers[i].bounds.min_x);
    EXPECT_EQ(x.blockers[i].bounds.max_y, y.blockers[i].bounds.max_y);
  }
}

RipUpTransactionOutcome SampleOutcome(const Board& root) {
  RipUpTransactionOutcome outcome;
  outcome.attempts_made = 2;
  outcome.repeated = 1;
  outcome.scoped_validation_checks = 5;
  outcome.refused_cells.resize(3);
  CombinedRipUpAttempt first;
  first.wanted_net = 3;
  first.blocker_nets = {5, -7};
  first.joined_before = 10;
  first.joined_after = 11;
  first.accepted = true;
  first.depth = 1;
  first.open_before = 4;
  first.open_after = 3;
  first.displaced_nets = {9};
  first.cut_tracks = 6;
  first.bridge_tried = true;
  first.refusal = "refused\nrefused";
  first.joint = "2 join(s), 10 node(s), 0 replan(s)";
  CombinedRipUpAttempt second;  // no blockers, no displaced nets, empty texts
  second.wanted_net = -1;
  outcome.attempts = {first, second};
  Board kept = root;
  kept.tracks.push_back({{0, 0}, {10, 0}, 200, "F.Cu", 1, "A"});
  kept.vias.push_back({{10, 0}, 600, 300, {}, 1, "A"});
  outcome.positions = {CanonicalCopper(kept, Board{}), "", "refused\n"};
  outcome.accepted = kept;
  return outcome;
}

TEST(RipUpTexts, EmptyOutcomeIsExactlyTheMagicLineCountsAndRefused) {
  EXPECT_EQ(SerialiseRipUpOutcome(RipUpTransactionOutcome{}, Board{}),
            "router-rip-up-outcome 1\nattempts_made 0\nrepeated 0\nattempts 0\npositions 0\nrefused\n");
}

TEST(RipUpTexts, AttemptsAreWrittenAsBlocks) {
  RipUpTransactionOutcome outcome;
  CombinedRipUpAttempt attempt;
  attempt.wanted_net = 4;
  attempt.blocker_nets = {5, 7};
  outcome.attempts.push_back(attempt);
  EXPECT_EQ(SerialiseRipUpOutcome(outcome, Board{}),
            "router-rip-up-outcome 1\nattempts_made 0\nrepeated 0\nattempts 1\n"
            "attempt 25\n4 5,7 0 0 0 0 0 0 - 0 0 0\n"
            "refusal 0\n\nbridge_refusal 0\n\njoint 0\n\n"
            "positions 0\nrefused\n");
}

TEST(RipUpTexts, InputRoundTrips) {
  const RipUpTransactionInput input = SampleInput();
  const std::optional<RipUpTransactionInput> read = ParseRipUpInput(SerialiseRipUpInput(input));
  ASSERT_TRUE(read.has_value());
  ExpectSameInput(*read, input);
}

TEST(RipUpTexts, OutcomeRoundTripsWithBlocksHoldingLineFeedsAndTheWordRefused) {
  const Board root = testing::BoardWithNets({"A"});
  const RipUpTransactionOutcome outcome = SampleOutcome(root);
  const std::string text = SerialiseRipUpOutcome(outcome, root);
  const std::optional<RipUpTransactionOutcome> read = ParseRipUpOutcome(text, root);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->attempts_made, 2u);
  EXPECT_EQ(read->repeated, 1u);
  EXPECT_EQ(read->scoped_validation_checks, 0u);
  EXPECT_TRUE(read->refused_cells.empty());
  EXPECT_EQ(read->positions, outcome.positions);
  ASSERT_EQ(read->attempts.size(), 2u);
  const CombinedRipUpAttempt& a = read->attempts[0];
  EXPECT_EQ(a.wanted_net, 3);
  EXPECT_EQ(a.blocker_nets, (std::vector<std::int32_t>{5, -7}));
  EXPECT_EQ(a.joined_before, 10u);
  EXPECT_EQ(a.joined_after, 11u);
  EXPECT_TRUE(a.accepted);
  EXPECT_EQ(a.depth, 1u);
  EXPECT_EQ(a.open_before, 4u);
  EXPECT_EQ(a.open_after, 3u);
  EXPECT_EQ(a.displaced_nets, (std::vector<std::int32_t>{9}));
  EXPECT_EQ(a.cut_tracks, 6u);
  EXPECT_TRUE(a.bridge_tried);
  EXPECT_FALSE(a.bridged);
  EXPECT_EQ(a.refusal, "refused\nrefused");
  EXPECT_EQ(a.joint, outcome.attempts[0].joint);
  EXPECT_TRUE(read->attempts[1].blocker_nets.empty());
  EXPECT_EQ(read->attempts[1].wanted_net, -1);
  ASSERT_TRUE(read->accepted.has_value());
  EXPECT_EQ(OrderedCopper(*read->accepted), OrderedCopper(*outcome.accepted));
  EXPECT_EQ(read->accepted->tracks[0].net_name, "A");
  EXPECT_EQ(SerialiseRipUpOutcome(*read, root), text);
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The kept copper comes after the positions, which may hold the same lines.
std::string ReplaceLast(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.rfind(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(RipUpTexts, ReadersRefuseDamagedOrHostileTexts) {
  const std::string input = SerialiseRipUpInput(SampleInput());
  const Board root = testing::BoardWithNets({"A"});
  const std::string outcome = SerialiseRipUpOutcome(SampleOutcome(root), root);
  std::string crlf_outcome = SerialiseRipUpOutcome(RipUpTransactionOutcome{}, root);
  crlf_outcome = Replace(crlf_outcome, "1\n", "1\r\n");

  struct Case {
    const char* what;
    std::string input;    // empty: not an input case
    std::string outcome;  // empty: not an outcome case
  };
  const std::vector<Case> cases = {
      {"carriage returns", Replace(input, "1\n", "1\r\n"), crlf_outcome},
      {"a sign on an unsigned field", Replace(input, "\n3 2 40", "\n+3 2 40"),
       Replace(outcome, "attempts_made 2", "attempts_made -2")},
      {"a negative count", Replace(input, "blockers 2", "blockers -1"), Replace(outcome, "positions 3", "positions -3")},
      {"a count beyond the records", Replace(input, "blockers 2", "blockers 18446744073709551615"),
       Replace(outcome, "attempts 2", "attempts 18446744073709551615")},
      {"a block longer than the text", Replace(input, "code 24", "code 18446744073709551615"),
       Replace(outcome, "joint 34", "joint 9000000000000000000")},
      {"a queue deeper than allowed", Replace(input, "\n3 2 40", "\n65 2 40"), ""},
      {"a queue capacity beyond the bound", Replace(input, "\n3 2 40", "\n3 1000001 40"), ""},
      {"a net beyond 32 bits", Replace(input, "\n7 -5 6", "\n2147483648 -5 6"),
       Replace(outcome, "\n3 5,-7", "\n3 5,4294967296")},
      {"an empty part in a net list", "", Replace(outcome, "\n3 5,-7", "\n3 5,,-7")},
      {"a wrong key", Replace(input, "from_pad", "from_pod"), Replace(outcome, "repeated", "repeat")},
      {"neither accepted nor refused", "", SerialiseRipUpOutcome(RipUpTransactionOutcome{}, root).substr(0, 74)},
      {"copper that does not read whole", "", ReplaceLast(outcome, "T 0 0 10 0 200 F.Cu 1", "T 0 0 10 0 200 F.Cu x")},
  };
  for (const Case& c : cases) {
    if (!c.input.empty()) {
      EXPECT_FALSE(ParseRipUpInput(c.input).has_value()) << c.what;
    }
    if (!c.outcome.empty()) {
      EXPECT_FALSE(ParseRipUpOutcome(c.outcome, root).has_value()) << c.what;
    }
  }
  // The bounds themselves are readable.
  EXPECT_TRUE(ParseRipUpInput(Replace(input, "\n3 2 40", "\n64 1000000 40")).has_value());
}

TEST(RipUpTexts, FingerprintFollowsTheRoutingSettingsOnly) {
  const routing::RoutingConfig base;
  const std::string fingerprint = RoutingConfigFingerprint(base);
  EXPECT_EQ(fingerprint, RoutingConfigFingerprint(base));
  EXPECT_NE(fingerprint.find('-'), std::string::npos);

  routing::RoutingConfig seeded = base;
  seeded.seed = 99;
  seeded.refusal_history_cost = 7;
  seeded.search_box_margin = 123;
  EXPECT_EQ(RoutingConfigFingerprint(seeded), fingerprint);

  routing::RoutingConfig layer_off = base;
  layer_off.stackup = routing::RoutingStackup({"F.Cu", "B.Cu"}, {true, false});
  EXPECT_NE(RoutingConfigFingerprint(layer_off), fingerprint);

  routing::RoutingConfig area = base;
  area.area_rules.push_back({"Keep", {{0, 0}, {1, 0}, {0, 1}}, std::nullopt, 5, std::nullopt});
  EXPECT_NE(RoutingConfigFingerprint(area), fingerprint);
  routing::RoutingConfig area_width = area;
  area_width.area_rules[0].track_width_min = 6;
  EXPECT_NE(RoutingConfigFingerprint(area_width), RoutingConfigFingerprint(area));
}

}  // namespace
}  // namespace router::pipeline
