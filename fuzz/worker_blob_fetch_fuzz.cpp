// The worker's fetch of a job's blob under arbitrary answers and names. The
// first byte says whether the server signs its answer with the cluster
// token, whether the address asked for is the answer body's own SHA-256 or
// the input's next 64 bytes, whether the cache already holds the answer's
// bytes under that address, and the answer's status; the next line is the
// file name the job gives; the rest is the answer's body. Whatever comes, a
// blob is placed only under the job's name in the job's folder, with bytes
// that have the address asked for, from a signed 200 or a cache entry that
// has them; the cache holds only entries that have their names, and nothing
// is written anywhere else.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "cluster/protocol/request_signing.h"
#include "cluster/worker/worker.h"
#include "cluster/worker/worker_files.h"
#include "core/sha256.h"
#include "fuzz_raw_server.h"
#include "fuzz_request.h"
#include "fuzz_require.h"
#include "fuzz_scratch.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace net = router::net;
namespace fs = std::filesystem;

constexpr const char* kTarget = "worker blob fetch";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const bool signs = (flags & 1) != 0;
  const bool own_address = (flags & 2) != 0;
  const bool cached = (flags & 4) != 0;
  const std::int32_t status = (flags & 8) != 0 ? 404 : 200;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string address;
  if (!own_address) {
    address = std::string(rest.substr(0, 64));
    rest.remove_prefix(address.size());
  }
  const std::string file_name(router::fuzz::TakeLine(rest));
  const std::string body(rest);
  if (own_address) address = router::Sha256Hexadecimal(body);

  const fs::path root = router::fuzz::ScratchFolder("worker_blob_fetch");
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(root, ignored)) fs::remove_all(entry.path(), ignored);
  const fs::path cache = root / "cache";
  const fs::path folder = root / "scratch" / "board";
  fs::create_directories(cache, ignored);
  fs::create_directories(folder, ignored);
  const bool cache_entry = cached && router::IsLowerHexadecimal(address, 64);
  if (cache_entry) std::ofstream(cache / address, std::ios::binary) << body;

  const std::string token(router::fuzz::kFuzzToken);
  router::fuzz::RawServer server([&](const net::MessageHead& request) {
    const auto auth = request.headers.find("x-quorvel-auth");
    std::string reply;
    if (signs && auth != request.headers.end()) {
      if (const std::optional<cluster::RequestAuth> parsed = cluster::ParseRequestAuth(auth->second)) {
        reply = "X-Quorvel-Reply: " + cluster::ReplyHeader(token, parsed->nonce, status, body) + "\r\n";
      }
    }
    return router::fuzz::RawAnswer{"HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n" + reply + "\r\n" + body,
                                   true};
  });
  if (!server.Listening()) return 0;

  const std::optional<fs::path> placed =
      cluster::FetchServerBlob({"127.0.0.1", server.Port()}, token, cache, address, file_name, folder);
  if (placed) {
    Require(*placed == folder / file_name && placed->parent_path() == folder, kTarget,
            "a blob was placed outside the job's folder");
    const std::string placed_text = cluster::ReadFile(*placed).value_or("");
    Require(router::Sha256Hexadecimal(placed_text) == address, kTarget, "a placed blob lacks its address");
    Require(cache_entry || (signs && status == 200), kTarget, "a blob came from an answer nobody signed");
  }
  for (const auto& entry : fs::directory_iterator(cache, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find('.') != std::string::npos) continue;  // a temporary being written, or its remains
    const std::string held = cluster::ReadFile(entry.path()).value_or("");
    // The entry planted above may lack its address; it is then left as it
    // was, or replaced by bytes that have it.
    const bool planted = cache_entry && name == address && held == body;
    Require(planted || router::Sha256Hexadecimal(held) == name, kTarget, "a cache entry lacks its address");
  }
  for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
    const fs::path& path = entry.path();
    const bool inside = path == cache || path.parent_path() == cache || path == root / "scratch" ||
                        path == folder || path.parent_path() == folder;
    Require(inside, kTarget, "something was written outside the cache and the job's folder");
  }
  return 0;
}
