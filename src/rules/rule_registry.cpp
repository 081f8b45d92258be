/*
 * Keeps the rules of a run as entries in arrival order and renders them as listing lines and trace
 * fields. Add finds the entry by id with a linear walk and then appends a new one, replaces a
 * built-in one, refuses the record or passes it to Merge, which judges it parameter by parameter.
 * The lookups, Note and Mark work on the same list, so they have an effect only once Add has made
 * the entry. ListRules and EmitRuleListing read the list in order and share the helpers for names,
 * scopes and weights.
 */
#include "rules/rule_registry.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>
#include <utility>

#include "routing/trace/trace_identifiers.h"

namespace router::rules {
namespace {

// substr cuts the count to what the text has, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Readings of a value for the strictness test: an integer of another
// alternative reads 0, a flag of another alternative reads false.
std::int64_t IntegerOrZero(const ParameterValue& value) {
  // get_if rather than get, because unit and alternative are not tied together and a mismatch must
  // not throw.
  const auto* integer = std::get_if<std::int64_t>(&value.value);
  return integer != nullptr ? *integer : 0;
}

bool IsTrue(const ParameterValue& value) {
  const auto* flag = std::get_if<bool>(&value.value);
  return flag != nullptr && *flag;
}

// Tells whether `proposed` lies on the strict side of `held`. With larger_is_stricter and 200000
// held, 250000 is stricter and 150000 is not. The flag cases look at `proposed` alone, which is
// enough because Merge has already skipped equal values.
bool Stricter(Strictness strictness, const ParameterValue& proposed, const ParameterValue& held) {
  switch (strictness) {
    case Strictness::larger_is_stricter:
      return IntegerOrZero(proposed) > IntegerOrZero(held);
    case Strictness::smaller_is_stricter:
      return IntegerOrZero(proposed) < IntegerOrZero(held);
    case Strictness::false_is_stricter:
      return !IsTrue(proposed);
    case Strictness::true_is_stricter:
      return IsTrue(proposed);
    // A preference has no strict side, so a new value passes even on a hard rule.
    case Strictness::preference:
      return true;
    // A strictness off the table never counts as stricter, so a hard rule keeps its value.
    default:
      return false;
  }
}

// The first parameter, in name order, that the kernel lacks or that is in
// another unit than the kernel's: the status text of a new entry.
std::optional<std::string> FirstParameterFailure(const KernelSchema& kernel, const Parameters& parameters) {
  for (const auto& [name, value] : parameters) {
    const ParameterSchema* schema = FindParameter(kernel, name);
    // This test has to come first: the unit check below dereferences `schema`.
    if (schema == nullptr) return "kernel " + std::string(kernel.name) + " takes no parameter " + name;
    if (value.unit != schema->unit) return "parameter " + name + " is in the wrong unit";
  }
  return std::nullopt;
}

// The first parameter, in name order, that the kernel has in another unit.
const std::string* FirstWrongUnit(const KernelSchema& kernel, const Parameters& parameters) {
  // Names the kernel lacks are passed over here, so they do not stop a user record from replacing
  // a built-in one. The result points at a key of `parameters` and is valid only while that map
  // keeps it, so Add must use it before moving the record.
  for (const auto& [name, value] : parameters) {
    const ParameterSchema* schema = FindParameter(kernel, name);
    if (schema != nullptr && value.unit != schema->unit) return &name;
  }
  return nullptr;
}

std::string WrongUnitNote(const std::string& source, const std::string& name) {
  return "refused from " + source + ": parameter " + name + " is in the wrong unit";
}

// Expects a record of the held entry's kernel. Parameters are judged one at a time, so a record
// can be taken in part: a stricter value goes in while a looser one beside it is refused with a
// note. Whether the rule counts as hard is decided by the held kind; the record's own kind, zone,
// scope and texts are dropped, and the status is not touched.
void Merge(RuleEntry& held, RuleRecord record, const KernelSchema& kernel) {
  bool changed = false;
  for (const auto& [name, value] : record.parameters) {
    const ParameterSchema* schema = FindParameter(kernel, name);
    if (schema == nullptr) {
      held.notes.push_back("refused from " + record.source + ": kernel " + record.kernel + " takes no parameter " +
                           name);
      continue;
    }
    // A value in another unit would reach the readers as a value of another
    // kind (a flag where a grid step is read), so it is never taken.
    if (value.unit != schema->unit) {
      held.notes.push_back(WrongUnitNote(record.source, name));
      continue;
    }
    const auto found = held.parameters.find(name);
    // With no held value to compare against, the parameter is added without a strictness test,
    // even on a hard rule.
    if (found == held.parameters.end()) {
      held.parameters.emplace(name, value);
      changed = true;
      continue;
    }
    ParameterValue& old = found->second;
    // Repeating a held value is neither a change nor a refusal, so it leaves no note.
    if (old == value) continue;
    // On a hard larger_is_stricter parameter holding 200000, 250000 is stored, while 150000 falls
    // through to the note "200000 -> 150000 loosens a hard rule". On an entry that is not hard,
    // both would be stored.
    if (Stricter(schema->strictness, value, old) || held.kind != RuleKind::hard) {
      old = value;
      changed = true;
      continue;
    }
    held.notes.push_back("refused from " + record.source + ": " + name + " " + ParameterText(old) + " -> " +
                         ParameterText(value) + " loosens a hard rule");
  }
  // A NaN weight never equals, so it always counts as a change.
  if (record.weight.has_value() && held.kind == RuleKind::weighted &&
      (!held.weight.has_value() || !(*held.weight == *record.weight))) {
    // A new weight alone is a change only for a weighted entry.
    changed = true;
  }
  // When everything was refused or equal, the entry keeps its source, so the source names the last
  // record that changed something.
  if (!changed) return;
  // The note must be written before the next line moves the source out of the record.
  held.notes.push_back("overridden by " + record.source);
  held.source = std::move(record.source);
  if (record.weight.has_value()) held.weight = record.weight;
}

// Empty names keep their place: "a", "", "b" gives "a,,b". An empty list gives an empty text.
std::string JoinNames(const std::vector<std::string>& names, char separator) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += separator;
    text += names[i];
  }
  return text;
}

// Net ids do not count: a scope holding only those would print as a bare prefix such as "nets:".
bool ScopeShown(const RuleScope& scope) { return !scope.names.empty() || !scope.children.empty(); }

}  // namespace

// The switch has no default, so a compiler can warn when a zone is added without a text.
std::string_view RuleZoneName(RuleZone zone) {
  switch (zone) {
    case RuleZone::geometry:
      return "geometry";
    case RuleZone::connectivity:
      return "connectivity";
    case RuleZone::package:
      return "package";
    case RuleZone::fabrication:
      return "fabrication";
    case RuleZone::policy:
      return "policy";
    case RuleZone::style:
      return "style";
    case RuleZone::report:
      return "report";
    case RuleZone::placement:
      return "placement";
  }
  return "unknown";
}

std::string_view RuleStatusName(RuleStatus status) {
  switch (status) {
    case RuleStatus::applied:
      return "applied";
    case RuleStatus::inert:
      return "inert";
    case RuleStatus::unsupported:
      return "unsupported";
    case RuleStatus::overridden:
      return "overridden";
    case RuleStatus::refused:
      return "refused";
    case RuleStatus::violated:
      return "violated";
    case RuleStatus::disabled:
      return "disabled";
  }
  return "unknown";
}

ParameterValue LengthValue(std::int64_t nm) { return {ParameterUnit::length, nm}; }
ParameterValue CountValue(std::int64_t count) { return {ParameterUnit::count, count}; }
ParameterValue UnsignedCountValue(std::uint64_t count) {
  // The limit is applied while both numbers are unsigned, so the cast only sees values that fit:
  // 2^63 becomes 2^63 - 1.
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return CountValue(static_cast<std::int64_t>(std::min(count, kMost)));
}
ParameterValue FlagValue(bool flag) { return {ParameterUnit::flag, flag}; }
ParameterValue NameValue(std::string text) { return {ParameterUnit::name, std::move(text)}; }
ParameterValue CoordsValue(std::vector<std::int64_t> coordinates) {
  return {ParameterUnit::coords, std::move(coordinates)};
}
ParameterValue NamesValue(std::vector<std::string> texts) { return {ParameterUnit::names, std::move(texts)}; }

// The order of the tests sets the precedence: new id, then user over built-in, then kernel
// mismatch, then merge. A faulty record for a new id is still stored, as unsupported, so later
// records for that id meet it.
RuleStatus Registry::Add(RuleRecord record) {
  const KernelSchema* kernel = FindKernel(record.kernel);
  RuleEntry* held = nullptr;
  // `held` points into the vector. It stays valid because the only push_back below runs when no
  // entry was found.
  for (RuleEntry& entry : entries) {
    if (entry.id == record.id) {
      held = &entry;
      break;
    }
  }

  if (held == nullptr) {
    RuleEntry entry;
    // Only the record part is assigned, so the status starts as applied and the notes empty. The
    // record is moved from here on, which is why the checks read `entry`.
    static_cast<RuleRecord&>(entry) = std::move(record);
    if (kernel == nullptr) {
      entry.status = RuleStatus::unsupported;
      entry.status_text = "no kernel named " + entry.kernel;
    } else if (std::optional<std::string> failure = FirstParameterFailure(*kernel, entry.parameters)) {
      entry.status = RuleStatus::unsupported;
      entry.status_text = std::move(*failure);
    }
    entries.push_back(std::move(entry));
    return entries.back().status;
  }

  // Built-in over built-in and user over user do not qualify and go on to the checks below.
  if (StartsWith(held->source, "builtin:") && !StartsWith(record.source, "builtin:") &&
      record.kernel == held->kernel) {
    if (kernel != nullptr) {
      // One wrong unit refuses the whole record here, whereas Merge drops just that parameter.
      if (const std::string* name = FirstWrongUnit(*kernel, record.parameters)) {
        held->notes.push_back(WrongUnitNote(record.source, *name));
        return held->status;
      }
    }
    // Replaces the record part whole, so a parameter the new record omits is gone, while status,
    // status text and notes stay. The source no longer begins with "builtin:", so the next record
    // for this id is merged instead of replacing it.
    static_cast<RuleRecord&>(*held) = std::move(record);
    return held->status;
  }

  // The null test also guards the dereference of `kernel` in the call to Merge.
  if (kernel == nullptr || record.kernel != held->kernel) {
    held->notes.push_back("refused from " + record.source + ": it names kernel " + record.kernel + ", not " +
                          held->kernel);
    return held->status;
  }

  Merge(*held, std::move(record), *kernel);
  return held->status;
}

const RuleEntry* Registry::Find(std::string_view id) const {
  for (const RuleEntry& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const RuleEntry* Registry::FindActive(std::string_view id) const {
  const RuleEntry* entry = Find(id);
  // Only disabled hides an entry; an unsupported or refused one still counts as active.
  return entry != nullptr && entry->status != RuleStatus::disabled ? entry : nullptr;
}

void Registry::Note(std::string_view id, std::string text) {
  for (RuleEntry& entry : entries) {
    if (entry.id == id) {
      entry.notes.push_back(std::move(text));
      return;
    }
  }
}

// The old status text is replaced, so an empty `text` clears it; the notes stay as they are.
void Registry::Mark(std::string_view id, RuleStatus status, std::string text) {
  for (RuleEntry& entry : entries) {
    if (entry.id == id) {
      entry.status = status;
      entry.status_text = std::move(text);
      return;
    }
  }
}

// The result points into the registry's own map, so it must not be kept across changes to the
// registry.
const ParameterValue* ActiveParameter(const Registry& registry, std::string_view id, std::string_view name) {
  const RuleEntry* entry = registry.FindActive(id);
  if (entry == nullptr) return nullptr;
  const auto found = entry->parameters.find(name);
  return found == entry->parameters.end() ? nullptr : &found->second;
}

RuleRecord WeightedRecord(std::string id, RuleZone zone, std::string kernel, std::string description,
                          std::string_view source, std::string reference) {
  RuleRecord record;
  record.id = std::move(id);
  record.zone = zone;
  // Set explicitly because a fresh record is hard, which would put its parameters under the
  // strictness test of Merge.
  record.kind = RuleKind::weighted;
  record.weight = 1.0;
  record.source = std::string(source);
  record.kernel = std::move(kernel);
  record.description = std::move(description);
  record.reference = std::move(reference);
  return record;
}

std::uint64_t CountUnsupportedHard(const Registry& registry) {
  std::uint64_t count = 0;
  for (const RuleEntry& entry : registry.entries) {
    if (entry.kind == RuleKind::hard && entry.status == RuleStatus::unsupported) ++count;
  }
  return count;
}

std::string ParameterText(const ParameterValue& value) {
  // The case numbers are the positions of the alternatives in ParameterValue's variant; reordering
  // that list means renumbering these cases. A variant without a value has an index that lands in
  // the default.
  switch (value.value.index()) {
    case 0:
      return routing::Decimal(std::get<0>(value.value));
    case 1:
      return std::get<1>(value.value) ? "true" : "false";
    case 2:
      return std::get<2>(value.value);
    case 3:
      // Coordinates count in pairs, and an odd last one is dropped by the division: six or seven
      // numbers both read "[3 point(s)]". Different lists of equal length therefore look alike in
      // a note.
      return "[" + std::to_string(std::get<3>(value.value).size() / 2) + " point(s)]";
    case 4:
      return "[" + JoinNames(std::get<4>(value.value), ',') + "]";
    default:
      return {};
  }
}

std::string WeightText(double weight) {
  // to_chars never consults the locale, unlike printf.
  char buffer[64];
  // Six significant digits with sign and exponent fit easily in 64 characters, so the error code
  // needs no check. to_chars writes no terminating zero, hence the end pointer below.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, weight, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

std::string RuleScopeText(const RuleScope& scope) {
  const auto leaf = [&scope](std::string_view prefix) { return std::string(prefix) + JoinNames(scope.names, ','); };
  const auto combined = [&scope](std::string_view prefix) {
    std::string text(prefix);
    for (std::size_t i = 0; i < scope.children.size(); ++i) {
      if (i > 0) text += ';';
      // Recurses to the full depth of the tree. A child of kind everything adds an empty text but
      // keeps its separator: everything and the net GND under all_of give "all_of(;nets:GND)".
      text += RuleScopeText(scope.children[i]);
    }
    return text + ")";
  };
  using Kind = RuleScope::Kind;
  switch (scope.kind) {
    case Kind::nets:
      return leaf("nets:");
    case Kind::net_class:
      return leaf("net_class:");
    case Kind::area:
      return leaf("area:");
    case Kind::courtyard:
      return leaf("courtyard:");
    case Kind::layers:
      return leaf("layers:");
    case Kind::package:
      return leaf("package:");
    case Kind::footprint:
      return leaf("footprint:");
    case Kind::all_of:
      return combined("all_of(");
    case Kind::any_of:
      return combined("any_of(");
    case Kind::not_:
      return combined("not(");
    // Kind everything ends here too, not just values off the table.
    default:
      return {};
  }
}

std::vector<std::string> ListRules(const Registry& registry) {
  std::vector<std::string> lines;
  for (const RuleEntry& entry : registry.entries) {
    std::string line = "rule: " + entry.id;
    line += " zone=";
    line += RuleZoneName(entry.zone);
    line += " kind=";
    line += RuleKindName(entry.kind);
    if (entry.weight.has_value()) line += " weight=" + WeightText(*entry.weight);
    line += " source=" + entry.source;
    line += " status=";
    line += RuleStatusName(entry.status);
    if (ScopeShown(entry.scope)) line += " scope=" + RuleScopeText(entry.scope);
    for (const auto& [name, value] : entry.parameters) line += " " + name + "=" + ParameterText(value);
    if (!entry.status_text.empty()) line += " (" + entry.status_text + ")";
    lines.push_back(std::move(line));
    // Notes follow their entry's line, oldest first, and repeat the id so that each line can be
    // read alone.
    for (const std::string& note : entry.notes) lines.push_back("rule: " + entry.id + " " + note);
  }
  return lines;
}

// The unit picks the kind of field. If the value holds another alternative, the field is still
// written with a neutral content: 0, false, an empty text or a list of no items.
void AppendParameterFields(std::vector<routing::TraceField>& fields, const Parameters& parameters) {
  for (const auto& [name, value] : parameters) {
    const std::string field = "set." + name;
    switch (value.unit) {
      case ParameterUnit::length:
        fields.push_back(routing::TraceNanometres(field, IntegerOrZero(value)));
        break;
      case ParameterUnit::count:
        // Signed, unlike TraceCount: a negative count stays negative.
        fields.push_back(routing::TraceField{field, IntegerOrZero(value), routing::TraceUnit::Count});
        break;
      case ParameterUnit::flag:
        fields.push_back(routing::TraceFlag(field, IsTrue(value)));
        break;
      case ParameterUnit::name: {
        const auto* text = std::get_if<std::string>(&value.value);
        fields.push_back(routing::TraceText(field, text != nullptr ? *text : std::string()));
        break;
      }
      case ParameterUnit::coords: {
        const auto* list = std::get_if<std::vector<std::int64_t>>(&value.value);
        // A named empty list, so that `items` can refer to one or the other without copying and
        // without dangling.
        const std::vector<std::int64_t> none;
        const std::vector<std::int64_t>& items = list != nullptr ? *list : none;
        // The count goes first, so an empty list still leaves a field. A parameter p with two
        // coordinates gives "set.p.items" of 2 and then two fields both named "set.p".
        fields.push_back(routing::TraceCount(field + ".items", items.size()));
        for (std::int64_t item : items) fields.push_back(routing::TraceNanometres(field, item));
        break;
      }
      case ParameterUnit::names: {
        const auto* list = std::get_if<std::vector<std::string>>(&value.value);
        const std::vector<std::string> none;
        const std::vector<std::string>& items = list != nullptr ? *list : none;
        fields.push_back(routing::TraceCount(field + ".items", items.size()));
        for (const std::string& item : items) fields.push_back(routing::TraceText(field, item));
        break;
      }
      // A unit off the table adds no field.
      default:
        break;
    }
  }
}

void EmitRuleListing(const routing::RoutingTraceContext& context, const Registry& registry) {
  // Leaves before the walk, so a run that does not take this event formats no texts.
  if (!context.Enabled(routing::TraceEvent::RuleListed)) return;
  for (const RuleEntry& entry : registry.entries) {
    context.Emit(routing::TraceEvent::RuleListed, [&entry](routing::RoutingTraceEnvelope& envelope) {
      std::vector<routing::TraceField>& fields = envelope.fields;
      fields.push_back(routing::TraceText("id", entry.id));
      fields.push_back(routing::TraceText("zone", std::string(RuleZoneName(entry.zone))));
      fields.push_back(routing::TraceText("kind", std::string(RuleKindName(entry.kind))));
      fields.push_back(routing::TraceText("kernel", entry.kernel));
      if (entry.weight.has_value()) fields.push_back(routing::TraceText("weight", WeightText(*entry.weight)));
      fields.push_back(routing::TraceText("source", entry.source));
      fields.push_back(routing::TraceText("status", std::string(RuleStatusName(entry.status))));
      if (!entry.status_text.empty()) fields.push_back(routing::TraceText("detail", entry.status_text));
      if (ScopeShown(entry.scope)) fields.push_back(routing::TraceText("scope", RuleScopeText(entry.scope)));
      AppendParameterFields(fields, entry.parameters);
      // Each note becomes its own "history" field, so the name may occur several times in one
      // event, oldest note first.
      for (const std::string& note : entry.notes) fields.push_back(routing::TraceText("history", note));
    });
  }
}

}  // namespace router::rules
