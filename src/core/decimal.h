#pragma once

// Integers as plain decimal text: a minus sign for negative values, no plus
// sign, no leading zeros, no grouping, whatever the locale.

#include <charconv>
#include <string>

namespace router {

template <typename Integer>
void AppendDecimal(std::string& out, Integer value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

}  // namespace router
