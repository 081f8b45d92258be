/*
 * Checks the key=value configuration language first as text and then through a running core. The
 * string tests parse an input into a Config and compare fields or the exact error text; order
 * matters there, because each entry acts on the state left by the entries before it. The
 * environment tests go further: they set SCRIVEL_CONFIG or SCRIVEL_LEVEL, call init and look at
 * the level mask or at files on disk. Those tests change process-wide state, so they scope their
 * variables and end with shutdown, except the one that inspects a child process.
 */
#include "scrivel/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "scoped_variable.h"
#include "scratch_folder.h"
#include "scrivel/format.h"
#include "scrivel/rotated_names.h"
#include "outside_judge.h"

namespace scrivel {
namespace {

using scrivel::testing::ScopedVariable;
using scrivel::testing::ScratchFolder;

// Turns a parse into one comparable string: the text of the std::invalid_argument, or "no error"
// when parsing succeeds, so an input that is wrongly accepted shows up as a plain mismatch. An
// exception of another type is not caught here and fails the calling test.
std::string error_of(std::string_view text) {
  try {
    (void)parse_config(text);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "no error";
}

TEST(ConfigString, EntriesAreTrimmedSplitAndAppliedInOrder) {
  // Newlines separate entries just as semicolons do, blank entries are skipped, and the \r before
  // the newline is trimmed with the other white space. A # comments out the rest of its own entry,
  // so level=off must not override level=Debug.
  const Config config = parse_config("mode=async; queue = 1M ;\n  level=Debug\r\n;;  \n# level=off; flush=Warn");
  EXPECT_EQ(config.mode, Mode::async);
  // Size suffixes are binary: 1M is 1024 * 1024.
  EXPECT_EQ(config.queue_bytes, 1048576u);
  EXPECT_EQ(config.level, Level::debug);
  // The comment ends at the semicolon, so flush=Warn is an entry of its own.
  EXPECT_EQ(config.flush_level, Level::warning);

  EXPECT_EQ(parse_config("LEVEL=warn").level, Level::warning);
  // Case is ignored in keys and in named values alike.
  EXPECT_EQ(parse_config("Mode=ASYNC;overflow=Drop").overflow, Overflow::drop);
  // A repeated key is no error; the last entry wins.
  EXPECT_EQ(parse_config("level=error;level=trace").level, Level::trace);
}

TEST(ConfigString, SizesAndDurations) {
  // A duration without a unit counts seconds, so 2 becomes 2000 ms.
  EXPECT_EQ(parse_config("flush_interval=2").flush_interval_ms, 2000);
  EXPECT_EQ(parse_config("flush_interval=2 min").flush_interval_ms, 120000);
  EXPECT_EQ(parse_config("flush_interval=250ms").flush_interval_ms, 250);
  EXPECT_EQ(parse_config("queue=512").queue_bytes, 512u);
  // 3 * 1024^3 does not fit in 32 bits, so this also guards the width of the size arithmetic.
  EXPECT_EQ(parse_config("queue=3 GiB").queue_bytes, 3221225472u);

  // Each file= opens a new sink, and the file.* and rotate.* keys after it go to the sink opened
  // last. The 1m of file.frame is a size, hence 1048576, while an m in a duration key means
  // minutes.
  const Config files = parse_config(
      "file=a.log;file.buffer=64 KiB;file.frame=1m;rotate.size=10M;rotate.interval=1d;"
      "file=b.log;rotate.interval=500ms;rotate.keep=0;rotate.compress=on;rotate.compress_level=-5;"
      "file.truncate=yes;rotate.on_open=1;file.compress=zstd;file.compress_level=22;rotate.utc=true");
  ASSERT_EQ(files.files.size(), 2u);
  const FileSinkConfig& a = files.files[0];
  EXPECT_EQ(a.path, "a.log");
  EXPECT_EQ(a.buffer_size, 65536u);
  EXPECT_EQ(a.frame_size, 1048576u);
  EXPECT_EQ(a.rotate_size, 10485760u);
  EXPECT_EQ(a.rotate_interval_s, 86400);
  // No entry sets rotate.keep for a.log, so this pins the default, and shows that the 0 given to
  // b.log does not leak back.
  EXPECT_EQ(a.rotate_keep, 5u);
  // The optional stays empty when the key is absent, which keeps "not set" apart from an explicit
  // false.
  EXPECT_FALSE(a.rotate_utc.has_value());
  const FileSinkConfig& b = files.files[1];
  // The interval is held in whole seconds, so 500ms rounds down to 0.
  EXPECT_EQ(b.rotate_interval_s, 0);
  EXPECT_EQ(b.rotate_keep, 0u);
  EXPECT_EQ(b.rotate_compress, Compression::zstd);
  EXPECT_EQ(b.rotate_compress_level, -5);
  EXPECT_TRUE(b.truncate);
  EXPECT_TRUE(b.rotate_on_open);
  EXPECT_EQ(b.compress, Compression::zstd);
  EXPECT_EQ(b.compress_level, 22);
  EXPECT_EQ(b.rotate_utc, std::optional<bool>(true));
}

// Compares whole messages, so any change of wording must be made here too. Messages show the key
// in lower case but the value as it was written. A bad value is reported ahead of an absent file=
// entry: rotate.size=ten complains about the number, and only the well-formed rotate.size=10M gets
// as far as asking for a file.
TEST(ConfigString, ErrorsNameTheEntryKeyAndValue) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The large numbers hit different limits. 2147483648 is one more than a 32-bit int holds.
  // 99999999999999999999 does not fit in 64 bits, so it is not even read as a number, whereas
  // 20000000000 does fit and overflows only when multiplied by 1024^3, which gives the "smaller
  // size" text.
  const Case cases[] = {
      {"x=1", "scrivel config: unknown key 'x'"},
      {"level", "scrivel config: expected key=value, got 'level'"},
      {"rotate.size=10M", "scrivel config: 'rotate.size' needs a preceding file=<path>"},
      {"rotate.size=ten", "scrivel config: bad value 'ten' for 'rotate.size' (expected a number)"},
      {"Rotate.Keep=-1", "scrivel config: bad value '-1' for 'rotate.keep' (expected 0 (keep all) or more)"},
      {"file=a.log;rotate.keep=-1", "scrivel config: bad value '-1' for 'rotate.keep' (expected 0 (keep all) or more)"},
      {"file=a.log;rotate.keep=+1", "scrivel config: bad value '+1' for 'rotate.keep' (expected an integer)"},
      {"file=a.log;rotate.compress_level=- 1", "scrivel config: bad value '- 1' for 'rotate.compress_level' (expected an integer)"},
      {"file=a.log;file.compress_level=2147483648",
       "scrivel config: bad value '2147483648' for 'file.compress_level' (expected an integer)"},
      {"file=a.log;file.compress=yes", "scrivel config: bad value 'yes' for 'file.compress' (expected zstd or none)"},
      {"level=loud", "scrivel config: bad value 'loud' for 'level' (expected trace, debug, info, warning, error, critical, fatal or off)"},
      {"mode=fast", "scrivel config: bad value 'fast' for 'mode' (expected sync or async)"},
      {"overflow=spill", "scrivel config: bad value 'spill' for 'overflow' (expected block or drop)"},
      {"format=xml", "scrivel config: bad value 'xml' for 'format' (expected text or json)"},
      {"timestamp=ns", "scrivel config: bad value 'ns' for 'timestamp' (expected none, s, ms or us)"},
      {"console=both", "scrivel config: bad value 'both' for 'console' (expected stdout, stderr or off)"},
      {"console.color=sometimes", "scrivel config: bad value 'sometimes' for 'console.color' (expected auto, always or never)"},
      {"utc=maybe", "scrivel config: bad value 'maybe' for 'utc' (expected true or false)"},
      {"queue=12 parsecs", "scrivel config: bad value '12 parsecs' for 'queue' (expected a size such as 512K, 10M or 1G)"},
      {"queue=20000000000G", "scrivel config: bad value '20000000000G' for 'queue' (expected a smaller size)"},
      {"queue=99999999999999999999", "scrivel config: bad value '99999999999999999999' for 'queue' (expected a number)"},
      {"flush_interval=5 weeks",
       "scrivel config: bad value '5 weeks' for 'flush_interval' (expected a duration such as 500ms, 30s, 15m, 1h or 1d)"},
      {"flush_interval=999999999999999999d",
       "scrivel config: bad value '999999999999999999d' for 'flush_interval' (expected a duration such as 500ms, 30s, 15m, 1h or 1d)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(ConfigString, EntriesBeforeAFailingOneStayApplied) {
  Config config;
  // There is no rollback: level and mode were applied before bogus=1 threw, and level=trace after
  // it was never reached.
  EXPECT_THROW(apply_config_string(config, "level=error;mode=async;bogus=1;level=trace"), std::invalid_argument);
  EXPECT_EQ(config.level, Level::error);
  EXPECT_EQ(config.mode, Mode::async);
}

TEST(ConfigString, LayoutKeysReachWhatExistsWhenTheyAreApplied) {
  Config config;
  config.console.reset();
  // With no console present, timestamp=us has no console layout to change. console=stderr then
  // creates one with its own default, millis.
  apply_config_string(config, "timestamp=us;console=stderr");
  ASSERT_TRUE(config.console);
  EXPECT_EQ(config.console->stream, ConsoleStream::err);
  EXPECT_EQ(config.console->layout.timestamp, TimestampPrecision::millis);

  config.console.reset();
  // The same keys in the other order: the console exists by the time timestamp=us arrives, so it
  // gets micros.
  apply_config_string(config, "console=stderr;timestamp=us;file=a.log");
  EXPECT_EQ(config.console->layout.timestamp, TimestampPrecision::micros);
  EXPECT_EQ(config.files.back().layout.timestamp, TimestampPrecision::micros);

  // A file entry starts from the running layout; a later global key changes
  // every file sink the Config holds, those of the caller included.
  Config with_file;
  with_file.console.reset();
  FileSinkConfig callers;
  callers.path = "callers.log";
  with_file.files.push_back(callers);
  // Step by step: timestamp=us changes the caller's sink, file=mine.log copies micros from the
  // running layout, format=json changes both sinks, and file.format=text then changes only
  // mine.log.
  apply_config_string(with_file, "timestamp=us;file=mine.log;format=json;file.format=text");
  ASSERT_EQ(with_file.files.size(), 2u);
  EXPECT_EQ(with_file.files[0].layout.timestamp, TimestampPrecision::micros);
  EXPECT_EQ(with_file.files[0].layout.format, Format::json);
  EXPECT_EQ(with_file.files[1].layout.timestamp, TimestampPrecision::micros);
  EXPECT_EQ(with_file.files[1].layout.format, Format::text);

  // Unlike the layout, a file's level is not carried over to the next file entry.
  const Config levels = parse_config("file=a.log;file.level=warn;file=b.log");
  EXPECT_EQ(levels.files[0].level, Level::warning);
  EXPECT_EQ(levels.files[1].level, Level::trace);
}

TEST(ConfigString, ConsoleKeys) {
  const Config off = parse_config("console=off");
  EXPECT_FALSE(off.console.has_value());

  // Brought back with the console defaults, not the running layout.
  const Config back = parse_config("console=off;timestamp=s;console.level=error");
  ASSERT_TRUE(back.console);
  EXPECT_EQ(back.console->level, Level::error);
  EXPECT_EQ(back.console->stream, ConsoleStream::out);
  EXPECT_EQ(back.console->layout.timestamp, TimestampPrecision::millis);

  // The boolean words work as well as auto, always and never: true means always and off means
  // never.
  EXPECT_EQ(parse_config("console.color=TRUE").console->color, ColorMode::always);
  EXPECT_EQ(parse_config("console.color=off").console->color, ColorMode::never);
  // The word on stands for standard output and replaces the earlier err.
  EXPECT_EQ(parse_config("console=err;console=on").console->stream, ConsoleStream::out);
}

TEST(ConfigEnvironment, ScrivelLevelBeatsTheLevelOfScrivelConfig) {
  ScopedVariable config_text("SCRIVEL_CONFIG", "level=error");
  ScopedVariable level("SCRIVEL_LEVEL", "debug");
  Config config;
  config.console.reset();
  init(config);
  EXPECT_EQ(scrivel::level(), Level::debug);
  shutdown();
}

// Run again as a child with SCRIVEL_LEVEL set, this test reports the mask the
// child had before anything was logged or initialised.
TEST(ConfigEnvironment, ScrivelLevelSetsTheMaskBeforeMain) {
  // The child takes this branch and returns before it could start a child of its own.
  if (getenv("SCRIVEL_TEST_REPORT_MASK") != nullptr) {
    std::printf("mask=%u\n", level_mask());
    return;
  }
  // /proc/self/exe resolves to this test binary, and the filter limits the child to this one test.
  // The padded, mixed-case ' Debug ' shows that the variable's value is trimmed and matched
  // without regard to case.
  const std::string command = "SCRIVEL_LEVEL=' Debug ' SCRIVEL_TEST_REPORT_MASK=1 '" +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_filter=ConfigEnvironment.ScrivelLevelSetsTheMaskBeforeMain";
  std::string output;
  if (FILE* child = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
    pclose(child);
  }
  // 126 is 0x7E: bits 1 (debug) to 6 (fatal) set, bit 0 (trace) clear. The newline stops a longer
  // number from matching.
  EXPECT_NE(output.find("mask=126\n"), std::string::npos) << output;
}

// A program under SCRIVEL_CONFIG leaves rotated, compressed files named by
// stamp; `zstd -t` accepts them where the command is installed.
TEST(ConfigEnvironment, AFileEntryWithRotationAndCompressionLeavesZstFiles) {
  ScratchFolder folder;
  const std::string text =
      "file=" + (folder / "app.log").string() + ";rotate.size=1K;rotate.compress=zstd";
  ScopedVariable config_text("SCRIVEL_CONFIG", text.c_str());
  Config config;
  config.console.reset();
  init(config);
  // Each message has at least 41 characters, so 60 of them exceed 2400 bytes before any prefix,
  // enough to pass the 1K limit twice.
  for (int i = 0; i < 60; ++i) scrivel::info("record {} with some words to fill the file", i);
  // The checks below accept no temporary files, so pending work has to finish before shutdown
  // tells the sinks to stop their background work.
  wait_idle();
  shutdown();

  std::vector<std::string> compressed;
  for (const std::string& name : folder.names()) {
    if (name == "app.log") continue;
    // app.YYYYMMDD-HHMMSS.log.zst, with .N before .log for a second rotation within a second
    const auto parsed = detail::parse_rotated(name, "app", ".log");
    EXPECT_TRUE(parsed && parsed->compressed && !parsed->temporary) << name;
    compressed.push_back(name);
  }
  EXPECT_GE(compressed.size(), 2u);
  // Placed after the name checks so that those run whether or not zstd is installed.
  QUORVEL_NEED_JUDGE(router::test_support::ProgramJudgeAbsent("zstd", {"--version"}, "zstd"));
  for (const std::string& name : compressed) {
    const std::string command = "zstd -q -t '" + (folder / name).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
  }
}

}  // namespace
}  // namespace scrivel
