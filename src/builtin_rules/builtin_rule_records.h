#pragma once

// The built-in rule records in compiled form: the eight record chunks, one
// per built-in rule file, generated at build time from the native record
// builders and compiled to Lua binary chunks, and the records read back from
// them. The programs use the native records; these chunks carry the same
// records as rule scripts, and a test keeps the two equal.

#include <string>
#include <vector>

#include "rules/rule_registry.h"
#include "rules/rule_scripts.h"

namespace router::builtin_rules {

// The eight record chunks in the order of the built-in rule files
// ("geometry.lua" first, "placement.lua" last).
[[nodiscard]] const std::vector<rules::BuiltinChunk>& BuiltinRecordChunks();

// Runs the vocabulary and then each record chunk, in order, in one sandboxed
// state (seed 0, the default limits), and reads every declaration back as a
// record with the source "builtin:" and the chunk's name. Empty, with
// `error` set, on the first failure: the state, the vocabulary, a chunk, its
// declarations, or a declaration lacking its zone, kind or kernel.
[[nodiscard]] std::vector<rules::RuleRecord> BuiltinRuleRecords(std::string& error);

}  // namespace router::builtin_rules
