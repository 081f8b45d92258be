#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace router::net {

// Makes a new folder, readable by this user alone, in the system's temporary
// folder: its name is `prefix` and six random characters. Nothing, with
// `error` set, when it cannot be made.
[[nodiscard]] std::optional<std::filesystem::path> MakeTemporaryFolder(std::string_view prefix, std::string* error);

}  // namespace router::net
