#include "net/process.h"

#include <unistd.h>

#include <string>

namespace router::net {

std::filesystem::path ExecutablePath() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);  // the path may have been cut; try again with more room
  }
}

}  // namespace router::net
