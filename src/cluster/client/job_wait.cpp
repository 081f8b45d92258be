/*
 * Polls a job's record until the job ends, the caller stops the wait, or the server disowns the
 * job or stays silent too long. Each round of WaitForJob checks for a stop, asks once through the
 * client and sleeps out the rest of the interval in slices. Times come from the steady clock, so
 * setting the system time does not disturb them.
 */
#include "cluster/client/job_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace router::cluster {
namespace {

using Clock = std::chrono::steady_clock;

// The pause between polls is slept in slices, so a stop is seen soon.
constexpr std::chrono::milliseconds kSlice{50};

bool StopAsked(const WaitSettings& settings) {
  return (settings.stop != nullptr && settings.stop->load()) ||
         (settings.interrupts != nullptr && settings.interrupts->load() > 0);
}

// Sleeps until `until` or the stop; true when stopped.
bool PauseUntil(Clock::time_point until, const WaitSettings& settings) {
  while (Clock::now() < until) {
    if (StopAsked(settings)) return true;
    // Time passes between the loop's test and this line, so the difference may be negative;
    // sleep_for then returns without sleeping.
    std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, until - Clock::now()));
  }
  return StopAsked(settings);
}

}  // namespace

JobWait WaitForJob(const ClusterClient& client, std::int64_t job_id, const WaitSettings& settings) {
  JobWait wait;
  const std::chrono::milliseconds poll(std::max<std::int64_t>(settings.poll_ms, 1));
  const std::chrono::milliseconds silence(std::max<std::int64_t>(settings.silence_ms, 0));
  // Silence counts from the start of the wait, so a server that never answers ends it too.
  Clock::time_point last_answer = Clock::now();
  for (;;) {
    if (StopAsked(settings)) {
      wait.end = WaitEnd::Stopped;
      return wait;
    }
    const Clock::time_point asked = Clock::now();
    CallFailure failure;
    if (std::optional<JobView> view = client.JobState(job_id, &failure)) {
      last_answer = Clock::now();
      wait.view = std::move(*view);
      if (settings.seen) settings.seen(wait.view);
      if (JobEnded(wait.view)) {
        wait.end = WaitEnd::Ended;
        return wait;
      }
    } else if (failure.status == 404) {
      wait.end = WaitEnd::Unknown;
      wait.view.state = "failed";
      wait.error = client.server.Str() + " does not know job " + std::to_string(job_id);
      return wait;
    } else if (Clock::now() - last_answer >= silence) {
      wait.end = WaitEnd::Silent;
      wait.error = client.server.Str() + " has not answered for job " + std::to_string(job_id) + " in " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_answer).count()) +
                   " s: " + failure.text;
      return wait;
    }
    // Measured from the asking, not the answer: with a poll of 1000 ms and an answer after 300 ms,
    // about 700 ms are slept.
    if (PauseUntil(asked + poll, settings)) {
      wait.end = WaitEnd::Stopped;
      return wait;
    }
  }
}

}  // namespace router::cluster
