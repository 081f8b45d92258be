#pragma once

// Small pieces the server's job and agent operations share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/server/cluster_store.h"
#include "cluster/server/server_records.h"

namespace router::cluster {

inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kSuperseded = "superseded";
inline constexpr std::string_view kAbandoned = "abandoned";
inline constexpr std::string_view kCancelledOutcome = "cancelled";
inline constexpr std::string_view kNoHeartbeat = "no heartbeat within the lease";

// Whether an attempt ended only for want of a heartbeat, never because its
// holder reported it failed or asked for other work: such an attempt's
// holder may still be at work on it, and may take it up again or deliver.
[[nodiscard]] inline bool LostOnlyItsLease(const AttemptRecord& attempt) {
  return attempt.outcome == kAbandoned && attempt.detail == kNoHeartbeat;
}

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
  job.backup_lease_deadline_ms.reset();
}

// A lease of `lease_ms` from now for the primary or the backup attempt:
// the wall-clock time the record shows and the store keeps, and the
// deadline on the server's running time that the periodic step judges.
inline void LeasePrimary(JobRecord& job, std::int64_t now, std::int64_t running, std::int64_t lease_ms) {
  job.lease_expires_ms = now + lease_ms;
  job.lease_deadline_ms = running + lease_ms;
}
inline void LeaseBackup(JobRecord& job, std::int64_t now, std::int64_t running, std::int64_t lease_ms) {
  job.backup_lease_expires_ms = now + lease_ms;
  job.backup_lease_deadline_ms = running + lease_ms;
}

// When the lease runs out on running time; a lease not yet renewed since
// the restore by what its record shows.
[[nodiscard]] inline std::int64_t PrimaryDeadline(const JobRecord& job, std::int64_t now, std::int64_t running) {
  return job.lease_deadline_ms.value_or(running + (job.lease_expires_ms - now));
}
[[nodiscard]] inline std::int64_t BackupDeadline(const JobRecord& job, std::int64_t now, std::int64_t running) {
  return job.backup_lease_deadline_ms.value_or(running + (job.backup_lease_expires_ms - now));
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

// The runtimes of a job class the backup rule takes its median from: the
// latest ones, so that the lists neither grow nor take long to sort.
inline constexpr std::size_t kRuntimesKept = 255;
template <typename Value>
void KeepLatest(std::vector<Value>& list, Value value) {
  list.push_back(value);
  if (list.size() > kRuntimesKept) list.erase(list.begin());
}

// How often the tick looks at what the retention ends.
inline constexpr std::int64_t kRetentionEveryMs = 60000;

// The blob addresses a text names: every run of exactly 64 lower-case
// hexadecimal digits, sorted, each once.
[[nodiscard]] std::vector<std::string> BlobAddressesIn(std::string_view text);

// Machine and instance ids appear in texts by their first 8 characters.
[[nodiscard]] inline std::string Short(std::string_view id) { return std::string(id.substr(0, 8)); }

}  // namespace router::cluster
