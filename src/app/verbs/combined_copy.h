#pragma once

// The files the --route-combined verb writes after its route: the routed
// copy (the base board and the copper the route added, finished in the
// chosen style) and the fabrication note for vias placed in pads.

#include <cstdint>
#include <optional>
#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"
#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/routed_board.h"
#include "routing/shape/finishing.h"

namespace router::app {

struct CopyOutcome {
  bool written = false;
  std::int64_t hard_findings = 0;  // of the copper written
  // Set when the verb must end with it (a base board that cannot be read, a
  // copy that cannot be written or would lose base copper).
  std::optional<CliExit> failure;
};

// The finishing policy of the command's "--style" and finishing switches,
// curves preferred whatever "--curves" says for the route: finishing is
// asked for by its style.
[[nodiscard]] routing::FinishingPolicy FinishingPolicyOf(const BoardCliOptions& cli);

// Writes the copy to "--output": refused ("copy_written: no") for a route the
// board refused, and for a route that moved or removed copper the base board
// (the "--source" board, else the board argument) already carries. Without
// "--source" the base is the routed board's input, and the route's own
// added copper is written. With a
// style, the added copper is finished; finished copper that breaks more rules
// than the unfinished is not kept and a "finish_" line says so.
[[nodiscard]] CopyOutcome WriteCombinedCopy(const BoardCliOptions& cli, const pipeline::RoutedBoard& routed,
                                            std::ostream& out, std::ostream& err);

// The note for the fabricator about the routed board's vias in pads: the
// via-fill rule's listing, their count, then the note's path when the copy
// was written (the note beside it, "<output>.fab-note.txt", written only
// now and whole through a temporary) or else the note's text. Nothing
// without vias in pads. A note that cannot be written is printed instead,
// with "error: FAB_NOTE_WRITE: <path>: <reason>", and gives OUTPUT_FAILURE.
[[nodiscard]] std::optional<CliExit> WriteFabricationNote(const BoardCliOptions& cli,
                                                          const pipeline::CombinedRoutingResult& result,
                                                          bool copy_written, std::ostream& out, std::ostream& err);

}  // namespace router::app
