/*
 * Checks how rotated log names are built, recognised and deleted. Names made by rotated_path are
 * written to a scratch folder straight away, so the following call, and later prune, work on files
 * that really exist. The last stamp and sequence number are held by the test and handed back into
 * each rotated_path call. Retention is judged by comparing the folder's whole listing, which shows
 * wrong deletions as well as missed ones. One test changes the process's time zone and has to
 * restore it before it ends.
 */
#include "scrivel/rotated_names.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "captured_reports.h"
#include "scratch_folder.h"

namespace scrivel::detail {
namespace {

using scrivel::testing::ScratchFolder;
using scrivel::testing::write_file;
using std::chrono::system_clock;

system_clock::time_point at_seconds(std::int64_t seconds) { return system_clock::time_point(std::chrono::seconds(seconds)); }

// The last second of January in UTC, so adding 1 gives 20240201-000000 and adding 86401 gives
// 20240202-000000.
constexpr std::int64_t k20240131_235959 = 1706745599;

TEST(ParseRotated, RecognisesOnlyTheSinksOwnRotatedNames) {
  struct Case {
    const char* name;
    const char* stem;
    const char* extension;
    // The key is the stamp plus the sequence padded to nine digits, with no number counting as 0.
    // Padding makes plain text comparison follow rotation order: 2 becomes 000000002 and sorts
    // before 10 as 000000010. A ten-digit sequence would not fit and is rejected.
    std::optional<std::string> key;  // nothing: not a rotated name
    bool compressed;
    bool temporary;
  };
  const Case cases[] = {
      {"app.20240131-235959.log", "app", ".log", "20240131-235959.000000000", false, false},
      {"app.20240131-235959.3.log", "app", ".log", "20240131-235959.000000003", false, false},
      {"app.20240131-235959.3.log.zst", "app", ".log", "20240131-235959.000000003", true, false},
      {"app.20240131-235959.log.zst.tmp", "app", ".log", "20240131-235959.000000000", true, true},
      {"app.20240131-235959.000000001.log", "app", ".log", "20240131-235959.000000001", false, false},
      {"app.20240131-235959.123456789.log", "app", ".log", "20240131-235959.123456789", false, false},
      {"app.20240131-235959", "app", "", "20240131-235959.000000000", false, false},
      {"app.20240131-235959.1", "app", "", "20240131-235959.000000001", false, false},
      {"app.2024-01-31.log", "app", ".log", std::nullopt, false, false},
      {"app.20240131-2359.log", "app", ".log", std::nullopt, false, false},
      {"app.20240131-235959.1234567890.log", "app", ".log", std::nullopt, false, false},
      {"app.20240131-235959..log", "app", ".log", std::nullopt, false, false},
      {"app.20240131-235959.1x.log", "app", ".log", std::nullopt, false, false},
      {"app.20240131x235959.log", "app", ".log", std::nullopt, false, false},
      {"app.20240131-235959.log.bak", "app", ".log", std::nullopt, false, false},
      {"other.20240131-235959.log", "app", ".log", std::nullopt, false, false},
      {"App.20240131-235959.log", "app", ".log", std::nullopt, false, false},
      {"app.log", "app", ".log", std::nullopt, false, false},
      {"app.log.zst.20240131-235959.corrupt", "app", ".log", std::nullopt, false, false},
      {"app.20240131-235959.log", "app", "", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    const std::optional<RotatedName> parsed = parse_rotated(c.name, c.stem, c.extension);
    // An ASSERT, because the dereferences below need both optionals to hold a value. Once the two
    // agree, testing parsed alone is enough to skip the names that must be refused.
    ASSERT_EQ(parsed.has_value(), c.key.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->key, *c.key) << c.name;
    EXPECT_EQ(parsed->compressed, c.compressed) << c.name;
    EXPECT_EQ(parsed->temporary, c.temporary) << c.name;
  }
}

// The fraction is dropped, not rounded: 999 ms past 23:59:59 still stamps 235959. One nanosecond
// before the epoch gives 19700101-000000, where rounding down would give the last second of 1969.
TEST(Stamp, UsesWholeSecondsTowardZero) {
  EXPECT_EQ(stamp(at_seconds(k20240131_235959) + std::chrono::milliseconds(999), true), "20240131-235959");
  EXPECT_EQ(stamp(system_clock::time_point(std::chrono::nanoseconds(-1)), true), "19700101-000000");
}

TEST(RotatedPath, NumbersRotationsWithinASecondAndSkipsNamesThatExist) {
  ScratchFolder folder;
  const RotatedFiles files{folder.path(), "app", ".log"};
  std::string last_stamp;
  std::int32_t last_sequence = 0;
  // Writing the file is part of the step: it occupies the name, as a real rotation would, before
  // the next call looks for a free one. The stamp and sequence are captured by reference, so all
  // calls share them.
  const auto next = [&](std::int64_t seconds, bool compressed_active = false) {
    const auto path = rotated_path(files, at_seconds(seconds), true, compressed_active, last_stamp, last_sequence);
    write_file(path, "x");
    return path.filename().string();
  };
  EXPECT_EQ(next(k20240131_235959), "app.20240131-235959.log");
  EXPECT_EQ(next(k20240131_235959), "app.20240131-235959.1.log");
  // A new second drops the number again instead of continuing with .2.
  EXPECT_EQ(next(k20240131_235959 + 1), "app.20240201-000000.log");

  // Names left by an earlier run, plain or compressed, are never reused.
  write_file(folder / "app.20240202-000000.log.zst", "old");
  // The plain name is taken by its .zst form and .1 by a .log file, so the first free number is 2.
  // Either form blocks a number; otherwise one rotation could later be compressed over another.
  write_file(folder / "app.20240202-000000.1.log", "old");
  EXPECT_EQ(next(k20240131_235959 + 86401), "app.20240202-000000.2.log");

  // A compressed active file rotates straight to a .zst name.
  EXPECT_EQ(next(k20240131_235959 + 86401, true), "app.20240202-000000.3.log.zst");

  // With an empty extension the name ends at the stamp. The shared state was last used for a later
  // day and another stem, yet no number is added here.
  const RotatedFiles bare{folder.path(), "bare", ""};
  EXPECT_EQ(rotated_path(bare, at_seconds(k20240131_235959), true, false, last_stamp, last_sequence).filename(),
            "bare.20240131-235959");
}

// The limit counts rotations, not files: a .log and its .zst with the same stamp and number are
// one group. The seven groups here are 0101, 0102, 0103, 0103.1, 0104, 0105 and 0106, so keeping 5
// removes the first two, including both files of 0101. The .tmp file stays although its group
// goes.
TEST(Prune, DeletesTheOldestRotationsBeyondKeepAndNothingElse) {
  ScratchFolder folder;
  const std::vector<std::string> old_groups = {"app.20240101-000000.log", "app.20240101-000000.log.zst",
                                               "app.20240102-000000.log.zst"};
  const std::vector<std::string> kept = {
      "app.20240103-000000.log",     "app.20240103-000000.1.log.zst", "app.20240104-000000.log.zst",
      "app.20240105-000000.log",     "app.20240105-000000.log.zst",   "app.20240106-000000.log",
      "app.20240101-000000.log.zst.tmp",  // a compression in progress
      "app.log",                          // the active file
      "other.20240101-000000.log",        // another sink's
      "app.log.zst.20240101-000000.corrupt",
  };
  for (const auto& name : old_groups) write_file(folder / name, "x");
  for (const auto& name : kept) write_file(folder / name, "x");

  prune({folder.path(), "app", ".log"}, 5);
  std::vector<std::string> expected = kept;
  // names() returns a sorted list, so the expected one must be in the same order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.names(), expected);

  // Five groups are within the limit.
  prune({folder.path(), "app", ".log"}, 5);
  EXPECT_EQ(folder.names(), expected);
}

// With a limit of 1, the two older entries are due for removal. The first fails and is reported,
// the second must still be deleted, and the newest stays.
TEST(Prune, ReportsAFileItCannotDeleteAndGoesOn) {
  ScratchFolder folder;
  // A non-empty folder under a rotated name cannot be removed, even by root.
  std::filesystem::create_directory(folder / "app.20240101-000000.log");
  write_file(folder / "app.20240101-000000.log" / "inside", "x");
  write_file(folder / "app.20240102-000000.log", "x");
  write_file(folder / "app.20240103-000000.log", "x");
  scrivel::testing::CapturedReports reports;
  prune({folder.path(), "app", ".log"}, 1);
  const std::string text = reports.take();
  // rfind with position 0 can match only at the start, so this is a prefix test. The reason after
  // the colon comes from the system and is left open.
  EXPECT_EQ(text.rfind("scrivel: cannot remove old log '" + (folder / "app.20240101-000000.log").string() + "': ", 0),
            0u)
      << text;
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"app.20240101-000000.log", "app.20240103-000000.log"}));
}

// After a daylight-saving fall-back, local clock times repeat: a rotation at
// 01:10 (standard time) follows one at 01:30 (summer time). UTC names keep
// their order, so retention keeps the newest.
TEST(Prune, UtcNamesKeepTheNewestAcrossADaylightSavingFallBack) {
  const char* saved = getenv("TZ");
  // Copied because the setenv below may invalidate the text getenv points to. Afterwards the
  // pointer serves only to tell whether the variable was set.
  const std::string saved_tz = saved ? saved : "";
  // A POSIX rule: five hours behind UTC in standard time, with summer time ending on the first
  // Sunday of November, which is 3 November in 2024. Spelling the rule out avoids depending on an
  // installed time zone database.
  setenv("TZ", "XST5XDT,M3.2.0,M11.1.0", 1);
  tzset();

  ScratchFolder folder;
  const RotatedFiles files{folder.path(), "app", ".log"};
  std::string last_stamp;
  std::int32_t last_sequence = 0;
  const std::int64_t summer_0130 = 1730611800;    // 2024-11-03 05:30 UTC, 01:30 summer time
  const std::int64_t standard_0110 = 1730614200;  // 2024-11-03 06:10 UTC, 01:10 standard time
  // Confirms that the zone is in force and that local stamps run backwards: the second moment is
  // 2400 seconds later but stamps 011000 after 013000.
  EXPECT_EQ(stamp(at_seconds(summer_0130), false), "20241103-013000");
  EXPECT_EQ(stamp(at_seconds(standard_0110), false), "20241103-011000");

  write_file(rotated_path(files, at_seconds(summer_0130), true, false, last_stamp, last_sequence), "older");
  const auto newest = rotated_path(files, at_seconds(standard_0110), true, false, last_stamp, last_sequence);
  write_file(newest, "newest");
  // The UTC names carry 053000 and 061000, so the later file sorts last and survives. Local names
  // would have kept the older one.
  prune(files, 1);
  EXPECT_EQ(folder.names(), std::vector<std::string>{newest.filename().string()});

  // An unset variable is removed again rather than set to empty, since the C library treats the
  // two differently.
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace scrivel::detail
