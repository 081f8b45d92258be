#pragma once

// The picture of the frame just drawn, read from the OpenGL framebuffer
// before the swap and written as a PNG file (top row first).

#include <filesystem>

namespace router::gui {

[[nodiscard]] bool WriteFramebufferPng(const std::filesystem::path& path, int width, int height);

}  // namespace router::gui
