#pragma once

// Small pieces the server's job and agent operations share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/server/cluster_store.h"
#include "cluster/server/server_records.h"

namespace router::cluster {

inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kSuperseded = "superseded";
inline constexpr std::string_view kAbandoned = "abandoned";
inline constexpr std::string_view kCancelledOutcome = "cancelled";
inline constexpr std::string_view kNoHeartbeat = "no heartbeat within the lease";

// How a log line names an agent after its number: " (name)", else
// " (host name)" for an agent given no name, else nothing.
[[nodiscard]] inline std::string AgentLabel(std::string_view name, std::string_view hostname) {
  if (!name.empty()) return " (" + std::string(name) + ")";
  if (!hostname.empty()) return " (" + std::string(hostname) + ")";
  return {};
}

// A change the store did not save: nothing of it took effect.
[[nodiscard]] inline Refusal StoreRefusal(const StoreOutcome& outcome) {
  return Refusal{500, "INTERNAL", "the change was not saved: " + outcome.error};
}

// The answer of an operation whose change was applied (no refusal) or not.
template <typename T>
[[nodiscard]] Answer<T> Saved(const std::optional<Refusal>& refused, T value) {
  if (refused) return Answer<T>{std::nullopt, *refused};
  return Answer<T>::Of(std::move(value));
}

// Queued or running: a job that is still out.
[[nodiscard]] inline bool IsOpen(JobState state) { return state == JobState::Queued || state == JobState::Running; }

inline void ClearBackup(JobRecord& job) {
  job.backup_attempt = 0;
  job.backup_agent_id.reset();
  job.backup_instance_id.clear();
  job.backup_lease_expires_ms = 0;
}

// Whether a presented lease token is the attempt's. An attempt without a
// token (one leased before tokens existed) is held by nobody. The compare
// takes the same time wherever the texts differ.
[[nodiscard]] inline bool LeaseTokenMatches(std::string_view presented, std::string_view held) {
  if (held.empty() || presented.size() != held.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i] ^ held[i]);
  }
  return difference == 0;
}

// The key under which runtimes of like jobs are pooled: "search-" + search
// id + "-" + round for a job of a search, else "type-" + its type.
[[nodiscard]] inline std::string JobClass(const JobRecord& job) {
  if (job.search_id != 0) return "search-" + std::to_string(job.search_id) + "-" + std::to_string(job.round);
  return "type-" + job.job_type;
}

// Machine and instance ids appear in texts by their first 8 characters.
[[nodiscard]] inline std::string Short(std::string_view id) { return std::string(id.substr(0, 8)); }

}  // namespace router::cluster
