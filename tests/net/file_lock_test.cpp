#include "net/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "net/child_process.h"
#include "scratch_folder.h"
#include "outside_judge.h"

namespace router::net {
namespace {

TEST(FileLockTest, OneHolderAtATimeAndTheFileStays) {
  test::ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "quorvel-agent.lock";
  {
    FileLock first(path);
    ASSERT_TRUE(first.Held());
    FileLock second(path);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.handle, FileLock::kNoHandle);
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  FileLock again(path);
  EXPECT_TRUE(again.Held());
}

TEST(FileLockTest, ExcludesOtherProcesses) {
  const std::filesystem::path flock = "/usr/bin/flock";
  QUORVEL_NEED_JUDGE(router::test_support::FileJudgeAbsent(flock, "util-linux"));
  test::ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "worker.lock";
  {
    FileLock held(path);
    ASSERT_TRUE(held.Held());
    EXPECT_EQ(RunProcess(flock, {"-n", path.string(), "true"}), 1);  // 1: the lock is taken
  }
  EXPECT_EQ(RunProcess(flock, {"-n", path.string(), "true"}), 0);
  // And the other way round: another process's lock keeps this one off.
  ChildProcess holder;
  std::string error;
  ASSERT_TRUE(holder.Start(flock, {path.string(), "sleep", "60"}, {}, &error)) << error;
  bool refused = false;
  for (int tries = 0; tries < 2000 && !refused; ++tries) {  // until the holder has its lock
    refused = !FileLock(path).Held();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(refused);
  holder.Stop(3000);
}

TEST(FileLockTest, APathThatCannotBeCreatedGivesNoLock) {
  test::ScratchFolder scratch;
  FileLock lock(scratch.path / "missing" / "x.lock");
  EXPECT_FALSE(lock.Held());
}

}  // namespace
}  // namespace router::net
