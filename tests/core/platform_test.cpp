#include "core/platform.h"
#include "core/platform_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace router::platform {
namespace {

namespace fs = std::filesystem;

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel_platform_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string Read(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  }

  fs::path folder_;
};

// Both the rename and the link form must publish, refuse a taken name
// without touching it, and remove the temporary unless published.
TEST_F(PublishTest, PublishesOnceAndNeverReplaces) {
  using Publish = PublishResult (*)(const fs::path&, const fs::path&);
  for (Publish publish : {&PublishNoReplace, &platform_detail::PublishByLink}) {
    const fs::path temporary = folder_ / "temporary";
    const fs::path destination = folder_ / "destination";
    fs::remove(destination);
    ASSERT_TRUE(WriteNewFile(temporary, "first").written);
    const PublishResult first = publish(temporary, destination);
    EXPECT_TRUE(first.Published());
    EXPECT_EQ(first.error_number, 0);
    EXPECT_EQ(Read(destination), "first");
    EXPECT_FALSE(fs::exists(temporary));

    // A destination that appeared after any check of the caller's.
    ASSERT_TRUE(WriteNewFile(temporary, "second").written);
    const PublishResult second = publish(temporary, destination);
    EXPECT_EQ(second.outcome, PublishOutcome::DestinationExists);
    EXPECT_EQ(second.error_number, EEXIST);
    EXPECT_FALSE(second.reason.empty());
    EXPECT_EQ(Read(destination), "first");
    EXPECT_FALSE(fs::exists(temporary));
  }
}

// The keeping form leaves a temporary it could not publish where it was.
TEST_F(PublishTest, TheKeepingFormLeavesAnUnpublishedTemporary) {
  const fs::path temporary = folder_ / "temporary";
  const fs::path destination = folder_ / "destination";
  ASSERT_TRUE(WriteNewFile(destination, "original").written);
  ASSERT_TRUE(WriteNewFile(temporary, "finished").written);
  const PublishResult refused = PublishNoReplaceKeeping(temporary, destination);
  EXPECT_EQ(refused.outcome, PublishOutcome::DestinationExists);
  EXPECT_EQ(Read(destination), "original");
  EXPECT_EQ(Read(temporary), "finished");

  const PublishResult failed = PublishNoReplaceKeeping(temporary, folder_ / "absent" / "destination");
  EXPECT_EQ(failed.outcome, PublishOutcome::Failed);
  EXPECT_EQ(Read(temporary), "finished");

  fs::remove(destination);
  EXPECT_TRUE(PublishNoReplaceKeeping(temporary, destination).Published());
  EXPECT_EQ(Read(destination), "finished");
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(PublishTest, ADanglingLinkAtTheDestinationCountsAsTaken) {
  const fs::path temporary = folder_ / "temporary";
  const fs::path destination = folder_ / "destination";
  fs::create_symlink(folder_ / "nowhere", destination);
  ASSERT_TRUE(WriteNewFile(temporary, "text").written);
  EXPECT_EQ(PublishNoReplace(temporary, destination).outcome, PublishOutcome::DestinationExists);
  EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
}

TEST_F(PublishTest, FailuresAreValuesWithTheSystemsReason) {
  const PublishResult missing = PublishNoReplace(folder_ / "missing", folder_ / "destination");
  EXPECT_EQ(missing.outcome, PublishOutcome::Failed);
  EXPECT_EQ(missing.error_number, ENOENT);
  EXPECT_EQ(missing.reason, ErrorText(ENOENT));
  EXPECT_FALSE(fs::exists(folder_ / "destination"));

  ASSERT_TRUE(WriteNewFile(folder_ / "temporary", "text").written);
  const PublishResult no_folder = PublishNoReplace(folder_ / "temporary", folder_ / "absent" / "destination");
  EXPECT_EQ(no_folder.outcome, PublishOutcome::Failed);
  EXPECT_EQ(no_folder.error_number, ENOENT);
  EXPECT_FALSE(fs::exists(folder_ / "temporary"));
}

TEST_F(PublishTest, NewFilesNeverOpenWhatIsThere) {
  const fs::path path = folder_ / "file";
  const std::string large(1 << 20, 'x');
  ASSERT_TRUE(WriteNewFile(path, large).written);
  EXPECT_EQ(Read(path), large);

  const WriteResult again = WriteNewFile(path, "other");
  EXPECT_FALSE(again.written);
  EXPECT_EQ(again.error_number, EEXIST);
  EXPECT_EQ(Read(path), large);

  // A link is not followed to create or truncate its target.
  const fs::path target = folder_ / "target";
  fs::create_symlink(target, folder_ / "link");
  EXPECT_FALSE(WriteNewFile(folder_ / "link", "text").written);
  EXPECT_FALSE(fs::exists(target));
}

// A whole new file in one call: published once, never over what is there
// (a file, a folder, a dangling link), and no temporary is left either way.
TEST_F(PublishTest, NewFilesArePublishedWholeOrNotAtAll) {
  const fs::path destination = folder_ / "summary.json";
  ASSERT_TRUE(PublishNewFile(destination, "first").Published());
  EXPECT_EQ(Read(destination), "first");

  fs::create_directory(folder_ / "taken");
  fs::create_symlink(folder_ / "nowhere", folder_ / "dangling");
  for (const fs::path& taken : {destination, folder_ / "taken", folder_ / "dangling"}) {
    EXPECT_EQ(PublishNewFile(taken, "second").outcome, PublishOutcome::DestinationExists) << taken;
  }
  EXPECT_EQ(Read(destination), "first");
  EXPECT_FALSE(fs::exists(folder_ / "nowhere"));

  const PublishResult no_folder = PublishNewFile(folder_ / "absent" / "summary.json", "text");
  EXPECT_EQ(no_folder.outcome, PublishOutcome::Failed);
  EXPECT_EQ(no_folder.error_number, ENOENT);
  EXPECT_EQ(no_folder.reason, ErrorText(ENOENT));

  std::size_t entries = 0;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 3u);  // summary.json, taken, dangling
}

// Reading stops at the limit whether the size is known beforehand (a
// file) or only while reading (a device, /proc); a folder is never read.
// Outputs are checked against inputs by this one test: every other name of
// a file counts, a name that merely looks alike does not.
// Files written again replace the old one whole, leave no temporary, and on
// failure (a folder in the way) keep the old one and leave nothing behind.
// Unchecked bytes (a download) are never readable by others or executable,
// whatever the umask, and never land in a file that was already there.
TEST_F(PublishTest, PieceByPieceFilesArePrivateAndNew) {
  const mode_t old_umask = ::umask(0);
  NewFile file;
  const WriteResult created = file.Create(folder_ / "part");
  ::umask(old_umask);
  ASSERT_TRUE(created.written) << created.reason;
  EXPECT_TRUE(file.Append("first "));
  EXPECT_TRUE(file.Append("second"));
  EXPECT_TRUE(file.Finish().written);
  EXPECT_EQ(Read(folder_ / "part"), "first second");
  EXPECT_EQ(fs::status(folder_ / "part").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  std::ofstream(folder_ / "target") << "precious";
  fs::create_symlink(folder_ / "target", folder_ / "link");
  for (const char* taken : {"part", "link"}) {
    NewFile again;
    EXPECT_EQ(again.Create(folder_ / taken).error_number, EEXIST) << taken;
    EXPECT_FALSE(again.Append("x"));
    EXPECT_FALSE(again.Finish().written);
  }
  EXPECT_EQ(Read(folder_ / "target"), "precious");

  EXPECT_TRUE(SetFileMode(folder_ / "part", 0755).written);
  EXPECT_EQ(fs::status(folder_ / "part").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  const WriteResult through_link = SetFileMode(folder_ / "link", 0777);
  EXPECT_EQ(through_link.error_number, ELOOP) << through_link.reason;
  EXPECT_EQ(SetFileMode(folder_, 0700).error_number, EINVAL);
  EXPECT_NE(fs::status(folder_ / "target").permissions() & fs::perms::all, static_cast<fs::perms>(0777));
}

TEST_F(PublishTest, ReplacingFilesSwapWholeFiles) {
  const fs::path destination = folder_ / "settings.txt";
  EXPECT_TRUE(PublishReplacingFile(destination, "first").Published());
  EXPECT_TRUE(PublishReplacingFile(destination, "second").Published());
  EXPECT_EQ(Read(destination), "second");
  fs::create_directories(folder_ / "taken" / "inside");
  const PublishResult refused = PublishReplacingFile(folder_ / "taken", "third");
  EXPECT_EQ(refused.outcome, PublishOutcome::Failed);
  EXPECT_FALSE(refused.reason.empty());
  EXPECT_TRUE(fs::is_directory(folder_ / "taken" / "inside"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 2U);
}

TEST_F(PublishTest, SamePathSeesEveryNameOfOneFile) {
  const fs::path file = folder_ / "board.kicad_pcb";
  ASSERT_TRUE(WriteNewFile(file, "text").written);
  fs::create_symlink(file, folder_ / "link.kicad_pcb");
  fs::create_hard_link(file, folder_ / "hard.kicad_pcb");
  fs::create_directories(folder_ / "d");
  struct Case {
    fs::path other;
    bool same;
  };
  const Case cases[] = {
      {file, true},
      {folder_ / "d" / ".." / "board.kicad_pcb", true},
      {folder_ / "." / "board.kicad_pcb", true},
      {folder_ / "link.kicad_pcb", true},
      {folder_ / "hard.kicad_pcb", true},
      {folder_ / "missing" / ".." / "board.kicad_pcb", true},  // lexically the same even through a missing folder
      {folder_ / "Board.kicad_pcb", false},
      {folder_ / "d" / "board.kicad_pcb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SamePath(file, c.other), c.same) << c.other;
  EXPECT_TRUE(EntryExists(file));
  EXPECT_TRUE(EntryExists(folder_ / "d"));
  fs::create_symlink(folder_ / "nowhere", folder_ / "dangling");
  EXPECT_TRUE(EntryExists(folder_ / "dangling"));
  EXPECT_FALSE(EntryExists(folder_ / "nowhere"));
}

TEST_F(PublishTest, ReadsWholeFilesUpToALimit) {
  const std::string text(100000, 'k');
  ASSERT_TRUE(WriteNewFile(folder_ / "board", text).written);
  const ReadResult exact = ReadFileUpTo(folder_ / "board", text.size());
  EXPECT_EQ(exact.outcome, ReadOutcome::Read);
  EXPECT_EQ(exact.bytes, text);

  struct Case {
    fs::path path;
    std::uint64_t limit;
    ReadOutcome outcome;
    int error_number;
  };
  const Case cases[] = {
      {folder_ / "board", text.size() - 1, ReadOutcome::TooLarge, 0},
      {"/dev/zero", 100000, ReadOutcome::TooLarge, 0},
      {folder_, 100000, ReadOutcome::OpenFailed, EISDIR},
      {folder_ / "missing", 100000, ReadOutcome::OpenFailed, ENOENT},
  };
  for (const Case& c : cases) {
    const ReadResult result = ReadFileUpTo(c.path, c.limit);
    EXPECT_EQ(result.outcome, c.outcome) << c.path;
    EXPECT_EQ(result.error_number, c.error_number) << c.path;
    EXPECT_EQ(result.reason, c.error_number == 0 ? "" : ErrorText(c.error_number)) << c.path;
    EXPECT_TRUE(result.bytes.empty()) << c.path;
  }

  // A file that reports no size is read all the same.
  const ReadResult status = ReadFileUpTo("/proc/self/status", 1 << 20);
  EXPECT_EQ(status.outcome, ReadOutcome::Read);
  EXPECT_TRUE(status.bytes.starts_with("Name:")) << status.bytes.substr(0, 20);
}

TEST_F(PublishTest, RegularFileReadsRefuseEverythingElseBeforeReading) {
  const std::string text(1000, 'k');
  ASSERT_TRUE(WriteNewFile(folder_ / "board", text).written);
  EXPECT_EQ(ReadRegularFileUpTo(folder_ / "board", text.size()).bytes, text);
  EXPECT_EQ(ReadRegularFileUpTo("/proc/self/status", 1 << 20).outcome, ReadOutcome::Read);
  // A pipe with no writer would block an ordinary open for ever.
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder_ / "zero");
  struct Case {
    fs::path path;
    std::uint64_t limit;
    ReadOutcome outcome;
    int error_number;
    std::string reason;
  };
  const Case cases[] = {
      {folder_ / "board", text.size() - 1, ReadOutcome::TooLarge, 0, ""},
      {folder_ / "pipe", 100000, ReadOutcome::OpenFailed, EINVAL, "not a regular file"},
      {folder_ / "zero", 100000, ReadOutcome::OpenFailed, EINVAL, "not a regular file"},
      {folder_, 100000, ReadOutcome::OpenFailed, EISDIR, ErrorText(EISDIR)},
      {folder_ / "missing", 100000, ReadOutcome::OpenFailed, ENOENT, ErrorText(ENOENT)},
  };
  for (const Case& c : cases) {
    const ReadResult result = ReadRegularFileUpTo(c.path, c.limit);
    EXPECT_EQ(result.outcome, c.outcome) << c.path;
    EXPECT_EQ(result.error_number, c.error_number) << c.path;
    EXPECT_EQ(result.reason, c.reason) << c.path;
    EXPECT_TRUE(result.bytes.empty()) << c.path;
  }
}

// Each injected failure stops its call with the given error and leaves
// nothing behind; without the hook the same calls succeed.
int FailEverything(SystemCall call, const fs::path& path) {
  if (path.filename().string().starts_with("spared")) return 0;
  switch (call) {
    case SystemCall::Open:
      return EROFS;
    case SystemCall::Write:
      return ENOSPC;
    case SystemCall::Rename:
      return EXDEV;
    case SystemCall::Remove:
      return EACCES;
  }
  return 0;
}

int FailWrites(SystemCall call, const fs::path&) { return call == SystemCall::Write ? ENOSPC : 0; }

TEST_F(PublishTest, InjectedFailuresStopTheirCallsAndLeaveNothing) {
  ASSERT_TRUE(WriteNewFile(folder_ / "spared", "kept").written);
  SetFailureHook(FailEverything);
  const WriteResult open = WriteNewFile(folder_ / "new", "text");
  const PublishResult rename = PublishNoReplace(folder_ / "spared", folder_ / "destination");
  const RemoveResult remove = RemoveEntry(folder_ / "kept");
  const std::string probe = FolderRefusesNewFiles(folder_);
  SetFailureHook(FailWrites);
  const PublishResult write = PublishNewFile(folder_ / "written", "text");
  SetFailureHook(nullptr);

  EXPECT_EQ(open.error_number, EROFS);
  EXPECT_EQ(rename.error_number, EXDEV);
  EXPECT_EQ(rename.reason, ErrorText(EXDEV));
  EXPECT_EQ(remove.error_number, EACCES);
  EXPECT_FALSE(remove.removed);
  EXPECT_EQ(probe, ErrorText(EROFS));
  EXPECT_EQ(write.error_number, ENOSPC);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});  // the unpublished temporary "spared" was removed

  EXPECT_EQ(FolderRefusesNewFiles(folder_), "");
  EXPECT_TRUE(fs::is_empty(folder_));
  ASSERT_TRUE(WriteNewFile(folder_ / "gone", "").written);
  EXPECT_TRUE(RemoveEntry(folder_ / "gone").removed);
  EXPECT_TRUE(RemoveEntry(folder_ / "gone").removed);  // nothing there counts as removed
}

TEST_F(PublishTest, AFolderThatCannotTakeFilesSaysWhy) {
  ASSERT_TRUE(WriteNewFile(folder_ / "file", "").written);
  EXPECT_EQ(FolderRefusesNewFiles(folder_ / "absent"), ErrorText(ENOENT));
  EXPECT_EQ(FolderRefusesNewFiles(folder_ / "file"), ErrorText(ENOTDIR));
  EXPECT_EQ(FolderRefusesNewFiles(folder_ / "file" / "below"), ErrorText(ENOTDIR));
}


// A move never replaces: the file that lost stays where it was, and the
// one in place keeps its bytes.
TEST_F(PublishTest, MovesNeverReplaceAndKeepWhatDidNotMove) {
  ASSERT_TRUE(WriteNewFile(folder_ / "a", "a").written);
  ASSERT_TRUE(WriteNewFile(folder_ / "b", "b").written);
  const PublishResult taken = MoveNoReplace(folder_ / "a", folder_ / "b");
  EXPECT_EQ(taken.outcome, PublishOutcome::DestinationExists);
  EXPECT_EQ(Read(folder_ / "a"), "a");
  EXPECT_EQ(Read(folder_ / "b"), "b");
  EXPECT_TRUE(MoveNoReplace(folder_ / "a", folder_ / "c").Published());
  EXPECT_FALSE(fs::exists(folder_ / "a"));
  EXPECT_EQ(Read(folder_ / "c"), "a");
  EXPECT_EQ(MoveNoReplace(folder_ / "a", folder_ / "d").outcome, PublishOutcome::Failed);
}

// A private folder is made 0700 whatever the umask, and one that others may
// write, or that is no folder, is told apart from one that is missing.
TEST_F(PublishTest, PrivateFoldersAreMadeSoAndOthersAreToldApart) {
  const mode_t umask_before = ::umask(0);
  const FolderCheck made = MakePrivateFolder(folder_ / "made" / "private");
  ::umask(umask_before);
  EXPECT_TRUE(made.Private());
  struct stat status {};
  ASSERT_EQ(::stat((folder_ / "made" / "private").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_TRUE(CheckPrivateFolder(folder_ / "made" / "private").Private());

  EXPECT_EQ(CheckPrivateFolder(folder_ / "absent").trust, FolderTrust::Missing);
  ASSERT_TRUE(WriteNewFile(folder_ / "file", "").written);
  EXPECT_EQ(MakePrivateFolder(folder_ / "file").trust, FolderTrust::NotFolder);
  fs::create_directory(folder_ / "open");
  ASSERT_EQ(::chmod((folder_ / "open").c_str(), 0770), 0);
  // One that exists keeps its mode: it is refused, never quietly narrowed.
  EXPECT_EQ(MakePrivateFolder(folder_ / "open").trust, FolderTrust::OthersMayWrite);
  ASSERT_EQ(::stat((folder_ / "open").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0770u);
}

}  // namespace
}  // namespace router::platform
