#include "cluster/server/server_texts.h"

#include <fmt/format.h>

#include <ctime>

#include "cluster/protocol/request_signing.h"
#include "scrivel/platform.h"

namespace router::cluster {

std::string StampedAt(std::int64_t wall_ms, std::string_view text) {
  // Floor division, so that a time before 1970 still gets 0 to 999 ms.
  std::int64_t seconds = wall_ms / 1000;
  std::int64_t milliseconds = wall_ms % 1000;
  if (milliseconds < 0) {
    milliseconds += 1000;
    seconds -= 1;
  }
  const std::tm local = scrivel::platform::local_time(seconds);
  return fmt::format("{:02}:{:02}:{:02}.{:03} {}", local.tm_hour, local.tm_min, local.tm_sec, milliseconds, text);
}

std::string Stamped(std::string_view text) { return StampedAt(WallClockMs(), text); }

std::string Seconds(std::int64_t duration_ms) {
  return fmt::format("{:.2f} s", static_cast<double>(duration_ms) / 1000.0);
}

std::string Ago(std::int64_t age_ms) {
  if (age_ms < 1000) return "0 s";
  if (age_ms < 90'000) return fmt::format("{} s", age_ms / 1000);
  if (age_ms < 5'400'000) return fmt::format("{} min", age_ms / 60'000);
  if (age_ms < 172'800'000) return fmt::format("{} h", age_ms / 3'600'000);
  return fmt::format("{} days", age_ms / 86'400'000);
}

}  // namespace router::cluster
