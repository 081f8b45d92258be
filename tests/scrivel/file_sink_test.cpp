/*
 * Drives the file sink through real files in scratch folders and checks file names and contents
 * after rotation, buffering, compression and failures. Records go in with an explicit time, which
 * decides when rotation falls due and which stamp a rotated file gets, so the expected names are
 * exact. Where the sink reads the clock itself or a system call has to fail, a Seams object and a
 * fault hook stand in for the platform. Errors surface in two ways, as a std::system_error thrown
 * from the call or as a line caught by CapturedReports, and the tests pin down which one applies.
 */
#include "scrivel/file_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "captured_reports.h"
#include "scratch_folder.h"
#include "sink_files.h"

namespace scrivel {
namespace {

using scrivel::testing::CapturedReports;
using scrivel::testing::read_file;
using scrivel::testing::ScratchFolder;
using scrivel::testing::write_file;
using scrivel::testing::bare_config;
using scrivel::testing::decode_file;
using scrivel::testing::k20240131_235959;
using scrivel::testing::Seams;
using scrivel::testing::utc;
using Operation = platform::testing::Operation;

// A whole multiple of 3600, so a one-hour interval starts exactly here and offsets such as 3599
// and 3600 fall on either side of the next boundary.
constexpr std::int64_t k20240301_120000 = 1709294400;

// Holds the sink through its shared handle, so a test can also flush it, stop its background work
// or drop it to close the file.
struct Writer {
  std::shared_ptr<Sink> sink;
  void line(const std::string& message, TimePoint time) { scrivel::testing::write_line(*sink, message, time); }
};

// A 40-byte line: 39 characters and the line feed.
std::string forty(char c) { return std::string(39, c); }
// Builds the exact file content expected after writing forty(c) for each character, so two
// characters stand for 80 bytes.
std::string lines(std::initializer_list<char> cs) {
  std::string text;
  for (const char c : cs) text += forty(c) + "\n";
  return text;
}

TEST(FileSink, ChoosesTheActivePathFromTheConfiguredName) {
  ScratchFolder folder;
  struct Case {
    std::string configured;
    Compression compress;
    std::string active;
  };
  // Compression adds ".zst" only where the name lacks it, missing parent folders are created, and
  // "sub/.." is folded away.
  const Case cases[] = {
      {"app.log", Compression::none, "app.log"},
      {"app.log", Compression::zstd, "app.log.zst"},
      {"app.log.zst", Compression::zstd, "app.log.zst"},
      {"deeper/still/app.log", Compression::none, "deeper/still/app.log"},
      {"sub/../app2.log", Compression::none, "app2.log"},
  };
  // Nothing is logged here: opening the sink is enough to create the file.
  for (const Case& c : cases) {
    FileSinkConfig config = bare_config(folder / c.configured);
    config.compress = c.compress;
    detail::FileSink sink(config);
    EXPECT_EQ(sink.active_path(), folder / c.active) << c.configured;
    EXPECT_TRUE(std::filesystem::exists(folder / c.active)) << c.configured;
  }

  // An empty path is log.txt in the current folder, made absolute.
  const auto previous = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back below, after the sink has
  // closed; otherwise later relative paths would resolve here.
  std::filesystem::current_path(folder.path());
  {
    detail::FileSink sink(bare_config(""));
    EXPECT_EQ(sink.active_path(), folder / "log.txt");
  }
  std::filesystem::current_path(previous);
}

// With a limit of 100, two 40-byte lines make 80 and a third would make 120, so 'c' and 'e' each
// rotate first.
TEST(FileSink, SizeRotationStartsTheRecordThatWouldOverflowInANewFile) {
  ScratchFolder folder;
  FileSinkConfig config = bare_config(folder / "app.log");
  config.rotate_size = 100;
  // The counter is shared by the whole process and other tests add to it, so only the difference
  // is compared.
  const std::uint64_t rotations_before = stats().rotations;
  Writer writer{make_file_sink(config)};
  const TimePoint time = utc(k20240131_235959);
  for (const char c : {'a', 'b', 'c', 'd', 'e'}) writer.line(forty(c), time);

  // Both rotations happen in the same second, so the second file gets ".1" in front of the
  // extension. It sorts first because '1' comes before 'l'.
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{"app.20240131-235959.1.log", "app.20240131-235959.log", "app.log"}));
  EXPECT_EQ(read_file(folder / "app.20240131-235959.log"), lines({'a', 'b'}));
  EXPECT_EQ(read_file(folder / "app.20240131-235959.1.log"), lines({'c', 'd'}));
  EXPECT_EQ(read_file(folder / "app.log"), lines({'e'}));
  EXPECT_EQ(stats().rotations - rotations_before, 2u);
}

// Rotating an empty file would gain nothing, so 150 bytes are accepted despite the limit of 100.
TEST(FileSink, ARecordLongerThanTheLimitGoesIntoAnEmptyFileWithoutRotation) {
  ScratchFolder folder;
  FileSinkConfig config = bare_config(folder / "app.log");
  config.rotate_size = 100;
  Writer writer{make_file_sink(config)};
  writer.line(std::string(149, 'x'), utc(k20240131_235959));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"app.log"});
  EXPECT_EQ(read_file(folder / "app.log").size(), 150u);
}

TEST(FileSink, IntervalRotationHappensOncePerCrossedBoundary) {
  ScratchFolder folder;
  Seams seams;
  // Only the opening uses this time, 12:00; the rotations below follow the times of the records.
  seams.clock_at(k20240301_120000);
  FileSinkConfig config = bare_config(folder / "app.log");
  config.rotate_interval_s = 3600;
  Writer writer{make_file_sink(config)};
  writer.line("at 12:59:59", utc(k20240301_120000 + 3599));
  writer.line("at 13:00:00", utc(k20240301_120000 + 3600));
  // Crosses the 14:00 boundary. The rotated file is stamped 14:30:00, the time of the record that
  // caused the rotation, not the boundary itself.
  writer.line("at 14:30:00", utc(k20240301_120000 + 9000));
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{"app.20240301-130000.log", "app.20240301-143000.log", "app.log"}));
  EXPECT_EQ(read_file(folder / "app.20240301-130000.log"), "at 12:59:59\n");
  EXPECT_EQ(read_file(folder / "app.20240301-143000.log"), "at 13:00:00\n");
  EXPECT_EQ(read_file(folder / "app.log"), "at 14:30:00\n");
}

// A file left by an earlier run is rotated at open if it has content and was either last written
// in an earlier interval or rotate_on_open is set. An interval of 0 turns the first condition off.
TEST(FileSink, RotationAtOpenFollowsTheIntervalOfTheLastWrite) {
  const std::int64_t now = k20240301_120000 + 1800;  // 12:30
  struct Case {
    const char* what;
    std::string content;
    std::int64_t interval_s;
    std::int64_t last_write;
    bool rotate_on_open;
    bool rotated;
  };
  const Case cases[] = {
      {"written in an earlier interval", "old\n", 3600, k20240301_120000 - 60, false, true},
      {"written in this interval", "old\n", 3600, k20240301_120000 + 60, false, false},
      {"this interval, rotate on open", "old\n", 3600, k20240301_120000 + 60, true, true},
      {"empty file from an earlier interval", "", 3600, k20240301_120000 - 60, true, false},
      {"no interval", "old\n", 0, k20240301_120000 - 60, false, false},
      {"no interval, rotate on open", "old\n", 0, k20240301_120000 - 60, true, true},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    Seams seams;
    seams.clock_at(now);
    write_file(folder / "app.log", c.content);
    // The modification time is what tells the sink when the last write was. It has to be set after
    // write_file, which would otherwise reset it to the present.
    std::filesystem::last_write_time(
        folder / "app.log", std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(c.last_write))));
    FileSinkConfig config = bare_config(folder / "app.log");
    config.rotate_interval_s = c.interval_s;
    config.rotate_on_open = c.rotate_on_open;
    { detail::FileSink sink(config); }
    // The stamp 12:30:00 is the time of opening, not of the last write.
    const std::vector<std::string> expected =
        c.rotated ? std::vector<std::string>{"app.20240301-123000.log", "app.log"} : std::vector<std::string>{"app.log"};
    EXPECT_EQ(folder.names(), expected) << c.what;
    EXPECT_EQ(read_file(folder / "app.log"), c.rotated ? "" : c.content) << c.what;
  }
}

TEST(FileSink, AFailedRotationKeepsLoggingInTheSameFileAndWaitsThirtySeconds) {
  ScratchFolder folder;
  Seams seams;
  // The hook keeps its own shared references to the counter and the switch, so both stay valid for
  // as long as it is installed.
  auto renames = std::make_shared<std::atomic<int>>(0);
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  platform::testing::set_fault_hook([renames, refuse](Operation operation, const std::filesystem::path&) {
    platform::testing::Fault fault;
    if (operation == Operation::rename) {
      ++*renames;
      if (refuse->load()) fault.error = std::make_error_code(std::errc::permission_denied);
    }
    return fault;
  });
  FileSinkConfig config = bare_config(folder / "app.log");
  config.rotate_size = 100;
  Writer writer{make_file_sink(config)};
  const std::int64_t t = k20240131_235959;

  CapturedReports reports;
  // 'c' would take the file from 80 to 120 bytes, so it triggers the rename that is refused. The
  // line is still written to the old file, and the failure is reported, not thrown.
  for (const char c : {'a', 'b', 'c'}) writer.line(forty(c), utc(t));
  EXPECT_EQ(reports.take(), "scrivel: cannot rotate '" + (folder / "app.log").string() +
                                "': " + std::make_error_code(std::errc::permission_denied).message() +
                                " (error #1)\n");
  // At 29 seconds the pause still holds: the file grows to 200 bytes, past its limit, without
  // another rename.
  for (const char c : {'d', 'e'}) writer.line(forty(c), utc(t + 29));
  EXPECT_EQ(renames->load(), 1);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"app.log"});

  refuse->store(false);
  // The pause ends at exactly 30 seconds. The retry stamps the file with its own time, 23:59:59
  // plus 30 seconds, which is 00:00:29 on the next day.
  writer.line(forty('f'), utc(t + 30));
  EXPECT_EQ(read_file(folder / "app.20240201-000029.log"), lines({'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(read_file(folder / "app.log"), lines({'f'}));
}

TEST(FileSink, AFailedReopenAfterRotationIsRetriedAfterThePauseWithoutLosingRecords) {
  ScratchFolder folder;
  Seams seams;
  const auto active = folder / "app.log";
  // Starts off, because the sink has to open the active file once before a reopen can fail.
  auto refuse = std::make_shared<std::atomic<bool>>(false);
  auto opens = std::make_shared<std::atomic<int>>(0);
  platform::testing::set_fault_hook([=](Operation operation, const std::filesystem::path& path) {
    platform::testing::Fault fault;
    // Counts and refuses opens of the active path alone, so opens of other paths neither fail nor
    // disturb the count.
    if (operation == Operation::open && path == active) {
      ++*opens;
      if (refuse->load()) fault.error = std::make_error_code(std::errc::too_many_files_open);
    }
    return fault;
  });
  FileSinkConfig config = bare_config(active);
  config.rotate_size = 100;
  Writer writer{make_file_sink(config)};
  const std::int64_t t = k20240131_235959;
  writer.line(forty('a'), utc(t));
  writer.line(forty('b'), utc(t));

  refuse->store(true);
  const int opens_before = opens->load();
  // The rename succeeds and the reopen fails, so no file is open now. The exception does not mean
  // the record is lost: 'c' is kept and turns up in the active file at the end.
  EXPECT_THROW(writer.line(forty('c'), utc(t)), std::system_error);
  // flush() is given no time, so the clock is moved to a moment inside the pause as well.
  seams.clock_at(t + 10);
  writer.line(forty('d'), utc(t + 10));
  writer.sink->flush();
  EXPECT_EQ(opens->load(), opens_before + 1);  // no attempt during the pause

  refuse->store(false);
  // The first record after the pause reopens the file, and the held records 'c' and 'd' go in
  // ahead of it, in order.
  writer.line(forty('e'), utc(t + 30));
  EXPECT_EQ(read_file(folder / "app.20240131-235959.log"), lines({'a', 'b'}));
  EXPECT_EQ(read_file(active), lines({'c', 'd', 'e'}));
}

// The line is 40 bytes. A buffer of 40 is full and gets written at once, one of 41 still has room
// and waits, and 0 means no buffering.
TEST(FileSink, RecordsWaitInTheBufferUntilItFillsOrAFlush) {
  struct Case {
    std::uint64_t buffer_size;
    bool written_at_once;
  };
  for (const Case c : {Case{0, true}, Case{40, true}, Case{41, false}, Case{65536, false}}) {
    ScratchFolder folder;
    FileSinkConfig config = bare_config(folder / "app.log");
    config.buffer_size = c.buffer_size;
    Writer writer{make_file_sink(config)};
    writer.line(forty('a'), utc(k20240131_235959));
    EXPECT_EQ(read_file(folder / "app.log"), c.written_at_once ? lines({'a'}) : "") << c.buffer_size;
    writer.sink->flush();
    EXPECT_EQ(read_file(folder / "app.log"), lines({'a'})) << c.buffer_size;
  }
}

TEST(FileSink, KeepBoundsTheRotatedFilesAndZeroKeepsAll) {
  for (const std::uint64_t keep : {std::uint64_t{0}, std::uint64_t{2}}) {
    ScratchFolder folder;
    FileSinkConfig config = bare_config(folder / "app.log");
    // Each line fills the file exactly, so every line after the first rotates: six lines give five
    // rotated files, stamped 00:00:00 to 00:00:04.
    config.rotate_size = 40;
    config.rotate_keep = keep;
    Writer writer{make_file_sink(config)};
    for (int i = 0; i < 6; ++i) writer.line(forty(static_cast<char>('a' + i)), utc(k20240131_235959 + i));
    const std::vector<std::string> all = {"app.20240201-000000.log", "app.20240201-000001.log",
                                          "app.20240201-000002.log", "app.20240201-000003.log",
                                          "app.20240201-000004.log", "app.log"};
    // With keep at 2 the oldest rotated files go first. The active file does not count towards the
    // limit.
    const std::vector<std::string> newest = {"app.20240201-000003.log", "app.20240201-000004.log", "app.log"};
    EXPECT_EQ(folder.names(), keep == 0 ? all : newest) << keep;
  }
}

TEST(FileSink, RotatedFilesAreCompressedInTheBackgroundAndPruned) {
  ScratchFolder folder;
  FileSinkConfig config = bare_config(folder / "app.log");
  config.rotate_size = 40;
  config.rotate_keep = 2;
  config.rotate_compress = Compression::zstd;
  Writer writer{make_file_sink(config)};
  for (int i = 0; i < 5; ++i) writer.line(forty(static_cast<char>('a' + i)), utc(k20240131_235959 + i));
  // Compression runs in the background, so the folder has to settle before its names are compared.
  writer.sink->wait_idle();
  // Five lines make four rotations. Keeping two leaves the last pair, and the newest holds 'd',
  // which was moved aside when 'e' arrived.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"app.20240201-000002.log.zst", "app.20240201-000003.log.zst",
                                                      "app.log"}));
  const auto decoded = decode_file(folder / "app.20240201-000003.log.zst");
  EXPECT_EQ(decoded.text, lines({'d'}));
  EXPECT_TRUE(decoded.complete);
}

// Follows one zstd frame from flushed but open, through the rotation that ends it, to the shutdown
// that ends its successor.
TEST(FileSink, ACompressedActiveFileIsARunOfFramesThatRotatesToZstNames) {
  ScratchFolder folder;
  FileSinkConfig config = bare_config(folder / "app.log");
  config.compress = Compression::zstd;
  config.rotate_size = 10;
  config.frame_flush_interval_ms = 0;
  Writer writer{make_file_sink(config)};
  writer.line(forty('a'), utc(k20240131_235959));
  writer.sink->flush();
  // Flushed but not ended: the text decodes, the frame is still open.
  const auto open_frame = decode_file(folder / "app.log.zst");
  EXPECT_EQ(open_frame.text, lines({'a'}));
  EXPECT_FALSE(open_frame.complete);

  writer.line(forty('b'), utc(k20240131_235959));  // the file holds bytes past the limit
  // Ends the frame of the active file; without this its text would decode but the frame would not
  // count as complete.
  writer.sink->stop_background();
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"app.20240131-235959.log.zst", "app.log.zst"}));
  const auto rotated = decode_file(folder / "app.20240131-235959.log.zst");
  EXPECT_EQ(rotated.text, lines({'a'}));
  EXPECT_TRUE(rotated.complete);
  const auto active = decode_file(folder / "app.log.zst");
  EXPECT_EQ(active.text, lines({'b'}));
  EXPECT_TRUE(active.complete);
}

TEST(FileSink, AFailedCompressedWriteCutsTheFileBackToTheLastFrameBoundary) {
  ScratchFolder folder;
  Seams seams;
  FileSinkConfig config = bare_config(folder / "app.log");
  config.compress = Compression::zstd;
  config.frame_size = 40;  // every line fills one frame
  Writer writer{make_file_sink(config)};
  writer.line(forty('a'), utc(k20240131_235959));
  // The first line filled its frame, so this size is a point where the file ends in a whole frame.
  const auto boundary = std::filesystem::file_size(folder / "app.log.zst");

  platform::testing::set_fault_hook([](Operation operation, const std::filesystem::path&) {
    platform::testing::Fault fault;
    if (operation == Operation::write) {
      fault.error = std::make_error_code(std::errc::no_space_on_device);
      // Lets five bytes reach the file before the error, which leaves part of a frame behind for
      // the sink to cut off.
      fault.bytes_written_first = 5;
    }
    return fault;
  });
  EXPECT_THROW(writer.line(forty('b'), utc(k20240131_235959)), std::system_error);
  platform::testing::set_fault_hook({});
  // Bytes left after the boundary would stand between two frames and spoil the decoding of
  // everything appended later.
  EXPECT_EQ(std::filesystem::file_size(folder / "app.log.zst"), boundary);

  writer.line(forty('c'), utc(k20240131_235959));
  writer.sink->stop_background();
  const auto decoded = decode_file(folder / "app.log.zst");
  // 'b' is gone, since its write failed and threw, while the frame for 'c' follows directly on the
  // one for 'a'.
  EXPECT_EQ(decoded.text, lines({'a', 'c'}));
  EXPECT_TRUE(decoded.complete);
}

// The old content is not valid zstd. Truncating discards it unread, so there is no report and no
// extra file in the folder.
TEST(FileSink, TruncateEmptiesTheActiveFileWithoutRecovery) {
  ScratchFolder folder;
  write_file(folder / "app.log.zst", "plain text where frames belong\n");
  FileSinkConfig config = bare_config(folder / "app.log");
  config.compress = Compression::zstd;
  config.truncate = true;
  CapturedReports reports;
  { detail::FileSink sink(config); }
  EXPECT_EQ(reports.take(), "");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"app.log.zst"});
  EXPECT_EQ(read_file(folder / "app.log.zst"), "");
}

TEST(FileSink, ClosingAnUnwritableFileIsReportedNotRaised) {
  ScratchFolder folder;
  Seams seams;
  FileSinkConfig config = bare_config(folder / "app.log");
  // Large enough to hold the 20-byte line, so the first write happens during the close, when the
  // hook is already in place.
  config.buffer_size = 65536;
  Writer writer{make_file_sink(config)};
  writer.line("waits in the buffer", utc(k20240131_235959));
  platform::testing::set_fault_hook([](Operation operation, const std::filesystem::path&) {
    platform::testing::Fault fault;
    if (operation == Operation::write) fault.error = std::make_error_code(std::errc::io_error);
    return fault;
  });
  CapturedReports reports;
  // Dropping the handle closes the sink. No caller could handle an exception from there, so the
  // failed write comes out as a report.
  writer.sink.reset();
  EXPECT_EQ(reports.take(), "scrivel: closing log failed: log write failed: " +
                                std::make_error_code(std::errc::io_error).message() + " (error #1)\n");
}

TEST(FileSink, AnActiveFileThatCannotBeOpenedMakesNoSink) {
  ScratchFolder folder;
  // A regular file in the place of a parent folder makes the open fail whatever rights the user
  // has.
  write_file(folder / "not-a-folder", "x");
  try {
    (void)make_file_sink(bare_config(folder / "not-a-folder" / "app.log"));
    FAIL() << "made a sink";
  } catch (const std::system_error& error) {
    // rfind with position 0 tests for a prefix. The rest of the text comes from the system and
    // differs between platforms, so it is left open.
    EXPECT_EQ(std::string(error.what()).rfind("cannot open '" + (folder / "not-a-folder" / "app.log").string() + "'", 0),
              0u)
        << error.what();
  }
}

}  // namespace
}  // namespace scrivel
