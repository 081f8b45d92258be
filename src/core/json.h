#pragma once

// The system's one JSON facility: a value type, a strict reader of a small
// dialect (integers only, ASCII-only \u escapes, no repeated keys, the four
// JSON blanks), a compact writer, a builder for flat objects and typed
// lookups of object members. Every program carries the same code, so a text
// that one writes, the others read.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace router::json {

struct Value;

// An object's members in the order read or appended; a list built in code
// may repeat a key, a list made by the reader never does.
using Members = std::vector<std::pair<std::string, Value>>;
// An array's elements in order.
using Elements = std::vector<Value>;

// Alternative indices of Value::data; callers test these.
inline constexpr std::size_t kNullIndex = 0;
inline constexpr std::size_t kBooleanIndex = 1;
inline constexpr std::size_t kIntegerIndex = 2;
inline constexpr std::size_t kTextIndex = 3;
inline constexpr std::size_t kObjectIndex = 4;
inline constexpr std::size_t kArrayIndex = 5;

// The reader refuses documents nested deeper than this, so that hostile
// input cannot exhaust the stack of its recursive descent.
inline constexpr std::size_t kMaxNestingDepth = 256;

// A JSON value. Texts are owned and copied with the Value; member and
// element lists are shared: copies refer to the same list (atomic counts),
// a move hands the reference over and leaves the source without a list. A
// list pointer may be null (an absent list), which reads like an empty one.
struct Value {
  using Data = std::variant<std::monostate,            // 0 null
                            bool,                      // 1 boolean
                            std::int64_t,              // 2 integer
                            std::string,               // 3 text, any bytes
                            std::shared_ptr<Members>,  // 4 object
                            std::shared_ptr<Elements>  // 5 array
                            >;

  Data data;
  // Set on an integer whose literal lies from 2^63 to 2^64-1: `data` holds
  // its 64 bits and Write writes the unsigned digits back, so such numbers
  // (hashes, seeds) survive a round trip. Make them with Unsigned(); a
  // direct assignment to `data` does not clear it, a Value assignment does.
  bool unsigned_literal = false;

  Value() = default;
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;
  // Moves are compiled out of line: inlined into callers, g++ 12 reports a
  // string inside the variant as maybe-uninitialized, breaking -Werror.
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  ~Value() = default;
  Value(std::nullptr_t) {}
  // Templates keep a pointer or an int from silently choosing the boolean.
  template <typename T>
    requires std::same_as<T, bool>
  Value(T flag) : data(std::in_place_index<kBooleanIndex>, flag) {}
  // Unsigned 64-bit numbers are left out on purpose: use Unsigned().
  template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
             (std::signed_integral<T> || sizeof(T) < sizeof(std::int64_t)))
  Value(T number) : data(std::in_place_index<kIntegerIndex>, static_cast<std::int64_t>(number)) {}
  Value(std::string text) : data(std::in_place_index<kTextIndex>, std::move(text)) {}
  Value(std::string_view text) : data(std::in_place_index<kTextIndex>, text) {}
  Value(const char* text) : data(std::in_place_index<kTextIndex>, text) {}
  Value(std::shared_ptr<Members> members) : data(std::in_place_index<kObjectIndex>, std::move(members)) {}
  Value(std::shared_ptr<Elements> elements) : data(std::in_place_index<kArrayIndex>, std::move(elements)) {}

  // An integer written with unsigned digits when it exceeds 2^63-1.
  [[nodiscard]] static Value Unsigned(std::uint64_t number);

  [[nodiscard]] std::size_t Index() const { return data.index(); }
  // An integer from 2^63 to 2^64-1 (see unsigned_literal).
  [[nodiscard]] bool IsUnsignedLiteral() const { return unsigned_literal && data.index() == kIntegerIndex; }
  // The integer read as unsigned: an unsigned literal, or a signed integer
  // that is not negative; nothing otherwise.
  [[nodiscard]] std::optional<std::uint64_t> AsUnsigned() const;
};

// The reader's state over one text; serves one parse. The text is the
// caller's and must outlive the parse; the Values made own their bytes.
struct Parser {
  std::string_view text;
  std::size_t position = 0;  // next byte to read; only moves forward
  std::string error{};       // the failure that ended the parse
  std::size_t depth = 0;     // arrays and objects open at the position

  // The whole text as one value, blanks allowed around it.
  [[nodiscard]] std::optional<Value> Parse();

  // The steps: each starts at the position, advances past what it read and
  // on failure sets the error.
  [[nodiscard]] std::optional<Value> ParseValue();
  [[nodiscard]] std::optional<Value> ParseArray();   // on '['
  [[nodiscard]] std::optional<Value> ParseObject();  // on '{'
  [[nodiscard]] std::optional<std::string> ParseString();  // on '"'
  [[nodiscard]] std::optional<Value> ParseNumber();
  // `value` when the text at the position is exactly `literal`.
  [[nodiscard]] std::optional<Value> ParseLiteral(std::string_view literal, Value value);
  void SkipSpace();
};

// Parses a whole document. On failure returns nothing and, when `error` is
// not null, sets it to the message; on success leaves `error` untouched.
[[nodiscard]] std::optional<Value> ParseDocument(std::string_view text, std::string* error);

// The compact JSON text of a value: no blanks, members and repeated keys
// as the list holds them, an absent list as "{}" or "[]". Any depth: the
// writer keeps its own stack instead of recursing. (Destroying a value
// does recurse, once per level.)
[[nodiscard]] std::string Write(const Value& value);

// The text as a JSON string, quotes included.
[[nodiscard]] std::string Quote(std::string_view text);

// Builds a flat object member by member. Keys are not checked; `Raw` copies
// JSON text that the caller vouches for.
struct ObjectWriter {
  std::string text;  // written so far: empty, or '{' and the members

  ObjectWriter& Key(std::string_view key);
  ObjectWriter& Text(std::string_view key, std::string_view value);
  ObjectWriter& Integer(std::string_view key, std::int64_t value);
  ObjectWriter& Flag(std::string_view key, bool value);
  ObjectWriter& Raw(std::string_view key, std::string_view json);
  ObjectWriter& Texts(std::string_view key, const std::vector<std::string>& values);
  // The object as it stands; members may still be appended afterwards.
  [[nodiscard]] std::string Str() const;
};

// Writes a document as it goes, for records and reports written straight
// into their text rather than built as a Value first. Key names the member
// the next value is written to, Element places the next value in the open
// array (or at the top of the text); commas are put where they belong.
// Compact is Write's layout; Indented puts every member and element on a
// line of its own, two blanks a level, ": " after a key, and an empty object
// or array as "{}" or "[]". Nothing is checked: the caller keeps the
// containers balanced and gives each value a key or an element.
class StreamWriter {
 public:
  enum class Layout : std::uint8_t { Compact, Indented };

  StreamWriter(std::string& out, Layout layout) : out_(out), layout_(layout) {}

  StreamWriter& Key(std::string_view key);
  StreamWriter& Element();
  StreamWriter& BeginObject();
  StreamWriter& EndObject();
  StreamWriter& BeginArray();
  StreamWriter& EndArray();
  StreamWriter& Text(std::string_view value);
  StreamWriter& Integer(std::int64_t value);
  StreamWriter& Unsigned(std::uint64_t value);
  StreamWriter& Flag(bool value);
  StreamWriter& Null();
  // JSON text the caller vouches for.
  StreamWriter& Raw(std::string_view json);

 private:
  void Open(char bracket);
  void Close(char bracket);
  void NewLine();

  std::string& out_;
  Layout layout_;
  std::vector<bool> filled_;  // per open container: something is in it
};

// Lookups look at the first member with the key only, and convert nothing.
[[nodiscard]] const Value* Find(const Members& members, std::string_view key);
[[nodiscard]] std::optional<std::string> TextField(const Members& members, std::string_view key);
// Nothing for an unsigned literal: it does not fit a signed integer.
[[nodiscard]] std::optional<std::int64_t> IntegerField(const Members& members, std::string_view key);
// The member read with Value::AsUnsigned.
[[nodiscard]] std::optional<std::uint64_t> UnsignedField(const Members& members, std::string_view key);
[[nodiscard]] std::optional<bool> FlagField(const Members& members, std::string_view key);
// A present array holding texts only (an empty array gives an empty list).
[[nodiscard]] std::optional<std::vector<std::string>> TextsField(const Members& members, std::string_view key);

}  // namespace router::json
