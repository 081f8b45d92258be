/*
 * Turns millisecond counts into short texts, ages by integer division in a unit chosen from
 * thresholds.
 */
#include "cluster/server/server_texts.h"

#include <fmt/format.h>

namespace router::cluster {

std::string Seconds(std::int64_t duration_ms) {
  return fmt::format("{:.2f} s", static_cast<double>(duration_ms) / 1000.0);
}

std::string Ago(std::int64_t age_ms) {
  if (age_ms < 1000) return "0 s";
  if (age_ms < 90'000) return fmt::format("{} s", age_ms / 1000);
  if (age_ms < 5'400'000) return fmt::format("{} min", age_ms / 60'000);
  // From 90 minutes on, so 5'400'000 gives "1 h"; days start at 2.
  if (age_ms < 172'800'000) return fmt::format("{} h", age_ms / 3'600'000);
  return fmt::format("{} days", age_ms / 86'400'000);
}

}  // namespace router::cluster
