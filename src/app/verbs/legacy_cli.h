#pragma once

#include <ostream>
#include <string_view>

#include "app/options/cli_words.h"
#include "routing/grid/maze_router.h"
#include "routing/topology/topology_router.h"
#include "app/verbs/board_challenge.h"

namespace router::app {

// The usage text of quorvel_cli, each line ending with a line feed: the
// forms this program runs, then the verbs it knows but has not built.
std::string_view LegacyUsageText();

// The last step of every command line: the board summary and the legacy
// experiments that run one routing entry point on a KiCad board with the
// engine's default configuration and print its raw figures. They read no
// settings or rule scripts, write no file and open no trace; when the
// installed configuration's routing values differ from the built-in ones, a
// routing verb names them in a "config: " line on `err` as not applied.
// "--help" or "-h" alone prints the usage text on `out` and returns 0; any
// other command line that fits no legacy form gets it on `err`, after an
// "error: " line naming the word at fault (none for an empty line). A lone
// word or a board argument that begins with "-" fits none.
//
// A net verb first prints one "scope: " line per requested name that does
// not resolve, naming it.
//
// Returns plain codes: 0 done, 1 an exception ended the command ("error: "
// and its message on `err`), 2 usage (a net name the board does not
// resolve included), 3 the routing result is not complete, 4 the board
// carries a reader finding of severity error (its "error: " line is in the
// report); 4 outranks 0 and 3.
[[nodiscard]] int RunLegacyCommand(const CliWords& words, std::ostream& out, std::ostream& err);

// How "--route" ends: 0 when the run status is complete, issues or not,
// else 3.
[[nodiscard]] int LegacyRouteExitCode(const routing::MazeRouteResult& maze);
// How "--compare" ends: 0 only when both results are complete, the maze
// result with no issue, else 3.
[[nodiscard]] int LegacyCompareExitCode(const routing::TopologyRouteResult& topology,
                                        const routing::MazeRouteResult& maze);
// How "--challenge" ends: 0 only when the maze result and the topology batch
// are both complete and both validation reports are valid, else 3.
[[nodiscard]] int LegacyChallengeExitCode(const SmallBoardChallengeResult& result);

}  // namespace router::app
