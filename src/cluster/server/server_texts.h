#pragma once

// The small texts of the server's log lines and answers: a duration in
// seconds, a rounded age (the time stamp comes from the protocol layer).

#include <cstdint>
#include <string>
#include <string_view>

#include "cluster/protocol/log_stamp.h"

namespace router::cluster {

// Milliseconds as seconds with two decimals: 1500 gives "1.50 s".
[[nodiscard]] std::string Seconds(std::int64_t duration_ms);

// An age in whole units, rounded down: "89 s", "1 min", "47 h", "2 days";
// anything below one second (negative ages too) is "0 s".
[[nodiscard]] std::string Ago(std::int64_t age_ms);

}  // namespace router::cluster
