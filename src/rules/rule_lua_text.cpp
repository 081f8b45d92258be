/*
 * Turns rule records and declarations into the text of a rule script, appended piece by piece to
 * one string. Both script writers pass ids and other texts through Quoted, weights through Weight
 * and parameters through WriteParameters, which hands each value to ValueAsLua. A record's scope
 * goes through ScopeAsLua, which calls itself for nested scopes. Titles and board names stand in
 * comment lines and pass through CommentText instead.
 */
#include "rules/rule_lua_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "rules/rule_kernels.h"

namespace router::rules {
namespace {

// Shared by WindowRuleScript and WrittenByTheWindow, so writer and test cannot drift apart. After
// a change of this text, scripts saved with the earlier wording are no longer recognised.
constexpr std::string_view kWindowHeader = "-- Written by the Pellmark window";

// Compares ASCII ranges by hand, so the answer does not hang on the locale and a byte above 0x7F
// fails. Reserved words are refused because an entry such as end = 3 would not parse inside a
// table.
bool IsLuaName(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kReserved = {
      "and", "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "goto", "if",
      "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while"};
  // The empty test must come first, as name[0] is read right after it.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return std::find(kReserved.begin(), kReserved.end(), name) == kReserved.end();
}

// A table key: bare when it is a Lua name, else ["name"], so that no name
// can become code.
std::string Key(std::string_view name) { return IsLuaName(name) ? std::string(name) : "[" + Quoted(name) + "]"; }

// Millimetres read back exactly while the nanometres stay below 2^40
// (about a kilometre); a longer length is written as whole nanometres,
// which nm() keeps exact.
std::string Length(std::int64_t nm) {
  // Negated as unsigned: the smallest 64-bit value has no positive counterpart, and negating it as
  // signed would overflow.
  const std::uint64_t magnitude = nm < 0 ? 0 - static_cast<std::uint64_t>(nm) : static_cast<std::uint64_t>(nm);
  if (magnitude >= (std::uint64_t{1} << 40)) return "nm(" + std::to_string(nm) + ")";
  std::string text = "mm(";
  // The sign is written on its own because the whole part may be 0: -250000 nm has whole part 0
  // and remainder 250000, hence mm(-0.25).
  if (nm < 0) text += "-";
  text += std::to_string(magnitude / 1000000);
  if (const std::uint64_t remainder = magnitude % 1000000; remainder != 0) {
    // Padded to six digits before the trailing zeros go: 1050000 nm leaves remainder 50000, which
    // becomes 050000 and then 05, giving mm(1.05) and not mm(1.5). The remainder is not 0 here, so
    // the loop meets another digit before the string runs empty.
    std::string digits = fmt::format("{:06}", remainder);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + ")";
}

// printf's %.17g: round-trips every finite double. Lua has no literal for
// the others: "inf" or "nan" would read as a variable, nil.
std::string Weight(double weight) {
  if (std::isnan(weight)) return "(0/0)";
  if (std::isinf(weight)) return weight > 0 ? "math.huge" : "-math.huge";
  std::array<char, 64> buffer{};
  // Seventeen significant digits with sign, point and exponent take at most 24 characters, so the
  // buffer is never cut short.
  std::snprintf(buffer.data(), buffer.size(), "%.17g", weight);
  return buffer.data();
}

// Text inside a comment line: a control byte would end the comment (a line
// break) or hide in it, so each becomes a blank.
std::string CommentText(std::string_view text) {
  std::string comment(text);
  for (char& c : comment) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return comment;
}

// Null when the value holds another type than T; ValueAsLua then writes a fallback.
template <typename T>
const T* Held(const ParameterValue& value) {
  return std::get_if<T>(&value.value);
}

// Indented to stand inside a set table. The comma after the last entry is legal in Lua.
void WriteParameters(std::string& text, const Parameters& parameters) {
  for (const auto& [name, value] : parameters) text += "    " + Key(name) + " = " + ValueAsLua(value) + ",\n";
}

}  // namespace

// Works byte by byte, so UTF-8 text passes through unchanged: its bytes above 0x7F meet none of
// the escapes.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      quoted += "\\\"";
    } else if (c == '\\') {
      quoted += "\\\\";
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Three digits each time, because Lua reads up to three after the backslash: byte 1 followed
      // by the character 2 gives \0012, whereas \12 would read back as the single byte 12.
      quoted += fmt::format("\\{:03}", byte);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The unit decides the form, not the type held. A value whose type does not fit its unit is
// written as mm(0), 0, false, an empty string or an empty list.
std::string ValueAsLua(const ParameterValue& value) {
  switch (value.unit) {
    case ParameterUnit::length: {
      const std::int64_t* nm = Held<std::int64_t>(value);
      return Length(nm == nullptr ? 0 : *nm);
    }
    case ParameterUnit::count: {
      const std::int64_t* count = Held<std::int64_t>(value);
      return std::to_string(count == nullptr ? 0 : *count);
    }
    case ParameterUnit::flag: {
      const bool* flag = Held<bool>(value);
      return flag != nullptr && *flag ? "true" : "false";
    }
    case ParameterUnit::name: {
      const std::string* name = Held<std::string>(value);
      return Quoted(name == nullptr ? std::string_view() : std::string_view(*name));
    }
    case ParameterUnit::coords: {
      std::string text = "coords{";
      if (const auto* coordinates = Held<std::vector<std::int64_t>>(value)) {
        for (std::size_t i = 0; i < coordinates->size(); ++i) {
          text += (i == 0 ? "" : ", ") + std::to_string((*coordinates)[i]);
        }
      }
      return text + "}";
    }
    case ParameterUnit::names: {
      std::string text = "names{";
      if (const auto* names = Held<std::vector<std::string>>(value)) {
        for (std::size_t i = 0; i < names->size(); ++i) text += (i == 0 ? "" : ", ") + Quoted((*names)[i]);
      }
      return text + "}";
    }
  }
  // Reached only by a unit outside the enum, since each case above returns.
  return "nil";
}

// Leaf kinds take their names in braces, a call with one table; combining kinds take scopes in
// parentheses, as arguments. Only the list that fits the kind is written: names of a combining
// scope and children of a leaf are left out.
std::string ScopeAsLua(const RuleScope& scope) {
  using Kind = RuleScope::Kind;
  std::string_view function;
  bool combining = false;
  switch (scope.kind) {
    case Kind::nets: function = "nets"; break;
    case Kind::net_class: function = "net_class"; break;
    case Kind::area: function = "inside_area"; break;
    case Kind::courtyard: function = "inside_courtyard"; break;
    case Kind::layers: function = "layers"; break;
    case Kind::package: function = "package"; break;
    case Kind::footprint: function = "footprint"; break;
    case Kind::all_of: function = "all_of"; combining = true; break;
    case Kind::any_of: function = "any_of"; combining = true; break;
    case Kind::not_: function = "not_"; combining = true; break;
    // Takes in the kind everything and also a value outside the enum.
    default: return "everything()";
  }
  std::string text(function);
  text += combining ? "(" : "{";
  if (combining) {
    for (std::size_t i = 0; i < scope.children.size(); ++i) text += (i == 0 ? "" : ", ") + ScopeAsLua(scope.children[i]);
  } else {
    for (std::size_t i = 0; i < scope.names.size(); ++i) text += (i == 0 ? "" : ", ") + Quoted(scope.names[i]);
  }
  return text + (combining ? ")" : "}");
}

// Optional fields that hold nothing are left out rather than written empty: the weight, the scope
// everything, the parameters and the reference.
std::string RecordsAsLua(const std::vector<RuleRecord>& records, std::string_view title) {
  std::string text = "-- " + CommentText(title) + "\n";
  text +=
      "--\n"
      "-- The built-in rules compiled into the program, written as a rule script.\n"
      "-- They reproduce the records the program builds natively for its defaults.\n"
      "-- A project script changes one of these rules by declaring its id again.\n";
  for (const RuleRecord& record : records) {
    text += "\nrule{\n";
    text += "  id = " + Quoted(record.id) + ",\n";
    text += "  zone = " + Quoted(RuleZoneName(record.zone)) + ",\n";
    text += "  kind = " + Quoted(RuleKindName(record.kind)) + ",\n";
    if (record.weight) text += "  weight = " + Weight(*record.weight) + ",\n";
    text += "  kernel = " + Quoted(record.kernel) + ",\n";
    if (record.scope.kind != RuleScope::Kind::everything) text += "  when = " + ScopeAsLua(record.scope) + ",\n";
    if (!record.parameters.empty()) {
      text += "  set = {\n";
      WriteParameters(text, record.parameters);
      text += "  },\n";
    }
    text += "  doc = " + Quoted(record.description) + ",\n";
    if (!record.reference.empty()) text += "  ref = " + Quoted(record.reference) + ",\n";
    text += "}\n";
  }
  return text;
}

std::string WindowRuleScript(std::string_view board, const std::vector<Declaration>& declarations) {
  std::vector<Declaration> sorted = declarations;
  // Sorting a copy by id makes the text independent of the order in which different ids arrive.
  // The sort is stable, so declarations that share an id keep the caller's order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Declaration& a, const Declaration& b) { return a.id < b.id; });
  std::string text = std::string(kWindowHeader) + " for " + CommentText(board) + ".\n";
  text +=
      "-- The window rewrites this file when its Rules page is saved: keep hand edits\n"
      "-- in another script (--rules) or edit here and do not save from the window.\n";
  for (const Declaration& declaration : sorted) {
    text += "\n";
    // A disabled rule becomes this one line; a weight or parameters in the same declaration do not
    // reach the file.
    if (declaration.disable) {
      text += "disable " + Quoted(declaration.id) + "\n";
      continue;
    }
    text += "rule{\n  id = " + Quoted(declaration.id) + ",\n";
    if (declaration.weight) text += "  weight = " + Weight(*declaration.weight) + ",\n";
    // Written even without parameters, then as an empty table, unlike in RecordsAsLua.
    text += "  set = {\n";
    WriteParameters(text, declaration.parameters);
    text += "  },\n}\n";
  }
  return text;
}

// Compares the first bytes only, so a blank line ahead of the header makes this false.
bool WrittenByTheWindow(std::string_view text) { return text.starts_with(kWindowHeader); }

}  // namespace router::rules
