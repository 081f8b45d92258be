/*
 * Turns the rules a design states into routing options, then labels the resulting configuration's
 * records with where their values came from. ApplyDsnRules runs before the configuration is built;
 * DsnRuleRegistry later reads that configuration, and ReportDsnRules prints it. Both halves walk
 * the classes in the same order with the same StatesOwnValues test, so a net's label names the
 * class that set its values. Changing one walk without the other would make the labels wrong.
 */
#include "app/product/specctra_rules.h"

#include <map>
#include <string>
#include <utility>

#include "rules/rule_config.h"

namespace router::app {

namespace {

// A class that states nothing beyond the design's defaults gives no rule.
bool StatesOwnValues(const specctra::ClassRule& rule, const specctra::ImportContext& context) {
  // A value equal to the default counts as unstated: with a default width of 200000, a class
  // giving 200000 and no clearance yields no rule.
  const bool own_width = rule.width_nm && *rule.width_nm != context.track_width_nm;
  const bool own_clearance = rule.clearance_nm && *rule.clearance_nm != context.clearance_nm;
  return own_width || own_clearance;
}

// Net name -> the class whose values that net gets: the last class, in the
// design's order, that states values of its own and names it.
std::map<std::string, std::string, std::less<>> AppliedClasses(const specctra::ImportContext& context) {
  std::map<std::string, std::string, std::less<>> applied;
  for (const specctra::ClassRule& rule : context.class_rules) {
    if (!StatesOwnValues(rule, context)) continue;
    // Assignment, not insertion, lets a later class replace an earlier one.
    for (const std::string& net : rule.nets) applied[net] = rule.name;
  }
  return applied;
}

const Net* NetNamed(const Board& board, const std::string& name) {
  for (const Net& net : board.nets) {
    if (net.name == name) return &net;
  }
  return nullptr;
}

const Net* NetNumbered(const Board& board, std::int32_t number) {
  for (const Net& net : board.nets) {
    if (net.number == number) return &net;
  }
  return nullptr;
}

}  // namespace

void ApplyDsnRules(const Board& board, const specctra::ImportContext& context, pipeline::BoardRoutingOptions& options) {
  options.trace_width_nm = context.track_width_nm;
  options.clearance_nm = context.clearance_nm;
  options.output_quantum_nm = 0;
  // The first test keeps the remainder from dividing by zero. With 1000 nm per unit, a resolution
  // of 10 gives a 100 nm step, while 3 leaves a remainder and the quantum stays 0.
  if (context.resolution > 0 && context.nanometres_per_unit % context.resolution == 0) {
    options.output_quantum_nm = context.nanometres_per_unit / context.resolution;
  }
  options.via_diameter_nm = context.via.diameter_nm;
  options.net_rules.clear();
  for (const specctra::ClassRule& rule : context.class_rules) {
    if (!StatesOwnValues(rule, context)) continue;
    for (const std::string& name : rule.nets) {
      const Net* net = NetNamed(board, name);
      // A negative number would turn into a huge index in the cast below.
      if (net == nullptr || net->number < 1) continue;
      const auto index = static_cast<std::size_t>(net->number);
      // The list is indexed by net number: if net 7 comes first, it grows to 8 entries, with 0 to
      // 6 left at their defaults.
      if (options.net_rules.size() <= index) options.net_rules.resize(index + 1);
      // The whole entry is replaced, so a later class stating only a width sets the clearance to 0
      // instead of keeping the earlier class's.
      options.net_rules[index] = routing::NetRule{rule.width_nm.value_or(0), rule.clearance_nm.value_or(0), 0, 0};
    }
  }
}

rules::Registry DsnRuleRegistry(const routing::RoutingConfig& config, const Board& board,
                                const specctra::ImportContext& context) {
  const std::string design_source = "dsn:" + context.design;
  const std::map<std::string, std::string, std::less<>> applied = AppliedClasses(context);
  rules::Registry registry;
  for (rules::RuleRecord record : rules::RecordsFromConfig(config, "default")) {
    const std::string& id = record.id;
    if (id == "geometry.trace_width" || id == "geometry.clearance" || id == "geometry.via" ||
        id == "geometry.layers") {
      record.source = design_source;
    } else if (id.size() >= 13 && id.starts_with("geometry.net.") && !record.scope.net_ids.empty()) {
      record.source = design_source;
      // Only the first net id is looked up; an unknown net, or one without an applied class, keeps
      // the design's name as source.
      if (const Net* net = NetNumbered(board, record.scope.net_ids.front())) {
        if (const auto found = applied.find(net->name); found != applied.end()) record.source = "dsn:" + found->second;
      }
    }
    registry.Add(std::move(record));
  }
  return registry;
}

void ReportDsnRules(std::ostream& out, const routing::RoutingConfig& config, const Board& board,
                    const specctra::ImportContext& context) {
  for (const std::string& line : rules::ListRules(DsnRuleRegistry(config, board, context))) out << line << '\n';
}

}  // namespace router::app
