// What the server lets go of over time: finished jobs give up their payload
// and result after a retention (sooner once a client has read the result,
// and the oldest first once they keep too many bytes in all), then their
// records and attempts; finished searches' records go too, and blobs that
// no open job, running search or kept result names are removed once they
// are old enough.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cluster/server/cluster_server.h"
#include "cluster/server/server_operations.h"

namespace router::cluster {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool Finished(JobState state) { return !IsOpen(state); }

bool Passed(std::int64_t since_ms, std::int64_t retention_ms, std::int64_t now) {
  return retention_ms > 0 && since_ms > 0 && now - since_ms >= retention_ms;
}

}  // namespace

std::vector<std::string> BlobAddressesIn(std::string_view text) {
  // Addresses are written as 64 lower-case hexadecimal digits wherever a
  // payload or result puts them; a longer run of such digits is none.
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!IsHexDigit(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && IsHexDigit(text[end])) ++end;
    if (end - at == 64) found.emplace_back(text.substr(at, 64));
    at = end;
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

Answer<JobRecord> ClusterServer::FetchJob(std::int64_t job_id, std::int64_t now_ms) {
  const Held lock(*this);
  const auto found = jobs.find(job_id);
  if (found == jobs.end()) return Answer<JobRecord>::Refused(404, "UNKNOWN_JOB");
  JobRecord& job = found->second;
  if (job.state == JobState::Completed && job.fetched_ms == 0 && job.trimmed_ms == 0) {
    // A read needs no write: the mark only brings the retention of the
    // payload and result forward, so it goes into memory at once and into
    // the store with the tick's next turn. A restart before that keeps the
    // result for the longer retention, never for a shorter one.
    job.fetched_ms = now_ms;
    job_status_texts.insert_or_assign(job_id, std::make_shared<const std::string>(JobText(job, false, false)));
    unsaved_fetches.insert(job_id);
  }
  return Answer<JobRecord>::Of(job);
}

void ClusterServer::SaveFetchMarks() {
  if (unsaved_fetches.empty()) return;
  PendingChange pending;
  for (const std::int64_t job_id : unsaved_fetches) {
    if (FindJob(job_id) != nullptr) static_cast<void>(ChangeJob(pending.change, job_id));
  }
  if (!Apply(pending)) unsaved_fetches.clear();
}

void ClusterServer::IndexBlobNames(const JobRecord& job, const JobRecord* before) {
  if (before != nullptr && before->payload.size() == job.payload.size() &&
      before->result.size() == job.result.size() && before->requirements == job.requirements) {
    return;  // heartbeats and state changes: the same texts
  }
  std::vector<std::string> names = BlobAddressesIn(job.payload);
  for (const std::string& text : job.requirements) {
    for (std::string& address : BlobAddressesIn(text)) names.push_back(std::move(address));
  }
  for (std::string& address : BlobAddressesIn(job.result)) names.push_back(std::move(address));
  if (names.empty()) {
    job_blobs.erase(job.job_id);
  } else {
    job_blobs.insert_or_assign(job.job_id, std::move(names));
  }
}

void ClusterServer::KeepWithinRetention(PendingChange& pending, std::int64_t now) {
  std::int64_t trimmed = 0;
  std::vector<std::int64_t> removed;
  const auto trim = [&](std::int64_t id) {
    JobRecord& job = *ChangeJob(pending.change, id);
    job.payload.clear();
    job.result.clear();
    job.trimmed_ms = now;
    ++trimmed;
  };
  // The finished jobs that keep their texts after the time rules: (when
  // they ended, id, bytes kept), for the bound on them all.
  struct Kept {
    std::int64_t ended_ms;
    std::int64_t job_id;
    std::uint64_t bytes;
  };
  std::vector<Kept> still_kept;
  std::uint64_t kept_bytes = 0;
  for (const auto& [id, job] : jobs) {
    if (!Finished(job.state)) continue;
    // A search still ranks its jobs' boards, and a parent still out may
    // read its children's results.
    if (job.search_id != 0) {
      const SearchRecord* search = FindSearch(job.search_id);
      if (search != nullptr && search->state == "running") continue;
    }
    if (job.parent_job_id != 0) {
      const JobRecord* parent = FindJob(job.parent_job_id);
      if (parent != nullptr && IsOpen(parent->state)) continue;
    }
    if (Passed(job.updated_ms, settings.job_retention_ms, now)) {
      removed.push_back(id);
      continue;
    }
    const bool kept = job.trimmed_ms == 0 && (!job.payload.empty() || !job.result.empty());
    if (!kept) continue;
    if (Passed(job.updated_ms, settings.result_retention_ms, now) ||
        Passed(job.fetched_ms, settings.fetched_retention_ms, now)) {
      trim(id);
      continue;
    }
    const std::uint64_t bytes = job.payload.size() + job.result.size();
    still_kept.push_back(Kept{job.updated_ms, id, bytes});
    kept_bytes += bytes;
  }
  if (settings.result_retention_bytes > 0 && kept_bytes > settings.result_retention_bytes) {
    std::sort(still_kept.begin(), still_kept.end(), [](const Kept& a, const Kept& b) {
      return a.ended_ms != b.ended_ms ? a.ended_ms < b.ended_ms : a.job_id < b.job_id;
    });
    for (const Kept& job : still_kept) {
      if (kept_bytes <= settings.result_retention_bytes) break;
      trim(job.job_id);
      kept_bytes -= job.bytes;
    }
  }
  std::vector<std::int64_t> removed_searches;
  for (const auto& [id, search] : searches) {
    if (search.state == "running" || !Passed(search.updated_ms, settings.job_retention_ms, now)) continue;
    const bool open = std::any_of(search.round_jobs.begin(), search.round_jobs.end(), [&](std::int64_t job_id) {
      const JobRecord* job = FindJob(job_id);
      return job != nullptr && IsOpen(job->state);
    });
    if (!open) removed_searches.push_back(id);
  }
  if (!removed_searches.empty()) {
    pending.change.removed_searches = removed_searches;
    pending.Note("[Server] retention: " + std::to_string(removed_searches.size()) + " finished search(es) removed");
  }
  if (trimmed == 0 && removed.empty()) return;
  for (const std::int64_t id : removed) pending.change.removed_jobs.push_back(id);
  pending.Note("[Server] retention: " + std::to_string(trimmed) +
               " finished job(s) gave up their payload and result, " + std::to_string(removed.size()) +
               " finished job(s) removed with their attempts");
}

void ClusterServer::RemoveJobs(const std::vector<std::int64_t>& job_ids) {
  if (job_ids.empty()) return;
  const std::set<std::int64_t> gone(job_ids.begin(), job_ids.end());
  for (const std::int64_t id : job_ids) {
    const auto found = jobs.find(id);
    if (found == jobs.end()) continue;
    if (found->second.parent_job_id != 0) {
      const auto siblings = children.find(found->second.parent_job_id);
      if (siblings != children.end()) {
        siblings->second.erase(id);
        if (siblings->second.empty()) children.erase(siblings);
      }
    }
    queued_jobs.erase(id);
    running_jobs.erase(id);
    job_blobs.erase(id);
    job_status_texts.erase(id);
    unsaved_fetches.erase(id);
    jobs.erase(found);
  }
  std::erase_if(attempts, [&](const AttemptRecord& attempt) { return gone.count(attempt.job_id) != 0; });
  attempt_positions.clear();
  last_recorded_attempt.clear();
  for (std::size_t position = 0; position < attempts.size(); ++position) IndexAttempt(position);
}

void ClusterServer::RemoveUnnamedBlobs(std::int64_t now) {
  // Blobs found at start are dated by the first pass: they get a whole
  // retention from it.
  for (auto& [digest, blob] : stored_blobs) {
    if (blob.uploaded_ms == 0) blob.uploaded_ms = now;
  }
  if (settings.blob_retention_ms <= 0) return;
  std::set<std::string, std::less<>> named;
  for (const auto& [id, addresses] : job_blobs) {
    const JobRecord* job = FindJob(id);
    // An open job needs them; a finished one that still keeps its result
    // may still be read, with the blobs its result names.
    if (job == nullptr || (!IsOpen(job->state) && job->trimmed_ms != 0)) continue;
    named.insert(addresses.begin(), addresses.end());
  }
  for (const auto& [id, search] : searches) {
    if (search.state != "running") continue;
    const auto addresses = search_blobs.find(id);
    if (addresses != search_blobs.end()) named.insert(addresses->second.begin(), addresses->second.end());
    for (const SearchBoard& board : search.frontier) named.insert(board.copper_sha256);
    if (search.best) named.insert(search.best->copper_sha256);
  }
  std::vector<std::string> expired;
  for (const auto& [digest, blob] : stored_blobs) {
    if (now - blob.uploaded_ms >= settings.blob_retention_ms && named.count(digest) == 0) expired.push_back(digest);
  }
  for (const std::string& digest : expired) RemoveBlob(digest);
  if (!expired.empty()) {
    Log("[Server] retention: " + std::to_string(expired.size()) + " blob(s) that nothing kept names removed");
  }
}

void ClusterServer::RemoveBlob(const std::string& digest) {
  const auto found = stored_blobs.find(digest);
  if (found == stored_blobs.end()) return;
  if (settings.blobs_dir.empty()) {
    memory_blobs.erase(digest);
  } else {
    std::error_code error;
    std::filesystem::remove(settings.blobs_dir / digest, error);
    if (error) return;  // counted until it is gone
  }
  blob_bytes -= std::min(blob_bytes, found->second.size);
  stored_blobs.erase(found);
}

}  // namespace router::cluster
