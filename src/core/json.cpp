/*
 * Turns JSON text into Value trees and writes JSON back. The Parser is a recursive descent over
 * one text: its methods share the position, the nesting depth and the error message, and a failure
 * sets the message and returns nullopt, which the callers pass up to Parse. Numbers are 64-bit
 * integers, signed or unsigned, and a repeated key fails the parse. Write serializes a finished
 * tree, while StreamWriter and ObjectWriter append text as they are called and build no tree. The
 * field functions read one member and give nullopt when it is absent or of another kind.
 */
#include "core/json.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <set>

namespace router::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::uint64_t kSignedMaximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a JSON string cannot hold as they are.
constexpr bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Copies stretches of plain bytes whole; run_start is the first byte not yet copied. Bytes from
// 0x80 up go out unchanged, so UTF-8 passes through without being checked.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!NeedsEscape(c)) continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: {
        // Backspace and form feed too: their short forms are not used.
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

template <typename Integer>
void AppendDecimal(std::string& out, Integer n) {
  // The longest 64-bit decimal has 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no test.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

void AppendScalar(std::string& out, const Value& value) {
  switch (value.data.index()) {
    case kNullIndex: out += "null"; break;
    case kBooleanIndex: out += std::get<kBooleanIndex>(value.data) ? "true" : "false"; break;
    case kIntegerIndex: {
      const std::int64_t n = std::get<kIntegerIndex>(value.data);
      // The signed field then holds the bits of a number above the signed maximum:
      // 18446744073709551615 is stored as -1 and must be cast back before printing.
      if (value.unsigned_literal) {
        AppendDecimal(out, static_cast<std::uint64_t>(n));
      } else {
        AppendDecimal(out, n);
      }
      break;
    }
    case kTextIndex: AppendQuoted(out, std::get<kTextIndex>(value.data)); break;
    // Arrays and objects append nothing here; Write opens and closes them itself.
    default: break;
  }
}

// Orders the indices of the members read so far by their keys, byte for
// byte; a text key can be looked up against them without being copied.
// Indices rather than views, because the member list reallocates as it grows.
struct KeyOrder {
  using is_transparent = void;
  // An index is resolved through this list at each comparison, so a member must be appended before
  // its index goes into the set.
  const Members* members;
  std::string_view Key(std::size_t index) const { return (*members)[index].first; }
  std::string_view Key(std::string_view key) const { return key; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const { return Key(a) < Key(b); }
};

// Small objects are searched linearly: cheaper than a tree, and bounded, so
// a large object still costs n log n comparisons once the tree takes over.
constexpr std::size_t kLinearKeySearchLimit = 16;

// A list that is not empty starts with room for a few entries: records
// mostly hold several, and each reallocation moves every entry.
constexpr std::size_t kFirstCapacity = 4;

}  // namespace

Value::Value(Value&&) noexcept = default;
Value& Value::operator=(Value&&) noexcept = default;

// Numbers up to 9223372036854775807 are stored as plain integers. Larger ones keep their bits in
// the signed field and set unsigned_literal, without which they would read as negative.
Value Value::Unsigned(std::uint64_t number) {
  Value value(static_cast<std::int64_t>(number));
  value.unsigned_literal = number > kSignedMaximum;
  return value;
}

// A negative stored number counts as one only when unsigned_literal is not set; a true negative
// gives nullopt.
std::optional<std::uint64_t> Value::AsUnsigned() const {
  if (data.index() != kIntegerIndex) return std::nullopt;
  const std::int64_t n = std::get<kIntegerIndex>(data);
  if (unsigned_literal || n >= 0) return static_cast<std::uint64_t>(n);
  return std::nullopt;
}

std::optional<Value> Parser::Parse() {
  SkipSpace();
  std::optional<Value> value = ParseValue();
  if (!value) return std::nullopt;
  SkipSpace();
  // One text holds one value: "1 2" is refused at the 2.
  if (position < text.size()) {
    error = "trailing content after the value";
    return std::nullopt;
  }
  return value;
}

void Parser::SkipSpace() {
  while (position < text.size() && IsBlank(text[position])) ++position;
}

// Expects position to be on the value's first byte; the callers skip blanks beforehand. Arrays and
// objects call back into this method, and their depth check bounds that recursion.
std::optional<Value> Parser::ParseValue() {
  if (position >= text.size()) {
    error = "unexpected end of record";
    return std::nullopt;
  }
  switch (text[position]) {
    case '"': {
      std::optional<std::string> string = ParseString();
      if (!string) return std::nullopt;
      return Value(std::move(*string));
    }
    case '[': return ParseArray();
    case '{': return ParseObject();
    case 't': return ParseLiteral("true", Value(true));
    case 'f': return ParseLiteral("false", Value(false));
    case 'n': return ParseLiteral("null", Value());
    // Any other first byte lands here too, so a stray letter is reported as "expected a number".
    default: return ParseNumber();
  }
}

std::optional<Value> Parser::ParseLiteral(std::string_view literal, Value value) {
  // Compares just the literal's own length, and substr stops at the end of the text, so a cut-off
  // "tr" fails. For "truex" the literal is taken, and the x is refused by whoever looks for a
  // comma, a closing bracket or the end.
  if (text.substr(position, literal.size()) != literal) {
    error = "unrecognized literal";
    return std::nullopt;
  }
  position += literal.size();
  return value;
}

std::optional<Value> Parser::ParseNumber() {
  const bool negative = position < text.size() && text[position] == '-';
  if (negative) ++position;
  if (position >= text.size() || !IsDigit(text[position])) {
    error = "expected a number";
    return std::nullopt;
  }
  // The magnitude accumulates in 64 unsigned bits; a number beyond them is
  // still read to its end so that a fraction is reported as such.
  std::uint64_t magnitude = 0;
  bool overflow = false;
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max();
  while (position < text.size() && IsDigit(text[position])) {
    const auto digit = static_cast<std::uint64_t>(text[position] - '0');
    // Asks whether magnitude * 10 + digit would pass the limit without computing it, as the
    // product itself could wrap. With magnitude 1844674407370955161 a digit 5 still fits and gives
    // the maximum, while a digit 6 sets overflow. The flag stays set whatever digits follow.
    if (magnitude > (kLimit - digit) / 10) {
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
    ++position;
  }
  if (position < text.size()) {
    const char next = text[position];
    if (next == '.' || next == 'e' || next == 'E') {
      error = "a non-integer number is not admitted";
      return std::nullopt;
    }
  }
  // The negative range reaches one further than the positive: -9223372036854775808 is admitted,
  // -9223372036854775809 is not.
  if (overflow || (negative && magnitude > kSignedMaximum + 1)) {
    error = "integer out of range";
    return std::nullopt;
  }
  // Subtracting in unsigned arithmetic avoids negating a signed value, which would overflow for
  // the smallest integer: its magnitude 2^63 maps to itself and converts to the minimum.
  if (negative) return Value(static_cast<std::int64_t>(0 - magnitude));
  return Value::Unsigned(magnitude);
}

// Returns the decoded text as its own string, with position just past the closing quote.
// ParseObject relies on the test for an opening quote to refuse keys that are not strings.
std::optional<std::string> Parser::ParseString() {
  if (position >= text.size() || text[position] != '"') {
    error = "expected a string";
    return std::nullopt;
  }
  ++position;
  std::string result;
  const std::size_t size = text.size();
  const char* const bytes = text.data();
  while (true) {
    // Copy the run of plain bytes up to the next quote or backslash at once.
    const std::size_t run_start = position;
    while (position < size && bytes[position] != '"' && bytes[position] != '\\') ++position;
    result.append(bytes + run_start, position - run_start);
    if (position >= size) {
      error = "unterminated string";
      return std::nullopt;
    }
    if (bytes[position] == '"') {
      ++position;
      return result;
    }
    ++position;  // the backslash
    if (position >= size) {
      error = "unterminated string";
      return std::nullopt;
    }
    const char escaped = bytes[position++];
    switch (escaped) {
      case '"': result.push_back('"'); break;
      case '\\': result.push_back('\\'); break;
      case '/': result.push_back('/'); break;
      case 'b': result.push_back('\b'); break;
      case 'f': result.push_back('\f'); break;
      case 'n': result.push_back('\n'); break;
      case 'r': result.push_back('\r'); break;
      case 't': result.push_back('\t'); break;
      case 'u': {
        // Position is at most size here, so the subtraction cannot wrap, and the loop below may
        // index four bytes ahead without further tests.
        if (size - position < 4) {
          error = "truncated unicode escape";
          return std::nullopt;
        }
        int code = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = HexDigitValue(bytes[position + i]);
          if (digit < 0) {
            error = "bad unicode escape";
            return std::nullopt;
          }
          code = code * 16 + digit;
        }
        // No UTF-8 is made: only single bytes of ASCII come from an escape.
        if (code >= 0x80) {
          error = "unsupported unicode escape";
          return std::nullopt;
        }
        position += 4;
        result.push_back(static_cast<char>(code));
        break;
      }
      default: error = "unrecognized escape"; return std::nullopt;
    }
  }
}

std::optional<Value> Parser::ParseArray() {
  // The depth counts the arrays and objects open around this point, in one counter shared with
  // ParseObject. It limits how deep the calls recurse on hostile or broken input. Successful
  // returns lower it again; error returns do not, since a failure ends the whole parse.
  if (depth >= kMaxNestingDepth) {
    error = "nesting deeper than 256 levels";
    return std::nullopt;
  }
  ++depth;
  ++position;  // '['
  auto elements = std::make_shared<Elements>();
  SkipSpace();
  if (position >= text.size()) {
    error = "unterminated array";
    return std::nullopt;
  }
  // The empty array is settled before the loop. Inside the loop a value must follow, so in "[1,]"
  // the closing bracket reaches ParseValue and is refused.
  if (text[position] == ']') {
    ++position;
    --depth;
    return Value(std::move(elements));
  }
  elements->reserve(kFirstCapacity);
  while (true) {
    SkipSpace();
    std::optional<Value> element = ParseValue();
    if (!element) return std::nullopt;
    elements->push_back(std::move(*element));
    SkipSpace();
    if (position >= text.size()) {
      error = "expected a comma or a closing bracket";
      return std::nullopt;
    }
    const char next = text[position];
    if (next == ']') {
      ++position;
      --depth;
      return Value(std::move(elements));
    }
    if (next != ',') {
      error = "expected a comma or a closing bracket";
      return std::nullopt;
    }
    ++position;
    // A text that ends right after a comma is reported as an unterminated array, not with
    // ParseValue's message about the end of the record.
    if (position >= text.size()) {
      error = "unterminated array";
      return std::nullopt;
    }
  }
}

std::optional<Value> Parser::ParseObject() {
  if (depth >= kMaxNestingDepth) {
    error = "nesting deeper than 256 levels";
    return std::nullopt;
  }
  ++depth;
  ++position;  // '{'
  auto members = std::make_shared<Members>();
  // The comparator keeps a raw pointer to the member list, which stays at one address while its
  // storage grows, as the shared pointer owns it on the heap. The set remains empty for small
  // objects.
  std::set<std::size_t, KeyOrder> seen(KeyOrder{members.get()});
  SkipSpace();
  if (position >= text.size()) {
    error = "unterminated object";
    return std::nullopt;
  }
  // As with arrays, "{}" is accepted only here: after a comma the loop demands a key, so a
  // trailing comma is refused.
  if (text[position] == '}') {
    ++position;
    --depth;
    return Value(std::move(members));
  }
  members->reserve(kFirstCapacity);
  while (true) {
    SkipSpace();
    std::optional<std::string> key = ParseString();
    if (!key) return std::nullopt;
    // The key is refused before its colon is looked for. It joins the set
    // once appended; any failure in between ends the parse anyway.
    bool repeated = false;
    // Up to 16 members are compared one by one, which covers the check of the 17th key. From the
    // 18th key on, the set holds all earlier members and is searched instead.
    if (members->size() <= kLinearKeySearchLimit) {
      for (const auto& member : *members) {
        if (member.first == *key) {
          repeated = true;
          break;
        }
      }
    } else {
      repeated = seen.find(std::string_view(*key)) != seen.end();
    }
    if (repeated) {
      error = "duplicate key " + *key;
      return std::nullopt;
    }
    SkipSpace();
    if (position >= text.size() || text[position] != ':') {
      error = "expected a colon after a key";
      return std::nullopt;
    }
    ++position;
    SkipSpace();
    std::optional<Value> value = ParseValue();
    if (!value) return std::nullopt;
    members->emplace_back(std::move(*key), std::move(*value));
    if (members->size() > kLinearKeySearchLimit) {
      // Runs once, when the 17th member has been appended: indices 0 to 15 are entered here and 16
      // by the insert after it. Later members add just their own index. The end hint speeds up
      // keys that arrive in sorted order and does not affect the result for others.
      if (seen.empty()) {
        for (std::size_t i = 0; i + 1 < members->size(); ++i) seen.insert(seen.end(), i);
      }
      seen.insert(members->size() - 1);
    }
    SkipSpace();
    if (position >= text.size()) {
      error = "expected a comma or a closing brace";
      return std::nullopt;
    }
    const char next = text[position];
    if (next == '}') {
      ++position;
      --depth;
      return Value(std::move(members));
    }
    if (next != ',') {
      error = "expected a comma or a closing brace";
      return std::nullopt;
    }
    ++position;
    if (position >= text.size()) {
      error = "unterminated object";
      return std::nullopt;
    }
  }
}

std::optional<Value> ParseDocument(std::string_view text, std::string* error) {
  Parser parser{text};
  std::optional<Value> value = parser.Parse();
  // The message is moved out only on failure; after a success the caller's string is left as it
  // was.
  if (!value && error != nullptr) *error = std::move(parser.error);
  return value;
}

std::string Write(const Value& value) {
  // Iterative, with an explicit stack of open lists: a value built in code
  // may nest far deeper than the reader admits, and writing it must not
  // exhaust the call stack. (A list that contains itself never ends.)
  struct Open {
    const Members* members;    // the object being written, or
    const Elements* elements;  // the array being written
    std::size_t next;          // index of the next member or element
  };
  std::string out;
  std::vector<Open> stack;
  // Writes a scalar or an empty list completely, but for a filled list just the opening bracket,
  // leaving its entries to the loop below. A list whose pointer is null is written as empty.
  const auto begin = [&](const Value& v) {
    if (v.data.index() == kObjectIndex) {
      const auto& members = std::get<kObjectIndex>(v.data);
      if (!members || members->empty()) {
        out += "{}";
      } else {
        out.push_back('{');
        stack.push_back({members.get(), nullptr, 0});
      }
    } else if (v.data.index() == kArrayIndex) {
      const auto& elements = std::get<kArrayIndex>(v.data);
      if (!elements || elements->empty()) {
        out += "[]";
      } else {
        out.push_back('[');
        stack.push_back({nullptr, elements.get(), 0});
      }
    } else {
      AppendScalar(out, v);
    }
  };
  begin(value);
  // Each turn writes one entry of the innermost open list or closes it. For {"a":[1]} the turns
  // append "a":[ then 1 then ] and finally }.
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.members != nullptr) {
      if (top.next == top.members->size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      const auto& member = (*top.members)[top.next++];
      AppendQuoted(out, member.first);
      out.push_back(':');
      begin(member.second);  // may grow the stack: `top` is not used after
    } else {
      if (top.next == top.elements->size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      // The index has advanced before begin runs, so the list resumes at the following entry even
      // if the stack's storage moves.
      begin((*top.elements)[top.next++]);
    }
  }
  return out;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

// Starts an entry of the innermost open list: a comma if the list already has one, then the line
// break of the indented layout. The value methods add no separator themselves, so in an array
// Element must come before each value: BeginArray, Element, Integer(1), Element, Integer(2),
// EndArray gives [1,2] when not indented. Outside any list it does nothing.
StreamWriter& StreamWriter::Element() {
  if (filled_.empty()) return *this;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  NewLine();
  return *this;
}

// Calls Element itself, so a member needs no separate call; exactly one value should follow.
StreamWriter& StreamWriter::Key(std::string_view key) {
  Element();
  AppendQuoted(out_, key);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  return *this;
}

StreamWriter& StreamWriter::BeginObject() {
  Open('{');
  return *this;
}

StreamWriter& StreamWriter::EndObject() {
  Close('}');
  return *this;
}

StreamWriter& StreamWriter::BeginArray() {
  Open('[');
  return *this;
}

StreamWriter& StreamWriter::EndArray() {
  Close(']');
  return *this;
}

StreamWriter& StreamWriter::Text(std::string_view value) {
  AppendQuoted(out_, value);
  return *this;
}

StreamWriter& StreamWriter::Integer(std::int64_t value) {
  AppendDecimal(out_, value);
  return *this;
}

StreamWriter& StreamWriter::Unsigned(std::uint64_t value) {
  AppendDecimal(out_, value);
  return *this;
}

StreamWriter& StreamWriter::Flag(bool value) {
  out_ += value ? "true" : "false";
  return *this;
}

StreamWriter& StreamWriter::Null() {
  out_ += "null";
  return *this;
}

// The text goes in as it stands, neither checked nor indented again, so the caller must pass one
// complete JSON value.
StreamWriter& StreamWriter::Raw(std::string_view json) {
  out_ += json;
  return *this;
}

void StreamWriter::Open(char bracket) {
  out_ += bracket;
  // The new list has no entries yet. The number of flags also serves as the indentation level.
  filled_.push_back(false);
}

void StreamWriter::Close(char bracket) {
  const bool filled = !filled_.empty() && filled_.back();
  // Dropped before the line break so that the closing bracket is indented like the line that
  // opened the list. A list without entries gets no break and stays as [] or {}.
  if (!filled_.empty()) filled_.pop_back();
  if (filled) NewLine();
  out_ += bracket;
}

void StreamWriter::NewLine() {
  if (layout_ != Layout::Indented) return;
  out_ += '\n';
  out_.append(2 * filled_.size(), ' ');
}

// Empty text means no member yet, so the first key brings the opening brace and later ones a
// comma. Repeated keys are not noticed here, though the Parser would refuse the result.
ObjectWriter& ObjectWriter::Key(std::string_view key) {
  text.push_back(text.empty() ? '{' : ',');
  AppendQuoted(text, key);
  text.push_back(':');
  return *this;
}

ObjectWriter& ObjectWriter::Text(std::string_view key, std::string_view value) {
  Key(key);
  AppendQuoted(text, value);
  return *this;
}

ObjectWriter& ObjectWriter::Integer(std::string_view key, std::int64_t value) {
  Key(key);
  AppendDecimal(text, value);
  return *this;
}

ObjectWriter& ObjectWriter::Flag(std::string_view key, bool value) {
  Key(key);
  text += value ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::Raw(std::string_view key, std::string_view json) {
  Key(key);
  text.append(json);
  return *this;
}

ObjectWriter& ObjectWriter::Texts(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  text.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text.push_back(',');
    AppendQuoted(text, values[i]);
  }
  text.push_back(']');
  return *this;
}

// Adds the closing brace to a copy, leaving text open, so further members can be added after a
// call.
std::string ObjectWriter::Str() const {
  if (text.empty()) return "{}";
  std::string object;
  object.reserve(text.size() + 1);
  object += text;
  object.push_back('}');
  return object;
}

// Searches in order and returns the first match, or null. The pointer leads into the member list
// and is good only until that list changes or ends.
const Value* Find(const Members& members, std::string_view key) {
  for (const auto& member : members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

std::optional<std::string> TextField(const Members& members, std::string_view key) {
  const Value* value = Find(members, key);
  if (value == nullptr || value->data.index() != kTextIndex) return std::nullopt;
  return std::get<kTextIndex>(value->data);
}

// Refuses numbers above the signed maximum, whose stored bits would come out negative:
// 18446744073709551615 would read as -1. UnsignedField accepts those and refuses negative ones.
std::optional<std::int64_t> IntegerField(const Members& members, std::string_view key) {
  const Value* value = Find(members, key);
  if (value == nullptr || value->data.index() != kIntegerIndex || value->unsigned_literal) return std::nullopt;
  return std::get<kIntegerIndex>(value->data);
}

std::optional<std::uint64_t> UnsignedField(const Members& members, std::string_view key) {
  const Value* value = Find(members, key);
  if (value == nullptr) return std::nullopt;
  return value->AsUnsigned();
}

std::optional<bool> FlagField(const Members& members, std::string_view key) {
  const Value* value = Find(members, key);
  if (value == nullptr || value->data.index() != kBooleanIndex) return std::nullopt;
  return std::get<kBooleanIndex>(value->data);
}

// All or nothing: one element that is not text refuses the whole field. An empty array gives an
// empty vector, which callers can tell from the nullopt of an absent field.
std::optional<std::vector<std::string>> TextsField(const Members& members, std::string_view key) {
  const Value* value = Find(members, key);
  if (value == nullptr || value->data.index() != kArrayIndex) return std::nullopt;
  const auto& elements = std::get<kArrayIndex>(value->data);
  if (!elements) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(elements->size());
  for (const Value& element : *elements) {
    if (element.data.index() != kTextIndex) return std::nullopt;
    texts.push_back(std::get<kTextIndex>(element.data));
  }
  return texts;
}

}  // namespace router::json
