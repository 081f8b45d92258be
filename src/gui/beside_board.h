#pragma once

// The files the board panels write beside the open board (a density map,
// hotspot positions, a move record, placement changes): named by the
// board's path with its extension replaced, each written whole to a
// temporary beside it and moved over what stood there, never over the
// board itself or the project files read with it, and its outcome logged.

#include <filesystem>
#include <string_view>

namespace router::gui {

// The board's path with its extension replaced by `extension` (".record.txt").
[[nodiscard]] std::filesystem::path BesideBoard(const std::filesystem::path& board, std::string_view extension);

// Writes `bytes` at `destination` and logs `saved` (for example "record
// saved: ") and the path, or "could not write " and the path with the
// reason: also when the destination is the board or one of its companions,
// which are never written. True when written.
bool WriteBesideBoard(const std::filesystem::path& destination, std::string_view bytes,
                      const std::filesystem::path& board, std::string_view saved);

}  // namespace router::gui
