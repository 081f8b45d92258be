#include "cluster/client/board_upload.h"

#include <utility>

#include "core/json.h"
#include "core/platform.h"
#include "core/sha256.h"
#include "net/http_message.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

// A file is read whole before it is sent, and no more than one request
// body can carry.
std::optional<std::string> ReadWhole(const std::filesystem::path& path, std::string& why) {
  platform::ReadResult read = platform::ReadRegularFileUpTo(path, net::kMaxBodyBytes);
  if (!read.Read()) {
    why = read.outcome == platform::ReadOutcome::TooLarge ? std::string("it is larger than a request can carry")
          : read.reason.empty()                           ? std::string("it is not a readable file")
                                                          : read.reason;
    return std::nullopt;
  }
  return std::move(read.bytes);
}

// The file's blob address; otherwise nothing, with the error line's text
// after "CLUSTER_UPLOAD: ", which says whether the file was read and, when
// it was, why the server did not take it. `what` names the file.
std::optional<std::string> UploadFile(const ClusterClient& client, const std::filesystem::path& path,
                                      const std::string& what, std::string& failed) {
  std::string why;
  const std::optional<std::string> bytes = ReadWhole(path, why);
  if (!bytes) {
    failed = what + " could not be read: " + why;
    return std::nullopt;
  }
  CallFailure failure;
  std::optional<std::string> address = client.PutBlob(*bytes, client.timeouts.blob_ms, &failure);
  if (!address) failed = what + " was read but not sent to " + client.server.Str() + ": " + failure.text;
  return address;
}

std::string FileEntry(const std::string& name, const std::string& sha256) {
  return json::ObjectWriter().Text("name", name).Text("sha256", sha256).Str();
}

}  // namespace

std::optional<BoardUpload> UploadBoard(const ClusterClient& client, const std::filesystem::path& board,
                                       std::ostream& err) {
  std::string failed;
  const std::optional<std::string> board_address = UploadFile(client, board, "the board " + board.string(), failed);
  if (!board_address) {
    err << "error: CLUSTER_UPLOAD: " << failed << "\n";
    return std::nullopt;
  }
  BoardUpload upload;
  upload.board_sha256 = *board_address;
  upload.board_json = FileEntry(board.filename().string(), *board_address);
  std::string companions = "[";
  for (const std::string_view extension : kCompanionExtensions) {
    std::filesystem::path companion = board;
    companion.replace_extension(extension);
    if (!platform::EntryExists(companion)) continue;
    const std::string name = companion.filename().string();
    const std::optional<std::string> address = UploadFile(client, companion, name, failed);
    if (!address) {
      err << "error: CLUSTER_UPLOAD: " << failed << "\n";
      return std::nullopt;
    }
    if (companions.size() > 1) companions += ',';
    companions += FileEntry(name, *address);
  }
  upload.companions_json = companions + "]";
  return upload;
}

std::optional<std::string> UploadBuildPin(const ClusterClient& client, std::string_view build_argument,
                                          std::ostream& err) {
  std::string platform = net::PlatformName();
  std::string file(build_argument);
  // A path with a folder or a drive letter may hold "=" itself.
  const std::size_t equals = build_argument.find('=');
  if (equals != std::string_view::npos &&
      build_argument.substr(0, equals).find_first_of("/\\:") == std::string_view::npos) {
    platform = std::string(build_argument.substr(0, equals));
    file = std::string(build_argument.substr(equals + 1));
  }
  std::string why;
  const std::optional<std::string> bytes = ReadWhole(file, why);
  if (!bytes || bytes->empty()) {
    err << "error: CLUSTER_BUILD: " << file << " cannot be read\n";
    return std::nullopt;
  }
  // A pin names the build by its digest, and an agent runs whatever it
  // fetches under it: the server's address must be the build's own.
  const std::optional<std::string> address = client.PutBlob(*bytes, client.timeouts.build_ms);
  if (!address || *address != Sha256Hexadecimal(*bytes)) {
    err << "error: CLUSTER_BUILD: " << file << " could not be sent to " << client.server.Str() << "\n";
    return std::nullopt;
  }
  return "build:" + platform + "=" + *address;
}

}  // namespace router::cluster
