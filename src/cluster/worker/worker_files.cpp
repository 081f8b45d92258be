/*
 * Keeps a worker's small files and turns their text into structs and back. The disk functions read
 * a file whole or replace it whole, and the text functions touch no disk, so a caller pairs the
 * two, as delivery does for pending records. The JSON readers parse the document, take its
 * top-level members and fall back to an empty answer when it is not an object. A field that is
 * absent or of the wrong type then gets a default or, where the record is useless without it,
 * rejects the record.
 */
#include "cluster/worker/worker_files.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "cluster/protocol/cluster_mac.h"
#include "core/json.h"
#include "core/platform.h"
#include "core/platform_folders.h"

namespace router::cluster {
namespace {

// The pointer leads into the document, so the caller must keep the parsed optional alive while it
// reads members.
const json::Members* ObjectMembers(const std::optional<json::Value>& document) {
  return document ? ObjectMembersOf(*document) : nullptr;
}

// The carriage return is trimmed so that files with CRLF line ends read the same.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Null means "not an object". An object without member storage gives the shared empty set instead,
// so callers can tell the two apart.
const json::Members* ObjectMembersOf(const json::Value& value) {
  if (value.Index() != json::kObjectIndex) return nullptr;
  static const json::Members kNone;
  const auto& members = std::get<json::kObjectIndex>(value.data);
  return members ? members.get() : &kNone;
}

// Every failed read gives nullopt, whatever its cause; an empty string is a read that succeeded.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  platform::ReadResult read = platform::ReadFileUpTo(path, std::numeric_limits<std::uint64_t>::max());
  if (!read.Read()) return std::nullopt;
  return std::move(read.bytes);
}

// On false, Deliver still posts the message but treats it as not kept, which changes when it may
// stop.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view text) {
  // What a worker keeps (pending results with their lease tokens, fetched
  // files, notes) is its user's alone.
  if (path.has_parent_path() && !platform::MakeOwnFolders(path.parent_path()).empty()) return false;
  if (!platform::PublishReplacingOwnFile(path, text).Published()) return false;
  // The rename too must survive a power cut: a pending record is the only
  // copy of a finished result.
  platform::SyncFolderOf(path);
  return true;
}

// The token is written only beside a cluster id. IdentityFromText does not read the server back.
std::string IdentityText(const Identity& identity, const net::Endpoint& server) {
  json::ObjectWriter writer;
  writer.Text("machine_id", identity.machine_id);
  if (identity.agent_id) writer.Integer("agent_id", *identity.agent_id);
  writer.Text("server", server.Str());
  if (!identity.cluster_id.empty()) {
    writer.Text("cluster_id", identity.cluster_id);
    writer.Text("token", identity.token);
  }
  if (!identity.cluster.empty()) writer.Text("cluster", identity.cluster);
  return writer.Str() + "\n";
}

// Damaged text gives a default identity rather than an error, so an empty machine_id is the
// caller's sign that nothing usable was read.
Identity IdentityFromText(std::string_view text) {
  Identity identity;
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  const json::Members* members = ObjectMembers(document);
  if (members == nullptr) return identity;
  identity.machine_id = json::TextField(*members, "machine_id").value_or("");
  identity.agent_id = json::IntegerField(*members, "agent_id");
  identity.cluster_id = json::TextField(*members, "cluster_id").value_or("");
  identity.token = json::TextField(*members, "token").value_or("");
  identity.cluster = json::TextField(*members, "cluster").value_or("");
  return identity;
}

bool SaveIdentity(const std::filesystem::path& path, const Identity& identity, const net::Endpoint& server) {
  if (path.has_parent_path()) static_cast<void>(platform::MakeOwnFolders(path.parent_path()));
  return platform::ReplaceSecretFile(path, IdentityText(identity, server)).Published();
}

// The first variable that is set and not empty wins: with only HOME=/home/u, the folder lies under
// /home/u/.local/state.
std::filesystem::path DefaultStateFolder(const std::function<std::string(const char*)>& variable) {
  const std::filesystem::path tail = std::filesystem::path("quorvel") / "agent";
  if (const std::string local = variable("LOCALAPPDATA"); !local.empty()) return std::filesystem::path(local) / tail;
  if (const std::string state = variable("XDG_STATE_HOME"); !state.empty()) return std::filesystem::path(state) / tail;
  if (const std::string home = variable("HOME"); !home.empty()) {
    return std::filesystem::path(home) / ".local" / "state" / tail;
  }
  std::error_code ignored;
  return std::filesystem::current_path(ignored) / "quorvel-agent";
}

// The body goes in as raw JSON, not as a quoted string, so it must already be a valid object or
// the record will not read back.
std::string PendingRecordText(const PendingRecord& record) {
  return json::ObjectWriter()
      .Text("kind", record.kind)
      .Integer("job_id", record.job_id)
      .Raw("body", record.body)
      .Text("server", record.server)
      .Text("cluster_id", record.cluster_id)
      .Str();
}

std::optional<PendingRecord> PendingRecordFromText(std::string_view text) {
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  const json::Members* members = ObjectMembers(document);
  if (members == nullptr) return std::nullopt;
  const std::optional<std::string> kind = json::TextField(*members, "kind");
  const std::optional<std::int64_t> job_id = json::IntegerField(*members, "job_id");
  const json::Value* body = json::Find(*members, "body");
  // The kind becomes the last part of the posted path, so only the two known ones pass.
  // ResubmitPending deletes a record rejected here.
  if (!kind || (*kind != "result" && *kind != "failure") || !job_id || body == nullptr ||
      body->Index() != json::kObjectIndex) {
    return std::nullopt;
  }
  PendingRecord record;
  record.kind = *kind;
  record.job_id = *job_id;
  // Written anew from the parsed value, so its spacing, and with it the size checked before
  // sending, may differ from the kept text.
  record.body = json::Write(*body);
  // A record without these fields still loads; with no cluster id, FromLeasingServer compares
  // addresses instead.
  record.server = json::TextField(*members, "server").value_or("");
  record.cluster_id = json::TextField(*members, "cluster_id").value_or("");
  return record;
}

std::optional<PinnedResult> PinnedResultFromText(std::string_view text) {
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  const json::Members* members = ObjectMembers(document);
  if (members == nullptr) return std::nullopt;
  PinnedResult result;
  // An answer that does not say it succeeded counts as failed.
  result.ok = json::FlagField(*members, "ok").value_or(false);
  result.error = json::TextField(*members, "error").value_or("");
  if (const std::optional<std::string> kind = json::TextField(*members, "kind")) {
    result.kind = FailureKindFromName(*kind).value_or(FailureKind::Worker);
  }
  if (const json::Value* value = json::Find(*members, "result")) result.result = json::Write(*value);
  return result;
}

// "250", a tab and "loading" give permille 250 and detail "loading"; "12.5" gives 12.
PinnedProgress PinnedProgressFromText(std::string_view text) {
  PinnedProgress progress;
  const std::size_t tab = text.find('\t');
  std::string_view number = text.substr(0, tab);
  if (tab != std::string_view::npos) progress.detail = std::string(text.substr(tab + 1));
  std::int64_t value = 0;
  const char* first = number.data();
  const char* last = number.data() + number.size();
  // A leading "-" and then digits, stopping at the first other byte.
  const auto [end, error] = std::from_chars(first, last, value);
  // Without digits, or with a number too large for 64 bits, permille keeps its default.
  if (error == std::errc() && end != first) progress.permille = value;
  return progress;
}

std::vector<std::string> TrustedBuildsFromText(std::string_view text) {
  std::vector<std::string> builds;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    // A line that is not 64 lowercase hexadecimal digits is skipped without a word, uppercase ones
    // included.
    if (IsLowerHexadecimal(line, 64)) builds.emplace_back(line);
  }
  return builds;
}

}  // namespace router::cluster
