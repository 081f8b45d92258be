/*
 * Holds docs/user-guide.md to the text that SettingsGuideMarkdown() makes from the settings table.
 * The first test cuts out what stands between two marker lines and compares it byte for byte, or
 * puts the made text in its place when asked to. The second looks at the made text alone and
 * searches each row's name between its section's heading and the next one.
 */
#include "app/settings/settings_guide.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace router::app {
namespace {

constexpr std::string_view kBegin = "<!-- The settings reference: made from the settings table. -->\n";
constexpr std::string_view kEnd = "<!-- End of the settings reference. -->\n";

// Two steps up from the test data folder: /r/tests/data gives /r. A trailing slash in the macro
// would use up one of the steps.
std::filesystem::path GuidePath() {
  return std::filesystem::path(QUORVEL_TEST_DATA).parent_path().parent_path() / "docs" / "user-guide.md";
}

// The guide's reference part is what the settings table makes of it, so a
// setting added, renamed or given another meaning shows in the guide too.
// QUORVEL_WRITE_USER_GUIDE=1 writes the part anew.
TEST(SettingsGuide, TheUserGuideCarriesTheReferenceTheSettingsTableMakes) {
  std::ifstream in(GuidePath(), std::ios::binary);
  ASSERT_TRUE(in) << GuidePath();
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string guide = whole.str();
  const std::size_t begin = guide.find(kBegin);
  const std::size_t end = guide.find(kEnd);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // Keeps the unsigned length below from wrapping round.
  ASSERT_LT(begin, end);
  const std::string made = SettingsGuideMarkdown();
  // With a 10-byte marker at 100 and the end marker at 150, this takes 40 bytes from 110.
  const std::string stated = guide.substr(begin + kBegin.size(), end - begin - kBegin.size());
  if (stated != made && std::getenv("QUORVEL_WRITE_USER_GUIDE") != nullptr) {
    // The whole guide is already in memory, so truncating the file loses nothing, and both markers
    // are written back for the next run to find.
    std::ofstream(GuidePath(), std::ios::binary | std::ios::trunc)
        << guide.substr(0, begin + kBegin.size()) << made << guide.substr(end);
    return;
  }
  EXPECT_EQ(stated, made) << "docs/user-guide.md is behind the settings table: run this test with "
                             "QUORVEL_WRITE_USER_GUIDE=1 to write its reference part again";
}

TEST(SettingsGuide, EveryDrawnRowStandsUnderItsSectionsTitle) {
  const std::string made = SettingsGuideMarkdown();
  for (const RoutingSetting& row : RoutingSettings()) {
    if (row.key.empty() && row.flag.empty()) continue;
    const std::string title = "### " + std::string(PanelSectionTitle(row.panel.section)) + "\n";
    const std::size_t section = made.find(title);
    ASSERT_NE(section, std::string::npos) << row.key;
    // In the last section this is npos, which lets a row found anywhere after the title pass.
    const std::size_t next = made.find("### ", section + title.size());
    const std::string name = row.panel.label.empty() ? std::string(row.key) : std::string(row.panel.label);
    const std::size_t at = made.find("| " + name + " |", section);
    EXPECT_TRUE(at != std::string::npos && at < next) << row.key << " under " << title;
  }
}

}  // namespace
}  // namespace router::app
