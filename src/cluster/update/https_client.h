#pragma once

// The small HTTPS client of the self-update: GET only, https only (also
// after a redirect), the peer's certificate checked against a CA bundle,
// one transfer per call, the body either into memory or streamed into a
// file, and always bounded by a size limit. Nothing here throws or logs;
// every failure is a sentence in the result.
//
// The CA bundle is the file named by CURL_CA_BUNDLE when that is set and
// not empty, else "ca-bundle.crt" beside the running program. With
// ROUTER_CURL_VERBOSE beginning with "1", libcurl traces the transfer.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace router::cluster::update {

struct HttpsResult {
  // The transfer completed within the limit with status 200 (and, for a
  // download, the file was written and moved into place).
  bool ok = false;
  std::int32_t status = 0;  // of the last response seen; 0 when none
  std::string error;        // empty when ok
};

// Whether this build can fetch over HTTPS; it always can.
[[nodiscard]] bool HttpsAvailable();

// Fetches `url` into `body` (emptied first; after a failure it holds what
// arrived). More than `max_bytes` fails with "more than N bytes from URL".
// A `timeout_ms` of 0 or less sets no total time-out. A set cancel flag
// aborts the transfer.
[[nodiscard]] HttpsResult HttpsGet(std::string_view url, std::string& body, std::int64_t max_bytes,
                                   std::int64_t timeout_ms, const std::atomic<bool>* cancel);

// Streams `url` into a new temporary beside `destination` (its name with
// ".part" appended; created O_EXCL, mode 0600, a leftover of an earlier run
// removed first), creating missing folders. On success the temporary holds
// exactly the body, synced, and its path is in `temporary`: the caller
// checks it and publishes or removes it. On failure nothing is left behind.
// No total time-out; a transfer slower than 1 byte/s for 120 s is given up.
[[nodiscard]] HttpsResult HttpsDownloadToTemporary(std::string_view url, const std::filesystem::path& destination,
                                                   std::int64_t max_bytes, const std::atomic<bool>* cancel,
                                                   std::filesystem::path& temporary);

// HttpsDownloadToTemporary, then the temporary moved over `destination`.
// On failure the destination is untouched and no temporary is left.
[[nodiscard]] HttpsResult HttpsDownload(std::string_view url, const std::filesystem::path& destination,
                                        std::int64_t max_bytes, const std::atomic<bool>* cancel);

}  // namespace router::cluster::update
