#pragma once

// Texts that a server or an agent sent, made safe to print on a terminal:
// a remote text must not add lines of its own or send escape sequences.

#include <string>
#include <string_view>

namespace router::cluster {

// The text with every byte below 0x20 except tab, and 0x7F, written as
// "\x" and two upper-case hexadecimal digits; every other byte as it is.
[[nodiscard]] std::string ForTerminal(std::string_view text);

}  // namespace router::cluster
