/*
 * Damaged or half-finished log files are laid out on disk, a file sink is opened over them, and
 * the folder and decoded text are compared with what should have survived. The damage comes from
 * cutting a FrameWriter's output, from plain files under rotated names, or from killing a forked
 * writer. Where the active file is decoded, a record is written and stop_background called first,
 * because salvaged text is not yet in the file right after the open. Where rotated files are
 * checked, wait_idle comes first, because leftovers are compressed in the background. Clocks and
 * fault hooks are set before the sink is made, since the open itself is under test.
 */
#include "scrivel/log_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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
using scrivel::testing::Decoded;
using scrivel::testing::k20240131_235959;
using scrivel::testing::Seams;
using scrivel::testing::utc;
using scrivel::testing::write_line;

// The sink adds .zst to the path it is given: the tests pass app.log here but prepare and decode
// app.log.zst.
FileSinkConfig compressed_config(const std::filesystem::path& path) {
  FileSinkConfig config = bare_config(path);
  config.compress = Compression::zstd;
  config.frame_flush_interval_ms = 0;
  return config;
}

// Passes the file's full size as the limit, so a torn frame at the very end counts against the
// status.
detail::zstd::FrameScan scan_file(const std::filesystem::path& path) {
  platform::File file;
  file.open(path, platform::File::Mode::read, false);
  return detail::zstd::scan_frames(file, file.size());
}

// The file holds three complete frames and a torn fourth. Opening must cut the file back to the
// complete frames and carry over the text that the fourth had already flushed.
TEST(LogRecovery, KeepsCompleteFramesAndWritesTheSalvagedTextAheadOfNewRecords) {
  ScratchFolder folder;
  detail::zstd::FrameWriter writer(3, 100);
  std::string bytes;
  const std::string complete_text(300, 'k');  // three frames of 100 bytes
  (void)writer.write(complete_text, bytes);
  // The offset where the fourth frame starts, and so the size the file must have once the torn
  // frame is cut off.
  const std::size_t three_frames = bytes.size();
  (void)writer.write("salvaged line\n", bytes);
  // The flush closes a block, which makes "salvaged line" decodable although its frame never ends.
  // The text written after it has no complete block before the cut and must be lost.
  writer.flush(bytes);
  const std::size_t flushed = bytes.size();
  (void)writer.write("never flushed\n", bytes);
  writer.end_frame(bytes);
  // Half of the fourth frame: its first block and part of the next block's header.
  const std::size_t cut = flushed + 2;
  // A zstd block header takes three bytes, so two bytes past the flush are too few to describe
  // another block.
  write_file(folder / "app.log.zst", bytes.substr(0, cut));

  auto sink = make_file_sink(compressed_config(folder / "app.log"));
  // Checked before any record is written: at this point the salvaged line is gone from the file
  // and lives only in the sink, which writes it ahead of the next record.
  EXPECT_EQ(std::filesystem::file_size(folder / "app.log.zst"), three_frames);
  write_line(*sink, "first new record");
  // The sink still exists while the file is decoded, so the stream has to be finished by this call
  // for the complete flag and scan status below to hold.
  sink->stop_background();

  const Decoded decoded = decode_file(folder / "app.log.zst");
  EXPECT_TRUE(decoded.complete);
  EXPECT_EQ(decoded.text, complete_text + "salvaged line\nfirst new record\n");
  EXPECT_EQ(scan_file(folder / "app.log.zst").status, detail::zstd::ScanStatus::complete);
}

// A crash can leave the kept text ending inside a line: between two frames
// (a frame ends wherever it fills up) or inside a flushed block. That line is
// ended before the first new record.
TEST(LogRecovery, ALineCutByTheCrashIsEndedBeforeNewRecords) {
  struct Case {
    const char* what;
    std::uint64_t frame_size;
    std::string text;
    bool end_frame;
    std::string expected;
  };
  // In the first case the 14 bytes fill one frame of 10, and "abc\n" stays inside the writer, so
  // the file ends after "0123456789" and needs a line end. In the second the flushed "part"
  // survives in an unfinished frame and needs one too. The third already ends in a newline, so
  // adding another would show up as an empty line.
  const Case cases[] = {
      {"cut between frames", 10, "0123456789abc\n", false, "0123456789\nnext\n"},
      {"cut after a flush inside a line", 0, "whole line\npart", false, "whole line\npart\nnext\n"},
      {"whole lines", 0, "whole line\n", true, "whole line\nnext\n"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    detail::zstd::FrameWriter writer(3, c.frame_size);
    std::string bytes;
    (void)writer.write(c.text, bytes);
    // The sized case must not be flushed: its tail would then reach the file and there would be no
    // cut between frames.
    if (c.frame_size == 0) writer.flush(bytes);
    if (c.end_frame) writer.end_frame(bytes);
    write_file(folder / "app.log.zst", bytes);

    auto sink = make_file_sink(compressed_config(folder / "app.log"));
    write_line(*sink, "next");
    sink->stop_background();
    const Decoded decoded = decode_file(folder / "app.log.zst");
    EXPECT_TRUE(decoded.complete) << c.what;
    EXPECT_EQ(decoded.text, c.expected) << c.what;
  }
}

// Two outcomes are told apart. A file that is empty or stops inside its first frame header holds
// nothing to salvage and is emptied without a report. A file that is not zstd at all may be
// somebody's data, so it is kept under a new name and reported.
TEST(LogRecovery, DamagedCompressedFilesAtOpen) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t size_after;  // of the active file right after opening
    bool moved_aside;
  };
  const std::string frame_start("\x28\xB5\x2F\xFD\x04", 5);
  const Case cases[] = {
      {"empty file", "", 0, false},
      {"cut inside the first frame's header", frame_start, 0, false},
      {"plain text", "2024-01-31 23:59:59 a plain text log\n", 0, true},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    Seams seams;
    // The name of the moved file carries the time of the open, so the clock is fixed to make the
    // 20240131-235959 in it predictable.
    seams.clock_at(k20240131_235959);
    write_file(folder / "app.log.zst", c.bytes);
    CapturedReports reports;
    auto sink = make_file_sink(compressed_config(folder / "app.log"));
    // Taken before the next write, so that it holds just what the open reported.
    const std::string reported = reports.take();
    EXPECT_EQ(std::filesystem::file_size(folder / "app.log.zst"), c.size_after) << c.what;
    const auto damaged = folder / "app.log.zst.20240131-235959.corrupt";
    if (c.moved_aside) {
      EXPECT_EQ(reported, "scrivel: '" + (folder / "app.log.zst").string() + "' is not a zstd stream; moved to '" +
                              damaged.string() + "' (error #1)\n");
      EXPECT_EQ(read_file(damaged), c.bytes);
    } else {
      EXPECT_EQ(reported, "") << c.what;
      EXPECT_FALSE(std::filesystem::exists(damaged)) << c.what;
    }
    write_line(*sink, "fresh");
    sink->stop_background();
    EXPECT_EQ(decode_file(folder / "app.log.zst").text, "fresh\n") << c.what;
  }
}

// When the rename fails, the open must fail as well. Starting a fresh log at that path would
// destroy the file that could not be saved.
TEST(LogRecovery, ADamagedFileThatCannotBeMovedAsideMakesNoSink) {
  ScratchFolder folder;
  Seams seams;
  write_file(folder / "app.log.zst", "plain text");
  const auto active = folder / "app.log.zst";
  platform::testing::set_fault_hook([](platform::testing::Operation operation, const std::filesystem::path&) {
    platform::testing::Fault fault;
    // Just the rename fails. Other operations get a default Fault and go through, so the error
    // that arrives can come from nowhere else.
    if (operation == platform::testing::Operation::rename) {
      fault.error = std::make_error_code(std::errc::read_only_file_system);
    }
    return fault;
  });
  try {
    (void)make_file_sink(compressed_config(folder / "app.log"));
    ADD_FAILURE() << "made a sink";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::read_only_file_system));
    // Compares the start of the message, because std::system_error may append the text of its
    // error code.
    EXPECT_EQ(std::string(error.what()).rfind("cannot move damaged log '" + active.string() + "' aside", 0), 0u)
        << error.what();
  }
}

// Covers each state an interrupted compression can leave. A temporary is worthless while its
// source exists, so the source is compressed again. A finished .zst makes its source redundant, so
// the source is deleted. Names that do not belong to this log must be left alone.
TEST(LogRecovery, LeftoversOfInterruptedCompressionsAreFinishedAtOpen) {
  ScratchFolder folder;
  // An interrupted compression: its temporary and its untouched source.
  write_file(folder / "app.20240101-000000.log", "first\n");
  write_file(folder / "app.20240101-000000.log.zst.tmp", "half a frame");
  // A finished compression whose source was not yet deleted.
  write_file(folder / "app.20240102-000000.log", "second\n");
  write_file(folder / "app.20240102-000000.log.zst", "the real compressed copy");
  // Two rotations that never got compressed, and files of others.
  write_file(folder / "app.20240103-000000.log", "third\n");
  write_file(folder / "app.20240103-000000.1.log", "fourth\n");
  write_file(folder / "other.20240101-000000.log", "not ours");
  write_file(folder / "app.log.zst.20240101-000000.corrupt", "not ours either");

  FileSinkConfig config = bare_config(folder / "app.log");
  config.rotate_compress = Compression::zstd;
  // With 0 no archive is pruned, as the four compressed files below show.
  config.rotate_keep = 0;
  CapturedReports reports;
  auto sink = make_file_sink(config);
  sink->wait_idle();
  EXPECT_EQ(reports.take(), "");

  // In this list ".1.log.zst" stands before ".log.zst" because '1' sorts below 'l'.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{
                                "app.20240101-000000.log.zst", "app.20240102-000000.log.zst",
                                "app.20240103-000000.1.log.zst", "app.20240103-000000.log.zst", "app.log",
                                "app.log.zst.20240101-000000.corrupt", "other.20240101-000000.log"}));
  EXPECT_EQ(decode_file(folder / "app.20240101-000000.log.zst").text, "first\n");
  // This text is not a zstd stream, so finding it unchanged proves that the existing copy was kept
  // and not made anew from "second\n".
  EXPECT_EQ(read_file(folder / "app.20240102-000000.log.zst"), "the real compressed copy");
  EXPECT_EQ(decode_file(folder / "app.20240103-000000.1.log.zst").text, "fourth\n");
}

TEST(LogRecovery, LeftoversAreQueuedInPathOrderEachFollowedByRetention) {
  ScratchFolder folder;
  std::vector<std::filesystem::path> order;
  // Created out of order, so that creation order cannot pass for path order.
  for (const char* name : {"app.20240103-000000.log", "app.20240101-000000.log", "app.20240102-000000.log"}) {
    write_file(folder / name, name);
  }
  // The callback records names and compresses nothing, which shows the queueing order by itself.
  detail::pick_up_leftovers({folder.path(), "app", ".log"}, 2,
                            [&order](const std::filesystem::path& path) { order.push_back(path.filename()); });
  EXPECT_EQ(order, (std::vector<std::filesystem::path>{"app.20240101-000000.log", "app.20240102-000000.log",
                                                       "app.20240103-000000.log"}));

  FileSinkConfig config = bare_config(folder / "app.log");
  config.rotate_compress = Compression::zstd;
  // Three leftovers against a limit of two: the oldest, 20240101, must go, and the two newer ones
  // stay in compressed form.
  config.rotate_keep = 2;
  auto sink = make_file_sink(config);
  sink->wait_idle();
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"app.20240102-000000.log.zst", "app.20240103-000000.log.zst",
                                                      "app.log"}));
}

// A rotation at open queues its own compression; the pick-up of leftovers
// runs first, so it never takes that job's temporary for a leftover.
TEST(LogRecovery, ARotationAtOpenAndLeftoversAreAllCompressedWithoutErrors) {
  ScratchFolder folder;
  Seams seams;
  seams.clock_at(k20240131_235959);
  write_file(folder / "app.20240101-000000.log", std::string(200000, 'l'));
  write_file(folder / "app.log", std::string(200000, 'a'));
  // Slow the reopen after the rotation down, and hold the rotation's
  // compression with its temporary on disk: anything that lists the folder
  // after the reopen sees that temporary.
  auto held = std::make_shared<std::atomic<bool>>(false);
  // Shared pointers captured by value keep both counters alive for as long as the hook exists,
  // also when the worker thread calls it.
  auto opens = std::make_shared<std::atomic<int>>(0);
  platform::testing::set_fault_hook([=](platform::testing::Operation operation, const std::filesystem::path& path) {
    // The name is tested before the increment, so other files do not count. The first open of
    // app.log precedes the rotation and the second is the reopen after it.
    if (operation == platform::testing::Operation::open && path.filename() == "app.log" && ++*opens == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (operation == platform::testing::Operation::read && path.filename() == "app.20240131-235959.log" &&
        !held->exchange(true)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return platform::testing::Fault{};
  });
  FileSinkConfig config = bare_config(folder / "app.log");
  config.rotate_compress = Compression::zstd;
  config.rotate_on_open = true;
  CapturedReports reports;
  auto sink = make_file_sink(config);
  sink->wait_idle();
  // Cleared after wait_idle, when no job can still be inside the hook.
  platform::testing::set_fault_hook({});
  // Proves that the compression really was held. Without this the test could pass with the overlap
  // never having happened.
  EXPECT_TRUE(held->load());
  EXPECT_EQ(reports.take(), "");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"app.20240101-000000.log.zst", "app.20240131-235959.log.zst",
                                                      "app.log"}));
  EXPECT_EQ(decode_file(folder / "app.20240131-235959.log.zst").text, std::string(200000, 'a'));
}

// With rotate_compress unset, even the stale temporary stays, since the pick-up does not run at
// all.
TEST(LogRecovery, WithoutRotatedCompressionLeftoversStayAsTheyAre) {
  ScratchFolder folder;
  write_file(folder / "app.20240101-000000.log", "x");
  write_file(folder / "app.20240101-000000.log.zst.tmp", "x");
  auto sink = make_file_sink(bare_config(folder / "app.log"));
  sink->wait_idle();
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{"app.20240101-000000.log", "app.20240101-000000.log.zst.tmp", "app.log"}));
}

// A writer killed with SIGKILL in the middle of writing leaves a compressed
// file that the next open turns back into a clean run of frames.
TEST(LogRecovery, AFileLeftByAKilledWriterIsRecoveredAtTheNextOpen) {
  ScratchFolder folder;
  const auto active = folder / "app.log.zst";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must never return into the test framework, or the remaining tests would run twice.
  // Hence the catch-all, and _exit, which skips exit handlers and static destructors.
  if (child == 0) {
    try {
      FileSinkConfig config = compressed_config(folder / "app.log");
      // Small frames let several complete ones reach the disk before the kill.
      config.frame_size = 4096;
      auto sink = make_file_sink(config);
      for (long i = 0;; ++i) {
        write_line(*sink, "record " + std::to_string(i));
        // Flushing every seventh record lets the kill land between flushes as well as between
        // frames.
        if (i % 7 == 0) sink->flush();
      }
    } catch (...) {
    }
    _exit(3);
  }
  // Let it write for a while, then kill it wherever it is.
  for (int i = 0; i < 400; ++i) {
    // The child may not have created the file yet, so a failed size query means another round. The
    // loop sleeps for at most 400 times 5 ms, about two seconds.
    std::error_code missing;
    const auto size = std::filesystem::file_size(active, missing);
    if (!missing && size > 20000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::error_code size_error;
  const auto size_at_kill = std::filesystem::file_size(active, size_error);
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is gone, so that two processes never write the file at once.
  waitpid(child, &status, 0);
  // A child whose sink failed leaves through _exit(3) and is not signalled, so it is caught here.
  ASSERT_TRUE(WIFSIGNALED(status));

  auto sink = make_file_sink(compressed_config(folder / "app.log"));
  write_line(*sink, "after the crash");
  sink->stop_background();

  EXPECT_EQ(scan_file(active).status, detail::zstd::ScanStatus::complete);
  const Decoded decoded = decode_file(active);
  ASSERT_TRUE(decoded.complete);
  // Every record that survived is whole and in order, then the new one.
  std::vector<std::string> records;
  std::size_t at = 0;
  while (at < decoded.text.size()) {
    const std::size_t end = decoded.text.find('\n', at);
    // Requires a newline after every record, the last one included.
    ASSERT_NE(end, std::string::npos);
    records.push_back(decoded.text.substr(at, end - at));
    at = end + 1;
  }
  // At least one survivor and the new record are needed, and the index arithmetic below would wrap
  // around with fewer than two.
  ASSERT_GE(records.size(), 2u) << size_at_kill;
  EXPECT_EQ(records.back(), "after the crash");
  // The last surviving record may be cut short where the kill cut it, but it
  // is a line of its own.
  for (std::size_t i = 0; i + 2 < records.size(); ++i) EXPECT_EQ(records[i], "record " + std::to_string(i));
  const std::size_t last = records.size() - 2;
  // The survivor must be a prefix of the full record: if last is 57, both "record 57" and "record
  // 5" pass, while "record 6" fails.
  EXPECT_EQ(("record " + std::to_string(last)).rfind(records[last], 0), 0u) << records[last];
}

}  // namespace
}  // namespace scrivel
