/*
 * Checks which nets are chosen for rip-up from a connection's blocker list, given a starting rank
 * and a number of victims.
 */
#include "routing/transaction/rip_up_transaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace router::routing {
namespace {

UnroutedConnection Connection(std::int32_t net, const std::vector<std::int32_t>& blockers) {
  UnroutedConnection connection;
  connection.net_id = net;
  for (const std::int32_t blocker : blockers) {
    BlockingNet named;
    named.net_id = blocker;
    connection.blockers.push_back(named);
  }
  return connection;
}

TEST(RipUpVictims, CountsValidBlockersFromTheRank) {
  struct Case {
    std::vector<std::int32_t> blockers;
    std::uint64_t rank;
    std::uint64_t victim_count;
    std::vector<std::int32_t> victims;
  };
  // The rank counts from 1 over valid blockers, repeats included, while victim_count limits
  // distinct nets. From {5, 5, 7} at rank 1 with two victims, the second 5 is passed over and 7
  // takes the place.
  const std::vector<Case> cases = {
      {{5, 5, 7}, 1, 2, {5, 7}},
      {{5, 5, 7}, 2, 2, {5, 7}},  // the second 5 is the second valid blocker
      {{5, 5, 7}, 3, 2, {7}},
      {{5, 5, 7}, 4, 2, {}},
      {{5, 5, 7}, 0, 2, {}},
      {{5, 5, 7}, 1, 0, {}},
      {{1, 0, -3, 5}, 1, 3, {5}},  // own net, no net and negative nets are not blockers
      {{1, 0}, 1, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RipUpVictims(Connection(1, c.blockers), c.rank, c.victim_count), c.victims)
        << "rank " << c.rank << " of " << c.blockers.size();
  }
}

}  // namespace
}  // namespace router::routing
