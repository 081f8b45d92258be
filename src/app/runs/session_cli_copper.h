#pragma once

// How the board verbs judge copper they store in a routing session: one
// judging configuration made from the command, the KiCad project of the
// board the session is tied to and the run's rule scripts; the copper
// validated under it; a fingerprint of those rules that the session keeps,
// so that states judged under other rules are never ranked together; and
// the recording of one state.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options/board_options.h"
#include "app/records/routing_session.h"
#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/validate/routing_validator.h"

namespace router::app {

struct CheckedCopper {
  routing::RoutingConfig config;          // the judging configuration
  routing::RoutePreview preview;          // the board's copper on the stackup's layers
  Board board;                            // the judged board without its copper
  routing::RouteValidationReport report;  // the findings of `preview` on `board`
};

// The judging configuration of a command: the board's stackup, the six
// lengths (the project's where the board's rules are in use and the command
// did not type its own), the any-angle policy (copper is never refused for
// its direction alone), the command's pad, via-in-pad and poured-net
// switches, the project's rule lists and the rule scripts' declarations. The
// project read is the one beside "--source" when given, else beside the
// command's board: the board a session is tied to. Never fails; a script
// that does not load adds nothing here.
[[nodiscard]] routing::RoutingConfig CheckConfig(const Board& board, const BoardCliOptions& cli);

// The board's copper validated under CheckConfig: tracks and arcs on
// stackup layers, every via through the whole stackup. The board's derived
// data must be current.
[[nodiscard]] CheckedCopper CheckCopper(const Board& board, const BoardCliOptions& cli);

// The findings that are not an open connection.
[[nodiscard]] std::int64_t HardFindings(const routing::RouteValidationReport& report);

// One line naming the rules copper is judged by; poured nets in byte order,
// so the order they were given in does not matter.
[[nodiscard]] std::string RulesFingerprint(const routing::RoutingConfig& config);

// Whether the session's states were judged under this run's rules: a
// session without a fingerprint takes this run's; another fingerprint is
// refused with "error: SESSION_RULES_MISMATCH: the session's states were
// judged under <stored>; this run would judge under <this>" and the
// session is left as it was.
[[nodiscard]] bool SessionMatchesRules(RoutingSession& session, const Board& board, const BoardCliOptions& cli,
                                       std::ostream& err);

// Stores the copper `routed` adds to `source` as a state below `parent`,
// prints "session_state: <id> stage=<stage> left=<open> hard=<hard>" (and
// " repeated" when the session already held that copper), and moves
// `parent` to the state so successive calls chain. A failure of the store
// is thrown by the session.
std::int64_t RecordSessionState(RoutingSession& session, const Board& routed, const Board& source,
                                const BoardCliOptions& cli, std::string_view stage,
                                std::optional<std::int64_t>& parent, std::ostream& out);

}  // namespace router::app
