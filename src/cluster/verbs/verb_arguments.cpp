#include "cluster/verbs/verb_arguments.h"

#include <limits>

namespace router::cluster {

std::optional<std::int64_t> Number(std::string_view text) {
  const bool minus = text.starts_with('-');
  if (minus) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // A minus sign is only ever in front of zero: every other negative
  // number is refused, as is anything beyond the signed range.
  if (minus && value != 0) return std::nullopt;
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::string_view> Arguments::Value(std::string_view name, std::string& error) {
  if (!More()) {
    error = std::string(name) + " needs a value";
    return std::nullopt;
  }
  return Take();
}

std::optional<std::int64_t> Arguments::Integer(std::string_view name, std::string& error) {
  const std::optional<std::string_view> word = Value(name, error);
  if (!word) return std::nullopt;
  const std::optional<std::int64_t> number = Number(*word);
  if (!number) error = std::string(name) + " needs a whole number, not " + std::string(*word);
  return number;
}

std::optional<std::int64_t> Arguments::Count(std::string_view name, std::string& error, std::ostream& err) {
  const std::optional<std::int64_t> number = Integer(name, error);
  if (number && *number < 1) {
    err << "warning: " << name << ' ' << *number << " counts as 1\n";
    return 1;
  }
  return number;
}

}  // namespace router::cluster
