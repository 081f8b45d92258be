#pragma once

// Keep trying: after each route of a sequence, whether to go on, with which
// automatic remedy of the refusal diagnosis, and the line to show; and the
// change a remedy makes to the product settings.

#include <cstdint>
#include <optional>
#include <string>

#include "app/records/product_run.h"
#include "app/settings/product_settings.h"
#include "routing/escape/settings_advice.h"
#include "rules/rule_tuning.h"

namespace router::app {

// The memory of one keep-trying sequence; zero when the user starts a route.
struct EscalationState {
  std::uint64_t rounds = 0;         // rounds started so far
  std::uint64_t best_unrouted = 0;  // unrouted connections of the run that started the latest round

  friend bool operator==(const EscalationState&, const EscalationState&) = default;
};

struct EscalationRound {
  std::optional<routing::Remedy> remedy;  // present when the next round is to run
  std::string message;                    // empty when there is nothing to say
};

// The state changes only when a remedy comes back. A run without a kept
// result, or a cancelled one, ends the sequence without a word. The rounds
// count `copy_open`, what the run's copy leaves open on the board it routed
// (CountRunCopy, counted where the copy is judged): the one count the
// dialog, the Result section and the command line give, not the grid
// stage's own, which knows nothing of what the later stages joined.
[[nodiscard]] EscalationRound NextEscalation(const ProductRun& run, std::uint64_t copy_open, EscalationState& state,
                                             std::uint64_t rounds_limit);

// Changes at most the one setting the remedy names. Integer settings are
// worked out in 64 bits and held within their 32-bit range, so repeated
// rounds saturate instead of wrapping.
void ApplyRemedyToSettings(ProductSettings& settings, const routing::Remedy& remedy, const rules::RemedySizes& sizes);

}  // namespace router::app
