#pragma once

// The rule tools of the command line: the built-in rule files written to a
// folder, the rule grammar (the syntax of a rule file, the kernel
// vocabulary with the built-in rules that use each kernel, and what a stage
// hook may propose), the check of a rule script against the built-in rules
// and a board, and the rules a routing trace recorded.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "app/options/cli_words.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"
#include "trace/jsonl_trace_reader.h"

namespace router::app {

// The grammar text; it ends with a line end.
[[nodiscard]] std::string RuleGrammar();

// The grammar as a Markdown document: a header, then the grammar inside a
// fenced text block.
[[nodiscard]] std::string RuleGrammarDocument();

// Writes the eight built-in rule files into `folder` (created when missing),
// one "wrote <path> (N rules)" line each; an existing file is replaced whole.
// 0, or 8 with an "error: RULES_WRITE_FAILED: " line when the folder or a
// file cannot be written.
[[nodiscard]] int WriteBuiltinRules(const std::filesystem::path& folder, std::ostream& out, std::ostream& err);

// Writes the grammar document to `path` as typed. 0 with a "wrote" line, or
// 8 with an "error: RULES_WRITE_FAILED: " line and no "wrote" line.
[[nodiscard]] int WriteRuleGrammar(const std::string& path, std::ostream& out, std::ostream& err);

// Loads the script, applies it to the built-in rules (and, with a board, to
// the board's project rules and nets) and reports every declaration, the
// hooks and whether the script is clean. False when the script does not
// load, the board cannot be read, or a declaration ends refused or
// unsupported.
[[nodiscard]] bool CheckRuleScript(const std::filesystem::path& script, const std::optional<std::filesystem::path>& board,
                                   std::ostream& out, std::ostream& err);

// The report of a script already applied to `registry`: a line per
// declaration, the count, the hooks and whether it is clean; `board_name`
// is the board's file name when a board was given.
[[nodiscard]] bool ReportCheckedScript(const rules::Registry& registry, const rules::DeclarationSet& set,
                                       const std::string& script_name, const std::optional<std::string>& board_name,
                                       std::ostream& out);

// Reports the rules, hook calls and proposals a trace recorded. True when
// the trace has a header and is valid.
[[nodiscard]] bool ReportRulesFromTrace(const std::filesystem::path& trace, std::ostream& out, std::ostream& err);

// The report of a trace already read; `trace_name` names it in the error.
[[nodiscard]] bool ReportTraceRules(const trace::TraceReadResult& read, const std::string& trace_name,
                                    std::ostream& out, std::ostream& err);

// The rule tools by their exact word count: --write-builtin-rules DIR,
// --write-rule-grammar PATH, --rules-grammar, --rules-check SCRIPT [BOARD],
// --rules-from-trace TRACE. Nothing when the words are no rule tool.
[[nodiscard]] std::optional<int> RunRuleTool(const CliWords& words, std::ostream& out, std::ostream& err);

// Why a command that starts with a rule tool's word fits none of its forms
// (a missing or an extra word); nothing for any other command.
[[nodiscard]] std::optional<CliRefusal> RuleToolRefusal(const CliWords& words);

}  // namespace router::app
