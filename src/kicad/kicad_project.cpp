#include "kicad/kicad_project.h"

#include <charconv>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
// libstdc++ 12's <regex> trips -Wmaybe-uninitialized inside its own
// std::function copies at -O2, a false positive that -Werror would turn into
// a failed build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <system_error>

#include "core/platform.h"

namespace router::kicad {

// Compiled net-class expressions by pattern text; an invalid pattern is kept
// as "no expression" so it is refused once, not on every lookup.
class NetClassPatternCache {
 public:
  using Compiled = std::shared_ptr<const std::optional<std::regex>>;

  template <typename Compile>
  Compiled Find(std::string_view pattern, Compile compile) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = compiled_.find(pattern);
    if (found != compiled_.end()) return found->second;
    Compiled made = std::make_shared<const std::optional<std::regex>>(compile(pattern));
    compiled_.emplace(std::string(pattern), made);
    return made;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Compiled, std::less<>> compiled_;
};

std::shared_ptr<NetClassPatternCache> MakeNetClassPatternCache() {
  return std::make_shared<NetClassPatternCache>();
}

namespace {

using routing::RoutingIssue;

// ---------------------------------------------------------------------------
// The project file's JSON. KiCad writes lengths as fractional millimetres,
// which the system's integer-only JSON facility does not read, hence this
// small reader with doubles.

constexpr std::size_t kMaxJsonDepth = 64;

struct Value {
  enum Kind : int { kNull = 0, kBoolean = 1, kNumber = 2, kString = 3, kObject = 4, kArray = 5 };

  int kind = kNull;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<std::pair<std::string, Value>> members;  // repeated keys kept
  std::vector<Value> items;

  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  ~Value() = default;
};

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Parser {
  std::size_t length = 0;
  const char* bytes = nullptr;
  std::size_t position = 0;

  bool AtEnd() const { return position >= length; }
  char Peek() const { return bytes[position]; }

  void SkipBlanks() {
    while (!AtEnd() && IsJsonBlank(Peek())) ++position;
  }

  std::optional<Value> ParseValue(std::size_t depth) {
    if (depth > kMaxJsonDepth || AtEnd()) return std::nullopt;
    const char c = Peek();
    if (c == '"') {
      std::optional<std::string> text = ParseString();
      if (!text) return std::nullopt;
      Value value;
      value.kind = Value::kString;
      value.text = std::move(*text);
      return value;
    }
    if (c == '[') return ParseArray(depth);
    if (c == '{') return ParseObject(depth);
    if (c == 't') return ParseWord("true", Value::kBoolean, true);
    if (c == 'f') return ParseWord("false", Value::kBoolean, false);
    if (c == 'n') return ParseWord("null", Value::kNull, false);
    return ParseNumber();
  }

  std::optional<std::string> ParseString() {
    if (AtEnd() || Peek() != '"') return std::nullopt;
    ++position;
    std::string text;
    while (!AtEnd()) {
      const char c = bytes[position++];
      if (c == '"') return text;
      if (c != '\\') {
        text += c;
        continue;
      }
      if (AtEnd()) return std::nullopt;
      const char escaped = bytes[position++];
      switch (escaped) {
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
          // Kept as written: nothing this reader looks up needs the code point.
          if (length - position < 4) return std::nullopt;
          for (std::size_t i = 0; i < 4; ++i) {
            if (!IsHexDigit(bytes[position + i])) return std::nullopt;
          }
          text += "\\u";
          text.append(bytes + position, 4);
          position += 4;
          break;
        }
        default: text += escaped; break;
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<Value> ParseArray(std::size_t depth) {
    ++position;
    Value value;
    value.kind = Value::kArray;
    SkipBlanks();
    if (!AtEnd() && Peek() == ']') {
      ++position;
      return value;
    }
    while (true) {
      SkipBlanks();
      std::optional<Value> item = ParseValue(depth + 1);
      if (!item) return std::nullopt;
      value.items.push_back(std::move(*item));
      SkipBlanks();
      if (AtEnd()) return std::nullopt;
      const char c = bytes[position++];
      if (c == ']') return value;
      if (c != ',') return std::nullopt;
    }
  }

  std::optional<Value> ParseObject(std::size_t depth) {
    ++position;
    Value value;
    value.kind = Value::kObject;
    SkipBlanks();
    if (!AtEnd() && Peek() == '}') {
      ++position;
      return value;
    }
    while (true) {
      SkipBlanks();
      std::optional<std::string> key = ParseString();
      if (!key) return std::nullopt;
      SkipBlanks();
      if (AtEnd() || Peek() != ':') return std::nullopt;
      ++position;
      SkipBlanks();
      std::optional<Value> member = ParseValue(depth + 1);
      if (!member) return std::nullopt;
      value.members.emplace_back(std::move(*key), std::move(*member));
      SkipBlanks();
      if (AtEnd()) return std::nullopt;
      const char c = bytes[position++];
      if (c == '}') return value;
      if (c != ',') return std::nullopt;
    }
  }

  // What follows the word is left to the caller: trailing letters fail as
  // unexpected content.
  std::optional<Value> ParseWord(std::string_view word, int kind, bool truth) {
    if (std::string_view(bytes + position, length - position).substr(0, word.size()) != word) {
      return std::nullopt;
    }
    position += word.size();
    Value value;
    value.kind = kind;
    value.boolean = truth;
    return value;
  }

  // Looser than JSON on purpose (leading zeros, "+5", ".5", "5."), as KiCad
  // files have been seen to need; exponents need digits.
  std::optional<Value> ParseNumber() {
    const std::size_t start = position;
    if (Peek() == '+' || Peek() == '-') {
      ++position;
      if (AtEnd()) return std::nullopt;
    }
    std::size_t digits = 0;
    while (!AtEnd() && IsDigit(Peek())) {
      ++position;
      ++digits;
    }
    if (!AtEnd() && Peek() == '.') {
      ++position;
      while (!AtEnd() && IsDigit(Peek())) {
        ++position;
        ++digits;
      }
    }
    if (digits == 0) return std::nullopt;
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++position;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++position;
      std::size_t exponent_digits = 0;
      while (!AtEnd() && IsDigit(Peek())) {
        ++position;
        ++exponent_digits;
      }
      if (exponent_digits == 0) return std::nullopt;
    }
    const char* first = bytes + start;
    const char* last = bytes + position;
    if (*first == '+') ++first;  // from_chars takes a minus sign only
    double number = 0.0;
    const auto [end, error] = std::from_chars(first, last, number, std::chars_format::general);
    if (error != std::errc() || end != last) return std::nullopt;
    Value value;
    value.kind = Value::kNumber;
    value.number = number;
    return value;
  }
};

std::optional<Value> ParseDocument(std::string_view text) {
  Parser parser{text.size(), text.data(), 0};
  parser.SkipBlanks();
  std::optional<Value> value = parser.ParseValue(0);
  if (!value) return std::nullopt;
  parser.SkipBlanks();
  if (!parser.AtEnd()) return std::nullopt;
  return value;
}

// The first member with this key, byte for byte; none for a non-object.
const Value* Member(const Value* object, std::string_view key) {
  if (object == nullptr || object->kind != Value::kObject) return nullptr;
  for (const auto& [name, value] : object->members) {
    if (name == key) return &value;
  }
  return nullptr;
}

const std::string* StringMember(const Value* object, std::string_view key) {
  const Value* value = Member(object, key);
  return value != nullptr && value->kind == Value::kString ? &value->text : nullptr;
}

// No board coordinate lies beyond this many nanometres, so no length the
// router keeps to may be longer.
constexpr double kLongestLengthNm = 2147483647.0;

// Millimetres to nanometres; zero, negative, non-numbers and lengths longer
// than any board are absent.
std::optional<std::int64_t> PositiveNanometres(const Value* value) {
  if (value == nullptr || value->kind != Value::kNumber) return std::nullopt;
  const double nanometres = value->number * 1000000.0;
  if (!std::isfinite(nanometres) || nanometres < 0.0 || nanometres > kLongestLengthNm) return std::nullopt;
  const std::int64_t rounded = std::llround(nanometres);
  if (rounded <= 0) return std::nullopt;
  return rounded;
}

// ---------------------------------------------------------------------------
// The project document.

RoutingIssue Issue(std::string_view code, std::string detail) {
  return RoutingIssue{std::string(code), std::move(detail)};
}

RoutingIssue Malformed() { return Issue("PROJECT_MALFORMED", "the project file is not valid JSON"); }

void RaiseToMinimum(std::optional<std::int64_t>* value, const std::optional<std::int64_t>& minimum,
                    const std::string& label, std::vector<RoutingIssue>* report) {
  if (!value->has_value() || !minimum.has_value() || **value >= *minimum) return;
  if (report != nullptr) {
    report->push_back(Issue("PROJECT_MINIMUM_RAISED", label + " " + std::to_string(**value) +
                                                          " nm is under the board setup's minimum " +
                                                          std::to_string(*minimum) + " nm and is raised to it"));
  }
  *value = minimum;
}

void ReadMinimums(const Value& document, ProjectRules* rules) {
  const Value* limits = Member(Member(Member(&document, "board"), "design_settings"), "rules");
  rules->min_clearance = PositiveNanometres(Member(limits, "min_clearance"));
  rules->min_track_width = PositiveNanometres(Member(limits, "min_track_width"));
  rules->min_via_diameter = PositiveNanometres(Member(limits, "min_via_diameter"));
  rules->min_hole_to_hole = PositiveNanometres(Member(limits, "min_hole_to_hole"));
  rules->min_hole_clearance = PositiveNanometres(Member(limits, "min_hole_clearance"));
  rules->min_copper_edge_clearance = PositiveNanometres(Member(limits, "min_copper_edge_clearance"));
}

// Entries of a pattern or assignment list, skipped ones included.
std::size_t EntryCount(const Value* list) {
  if (list == nullptr) return 0;
  if (list->kind == Value::kArray) return list->items.size();
  if (list->kind == Value::kObject) return list->members.size();
  return 0;
}

std::string NumberText(double number) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << number;
  return text.str();
}

// The text with quotes, backslashes and bytes below 0x20 escaped as JSON
// writes them, so that it stays on its line.
void AppendEscaped(std::string& out, const std::string& text) {
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
}

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  AppendEscaped(out, text);
  out += '"';
}

// A value as compact JSON text, for a user to find it in the file.
void AppendJson(std::string& out, const Value& value) {
  switch (value.kind) {
    case Value::kNull:
      out += "null";
      return;
    case Value::kBoolean:
      out += value.boolean ? "true" : "false";
      return;
    case Value::kNumber:
      out += NumberText(value.number);
      return;
    case Value::kString:
      AppendJsonString(out, value.text);
      return;
    case Value::kObject:
      out += '{';
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        AppendJsonString(out, value.members[i].first);
        out += ':';
        AppendJson(out, value.members[i].second);
      }
      out += '}';
      return;
    default:
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        AppendJson(out, value.items[i]);
      }
      out += ']';
      return;
  }
}

// Long enough for any length a project writes, short enough for a line.
constexpr std::size_t kValueTextLimit = 40;

std::string ValueText(const Value& value) {
  std::string text;
  AppendJson(text, value);
  if (text.size() <= kValueTextLimit) return text;
  // Cut at a character's first byte, so no UTF-8 sequence is split.
  std::size_t cut = kValueTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// Why a length the project states is not taken: its code, the words after
// its name in the finding, and the reason alone.
struct NotTakenReason {
  std::string_view code;
  std::string words;
  std::string why;
};

// None when the value is taken or the project leaves it out (a null is
// left out too).
std::optional<NotTakenReason> NotTaken(const Value* value) {
  if (value == nullptr || value->kind == Value::kNull || PositiveNanometres(value)) return std::nullopt;
  if (value->kind != Value::kNumber) {
    static constexpr std::array<std::string_view, 6> kKinds = {"", "true or false", "", "a text", "an object",
                                                               "a list"};
    const std::string_view kind = kKinds[static_cast<std::size_t>(value->kind)];
    return NotTakenReason{"PROJECT_VALUE_NOT_A_NUMBER", " is " + std::string(kind) + ", not a number of millimetres,",
                          "not a number of millimetres"};
  }
  const std::string number = NumberText(value->number);
  if (std::isfinite(value->number) && value->number * 1000000.0 <= kLongestLengthNm) {
    return NotTakenReason{"PROJECT_VALUE_NOT_POSITIVE", " of " + number + " mm is not above 0", "not above 0 mm"};
  }
  const std::string longest = "longer than any board (2147.483647 mm at most)";
  return NotTakenReason{"PROJECT_VALUE_TOO_LARGE", " of " + number + " mm is " + longest, longest};
}

ProjectValueNotTaken ValueNotTaken(const NotTakenReason& reason, std::string key, const Value& value,
                                   std::string_view setting, std::string_view label) {
  return ProjectValueNotTaken{std::string(reason.code), std::move(key), ValueText(value), reason.why,
                              std::string(setting),     std::string(label)};
}

// A class value written as 0 (KiCad 4 boards carried forward often have a
// Default clearance of 0), one of the wrong kind or one longer than any
// board is no length the router can route at: it is not taken, and the
// note says which value the run uses instead.
void NoteValuesNotTaken(const Value& entry, const std::string& class_name, ProjectRules* rules,
                        std::vector<ProjectValueNotTaken>* not_taken) {
  static constexpr std::array<std::array<std::string_view, 3>, 4> kValues = {{
      {"track_width", "track width", "trace_width"},
      {"clearance", "clearance", "clearance"},
      {"via_diameter", "via diameter", "via_diameter"},
      {"via_drill", "via drill", "via_drill"},
  }};
  for (const auto& [key, label, setting] : kValues) {
    const Value* value = Member(&entry, key);
    const auto why = NotTaken(value);
    if (!why) continue;
    rules->unsupported.push_back(Issue(why->code, "class " + class_name + "'s " + std::string(label) + why->words +
                                                      " and is not taken; the run's own " + std::string(label) +
                                                      " applies"));
    std::string where = "net_settings.classes[";
    AppendEscaped(where, class_name);
    where += "]." + std::string(key);
    not_taken->push_back(ValueNotTaken(*why, std::move(where), *value, setting, label));
  }
}

// The same for the board setup's minimums, but for those of 0 or below:
// KiCad writes 0 for a minimum the board does not set. One not taken holds
// nothing up.
void NoteMinimumsNotTaken(const Value& document, ProjectRules* rules, std::vector<ProjectValueNotTaken>* not_taken) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMinimums = {{
      {"min_clearance", "minimum clearance"},
      {"min_track_width", "minimum track width"},
      {"min_via_diameter", "minimum via diameter"},
      {"min_hole_to_hole", "minimum hole-to-hole distance"},
      {"min_hole_clearance", "minimum hole clearance"},
      {"min_copper_edge_clearance", "minimum copper-to-edge clearance"},
  }};
  const Value* limits = Member(Member(Member(&document, "board"), "design_settings"), "rules");
  for (const auto& [key, label] : kMinimums) {
    const Value* value = Member(limits, key);
    const auto why = NotTaken(value);
    if (!why || why->code == "PROJECT_VALUE_NOT_POSITIVE") continue;
    rules->unsupported.push_back(
        Issue(why->code, "the board setup's " + std::string(label) + why->words + " and is not taken"));
    not_taken->push_back(
        ValueNotTaken(*why, "board.design_settings.rules." + std::string(key), *value, std::string_view(), label));
  }
}

void ReadNetClasses(const Value& document, ProjectRules* rules, std::vector<ProjectValueNotTaken>* not_taken) {
  const Value* settings = Member(&document, "net_settings");
  const Value* classes = Member(settings, "classes");
  if (classes == nullptr || classes->kind != Value::kArray) return;

  const Value* default_entry = nullptr;
  for (const Value& entry : classes->items) {
    const std::string* name = StringMember(&entry, "name");
    if (name != nullptr && *name == "Default") {
      default_entry = &entry;
      break;
    }
  }
  if (default_entry == nullptr && !classes->items.empty()) default_entry = &classes->items.front();
  if (default_entry != nullptr) {
    const std::string* name = StringMember(default_entry, "name");
    rules->default_class = name != nullptr ? *name : std::string();
    rules->track_width = PositiveNanometres(Member(default_entry, "track_width"));
    rules->clearance = PositiveNanometres(Member(default_entry, "clearance"));
    rules->via_diameter = PositiveNanometres(Member(default_entry, "via_diameter"));
    rules->via_drill = PositiveNanometres(Member(default_entry, "via_drill"));
  }

  std::string other_names;
  std::size_t class_members = 0;
  for (const Value& entry : classes->items) {
    const std::string* name = StringMember(&entry, "name");
    if (name == nullptr) continue;
    NoteValuesNotTaken(entry, *name, rules, not_taken);
    NetClass net_class;
    net_class.name = *name;
    net_class.track_width = PositiveNanometres(Member(&entry, "track_width"));
    net_class.clearance = PositiveNanometres(Member(&entry, "clearance"));
    net_class.via_diameter = PositiveNanometres(Member(&entry, "via_diameter"));
    net_class.via_drill = PositiveNanometres(Member(&entry, "via_drill"));
    // KiCad 6 lists a class's nets in the class itself; later versions keep
    // them in "netclass_assignments". Both are explicit assignments.
    const Value* members = Member(&entry, "nets");
    if (members != nullptr && members->kind == Value::kArray) {
      for (const Value& member : members->items) {
        if (member.kind == Value::kString) rules->netclass_assignments.emplace_back(member.text, *name);
      }
      class_members += members->items.size();
    }
    rules->net_classes.push_back(std::move(net_class));
    if (&entry != default_entry) {
      if (!other_names.empty()) other_names += ", ";
      other_names += *name;
    }
  }

  const Value* patterns = Member(settings, "netclass_patterns");
  if (patterns != nullptr && patterns->kind == Value::kArray) {
    for (const Value& entry : patterns->items) {
      const std::string* pattern = StringMember(&entry, "pattern");
      const std::string* netclass = StringMember(&entry, "netclass");
      if (pattern != nullptr && netclass != nullptr) rules->netclass_patterns.push_back({*pattern, *netclass});
    }
  }

  const Value* assignments = Member(settings, "netclass_assignments");
  if (assignments != nullptr && assignments->kind == Value::kObject) {
    for (const auto& [net, target] : assignments->members) {
      if (target.kind == Value::kString) {
        rules->netclass_assignments.emplace_back(net, target.text);
      } else if (target.kind == Value::kArray && !target.items.empty() &&
                 target.items.front().kind == Value::kString) {
        rules->netclass_assignments.emplace_back(net, target.items.front().text);
      }
    }
  }

  const std::size_t entries = EntryCount(patterns) + EntryCount(assignments) + class_members;
  if (!other_names.empty() && entries > 0) {
    const std::string numbers_of = rules->default_class.empty() ? "the default" : rules->default_class;
    rules->unsupported.push_back(
        Issue("PROJECT_NET_CLASSES_UNSUPPORTED",
              "net class(es) " + other_names + " are assigned to nets (" + std::to_string(entries) +
                  " pattern(s) or assignment(s)); every net is routed and checked by " + numbers_of +
                  "'s numbers, so their own widths and clearances are not guaranteed"));
  }
}

// Project and rule files are small; a device or a file grown without bound
// beside a board is refused instead of read until memory runs out.
constexpr std::uint64_t kMaxProjectFileBytes = std::uint64_t{64} << 20;

platform::ReadResult ReadProjectFile(const std::filesystem::path& path) {
  return platform::ReadFileUpTo(path, kMaxProjectFileBytes);
}

// ---------------------------------------------------------------------------
// Net-class patterns.

// Longer patterns, and repetition bounds above this, are refused before
// compiling: project files travel between machines, and the expression
// engine's cost grows with both.
constexpr std::size_t kMaxRegexPatternBytes = 256;
constexpr std::uint64_t kMaxRegexRepeatBound = 100;
// Written out, a pattern may not grow past this many atoms; real patterns
// stay far below it.
constexpr std::uint64_t kMaxRegexExpandedSize = 2000;
// Names longer than this are matched by wildcard only.
constexpr std::size_t kMaxRegexNameBytes = 1024;

bool WildcardMatches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;  // pattern index of the last '*'
  std::size_t star_name = 0;                  // where that '*' began to absorb
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The size of the expression once its repetitions are written out, which is
// about the number of states the compiled automaton gets. The matcher walks
// chains of empty moves by recursion, so this, not the pattern's length,
// bounds its stack; nested bounds ("((a?){100}){100}") multiply it.
//
// The meter also refuses every number the compiler would read into a machine
// integer that could overflow: repetition bounds above the limit, however
// many digits they have, and back-references ("\1", "\10000..."), which
// net-class patterns never use. It reads escapes as the compiler does, so
// that no digits escape its view.
class ExpansionMeter {
 public:
  explicit ExpansionMeter(std::string_view pattern) : pattern_(pattern) {}

  // The expanded size, or none when the pattern is refused or the size
  // passes kMaxRegexExpandedSize.
  std::optional<std::uint64_t> Measure() {
    std::uint64_t size = Sequence();
    // An unmatched ')' is the compiler's to refuse; measure what follows.
    while (at_ < pattern_.size()) {
      ++at_;
      size = Add(size, Sequence());
    }
    if (refused_ || size > kMaxRegexExpandedSize) return std::nullopt;
    return size;
  }

 private:
  // Atoms up to an unmatched ')' or the end; alternatives add up.
  std::uint64_t Sequence() {
    std::uint64_t total = 0;
    while (at_ < pattern_.size() && pattern_[at_] != ')') {
      if (pattern_[at_] == '|') {
        ++at_;
        total = Add(total, 1);
        continue;
      }
      total = Add(total, Quantified(Atom()));
    }
    return total;
  }

  std::uint64_t Atom() {
    const char c = pattern_[at_++];
    if (c == '\\') {
      SkipEscape();
      return 1;
    }
    if (c == '[') {
      SkipClass();
      return 1;
    }
    if (c == '(') {
      const std::uint64_t inner = Sequence();
      if (at_ < pattern_.size()) ++at_;  // ')'
      return Add(inner, 2);
    }
    return 1;
  }

  // After a backslash, in a class or not. The compiler reads every digit
  // after "\1".."\9" as one back-reference number; "\0" is the zero byte
  // and leaves the digits after it plain. "\c" takes the next byte as its
  // letter, so "\c[" opens no class.
  void SkipEscape() {
    if (at_ >= pattern_.size()) return;
    const char c = pattern_[at_++];
    if (c >= '1' && c <= '9') refused_ = true;
    if (c == 'c' && at_ < pattern_.size()) ++at_;
  }

  // A class is one state; ']' right after '[' or '[^' closes it. A class
  // name ("[[:alpha:]]") ends it early here, which only makes the meter
  // look at more of the pattern than the compiler reads as numbers.
  void SkipClass() {
    if (at_ < pattern_.size() && pattern_[at_] == '^') ++at_;
    while (at_ < pattern_.size() && pattern_[at_] != ']') {
      if (pattern_[at_++] == '\\') SkipEscape();
    }
    if (at_ < pattern_.size()) ++at_;
  }

  std::uint64_t Quantified(std::uint64_t size) {
    while (at_ < pattern_.size()) {
      const char c = pattern_[at_];
      if (c == '*' || c == '+' || c == '?') {
        ++at_;
        size = Add(size, 2);
        continue;
      }
      if (c != '{') break;
      std::size_t j = at_ + 1;
      std::size_t digits = 0;
      const std::uint64_t low = Count(&j, &digits);
      // "{" without a number is the compiler's to refuse.
      if (digits == 0) break;
      // "{n,}" writes the atom out n times and adds a loop: one more copy.
      std::uint64_t copies = low + 1;
      if (j < pattern_.size() && pattern_[j] == ',') {
        std::size_t high_digits = 0;
        ++j;
        const std::uint64_t high = Count(&j, &high_digits);
        if (high_digits > 0) copies = std::max(low, high);
      }
      if (j >= pattern_.size() || pattern_[j] != '}') break;
      at_ = j + 1;
      size = Add(Multiply(size, copies + 1), 2);
    }
    return size;
  }

  // A run of digits from `*j`, moving `*j` past it. The value is capped just
  // above the bound limit, and a run above the limit refuses the pattern
  // whatever follows it: the compiler reads a bound before it checks that
  // the braces close.
  std::uint64_t Count(std::size_t* j, std::size_t* digits) {
    std::uint64_t value = 0;
    for (; *j < pattern_.size() && IsDigit(pattern_[*j]); ++*j) {
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(pattern_[*j] - '0'),
                                      kMaxRegexRepeatBound + 1);
      ++*digits;
    }
    if (value > kMaxRegexRepeatBound) refused_ = true;
    return value;
  }

  static std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
    return std::min<std::uint64_t>(a + b, kMaxRegexExpandedSize + 1);
  }
  static std::uint64_t Multiply(std::uint64_t a, std::uint64_t b) {
    if (a > kMaxRegexExpandedSize || b > kMaxRegexExpandedSize || a * b > kMaxRegexExpandedSize) {
      return kMaxRegexExpandedSize + 1;
    }
    return a * b;
  }

  std::string_view pattern_;
  std::size_t at_ = 0;
  bool refused_ = false;
};

std::optional<std::regex> CompilePattern(std::string_view pattern) {
  if (pattern.size() > kMaxRegexPatternBytes || !ExpansionMeter(pattern).Measure()) return std::nullopt;
  try {
    // The polynomial flag selects the executor that never backtracks (its
    // cost is linear in the name); back-references were refused above.
    return std::regex(pattern.begin(), pattern.end(),
                      std::regex::ECMAScript | std::regex_constants::__polynomial);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

bool ExpressionMatches(const std::optional<std::regex>& expression, std::string_view name) {
  if (!expression) return false;
  try {
    return std::regex_match(name.begin(), name.end(), *expression);
  } catch (const std::regex_error&) {
    return false;
  }
}

bool PatternMatches(std::string_view pattern, std::string_view name, NetClassPatternCache* cache) {
  if (WildcardMatches(pattern, name)) return true;
  if (name.size() > kMaxRegexNameBytes) return false;
  if (cache == nullptr) return ExpressionMatches(CompilePattern(pattern), name);
  const NetClassPatternCache::Compiled compiled = cache->Find(pattern, CompilePattern);
  return ExpressionMatches(*compiled, name);
}

}  // namespace

bool ProjectReadResult::Unreadable() const {
  return std::any_of(issues.begin(), issues.end(), [](const RoutingIssue& issue) {
    return issue.code == "PROJECT_UNREADABLE" || issue.code == "PROJECT_MALFORMED";
  });
}

bool ProjectRules::Any() const {
  return track_width || clearance || via_diameter || via_drill || min_hole_to_hole || min_clearance;
}

ProjectReadResult ParseProjectRules(std::string_view text, const std::filesystem::path& project_path) {
  ProjectReadResult result;
  result.project = project_path;
  const std::optional<Value> document = ParseDocument(text);
  if (!document) {
    result.issues.push_back(Malformed());
    return result;
  }

  ProjectRules rules;
  ReadMinimums(*document, &rules);
  NoteMinimumsNotTaken(*document, &rules, &result.values_not_taken);
  ReadNetClasses(*document, &rules, &result.values_not_taken);

  RaiseToMinimum(&rules.track_width, rules.min_track_width, {}, nullptr);
  RaiseToMinimum(&rules.clearance, rules.min_clearance, {}, nullptr);
  RaiseToMinimum(&rules.via_diameter, rules.min_via_diameter, {}, nullptr);
  for (NetClass& net_class : rules.net_classes) {
    const std::string label = "class " + net_class.name;
    RaiseToMinimum(&net_class.track_width, rules.min_track_width, label + "'s track width", &rules.adjustments);
    RaiseToMinimum(&net_class.clearance, rules.min_clearance, label + "'s clearance", &rules.adjustments);
    RaiseToMinimum(&net_class.via_diameter, rules.min_via_diameter, label + "'s via diameter",
                   &rules.adjustments);
  }

  if (!rules.Any()) {
    // Without rules the notes of the values not taken go with the reason,
    // which then says it was the values, not their absence.
    const bool stated = std::any_of(rules.unsupported.begin(), rules.unsupported.end(), [](const RoutingIssue& note) {
      return note.code.starts_with("PROJECT_VALUE_");
    });
    for (RoutingIssue& note : rules.unsupported) {
      if (note.code.starts_with("PROJECT_VALUE_")) result.issues.push_back(std::move(note));
    }
    result.issues.push_back(
        Issue("PROJECT_NO_RULES", stated ? "the project file states no track width, clearance or via dimensions "
                                           "the router can take"
                                         : "the project file states no track width, clearance or via dimensions"));
    return result;
  }
  result.rules = std::move(rules);
  return result;
}

ProjectReadResult ReadProjectRules(const std::filesystem::path& board_path) {
  std::filesystem::path project_path = board_path;
  project_path.replace_extension(".kicad_pro");

  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(project_path, error);
  if (error || !std::filesystem::exists(status)) {
    ProjectReadResult missing;
    missing.issues.push_back(
        Issue("PROJECT_NOT_FOUND", "no " + project_path.filename().string() + " beside the board"));
    return missing;
  }
  const platform::ReadResult text = ReadProjectFile(project_path);
  if (!text.Read()) {
    ProjectReadResult unreadable;
    unreadable.project = project_path;
    const std::string reason = text.outcome == platform::ReadOutcome::TooLarge
                                   ? "it is larger than " + std::to_string(kMaxProjectFileBytes) + " bytes"
                                   : text.reason;
    unreadable.issues.push_back(Issue("PROJECT_UNREADABLE", "the project file could not be read: " + reason));
    return unreadable;
  }
  ProjectReadResult result = ParseProjectRules(text.bytes, project_path);

  std::filesystem::path rules_path = board_path;
  rules_path.replace_extension(".kicad_dru");
  const std::string rules_file = rules_path.filename().string();
  const platform::ReadResult read_rules = ReadProjectFile(rules_path);
  if (!read_rules.Read()) {
    // A rule file that is there but cannot be read is as unknown as an
    // unreadable project; one that is not there is no rule file.
    if (platform::EntryExists(rules_path)) {
      const std::string reason = read_rules.outcome == platform::ReadOutcome::TooLarge
                                     ? "it is larger than " + std::to_string(kMaxProjectFileBytes) + " bytes"
                                     : read_rules.reason;
      result.rules.reset();
      result.issues.push_back(Issue("PROJECT_UNREADABLE", "the custom rule file " + rules_file +
                                                              " could not be read: " + reason));
    }
    return result;
  }
  const std::optional<std::string> rules_text = read_rules.bytes;

  if (!result.Found()) {
    // The rules are not parsed without project rules to hold them; say so.
    if (std::optional<RoutingIssue> note = CustomRulesIssue(*rules_text, rules_file)) {
      result.issues.push_back(std::move(*note));
    }
    return result;
  }
  CustomRulesResult custom = ParseCustomRules(*rules_text, rules_file);
  result.rules->custom_rules = std::move(custom.rules);
  result.rules->custom_rules_file = rules_file;
  for (RoutingIssue& issue : custom.issues) result.rules->unsupported.push_back(std::move(issue));
  return result;
}

bool NetClassPatternMatches(std::string_view pattern, std::string_view name) {
  return PatternMatches(pattern, name, nullptr);
}

std::string ResolveNetClass(const ProjectRules& rules, std::string_view net_name) {
  for (const auto& [net, netclass] : rules.netclass_assignments) {
    if (net == net_name) return netclass;
  }
  for (const NetClassPattern& entry : rules.netclass_patterns) {
    if (PatternMatches(entry.pattern, net_name, rules.pattern_cache.get())) return entry.netclass;
  }
  return "Default";
}

}  // namespace router::kicad
