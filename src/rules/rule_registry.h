#pragma once

// Rule records and the registry of one run. Every rule the router obeys or
// weighs is a record: one use of a kernel of the catalogue with its own
// parameter values, a scope saying what it applies to and a label of where it
// came from. Records of every source enter a run's registry only through
// Registry::Add, which keeps one entry per id and merges a later record for a
// held id by fixed precedence: a user record replaces a built-in one whole, a
// record naming another kernel is refused, a parameter change passes on a
// hard rule only in the stricter direction, and a value in another unit than
// its parameter's is refused. Every refusal and every change leaves a note on
// the held entry, so a listing of the registry explains itself.
//
// Problems with rules are data, never errors: an entry's status and status
// text, and its notes. Texts are byte strings compared byte for byte.
//
// A registry has no lock: one thread at a time changes it; any number may
// read one that nobody changes.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "routing/trace/routing_trace.h"
#include "rules/rule_kernels.h"

namespace router::rules {

// The area of the system a rule belongs to.
enum class RuleZone : std::int32_t {
  geometry = 0,
  connectivity = 1,
  package = 2,
  fabrication = 3,
  policy = 4,
  style = 5,
  report = 6,
  placement = 7,
};

// The state of an entry in the registry. Add sets only applied and
// unsupported; every other status comes from callers through Mark.
enum class RuleStatus : std::int32_t {
  applied = 0,
  inert = 1,
  unsupported = 2,
  overridden = 3,
  refused = 4,
  violated = 5,
  disabled = 6,  // FindActive never returns such an entry
};

// The zone's and status's texts; "unknown" for a value off the table.
[[nodiscard]] std::string_view RuleZoneName(RuleZone zone);
[[nodiscard]] std::string_view RuleStatusName(RuleStatus status);

// A tree of selectors: what a rule applies to. A value type; copying copies
// the whole tree.
struct RuleScope {
  enum class Kind : std::int32_t {
    everything = 0,  // the whole board
    nets = 1,        // nets by name (and, once resolved, by number)
    net_class = 2,
    area = 3,
    courtyard = 4,  // footprint courtyards by footprint name
    layers = 5,
    package = 6,
    footprint = 7,
    all_of = 8,  // the intersection of the children
    any_of = 9,  // the union of the children
    not_ = 10,   // the complement of the single child
  };

  Kind kind = Kind::everything;
  std::vector<std::string> names;
  std::vector<std::int32_t> net_ids;  // the board's nets it was resolved to; empty while unresolved
  std::vector<RuleScope> children;

  friend bool operator==(const RuleScope&, const RuleScope&) = default;
};

// One parameter value. The unit and the alternative are independent: a
// length or count holds the integer, a flag the flag, a name the text,
// coords the integer list and names the text list, but nothing enforces the
// pairing. Equal when units, alternatives and contents are equal.
struct ParameterValue {
  ParameterUnit unit = ParameterUnit::length;
  std::variant<std::int64_t, bool, std::string, std::vector<std::int64_t>, std::vector<std::string>> value;

  friend bool operator==(const ParameterValue&, const ParameterValue&) = default;
};

// Values in the unit and alternative that belong together.
[[nodiscard]] ParameterValue LengthValue(std::int64_t nm);
[[nodiscard]] ParameterValue CountValue(std::int64_t count);
// A count of an unsigned setting: above the signed range it is the largest
// signed count, never wrapped into a negative one.
[[nodiscard]] ParameterValue UnsignedCountValue(std::uint64_t count);
[[nodiscard]] ParameterValue FlagValue(bool flag);
[[nodiscard]] ParameterValue NameValue(std::string text);
[[nodiscard]] ParameterValue CoordsValue(std::vector<std::int64_t> coordinates);
[[nodiscard]] ParameterValue NamesValue(std::vector<std::string> texts);

// Parameters by name, in byte order of the names; every walk over a rule's
// parameters follows that order.
using Parameters = std::map<std::string, ParameterValue, std::less<>>;

// One rule as a source states it; it carries no status.
struct RuleRecord {
  std::string id;  // e.g. "geometry.clearance"
  RuleZone zone = RuleZone::geometry;
  RuleKind kind = RuleKind::hard;
  std::optional<double> weight;
  RuleScope scope;
  Parameters parameters;
  std::string source;  // a source beginning "builtin:" marks a built-in record
  std::string kernel;
  std::string description;
  std::string reference;

  friend bool operator==(const RuleRecord&, const RuleRecord&) = default;
};

// One rule held by the registry: its record, then its state and history.
struct RuleEntry : RuleRecord {
  RuleStatus status = RuleStatus::applied;
  std::string status_text;
  std::vector<std::string> notes;  // refusals and overrides, oldest first

  friend bool operator==(const RuleEntry&, const RuleEntry&) = default;
};

// The rule list of one run, in the order in which ids first reached Add.
// Entries are never removed or reordered.
struct Registry {
  std::vector<RuleEntry> entries;

  // Makes a new entry for a new id, or merges the record into the entry that
  // holds its id. Returns the status of that entry afterwards; a merge never
  // changes it.
  RuleStatus Add(RuleRecord record);

  // The entry with that id, or null; valid until the next Add.
  [[nodiscard]] const RuleEntry* Find(std::string_view id) const;
  // As Find, but null for a disabled entry too.
  [[nodiscard]] const RuleEntry* FindActive(std::string_view id) const;

  // Append a note to, or set the status and status text of, the entry with
  // that id; nothing when no entry has it.
  void Note(std::string_view id, std::string text);
  void Mark(std::string_view id, RuleStatus status, std::string text);
};

// The parameter `name` of the active entry `id` (FindActive), or null.
[[nodiscard]] const ParameterValue* ActiveParameter(const Registry& registry, std::string_view id,
                                                    std::string_view name);

// The value's alternative T, or null for another alternative or no value.
template <typename T>
[[nodiscard]] const T* Holding(const ParameterValue* value) {
  return value == nullptr ? nullptr : std::get_if<T>(&value->value);
}

// A weighted record of weight 1 over the whole board, without parameters:
// the form in which the settings of a run state their preferences.
[[nodiscard]] RuleRecord WeightedRecord(std::string id, RuleZone zone, std::string kernel, std::string description,
                                        std::string_view source, std::string reference);

// Entries of kind hard whose status is unsupported.
[[nodiscard]] std::uint64_t CountUnsupportedHard(const Registry& registry);

// The text of one value, unit not shown: 250000, true, a text as it is,
// "[3 point(s)]" for six coordinates, "[GND,VCC]" for names; empty for a
// value that holds no alternative.
[[nodiscard]] std::string ParameterText(const ParameterValue& value);

// A weight as printf's %g would write it in the C locale: six significant
// digits, trailing zeros dropped (2.5, 10, 1e+06).
[[nodiscard]] std::string WeightText(double weight);

// "any_of(net_class:Power;nets:GND,VCC)": names joined by commas, children
// by semicolons; empty for everything. Net ids never appear.
[[nodiscard]] std::string RuleScopeText(const RuleScope& scope);

// The listing, one text per line without line ends: for each entry a line
// "rule: <id> zone=.. kind=.. [weight=..] source=.. status=.. [scope=..]
// name=value ... [(status text)]", then one line "rule: <id> <note>" per note.
[[nodiscard]] std::vector<std::string> ListRules(const Registry& registry);

// The trace fields of the parameters, in name order: "set." + name, by unit.
void AppendParameterFields(std::vector<routing::TraceField>& fields, const Parameters& parameters);

// One rule_listed event per entry, in registry order, when the context takes
// that event; otherwise reads nothing of the registry.
void EmitRuleListing(const routing::RoutingTraceContext& context, const Registry& registry);

}  // namespace router::rules
