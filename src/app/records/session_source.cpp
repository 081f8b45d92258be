#include "app/records/session_source.h"

#include <array>
#include <fstream>
#include <string_view>
#include <utility>

#include "core/sha256.h"

namespace router::app {
namespace {

constexpr std::string_view kSourceDigestKey = "source_sha256";
constexpr std::string_view kSourceNameKey = "source_name";

}  // namespace

std::string SourceDigest(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  Sha256 digest;
  std::array<char, 1 << 16> chunk{};
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = file.gcount();
    if (got > 0) digest.Update(chunk.data(), static_cast<std::uint64_t>(got));
  }
  // A read that failed before the end names no digest rather than the
  // digest of part of the file.
  if (file.bad() || !file.eof()) return {};
  return digest.Hexadecimal();
}

std::optional<std::string> FileDigest(const std::filesystem::path& path) {
  // Every readable file has a digest of 64 digits, so the empty text means
  // the file could not be read.
  std::string digest = SourceDigest(path);
  if (digest.empty()) return std::nullopt;
  return digest;
}

SourceTieResult TieSessionToSource(RoutingSession& session, const std::filesystem::path& board) {
  const std::optional<std::string> digest = FileDigest(board);
  if (!digest) return {SourceTie::Unreadable, {}};
  std::optional<std::string> stored = session.Meta(kSourceDigestKey);
  if (!stored) {
    session.SetMeta(kSourceDigestKey, *digest);
    session.SetMeta(kSourceNameKey, board.filename().string());
    return {SourceTie::Tied, {}};
  }
  if (*stored == *digest) return {SourceTie::Same, {}};
  return {SourceTie::Other, std::move(*stored)};
}

}  // namespace router::app
