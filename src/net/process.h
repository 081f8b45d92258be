#pragma once

#include <filesystem>

namespace router::net {

// The path of the running program; empty when the system cannot tell.
std::filesystem::path ExecutablePath();

}  // namespace router::net
