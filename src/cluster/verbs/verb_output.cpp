#include "cluster/verbs/verb_output.h"

#include <mutex>

namespace router::cluster {

void PrintLine(std::ostream& out, std::string_view text) {
  static std::mutex lines;
  const std::lock_guard lock(lines);
  out << text << '\n';
  out.flush();
}

}  // namespace router::cluster
