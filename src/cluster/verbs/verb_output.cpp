#include "cluster/verbs/verb_output.h"

#include <mutex>

namespace router::cluster {

void PrintLine(std::ostream& out, std::string_view text) {
  static std::mutex lines;
  const std::lock_guard lock(lines);
  out << text << '\n';
  out.flush();
}

std::string TerminalText(std::string_view text) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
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
