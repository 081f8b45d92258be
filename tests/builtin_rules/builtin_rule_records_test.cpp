#include "builtin_rules/builtin_rule_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/builtin_records.h"
#include "rules/script_state.h"

namespace router::builtin_rules {
namespace {

// The chunks carry exactly the native records, file by file: a builder that
// changes without its chunk being generated again fails here.
TEST(BuiltinRuleRecords, EqualTheNativeRecords) {
  std::string error;
  const std::vector<rules::RuleRecord> records = BuiltinRuleRecords(error);
  EXPECT_TRUE(error.empty()) << error;
  std::vector<rules::RuleRecord> expected;
  for (pipeline::BuiltinRuleFile& file : pipeline::DefaultRecordsByFile()) {
    for (rules::RuleRecord& record : file.records) {
      record.source = "builtin:" + file.name;
      expected.push_back(std::move(record));
    }
  }
  ASSERT_EQ(records.size(), 65u);
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], expected[i]) << expected[i].id;
}

TEST(BuiltinRuleRecords, ChunksAreBinaryAndNamedByFile) {
  const std::vector<rules::BuiltinChunk>& chunks = BuiltinRecordChunks();
  ASSERT_EQ(chunks.size(), pipeline::kBuiltinRuleFiles.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].name, pipeline::kBuiltinRuleFiles[i]);
    // Only the binary mode loads them; as text they are refused.
    rules::ScriptState state(0, rules::ScriptLimits{});
    std::string error;
    EXPECT_FALSE(state.Run(chunks[i].bytes, "=chunk", false, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace router::builtin_rules
