#pragma once

// Rule scripts: Lua texts that declare rules with a small vocabulary (rule,
// disable, hook, lengths, scopes and typed lists). Each script runs in its
// own sandboxed state after the built-in vocabulary; what it declared is
// read into declarations gathered, with a description of every script, in
// one declaration set.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_declaration.h"
#include "rules/script_state.h"

namespace router::rules {

// A built-in chunk: Lua binary chunk bytes, compiled at build time.
struct BuiltinChunk {
  std::string_view name;
  std::string_view bytes;
};

// The built-in chunks, "vocabulary.lua" first.
[[nodiscard]] const std::vector<BuiltinChunk>& BuiltinRuleChunks();

// The longest rule script read from a file (16 MiB): a script is text a
// person writes, and a longer one could not run within the memory limit.
inline constexpr std::uint64_t kMaxRuleScriptBytes = std::uint64_t{16} << 20;

// Loads each file in order (named by its file name in messages and sources,
// by its whole path in its ScriptInfo). Null with `error` set when one file
// cannot be read, is longer than kMaxRuleScriptBytes, or fails; then nothing
// of the list is returned.
[[nodiscard]] std::shared_ptr<DeclarationSet> LoadRuleScripts(const std::vector<std::filesystem::path>& paths,
                                                              std::uint64_t seed, std::string& error,
                                                              const ScriptLimits& limits = ScriptLimits{});

// One script text under `name`. A script with faulty statements is refused
// with every fault, one a line in the order met (at most 20, then a count of
// the rest), and a script that fails as it runs with the faults of the
// statements before and then the failure.
[[nodiscard]] std::shared_ptr<DeclarationSet> LoadRuleScriptText(std::string_view text, const std::string& name,
                                                                 std::uint64_t seed, std::string& error,
                                                                 const ScriptLimits& limits = ScriptLimits{});

// Runs the vocabulary chunk in `state`.
bool RunVocabulary(ScriptState& state, std::string& error);

// Reads and empties the state's declared list; nothing, with `error` set,
// when a statement is faulty (every fault, one a line, as the loader gives
// them) or the reading fails.
[[nodiscard]] std::optional<std::vector<Declaration>> TakeDeclarations(ScriptState& state, const std::string& name,
                                                                       std::string& error);

// One entry of a script's hook list: its stage text and line.
struct DeclaredHook {
  std::string stage;
  std::int64_t line = 0;
};

// The state's hook list; nothing, with `error` set, when it cannot be read.
[[nodiscard]] std::optional<std::vector<DeclaredHook>> DeclaredHooks(ScriptState& state, std::string& error);

}  // namespace router::rules
