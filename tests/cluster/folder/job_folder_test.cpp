/*
 * Runs the job queue within one process on real files in a scratch folder. A job starts in "jobs",
 * moves to "claimed" when it is taken, and its answer appears in "results" under the job's id. The
 * age of a claim's file decides whether its lease is over, so the tests set file times back, or
 * pass a lease of zero, and never wait. Most of them end by listing the subfolders, which shows
 * what was moved, left alone or cleaned up.
 */
#include "cluster/folder/job_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "../../net/scratch_folder.h"
#include "folder_test_support.h"

namespace router::cluster {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::test::ReadText;
using net::test::ScratchFolder;
using net::test::WriteText;
using test::Backdate;
using test::Names;

ClusterJob Job(std::string id) {
  ClusterJob job;
  job.id = std::move(id);
  job.source_sha256 = "5e1f";
  job.mode = "transaction";
  job.copper = "(via)\n";
  // Built from job.id because the parameter has been moved from by now. A payload that differs by
  // id lets a comparison of whole jobs tell one from another.
  job.payload = "question of " + job.id;
  return job;
}

unsigned Mode(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // The mask drops the file type but keeps the set-id and sticky bits, so an unexpected special
  // bit fails the comparison too.
  return status.st_mode & 07777;
}

class JobFolder : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  // Declared after scratch because it is built from scratch.path. Nothing creates the folder here:
  // the first call that writes a job has to do it.
  fs::path folder = scratch.path / "queue";
};

TEST_F(JobFolder, AJobIsWrittenClaimedOnceAndAnswered) {
  ASSERT_TRUE(WriteClusterJob(folder, Job("a-1")));
  EXPECT_EQ(ReadText(folder / "jobs" / "a-1.job"), *FormatClusterJob(Job("a-1")));
  EXPECT_FALSE(ReadClusterResult(folder, "a-1").has_value());

  EXPECT_EQ(ClaimClusterJob(folder, ""), Job("a-1"));
  EXPECT_FALSE(ClaimClusterJob(folder, "").has_value());
  EXPECT_EQ(Names(folder / "jobs"), std::set<std::string>{});
  EXPECT_EQ(Names(folder / "claimed"), std::set<std::string>{"a-1.job"});

  // A second answer replaces the first, and reading does not use it up, so both reads below give
  // the same text.
  ASSERT_TRUE(WriteClusterResult(folder, "a-1", "first"));
  ASSERT_TRUE(WriteClusterResult(folder, "a-1", "the answer\n"));
  EXPECT_EQ(ReadClusterResult(folder, "a-1"), "the answer\n");
  EXPECT_EQ(ReadClusterResult(folder, "a-1"), "the answer\n");
  EXPECT_EQ(Names(folder / "results"), std::set<std::string>{"a-1.copper"});
}

TEST_F(JobFolder, ClaimsTakeJobFilesInNameOrderAndNothingElse) {
  // Files are put straight into "jobs" below, past the queue's own writer, so the subfolders have
  // to exist first.
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  const fs::path jobs = folder / "jobs";
  for (const char* id : {"b", "a", "x-10", "x-9", "B"}) WriteText(jobs / (std::string(id) + ".job"), *FormatClusterJob(Job(id)));
  WriteText(jobs / "a.job.partial", *FormatClusterJob(Job("a")));
  WriteText(jobs / "c.job.4242.00ab12cd.partial", *FormatClusterJob(Job("c")));
  WriteText(jobs / "d.txt", *FormatClusterJob(Job("d")));
  std::vector<std::string> order;
  while (const std::optional<ClusterJob> job = ClaimClusterJob(folder, "")) order.push_back(job->id);
  // The order is by bytes, not by number or alphabet: "B" comes before "a", and "x-10" before
  // "x-9" because '1' is less than '9'.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b", "x-10", "x-9"}));
  EXPECT_EQ(Names(jobs), (std::set<std::string>{"a.job.partial", "c.job.4242.00ab12cd.partial", "d.txt"}));
}

TEST_F(JobFolder, APrefixClaimsOnlyItsOwnJobs) {
  // This id shares the start "run7" with the other one; only the dash in the prefix keeps it out
  // of that run's claims.
  ASSERT_TRUE(WriteClusterJob(folder, Job("run70")));
  ASSERT_TRUE(WriteClusterJob(folder, Job("run7-t1")));
  EXPECT_EQ(ClaimClusterJob(folder, "run7-")->id, "run7-t1");
  EXPECT_FALSE(ClaimClusterJob(folder, "run7-").has_value());
  EXPECT_EQ(ClaimClusterJob(folder, "")->id, "run70");
}

// A file that is no job, or whose id is not its own name, is never run: it
// stays in "claimed" and the claim takes the next file. A file whose name
// is no job id's is not even taken.
TEST_F(JobFolder, FilesThatAreNoRunnableJobStayClaimed) {
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  const fs::path jobs = folder / "jobs";
  // The carriage return after the version makes the first line no valid header, so the text does
  // not parse.
  WriteText(jobs / "a.job", "router-cluster-job 1\r\nid a\ncopper\n");
  WriteText(jobs / "b.job", *FormatClusterJob(Job("other")));
  ClusterJob escaping = Job("c");
  escaping.id = "../c";
  WriteText(jobs / "c.job", *FormatClusterJob(escaping));
  // The file name is the id ".." followed by ".job". Name and id agree here, so it is the id
  // itself that keeps the file from being taken.
  ClusterJob dotted = Job("d");
  dotted.id = "..";
  WriteText(jobs / "...job", *FormatClusterJob(dotted));
  WriteText(jobs / "\xff.job", *FormatClusterJob(Job("\xff")));
  ASSERT_EQ(::mkfifo((jobs / "e.job").c_str(), 0600), 0);  // would hold a reader for ever
  ASSERT_TRUE(WriteClusterJob(folder, Job("z")));
  EXPECT_EQ(ClaimClusterJob(folder, "", 0ms)->id, "z");
  // With a lease of zero, z's own claim is over at once. Without this answer the next call would
  // hand z out again, and the check would say nothing about the other files.
  ASSERT_TRUE(WriteClusterResult(folder, "z", "answered"));
  // Even with every lease over, none of them goes back to wait again.
  EXPECT_FALSE(ClaimClusterJob(folder, "", 0ms).has_value());
  EXPECT_EQ(Names(folder / "claimed"), (std::set<std::string>{"a.job", "b.job", "c.job", "e.job", "z.job"}));
  EXPECT_EQ(Names(folder / "jobs"), (std::set<std::string>{"...job", "\xff.job"}));
}

TEST_F(JobFolder, IdsThatNameNoFileInTheFolderAreRefused) {
  ASSERT_TRUE(WriteClusterJob(folder, Job("ok")));
  for (const char* id : {"", "../ok", "a/b", "a\\b", "c:d", "..", "x..y"}) {
    EXPECT_FALSE(WriteClusterJob(folder, Job(id))) << id;
    EXPECT_FALSE(WriteClusterResult(folder, id, "answer")) << id;
    EXPECT_FALSE(ReadClusterResult(folder, id).has_value()) << id;
    EXPECT_FALSE(RefreshClusterClaim(folder, id)) << id;
    // Gives no result to check, so the listings below have to show that it moved nothing.
    ReleaseClusterJob(folder, id);
  }
  // The refused calls did not even create "claimed" or "results", and an answer for "../ok" would
  // have shown up here as a file beside "jobs".
  EXPECT_EQ(Names(folder), std::set<std::string>{"jobs"});
  EXPECT_EQ(Names(folder / "jobs"), std::set<std::string>{"ok.job"});
  EXPECT_FALSE(fs::exists(scratch.path / "ok.copper"));
}

TEST_F(JobFolder, AnAnswerIsReadOnlyOnceItIsInPlace) {
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  WriteText(folder / "results" / "x.copper.partial", "half");
  WriteText(folder / "results" / "x.copper.77.0badf00d.partial", "half");
  EXPECT_FALSE(ReadClusterResult(folder, "x").has_value());
  // An empty answer is still an answer: the reader returns an empty string, which differs from the
  // missing value it gives while no answer is in place.
  WriteText(folder / "results" / "x.copper", "");
  EXPECT_EQ(ReadClusterResult(folder, "x"), "");
}

TEST_F(JobFolder, AReleasedJobWaitsAgainAndAnUnclaimedOneIsLeftAlone) {
  ASSERT_TRUE(WriteClusterJob(folder, Job("a")));
  ASSERT_TRUE(ClaimClusterJob(folder, "").has_value());
  ReleaseClusterJob(folder, "a");
  EXPECT_EQ(Names(folder / "claimed"), std::set<std::string>{});
  EXPECT_EQ(ClaimClusterJob(folder, ""), Job("a"));

  ASSERT_TRUE(WriteClusterJob(folder, Job("b")));
  // This job is waiting and was never claimed, so releasing it must neither move nor remove its
  // file; the next call names a job that does not exist.
  ReleaseClusterJob(folder, "b");
  ReleaseClusterJob(folder, "never");
  EXPECT_EQ(Names(folder / "jobs"), std::set<std::string>{"b.job"});
  EXPECT_EQ(Names(folder / "claimed"), std::set<std::string>{"a.job"});
}

// The claim's lease starts when it is taken, however long the job waited;
// a claim left unrenewed past it goes back unless its job was answered.
TEST_F(JobFolder, ClaimsOutliveTheirLeaseOnlyWhenRenewedOrAnswered) {
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(WriteClusterJob(folder, Job(id)));
  Backdate(folder / "jobs" / "a.job", 3h);
  const fs::path claimed = folder / "claimed";
  ASSERT_EQ(ClaimClusterJob(folder, "", 1h)->id, "a");
  // Moving a file keeps its modification time. Had the claim of "a" kept the three-hour-old time,
  // its one-hour lease would already be over and "a" would come back here in place of "b".
  ASSERT_EQ(ClaimClusterJob(folder, "", 1h)->id, "b");
  ASSERT_EQ(ClaimClusterJob(folder, "", 1h)->id, "c");
  EXPECT_FALSE(ClaimClusterJob(folder, "", 1h).has_value());

  // All three claims are now an hour past their lease. Then "b" is answered and "c" renewed, which
  // leaves "a" as the only one to go back.
  for (const char* name : {"a.job", "b.job", "c.job"}) Backdate(claimed / name, 2h);
  ASSERT_TRUE(WriteClusterResult(folder, "b", "answered"));
  ASSERT_TRUE(RefreshClusterClaim(folder, "c"));
  // Another prefix leaves the claims alone.
  EXPECT_FALSE(ClaimClusterJob(folder, "z", 1h).has_value());
  EXPECT_EQ(ClaimClusterJob(folder, "", 1h), Job("a"));
  EXPECT_FALSE(ClaimClusterJob(folder, "", 1h).has_value());
  EXPECT_EQ(Names(claimed), (std::set<std::string>{"a.job", "b.job", "c.job"}));
  EXPECT_EQ(Names(folder / "jobs"), std::set<std::string>{});
  // The lease given is the lease kept: the default keeps a two-hour-old
  // claim's job out for ten minutes only.
  Backdate(claimed / "c.job", 2h);
  // "a" was claimed again moments ago and "b" is answered, so "c" is the only claim the default
  // lease gives up.
  EXPECT_EQ(ClaimClusterJob(folder, "")->id, "c");
}

// A process killed while it looked at an expired claim leaves the claim
// under a name of its own; the job is not lost there.
TEST_F(JobFolder, AClaimLeftAsideByAKilledProcessStillGoesBack) {
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(WriteClusterJob(folder, Job(id)));
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(ClaimClusterJob(folder, "", 1h).has_value());
  const fs::path claimed = folder / "claimed";
  const std::string random(32, 'e');
  for (const char* id : {"a", "b", "c"}) {
    const std::string name = std::string(id) + ".job";
    // Renaming keeps each claim's time, so "c" remains within its lease; only the two set back
    // below are over.
    fs::rename(claimed / name, claimed / (name + "." + random + ".expiring"));
  }
  Backdate(claimed / ("a.job." + random + ".expiring"), 2h);
  Backdate(claimed / ("b.job." + random + ".expiring"), 2h);
  ASSERT_TRUE(WriteClusterResult(folder, "b", "answered"));
  // The job returns from the name it was set aside under and is claimed as "a.job" again, as the
  // listing below shows.
  EXPECT_EQ(ClaimClusterJob(folder, "", 1h), Job("a"));
  // Answered, or still within its lease, a claim stays as it is.
  EXPECT_FALSE(ClaimClusterJob(folder, "", 1h).has_value());
  EXPECT_EQ(Names(claimed), (std::set<std::string>{"a.job", "b.job." + random + ".expiring",
                                                   "c.job." + random + ".expiring"}));
}

TEST_F(JobFolder, AClaimThatWentBackCannotBeRenewed) {
  ASSERT_TRUE(WriteClusterJob(folder, Job("a")));
  ASSERT_TRUE(ClaimClusterJob(folder, "").has_value());
  EXPECT_TRUE(RefreshClusterClaim(folder, "a"));
  Backdate(folder / "claimed" / "a.job", 1h);
  ASSERT_TRUE(ClaimClusterJob(folder, "", 10min).has_value());  // taken over
  // The takeover put "a.job" back into "claimed", so it is this release that leaves nothing to
  // renew.
  ReleaseClusterJob(folder, "a");
  EXPECT_FALSE(RefreshClusterClaim(folder, "a"));
}

// Each writer publishes through a temporary of its own, so writers of one
// name never interleave: a reader sees one whole text or another.
TEST_F(JobFolder, WritersOfOneAnswerNeverMixTheirBytes) {
  constexpr int kWriters = 6;
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each writer repeats a letter of its own, "a" to "f", so a mixture shows up as a second
      // letter or a wrong length.
      const std::string text(256 * 1024, static_cast<char>('a' + w));
      for (int round = 0; round < 30; ++round) {
        if (!WriteClusterResult(folder, "same", text)) failures.fetch_add(1);
      }
    });
  }
  std::thread reader([&] {
    while (writing.load()) {
      const std::optional<std::string> text = ReadClusterResult(folder, "same");
      // Until the first write is in place there is nothing to read, which is no failure.
      if (!text) continue;
      // The length is tested first, so front() is not reached on an empty text.
      if (text->size() != 256 * 1024 || text->find_first_not_of(text->front()) != std::string::npos) {
        // A bad read adds 1000 while the writers can add at most 6 * 30 = 180, so the total tells
        // which side failed.
        failures.fetch_add(1000);
      }
    }
  });
  // The writers are joined before the flag is cleared, so the reader keeps looking until the last
  // write is done. It is joined in turn before the count and the folder are checked.
  for (std::thread& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Names(folder / "results"), std::set<std::string>{"same.copper"});
}

TEST_F(JobFolder, AFailedWriteLeavesTheWaitingJobAndNoTemporary) {
  ClusterJob first = Job("a");
  ASSERT_TRUE(WriteClusterJob(folder, first));
  {
    // Only the rename fails, so the new text has already been written to its temporary when the
    // error comes. The block ends the hook before the claim below, which must succeed.
    const platform::ScopedFailureHook hook([](platform::SystemCall call, const fs::path&) {
      return call == platform::SystemCall::Rename ? EIO : 0;
    });
    ClusterJob second = Job("a");
    // The same id with other copper: the claim at the end then proves that the first job was not
    // replaced.
    second.copper = "(other)";
    EXPECT_FALSE(WriteClusterJob(folder, second));
    EXPECT_FALSE(WriteClusterResult(folder, "a", "answer"));
  }
  EXPECT_EQ(Names(folder / "jobs"), std::set<std::string>{"a.job"});
  EXPECT_EQ(Names(folder / "results"), std::set<std::string>{});
  EXPECT_EQ(ClaimClusterJob(folder, ""), first);
}

TEST_F(JobFolder, TheFolderIsPrivateAndOneOthersMayWriteIsRefused) {
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  // The empty name stands for the queue folder itself.
  for (const char* sub : {"", "jobs", "claimed", "results"}) EXPECT_EQ(Mode(folder / sub), 0700u) << sub;
  ASSERT_TRUE(WriteClusterJob(folder, Job("a")));
  // Stored while the folder is still accepted, so that a failed read below is due to the mode and
  // not to a missing answer.
  ASSERT_TRUE(WriteClusterResult(folder, "a", "answer"));

  // Write permission for the group alone or for others alone is enough for a refusal, and the
  // sticky bit does not excuse it.
  for (const unsigned mode : {0777u, 0720u, 0702u, 01777u}) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    const JobFolderRefusal refusal = PrepareJobFolder(folder);
    EXPECT_EQ(refusal.code, "CLUSTER_DIR_UNSAFE") << mode;
    EXPECT_EQ(refusal.message, folder.string() + " may be written by other users");
    EXPECT_FALSE(WriteClusterJob(folder, Job("b"))) << mode;
    EXPECT_FALSE(ClaimClusterJob(folder, "").has_value()) << mode;
    EXPECT_FALSE(ReadClusterResult(folder, "a").has_value()) << mode;
    EXPECT_FALSE(WriteClusterResult(folder, "a", "other")) << mode;
  }
  // The group may list and enter but not write, which is accepted. The old answer is still there,
  // so the refused writes changed nothing.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  EXPECT_FALSE(PrepareJobFolder(folder).Refused());
  EXPECT_EQ(ReadClusterResult(folder, "a"), "answer");
  // A subfolder that others may write is refused as well.
  ASSERT_EQ(::chmod((folder / "results").c_str(), 0777), 0);
  EXPECT_EQ(PrepareJobFolder(folder).message, (folder / "results").string() + " may be written by other users");
  EXPECT_FALSE(ReadClusterResult(folder, "a").has_value());

  WriteText(scratch.path / "file", "");
  EXPECT_EQ(PrepareJobFolder(scratch.path / "file").message, (scratch.path / "file").string() + " is not a folder");
  EXPECT_FALSE(WriteClusterJob(scratch.path / "file", Job("a")));
}

TEST_F(JobFolder, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  ASSERT_TRUE(WriteClusterJob(folder, Job("a")));
  // The mode stays private, so only the owner can be the reason for the refusal. Root could still
  // write here, so the calls below fail by the queue's own check and not by the system's.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(PrepareJobFolder(folder).message, folder.string() + " belongs to another user");
  EXPECT_FALSE(ClaimClusterJob(folder, "").has_value());
  EXPECT_FALSE(WriteClusterJob(folder, Job("b")));
}

// A wait just begun looks again within milliseconds; a long one no more
// often than the caller's most, even a most below the floor.
TEST(FolderPollTest, GrowsWithTheWaitBetweenItsFloorAndTheCallersMost) {
  struct Case {
    std::chrono::steady_clock::duration waited;
    std::chrono::milliseconds most;
    std::chrono::milliseconds poll;
  };
  // No wait gives the floor of 5 ms, 800 ms gives 50 ms, and an hour is held to the caller's 500
  // ms. A most of 2 ms wins over the floor, however long the wait.
  for (const Case& c : {Case{0ms, 500ms, 5ms}, Case{800ms, 500ms, 50ms}, Case{1h, 500ms, 500ms}, Case{1h, 2ms, 2ms},
                        Case{0ms, 2ms, 2ms}}) {
    EXPECT_EQ(FolderPoll(c.waited, c.most), c.poll) << c.waited.count() << " " << c.most.count();
  }
}

}  // namespace
}  // namespace router::cluster
