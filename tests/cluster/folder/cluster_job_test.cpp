/*
 * Checks the text form of a cluster job from both sides: jobs are formatted, parsed back and
 * compared whole, and handwritten texts are parsed to see which are accepted and what they yield.
 * A small job with neither arguments nor payload is the base that the formatting tests alter. A
 * last table checks which strings may serve as job ids. Everything stays in memory, and no test
 * depends on another.
 */
#include "cluster/folder/cluster_job.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace router::cluster {
namespace {

using namespace std::string_literals;

ClusterJob PlainJob() {
  ClusterJob job;
  job.id = "a-1";
  job.source_sha256 = "5e1f";
  job.mode = "grid";
  job.variant = 3;
  job.copper = "(segment (start 1 2))\n";
  return job;
}

TEST(ClusterJobText, AJobWithoutArgumentsOrPayloadIsSixLinesThenItsCopper) {
  const std::optional<std::string> text = FormatClusterJob(PlainJob());
  ASSERT_TRUE(text.has_value());
  // The whole text is compared, so this fixes the order of the keys and shows that empty arguments
  // and an empty payload get no line at all.
  EXPECT_EQ(*text,
            "router-cluster-job 1\nid a-1\nsource_sha256 5e1f\nmode grid\nvariant 3\ncopper\n"
            "(segment (start 1 2))\n");
  EXPECT_EQ(ParseClusterJob(*text), PlainJob());
}

TEST(ClusterJobText, EveryFieldReadsBackAsWritten) {
  ClusterJob with_payload = PlainJob();
  // A value starts after the one blank that follows its key, so a further leading blank belongs to
  // the argument, and an empty argument still counts as one.
  with_payload.args = {"--seed", "7", " leading blank", ""};
  // The payload holds a "copper" line of its own, so a reader that looked for the marker would
  // stop too early; the byte count has to carry it across.
  with_payload.payload = "router-rip-up-input 1\ncopper\nmore\n";
  ClusterJob empty_copper = PlainJob();
  empty_copper.copper.clear();
  ClusterJob bare_copper = PlainJob();
  // The s suffix keeps the bytes after the NUL; a plain literal would end there and test less.
  bare_copper.copper = "no line end, and\r\n\0bytes"s;
  bare_copper.variant = std::numeric_limits<std::uint64_t>::max();
  ClusterJob defaults;
  defaults.id = "x";
  for (const ClusterJob& job : {with_payload, empty_copper, bare_copper, defaults}) {
    const std::optional<std::string> text = FormatClusterJob(job);
    ASSERT_TRUE(text.has_value()) << job.id;
    EXPECT_EQ(ParseClusterJob(*text), job) << *text;
  }
  EXPECT_TRUE(FormatClusterJob(empty_copper)->ends_with("\ncopper\n"));
  // The payload is 34 bytes long, so the expected line is "payload 34"; the line feed after the
  // payload is a separator and is not counted.
  const std::string payload_lines = "\npayload " + std::to_string(with_payload.payload.size()) + "\n" +
                                    with_payload.payload + "\ncopper\n";
  EXPECT_NE(FormatClusterJob(with_payload)->find(payload_lines), std::string::npos);
}

TEST(ClusterJobText, AFieldHoldingALineFeedIsNotWritten) {
  for (int field = 0; field < 4; ++field) {
    ClusterJob job = PlainJob();
    // The fourth round appends an empty argument and alters that. Written out, the added text
    // would stand on a line of its own and read back as a variant field.
    std::string& text = field == 0 ? job.id : field == 1 ? job.source_sha256 : field == 2 ? job.mode : job.args.emplace_back();
    text += "\nvariant 9";
    EXPECT_FALSE(FormatClusterJob(job).has_value()) << field;
  }
}

TEST(ClusterJobText, TextsThatAreNoJob) {
  // A valid start, so that each text built on it fails for what follows. The first variant below
  // is one above the largest 64-bit value and must fail, not wrap to 0.
  const std::string head = "router-cluster-job 1\nid a\n";
  const std::string cases[] = {
      "",
      "router-cluster-job 1",
      "router-cluster-job 1\r\nid a\ncopper\n",
      "router-cluster-job 2\nid a\ncopper\n",
      head,                                       // no copper line
      head + "copper",                            // the copper line has no line feed
      head + "copper \nx",                        // "copper " is a key, not the marker
      head + "variant 18446744073709551616\ncopper\n",
      head + "variant -1\ncopper\n",
      head + "variant +1\ncopper\n",
      head + "variant 12abc\ncopper\n",
      head + "variant abc\ncopper\n",
      head + "variant  1\ncopper\n",
      head + "variant 1 \ncopper\n",
      head + "variant\ncopper\n",
      head + "payload 10\n12345",
      head + "payload 5x\n12345\ncopper\n",
  };
  for (const std::string& text : cases) EXPECT_FALSE(ParseClusterJob(text).has_value()) << text;
}

TEST(ClusterJobText, UnknownKeysAreSkippedAndRepeatedOnesReplace) {
  // Arguments add up where other keys replace. Leading zeros do not make a variant overflow, and
  // "payload 3" takes "abc", skips "!" and leaves the next payload line to be read as a key.
  const std::string text =
      "router-cluster-job 1\nid a\nid b\n\n leading blank line\nnote anything\ncopper \narg x\narg y\n"
      "variant 12\nvariant 0018446744073709551615\npayload 3\nabc!payload 1\nz\ncopper\ntail\n";
  const std::optional<ClusterJob> job = ParseClusterJob(text);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->id, "b");
  EXPECT_EQ(job->args, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(job->variant, std::numeric_limits<std::uint64_t>::max());
  // The byte after a payload is skipped whatever it is.
  EXPECT_EQ(job->payload, "z");
  EXPECT_EQ(job->copper, "tail\n");
}

TEST(ClusterJobIds, OnlyPlainFileNameStemsNameAJob) {
  // Bytes outside ASCII are accepted when they form valid UTF-8, as in the accented name; the byte
  // strings at the end do not.
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"a-1", true},           {"3f2a9c1e-t1700-2-4", true}, {"r\xc3\xa9sultat", true}, {".hidden", true},
      {"", false},             {"a/b", false},               {"a\\b", false},           {"c:x", false},
      {"..", false},           {"a..b", false},              {"../x", false},           {"a\nb", false},
      {"a\rb", false},         {"a\0b"s, false},             {"\xff", false},           {"\xc0\xaf", false},
      {"\xed\xa0\x80", false}, {"\xe2\x82", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidClusterJobId(c.id), c.valid) << c.id;
}

}  // namespace
}  // namespace router::cluster
