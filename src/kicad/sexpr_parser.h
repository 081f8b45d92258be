#pragma once

// The s-expression tree of KiCad board and custom-rule files: lists, atoms
// and quoted strings, nothing of KiCad's keywords. Queries look at direct
// children only; every pointer or view they return lives as long as the tree.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace router::kicad {

// Where a byte of the document stands; both count from 1, columns in bytes.
struct SourceLocation {
  std::uint64_t line = 1;
  std::uint64_t column = 1;

  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

// Malformed syntax, or malformed content found by a reader of the tree.
// what() is "line L, column C: " followed by the message.
class ParseError : public std::runtime_error {
 public:
  ParseError(SourceLocation location, const std::string& message);

  [[nodiscard]] SourceLocation Location() const { return location_; }
  // The same error found in the file named `file`: what() is that name, ": "
  // and this error's text, so a message printed alone still says which file.
  [[nodiscard]] ParseError InFile(std::string_view file) const;

 private:
  struct WholeText {};
  ParseError(WholeText, SourceLocation location, const std::string& text);

  SourceLocation location_;
};

// One node. A quoted string and a bare word both become atoms holding the
// unescaped bytes; the tree does not record which form the file used.
struct SExpression {
  bool is_atom = false;
  std::string text;                    // atoms only
  std::vector<SExpression> children;   // lists only, in document order
  SourceLocation location;             // the node's first byte

  // The first child's text when it is an atom; empty otherwise.
  [[nodiscard]] std::string_view Head() const;
  // The first direct child list whose head equals `name`, or null.
  [[nodiscard]] const SExpression* Find(std::string_view name) const;
  // Every direct child list whose head equals `name`, in document order.
  [[nodiscard]] std::vector<const SExpression*> FindAll(std::string_view name) const;
  // The child at `index` (the head is 0), or null.
  [[nodiscard]] const SExpression* At(std::size_t index) const;
};

// More open lists than this in one document is refused, so that no document
// can exhaust the stack of a reader that walks the tree recursively.
inline constexpr std::size_t kMaxSExpressionDepth = 512;

// Parses a whole document; the root is always a list. Throws ParseError.
[[nodiscard]] SExpression ParseSExpression(std::string_view text);

}  // namespace router::kicad
