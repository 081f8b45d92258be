#pragma once

// Declarations of rule scripts applied to a registry and to a routing
// configuration, and rule scopes resolved to the nets of a board.
//
// A declaration ends as exactly one of: a new record, a change of a held
// record through Registry::Add's precedence, a held record disabled, a note
// on a held record saying why it was refused, a new unsupported record
// giving the reason, or, for a rule of one of the four net kernels scoped to
// nets, its own record plus a rule of each selected net (id "geometry.net."
// and the net number) and a status saying on how many nets it took effect.
// Nothing is thrown and nothing returned: the registry records every outcome.
//
// A scoped net rule that reaches a net with no rule of its own gives the net
// one: the declared values, and the board-wide values for the rest. A net
// that already has its own rule (from its net class, or an earlier
// declaration) merges the declared values by the registry's precedence, so a
// hard width or via stated there stays. The declaration's status says what
// really happened: applied on every net, applied on some ("applied to K of
// N net(s)"), or refused when every net kept its own values.
//
// No threads, no locks: a registry and a resolver are used by one thread at
// a time.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "rules/rule_registry.h"

namespace router::rules {

// One rule or disable statement of a rule script.
struct Declaration {
  std::string id;  // empty when the statement gave none
  std::optional<RuleZone> zone;
  std::optional<RuleKind> kind;
  std::optional<double> weight;
  std::optional<std::string> kernel;
  RuleScope scope;  // everything when the statement gave none
  Parameters parameters;
  std::string doc;
  std::string ref;
  bool disable = false;  // a disable statement
  std::string source;    // "script:" + the script's name + ":" + the line

  friend bool operator==(const Declaration&, const Declaration&) = default;
};

// One loaded script.
struct ScriptInfo {
  std::string path;
  std::string sha256;  // of the script text, lower-case hexadecimal
  std::uint64_t declarations = 0;
  std::vector<std::string> printed;  // lines the script printed, oldest first
  std::vector<std::string> hooks;    // stage name + ":" + line, in list order
  std::string text;

  friend bool operator==(const ScriptInfo&, const ScriptInfo&) = default;
};

// What loading a board's rule scripts gives.
struct DeclarationSet {
  std::vector<Declaration> declarations;  // scripts in load order, each in statement order
  std::vector<ScriptInfo> scripts;
  // Net name to net class name; the caller fills it from the board and its
  // project so that net_class scopes resolve.
  std::map<std::string, std::string> net_classes;
};

// The record a statement states, its source included: where it names none,
// zone policy, kind weighted (with weight 1) and no kernel, the defaults of
// a new rule.
[[nodiscard]] RuleRecord DeclaredRecord(const Declaration& declaration);

// From a scope to the board's nets it selects, ascending without repeats
// (possibly none), or no answer when the scope selects something other than
// nets. An empty resolver answers no scope.
using NetResolver = std::function<std::optional<std::vector<std::int32_t>>(const RuleScope&)>;

// A resolver over copies of the board's nets numbered above 0 and of the
// class map; a net missing from the map is of class "Default".
[[nodiscard]] NetResolver NetResolverFor(const Board& board, const std::map<std::string, std::string>& classes);

// The rule of net `net` before any script scopes it: id "geometry.net." + the
// number, kernel net_class, source "default", scope nets [net], and the
// width, clearance, via diameter and drill of the registry's board-wide
// records (0 for what the registry does not define).
[[nodiscard]] RuleRecord NetBase(const Registry& registry, std::int32_t net);

// Applies every declaration of the set, in order, each seeing what the ones
// before it did.
void ApplyDeclarations(Registry& registry, const DeclarationSet& set, const NetResolver& resolver);

// The configuration passed through the set's declarations: its records go
// into a fresh registry, the declarations are applied with a resolver for the
// board, and the configuration is read back over `config`. A set without
// declarations returns the configuration unchanged.
[[nodiscard]] routing::RoutingConfig ApplyToConfig(const routing::RoutingConfig& config, const DeclarationSet& set,
                                                   const Board& board);

}  // namespace router::rules
