#include "net/temporary_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "core/platform.h"

namespace router::net {

std::optional<std::filesystem::path> MakeTemporaryFolder(std::string_view prefix, std::string* error) {
  std::error_code failure;
  const std::filesystem::path parent = std::filesystem::temp_directory_path(failure);
  if (failure) {
    if (error != nullptr) *error = "no temporary folder: " + failure.message();
    return std::nullopt;
  }
  // mkdtemp picks a name nobody holds and makes the folder mode 0700 in one
  // step, so no other user can slip a folder or link in under that name.
  std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    const int error_number = errno;
    if (error != nullptr) {
      *error = "cannot make a temporary folder in " + parent.string() + ": " + platform::ErrorText(error_number);
    }
    return std::nullopt;
  }
  return std::filesystem::path(pattern);
}

}  // namespace router::net
