#pragma once

// The small texts of the server's log lines and answers: the local time in
// front of a printed line, a duration in seconds, a rounded age.

#include <cstdint>
#include <string>
#include <string_view>

namespace router::cluster {

// The text after the local wall-clock time "HH:MM:SS.mmm" and one blank.
[[nodiscard]] std::string Stamped(std::string_view text);
// The time as Stamped writes it, for a time in milliseconds since 1970.
[[nodiscard]] std::string StampedAt(std::int64_t wall_ms, std::string_view text);

// Milliseconds as seconds with two decimals: 1500 gives "1.50 s".
[[nodiscard]] std::string Seconds(std::int64_t duration_ms);

// An age in whole units, rounded down: "89 s", "1 min", "47 h", "2 days";
// anything below one second (negative ages too) is "0 s".
[[nodiscard]] std::string Ago(std::int64_t age_ms);

}  // namespace router::cluster
