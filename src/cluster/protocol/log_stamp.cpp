/*
 * Builds the time prefix of cluster log lines from a wall-clock time in milliseconds, and
 * separately escapes control bytes in text; neither function calls the other, so a caller with
 * foreign text escapes it before stamping.
 */
#include "cluster/protocol/log_stamp.h"

#include <fmt/format.h>

#include <ctime>

#include "cluster/protocol/request_signing.h"
#include "scrivel/platform.h"

namespace router::cluster {

std::string StampedAt(std::int64_t wall_ms, std::string_view text) {
  // Floor division, so that a time before 1970 still gets 0 to 999 ms.
  std::int64_t seconds = wall_ms / 1000;
  std::int64_t milliseconds = wall_ms % 1000;
  // C++ division truncates toward zero: -1 gives 0 s and -1 ms, which becomes -1 s and 999 ms.
  if (milliseconds < 0) {
    milliseconds += 1000;
    seconds -= 1;
  }
  const std::tm local = scrivel::platform::local_time(seconds);
  return fmt::format("{:02}:{:02}:{:02}.{:03} {}", local.tm_hour, local.tm_min, local.tm_sec, milliseconds, text);
}

std::string Stamped(std::string_view text) { return StampedAt(WallClockMs(), text); }

std::string ControlBytesEscaped(std::string_view text) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Unsigned first: where char is signed, a byte from 0x80 up would compare below 0x20 and be
    // escaped, breaking UTF-8 text. ESC (0x1B) becomes \x1B.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace router::cluster
