// Multi-round searches: rounds of ordinary jobs, ranked at each round's
// end, the best distinct boards continued in the next round.

#include <algorithm>
#include <utility>

#include "cluster/server/cluster_server.h"
#include "cluster/server/server_texts.h"
#include "core/json.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

// Bounds on what one submission may ask for, so that a request cannot make
// the server queue jobs without end.
constexpr std::int64_t kMaxSearchJobsPerRound = 1024;
// This bounds `rounds`, which counts continuations after the grid: AdvanceSearch goes on only
// while the search's round is below it, so 0 is valid and ends the search once its grid jobs are
// done.
constexpr std::int64_t kMaxSearchRounds = 100;

constexpr std::string_view kBadCounts = "variants and keep are at least 1, rounds at least 0";
constexpr std::string_view kTooMany = "variants and keep × continuations are at most 1024, rounds at most 100";

// The ranking order: fewer hard findings, then fewer connections left, then
// the older job.
bool BetterBoard(const SearchBoard& a, const SearchBoard& b) {
  if (a.hard_findings != b.hard_findings) return a.hard_findings < b.hard_findings;
  if (a.connections_left != b.connections_left) return a.connections_left < b.connections_left;
  return a.job_id < b.job_id;
}

// The members of a JSON object text; nothing when it is not one.
std::optional<json::Members> ObjectMembers(std::string_view text) {
  // An empty text counts as no object and never reaches the parser.
  if (text.empty()) return std::nullopt;
  std::optional<json::Value> value = json::ParseDocument(text, nullptr);
  if (!value || value->Index() != json::kObjectIndex) return std::nullopt;
  const auto& members = std::get<json::kObjectIndex>(value->data);
  // An object whose members pointer is null still counts as an object, with no members, so callers
  // can tell it from a text that is no object at all.
  return members ? *members : json::Members{};
}

// No object and no such text member both come back as an empty string, so a caller cannot tell a
// missing member from an empty one.
std::string TextMember(const std::optional<json::Members>& members, std::string_view key) {
  if (!members) return {};
  return json::TextField(*members, key).value_or(std::string());
}

// A search job's payload: the search's payload less "mode", "variant" and
// "start_copper", then those three.
std::string SearchJobPayload(std::string_view search_payload, std::string_view mode, std::int64_t variant,
                             std::string_view start_copper) {
  // A search payload that is not a JSON object contributes nothing, and the job's payload is then
  // just the three members added below.
  auto members = std::make_shared<json::Members>();
  if (std::optional<json::Members> template_members = ObjectMembers(search_payload)) {
    for (auto& member : *template_members) {
      // Dropping these here keeps each key single once the job's own values are appended. With
      // variant 3 of the grid, {"mode":"x","a":1} becomes
      // {"a":1,"mode":"grid","variant":3,"start_copper":""} when there is no start copper.
      if (member.first == "mode" || member.first == "variant" || member.first == "start_copper") continue;
      members->push_back(std::move(member));
    }
  }
  members->emplace_back("mode", json::Value(mode));
  members->emplace_back("variant", json::Value(variant));
  members->emplace_back("start_copper", json::Value(start_copper));
  return json::Write(json::Value(std::move(members)));
}

bool Open(const JobRecord& job) { return job.state == JobState::Queued || job.state == JobState::Running; }

// The best `keep` (at least one) of the ranked boards, one of each copper.
std::vector<SearchBoard> KeptBoards(const std::vector<SearchBoard>& ranked, std::int64_t keep) {
  // The clamp comes before the cast, since a negative `keep` would otherwise turn into a huge
  // unsigned count.
  const std::size_t most = static_cast<std::size_t>(std::max<std::int64_t>(keep, 1));
  std::vector<SearchBoard> kept;
  // `ranked` must be sorted best first: the first board of each copper is then the best of its
  // duplicates. Coppers A, A, B, C with keep 2 give A and B.
  for (const SearchBoard& candidate : ranked) {
    if (kept.size() >= most) break;
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const SearchBoard& board) {
      return board.copper_sha256 == candidate.copper_sha256;
    });
    if (!duplicate) kept.push_back(candidate);
  }
  return kept;
}

}  // namespace

bool ClusterServer::OverBudget(const SearchRecord& search, std::int64_t now_ms) {
  // A budget below 1 means no limit. The bound itself counts as over: created at 1000 with a
  // budget of 5000, a search is over budget from 6000 on.
  return search.settings.budget_ms >= 1 && now_ms - search.created_ms >= search.settings.budget_ms;
}

Answer<std::int64_t> ClusterServer::SubmitSearch(const SearchSettings& asked, std::int64_t now_ms) {
  const Held lock(*this);
  if (asked.variants < 1 || asked.keep < 1 || asked.rounds < 0) {
    return Answer<std::int64_t>::Refused(400, "BAD_SEARCH", std::string(kBadCounts));
  }
  // Zero or negative continuations count as one way per board, which also keeps the division below
  // from dividing by zero. With 3 ways, keep may be at most 1024 / 3 = 341, so a round has at most
  // 1023 jobs.
  const std::int64_t ways = std::max<std::int64_t>(asked.continuations, 1);
  // keep × ways is compared without multiplying, so no product overflows.
  if (asked.variants > kMaxSearchJobsPerRound || asked.keep > kMaxSearchJobsPerRound / ways ||
      asked.rounds > kMaxSearchRounds) {
    return Answer<std::int64_t>::Refused(400, "BAD_SEARCH", std::string(kTooMany));
  }
  SearchRecord search;
  // The id is only read here. The counter moves on after Apply has accepted the change, so a
  // refused submission uses up no id.
  search.search_id = next_search_id;
  search.settings = asked;
  search.created_ms = search.updated_ms = now_ms;
  // SearchJobPayload strips "start_copper" from the payload, so it is read out once here and
  // handed to each grid job again.
  const std::string start_copper = TextMember(ObjectMembers(asked.payload), "start_copper");

  PendingChange pending;
  for (std::int64_t variant = 0; variant < asked.variants; ++variant) {
    QueueSearchJob(pending, search, "grid", variant, start_copper, 0, now_ms);
  }
  // The record goes in after the loop because QueueSearchJob fills its round_jobs and jobs_total.
  // A copy pushed earlier would be stored without its jobs.
  pending.change.searches.push_back(search);
  std::string line = "[Server] Search " + std::to_string(search.search_id) + " queued: " +
                     std::to_string(asked.variants) + " variant(s), keep " + std::to_string(asked.keep) + ", " +
                     std::to_string(asked.rounds) + " round(s)";
  if (asked.continuations >= 2) line += ", " + std::to_string(asked.continuations) + " continuation(s) per board";
  if (asked.budget_ms >= 1) line += ", budget " + Seconds(asked.budget_ms);
  if (!asked.note.empty()) line += ", " + asked.note;
  pending.Note(std::move(line));
  // The search and its grid jobs are one change, so they are submitted to Apply together and a
  // refusal is passed on to the caller as it is.
  if (std::optional<Refusal> refused = Apply(pending)) {
    return Answer<std::int64_t>{std::nullopt, std::move(*refused)};
  }
  next_search_id = std::max(next_search_id, search.search_id + 1);
  return Answer<std::int64_t>::Of(search.search_id);
}

// Adds one job to the change and enters it in the search's current round. The push can move the
// change's list of jobs, so pointers and references into that list must not be used after a call.
std::int64_t ClusterServer::QueueSearchJob(PendingChange& pending, SearchRecord& search, std::string_view mode,
                                           std::int64_t variant, std::string_view start_copper,
                                           std::int64_t parent_job_id, std::int64_t now_ms) {
  JobRecord job;
  job.job_id = NewJobId(pending);
  job.search_id = search.search_id;
  // AdvanceSearch compares this with the search's round to ignore jobs that belong to an earlier
  // one.
  job.round = search.round;
  job.job_type = search.settings.job_type;
  job.requirements = search.settings.requirements;
  job.min_memory_mb = search.settings.min_memory_mb;
  job.payload = SearchJobPayload(search.settings.payload, mode, variant, start_copper);
  job.state = JobState::Queued;
  // A search that sets no limit of at least 1 gets the server's own.
  job.max_attempts = search.settings.max_attempts >= 1 ? search.settings.max_attempts : settings.max_attempts;
  job.created_ms = job.updated_ms = now_ms;
  job.note = "search " + std::to_string(search.search_id) + " round " + std::to_string(search.round);
  // The job a board came from is named in the note only. The record's parent_job_id is not set, so
  // the retention rule for children of open parents does not apply to search jobs.
  job.note += parent_job_id >= 1 ? " from job " + std::to_string(parent_job_id) : " variant " + std::to_string(variant);
  pending.change.jobs.push_back(job);
  search.round_jobs.push_back(job.job_id);
  ++search.jobs_total;
  return job.job_id;
}

// Closes the record inside the pending change. `reason` may view search.stop_request, as it is
// copied before anything it could point to changes. The caller sets updated_ms.
void ClusterServer::FinishSearch(PendingChange& pending, SearchRecord& search, std::string_view reason) {
  search.state = "finished";
  search.stop_reason = std::string(reason);
  search.round_jobs.clear();
  std::string line = "[Server] Search " + std::to_string(search.search_id) + " finished (" + search.stop_reason + ")";
  if (search.best) {
    line += ": best Job " + std::to_string(search.best->job_id) + ", " + std::to_string(search.best->connections_left) +
            " left, " + std::to_string(search.best->hard_findings) + " hard";
  } else {
    line += ": no result";
  }
  pending.Note(std::move(line));
}

// Does nothing until `ended` leaves no open job in the search's current round. Then it ranks the
// round, updates frontier and best, and either finishes the search or queues the next round, all
// within the same pending change.
void ClusterServer::AdvanceSearch(PendingChange& pending, const JobRecord& ended, std::int64_t now_ms) {
  StoreChange& change = pending.change;
  // `ended` may live in the change's list of jobs, which queuing the next
  // round grows: what is needed of it after that is copied first.
  const std::int64_t search_id = ended.search_id;
  // The pending change is asked first, because it may already hold a newer record of this search
  // than the stored one.
  const SearchRecord* current = change.FindSearch(search_id);
  if (current == nullptr) current = FindSearch(search_id);
  // A job from an earlier round, or of a search that has already finished, must not close the
  // current round.
  if (current == nullptr || current->state != "running" || ended.round != current->round) return;
  for (const std::int64_t job_id : current->round_jobs) {
    const JobRecord* job = job_id == ended.job_id ? &ended : ViewJob(pending, job_id);
    // A job whose record is gone counts as ended, so it cannot hold up the round for ever.
    if (job != nullptr && Open(*job)) return;
  }
  SearchRecord* search = ChangeSearch(change, search_id);
  const std::vector<SearchBoard> kept = KeptBoards(RankedBoards(pending, ended, *search), search->settings.keep);
  // Must be worked out before the frontier is replaced below. Improvement means a kept copper that
  // the old frontier lacked, not a better score: from {A, B}, keeping {A, C} is an improvement and
  // keeping {B, A} is none.
  const bool improved = std::any_of(kept.begin(), kept.end(), [&](const SearchBoard& board) {
    return std::none_of(search->frontier.begin(), search->frontier.end(),
                        [&](const SearchBoard& old) { return old.copper_sha256 == board.copper_sha256; });
  });
  search->frontier = kept;
  // An equal or worse front board leaves `best` as it is.
  if (!kept.empty() && (!search->best || BetterBoard(kept.front(), *search->best))) search->best = kept.front();
  search->updated_ms = now_ms;

  // The order of these checks decides which reason is recorded when several hold: a round that
  // solves the board after a stop was requested still ends as "solved".
  if (search->best && search->best->hard_findings == 0 && search->best->connections_left == 0) {
    return FinishSearch(pending, *search, "solved");
  }
  if (search->stop_requested) {
    // Both arms become one temporary std::string, which lives until FinishSearch has returned, so
    // the view passed to it stays valid.
    return FinishSearch(pending, *search, search->stop_request.empty() ? "stopped" : search->stop_request);
  }
  if (OverBudget(*search, now_ms)) return FinishSearch(pending, *search, "budget");
  // The candidates include the old frontier, so nothing kept means that no round so far has given
  // a board that could be ranked.
  if (kept.empty()) return FinishSearch(pending, *search, "no_result");
  if (!improved) return FinishSearch(pending, *search, "no_improvement");
  if (search->round >= search->settings.rounds) return FinishSearch(pending, *search, "rounds");
  // Passes the id rather than `search`, since queuing jobs can move the record that pointer refers
  // to.
  ContinueSearch(pending, search_id, kept, now_ms);
}

std::vector<SearchBoard> ClusterServer::RankedBoards(PendingChange& pending, const JobRecord& ended,
                                                     const SearchRecord& search) {
  // Starting from the old frontier lets a board of an earlier round keep its place when the new
  // jobs do no better.
  std::vector<SearchBoard> candidates = search.frontier;
  for (const std::int64_t job_id : search.round_jobs) {
    // `ended` is used as it was handed in, and the other jobs are seen through the pending change.
    const JobRecord* job = job_id == ended.job_id ? &ended : ViewJob(pending, job_id);
    if (job == nullptr || job->state != JobState::Completed) continue;
    const std::optional<json::Members> result = ObjectMembers(job->result);
    // A completed job whose result is empty or no JSON object is passed over without a note.
    if (!result) continue;
    const std::optional<std::int64_t> left = json::IntegerField(*result, "connections_left");
    const std::optional<std::int64_t> hard = json::IntegerField(*result, "hard_findings");
    // Both counts are required and must not be negative: a missing count read as 0 could make a
    // broken result look solved.
    if (!left || !hard || *left < 0 || *hard < 0) {
      pending.Note("[Server] Search " + std::to_string(search.search_id) + ": job " + std::to_string(job_id) +
                   "'s result states no connections_left/hard_findings and is not ranked");
      continue;
    }
    SearchBoard board;
    board.job_id = job_id;
    board.round = search.round;
    board.copper_sha256 = TextMember(result, "copper_sha256");
    // The hash is what KeptBoards and the improvement test compare, so a result that names none
    // gets one computed from its copper text.
    if (board.copper_sha256.empty()) board.copper_sha256 = Sha256Hexadecimal(TextMember(result, "copper"));
    board.connections_left = *left;
    board.hard_findings = *hard;
    candidates.push_back(std::move(board));
  }
  // Job ids make every key distinct, so the order is total.
  std::sort(candidates.begin(), candidates.end(), BetterBoard);
  return candidates;
}

// `kept` must not be empty, since the note at the end reads its front. AdvanceSearch has already
// finished the search in that case.
void ClusterServer::ContinueSearch(PendingChange& pending, std::int64_t search_id,
                                   const std::vector<SearchBoard>& kept, std::int64_t now_ms) {
  StoreChange& change = pending.change;
  SearchRecord* search = ChangeSearch(change, search_id);
  // The round moves on and the old list is cleared before any job is queued, so the new jobs carry
  // the new number and the list holds this round alone.
  ++search->round;
  search->round_jobs.clear();
  const std::int64_t ways = std::max<std::int64_t>(search->settings.continuations, 1);
  for (const SearchBoard& board : kept) {
    // The source may be a job of an earlier round. KeepWithinRetention leaves the jobs of a
    // running search alone, so its result is not trimmed meanwhile. If the record is missing, the
    // continuation is queued with an empty start copper.
    const JobRecord* source = ViewJob(pending, board.job_id);
    // The copper is copied out because `source` may no longer be valid after the first job is
    // queued.
    const std::string copper = source == nullptr ? std::string() : TextMember(ObjectMembers(source->result), "copper");
    for (std::int64_t way = 0; way < ways; ++way) {
      // QueueSearchJob may grow the change's lists: `search` is looked up again.
      SearchRecord* again = ChangeSearch(change, search_id);
      // Variant numbers run on from round to round: with 3 ways, round 1 uses 0 to 2 and round 2
      // uses 3 to 5. Boards of the same round share the same numbers and differ in their start
      // copper.
      QueueSearchJob(pending, *again, "full", (again->round - 1) * ways + way, copper, board.job_id, now_ms);
    }
  }
  search = ChangeSearch(change, search_id);
  std::string line = "[Server] Search " + std::to_string(search->search_id) + " round " +
                     std::to_string(search->round) + ": " + std::to_string(kept.size()) + " board(s) kept (best " +
                     std::to_string(kept.front().connections_left) + " left, " +
                     std::to_string(kept.front().hard_findings) + " hard), continued";
  if (search->settings.continuations >= 2) line += " " + std::to_string(ways) + " ways each";
  pending.Note(std::move(line));
}

// Expects the caller to hold the lock, as StopSearch does. Returns false for a search that is
// unknown or not running. Otherwise the stop is recorded in the change, which the caller still has
// to apply.
bool ClusterServer::StopSearchLocked(PendingChange& pending, std::int64_t search_id, std::string_view reason,
                                     std::int64_t now_ms) {
  StoreChange& change = pending.change;
  SearchRecord* search = ChangeSearch(change, search_id);
  if (search == nullptr || search->state != "running") return false;
  // A second stop succeeds but changes nothing, so the first reason stands.
  if (search->stop_requested) return true;
  // Set before any job is cancelled: if a cancel closes the round, AdvanceSearch has to see the
  // request, or it could queue another round.
  search->stop_requested = true;
  search->stop_request = std::string(reason);
  search->updated_ms = now_ms;
  pending.Note("[Server] Search " + std::to_string(search_id) + " stopping (" + std::string(reason) +
               "): its running jobs finish with the boards they have");
  // The cancels below can finish the search and empty its list.
  const std::vector<std::int64_t> round_jobs = search->round_jobs;
  for (const std::int64_t job_id : round_jobs) {
    const JobRecord* job = ViewJob(pending, job_id);
    if (job == nullptr || job->state != JobState::Running) continue;
    JobRecord* running = ChangeJob(change, job_id);
    // Running jobs are asked to finish instead of being cancelled, so their boards can still be
    // ranked when they end.
    running->finish_requested = true;
    running->updated_ms = now_ms;
  }
  for (const std::int64_t job_id : round_jobs) {
    // Each state is looked up afresh, as the cancels before it work on the same change.
    const JobRecord* job = ViewJob(pending, job_id);
    if (job == nullptr || job->state != JobState::Queued) continue;
    static_cast<void>(CancelLocked(pending, job_id, "the search was stopped", now_ms));
  }
  // The cancels may have moved the change's records, so the old pointer is not used again.
  search = ChangeSearch(change, search_id);
  if (search->state != "running") return true;
  const bool open = std::any_of(search->round_jobs.begin(), search->round_jobs.end(), [&](std::int64_t job_id) {
    const JobRecord* job = ViewJob(pending, job_id);
    return job != nullptr && Open(*job);
  });
  // Covers a round that has no open job left although no cancel finished the search, such as one
  // with an empty job list. With a running job left, the search stays open until AdvanceSearch
  // sees that job end.
  if (!open) {
    search->state = "finished";
    search->stop_reason = search->stop_request;
    search->round_jobs.clear();
    pending.Note("[Server] Search " + std::to_string(search_id) + " finished (" + search->stop_reason + ")");
  }
  return true;
}

Answer<bool> ClusterServer::StopSearch(std::int64_t search_id, std::int64_t now_ms) {
  const Held lock(*this);
  PendingChange pending;
  // An unknown search and a finished one get the same answer, as StopSearchLocked does not tell
  // them apart.
  if (!StopSearchLocked(pending, search_id, "stopped", now_ms)) return Answer<bool>::Refused(409, "NOT_STOPPABLE");
  if (std::optional<Refusal> refused = Apply(pending)) return Answer<bool>{std::nullopt, std::move(*refused)};
  return Answer<bool>::Of(true);
}

std::optional<SearchRecord> ClusterServer::Search(std::int64_t search_id) const {
  const Held lock(*this);
  const auto found = searches.find(search_id);
  if (found == searches.end()) return std::nullopt;
  // The caller gets a copy, which it can read after the lock is released.
  return found->second;
}

}  // namespace router::cluster
