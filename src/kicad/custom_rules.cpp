#include "kicad/custom_rules.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>

#include "kicad/sexpr_parser.h"

namespace router::kicad {
namespace {

constexpr std::string_view kRuleUnsupported = "PROJECT_CUSTOM_RULE_UNSUPPORTED";
constexpr std::string_view kRulesUnsupported = "PROJECT_CUSTOM_RULES_UNSUPPORTED";

// The next line of `text` from `*position` (without its line feed); moves
// `*position` past the line feed.
std::string_view NextLine(std::string_view text, std::size_t* position) {
  const std::size_t start = *position;
  const std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) {
    *position = text.size();
    return text.substr(start);
  }
  *position = end + 1;
  return text.substr(start, end - start);
}

// The first byte of a line that is not a blank, tab or carriage return, or
// 0 for a line of nothing else.
char FirstVisible(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return c;
  }
  return '\0';
}

std::string_view AtomAt(const SExpression& list, std::size_t index) {
  const SExpression* element = list.At(index);
  if (element == nullptr || !element->is_atom) return {};
  return element->text;
}

bool IsNumberByte(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// Nanometres per unit; none for a unit the file format does not know.
std::optional<double> UnitFactor(std::string_view unit) {
  if (unit.empty() || unit == "mm") return 1000000.0;
  if (unit == "in") return 25400000.0;
  if (unit == "um") return 1000.0;
  if (unit == "mil") return 25400.0;
  return std::nullopt;
}

// A length written as a number and an optional unit ("0.2", "0.2mm", "10mil").
// The number is the longest readable decimal at the start of the run of
// number characters; the unit is whatever follows that run.
std::optional<std::int64_t> ReadLength(std::string_view atom) {
  if (atom.empty() || !IsNumberByte(atom.front())) return std::nullopt;
  std::size_t run = 0;
  while (run < atom.size() && IsNumberByte(atom[run])) ++run;
  const std::optional<double> factor = UnitFactor(atom.substr(run));
  if (!factor) return std::nullopt;

  std::string_view digits = atom.substr(0, run);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars takes no sign of its own here: "+-1" is not a number.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  double number = 0.0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), number, std::chars_format::fixed);
  if (error != std::errc() || end == digits.data()) return std::nullopt;
  if (negative) number = -number;

  const double nanometres = number * *factor;
  // 2^63 is exact in a double; anything at or beyond it has no int64 value.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(nanometres) || nanometres >= kLimit || nanometres < -kLimit) return std::nullopt;
  const double rounded = std::round(nanometres);  // halves away from zero
  if (rounded >= kLimit || rounded < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

// Comment and blank lines keep their line feed, so a parser message still
// counts lines as the file does (plus the one wrapper line at the top).
std::string WrappedText(std::string_view text) {
  std::string wrapped = "(dru\n";
  wrapped.reserve(text.size() + 8);
  std::size_t position = 0;
  while (position < text.size()) {
    const std::string_view line = NextLine(text, &position);
    const char first = FirstVisible(line);
    if (first != '\0' && first != '#') wrapped += line;
    wrapped += '\n';
  }
  wrapped += ')';
  return wrapped;
}

CustomRuleConstraint ReadConstraint(const SExpression& list, const std::string& rule_name,
                                    std::vector<routing::RoutingIssue>* issues) {
  CustomRuleConstraint constraint;
  constraint.kind = std::string(AtomAt(list, 1));
  if (constraint.kind == "disallow") {
    for (std::size_t i = 2; i < list.children.size(); ++i) {
      const SExpression& item = list.children[i];
      constraint.items.push_back(item.is_atom ? item.text : std::string());
    }
    return constraint;
  }
  const std::pair<std::string_view, std::optional<std::int64_t>*> slots[] = {
      {"min", &constraint.min}, {"opt", &constraint.opt}, {"max", &constraint.max}};
  for (const auto& [head, slot] : slots) {
    const SExpression* value_list = list.Find(head);
    if (value_list == nullptr) continue;
    const SExpression* value = value_list->At(1);
    std::optional<std::int64_t> length;
    if (value != nullptr && value->is_atom) length = ReadLength(value->text);
    if (length) {
      *slot = length;
      continue;
    }
    issues->push_back({std::string(kRuleUnsupported), rule_name + ": " + constraint.kind + " " +
                                                          std::string(head) + " value not read: " +
                                                          std::string(AtomAt(*value_list, 1))});
    constraint.kind += " (value not read)";
  }
  return constraint;
}

CustomRule ReadRule(const SExpression& list, std::vector<routing::RoutingIssue>* issues) {
  CustomRule rule;
  const std::string_view name = AtomAt(list, 1);
  rule.name = name.empty() ? "(unnamed)" : std::string(name);
  for (const SExpression* constraint : list.FindAll("constraint")) {
    rule.constraints.push_back(ReadConstraint(*constraint, rule.name, issues));
  }
  if (const SExpression* condition = list.Find("condition")) {
    rule.condition_text = std::string(AtomAt(*condition, 1));
    RuleConditionReading reading = ReadRuleCondition(rule.condition_text);
    // A condition past the parser's bounds is no rule anyone wrote by hand;
    // the file is refused like any other that cannot be read.
    if (!reading.refusal.empty()) {
      const SExpression* text = condition->At(1);
      throw ParseError(text != nullptr ? text->location : condition->location,
                       "rule " + rule.name + ": " + reading.refusal);
    }
    rule.condition = std::move(reading.condition);
  }
  if (const SExpression* layer = list.Find("layer")) rule.layer = std::string(AtomAt(*layer, 1));
  return rule;
}

}  // namespace

CustomRulesResult ParseCustomRules(std::string_view text, std::string_view file_name) {
  CustomRulesResult result;
  try {
    const SExpression root = ParseSExpression(WrappedText(text));
    for (const SExpression* rule : root.FindAll("rule")) {
      result.rules.push_back(ReadRule(*rule, &result.issues));
    }
  } catch (const ParseError& error) {
    CustomRulesResult refused;
    refused.issues.push_back(
        {std::string(kRuleUnsupported), std::string(file_name) + " could not be read: " + error.what()});
    return refused;
  }
  return result;
}

std::optional<routing::RoutingIssue> CustomRulesIssue(std::string_view text, std::string_view file_name) {
  constexpr std::string_view kOpening = "(rule";
  std::vector<std::string> names;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::string_view line = NextLine(text, &position);
    const char first = FirstVisible(line);
    if (first == '\0' || first == '#' || first == ';') continue;
    for (std::size_t at = line.find(kOpening); at != std::string_view::npos;
         at = line.find(kOpening, at + kOpening.size())) {
      const std::size_t open = line.find('"', at + kOpening.size());
      const std::size_t close =
          open == std::string_view::npos ? std::string_view::npos : line.find('"', open + 1);
      if (close == std::string_view::npos) {
        names.emplace_back("(unnamed)");
      } else {
        names.emplace_back(line.substr(open + 1, close - open - 1));
      }
    }
  }
  if (names.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += names[i];
  }
  return routing::RoutingIssue{std::string(kRulesUnsupported),
                               std::to_string(names.size()) + " custom rule(s) in " + std::string(file_name) +
                                   " are not read (" + joined +
                                   "); routing cannot guarantee validity against them"};
}

}  // namespace router::kicad
