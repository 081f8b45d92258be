#pragma once

// The value forms of the settings text: how a yes/no, a whole number, a
// decimal number and a free text are read and written, the same for the
// routing table's rows and for the window's other settings.

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace router::app {

// Without the blanks, tabs and line ends around it.
[[nodiscard]] std::string_view TrimmedSetting(std::string_view text);

// "yes", "true", "1" or "no", "false", "0"; false for any other text.
[[nodiscard]] bool ReadSettingBool(std::string_view value, bool& out);

// One decimal integer with an optional sign, nothing after it, fitting T.
template <class T>
[[nodiscard]] bool ReadSettingInteger(std::string_view value, T& out) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || !(value.front() == '-' || (value.front() >= '0' && value.front() <= '9'))) return false;
  T read{};
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read, 10);
  if (error != std::errc{} || end != value.data() + value.size()) return false;
  out = read;
  return true;
}

// A decimal number: optional sign, digits with an optional point, optional
// exponent, nothing after it. Never "inf" or "nan", never a locale's comma.
[[nodiscard]] bool ReadSettingDouble(std::string_view value, double& out);

// "%g": six significant digits, trailing zeros dropped, a point whatever the
// locale.
[[nodiscard]] std::string SettingNumberText(double value);

// A text value cannot carry a line end or another control byte: the line
// form has no escape, and a line feed would add a line of its own.
void AppendSettingText(std::string_view value, std::string& out);

// A text value as read: without the control bytes the writer would drop,
// then trimmed, as the written line would read again.
[[nodiscard]] std::string SettingTextValue(std::string_view value);

}  // namespace router::app
