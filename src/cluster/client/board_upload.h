#pragma once

// Putting a board with its companion files, or a program build, onto a
// cluster server as blobs, for a job or search that names them. Every
// failure writes one line ("error: CLUSTER_UPLOAD: …", "error:
// CLUSTER_BUILD: …") to the given stream and gives nothing; blobs stored
// before a failure stay on the server.

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cluster/client/cluster_client.h"

namespace router::cluster {

// The files beside a board that travel with it, when they exist: the
// board's path with its extension replaced by each of these, in this order.
inline constexpr std::array<std::string_view, 3> kCompanionExtensions{".kicad_pro", ".kicad_dru", ".rules.lua"};

struct BoardUpload {
  std::string board_sha256;  // the address the server stored the board under
  // {"name":<the board's file name>,"sha256":<its address>}, compact.
  std::string board_json;
  // The companions' entries of the same form, as a JSON array in the order
  // of kCompanionExtensions; "[]" when there is none.
  std::string companions_json;
};

// Reads the board and each companion that exists whole and stores them on
// the client's server.
[[nodiscard]] std::optional<BoardUpload> UploadBoard(const ClusterClient& client, const std::filesystem::path& board,
                                                     std::ostream& err);

// Stores a program build given as FILE or PLATFORM=FILE (the platform is
// this program's own unless given; an argument whose text before its first
// "=" holds "/", "\" or ":" is all file) and gives the requirement text
// that pins a job to it: "build:" + platform + "=" + its SHA-256.
[[nodiscard]] std::optional<std::string> UploadBuildPin(const ClusterClient& client, std::string_view build_argument,
                                                        std::ostream& err);

}  // namespace router::cluster
