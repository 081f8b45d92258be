/*
 * Checks the text forms of a rip-up request and its outcome, and the fingerprint of a routing
 * configuration. Sample values go through a writer and back through its reader, and damaged copies
 * of the same texts must make the readers return nothing. An outcome is written and read against a
 * root board, and both calls take the same one. The fingerprint tests run tables of single changes
 * through ExpectFingerprints. Static assertions tie the length of those tables to the number of
 * members, so a new configuration member stops the build until it has a row.
 */
#include "pipeline/rip_up_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/aggregate_fields.h"
#include "pipeline/copper_text.h"
#include "pipeline_test_support.h"

namespace router::pipeline {
namespace {

// The values are chosen to show a mix-up: neighbouring numbers differ, coordinates are negative,
// one pad name is empty, and the net name holds a line feed that would cut it in two for a reader
// going line by line. The refusal cases search the written text for pieces such as "3 2 40", "7 -5
// 6" and "code 24", so a value changed here has to be changed there too.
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
  // This blocker has a refusal point and keeps the default bounds; the next one has bounds and
  // keeps the default refusal point, name and conductor count. Together they take both kinds of
  // place through the text.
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

// Compares member by member with EXPECT, so one run reports each differing field by name instead
// of stopping at the first.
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
  EXPECT_EQ(a.known_positions, b.known_positions);
  // The loop indexes both lists by the length of the first, so unequal lengths must end the
  // comparison here. ASSERT_EQ returns from this helper alone; the calling test carries on.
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

// Builds an accepted outcome with one full attempt and one nearly empty one. The added copper is
// on net 1 under the name A, so the root passed in must have that net.
RipUpTransactionOutcome SampleOutcome(const Board& root) {
  RipUpTransactionOutcome outcome;
  outcome.attempts_made = 2;
  outcome.repeated = 1;
  // Neither this count nor the refused cells below are part of the text. They are set here so that
  // the round trip can show them coming back as 0 and empty.
  outcome.scoped_validation_checks = 5;
  outcome.refused_cells.resize(3);
  CombinedRipUpAttempt first;
  first.wanted_net = 3;
  // The negative number shows that a net list keeps its signs; it is written as "5,-7", which two
  // refusal cases search for.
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
  // The second line of this text is the word that closes a refused outcome. A reader that looked
  // for that word, instead of using the block's length, would stop in the middle of the attempt.
  first.refusal = "refused\nrefused";
  // This text is 34 characters long, and a refusal case searches for "joint 34", so new wording of
  // another length must be carried over there.
  first.joint = "2 join(s), 10 node(s), 0 replan(s)";
  CombinedRipUpAttempt second;  // no blockers, no displaced nets, empty texts
  second.wanted_net = -1;
  outcome.attempts = {first, second};
  // The copper goes on a copy; root stays without it and serves the caller as the base for both
  // writing and reading.
  Board kept = root;
  kept.tracks.push_back({{0, 0}, {10, 0}, 200, "F.Cu", 1, "A"});
  kept.vias.push_back({{10, 0}, 600, 300, {}, 1, "A"});
  // The first position holds the same track line as the accepted board, the second is empty and
  // the third is the closing line of a refused outcome. A reader therefore cannot find where a
  // position ends by looking for a line feed or a known word.
  outcome.positions = {CanonicalCopper(kept, Board{}), "", "refused\n"};
  outcome.accepted = kept;
  return outcome;
}

// An outcome without an accepted board ends in "refused", even when there were no attempts. A
// refusal case cuts this text at a fixed length, so a change of layout here moves that cut as
// well.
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
  // The number after a block's key is the length of its content, without the line feed that closes
  // it: "4 5,7 0 0 0 0 0 0 - 0 0 0" has 25 characters. The dash stands for the empty list of
  // displaced nets, so the line keeps its twelve fields when split at spaces. An empty text is
  // still a full block: length 0, a line feed, no content, and the closing line feed.
  EXPECT_EQ(SerialiseRipUpOutcome(outcome, Board{}),
            "router-rip-up-outcome 1\nattempts_made 0\nrepeated 0\nattempts 1\n"
            "attempt 25\n4 5,7 0 0 0 0 0 0 - 0 0 0\n"
            "refusal 0\n\nbridge_refusal 0\n\njoint 0\n\n"
            "positions 0\nrefused\n");
}

// The known positions' section comes only with known positions, so a
// request without them is the text an earlier reader takes.
TEST(RipUpTexts, InputRoundTripsWithAndWithoutKnownPositions) {
  RipUpTransactionInput input = SampleInput();
  const std::string bare = SerialiseRipUpInput(input);
  // The whole text is searched, so no name or code in the sample may contain this word itself.
  EXPECT_EQ(bare.find("known"), std::string::npos);
  // A known position is 64 lowercase hexadecimal digits. The refusal cases try the two near
  // misses, 63 digits and a capital letter.
  input.known_positions = {std::string(64, 'a'), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
  const std::string known = SerialiseRipUpInput(input);
  // The section is added at the end: everything before it must be the same, byte for byte, as in
  // the text without known positions.
  EXPECT_EQ(known.substr(0, bare.size()), bare);
  for (const RipUpTransactionInput& expected : {SampleInput(), input}) {
    const std::optional<RipUpTransactionInput> read = ParseRipUpInput(SerialiseRipUpInput(expected));
    // The next line dereferences the result, so a refused text has to end the test here.
    ASSERT_TRUE(read.has_value());
    ExpectSameInput(*read, expected);
  }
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
  // The second attempt's blocker list is written as a dash and must come back as no nets at all,
  // not as one net.
  EXPECT_TRUE(read->attempts[1].blocker_nets.empty());
  EXPECT_EQ(read->attempts[1].wanted_net, -1);
  ASSERT_TRUE(read->accepted.has_value());
  EXPECT_EQ(OrderedCopper(*read->accepted), OrderedCopper(*outcome.accepted));
  EXPECT_EQ(read->accepted->tracks[0].net_name, "A");
  // Writing the read outcome again must give the same text. This also covers written fields that
  // are not compared above, such as the remaining numbers and the empty texts of the second
  // attempt.
  EXPECT_EQ(SerialiseRipUpOutcome(*read, root), text);
}

// Changes the first match only, in a copy of the text. A pattern that is not found is a test
// failure, since the case would otherwise run on an undamaged text; the check before replace keeps
// std::string from throwing for a position past the end.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The kept copper comes after the positions, which may hold the same lines.
std::string ReplaceLast(std::string text, std::string_view from, std::string_view to) {
  // In the sample outcome the first match lies inside a position, which may be any text at all, so
  // damage there need not be refused. The last match lies in the accepted board's copper, which
  // the reader has to take apart.
  const std::size_t at = text.rfind(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(RipUpTexts, ReadersRefuseDamagedOrHostileTexts) {
  // The damaged texts are made from the valid ones built here, each with a single change, so a
  // refusal can be put down to that change.
  const std::string input = SerialiseRipUpInput(SampleInput());
  RipUpTransactionInput knowing = SampleInput();
  knowing.known_positions = {std::string(64, 'b'), std::string(64, 'c')};
  const std::string known = SerialiseRipUpInput(knowing);
  const Board root = testing::BoardWithNets({"A"});
  const std::string outcome = SerialiseRipUpOutcome(SampleOutcome(root), root);
  std::string crlf_outcome = SerialiseRipUpOutcome(RipUpTransactionOutcome{}, root);
  // The counts of an empty outcome are all 0, so the only "1\n" in its text is the end of the
  // magic line.
  crlf_outcome = Replace(crlf_outcome, "1\n", "1\r\n");

  // One kind of damage, tried on the request, on the outcome or on both. The description is
  // printed when a reader accepts the text all the same.
  struct Case {
    const char* what;
    std::string input;    // empty: not an input case
    std::string outcome;  // empty: not an outcome case
  };
  // 18446744073709551615 is the largest unsigned 64-bit number: a reader must not make room for
  // that many records, and adding it as a length to a place in the text would wrap round.
  // 9000000000000000000 still fits a signed 64-bit number. Blocker nets are signed 32-bit, and
  // 4294967296 would turn into 0 if it were cut to that size. The 74 characters kept from the
  // empty outcome are its first five lines, 24 + 16 + 11 + 11 + 12, so just the closing word is
  // gone.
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
      {"a known position that is no digest", Replace(known, std::string(64, 'c'), std::string(63, 'c') + "C"), ""},
      {"a known position cut short", Replace(known, std::string(64, 'c'), std::string(63, 'c')), ""},
      {"more known positions than the text holds", Replace(known, "known 2", "known 3"), ""},
  };
  // An empty string is skipped, not counted as a refused text. The table has a queue depth of 65
  // and a capacity of 1000001 refused; the check after the loop sets them to 64 and 1000000 and
  // expects a value, which fixes both limits exactly.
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

// One member of a configuration changed, and whether routes may differ by it.
struct MemberChange {
  // Used for failure messages alone; nothing checks that it matches the member the function
  // changes.
  const char* member;
  // Must set something other than the base's value, or a row that decides routes fails for having
  // the base's fingerprint. The lambdas capture nothing, so they convert to a plain function
  // pointer.
  void (*change)(routing::RoutingConfig&);
  // When false, the row asserts the opposite: the fingerprint must stay exactly the base's.
  bool decides_routes;
};

// A pointer to an object that does not exist: the fingerprint only looks at
// whether a run object is given, never into it.
template <typename T>
T* Borrowed() {
  // Address 64 is not null and is a multiple of the usual alignments. The result may be copied and
  // compared with null, but not dereferenced or deleted.
  return reinterpret_cast<T*>(std::uintptr_t{64});
}

// Each change gives a fingerprint of its own when it decides routes, else the
// base's fingerprint.
void ExpectFingerprints(const routing::RoutingConfig& base, std::span<const MemberChange> changes) {
  const std::string plain = RoutingConfigFingerprint(base);
  // The base's fingerprint is entered first, so a change that has no effect collides with
  // "(unchanged)" in the same way as two changes that collide with each other.
  std::map<std::string, std::string> seen{{plain, "(unchanged)"}};
  for (const MemberChange& change : changes) {
    // Each row starts from a fresh copy, so changes do not add up and a failure belongs to one
    // member.
    routing::RoutingConfig changed = base;
    change.change(changed);
    const std::string fingerprint = RoutingConfigFingerprint(changed);
    // Such a row must not reach the map: its fingerprint equals the base's, which is already
    // there, and would be reported as a collision.
    if (!change.decides_routes) {
      EXPECT_EQ(fingerprint, plain) << change.member;
      continue;
    }
    // emplace leaves an existing entry alone and returns it, so the message can name the earlier
    // change that gave the same fingerprint.
    const auto [at, added] = seen.emplace(fingerprint, change.member);
    EXPECT_TRUE(added) << change.member << " gives the fingerprint of " << at->second;
  }
}

TEST(RipUpTexts, FingerprintChangesWithEveryMemberThatDecidesARoute) {
  using routing::RoutingConfig;
  // The switch use_legality_cache and the number refusal_history_cost count towards the
  // fingerprint, while the objects behind legality_cache and refusal_history do not. Worker and
  // thread counts, the event limit and the memory bound must leave it unchanged too, so runs that
  // differ in these alone share one fingerprint.
  const MemberChange changes[] = {
      {"grid_step", [](RoutingConfig& c) { c.grid_step = 250000; }, true},
      {"search_box_margin", [](RoutingConfig& c) { c.search_box_margin = 123; }, true},
      {"output_quantum", [](RoutingConfig& c) { c.output_quantum = 10; }, true},
      {"trace_width", [](RoutingConfig& c) { c.trace_width = 200000; }, true},
      {"clearance", [](RoutingConfig& c) { c.clearance = 200000; }, true},
      {"hole_clearance", [](RoutingConfig& c) { c.hole_clearance = 1; }, true},
      {"edge_clearance", [](RoutingConfig& c) { c.edge_clearance = 500000; }, true},
      {"smd_exit", [](RoutingConfig& c) { c.smd_exit.side_exit_pads = 2; }, true},
      {"via_diameter", [](RoutingConfig& c) { c.via_diameter = 700000; }, true},
      {"via_drill", [](RoutingConfig& c) { c.via_drill = 300000; }, true},
      {"via_cost", [](RoutingConfig& c) { c.via_cost = 1; }, true},
      {"escape_via_cost", [](RoutingConfig& c) { c.escape_via_cost = 5; }, true},
      {"escape_via_margin", [](RoutingConfig& c) { c.escape_via_margin = 0; }, true},
      {"allow_vias_on_pads", [](RoutingConfig& c) { c.allow_vias_on_pads = true; }, true},
      {"via_in_pad", [](RoutingConfig& c) { c.via_in_pad.mode = 1; }, true},
      {"maximum_expansions", [](RoutingConfig& c) { c.maximum_expansions = 1; }, true},
      {"commit_with_violations", [](RoutingConfig& c) { c.commit_with_violations = true; }, true},
      {"retry_multiple", [](RoutingConfig& c) { c.retry_multiple = 3; }, true},
      {"surface_pads_block_search", [](RoutingConfig& c) { c.surface_pads_block_search = false; }, true},
      {"gap_capacity_per_layer", [](RoutingConfig& c) { c.gap_capacity_per_layer = true; }, true},
      {"crossing_cost", [](RoutingConfig& c) { c.crossing_cost = 0; }, true},
      {"spread_layer_change_vias", [](RoutingConfig& c) { c.spread_layer_change_vias = true; }, true},
      {"spread_vias_across_portals", [](RoutingConfig& c) { c.spread_vias_across_portals = true; }, true},
      {"widen_via_hops", [](RoutingConfig& c) { c.widen_via_hops = true; }, true},
      {"terminal_access_rings", [](RoutingConfig& c) { c.terminal_access_rings = 2; }, true},
      {"angle_policy", [](RoutingConfig& c) { c.angle_policy = routing::AnglePolicy::Octilinear; }, true},
      {"poured_nets", [](RoutingConfig& c) { c.poured_nets = {"GND"}; }, true},
      {"zugzwang_reservation", [](RoutingConfig& c) { c.zugzwang_reservation = true; }, true},
      {"net_workers", [](RoutingConfig& c) { c.net_workers = 16; }, false},
      {"join_net_copper", [](RoutingConfig& c) { c.join_net_copper = true; }, true},
      {"pad_fanouts", [](RoutingConfig& c) { c.pad_fanouts = {{1, 2, {3, 4}}}; }, true},
      {"join_package_pins", [](RoutingConfig& c) { c.join_package_pins = true; }, true},
      {"maximum_events", [](RoutingConfig& c) { c.maximum_events = 5; }, false},
      {"pattern_routing", [](RoutingConfig& c) { c.pattern_routing = true; }, true},
      {"diagonal_search", [](RoutingConfig& c) { c.diagonal_search = false; }, true},
      {"fine_grid_retries", [](RoutingConfig& c) { c.fine_grid_retries = 0; }, true},
      {"fine_grid_retry_expansions", [](RoutingConfig& c) { c.fine_grid_retry_expansions = 9; }, true},
      {"minimum_grid_step", [](RoutingConfig& c) { c.minimum_grid_step = 50000; }, true},
      {"obstacle_detour", [](RoutingConfig& c) { c.obstacle_detour = false; }, true},
      {"realisation_order", [](RoutingConfig& c) { c.realisation_order = 1; }, true},
      {"exact_obstacle_shapes", [](RoutingConfig& c) { c.exact_obstacle_shapes = false; }, true},
      {"seed", [](RoutingConfig& c) { c.seed = 99; }, true},
      {"stackup", [](RoutingConfig& c) { c.stackup = routing::RoutingStackup({"F.Cu", "B.Cu"}, {true, false}); },
       true},
      {"net_rules", [](RoutingConfig& c) { c.net_rules = {{}, {1, 0, 0, 0}}; }, true},
      {"pair_clearances", [](RoutingConfig& c) { c.pair_clearances = {{"p", {1}, {2}, 3}}; }, true},
      {"hole_spacings", [](RoutingConfig& c) { c.hole_spacings = {{false, false, 1}}; }, true},
      {"area_rules", [](RoutingConfig& c) { c.area_rules = {{"a", {}, std::nullopt, std::nullopt, std::nullopt}}; },
       true},
      {"keepouts", [](RoutingConfig& c) { c.keepouts.emplace_back(); }, true},
      {"use_legality_cache", [](RoutingConfig& c) { c.use_legality_cache = false; }, true},
      {"broad_phase", [](RoutingConfig& c) { c.broad_phase = Borrowed<compute::BroadPhaseBackend>(); }, false},
      {"legality_cache", [](RoutingConfig& c) { c.legality_cache = Borrowed<routing::LegalityCache>(); }, false},
      {"refusal_history_cost", [](RoutingConfig& c) { c.refusal_history_cost = 7; }, true},
      {"refusal_history", [](RoutingConfig& c) { c.refusal_history = Borrowed<routing::RefusalHistory>(); }, false},
      {"search_chain", [](RoutingConfig& c) { c.search_chain = Borrowed<routing::SearchChainLog>(); }, false},
      {"search_memo", [](RoutingConfig& c) { c.search_memo = Borrowed<routing::SearchMemo>(); }, false},
      {"prefill_threads", [](RoutingConfig& c) { c.prefill_threads = 3; }, false},
      {"plan_reserved_later_nets", [](RoutingConfig& c) { c.plan_reserved_later_nets = true; }, false},
      {"search_ahead_memory_bytes", [](RoutingConfig& c) { c.search_ahead_memory_bytes = 1; }, false},
  };
  // A member added to RoutingConfig needs a row here, and, when it can change
  // a route, a place in the fingerprint.
  static_assert(std::extent_v<decltype(changes)> == AggregateFieldCount<RoutingConfig>());
  // The base is a default configuration, so the value in a row that decides routes has to differ
  // from that member's default.
  ExpectFingerprints(RoutingConfig{}, changes);
}

TEST(RipUpTexts, FingerprintChangesWithEveryPartOfTheRecordsItHolds) {
  using routing::RoutingConfig;
  // The rows below index straight into these lists, net_rules[1] and element 0 of the others, so
  // the records must exist before a change is applied. This is also why the table runs on this
  // base and not on a default configuration.
  RoutingConfig base;
  // The first rule keeps its defaults and the rows change the second, so a fingerprint that took
  // in only the first entry would fail.
  base.net_rules = {{}, {100, 200, 300, 400}};
  base.pair_clearances = {{"pair", {1, 2}, {3}, 500}};
  base.hole_spacings = {{false, false, 600}};
  // The clearance and the largest via diameter are set and the smallest track width is not. The
  // rows can then test both directions: the clearance goes from 700 to none, the width from none
  // to 1.
  base.area_rules = {{"area", {{0, 0}, {10, 0}, {0, 10}}, 700, std::nullopt, 800}};
  base.pad_fanouts = {{1, 2, {3, 4}}};
  // The label and the name are chosen for the table's last row. "label" with "name" and
  // "labelname" with an empty name join to the same characters, so the fingerprint must also
  // depend on where one text ends and the next begins.
  base.keepouts = {{{"F.Cu"}, {{0, 0}, {10, 0}, {0, 10}}, {}, "label", "name", true, true, false, "U1"}};
  // Each row changes one part of one record, as small as moving a polygon's corner from (0, 10) to
  // (0, 11). The flags are flipped from what the base holds, so turning a flag round in the base
  // means turning round its row as well.
  const MemberChange changes[] = {
      {"smd_exit.either_end", [](RoutingConfig& c) { c.smd_exit.either_end = false; }, true},
      {"smd_exit.side_exit_pads", [](RoutingConfig& c) { c.smd_exit.side_exit_pads = 0; }, true},
      {"via_in_pad.mode", [](RoutingConfig& c) { c.via_in_pad.mode = 1; }, true},
      {"via_in_pad.grid_arrays", [](RoutingConfig& c) { c.via_in_pad.grid_arrays = false; }, true},
      {"via_in_pad.exposed_pads", [](RoutingConfig& c) { c.via_in_pad.exposed_pads = false; }, true},
      {"via_in_pad.leaded_and_no_lead", [](RoutingConfig& c) { c.via_in_pad.leaded_and_no_lead = true; }, true},
      {"via_in_pad.chips", [](RoutingConfig& c) { c.via_in_pad.chips = true; }, true},
      {"via_in_pad.fill_drill_min", [](RoutingConfig& c) { c.via_in_pad.fill_drill_min = 1; }, true},
      {"via_in_pad.fill_drill_max", [](RoutingConfig& c) { c.via_in_pad.fill_drill_max = 1; }, true},
      {"net_rules.width", [](RoutingConfig& c) { c.net_rules[1].width = 1; }, true},
      {"net_rules.clearance", [](RoutingConfig& c) { c.net_rules[1].clearance = 1; }, true},
      {"net_rules.via_diameter", [](RoutingConfig& c) { c.net_rules[1].via_diameter = 1; }, true},
      {"net_rules.via_drill", [](RoutingConfig& c) { c.net_rules[1].via_drill = 1; }, true},
      {"pair_clearances.name", [](RoutingConfig& c) { c.pair_clearances[0].name = "other"; }, true},
      {"pair_clearances.first", [](RoutingConfig& c) { c.pair_clearances[0].first = {1}; }, true},
      {"pair_clearances.second", [](RoutingConfig& c) { c.pair_clearances[0].second = {2, 3}; }, true},
      {"pair_clearances.clearance", [](RoutingConfig& c) { c.pair_clearances[0].clearance = 1; }, true},
      {"hole_spacings.vias_only", [](RoutingConfig& c) { c.hole_spacings[0].vias_only = true; }, true},
      {"hole_spacings.different_nets", [](RoutingConfig& c) { c.hole_spacings[0].different_nets = true; }, true},
      {"hole_spacings.minimum", [](RoutingConfig& c) { c.hole_spacings[0].minimum = 1; }, true},
      {"area_rules.name", [](RoutingConfig& c) { c.area_rules[0].name = "other"; }, true},
      {"area_rules.polygon", [](RoutingConfig& c) { c.area_rules[0].polygon[2] = {0, 11}; }, true},
      {"area_rules.clearance", [](RoutingConfig& c) { c.area_rules[0].clearance.reset(); }, true},
      {"area_rules.track_width_min", [](RoutingConfig& c) { c.area_rules[0].track_width_min = 1; }, true},
      {"area_rules.via_diameter_max", [](RoutingConfig& c) { c.area_rules[0].via_diameter_max = 1; }, true},
      {"pad_fanouts.footprint", [](RoutingConfig& c) { c.pad_fanouts[0].footprint = 9; }, true},
      {"pad_fanouts.pad", [](RoutingConfig& c) { c.pad_fanouts[0].pad = 9; }, true},
      {"pad_fanouts.via", [](RoutingConfig& c) { c.pad_fanouts[0].via = {3, 5}; }, true},
      {"keepouts.layers", [](RoutingConfig& c) { c.keepouts[0].layers = {"B.Cu"}; }, true},
      {"keepouts.outline", [](RoutingConfig& c) { c.keepouts[0].outline[1] = {11, 0}; }, true},
      {"keepouts.holes", [](RoutingConfig& c) { c.keepouts[0].holes = {{{1, 1}, {2, 1}, {1, 2}}}; }, true},
      {"keepouts.label", [](RoutingConfig& c) { c.keepouts[0].label = "other"; }, true},
      {"keepouts.name", [](RoutingConfig& c) { c.keepouts[0].name = "other"; }, true},
      {"keepouts.no_tracks", [](RoutingConfig& c) { c.keepouts[0].no_tracks = false; }, true},
      {"keepouts.no_vias", [](RoutingConfig& c) { c.keepouts[0].no_vias = false; }, true},
      {"keepouts.no_footprints", [](RoutingConfig& c) { c.keepouts[0].no_footprints = true; }, true},
      {"keepouts.reference", [](RoutingConfig& c) { c.keepouts[0].reference = ""; }, true},
      // One text cannot pass for two.
      {"keepouts.label and name", [](RoutingConfig& c) { c.keepouts[0].label = "labelname"; c.keepouts[0].name = ""; },
       true},
  };
  // Every member of every record the configuration holds has a row (the last
  // one tests how texts are written, not a member).
  static_assert(std::extent_v<decltype(changes)> - 1 ==
                AggregateFieldCount<routing::SmdExitRule>() + AggregateFieldCount<routing::ViaInPadPolicy>() +
                    AggregateFieldCount<routing::NetRule>() + AggregateFieldCount<routing::NetPairClearance>() +
                    AggregateFieldCount<routing::HoleSpacing>() + AggregateFieldCount<routing::AreaRule>() +
                    AggregateFieldCount<routing::PadFanout>() + AggregateFieldCount<Keepout>());
  ExpectFingerprints(base, changes);
}

}  // namespace
}  // namespace router::pipeline
