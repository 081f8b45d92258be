#pragma once

// The lexical and syntactic layer of Specctra design and session files: a
// tree of lists and atoms, nothing of the keywords except the "parser" block
// through which a design declares its own quoting rules. Every problem is a
// Diagnostic with a "DSN_SYN_" code; nothing here throws for bad input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace router::specctra {

// Where a token starts. Only a line feed starts a line; columns count bytes.
struct SourceLocation {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  std::uint64_t offset = 0;

  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

// One coded problem of a Specctra text; the readers above report in it too.
struct Diagnostic {
  std::string code;
  std::string message;
  SourceLocation location;
};

enum class NodeKind : std::int32_t { List = 0, Atom = 1 };

struct Node {
  NodeKind kind = NodeKind::List;
  std::string text;  // an atom's bytes, without the quotes of a quoted token
  bool quoted = false;
  std::vector<Node> children;
  SourceLocation location;  // the opening parenthesis, the first byte, or the opening quote

  [[nodiscard]] bool IsAtom() const { return kind == NodeKind::Atom; }
  // The first element's text when it is an atom; empty otherwise.
  [[nodiscard]] std::string_view Head() const;
  // The first child list whose head equals `key` byte for byte, or null.
  [[nodiscard]] const Node* Find(std::string_view key) const;
  [[nodiscard]] std::vector<const Node*> FindAll(std::string_view key) const;
  [[nodiscard]] const Node* At(std::size_t index) const;
};

struct LexicalPolicy {
  char string_quote = '"';
  bool space_in_quoted_tokens = false;

  [[nodiscard]] static LexicalPolicy Default() { return {}; }
  friend bool operator==(const LexicalPolicy&, const LexicalPolicy&) = default;
};

struct ParseLimits {
  std::uint64_t max_source_bytes = 67'108'864;
  std::uint64_t max_token_bytes = 4'096;
  std::uint64_t max_depth = 64;  // the root counts as depth 1
  std::uint64_t max_nodes = 4'000'000;
  std::uint64_t max_diagnostics = 64;

  [[nodiscard]] static ParseLimits Default() { return {}; }
};

struct ParseResult {
  bool ok = false;
  std::optional<Node> root;  // present exactly when `ok`
  std::vector<Diagnostic> diagnostics;
  std::uint64_t source_bytes = 0;
  std::uint64_t atoms = 0;
  std::uint64_t deepest_nesting = 0;
  std::uint64_t longest_token = 0;
  bool diagnostics_truncated = false;

  [[nodiscard]] bool HasCode(std::string_view code) const;
  [[nodiscard]] const Diagnostic* FirstDiagnostic() const;
};

struct DeclaredPolicy {
  LexicalPolicy policy;
  bool declared = false;  // the node had a "parser" block
};

[[nodiscard]] ParseResult Parse(std::string_view text, const ParseLimits& limits, LexicalPolicy policy);

// Reads the "parser" block among the children of `node` (a design's pcb
// list, a session's routes list).
[[nodiscard]] std::variant<DeclaredPolicy, Diagnostic> ReadDeclaredPolicy(const Node& node);

// Parses a design: first with spaces admitted in quoted tokens, then again
// under the policy the design declares when that one differs.
[[nodiscard]] ParseResult ParseDocument(std::string_view text, const ParseLimits& limits);

}  // namespace router::specctra
