/*
 * Turns source text into a tree of lists and atoms, each with the place where it starts.
 * ParseDocument is the full path: it parses under a permissive policy, reads from that tree the
 * policy the document declares, and parses again if the two differ. Within a pass, Run calls Step
 * until the text ends or Fail is called. Lists still open wait on a stack; a closed one moves into
 * the list below it or, if there is none, becomes the root.
 */
#include "specctra/dsn_parser.h"

#include <utility>

namespace router::specctra {

// Atoms, empty lists and lists that start with another list have no head and give an empty name.
std::string_view Node::Head() const {
  if (kind != NodeKind::List || children.empty() || !children.front().IsAtom()) return {};
  return children.front().text;
}

// Looks at direct children only and returns the first match. The pointer leads into this node's
// own children, so it lasts only while they stay in place.
const Node* Node::Find(std::string_view key) const {
  for (const Node& child : children) {
    if (!child.IsAtom() && child.Head() == key) return &child;
  }
  return nullptr;
}

std::vector<const Node*> Node::FindAll(std::string_view key) const {
  std::vector<const Node*> found;
  for (const Node& child : children) {
    if (!child.IsAtom() && child.Head() == key) found.push_back(&child);
  }
  return found;
}

const Node* Node::At(std::size_t index) const { return index < children.size() ? &children[index] : nullptr; }

bool ParseResult::HasCode(std::string_view code) const {
  for (const Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.code == code) return true;
  }
  return false;
}

const Diagnostic* ParseResult::FirstDiagnostic() const { return diagnostics.empty() ? nullptr : &diagnostics.front(); }

namespace {

bool IsWhitespace(unsigned char byte) { return byte == 9 || byte == 10 || byte == 11 || byte == 12 || byte == 13 || byte == 32; }

// Bytes of 128 and above do not count as control characters, so UTF-8 text passes through
// unchanged.
bool IsAtomControl(unsigned char byte) { return (byte < 32 && !IsWhitespace(byte)) || byte == 127; }

// One forward pass over the bytes. Every failure ends the pass at once, so
// the parser holds at most one diagnostic of its own.
class Parser {
 public:
  Parser(std::string_view text, const ParseLimits& limits, LexicalPolicy policy)
      : text_(text), limits_(limits), policy_(policy) {}

  // Moves the result out at the end, so a Parser serves for a single run.
  ParseResult Run() {
    result_.source_bytes = text_.size();
    if (text_.size() > limits_.max_source_bytes) {
      Fail("DSN_SYN_SOURCE_TOO_LARGE", "source is larger than the configured limit", {});
      return std::move(result_);
    }
    while (!failed_ && at_.offset < text_.size()) Step();
    if (failed_) return std::move(result_);
    if (!open_.empty()) {
      Fail("DSN_SYN_UNTERMINATED_LIST", "a list is not closed before the end of the document", open_.back().location);
    } else if (!root_) {
      Fail("DSN_SYN_EMPTY_DOCUMENT", "document contains no list", {});
    } else {
      result_.ok = true;
      result_.root = std::move(root_);
    }
    return std::move(result_);
  }

 private:
  unsigned char Byte() const { return static_cast<unsigned char>(text_[at_.offset]); }

  // Columns count bytes, so a two-byte UTF-8 character moves the column by 2. Only a line feed
  // starts a new line; a carriage return takes up a column.
  void Advance() {
    if (Byte() == '\n') {
      ++at_.line;
      at_.column = 1;
    } else {
      ++at_.column;
    }
    ++at_.offset;
  }

  // A failed pass hands out no partial tree. With a max_diagnostics of 0, the failure shows only
  // in ok and diagnostics_truncated.
  void Fail(const char* code, const char* message, SourceLocation location) {
    failed_ = true;
    result_.ok = false;
    result_.root.reset();
    if (result_.diagnostics.size() < limits_.max_diagnostics) {
      result_.diagnostics.push_back(Diagnostic{code, message, location});
    } else {
      result_.diagnostics_truncated = true;
    }
  }

  bool CountNode(SourceLocation location) {
    if (++nodes_ > limits_.max_nodes) {
      Fail("DSN_SYN_NODE_LIMIT", "document contains more nodes than the configured limit", location);
      return false;
    }
    return true;
  }

  // Chooses by the first byte of what comes next. A '#' therefore starts a comment only between
  // tokens: BareToken does not stop at one, so R#1 is a single atom.
  void Step() {
    const unsigned char byte = Byte();
    if (IsWhitespace(byte)) {
      Advance();
    } else if (byte == '#') {
      while (at_.offset < text_.size() && Byte() != '\n') Advance();
    } else if (byte == '(') {
      Open();
    } else if (byte == ')') {
      Close();
    } else {
      Token();
    }
  }

  void Open() {
    if (open_.empty() && root_) {
      Fail("DSN_SYN_TRAILING_DATA", "a second top-level list follows the root list", at_);
      return;
    }
    // The list about to open counts too: with a max_depth of 2, "((" passes and a third "(" fails.
    if (open_.size() + 1 > limits_.max_depth) {
      Fail("DSN_SYN_DEPTH_LIMIT", "nesting is deeper than the configured limit", at_);
      return;
    }
    if (!CountNode(at_)) return;
    Node list;
    list.location = at_;
    open_.push_back(std::move(list));
    if (open_.size() > result_.deepest_nesting) result_.deepest_nesting = open_.size();
    Advance();
  }

  void Close() {
    if (open_.empty()) {
      if (root_) {
        Fail("DSN_SYN_TRAILING_DATA", "a close delimiter follows the root list", at_);
      } else {
        Fail("DSN_SYN_UNEXPECTED_CLOSE", "close delimiter without a matching open delimiter", at_);
      }
      return;
    }
    // Taken off the stack first, so that back() is then the parent. In (a (b c) d), closing (b c)
    // leaves the outer list holding a and the inner list, and d is added after them, so children
    // keep their source order.
    Node done = std::move(open_.back());
    open_.pop_back();
    if (open_.empty()) {
      root_ = std::move(done);
    } else {
      open_.back().children.push_back(std::move(done));
    }
    Advance();
  }

  // A design names its quote character bare after "string_quote", without
  // opening a quoted token: (string_quote ").
  bool DeclaresQuote() const {
    // True only right after the keyword, since the list has two children once the quote character
    // is stored. open_ must not be empty, which Token has checked by then.
    const Node& list = open_.back();
    return list.children.size() == 1 && list.children.front().IsAtom() && !list.children.front().quoted &&
           list.children.front().text == "string_quote";
  }

  void Token() {
    const SourceLocation start = at_;
    if (open_.empty()) {
      if (root_) {
        Fail("DSN_SYN_TRAILING_DATA", "an atom follows the root list", start);
      } else {
        Fail("DSN_SYN_ATOM_OUTSIDE_LIST", "an atom appears outside any list", start);
      }
      return;
    }
    Node atom;
    atom.kind = NodeKind::Atom;
    atom.location = start;
    if (DeclaresQuote()) {
      // Takes exactly one byte and leaves the atom unquoted, so in (string_quote ") the next byte
      // closes the list instead of becoming quoted text.
      atom.text.push_back(static_cast<char>(Byte()));
      Advance();
    } else if (Byte() == static_cast<unsigned char>(policy_.string_quote)) {
      if (!QuotedToken(atom)) return;
    } else if (!BareToken(atom)) {
      return;
    }
    if (!CountNode(start)) return;
    ++result_.atoms;
    if (atom.text.size() > result_.longest_token) result_.longest_token = atom.text.size();
    open_.back().children.push_back(std::move(atom));
  }

  // On success the atom is never empty, as Step and Token have sent every delimiter elsewhere
  // before the first byte is read. A quote character ends the atom even without a space, so ab"c"
  // gives two atoms.
  bool BareToken(Node& atom) {
    while (at_.offset < text_.size()) {
      const unsigned char byte = Byte();
      if (IsWhitespace(byte) || byte == '(' || byte == ')' || byte == static_cast<unsigned char>(policy_.string_quote)) {
        break;
      }
      if (IsAtomControl(byte)) {
        Fail("DSN_SYN_CONTROL_CHARACTER", "atom contains a raw control character", at_);
        return false;
      }
      if (atom.text.size() + 1 > limits_.max_token_bytes) {
        Fail("DSN_SYN_TOKEN_TOO_LONG", "atom is longer than the configured limit", at_);
        return false;
      }
      atom.text.push_back(static_cast<char>(byte));
      Advance();
    }
    return true;
  }

  // There are no escapes: a backslash is kept as text, and the next quote character ends the
  // token. Two quotes in a row give an atom with empty text.
  bool QuotedToken(Node& atom) {
    atom.quoted = true;
    const SourceLocation opening = at_;
    Advance();
    while (true) {
      if (at_.offset >= text_.size()) {
        // Points at the opening quote, since the end of the document would not show which token
        // was left open.
        Fail("DSN_SYN_UNTERMINATED_QUOTE", "quoted token is not closed before the end of the document", opening);
        return false;
      }
      const unsigned char byte = Byte();
      if (byte == static_cast<unsigned char>(policy_.string_quote)) {
        Advance();
        return true;
      }
      if ((byte == ' ' || byte == '\t') && !policy_.space_in_quoted_tokens) {
        Fail("DSN_SYN_SPACE_IN_QUOTED_TOKEN", "quoted token contains a space while space_in_quoted_tokens is off", at_);
        return false;
      }
      // Line feeds and carriage returns are kept in the text. A tab is refused under either
      // policy: above when spaces are off, here when they are on.
      if ((byte < 32 && byte != '\n' && byte != '\r') || byte == 127) {
        Fail("DSN_SYN_CONTROL_CHARACTER", "quoted token contains a raw control character", at_);
        return false;
      }
      if (atom.text.size() + 1 > limits_.max_token_bytes) {
        Fail("DSN_SYN_TOKEN_TOO_LONG", "quoted token is longer than the configured limit", at_);
        return false;
      }
      atom.text.push_back(static_cast<char>(byte));
      Advance();
    }
  }

  std::string_view text_;
  // Held by reference, so the caller's limits must outlive the parser.
  const ParseLimits& limits_;
  LexicalPolicy policy_;
  ParseResult result_;
  SourceLocation at_;
  std::vector<Node> open_;
  std::optional<Node> root_;
  std::uint64_t nodes_ = 0;
  bool failed_ = false;
};

Diagnostic ModeError(const char* message, const Node& where) {
  return Diagnostic{"DSN_SYN_UNSUPPORTED_PARSER_MODE", message, where.location};
}

}  // namespace

ParseResult Parse(std::string_view text, const ParseLimits& limits, LexicalPolicy policy) {
  return Parser(text, limits, policy).Run();
}

// Reads the first parser list directly under the given node. Without one the default policy
// applies, and the second member tells that case from a declared policy. If space_in_quoted_tokens
// is repeated, the last value counts.
std::variant<DeclaredPolicy, Diagnostic> ReadDeclaredPolicy(const Node& node) {
  const Node* block = node.Find("parser");
  if (block == nullptr) return DeclaredPolicy{LexicalPolicy::Default(), false};
  // A parser list that says nothing about spaces leaves them off.
  bool spaces = false;
  for (std::size_t i = 1; i < block->children.size(); ++i) {
    const Node& entry = block->children[i];
    if (entry.IsAtom()) return ModeError("parser descriptor contains a bare atom", entry);
    if (entry.children.empty() || !entry.children.front().IsAtom()) {
      return ModeError("parser descriptor declares an unadmitted mode", entry);
    }
    const std::string_view head = entry.Head();
    const Node* value = entry.At(1);
    if (head == "string_quote") {
      if (value == nullptr || !value->IsAtom() || value->text.size() != 1) {
        return ModeError("string_quote must name exactly one character", entry);
      }
      // ParseDocument has already split the text at double quotes when this is read, so a tree
      // built for another quote character could be cut in the wrong places.
      if (value->text != "\"") return ModeError("only the double-quote string_quote is admitted", *value);
    } else if (head == "space_in_quoted_tokens") {
      if (value == nullptr || !value->IsAtom()) return ModeError("space_in_quoted_tokens requires a value", entry);
      if (value->text == "on") {
        spaces = true;
      } else if (value->text == "off") {
        spaces = false;
      } else {
        return ModeError("space_in_quoted_tokens must be on or off", *value);
      }
    } else if (head != "host_cad" && head != "host_version" && head != "generated_by_freeroute") {
      return ModeError("parser descriptor declares an unadmitted mode", entry);
    }
  }
  return DeclaredPolicy{LexicalPolicy{'"', spaces}, true};
}

// The policy stands inside the text it governs, so a first pass has to find it. That pass allows
// spaces in quoted tokens, or it could fail before reaching the declaration that permits them.
ParseResult ParseDocument(std::string_view text, const ParseLimits& limits) {
  const LexicalPolicy permissive{'"', true};
  ParseResult first = Parse(text, limits, permissive);
  if (!first.ok) return first;
  std::variant<DeclaredPolicy, Diagnostic> declared = ReadDeclaredPolicy(*first.root);
  if (Diagnostic* refusal = std::get_if<Diagnostic>(&declared)) {
    // The counts of the first pass stay, but its tree goes, so a refused mode looks to the caller
    // like any other failed parse.
    first.ok = false;
    first.root.reset();
    first.diagnostics = {std::move(*refusal)};
    first.diagnostics_truncated = false;
    return first;
  }
  const LexicalPolicy policy = std::get<DeclaredPolicy>(declared).policy;
  if (policy == permissive) return first;
  // A document that holds "my board" in quotes but turns spaces off passes the first parse and is
  // refused by this one, at the space.
  return Parse(text, limits, policy);
}

}  // namespace router::specctra
