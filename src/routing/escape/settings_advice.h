#pragma once

// Advice from a grid route's refusals: the refusal codes and their counts
// become a short list of setting changes (remedies), each with a sentence
// that explains it and the number of refusals it answers, and one summary
// line that says whether another run is worth it. The texts are written for
// a settings panel and are part of the behaviour. Also: the nets worth
// declaring poured, from the nets whose trees failed most.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/tree/maze_tree_result.h"

namespace router::routing {

enum class RemedySetting : std::int32_t {
  GridStep = 0,
  AccessRings = 1,    // maximum_access_rings
  Expansions = 2,     // maximum_expansions
  EnableLayer = 3,    // which copper layers routing may use
  RoutingPasses = 4,  // routing_passes
  None = 5,           // the remedy only explains
};

struct Remedy {
  RemedySetting setting = RemedySetting::None;
  std::string change;  // "Grid step 0.5 mm to 0.25 mm", or a sentence
  std::string explanation;
  std::uint64_t refusals = 0;  // how many refusals it answers
  bool automatic = false;      // may be applied without asking
  bool unreached = false;      // no setting reaches these refusals
};

struct SettingsDiagnosis {
  std::vector<Remedy> remedies;  // reachable first, then by refusals answered
  std::uint64_t refusals = 0;    // considered
  std::uint64_t unreached = 0;   // answered only by unreached remedies
  std::string summary;

  [[nodiscard]] bool AnythingAutomatic() const;
};

// What a caller knows of the run's earlier attempts (net orders): how many
// were made, and how many came after the best one. One attempt, none since
// the best, when the run made no such attempts.
struct AttemptHistory {
  std::uint64_t attempts = 1;
  std::uint64_t since_best = 0;
};

// Counts of one code are added; "ROUTING_TERMINALS_DISCONNECTED" and
// "ROUTING_CANCELLED" are neither counted nor answered.
[[nodiscard]] SettingsDiagnosis DiagnoseRefusalCodes(const std::vector<std::pair<std::string, std::uint64_t>>& codes,
                                                     const RoutingConfig& config, const AttemptHistory& history);
// Each issue of the result counts once for its code.
[[nodiscard]] SettingsDiagnosis DiagnoseRefusals(const MazeTreeRouteResult& result, const RoutingConfig& config,
                                                 const AttemptHistory& history);

// The configuration with an automatic remedy applied: a grid step of 2000 nm
// or more halved (smaller steps kept, so the search never gets coarser),
// access rings raised by 4, expansions multiplied by 4 up to the largest
// count. Remedies that are not automatic, and settings outside the
// configuration, change nothing.
[[nodiscard]] RoutingConfig ApplyRemedy(RoutingConfig config, const Remedy& remedy);

// A net proposed for a pour: its tree failed somewhere.
struct PourCandidate {
  std::int32_t net = 0;
  std::string name;  // "net N" when the board has no such net
  std::uint64_t terminals = 0;
  std::uint64_t failed_branches = 0;
};

// Nets with a failed branch and at least `least_terminals` terminals, most
// failed branches first, then the lower net number.
[[nodiscard]] std::vector<PourCandidate> NetsWorthPouring(const Board& board, const MazeTreeRouteResult& result,
                                                          std::uint64_t least_terminals);

}  // namespace router::routing
