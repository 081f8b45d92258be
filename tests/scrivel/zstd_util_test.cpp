/*
 * Exercises the zstd layer from both ends: FrameWriter appends compressed bytes to a string, and
 * decode or scan_frames reads such bytes back. The writer tests rely on the offsets returned by
 * write, cutting the output there and decoding each side separately. The file tests put whole or
 * deliberately cut data in a scratch folder, then check the result and which files remain.
 * Compression takes a stop flag, which the tests set before the call.
 */
#include "scrivel/zstd_util.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "scrivel/platform.h"
#include "scratch_folder.h"
#include "sink_files.h"

namespace scrivel::detail::zstd {
namespace {

using scrivel::testing::read_file;
using scrivel::testing::ScratchFolder;
using scrivel::testing::write_file;
using scrivel::testing::decode;
using scrivel::testing::Decoded;

// The limit of 0 leaves the frame open after write, so end_frame is needed to complete it.
std::string one_frame(std::string_view text) {
  FrameWriter writer(3, 0);
  std::string out;
  (void)writer.write(text, out);
  writer.end_frame(out);
  return out;
}

// Varied text, so compression does not shrink a chunk to nothing.
std::string sample_text(std::size_t bytes) {
  std::string text;
  for (std::size_t line = 0; text.size() < bytes; ++line) {
    text += "[2024-01-31 23:59:59.123] [info] record " + std::to_string(line * 7919 % 100003) + "\n";
  }
  text.resize(bytes);
  return text;
}

// With a limit of 10, the 25 letters become two closed frames, a to j and k to t, and an open one
// holding u to y. The returned offset is where that third frame begins in the output.
TEST(FrameWriter, SplitsTextIntoFramesOfTheLimitAndReportsWhereTheOpenFrameBegins) {
  FrameWriter writer(3, 10);
  std::string out;
  const std::string text = "abcdefghijklmnopqrstuvwxy";  // 25 bytes
  const std::uint64_t open_at = writer.write(text, out);
  ASSERT_NE(open_at, FrameWriter::kNoPosition);
  // substr throws when its start is past the end, so the offset is checked before it is used.
  ASSERT_LE(open_at, out.size());
  EXPECT_TRUE(writer.in_frame());

  const Decoded closed = decode(std::string_view(out).substr(0, open_at));
  EXPECT_TRUE(closed.complete) << closed.error;
  EXPECT_EQ(closed.text, text.substr(0, 20));

  // Ending the frame only appends, so the offset taken earlier still marks the start of the third
  // frame.
  writer.end_frame(out);
  const Decoded all = decode(out);
  EXPECT_TRUE(all.complete) << all.error;
  EXPECT_EQ(all.text, text);
  EXPECT_EQ(decode(std::string_view(out).substr(open_at)).text, text.substr(20));
}

// The tenth byte closes the frame within the same write. The offset returned is then the end of
// the output, which is exactly where the next write's frame begins.
TEST(FrameWriter, ExactFillEndsTheFrameAndTheNextWriteStartsItsOwn) {
  FrameWriter writer(3, 10);
  std::string out;
  const std::uint64_t after = writer.write("0123456789", out);
  EXPECT_EQ(after, out.size());
  EXPECT_FALSE(writer.in_frame());
  EXPECT_EQ(writer.write("xy", out), after);
}

TEST(FrameWriter, EmptyWritesFlushesAndEndsWithoutAFrameAppendNothing) {
  FrameWriter writer(3, 0);
  std::string out;
  EXPECT_EQ(writer.write("", out), FrameWriter::kNoPosition);
  writer.flush(out);
  writer.end_frame(out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(writer.in_frame());
}

// flush pushes out the text held so far without ending the frame. A reader therefore gets the full
// text, but decoding must still report the missing end.
TEST(FrameWriter, FlushMakesTheOpenFrameDecodableUpToAReportedTruncation) {
  FrameWriter writer(3, 0);
  std::string out;
  EXPECT_EQ(writer.write("hello\n", out), 0u);
  writer.flush(out);
  EXPECT_TRUE(writer.in_frame());
  const Decoded decoded = decode(out);
  EXPECT_FALSE(decoded.complete);
  EXPECT_EQ(decoded.text, "hello\n");
  EXPECT_EQ(decoded.error, "truncated: the last frame is incomplete");
}

TEST(FrameWriter, ResetAbandonsTheOpenFrameAndTheNextWriteBeginsANewOne) {
  FrameWriter writer(3, 0);
  std::string out;
  (void)writer.write("lost text", out);
  // The flush puts bytes of the abandoned frame into the output. reset does not take them back, so
  // decoding has to start at the offset of the new frame.
  writer.flush(out);
  writer.reset();
  const std::uint64_t start = writer.write("kept", out);
  ASSERT_NE(start, FrameWriter::kNoPosition);
  writer.end_frame(out);
  const Decoded decoded = decode(std::string_view(out).substr(start));
  EXPECT_TRUE(decoded.complete) << decoded.error;
  EXPECT_EQ(decoded.text, "kept");
}

TEST(Decompress, EmptyInputIsCompleteWithoutCallingTheWriter) {
  int calls = 0;
  std::string error = "unchanged";
  // A reader that returns 0 signals the end of input. The preset error text shows that success
  // leaves the caller's string alone.
  EXPECT_TRUE(decompress([](char*, std::size_t) { return std::size_t{0}; },
                         [&](std::string_view) { ++calls; }, &error));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(error, "unchanged");
}

TEST(Decompress, GarbageGivesZstdsErrorName) {
  const Decoded decoded = decode("this is plain text, not zstd");
  EXPECT_FALSE(decoded.complete);
  EXPECT_FALSE(decoded.error.empty());
  EXPECT_TRUE(decoded.text.empty());
}

// A raw frame made by hand: magic, descriptor without checksum or single
// segment, window descriptor, one last raw block of three bytes.
const std::string kRawFrame = std::string("\x28\xB5\x2F\xFD\x00\x00\x19\x00\x00", 9) + "abc";

// The scan separates truncated, where the tail could be the start of a frame, from invalid, where
// it could not. In both cases the end stays after the last whole frame. For two frames and a cut
// third, the end is 2 * one and the last frame starts at one; if nothing whole is found, both are
// 0.
TEST(ScanFrames, FindsWhereTheCleanRunOfFramesEnds) {
  const std::string frame = one_frame("some log text\n");
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  const std::string skippable = std::string("\x5A\x2A\x4D\x18\x03\x00\x00\x00", 8) + "xyz";
  // Last block header with the reserved block type (3) and the last-block bit.
  const std::string reserved = std::string("\x28\xB5\x2F\xFD\x00\x00\x07\x00\x00", 9);
  const std::uint64_t one = frame.size();
  struct Case {
    const char* what;
    std::string bytes;
    ScanStatus status;
    std::uint64_t end;
    // Offset where the last complete data frame starts. A skippable frame moves the end forward
    // but is not counted here.
    std::uint64_t last_frame;
  };
  const Case cases[] = {
      {"empty file", "", ScanStatus::complete, 0, 0},
      {"one frame", frame, ScanStatus::complete, one, 0},
      {"hand-made raw frame", kRawFrame, ScanStatus::complete, kRawFrame.size(), 0},
      {"skippable frame between frames", frame + skippable + frame, ScanStatus::complete, 2 * one + skippable.size(),
       one + skippable.size()},
      {"one stray byte", frame + "\x28", ScanStatus::truncated, one, 0},
      {"three stray bytes", frame + std::string("\x28\xB5\x2F"), ScanStatus::truncated, one, 0},
      {"frame cut in its checksum", frame + frame + frame.substr(0, one - 2), ScanStatus::truncated, 2 * one, one},
      {"frame cut in its header", frame + frame.substr(0, 5), ScanStatus::truncated, one, 0},
      {"first frame cut", frame.substr(0, 7), ScanStatus::truncated, 0, 0},
      {"skippable frame cut short", frame + skippable.substr(0, 10), ScanStatus::truncated, one, 0},
      {"reserved block type", frame + reserved, ScanStatus::invalid, one, 0},
      {"unknown magic", frame + "plain text here", ScanStatus::invalid, one, 0},
      {"no magic at all", "plain text here", ScanStatus::invalid, 0, 0},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    const auto path = folder / "scan.bin";
    write_file(path, c.bytes);
    // A new File per case, opened after the shared path has been rewritten, so that the size
    // passed to the scan belongs to this case.
    platform::File file;
    file.open(path, platform::File::Mode::read, false);
    const FrameScan scan = scan_frames(file, file.size());
    EXPECT_EQ(scan.status, c.status) << c.what;
    EXPECT_EQ(scan.end, c.end) << c.what;
    EXPECT_EQ(scan.last_frame, c.last_frame) << c.what;
  }
}

// The second line is never flushed, so it is still inside the compressor and absent from the saved
// bytes. Salvage returns what was flushed, and an empty range gives empty text.
TEST(Salvage, RecoversTheDecodableTextOfACutFrame) {
  FrameWriter writer(3, 0);
  std::string out;
  (void)writer.write("first line\n", out);
  writer.flush(out);
  (void)writer.write("second line never flushed\n", out);
  ScratchFolder folder;
  write_file(folder / "cut.zst", out);
  platform::File file;
  file.open(folder / "cut.zst", platform::File::Mode::read, false);
  EXPECT_EQ(salvage(file, 0, out.size()), "first line\n");
  EXPECT_EQ(salvage(file, 0, 0), "");
}

TEST(CompressFile, ReplacesTheTargetWithOneChecksummedFrameAndRemovesTheSource) {
  ScratchFolder folder;
  const auto source = folder / "app.20240131-235959.log";
  const auto target = folder / "app.20240131-235959.log.zst";
  // Larger than one input chunk, so the loop feeds several.
  const std::string text = sample_text(3 * 8 * ZSTD_CStreamInSize() + 12345);
  write_file(source, text);
  // An existing target must be replaced, not appended to or treated as an error.
  write_file(target, "an older file");
  const std::atomic<bool> stop{false};

  EXPECT_TRUE(compress_file(source, target, 3, stop));

  EXPECT_FALSE(std::filesystem::exists(source));
  EXPECT_FALSE(std::filesystem::exists(folder / "app.20240131-235959.log.zst.tmp"));
  const std::string bytes = read_file(target);
  // The frame header must state the text's size, which a streaming compressor can write only if
  // told the size before it starts.
  EXPECT_EQ(ZSTD_getFrameContentSize(bytes.data(), bytes.size()), text.size());
  // The first frame spans the whole file, so there is no second frame and nothing left of the
  // older target.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(bytes.data(), bytes.size()), bytes.size());
  const Decoded decoded = decode(bytes);
  EXPECT_TRUE(decoded.complete) << decoded.error;
  // Compared inside EXPECT_TRUE so that a failure does not print the whole of both large strings.
  EXPECT_TRUE(decoded.text == text);
}

// An empty log still needs a real frame, so that the target decodes as complete. The listing also
// shows that the source and the temporary are gone.
TEST(CompressFile, EmptySourceGivesAValidEmptyFrame) {
  ScratchFolder folder;
  write_file(folder / "a.log", "");
  const std::atomic<bool> stop{false};
  EXPECT_TRUE(compress_file(folder / "a.log", folder / "a.log.zst", 19, stop));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"a.log.zst"});
  const Decoded decoded = decode(read_file(folder / "a.log.zst"));
  EXPECT_TRUE(decoded.complete) << decoded.error;
  EXPECT_EQ(decoded.text, "");
}

// The flag is already set on entry. Being stopped is reported by returning false, not by an
// exception, and the older target keeps its content.
TEST(CompressFile, StopLeavesSourceAndTargetAsTheyWereAndNoTemporary) {
  ScratchFolder folder;
  write_file(folder / "a.log", "text");
  write_file(folder / "a.log.zst", "old");
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(compress_file(folder / "a.log", folder / "a.log.zst", 19, stop));
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"a.log", "a.log.zst"}));
  EXPECT_EQ(read_file(folder / "a.log"), "text");
  EXPECT_EQ(read_file(folder / "a.log.zst"), "old");
}

TEST(CompressFile, MissingSourceRaisesThePlatformError) {
  ScratchFolder folder;
  const std::atomic<bool> stop{false};
  try {
    (void)compress_file(folder / "gone.log", folder / "gone.log.zst", 19, stop);
    // Reached only if nothing was thrown; without it the test would pass when no error is raised.
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot open '"), std::string::npos) << error.what();
  }
  // The failed call must not leave a target or a temporary behind.
  EXPECT_TRUE(folder.names().empty());
}

}  // namespace
}  // namespace scrivel::detail::zstd
