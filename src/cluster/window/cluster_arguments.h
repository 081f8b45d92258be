#pragma once

// What a cluster route started from the window carries instead of the
// window's settings: the board verbs' options that rebuild the same
// routing configuration on every agent, and how many continuations each
// kept board of a search gets.

#include <cstdint>
#include <string>
#include <vector>

#include "app/settings/product_settings.h"

namespace router::cluster {

// The option list for the settings, the nets zones pour and the copper
// layers left out of routing: each routing setting as its row travels
// (`RoutingSetting::travel`), in the table's order; then the rule switches,
// finishing off and the window's zones, the cluster's BGA escape and
// rip-up, and last the poured nets and the layers left out, in list order.
// Lengths in millimetres go as whole nanometres; nothing fails.
[[nodiscard]] std::vector<std::string> ClusterArgumentsFor(const app::ProductSettings& settings,
                                                           const std::vector<std::string>& poured_nets,
                                                           const std::vector<std::string>& excluded_layers);

// The continuations setting when above 0, else the agents shared out over
// the kept boards, rounded up; at least 1.
[[nodiscard]] std::int32_t ContinuationsFor(const app::ClusterSettings& cluster, std::int32_t agent_count);

}  // namespace router::cluster
