/*
 * Applies a set of rule declarations to a registry of rule records and, in ApplyToConfig, reads a
 * routing configuration back from the result. Declarations are taken one at a time in set order,
 * and each is judged against what the registry holds by then, so an earlier one can decide how a
 * later one is treated. Apply sends each down one of the paths for disabling, for a board-wide
 * rule, or for a scoped rule that is spread over the nets' own geometry.net.* entries. The
 * configuration's records must be in the registry first, because held ids choose the path and
 * supply the values a net's rule starts from. A declaration that cannot take effect leaves a note
 * or a marked entry with its reason.
 */
#include "rules/rule_declaration.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include "routing/trace/trace_identifiers.h"
#include "rules/rule_config.h"

namespace router::rules {
namespace {

using NetSet = std::set<std::int32_t>;

// ---------------------------------------------------------------------------
// Scopes resolved to nets

struct KeptNet {
  std::int32_t number = 0;
  std::string name;
};

// Turns a scope into net numbers. No value means the scope cannot be expressed as nets, while an
// empty list means it can but matches none; Apply reports the first as unsupported and
// ApplyNetRule the second as inert, so the two must stay distinct.
class Resolver {
 public:
  Resolver(const Board& board, std::map<std::string, std::string> classes) : classes_(std::move(classes)) {
    for (const Net& net : board.nets) {
      // Numbers of 0 and below are dropped here, so no scope can reach them, not even a negated
      // one.
      if (net.number > 0) nets_.push_back(KeptNet{net.number, net.name});
    }
  }

  std::optional<std::vector<std::int32_t>> operator()(const RuleScope& scope) const {
    std::optional<NetSet> answer = Resolve(scope);
    if (!answer) return std::nullopt;
    // The set makes the list ascending and free of duplicates, so a net selected both by name and
    // by number gets the rule once and counts once.
    return std::vector<std::int32_t>(answer->begin(), answer->end());
  }

 private:
  std::string_view ClassOf(const KeptNet& net) const {
    // A net without an entry counts as class "Default", so a scope naming "Default" selects it
    // too.
    const auto found = classes_.find(net.name);
    return found == classes_.end() ? std::string_view("Default") : std::string_view(found->second);
  }

  template <typename Selects>
  NetSet Where(Selects selects) const {
    NetSet result;
    for (const KeptNet& net : nets_) {
      if (selects(net)) result.insert(net.number);
    }
    return result;
  }

  std::optional<NetSet> Resolve(const RuleScope& scope) const {
    const auto named = [&scope](std::string_view name) {
      return std::find(scope.names.begin(), scope.names.end(), name) != scope.names.end();
    };
    using Kind = RuleScope::Kind;
    switch (scope.kind) {
      case Kind::everything:
        return Where([](const KeptNet&) { return true; });
      case Kind::nets:
        return Where([&](const KeptNet& net) {
          return named(net.name) ||
                 std::find(scope.net_ids.begin(), scope.net_ids.end(), net.number) != scope.net_ids.end();
        });
      case Kind::net_class:
        return Where([&](const KeptNet& net) { return named(ClassOf(net)); });
      case Kind::all_of:
      case Kind::any_of:
        return Combine(scope);
      case Kind::not_: {
        // A negation has a meaning only for exactly one child.
        if (scope.children.size() != 1) return std::nullopt;
        std::optional<NetSet> child = Resolve(scope.children.front());
        // An unresolvable child must not pass as an empty set, or its negation would select every
        // net.
        if (!child) return std::nullopt;
        return Where([&](const KeptNet& net) { return !child->contains(net.number); });
      }
      default:
        return std::nullopt;  // areas, courtyards, layers, packages, footprints
    }
  }

  // For children {1,2,3} and {2,3,5}, all_of gives {2,3} and any_of gives {1,2,3,5}. Without
  // children both give the empty set, so an empty all_of selects no net rather than every net.
  std::optional<NetSet> Combine(const RuleScope& scope) const {
    const bool intersect = scope.kind == RuleScope::Kind::all_of;
    NetSet result;
    for (std::size_t i = 0; i < scope.children.size(); ++i) {
      std::optional<NetSet> child = Resolve(scope.children[i]);
      // One unresolvable child spoils the whole scope, for any_of as well, so a rule is not
      // applied to just a part of what it states.
      if (!child) return std::nullopt;
      // The first child is taken whole even when intersecting, since an intersection that started
      // from the empty result would stay empty.
      if (i == 0 || !intersect) {
        result.insert(child->begin(), child->end());
        continue;
      }
      NetSet common;
      std::set_intersection(result.begin(), result.end(), child->begin(), child->end(),
                            std::inserter(common, common.end()));
      result = std::move(common);
    }
    return result;
  }

  std::vector<KeptNet> nets_;  // board order
  std::map<std::string, std::string> classes_;
};

// ---------------------------------------------------------------------------
// Declarations

bool IsNetKernel(std::string_view kernel) {
  // Keep in step with PerNetName: a kernel listed here without a mapping there has each of its
  // parameters refused.
  return kernel == "clearance" || kernel == "net_class" || kernel == "trace_width" || kernel == "via_geometry";
}

// The name a declared parameter has in a net's own rule, or none.
std::optional<std::string> PerNetName(std::string_view kernel, const std::string& name) {
  // Names of this kernel pass through unchecked; ApplyNetRule leaves an unknown one to the
  // registry's Add.
  if (kernel == "net_class") return name;
  if (kernel == "clearance" && name == "clearance") return name;
  if (kernel == "trace_width" && name == "width") return name;
  if (kernel == "via_geometry" && name == "diameter") return "via_diameter";
  if (kernel == "via_geometry" && name == "drill") return "via_drill";
  return std::nullopt;
}

std::string NetRuleId(std::int32_t net) { return "geometry.net." + routing::Decimal(net); }

// Keeps a declaration that cannot be applied visible along with its reason. Under a held id only a
// note is left, so the rule already there is not touched.
void AddUnsupported(Registry& registry, const Declaration& declaration, std::string reason) {
  RuleRecord record = DeclaredRecord(declaration);
  if (record.kernel.empty()) record.kernel = "(none)";
  if (registry.Find(record.id) != nullptr) {
    registry.Note(record.id, "refused from " + declaration.source + ": " + reason);
    return;
  }
  // The record is moved into Add, so the id that Mark needs is copied out first.
  const std::string id = record.id;
  (void)registry.Add(std::move(record));
  registry.Mark(id, RuleStatus::unsupported, std::move(reason));
}

void ApplyDisable(Registry& registry, const Declaration& declaration, const RuleEntry* existing) {
  if (existing == nullptr) {
    AddUnsupported(registry, declaration, "disable names no rule");
  } else if (existing->kind == RuleKind::hard) {
    registry.Note(declaration.id, "refused from " + declaration.source + ": a hard rule cannot be disabled");
  } else {
    // The entry stays but is no longer active, so DeriveConfig gives the member its default, not
    // the value the configuration had.
    registry.Mark(declaration.id, RuleStatus::disabled, "by " + declaration.source + "; the router's default applies");
  }
}

void ApplyNewBoardWide(Registry& registry, const Declaration& declaration) {
  if (!declaration.zone || !declaration.kind || !declaration.kernel) {
    AddUnsupported(registry, declaration, "a new rule names its zone, kind and kernel");
    return;
  }
  const std::string& kernel = *declaration.kernel;
  // An unknown kernel is handed over as declared, leaving the verdict to the registry.
  if (FindKernel(kernel) == nullptr) {
    (void)registry.Add(DeclaredRecord(declaration));
    return;
  }
  std::string reason = "the router reads no new board-wide id for kernel " + kernel;
  // The first board-wide entry of the same kernel supplies the id to suggest; if there is none,
  // the reason ends without a suggestion.
  for (const RuleEntry& entry : registry.entries) {
    if (entry.kernel == kernel && entry.scope.kind == RuleScope::Kind::everything) {
      reason += "; to change the board-wide rule, declare id " + entry.id;
      break;
    }
  }
  AddUnsupported(registry, declaration, std::move(reason));
}

// Changes the values of a rule the registry already holds. Kind and kernel may be left out, but if
// stated they must match the held ones.
void ApplyHeldBoardWide(Registry& registry, const Declaration& declaration, const RuleEntry& existing) {
  if ((declaration.kind && *declaration.kind != existing.kind) ||
      (declaration.kernel && *declaration.kernel != existing.kernel)) {
    registry.Note(declaration.id,
                  "refused from " + declaration.source + ": it changes the rule's kind or kernel, which a script may not");
    return;
  }
  RuleRecord record = DeclaredRecord(declaration);
  // DeclaredRecord fills gaps with policy, weighted and an empty kernel, so a declaration giving
  // just an id and a width would misstate a hard geometry rule. The held scope is kept too: a
  // board-wide declaration of geometry.net.7 still concerns net 7 alone.
  record.zone = existing.zone;
  record.kind = existing.kind;
  record.kernel = existing.kernel;
  record.scope = existing.scope;
  record.description = existing.description;
  record.reference = existing.reference;
  // Removes the 1.0 that DeclaredRecord may have filled in, so that it is not taken for a declared
  // weight.
  if (!declaration.weight) record.weight.reset();
  (void)registry.Add(std::move(record));
}

// True when the entry holds every value of `values` as stated.
bool Holds(const RuleEntry* entry, const Parameters& values) {
  if (entry == nullptr) return false;
  for (const auto& [name, value] : values) {
    const auto found = entry->parameters.find(name);
    if (found == entry->parameters.end() || !(found->second == value)) return false;
  }
  return true;
}

// Gives the net the declared values as its own rule; true when its rule
// holds them afterwards.
bool ApplyToNet(Registry& registry, const Declaration& declaration, const Parameters& values, std::int32_t net) {
  const std::string id = NetRuleId(net);
  if (registry.Find(id) == nullptr) {
    // The net has no rule of its own: the base is only the board's values
    // standing in until something scopes the net, so the declared values
    // replace them.
    RuleRecord own = NetBase(registry, net);
    // Parameters left undeclared keep the board's values: a net given only a width still gets the
    // board's clearance and via.
    for (const auto& [name, value] : values) own.parameters[name] = value;
    own.source = declaration.source;
    (void)registry.Add(std::move(own));
  } else {
    // The net already has a rule, so only the declared parameters are handed over and Add settles
    // them against the held values.
    RuleRecord record;
    record.id = id;
    record.zone = RuleZone::geometry;
    record.kind = RuleKind::hard;
    record.parameters = values;
    record.source = declaration.source;
    record.kernel = "net_class";
    (void)registry.Add(std::move(record));
  }
  // Reads the entry back instead of relying on Add's status. If the width was taken but the
  // clearance kept its old value, the net counts as not having taken the rule.
  return Holds(registry.Find(id), values);
}

// Records the declaration under its own id, gives its values to each selected net, then marks that
// entry with the outcome. The checks come before the first net is changed, so a declaration
// refused by them leaves the nets as they were.
void ApplyNetRule(Registry& registry, const Declaration& declaration, const std::vector<std::int32_t>& nets,
                  bool id_held) {
  if (id_held) {
    registry.Note(declaration.id,
                  "refused from " + declaration.source + ": a scoped rule needs an id of its own, not an existing one");
    return;
  }
  // Set at this point: Apply falls back on a held entry's kernel only when the id is held, and
  // that case has just returned.
  const std::string& kernel = *declaration.kernel;
  Parameters values;
  for (const auto& [name, value] : declaration.parameters) {
    std::optional<std::string> per_net = PerNetName(kernel, name);
    if (!per_net) {
      AddUnsupported(registry, declaration,
                     "kernel " + kernel + " has no per-net parameter " + name + " the router reads");
      return;
    }
    // Stored under the per-net name, so "diameter" of via_geometry becomes "via_diameter". The
    // declaration's own entry keeps the declared names.
    values.emplace(std::move(*per_net), value);
  }

  RuleRecord own = DeclaredRecord(declaration);
  // Zone and kind are forced to match the per-net entries, whatever was declared; a hard rule
  // carries no weight here.
  own.zone = RuleZone::geometry;
  own.kind = RuleKind::hard;
  own.weight.reset();
  // A parameter its kernel lacks or in the wrong unit: the registry's reason
  // stands, and no net is touched.
  if (registry.Add(std::move(own)) == RuleStatus::unsupported) return;

  if (nets.empty()) {
    registry.Mark(declaration.id, RuleStatus::inert, "its scope selects no net on this board");
    return;
  }
  std::uint64_t taken = 0;
  for (std::int32_t net : nets) {
    if (ApplyToNet(registry, declaration, values, net)) ++taken;
  }
  const std::string count = std::to_string(nets.size());
  // With 5 nets of which 3 hold the values, the last branch reports 3 of 5 and the other 2 as
  // keeping theirs.
  if (taken == nets.size()) {
    registry.Mark(declaration.id, RuleStatus::applied, "applied to " + count + " net(s) as their own rules (geometry.net.*)");
  } else if (taken == 0) {
    registry.Mark(declaration.id, RuleStatus::refused,
                  "the own rules of its " + count + " net(s) keep their values (see the notes of geometry.net.*)");
  } else {
    registry.Mark(declaration.id, RuleStatus::applied,
                  "applied to " + std::to_string(taken) + " of " + count +
                      " net(s) as their own rules (geometry.net.*); the own rules of the other " +
                      std::to_string(nets.size() - taken) + " keep their values (see their notes)");
  }
}

void Apply(Registry& registry, const Declaration& declaration, const NetResolver& resolver) {
  // Valid only until the registry next changes.
  const RuleEntry* existing = registry.Find(declaration.id);
  // Tested first, so the scope and parameters of a disabling declaration play no part when its id
  // is held.
  if (declaration.disable) {
    ApplyDisable(registry, declaration, existing);
    return;
  }
  if (declaration.scope.kind == RuleScope::Kind::everything) {
    if (existing == nullptr) {
      ApplyNewBoardWide(registry, declaration);
    } else {
      ApplyHeldBoardWide(registry, declaration, *existing);
    }
    return;
  }
  std::optional<std::vector<std::int32_t>> nets;
  // Without a resolver nets stays unset, and every scoped declaration that gets this far ends as
  // unsupported.
  if (resolver) nets = resolver(declaration.scope);
  // A held id gives its kernel: scoping geometry.trace_width is refused for
  // its id, not for a kernel the router does apply to nets.
  const std::optional<std::string> kernel =
      declaration.kernel ? declaration.kernel : existing != nullptr ? std::optional(existing->kernel) : std::nullopt;
  if (!kernel || !IsNetKernel(*kernel) || !nets) {
    AddUnsupported(registry, declaration,
                   "a scope of " + RuleScopeText(declaration.scope) + " is applied by the router only to " +
                       "the clearance, trace_width, via_geometry and net_class kernels over nets");
    return;
  }
  ApplyNetRule(registry, declaration, *nets, existing != nullptr);
}

// Gives 0 when the entry or the parameter is missing or the value is not an integer, so NetBase
// can always fill its four lengths.
std::int64_t BoardWideLength(const Registry& registry, std::string_view id, std::string_view name) {
  const RuleEntry* entry = registry.Find(id);
  if (entry == nullptr) return 0;
  const auto found = entry->parameters.find(name);
  if (found == entry->parameters.end()) return 0;
  const auto* integer = std::get_if<std::int64_t>(&found->second.value);
  return integer != nullptr ? *integer : 0;
}

}  // namespace

// Fills what the declaration leaves open: zone policy, kind weighted, empty kernel. Callers that
// know better, such as ApplyHeldBoardWide and ApplyNetRule, overwrite these before adding the
// record.
RuleRecord DeclaredRecord(const Declaration& declaration) {
  RuleRecord record;
  record.id = declaration.id;
  record.zone = declaration.zone.value_or(RuleZone::policy);
  record.kind = declaration.kind.value_or(RuleKind::weighted);
  record.weight = declaration.weight;
  // Depends on the kind settled just above; a hard rule gets no default weight.
  if (!record.weight && record.kind == RuleKind::weighted) record.weight = 1.0;
  record.kernel = declaration.kernel.value_or(std::string());
  record.scope = declaration.scope;
  record.parameters = declaration.parameters;
  record.source = declaration.source;
  record.description = declaration.doc;
  record.reference = declaration.ref;
  return record;
}

// The resolver holds its own copies of the nets and classes, so it may outlive both arguments but
// does not see later changes to them.
NetResolver NetResolverFor(const Board& board, const std::map<std::string, std::string>& classes) {
  return Resolver(board, classes);
}

// The lengths are copied at the time of the call. A board-wide width declared earlier in the set
// therefore shows in the net's rule, while one declared after the rule was created does not alter
// it.
RuleRecord NetBase(const Registry& registry, std::int32_t net) {
  RuleRecord record;
  record.id = NetRuleId(net);
  record.zone = RuleZone::geometry;
  record.kind = RuleKind::hard;
  record.scope.kind = RuleScope::Kind::nets;
  record.scope.net_ids.push_back(net);
  record.kernel = "net_class";
  record.source = "default";
  record.description = "This net's width, clearance and via; the board's defaults until something scopes it.";
  // These ids and parameter names must match the ones RecordsFromConfig writes; a mismatch would
  // silently read as 0.
  record.parameters["width"] = LengthValue(BoardWideLength(registry, "geometry.trace_width", "width"));
  record.parameters["clearance"] = LengthValue(BoardWideLength(registry, "geometry.clearance", "clearance"));
  record.parameters["via_diameter"] = LengthValue(BoardWideLength(registry, "geometry.via", "diameter"));
  record.parameters["via_drill"] = LengthValue(BoardWideLength(registry, "geometry.via", "drill"));
  return record;
}

void ApplyDeclarations(Registry& registry, const DeclarationSet& set, const NetResolver& resolver) {
  for (const Declaration& declaration : set.declarations) Apply(registry, declaration, resolver);
}

routing::RoutingConfig ApplyToConfig(const routing::RoutingConfig& config, const DeclarationSet& set,
                                     const Board& board) {
  // Skips the round trip, which can change values, such as an unsigned member above the signed
  // range.
  if (set.declarations.empty()) return config;
  Registry registry;
  for (RuleRecord& record : RecordsFromConfig(config, "configuration")) (void)registry.Add(std::move(record));
  ApplyDeclarations(registry, set, NetResolverFor(board, set.net_classes));
  (void)RefuseUnreadableRecords(registry);
  // Comes after the refusal pass, so entries marked refused there are not read as being in force.
  // The original configuration supplies only the execution members.
  return DeriveConfig(registry, config);
}

}  // namespace router::rules
