/*
 * Finds a client's cluster token, first in the environment variable, then in the settings folder's
 * token file, and words the warning and source text about it. LoadClientToken and
 * ReadableTokenWarning choose the source by the same test, a variable that is set and not empty,
 * and must change together, or the warning would speak of a file that is not used. The first
 * source found is final: a variable without a usable token gives an error and does not fall back
 * to the file.
 */
#include "cluster/client/client_token.h"

#include <cerrno>
#include <cstdlib>

#include "core/platform.h"
#include "core/platform_folders.h"

namespace router::cluster {
namespace {

// A token file is one short line; anything far longer is not one.
constexpr std::uint64_t kMaxTokenFileBytes = 4096;

// The first line without its line end and surrounding blanks; empty when
// that holds a control byte, which no token does.
std::string TokenOf(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // char may be signed; without the cast, bytes from 0x80 up would be negative and count as
  // control bytes.
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  return std::string(text);
}

}  // namespace

std::string ReadableTokenWarning(const std::filesystem::path& settings_folder) {
  if (const char* variable = std::getenv(std::string(kTokenVariable).c_str()); variable != nullptr && *variable != '\0') {
    return {};
  }
  const std::filesystem::path file = settings_folder / std::string(kTokenFileName);
  if (!platform::OthersMayRead(file)) return {};
  return "warning: " + file.string() +
         " can be read by other users, and its token lets them use the cluster; make it its owner's alone (chmod 600)";
}

std::string TokenSource(const std::filesystem::path& settings_folder) {
  return std::string(kTokenVariable) + ", else " + (settings_folder / std::string(kTokenFileName)).string();
}

ClientToken LoadClientToken(const std::filesystem::path& settings_folder) {
  ClientToken found;
  if (const char* variable = std::getenv(std::string(kTokenVariable).c_str()); variable != nullptr && *variable != '\0') {
    found.token = TokenOf(variable);
    if (found.token.empty()) found.error = std::string(kTokenVariable) + " does not hold a token";
    return found;
  }
  const std::filesystem::path file = settings_folder / std::string(kTokenFileName);
  const platform::ReadResult read = platform::ReadRegularFileUpTo(file, kMaxTokenFileBytes);
  if (!read.Read()) {
    // Only ENOENT reads as nothing configured; a file that is too large or fails to read otherwise
    // names its own cause.
    found.error = read.error_number == ENOENT
                      ? "no cluster token is configured (" + std::string(kTokenVariable) + " or " + file.string() + ")"
                      : file.string() + " could not be read: " +
                            (read.outcome == platform::ReadOutcome::TooLarge ? std::string("too large") : read.reason);
    return found;
  }
  found.token = TokenOf(read.bytes);
  if (found.token.empty()) found.error = file.string() + " does not hold a token";
  return found;
}

}  // namespace router::cluster
