/*
 * Checks how requested net names become a RoutingScope, which holds either ascending net numbers
 * or a list of issues. ResolveRoutingScope looks each name up on the board, and a single issue
 * leaves the number list empty, so a partly good request routes nothing. Valid and Contains then
 * read the finished scope without needing the board.
 */
#include "routing/model/routing_scope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace router::routing {
namespace {

// Net 0 carries the empty name; "DUP" is shared by two nets; "NEG" belongs
// only to a net numbered below 0.
Board ScopeBoard() {
  Board board;
  // The nets are listed out of number order, so the ascending result expected below cannot simply
  // be board order.
  board.nets = {{0, ""}, {3, "SIG"}, {1, "GND"}, {2, "VCC"}, {4, "DUP"}, {5, "DUP"}, {-1, "NEG"}};
  return board;
}

struct ScopeCase {
  std::string label;
  std::vector<std::string_view> names;
  std::vector<std::int32_t> net_ids;
  std::vector<RoutingIssue> issues;
};

TEST(RoutingScope, ResolvesNamesToNetsOrIssues) {
  // The second use of a name is reported as a duplicate and not looked up again: NOPE given twice
  // yields one stale issue and one duplicate, not two stale ones. An issue takes its place where
  // the name is met, so in the last row GND is reported at its second position, after x.
  const std::vector<ScopeCase> cases = {
      {"empty request", {}, {}, {{"ROUTING_SELECTION_EMPTY", ""}}},
      {"every net, any order", {"VCC", "SIG", "GND"}, {1, 2, 3}, {}},
      {"one net", {"GND"}, {1}, {}},
      {"name given twice", {"GND", "GND"}, {}, {{"ROUTING_SELECTION_DUPLICATE", "GND"}}},
      {"name of net 0", {""}, {}, {{"ROUTING_SELECTION_AMBIGUOUS", ""}}},
      {"case variant", {"gnd"}, {}, {{"ROUTING_SELECTION_STALE", "gnd"}}},
      {"leading blank", {" GND"}, {}, {{"ROUTING_SELECTION_STALE", " GND"}}},
      {"trailing blank", {"GND "}, {}, {{"ROUTING_SELECTION_STALE", "GND "}}},
      {"shared name", {"DUP"}, {}, {{"ROUTING_SELECTION_AMBIGUOUS", "DUP"}}},
      {"only a negative net", {"NEG"}, {}, {{"ROUTING_SELECTION_AMBIGUOUS", "NEG"}}},
      {"missing name twice",
       {"NOPE", "NOPE"},
       {},
       {{"ROUTING_SELECTION_STALE", "NOPE"}, {"ROUTING_SELECTION_DUPLICATE", "NOPE"}}},
      {"one stale among good names", {"VCC", "GND", "NOPE", "SIG"}, {}, {{"ROUTING_SELECTION_STALE", "NOPE"}}},
      {"issues keep request order",
       {"DUP", "GND", "x", "GND"},
       {},
       {{"ROUTING_SELECTION_AMBIGUOUS", "DUP"},
        {"ROUTING_SELECTION_STALE", "x"},
        {"ROUTING_SELECTION_DUPLICATE", "GND"}}},
  };
  const Board board = ScopeBoard();
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RoutingScope scope = ResolveRoutingScope(board, c.names);
    EXPECT_EQ(scope.net_ids, c.net_ids);
    EXPECT_EQ(scope.issues, c.issues);
    EXPECT_EQ(scope.Valid(), c.issues.empty());
  }
}

TEST(RoutingScope, EmptyNameIsStaleWithoutAnUnnamedNet) {
  Board board;
  board.nets = {{1, "GND"}};
  // The same empty name is ambiguous on the shared board, where net 0 carries it; here no net
  // does, so it is stale.
  const RoutingScope scope = ResolveRoutingScope(board, {""});
  EXPECT_EQ(scope.issues, (std::vector<RoutingIssue>{{"ROUTING_SELECTION_STALE", ""}}));
}

TEST(RoutingScope, NamesNeedNotOutliveTheCall) {
  RoutingScope scope;
  {
    std::string name = "NOPE";
    scope = ResolveRoutingScope(ScopeBoard(), {name});
    // The new text has the same length and overwrites the characters in place, so a detail that
    // merely pointed at the name would now read XXXX. The temporary board is gone by this point as
    // well.
    name.assign("XXXX");
  }
  ASSERT_EQ(scope.issues.size(), 1U);
  EXPECT_EQ(scope.issues[0].detail, "NOPE");
}

TEST(RoutingScope, ContainsOnlyListedNets) {
  const RoutingScope none;
  // A scope without nets is invalid even when it has no issues.
  EXPECT_FALSE(none.Valid());
  EXPECT_FALSE(none.Contains(0));

  const RoutingScope one{{7}, {}};
  EXPECT_TRUE(one.Valid());
  EXPECT_TRUE(one.Contains(7));
  EXPECT_FALSE(one.Contains(6));
  EXPECT_FALSE(one.Contains(8));

  // The numbers ascend, as the resolver delivers them. The misses below fall before the first, in
  // both gaps and after the last.
  const RoutingScope several{{1, 4, 9}, {}};
  for (const std::int32_t net : {1, 4, 9}) {
    EXPECT_TRUE(several.Contains(net)) << net;
  }
  for (const std::int32_t net : {0, 2, 5, 10}) {
    EXPECT_FALSE(several.Contains(net)) << net;
  }

  // Issues spoil validity but Contains looks only at the numbers.
  const RoutingScope with_issue{{}, {{"ROUTING_SELECTION_STALE", "x"}}};
  EXPECT_FALSE(with_issue.Valid());
  EXPECT_FALSE(with_issue.Contains(1));
}

}  // namespace
}  // namespace router::routing
