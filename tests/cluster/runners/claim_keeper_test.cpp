// The claim keeper of a job this process answers: it keeps the claim fresh,
// and it cancels the work once the job has an answer written meanwhile by
// another process (its producer withdrawing it).

#include "cluster/runners/claim_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../../net/scratch_folder.h"
#include "cluster/folder/job_folder.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

bool Within(std::chrono::milliseconds most, const auto& holds) {
  const auto give_up = std::chrono::steady_clock::now() + most;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(ClaimKeeper, KeepsTheClaimFreshAndCancelsTheWorkOnceTheJobIsAnsweredElsewhere) {
  net::test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path / "jobs";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  ClusterJob job;
  job.id = "k-1";
  job.source_sha256 = std::string(64, 'a');
  job.mode = "grid";
  ASSERT_TRUE(WriteClusterJob(folder, job));
  ASSERT_TRUE(ClaimClusterJob(folder, "").has_value());
  const std::filesystem::path claim = folder / "claimed" / "k-1.job";
  const auto old = std::filesystem::file_time_type::clock::now() - 1h;
  std::filesystem::last_write_time(claim, old);

  routing::RoutingControl work;
  {
    const ClaimKeeper watching(folder, "k-1", 20ms, &work, 5ms);
    const ClaimKeeper keeping(folder, "k-1", 20ms);
    EXPECT_TRUE(Within(10s, [&] { return std::filesystem::last_write_time(claim) > old; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(work.Cancelled());  // no answer yet
    ASSERT_TRUE(WriteClusterResult(folder, "k-1", "router-rip-up-withdrawn\n"));
    EXPECT_TRUE(Within(10s, [&] { return work.Cancelled(); }));
  }
}

}  // namespace
}  // namespace router::cluster
