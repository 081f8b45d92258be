/*
 * Reads a setting's text as a bool or a double, and writes numbers and free text in a form that
 * can be read back. The readers take the whole view or return false with out untouched, and they
 * don't trim, so " yes" fails unless the caller runs TrimmedSetting first.
 */
#include "app/settings/setting_values.h"

#include <array>

namespace router::app {

std::string_view TrimmedSetting(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  // The view points into the caller's text and must not outlive it. For " a b\n", first is 1 and
  // last is 3, so three characters remain.
  return text.substr(first, last - first + 1);
}

bool ReadSettingBool(std::string_view value, bool& out) {
  if (value == "yes" || value == "true" || value == "1") {
    out = true;
    return true;
  }
  if (value == "no" || value == "false" || value == "0") {
    out = false;
    return true;
  }
  return false;
}

bool ReadSettingDouble(std::string_view value, double& out) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // Stops "inf", "nan" and a second sign as in "+-5", which from_chars could otherwise accept.
  if (value.empty() || !(value.front() == '.' || (value.front() >= '0' && value.front() <= '9'))) return false;
  double read = 0;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), read, std::chars_format::general);
  if (error != std::errc{} || end != value.data() + value.size()) return false;
  out = negative ? -read : read;
  return true;
}

std::string SettingNumberText(double value) {
  std::array<char, 64> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
  return std::string(buffer.data(), result.ptr);
}

void AppendSettingText(std::string_view value, std::string& out) {
  for (const char c : value) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // be dropped.
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
}

// Kept, a control byte would make a value that reads back as another (a
// lone NUL as the server is saved empty, which reads as "discover").
std::string SettingTextValue(std::string_view value) {
  std::string text;
  AppendSettingText(value, text);
  // Trimming comes last because a dropped control byte can uncover a blank: "a \x01" becomes "a ",
  // then "a".
  return std::string(TrimmedSetting(text));
}

}  // namespace router::app
