/*
 * Runs the embedded rule chunks in one Lua state and moves the declarations each of them leaves
 * into rule records. The chunks share that state with the vocabulary, which runs before them. A
 * failure drops the records gathered so far, so a caller never gets a partial list.
 */
#include "builtin_rules/builtin_rule_records.h"

#include <optional>
#include <utility>

#include "rules/script_state.h"

namespace router::builtin_rules {

std::vector<rules::RuleRecord> BuiltinRuleRecords(std::string& error) {
  rules::ScriptState state(0, rules::ScriptLimits{});
  if (state.lua == nullptr) {
    error = rules::kStateNotCreated;
    return {};
  }
  if (!rules::RunVocabulary(state, error)) return {};
  std::vector<rules::RuleRecord> records;
  for (const rules::BuiltinChunk& chunk : BuiltinRecordChunks()) {
    const std::string name(chunk.name);
    // Lua shows a chunk name that starts with "=" as it stands in its messages.
    if (!state.Run(chunk.bytes, "=" + name, true, error)) return {};
    std::optional<std::vector<rules::Declaration>> declarations = rules::TakeDeclarations(state, name, error);
    if (!declarations) return {};
    for (rules::Declaration& declaration : *declarations) {
      // These three are dereferenced below, so the test must come first; it also needs the id
      // before it is moved out.
      if (!declaration.zone || !declaration.kind || !declaration.kernel) {
        error = name + ": " + declaration.id + " lacks its zone, kind or kernel";
        return {};
      }
      rules::RuleRecord record;
      record.id = std::move(declaration.id);
      record.zone = *declaration.zone;
      record.kind = *declaration.kind;
      record.weight = declaration.weight;
      record.scope = std::move(declaration.scope);
      record.parameters = std::move(declaration.parameters);
      record.source = "builtin:" + name;
      record.kernel = std::move(*declaration.kernel);
      record.description = std::move(declaration.doc);
      record.reference = std::move(declaration.ref);
      records.push_back(std::move(record));
    }
  }
  return records;
}

}  // namespace router::builtin_rules
