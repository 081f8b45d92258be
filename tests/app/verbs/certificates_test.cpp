/*
 * Checks how the evidence left by the routing stages becomes one certificate for each open
 * connection. The fixture holds a board with a single such connection, and Certify lends that
 * board and its configuration to whatever evidence a test supplies. CertifyOpenConnections finds
 * the connection again by itself, so evidence counts only if its net, pads or end points match.
 * The tests cover which evidence wins, how attempts are counted, when there is nothing to certify,
 * and how certificates reach a trace.
 */
#include "app/verbs/certificates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "congestion/congestion_boards.h"

namespace router::app {
namespace {

using routing::CertificateKind;
using routing::ProofScope;
using routing::congestion_boards::BoardWith;
using routing::congestion_boards::OnePadPart;
using routing::fixtures::kMm;
using Strings = std::vector<std::string>;

// One open connection of net A between U1:1 and U2:1; nets 7 and 9 exist
// to be cut by rip-ups.
struct OpenConnection : ::testing::Test {
  void SetUp() override {
    board = BoardWith({OnePadPart("U1", {10 * kMm, 10 * kMm}, 1), OnePadPart("U2", {30 * kMm, 10 * kMm}, 1)}, 40, 20);
    board.nets.push_back({7, "SEVEN"});
    board.nets.push_back({9, "NINE"});
    // The pads and nets were put in by hand, so the derived data has to be made again before the
    // diagnosis.
    board.RebuildDerivedData();
    config = routing::congestion_boards::QuarterMillimetreConfig(board);
    const routing::UnroutedDiagnosis diagnosis = routing::DiagnoseBoardAirwires(board, config, 0);
    // A fatal failure in SetUp keeps the test body from running, so no test works with an unset
    // connection.
    ASSERT_EQ(diagnosis.connections.size(), 1u);
    connection = diagnosis.connections[0];
  }

  // Fills in the first two inputs, which is why the cases below leave them null. The inputs point
  // at the fixture's own members, so only the evidence differs from case to case.
  [[nodiscard]] routing::Certificate Certify(const CertificateInputs& given) const {
    CertificateInputs inputs = given;
    inputs.board = &board;
    inputs.config = &config;
    const std::vector<routing::Certificate> certificates = CertifyOpenConnections(inputs);
    EXPECT_EQ(certificates.size(), 1u);
    // The EXPECT above does not stop the test, so an empty result falls back to a blank
    // certificate instead of being indexed.
    return certificates.empty() ? routing::Certificate{} : certificates[0];
  }

  // Makes the grid stage's record of the fixture's connection with another code and other
  // blockers.
  [[nodiscard]] routing::UnroutedConnection Grid(std::string code, std::vector<std::string> blockers) const {
    routing::UnroutedConnection grid = connection;
    std::swap(grid.from_pad, grid.to_pad);  // stored the other way round still matches
    grid.code = std::move(code);
    grid.blockers.clear();
    // Counts down from 4, so the first name given is the one with the most conductors: B, C,
    // SEVEN, NINE get 4, 3, 2, 1.
    std::uint64_t conductors = 4;
    for (std::string& name : blockers) grid.blockers.push_back({0, std::move(name), conductors--, {}, {}, {}});
    grid.conductors_across = 6;
    return grid;
  }

  // One failed attempt on net 1, the net of the open connection. An empty `cut` stands for an
  // attempt that took no other net away.
  static pipeline::CombinedRipUpAttempt RipUp(std::vector<std::int32_t> cut, std::string refusal,
                                              std::uint64_t depth = 1) {
    pipeline::CombinedRipUpAttempt attempt;
    attempt.wanted_net = 1;
    attempt.blocker_nets = std::move(cut);
    attempt.refusal = std::move(refusal);
    attempt.depth = depth;
    return attempt;
  }

  Board board;
  routing::RoutingConfig config;
  routing::UnroutedConnection connection;
};

TEST_F(OpenConnection, EachKindOfEvidenceGivesItsCertificate) {
  routing::DeadTerminal dead;
  // The far end is enough: a dead terminal at one end of the connection decides the certificate.
  dead.pad = connection.to_pad;
  dead.net_id = 1;
  dead.width_nm = 250000;
  dead.clearance_nm = 200000;
  const std::vector<routing::DeadTerminal> dead_terminals = {dead};
  // The depths are 1, 3 and 2, so the deepest attempt is not the last. The detail expected below
  // quotes "three", the last one listed.
  const std::vector<pipeline::CombinedRipUpAttempt> validation = {
      RipUp({}, "net 1 failed exact validation: one"), RipUp({}, "net 1 failed exact validation: two", 3),
      RipUp({}, "net 1 failed exact validation: three", 2)};
  // One refusal of another sort is enough to turn a failed realisation into a sampled rip-up. The
  // detail then gives 4 attempts and the greatest depth, 3.
  std::vector<pipeline::CombinedRipUpAttempt> repeated = validation;
  repeated.push_back(RipUp({}, "repeated position"));
  // Net 7 is cut twice but named once, so the objects are SEVEN and NINE and the detail says
  // "SEVEN and 1 other".
  const std::vector<pipeline::CombinedRipUpAttempt> cutting = {RipUp({7}, "no gain"), RipUp({9}, "no gain"),
                                                               RipUp({7}, "the repeated position")};
  const std::vector<routing::UnroutedConnection> budget = {Grid("ROUTING_EXPANSION_BUDGET_EXHAUSTED", {})};
  // Four blockers against a limit of three objects: NINE is dropped, and the detail names only B
  // with its 4 conductors.
  const std::vector<routing::UnroutedConnection> blocked = {Grid("ROUTING_NO_PATH", {"B", "C", "SEVEN", "NINE"})};

  struct Case {
    const char* name;
    CertificateInputs inputs;
    CertificateKind kind;
    ProofScope scope;
    Strings objects;
    std::string detail;
  };
  // The evidence pointers are, in order, dead terminals, grid records, rip-ups and shoves. The
  // cases show the ranking: a dead terminal beats rip-ups, and rip-ups beat the grid stage, whose
  // code is then only added to the detail.
  const Case cases[] = {
      {"dead terminal beats rip-ups",
       {nullptr, nullptr, &dead_terminals, nullptr, &validation, nullptr},
       CertificateKind::TerminalRuleBound,
       ProofScope::RestrictedModel,
       {connection.to_pad},
       routing::DescribeDeadTerminal(dead)},
      {"validation only",
       {nullptr, nullptr, nullptr, &budget, &validation, nullptr},
       CertificateKind::RealisationFailed,
       ProofScope::RestrictedModel,
       {},
       "net 1 failed exact validation: three; the grid stage said ROUTING_EXPANSION_BUDGET_EXHAUSTED"},
      {"one repeated position",
       {nullptr, nullptr, nullptr, nullptr, &repeated, nullptr},
       CertificateKind::RipUpSampled,
       ProofScope::Sampled,
       {},
       "the rip-up tried 4 transaction(s) on this net to depth 3 without closing it"},
      {"cut nets 7, 9, 7",
       {nullptr, nullptr, nullptr, nullptr, &cutting, nullptr},
       CertificateKind::RipUpSampled,
       ProofScope::Sampled,
       {"SEVEN", "NINE"},
       "the rip-up tried 3 transaction(s) on this net to depth 1 without closing it, cutting SEVEN and 1 other "
       "net(s)"},
      {"grid stage with four blockers",
       {nullptr, nullptr, nullptr, &blocked, nullptr, nullptr},
       CertificateKind::NoPath,
       ProofScope::RestrictedModel,
       {"B", "C", "SEVEN"},
       "the grid stage said ROUTING_NO_PATH, beside B (4 conductor(s))"},
      {"grid stage, budget",
       {nullptr, nullptr, nullptr, &budget, nullptr, nullptr},
       CertificateKind::SearchBudget,
       ProofScope::BoundHit,
       {},
       "the grid stage said ROUTING_EXPANSION_BUDGET_EXHAUSTED"},
      {"no evidence",
       {},
       CertificateKind::Unexplained,
       ProofScope::Sampled,
       {},
       "no stage recorded a refusal for this connection"},
  };
  for (const Case& c : cases) {
    const routing::Certificate certificate = Certify(c.inputs);
    EXPECT_EQ(certificate.kind, c.kind) << c.name;
    EXPECT_EQ(certificate.scope, c.scope) << c.name;
    EXPECT_EQ(certificate.objects, c.objects) << c.name;
    EXPECT_EQ(certificate.detail, c.detail) << c.name;
    EXPECT_EQ(certificate.net_id, 1) << c.name;
    EXPECT_EQ(certificate.from_pad, connection.from_pad) << c.name;
  }
  const routing::Certificate terminal = Certify({nullptr, nullptr, &dead_terminals, nullptr, nullptr, nullptr});
  EXPECT_EQ(terminal.counts, (std::vector<routing::NamedCount>{{"width_nm", 250000}, {"clearance_nm", 200000}}));
  const routing::Certificate cut = Certify({nullptr, nullptr, nullptr, nullptr, &cutting, nullptr});
  ASSERT_EQ(cut.counts.size(), 7u);
  EXPECT_EQ(cut.counts[0], (routing::NamedCount{"rip_up_attempts", 3}));
  // Two refusals say "no gain" outright. The third has "repeated position" after "the", so it
  // falls in with them and makes 3.
  EXPECT_EQ(cut.counts[5], (routing::NamedCount{"refused_no_gain", 3}));  // the phrase not at the start is no gain
  // Without evidence there is still a certificate, but nothing to count.
  EXPECT_TRUE(Certify({}).counts.empty());
}

// Of the three shoves two are counted: the ends may be given in either order, and the one that
// placed something is left out. Shoves alone are certified with the same kind as rip-ups.
TEST_F(OpenConnection, ShovesThatPlacedNothingBetweenTheSameEndsAreCounted) {
  pipeline::CombinedShoveAttempt forward;
  forward.net = 1;
  forward.from = connection.from;
  forward.to = connection.to;
  pipeline::CombinedShoveAttempt backward = forward;
  std::swap(backward.from, backward.to);
  pipeline::CombinedShoveAttempt placed = forward;
  placed.placed = true;
  const std::vector<pipeline::CombinedShoveAttempt> shoves = {forward, backward, placed};
  const routing::Certificate certificate = Certify({nullptr, nullptr, nullptr, nullptr, nullptr, &shoves});
  EXPECT_EQ(certificate.kind, CertificateKind::RipUpSampled);
  EXPECT_EQ(certificate.counts, (std::vector<routing::NamedCount>{{"shove_attempts", 2}}));
  EXPECT_EQ(certificate.detail, "the shove tried 2 attempt(s) and placed nothing");
}

TEST_F(OpenConnection, NothingToCertifyWithoutBoardConfigurationOrOpenConnection) {
  // Either pointer may be null, and the answer is then an empty list.
  EXPECT_TRUE(CertifyOpenConnections(CertificateInputs{nullptr, &config}).empty());
  EXPECT_TRUE(CertifyOpenConnections(CertificateInputs{&board, nullptr}).empty());
  // Works on a copy so that the fixture's board keeps its open connection. The track runs from one
  // pad to the other on net 1, which leaves no connection to certify.
  Board joined = board;
  joined.tracks.push_back(routing::fixtures::MakeTrack({10 * kMm, 10 * kMm}, {30 * kMm, 10 * kMm}, "F.Cu", 1));
  joined.RebuildDerivedData();
  EXPECT_TRUE(CertifyOpenConnections(CertificateInputs{&joined, &config}).empty());
}

TEST_F(OpenConnection, EachCertificateIsOneTraceEvent) {
  const std::vector<routing::Certificate> certificates = CertifyOpenConnections(CertificateInputs{&board, &config});
  // A null context is accepted, so a caller without a trace need not check first.
  EmitCertificates(nullptr, certificates);  // nothing to emit into
  // The same certificates go to a sink that is switched off, to show that the level alone decides
  // whether an event is kept.
  routing::MemoryTraceSink quiet(routing::TraceLevel::Off, {});
  const routing::RoutingTraceContext quiet_context(quiet);
  EmitCertificates(&quiet_context, certificates);
  EXPECT_TRUE(quiet.Events().empty());
  routing::MemoryTraceSink sink(routing::TraceLevel::Decisions, {});
  const routing::RoutingTraceContext context(sink);
  EmitCertificates(&context, certificates);
  ASSERT_EQ(sink.Events().size(), 1u);
  const routing::RoutingTraceEnvelope& event = sink.Events()[0];
  EXPECT_EQ(event.type, routing::TraceEvent::CertificateIssued);
  EXPECT_EQ(event.decision, routing::TraceDecision::Refused);
  // No evidence was given, so the reason is the printed word for Unexplained, and the first field
  // is its scope, sampled.
  EXPECT_EQ(event.reason_code, "unexplained");
  ASSERT_EQ(event.fields.size(), 6u);
  EXPECT_EQ(routing::TraceFieldText(event.fields[0]), "sampled");
  EXPECT_EQ(routing::TraceFieldText(event.fields[2]), "1");
  EXPECT_EQ(event.fields[5].name, "detail");
}

}  // namespace
}  // namespace router::app
