#pragma once

// The plain records of a rip-up transaction: the request, the answer, and
// the record each step of a transaction leaves. Plain so that a transaction
// can run on the rip-up stage's own threads, through a caller's runner or in
// another process that receives the request and sends the answer as text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/grid/maze_router.h"

namespace router::routing {

// One rip-up attempt. Joined counts are relative to the route's wanted count.
struct CombinedRipUpAttempt {
  std::int32_t wanted_net = 0;
  std::vector<std::int32_t> blocker_nets;  // ripped up for it
  std::uint64_t joined_before = 0;
  std::uint64_t joined_after = 0;
  bool accepted = false;
  std::string refusal;  // empty when not refused
  std::uint64_t depth = 0;  // the step of the queue, 1 for the first
  std::uint64_t open_before = 0;
  std::uint64_t open_after = 0;
  std::vector<std::int32_t> displaced_nets;  // left worse off, ascending
  std::uint64_t cut_tracks = 0;              // conductors cut instead of whole nets
  bool bridge_tried = false;
  bool bridged = false;
  std::string bridge_refusal;  // the bridge's issue messages, joined by "; "
  std::string joint;           // summary of the joint solve; empty when none ran
};

struct RipUpTransactionInput {
  UnroutedConnection connection;
  std::uint64_t queue_depth = 0;     // the longest chain; 1 allows no follow-up step
  std::uint64_t queue_capacity = 0;  // extra open connections a board inside a chain may have
  std::uint64_t connections_wanted = 0;
  std::int64_t conductor_pitch = 0;  // nm: the cutting corridor and the follow-up diagnoses' pitch
  // The SHA-256 of each position the asker had reached before it asked,
  // for a transaction answered where its memory is not: a step reaching one
  // is refused as repeated, as the asker's memory would refuse it, so fewer
  // answers must be searched again where they are taken.
  std::vector<std::string> known_positions;
};

// What one transaction reports; default-constructed it is the empty outcome
// (no board, counts 0, lists empty) that a transaction fills in place.
struct RipUpTransactionOutcome {
  std::optional<Board> accepted;  // the kept board, derived data rebuilt
  std::uint64_t scoped_validation_checks = 0;
  std::uint64_t scoped_validation_disagreements = 0;
  std::vector<CombinedRipUpAttempt> attempts;      // one per step, in the order begun
  std::vector<RefusedCell> refused_cells;          // of the input's net, in step order
  std::uint64_t attempts_made = 0;                 // steps with at least one victim
  std::uint64_t repeated = 0;                      // steps refused as copper reached before
  // Steps whose re-route stopped as soon as a net was certain to be
  // displaced; they reach no position. The checks count the re-routes the
  // stop would have stopped, with those whose net was not in the end
  // displaced and those kept (neither may happen). Not carried as text.
  std::uint64_t hopeless_stops = 0;
  std::uint64_t hopeless_checks = 0;
  std::uint64_t hopeless_check_misses = 0;
  std::uint64_t hopeless_check_kept = 0;
  // Last steps tried again with a victim ripped whole and left more open
  // than at the root cut only where it is in the way, and of those the
  // tries taken (the victim no more open than at the root). Not carried as
  // text.
  std::uint64_t victims_cut_again = 0;
  std::uint64_t victims_cut_kept = 0;
  std::vector<std::string> positions;              // canonical copper text of each new board
  double seconds = 0;  // the run's wall time on the thread that ran it; not carried as text
};

}  // namespace router::routing
