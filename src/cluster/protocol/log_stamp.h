#pragma once

// The local time of day in front of a cluster log line, as servers and
// workers print their lines alike, and the form in which a text from
// another machine may enter a log line or a terminal.

#include <cstdint>
#include <string>
#include <string_view>

namespace router::cluster {

// The text after the local wall-clock time "HH:MM:SS.mmm" and one blank.
[[nodiscard]] std::string Stamped(std::string_view text);
// The time as Stamped writes it, for a time in milliseconds since 1970.
[[nodiscard]] std::string StampedAt(std::int64_t wall_ms, std::string_view text);

// The text with every byte below 0x20 other than tab, and 0x7F, written as
// \xHH (upper-case digits), so that it can neither break a line nor act as
// a terminal sequence.
[[nodiscard]] std::string ControlBytesEscaped(std::string_view text);

}  // namespace router::cluster
