/*
 * Turns condition text into a tree of RuleCondition nodes, or into a single Unsupported node when
 * the text does not fit the grammar. ReadRuleCondition settles blank text itself, runs one
 * ConditionParser over anything else, and takes the tree only if no step failed and no text is
 * left over. The parser's methods call down from "||" through "&&" and the prefix forms to single
 * operands, sharing one cursor, one lasting failure flag and two counters. Finished nodes are
 * moved upward into their parents, which is where the move operations come in.
 */
#include "kicad/rule_conditions.h"

#include <cstddef>
#include <string>
#include <utility>

namespace router::kicad {

// std::exchange leaves empty texts and operands behind, where a plain move would leave their state
// unspecified. Being noexcept lets a growing vector move its nodes instead of copying whole
// subtrees.
RuleCondition::RuleCondition(RuleCondition&& other) noexcept
    : kind(other.kind),
      side(std::exchange(other.side, std::string())),
      value(std::exchange(other.value, std::string())),
      negated(other.negated),
      operands(std::exchange(other.operands, std::vector<RuleCondition>())) {}

RuleCondition& RuleCondition::operator=(RuleCondition&& other) noexcept {
  if (this != &other) {
    kind = other.kind;
    side = std::exchange(other.side, std::string());
    value = std::exchange(other.value, std::string());
    negated = other.negated;
    // Operands are replaced last because that destroys the old children, and other may be one of
    // them.
    operands = std::exchange(other.operands, std::vector<RuleCondition>());
  }
  return *this;
}

namespace {

// Explicit comparisons keep the answer independent of the locale and of whether char is signed.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The dot belongs to the set, so "A.NetClass" is read in one piece and ParsePrimary splits it.
bool IsIdentifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_';
}

RuleCondition Leaf(RuleConditionKind kind, std::string side, std::string value, bool negated) {
  RuleCondition leaf;
  leaf.kind = kind;
  leaf.side = std::move(side);
  leaf.value = std::move(value);
  leaf.negated = negated;
  return leaf;
}

RuleCondition Node(RuleConditionKind kind, std::vector<RuleCondition> operands) {
  RuleCondition node;
  node.kind = kind;
  node.operands = std::move(operands);
  return node;
}

// Recursive descent, one function per precedence level. A failure sets the
// flag for good and leaves an Empty node; callers stop growing the tree once
// it is set, and the whole text is then reported as unsupported. The descent
// itself recurses only on "!" and "(", and the tree's depth is at most the
// operand count plus that nesting, so both bounds together bound the stack
// of everything that walks the tree.
class ConditionParser {
 public:
  explicit ConditionParser(std::string_view text) : text_(text) {}

  // The loop builds a tree that leans left: "a || b || c" becomes Or(Or(a, b), c). Because it
  // loops, a long chain does not deepen the parser's own stack.
  RuleCondition ParseOr() {
    RuleCondition left = ParseAnd();
    while (!failed_ && Accept("||")) {
      RuleCondition right = ParseAnd();
      std::vector<RuleCondition> operands;
      operands.push_back(std::move(left));
      operands.push_back(std::move(right));
      left = Node(RuleConditionKind::Or, std::move(operands));
    }
    return left;
  }

  bool Failed() const { return failed_; }
  const std::string& Refusal() const { return refusal_; }

  // Trailing blanks are accepted, while a leftover such as a stray ")" makes ReadRuleCondition
  // reject the whole text.
  bool AtEnd() {
    SkipBlanks();
    return position_ == text_.size();
  }

 private:
  // ParseOr takes its operands from here, so "&&" binds tighter: "a || b && c" becomes Or(a,
  // And(b, c)).
  RuleCondition ParseAnd() {
    RuleCondition left = ParseUnary();
    while (!failed_ && Accept("&&")) {
      RuleCondition right = ParseUnary();
      std::vector<RuleCondition> operands;
      operands.push_back(std::move(left));
      operands.push_back(std::move(right));
      left = Node(RuleConditionKind::And, std::move(operands));
    }
    return left;
  }

  RuleCondition ParseUnary() {
    SkipBlanks();
    if (position_ == text_.size()) return Fail();
    const char opening = text_[position_];
    if (opening != '!' && opening != '(') return ParsePrimary();
    // nesting_ counts the levels open at this moment, so 256 are accepted and the next is refused
    // before its byte is consumed. It drops again on the way out, so "(a) || (b)" never passes 1.
    if (nesting_ >= kMaxRuleConditionNesting) {
      return Refuse("condition nests '!' and '(' deeper than " + std::to_string(kMaxRuleConditionNesting) +
                    " levels");
    }
    ++position_;
    ++nesting_;
    RuleCondition result = opening == '!' ? ParseNot() : ParseParenthesised();
    --nesting_;
    return result;
  }

  // Takes one unary operand, so "!a && b" is And(Not(a), b) and "!!a" is Not(Not(a)).
  RuleCondition ParseNot() {
    RuleCondition operand = ParseUnary();
    std::vector<RuleCondition> operands;
    operands.push_back(std::move(operand));
    return Node(RuleConditionKind::Not, std::move(operands));
  }

  // Starts again at the lowest precedence. The parentheses shape the tree but get no node of their
  // own.
  RuleCondition ParseParenthesised() {
    RuleCondition inner = ParseOr();
    if (failed_) return inner;
    if (!Accept(")")) return Fail();
    return inner;
  }

  RuleCondition ParsePrimary() {
    // Counts across the whole text and never goes down: operand 10000 passes, the next is refused.
    if (++operand_count_ > kMaxRuleConditionOperands) {
      return Refuse("condition has more than " + std::to_string(kMaxRuleConditionOperands) + " operands");
    }
    const std::string_view identifier = Identifier();
    // Splits at the first dot, so "A.Net" gives side "A" and property "Net". A later dot stays in
    // the property, which then matches no known name.
    const std::size_t dot = identifier.find('.');
    if (dot == std::string_view::npos) return Fail();
    const std::string_view side = identifier.substr(0, dot);
    if (side != "A" && side != "B") return Fail();
    const std::string_view property = identifier.substr(dot + 1);

    if (property == "NetClass" || property == "Layer" || property == "Type") {
      bool negated = false;
      if (!Comparison(&negated)) return Fail();
      std::string value;
      if (!QuotedString(&value)) return Fail();
      const RuleConditionKind kind = property == "NetClass" ? RuleConditionKind::NetClass
                                     : property == "Layer"  ? RuleConditionKind::Layer
                                                            : RuleConditionKind::Type;
      return Leaf(kind, std::string(side), std::move(value), negated);
    }
    if (property == "Net") {
      bool negated = false;
      if (!Comparison(&negated)) return Fail();
      const std::string_view other = Identifier();
      if (other != "A.Net" && other != "B.Net") return Fail();
      // The two sides must differ. "B.Net != A.Net" gives side "B", value "A" and negated set,
      // while "A.Net == A.Net" fails.
      if (other.substr(0, 1) == side) return Fail();
      return Leaf(RuleConditionKind::SameNet, std::string(side), std::string(other.substr(0, 1)),
                  negated);
    }
    RuleConditionKind kind;
    if (property == "insideArea") {
      kind = RuleConditionKind::InsideArea;
    } else if (property == "insideCourtyard") {
      kind = RuleConditionKind::InsideCourtyard;
    } else if (property == "memberOfFootprint") {
      kind = RuleConditionKind::MemberOfFootprint;
    } else {
      return Fail();
    }
    std::string value;
    // Evaluated left to right, each call consuming its token. A failure part way leaves the cursor
    // advanced, which does not matter because failure is final.
    if (!Accept("(") || !QuotedString(&value) || !Accept(")")) return Fail();
    return Leaf(kind, std::string(side), std::move(value), false);
  }

  bool Comparison(bool* negated) {
    if (Accept("==")) {
      *negated = false;
      return true;
    }
    if (Accept("!=")) {
      *negated = true;
      return true;
    }
    return false;
  }

  // Single quotes only, no escapes: the language has no way to write a quote
  // inside a string.
  bool QuotedString(std::string* out) {
    SkipBlanks();
    if (position_ == text_.size() || text_[position_] != '\'') return false;
    // With the opening quote at 4 and 'abc' inside it, close is 8 and the length is 8 - 4 - 1 = 3.
    // Two adjacent quotes give an empty string.
    const std::size_t close = text_.find('\'', position_ + 1);
    if (close == std::string_view::npos) return false;
    *out = std::string(text_.substr(position_ + 1, close - position_ - 1));
    position_ = close + 1;
    return true;
  }

  // May return an empty view, which callers reject. The view points into the caller's text, so
  // parts kept in a leaf are copied into strings.
  std::string_view Identifier() {
    SkipBlanks();
    const std::size_t start = position_;
    while (position_ < text_.size() && IsIdentifierByte(text_[position_])) ++position_;
    return text_.substr(start, position_ - start);
  }

  bool Accept(std::string_view token) {
    SkipBlanks();
    // substr cuts off at the end of the text, so a remainder shorter than the token simply
    // compares unequal.
    if (text_.substr(position_, token.size()) != token) return false;
    position_ += token.size();
    return true;
  }

  void SkipBlanks() {
    while (position_ < text_.size() && IsBlank(text_[position_])) ++position_;
  }

  RuleCondition Fail() {
    failed_ = true;
    return RuleCondition();
  }

  // Used only when a bound is passed, so an ordinary syntax error leaves the refusal empty.
  RuleCondition Refuse(std::string refusal) {
    refusal_ = std::move(refusal);
    return Fail();
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t nesting_ = 0;
  std::size_t operand_count_ = 0;
  bool failed_ = false;
  std::string refusal_;
};

}  // namespace

RuleConditionReading ReadRuleCondition(std::string_view text) {
  RuleConditionReading reading;
  bool blank = true;
  for (const char c : text) {
    if (!IsBlank(c)) {
      blank = false;
      break;
    }
  }
  // Needed before parsing, since ParseUnary fails at the end of the text and blank input would
  // come out as Unsupported instead of Empty.
  if (blank) return reading;

  ConditionParser parser(text);
  RuleCondition tree = parser.ParseOr();
  if (!parser.Failed() && parser.AtEnd()) {
    reading.condition = std::move(tree);
    return reading;
  }
  // A partly built tree is dropped here; only the original text goes into the result.
  reading.condition.kind = RuleConditionKind::Unsupported;
  reading.condition.value = std::string(text);
  reading.refusal = parser.Refusal();
  return reading;
}

RuleCondition ParseRuleCondition(std::string_view text) { return ReadRuleCondition(text).condition; }

}  // namespace router::kicad
