/*
 * Reads s-expression text in a single forward pass into a tree that owns its strings, and answers
 * lookups among a node's direct children. Parser holds a cursor together with its line and column,
 * which every node and error takes as its location. ParseDocument requires exactly one root list
 * with nothing but whitespace around it, and ParseValue builds that root using stacks of its own.
 * Any fault is thrown as a ParseError, so no partial tree is returned.
 */
#include "kicad/sexpr_parser.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace router::kicad {

ParseError::ParseError(SourceLocation location, const std::string& message)
    : std::runtime_error("line " + std::to_string(location.line) + ", column " + std::to_string(location.column) +
                         ": " + message),
      location_(location) {}

// Takes the finished text as it is, so InFile can put a file name in front without the line and
// column prefix being added twice.
ParseError::ParseError(WholeText, SourceLocation location, const std::string& text)
    : std::runtime_error(text), location_(location) {}

ParseError ParseError::InFile(std::string_view file) const {
  return ParseError(WholeText{}, location_, std::string(file) + ": " + what());
}

// Empty for an atom, an empty list and a list that starts with another list.
std::string_view SExpression::Head() const {
  if (is_atom || children.empty() || !children.front().is_atom) {
    return {};
  }
  return children.front().text;
}

const SExpression* SExpression::Find(std::string_view name) const {
  for (const SExpression& child : children) {
    if (!child.is_atom && child.Head() == name) {
      return &child;
    }
  }
  return nullptr;
}

std::vector<const SExpression*> SExpression::FindAll(std::string_view name) const {
  std::vector<const SExpression*> found;
  for (const SExpression& child : children) {
    if (!child.is_atom && child.Head() == name) {
      found.push_back(&child);
    }
  }
  return found;
}

// Null past the end lets a reader probe for an optional element, as ParseZone does with At(2).
const SExpression* SExpression::At(std::size_t index) const {
  return index < children.size() ? &children[index] : nullptr;
}

namespace {

bool IsWhitespace(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

// A quote does not end a bare atom, so ab"c is one atom.
bool EndsBareAtom(char byte) { return IsWhitespace(byte) || byte == '(' || byte == ')'; }

// A cursor over the text. Lists are parsed with an explicit stack of open
// lists rather than by recursion, and the stack is bounded, so neither the
// parse nor a later recursive walk of the tree can run out of stack.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  SExpression ParseDocument() {
    // ParseValue reads a byte at once, so the cursor must first stand on something other than
    // whitespace or the end.
    SkipWhitespace();
    if (AtEnd()) {
      throw ParseError(Here(), "document is empty");
    }
    SExpression root = ParseValue();
    SkipWhitespace();
    if (!AtEnd()) {
      throw ParseError(Here(), "unexpected content after root expression");
    }
    if (root.is_atom) {
      throw ParseError(root.location, "root must be a list");
    }
    return root;
  }

 private:
  [[nodiscard]] bool AtEnd() const { return position_ >= text_.size(); }
  [[nodiscard]] SourceLocation Here() const { return {line_, column_}; }

  // Must not be called at the end of the text. A carriage return counts as a column; only a line
  // feed starts a line.
  void Advance() {
    if (text_[position_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++position_;
  }

  void SkipWhitespace() {
    while (!AtEnd() && IsWhitespace(text_[position_])) {
      Advance();
    }
  }

  // Parses one value at the cursor, which stands on a byte that is not
  // whitespace. The finished children of every open list wait on one shared
  // stack and move into an exactly sized array when their list closes.
  SExpression ParseValue() {
    struct OpenList {
      SourceLocation location;
      // An index into pending rather than an iterator, because pending reallocates as it grows.
      std::size_t first_child = 0;
    };
    std::vector<OpenList> open;
    std::vector<SExpression> pending;
    while (true) {
      const char byte = text_[position_];
      if (byte == '(') {
        // Checked before the push, so 512 lists may be open and the next "(" is the one reported.
        if (open.size() >= kMaxSExpressionDepth) {
          throw ParseError(Here(), "nesting deeper than 512 levels");
        }
        open.push_back(OpenList{Here(), pending.size()});
        Advance();
      } else if (byte == ')') {
        if (open.empty()) {
          throw ParseError(Here(), "unexpected closing parenthesis");
        }
        Advance();
        SExpression list;
        list.location = open.back().location;
        // In "(a (b c) d)", pending holds a, b, c when the inner list closes and its first_child
        // is 1. So b and c move out, and the new list is pushed behind a.
        const auto first = pending.begin() + static_cast<std::ptrdiff_t>(open.back().first_child);
        list.children.reserve(static_cast<std::size_t>(pending.end() - first));
        std::move(first, pending.end(), std::back_inserter(list.children));
        pending.erase(first, pending.end());
        open.pop_back();
        // Closing the root returns at once and leaves whatever follows for ParseDocument to judge.
        if (open.empty()) {
          return list;
        }
        pending.push_back(std::move(list));
      } else {
        SExpression atom = byte == '"' ? ParseQuoted() : ParseBare();
        if (open.empty()) {
          return atom;
        }
        pending.push_back(std::move(atom));
      }
      SkipWhitespace();
      if (AtEnd()) {
        // Both branches that empty the stack have returned by now, so back() exists. It names the
        // innermost list still open, not the end of the text.
        throw ParseError(open.back().location, "unterminated list");
      }
    }
  }

  SExpression ParseQuoted() {
    SExpression atom;
    atom.is_atom = true;
    // The opening quote's position, which the unterminated string errors below also report.
    atom.location = Here();
    Advance();
    while (true) {
      if (AtEnd()) {
        throw ParseError(atom.location, "unterminated quoted string");
      }
      const char byte = text_[position_];
      if (byte == '"') {
        Advance();
        return atom;
      }
      if (byte == '\\') {
        Advance();
        if (AtEnd()) {
          throw ParseError(atom.location, "unterminated string escape");
        }
        const char escaped = text_[position_];
        // Only n, t and r are translated; any other escaped byte stands for itself, which covers
        // the quote and the backslash.
        atom.text.push_back(escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped);
        Advance();
        continue;
      }
      // Line feeds inside quotes are kept as they are, and Advance keeps the line count right.
      atom.text.push_back(byte);
      Advance();
    }
  }

  // A bare atom holds no line feed, so only the column moves.
  SExpression ParseBare() {
    SExpression atom;
    atom.is_atom = true;
    atom.location = Here();
    const std::size_t start = position_;
    // ParseValue has already ruled out whitespace, parentheses and a leading quote, so at least
    // one byte is consumed and its loop moves forward.
    while (position_ < text_.size() && !EndsBareAtom(text_[position_])) {
      ++position_;
    }
    column_ += position_ - start;
    atom.text.assign(text_.substr(start, position_ - start));
    return atom;
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 1;
};

}  // namespace

SExpression ParseSExpression(std::string_view text) { return Parser(text).ParseDocument(); }

}  // namespace router::kicad
