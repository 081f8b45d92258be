// The rule-script loader under arbitrary text: every input ends within the
// sandbox's limits (libFuzzer's -timeout catches one that does not), a
// refused script says why, and what a script declares, written again as
// Lua, reads back to the same records.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_require.h"
#include "rule_script_loading.h"
#include "rules/rule_declaration.h"
#include "rules/rule_lua_text.h"

namespace {

using router::rules::RuleRecord;

// The record a declaration states, without its source (a line of the text
// read). A NaN weight never equals itself: two NaNs are the same weight.
RuleRecord Stated(const router::rules::Declaration& declaration) {
  RuleRecord record = router::rules::DeclaredRecord(declaration);
  record.source.clear();
  if (record.weight && std::isnan(*record.weight)) record.weight = 0.0;
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using router::fuzz::Require;
  constexpr const char* kTarget = "rule script";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto set = router::fuzz::LoadRuleScript(text, kTarget);
  if (set == nullptr) return 0;
  std::vector<RuleRecord> written;
  std::vector<RuleRecord> records;
  for (const router::rules::Declaration& declaration : set->declarations) {
    if (declaration.disable) continue;
    written.push_back(router::rules::DeclaredRecord(declaration));
    records.push_back(Stated(declaration));
  }
  const std::string again = router::rules::RecordsAsLua(written, "fuzz");
  std::string reread_error;
  const auto reread = router::rules::LoadRuleScriptText(again, "again.rules.lua", 1, reread_error);
  Require(reread != nullptr, kTarget, "the records written again do not load");
  Require(reread->declarations.size() == records.size(), kTarget, "the records written again are other records");
  for (std::size_t i = 0; i < records.size(); ++i) {
    Require(Stated(reread->declarations[i]) == records[i], kTarget, "a record written again reads back otherwise");
  }
  return 0;
}
