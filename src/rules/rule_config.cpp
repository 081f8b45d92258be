/*
 * Turns a routing configuration into a flat list of rule records and rebuilds a configuration from
 * the registry that holds such records. Writing goes through one builder that stamps each record
 * with its source; reading takes board-wide values by record id and per-item rules by kernel name.
 * The two directions share no table, so a record id, kernel, parameter name or spelling changed on
 * one side must be changed on the other, or the reader quietly falls back to a default. Members
 * that only steer execution have no record and are copied from a base configuration instead. A
 * separate pass marks records in force whose texts or net numbers the reader could not use, with a
 * reason for each.
 */
#include "rules/rule_config.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "routing/trace/trace_identifiers.h"

namespace router::rules {
namespace {

using routing::RoutingConfig;

// ---------------------------------------------------------------------------
// Writing records

// Unsigned members above the signed range are written as the largest signed
// value: wrapping them would state a negative budget.
std::int64_t Signed(std::uint64_t value) {
  // The comparison is made in the unsigned type, so the cast that follows has a value it can hold.
  // 18446744073709551615 is written as 9223372036854775807 and is read back as that smaller
  // number; values up to the limit come back unchanged.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, kMax));
}

// One call of RecordsFromConfig: appends records that carry its source.
class Maker {
 public:
  // Keeps a reference to the caller's vector and a view of the source text, so both must outlive
  // the Maker.
  Maker(std::vector<RuleRecord>& out, std::string_view source) : out_(out), source_(source) {}

  // The reference is valid until the next Add.
  RuleRecord& Add(std::string id, RuleZone zone, RuleKind kind, std::string kernel, std::string description) {
    // The record is built in place at the end of the vector and filled there. The next append may
    // move the whole vector, which ends the life of references handed out before.
    RuleRecord& record = out_.emplace_back();
    record.id = std::move(id);
    record.zone = zone;
    record.kind = kind;
    // Only weighted records are given a weight here; a hard record keeps whatever RuleRecord
    // starts with.
    if (kind == RuleKind::weighted) record.weight = 1.0;
    // Copied into a string of its own, so the records may outlive the text the source view points
    // to.
    record.source = std::string(source_);
    record.kernel = std::move(kernel);
    record.description = std::move(description);
    return record;
  }

  // Hard records name their zone, because they spread over geometry, connectivity, fabrication and
  // report.
  RuleRecord& Hard(std::string id, RuleZone zone, std::string kernel, std::string description) {
    return Add(std::move(id), zone, RuleKind::hard, std::move(kernel), std::move(description));
  }

  // Weighted records made here all belong to the policy zone, so the zone is not a parameter.
  RuleRecord& Policy(std::string id, std::string kernel, std::string description) {
    return Add(std::move(id), RuleZone::policy, RuleKind::weighted, std::move(kernel), std::move(description));
  }

 private:
  std::vector<RuleRecord>& out_;
  std::string_view source_;
};

// Writes x then y for each point, keeping the order of the corners: (1, 2), (3, 4) becomes 1, 2,
// 3, 4. Polygon undoes this when the record is read.
std::vector<std::int64_t> Flatten(const std::vector<Point>& polygon) {
  std::vector<std::int64_t> coordinates;
  coordinates.reserve(polygon.size() * 2);
  for (const Point& point : polygon) {
    coordinates.push_back(point.x);
    coordinates.push_back(point.y);
  }
  return coordinates;
}

// Order and duplicates are kept here; NetNumberList parses the texts again and sorts them on the
// way back.
std::vector<std::string> NetNumberTexts(const std::vector<std::int32_t>& nets) {
  std::vector<std::string> texts;
  texts.reserve(nets.size());
  for (std::int32_t net : nets) texts.push_back(routing::Decimal(net));
  return texts;
}

// One name is stored even when it is empty, and FirstScopeName gives the same text back.
RuleScope AreaScope(std::string name) {
  RuleScope scope;
  scope.kind = RuleScope::Kind::area;
  scope.names.push_back(std::move(name));
  return scope;
}

// These texts are a contract with AnglePolicyFromRecordText and with the spellings in
// RefuseUnreadableRecords. A policy added to the enum but not here would be written as
// "orthogonal".
std::string_view AnglePolicyRecordText(routing::AnglePolicy policy) {
  switch (policy) {
    case routing::AnglePolicy::Octilinear:
      return "octilinear";
    case routing::AnglePolicy::AnyAngle:
      return "any_angle";
    default:
      return "orthogonal";
  }
}

// Writes one record per board-wide geometry setting, whether or not it differs from the default.
// ReadBoardWide looks each value up by the same id and parameter name.
void AddFixedGeometry(Maker& make, const RoutingConfig& config) {
  const RuleZone g = RuleZone::geometry;
  // The parameter is set on the returned reference within the same statement, so the reference is
  // gone before the next record is added.
  make.Hard("geometry.trace_width", g, "trace_width",
            "Every trace is laid at its net's width; the default for nets without a class.")
      .parameters["width"] = LengthValue(config.trace_width);
  make.Hard("geometry.clearance", g, "clearance",
            "Copper of different nets stays at least this far apart; the default, before classes and areas.")
      .parameters["clearance"] = LengthValue(config.clearance);
  make.Hard("geometry.hole_clearance", g, "hole_clearance", "Copper stays this far from any drilled hole.")
      .parameters["clearance"] = LengthValue(config.hole_clearance);
  make.Hard("geometry.edge_clearance", g, "edge_clearance",
            "Copper stays this far inside the board outline (the project's copper-to-edge clearance).")
      .parameters["clearance"] = LengthValue(config.edge_clearance);

  // Held by reference only while its two parameters are set. It must not be used once the next
  // record has been added, and the same goes for the other named references in these functions.
  RuleRecord& via =
      make.Hard("geometry.via", g, "via_geometry", "Every via is this diameter and drill, for nets without a class.");
  via.parameters["diameter"] = LengthValue(config.via_diameter);
  via.parameters["drill"] = LengthValue(config.via_drill);

  RuleRecord& neck = make.Hard("geometry.smd_neck", g, "smd_neck_entry",
                               "A trace leaves a surface pad from its centre along its principal axis, and a surface "
                               "pad copper reaches is reached at its centre; either end when allowed, and on parts of "
                               "at most side_exit_pads copper pads through a side too.");
  neck.parameters["either_end"] = FlagValue(config.smd_exit.either_end);
  // The count is unsigned in the configuration but signed in a record, hence the clamp;
  // ReadBoardWide takes it back through BoardWide::Unsigned.
  neck.parameters["side_exit_pads"] = CountValue(Signed(config.smd_exit.side_exit_pads));

  make.Hard("geometry.via_on_pad", g, "via_on_pad", "Whether a via may overlap pad copper outside the via-in-pad policy.")
      .parameters["allowed"] = FlagValue(config.allow_vias_on_pads);

  RuleRecord& in_pad = make.Hard("geometry.via_in_pad", g, "via_in_pad",
                                 "Vias inside pads, filled and capped, for the package families it names (Feature 022).");
  const routing::ViaInPadPolicy& policy = config.via_in_pad;
  // Only mode 1 is written as "filled_capped". Any other number becomes "none" and is read back as
  // 0.
  in_pad.parameters["mode"] = NameValue(policy.mode == 1 ? "filled_capped" : "none");
  in_pad.parameters["grid_arrays"] = FlagValue(policy.grid_arrays);
  in_pad.parameters["exposed_pads"] = FlagValue(policy.exposed_pads);
  in_pad.parameters["leaded_and_no_lead"] = FlagValue(policy.leaded_and_no_lead);
  in_pad.parameters["chips"] = FlagValue(policy.chips);
  in_pad.parameters["fill_drill_min"] = LengthValue(policy.fill_drill_min);
  in_pad.parameters["fill_drill_max"] = LengthValue(policy.fill_drill_max);

  make.Hard("geometry.angle", g, "angle_policy", "The angles a trace segment may take.").parameters["policy"] =
      NameValue(std::string(AnglePolicyRecordText(config.angle_policy)));
  make.Hard("geometry.obstacle_shapes", g, "obstacle_shapes",
            "Obstacles judged by their own shapes rather than their boxes.")
      .parameters["exact"] = FlagValue(config.exact_obstacle_shapes);

  // Gathers the names of the enabled layers in stackup order. The record states them by name, not
  // by index, so ReadStackup has to match the names to rebuild the flags.
  std::vector<std::string> enabled;
  for (std::uint64_t index = 0; index < config.stackup.Count(); ++index) {
    const routing::RoutingLayer layer = routing::MakeRoutingLayer(index);
    if (config.stackup.Enabled(layer)) enabled.push_back(std::string(config.stackup.Name(layer)));
  }
  RuleRecord& layers = make.Hard("geometry.layers", g, "layers",
                                 "The copper layers of the stackup, and which of them may carry routing.");
  // The scope only says that the rule is about layers; the layer names themselves travel in the
  // parameters.
  layers.scope.kind = RuleScope::Kind::layers;
  layers.parameters["names"] = NamesValue(config.stackup.Names());
  layers.parameters["enabled"] = NamesValue(std::move(enabled));
}

// Writes one record per item, with the item's index in the id to keep ids of one kind distinct.
// The reader does not parse that index: it goes by kernel, scope and parameters.
void AddPerItemGeometry(Maker& make, const RoutingConfig& config) {
  const RuleZone g = RuleZone::geometry;
  for (std::size_t n = 0; n < config.net_rules.size(); ++n) {
    const routing::NetRule& rule = config.net_rules[n];
    // The table has a row for every net number up to the highest one used, and a row equal to the
    // default states nothing. With five rows of which only row 3 is set, the single record is
    // geometry.net.3, and reading it back gives a table of four rows.
    if (rule == routing::NetRule{}) continue;
    RuleRecord& record = make.Hard("geometry.net." + std::to_string(n), g, "net_class",
                                   "This net's own width, clearance and via, from its class.");
    record.scope.kind = RuleScope::Kind::nets;
    // The row index is the net number. ReadNetRule finds its row from this scope entry, not from
    // the id.
    record.scope.net_ids.push_back(static_cast<std::int32_t>(n));
    record.parameters["width"] = LengthValue(rule.width);
    record.parameters["clearance"] = LengthValue(rule.clearance);
    record.parameters["via_diameter"] = LengthValue(rule.via_diameter);
    record.parameters["via_drill"] = LengthValue(rule.via_drill);
  }
  for (std::size_t i = 0; i < config.pair_clearances.size(); ++i) {
    const routing::NetPairClearance& pair = config.pair_clearances[i];
    RuleRecord& record = make.Hard("geometry.pair." + std::to_string(i), g, "pair_clearance",
                                   "Copper of these nets keeps this clearance from copper of those, either way round.");
    record.scope.kind = RuleScope::Kind::nets;
    record.scope.names.push_back(pair.name);
    record.scope.net_ids = pair.first;
    // The scope lists the nets of both sides together, so it cannot tell which side a net is on,
    // and a net on both sides appears twice. The parameters "first" and "second" below keep the
    // sides apart, and they are what ReadPairClearance reads.
    record.scope.net_ids.insert(record.scope.net_ids.end(), pair.second.begin(), pair.second.end());
    record.parameters["first"] = NamesValue(NetNumberTexts(pair.first));
    record.parameters["second"] = NamesValue(NetNumberTexts(pair.second));
    record.parameters["clearance"] = LengthValue(pair.clearance);
  }
  for (std::size_t i = 0; i < config.hole_spacings.size(); ++i) {
    const routing::HoleSpacing& spacing = config.hole_spacings[i];
    RuleRecord& record =
        make.Hard("geometry.holes." + std::to_string(i), g, "hole_spacing",
                  "Drilled holes keep this far apart, edge to edge: between vias only, or across nets only, as stated.");
    // No scope is set for this record: the two flags next to the minimum say which holes it
    // concerns.
    record.parameters["minimum"] = LengthValue(spacing.minimum);
    record.parameters["vias_only"] = FlagValue(spacing.vias_only);
    record.parameters["different_nets"] = FlagValue(spacing.different_nets);
  }
  for (std::size_t i = 0; i < config.area_rules.size(); ++i) {
    const routing::AreaRule& area = config.area_rules[i];
    RuleRecord& record =
        make.Hard("geometry.area." + std::to_string(i), g, "area_rule",
                  "Inside this area copper keeps this clearance, is at least this wide, and its vias at most this large.");
    record.scope = AreaScope(area.name);
    record.parameters["polygon"] = CoordsValue(Flatten(area.polygon));
    // Each limit is written only when the area states it. An absent parameter is read back as no
    // limit, which differs from a stated limit of 0.
    if (area.clearance) record.parameters["clearance"] = LengthValue(*area.clearance);
    if (area.track_width_min) record.parameters["track_width_min"] = LengthValue(*area.track_width_min);
    if (area.via_diameter_max) record.parameters["via_diameter_max"] = LengthValue(*area.via_diameter_max);
  }
  for (std::size_t i = 0; i < config.keepouts.size(); ++i) {
    const Keepout& keepout = config.keepouts[i];
    RuleRecord& record = make.Hard("geometry.keepout." + std::to_string(i), g, "keepout",
                                   "No trace or via, as it states, inside this polygon on these layers.");
    record.scope = AreaScope(keepout.name);
    record.parameters["polygon"] = CoordsValue(Flatten(keepout.outline));
    record.parameters["layers"] = NamesValue(keepout.layers);
    record.parameters["tracks_forbidden"] = FlagValue(keepout.no_tracks);
    record.parameters["vias_forbidden"] = FlagValue(keepout.no_vias);
    // The keepout's label is stored under the name "origin", and ReadKeepout puts it back into the
    // label.
    record.parameters["origin"] = NameValue(keepout.label);
  }
}

// These records carry no parameters and do not depend on the configuration. They state checks with
// nothing to tune, and DeriveConfig reads none of them back.
void AddFixedChecks(Maker& make) {
  const RuleZone g = RuleZone::geometry;
  make.Hard("geometry.via_contact", g, "via_contact",
            "Same-net copper meets a via on its centre, and two vias' borders never overlap.");
  make.Hard("geometry.via_span", g, "via_span", "Only through vias: a via spans every copper layer.");
  make.Hard("geometry.pad_shapes", g, "pad_shapes",
            "Pads are rect, circle, oval, roundrect or one custom polygon; anything else is refused.");
  make.Hard("geometry.curve_bounds", g, "curve_bounds",
            "An arc is judged by a proved cover; an arc that cannot be bounded, or has no extent, is refused.");
  make.Hard("geometry.zone_outline", g, "zone_outline", "A zone's outline is a real polygon.");
  make.Hard("geometry.board_outline", g, "board_outline",
            "The board has one simple closed outline, and copper stays inside it by the inward margin.");
  make.Hard("connectivity.terminals_joined", RuleZone::connectivity, "terminals_joined",
            "Every terminal of a routed net is joined, copper ending inside a pad's copper joining the pad, and every "
            "via joins at least two layers of its net.");
  make.Hard("report.routing_scope", RuleZone::report, "routing_scope",
            "What is routed is what was asked for: a known, unambiguous, current selection of nets.");
}

// Poured nets are listed by name, unlike the sides of a pair clearance, which are written as net
// numbers.
void AddConnectivityAndFabrication(Maker& make, const RoutingConfig& config) {
  make.Hard("connectivity.poured_nets", RuleZone::connectivity, "poured_nets",
            "Nets a plane carries: their pads join through the pour, not through routed copper.")
      .parameters["nets"] = NamesValue(config.poured_nets);
  make.Hard("connectivity.package_pin_join", RuleZone::connectivity, "package_pin_join",
            "Whether neighbouring same-net pins of a package may be joined straight across.")
      .parameters["allowed"] = FlagValue(config.join_package_pins);
  make.Hard("fabrication.output_resolution", RuleZone::fabrication, "output_resolution",
            "The finest step the output can state; computed points round outward to it.")
      .parameters["quantum"] = LengthValue(config.output_quantum);
}

// Writes the search and realisation settings as weighted records. The setting is in the
// parameters; the weight stays at the 1.0 that Maker::Add gives it and is not read back into the
// configuration.
void AddPolicy(Maker& make, const RoutingConfig& config) {
  RuleRecord& grid =
      make.Policy("policy.search_grid", "search_grid", "The search lattice, its finer retries and whether it steps diagonally.");
  // The step is signed and written as it is, while the unsigned members below pass through Signed
  // first. ReadBoardWide mirrors this with Integer for the one and Unsigned for the others.
  grid.parameters["step"] = LengthValue(config.grid_step);
  grid.parameters["fine_grid_retries"] = CountValue(Signed(config.fine_grid_retries));
  grid.parameters["retry_expansions"] = CountValue(Signed(config.fine_grid_retry_expansions));
  grid.parameters["minimum_step"] = LengthValue(Signed(config.minimum_grid_step));
  grid.parameters["diagonal"] = FlagValue(config.diagonal_search);

  make.Policy("policy.search_box", "search_box", "The bounded search's margin; zero searches unbounded.")
      .parameters["margin"] = LengthValue(config.search_box_margin);
  make.Policy("policy.via_cost", "via_cost", "What a layer change costs the search.").parameters["cost"] =
      LengthValue(Signed(config.via_cost));

  RuleRecord& escape = make.Policy("policy.escape_via", "escape_via",
                                   "What a layer change inside or near a grid array costs the search (sweep A5); 0 is off.");
  escape.parameters["cost"] = LengthValue(Signed(config.escape_via_cost));
  escape.parameters["margin"] = LengthValue(Signed(config.escape_via_margin));

  make.Policy("policy.refusal_history", "refusal_history",
              "What a step into a cell earlier searches were refused in costs, per refused search (Q7); 0 is off.")
      .parameters["cost"] = LengthValue(Signed(config.refusal_history_cost));

  RuleRecord& budget = make.Policy("policy.search_budget", "search_budget",
                                   "How many states a search may expand, and the multiple a retry may spend.");
  budget.parameters["expansions"] = CountValue(Signed(config.maximum_expansions));
  budget.parameters["retry_multiple"] = CountValue(Signed(config.retry_multiple));

  make.Policy("policy.terminal_access", "terminal_access",
              "How many rings of grid points around a terminal are tried as its way in.")
      .parameters["rings"] = CountValue(Signed(config.terminal_access_rings));
  make.Policy("policy.commit_with_violations", "commit_with_violations",
              "A diagnostic mode that keeps copper the validator refuses.")
      .parameters["enabled"] = FlagValue(config.commit_with_violations);
  make.Policy("policy.surface_pads_block_search", "surface_pads_block_search",
              "Whether other surface pads are obstacles to the search on their layer.")
      .parameters["enabled"] = FlagValue(config.surface_pads_block_search);
  make.Policy("policy.gap_capacity", "gap_capacity", "Whether a gap's capacity is counted per layer.")
      .parameters["per_layer"] = FlagValue(config.gap_capacity_per_layer);
  make.Policy("policy.path_cost", "path_cost",
              "What the topological search charges a path for each section of another net it crosses (T119); 0 is off.")
      .parameters["crossing"] = LengthValue(config.crossing_cost);

  RuleRecord& spreading = make.Policy("policy.via_spreading", "via_spreading",
                                      "Whether layer-change vias are spread, and across portals; and whether a hop "
                                      "whose two vias interpenetrate is widened.");
  spreading.parameters["enabled"] = FlagValue(config.spread_layer_change_vias);
  spreading.parameters["across_portals"] = FlagValue(config.spread_vias_across_portals);
  spreading.parameters["hops"] = FlagValue(config.widen_via_hops);

  make.Policy("policy.zugzwang_reservation", "zugzwang_reservation",
              "A later net's pad with two exits or fewer keeps its first one (Feature 018 T067).")
      .parameters["enabled"] = FlagValue(config.zugzwang_reservation);
  make.Policy("policy.join_net_copper", "join_net_copper", "A branch may end on copper its net already has.")
      .parameters["enabled"] = FlagValue(config.join_net_copper);
  make.Policy("policy.pattern_routing", "pattern_routing", "L and Z shapes are tried before searching.")
      .parameters["enabled"] = FlagValue(config.pattern_routing);
  make.Policy("policy.obstacle_detour", "obstacle_detour", "The topological realisation detours around obstacles.")
      .parameters["enabled"] = FlagValue(config.obstacle_detour);
  // Order 0 has its own text and any other number is written as "fewest_vias_first", so an order
  // of 2 would come back as 1.
  make.Policy("policy.realisation_order", "realisation_order",
              "The order the topological realisation takes its sections in.")
      .parameters["order"] =
      NameValue(config.realisation_order == 0 ? "longest_corridor_first" : "fewest_vias_first");
  // The seed is a 64-bit pattern: written bit for bit so every seed comes back.
  make.Policy("policy.seed", "seed", "The run's seed for every seeded choice.").parameters["value"] =
      CountValue(static_cast<std::int64_t>(config.seed));
}

// ---------------------------------------------------------------------------
// Reading records

bool InForce(const RuleEntry& entry) {
  // A violated rule still binds: that the board breaks it does not take it out of the
  // configuration. An entry with any other status, refused among them, is passed over by
  // ReadPerItem and by RefuseUnreadableRecords.
  return entry.status == RuleStatus::applied || entry.status == RuleStatus::violated;
}

// Gives a pointer into the record, or null when the name is absent. It stays usable only while the
// record's parameters are left alone. Callers hand the result to Holding and then test what that
// returns, so absence and a wrong kind take the same path.
const ParameterValue* RecordParameter(const RuleRecord& record, std::string_view name) {
  const auto found = record.parameters.find(name);
  return found == record.parameters.end() ? nullptr : &found->second;
}

// Board-wide reads: a missing record or parameter, or a value of another
// kind, gives the default.
class BoardWide {
 public:
  // Keeps a reference only, so the registry must outlive the reader.
  explicit BoardWide(const Registry& registry) : registry_(registry) {}

  std::int64_t Integer(std::string_view id, std::string_view name, std::int64_t fallback) const {
    // The test is on the pointer, not on the value, so a stated 0 is returned as 0 and does not
    // turn into the fallback.
    const auto* integer = Holding<std::int64_t>(ActiveParameter(registry_, id, name));
    return integer != nullptr ? *integer : fallback;
  }

  // A negative value reads as 0: the budgets and costs that must not be 0
  // are refused before routing, the others are off.
  std::uint64_t Unsigned(std::string_view id, std::string_view name, std::uint64_t fallback) const {
    const auto* integer = Holding<std::int64_t>(ActiveParameter(registry_, id, name));
    if (integer == nullptr) return fallback;
    // A plain cast would turn -1 into 18446744073709551615, an almost endless budget. The fallback
    // is not used for a negative value, only for one that is missing or of another kind.
    return *integer < 0 ? 0 : static_cast<std::uint64_t>(*integer);
  }

  bool Flag(std::string_view id, std::string_view name, bool fallback) const {
    const auto* flag = Holding<bool>(ActiveParameter(registry_, id, name));
    return flag != nullptr ? *flag : fallback;
  }

  // Takes no fallback: null tells the caller that nothing was stated, and each caller decides what
  // that means. The angle policy becomes orthogonal, while the realisation order keeps the
  // configuration's default.
  const std::string* Text(std::string_view id, std::string_view name) const {
    return Holding<std::string>(ActiveParameter(registry_, id, name));
  }

  // Null and an empty list are different answers here. ReadStackup and the poured nets both rely
  // on that.
  const std::vector<std::string>* Names(std::string_view id, std::string_view name) const {
    return Holding<std::vector<std::string>>(ActiveParameter(registry_, id, name));
  }

 private:
  const Registry& registry_;
};

// The match is exact, case included: "Octilinear" is not known and reads as orthogonal, just as a
// missing text does. RefuseUnreadableRecords is what reports such a text.
routing::AnglePolicy AnglePolicyFromRecordText(const std::string* text) {
  if (text == nullptr) return routing::AnglePolicy::Orthogonal;
  if (*text == "octilinear") return routing::AnglePolicy::Octilinear;
  if (*text == "any_angle") return routing::AnglePolicy::AnyAngle;
  return routing::AnglePolicy::Orthogonal;
}

// Rebuilds the stackup from the "names" and "enabled" lists of the layers record. Without the
// names there is nothing to build on, and the default stackup is returned even if an enabled list
// is present.
routing::RoutingStackup ReadStackup(const BoardWide& read) {
  const std::vector<std::string>* names = read.Names("geometry.layers", "names");
  if (names == nullptr) return routing::RoutingStackup();
  const std::vector<std::string>* enabled = read.Names("geometry.layers", "enabled");
  // A missing enabled list means that every named layer may carry routing; a list that is present
  // but empty means that none may.
  const std::vector<std::string>& on = enabled != nullptr ? *enabled : *names;
  std::vector<bool> flags;
  flags.reserve(names->size());
  // Produces one flag per name, in the order of the names, as the constructor takes the two lists
  // side by side. Names A, B, C with A and C enabled give true, false, true. An enabled name that
  // is not among the names has no effect.
  for (const std::string& name : *names) flags.push_back(std::find(on.begin(), on.end(), name) != on.end());
  return routing::RoutingStackup(*names, std::move(flags));
}

// Assigns every board-wide member, so nothing the caller had put in them survives. The fallbacks
// come from a freshly made configuration, not from the one passed in: a missing record means the
// default, not the previous value.
void ReadBoardWide(const Registry& registry, RoutingConfig& config) {
  const RoutingConfig d;  // the defaults
  const BoardWide read(registry);

  config.trace_width = read.Integer("geometry.trace_width", "width", d.trace_width);
  config.clearance = read.Integer("geometry.clearance", "clearance", d.clearance);
  config.hole_clearance = read.Integer("geometry.hole_clearance", "clearance", d.hole_clearance);
  config.edge_clearance = read.Integer("geometry.edge_clearance", "clearance", d.edge_clearance);
  config.via_diameter = read.Integer("geometry.via", "diameter", d.via_diameter);
  config.via_drill = read.Integer("geometry.via", "drill", d.via_drill);
  config.smd_exit.either_end = read.Flag("geometry.smd_neck", "either_end", d.smd_exit.either_end);
  // A length or count that is unsigned in the configuration is read through Unsigned, which pairs
  // with Signed on the writing side.
  config.smd_exit.side_exit_pads = read.Unsigned("geometry.smd_neck", "side_exit_pads", d.smd_exit.side_exit_pads);
  config.allow_vias_on_pads = read.Flag("geometry.via_on_pad", "allowed", d.allow_vias_on_pads);

  const std::string* mode = read.Text("geometry.via_in_pad", "mode");
  // Unlike its neighbours this does not look at the defaults: a missing mode, or any text but
  // "filled_capped", gives 0.
  config.via_in_pad.mode = mode != nullptr && *mode == "filled_capped" ? 1 : 0;
  config.via_in_pad.grid_arrays = read.Flag("geometry.via_in_pad", "grid_arrays", d.via_in_pad.grid_arrays);
  config.via_in_pad.exposed_pads = read.Flag("geometry.via_in_pad", "exposed_pads", d.via_in_pad.exposed_pads);
  config.via_in_pad.leaded_and_no_lead =
      read.Flag("geometry.via_in_pad", "leaded_and_no_lead", d.via_in_pad.leaded_and_no_lead);
  config.via_in_pad.chips = read.Flag("geometry.via_in_pad", "chips", d.via_in_pad.chips);
  config.via_in_pad.fill_drill_min = read.Integer("geometry.via_in_pad", "fill_drill_min", d.via_in_pad.fill_drill_min);
  config.via_in_pad.fill_drill_max = read.Integer("geometry.via_in_pad", "fill_drill_max", d.via_in_pad.fill_drill_max);

  config.angle_policy = AnglePolicyFromRecordText(read.Text("geometry.angle", "policy"));
  config.exact_obstacle_shapes = read.Flag("geometry.obstacle_shapes", "exact", d.exact_obstacle_shapes);
  config.stackup = ReadStackup(read);

  const std::vector<std::string>* poured = read.Names("connectivity.poured_nets", "nets");
  // A record with an empty list means that no net is poured; the default applies only when the
  // list is missing.
  config.poured_nets = poured != nullptr ? *poured : d.poured_nets;
  config.join_package_pins = read.Flag("connectivity.package_pin_join", "allowed", d.join_package_pins);
  config.output_quantum = read.Integer("fabrication.output_resolution", "quantum", d.output_quantum);

  config.grid_step = read.Integer("policy.search_grid", "step", d.grid_step);
  config.fine_grid_retries = read.Unsigned("policy.search_grid", "fine_grid_retries", d.fine_grid_retries);
  config.fine_grid_retry_expansions =
      read.Unsigned("policy.search_grid", "retry_expansions", d.fine_grid_retry_expansions);
  config.minimum_grid_step = read.Unsigned("policy.search_grid", "minimum_step", d.minimum_grid_step);
  config.diagonal_search = read.Flag("policy.search_grid", "diagonal", d.diagonal_search);
  config.search_box_margin = read.Integer("policy.search_box", "margin", d.search_box_margin);
  config.via_cost = read.Unsigned("policy.via_cost", "cost", d.via_cost);
  config.escape_via_cost = read.Unsigned("policy.escape_via", "cost", d.escape_via_cost);
  config.escape_via_margin = read.Unsigned("policy.escape_via", "margin", d.escape_via_margin);
  config.refusal_history_cost = read.Unsigned("policy.refusal_history", "cost", d.refusal_history_cost);
  config.maximum_expansions = read.Unsigned("policy.search_budget", "expansions", d.maximum_expansions);
  config.retry_multiple = read.Unsigned("policy.search_budget", "retry_multiple", d.retry_multiple);
  config.terminal_access_rings = read.Unsigned("policy.terminal_access", "rings", d.terminal_access_rings);
  config.commit_with_violations = read.Flag("policy.commit_with_violations", "enabled", d.commit_with_violations);
  config.surface_pads_block_search =
      read.Flag("policy.surface_pads_block_search", "enabled", d.surface_pads_block_search);
  config.gap_capacity_per_layer = read.Flag("policy.gap_capacity", "per_layer", d.gap_capacity_per_layer);
  config.crossing_cost = read.Integer("policy.path_cost", "crossing", d.crossing_cost);
  config.spread_layer_change_vias = read.Flag("policy.via_spreading", "enabled", d.spread_layer_change_vias);
  config.spread_vias_across_portals =
      read.Flag("policy.via_spreading", "across_portals", d.spread_vias_across_portals);
  config.widen_via_hops = read.Flag("policy.via_spreading", "hops", d.widen_via_hops);
  config.zugzwang_reservation = read.Flag("policy.zugzwang_reservation", "enabled", d.zugzwang_reservation);
  config.join_net_copper = read.Flag("policy.join_net_copper", "enabled", d.join_net_copper);
  config.pattern_routing = read.Flag("policy.pattern_routing", "enabled", d.pattern_routing);
  config.obstacle_detour = read.Flag("policy.obstacle_detour", "enabled", d.obstacle_detour);

  const std::string* order = read.Text("policy.realisation_order", "order");
  // A text that names no order keeps the default, as an unknown angle
  // policy or via-in-pad mode does.
  config.realisation_order = order == nullptr ? d.realisation_order
                             : *order == "longest_corridor_first" ? 0
                             : *order == "fewest_vias_first"      ? 1
                                                                  : d.realisation_order;

  // Bit for bit, as written: a negative count is a seed above the signed range.
  const auto* seed = Holding<std::int64_t>(ActiveParameter(registry, "policy.seed", "value"));
  // Read directly and not through BoardWide::Unsigned, which would turn every seed written as a
  // negative number into 0.
  config.seed = seed != nullptr ? static_cast<std::uint64_t>(*seed) : d.seed;
}

// A net number as a pair clearance states it: optional blanks, an optional
// sign, decimal digits, optional blanks, and nothing else. A net named
// "3V3" is not net 3.
std::optional<std::int32_t> ParseNetNumber(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // Skips leading blanks, then trailing ones. The second loop stops at the first one's position,
  // so a text of blanks alone leaves an empty range instead of running past the start.
  std::size_t begin = 0;
  while (begin < text.size() && blank(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && blank(text[end - 1])) --end;
  std::string_view digits = text.substr(begin, end - begin);
  // std::from_chars accepts a leading minus but not a plus, so the plus is taken off by hand: "
  // +12 " is read as 12.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Catches a text that is empty, all blanks or a lone plus before it is parsed.
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::int32_t number = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Two different failures are caught. The error code covers a text without a number at its start
  // and one out of range, such as 2147483648. The end pointer covers text left over: for "3V3"
  // parsing succeeds with 3 but stops at the V.
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// The first text of the parameter that is not a net number, or null.
const std::string* FirstNonNumber(const RuleRecord& record, std::string_view name) {
  // A missing list, or one of another kind, is not reported: NetNumberList reads it as an empty
  // side. The pointer returned refers to a string inside the record, so the caller must copy the
  // text before the record changes.
  const auto* texts = Holding<std::vector<std::string>>(RecordParameter(record, name));
  if (texts == nullptr) return nullptr;
  for (const std::string& text : *texts) {
    if (!ParseNetNumber(text)) return &text;
  }
  return nullptr;
}

// The parameter's net numbers, ascending, duplicates kept; empty when it is
// missing or of another kind; nothing when a text is not a net number.
std::optional<std::vector<std::int32_t>> NetNumberList(const RuleRecord& record, std::string_view name) {
  // The optional tells an unreadable list from an empty one. Texts "7", "3", "3" give 3, 3, 7,
  // while "7" and "GND" give nothing at all, because one bad text discards the whole list.
  std::vector<std::int32_t> numbers;
  const auto* texts = Holding<std::vector<std::string>>(RecordParameter(record, name));
  if (texts == nullptr) return numbers;
  for (const std::string& text : *texts) {
    const std::optional<std::int32_t> number = ParseNetNumber(text);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Rebuilds the corners that Flatten wrote; a missing list, or one of another kind, gives a polygon
// without points.
std::vector<Point> Polygon(const RuleRecord& record) {
  std::vector<Point> polygon;
  const auto* coordinates = Holding<std::vector<std::int64_t>>(RecordParameter(record, "polygon"));
  if (coordinates == nullptr) return polygon;
  // Comparing i + 1 with the size keeps both reads in range and also works for an empty list,
  // where size minus one would wrap around. With an odd count the last number is left out: 1, 2,
  // 3, 4, 5 gives (1, 2) and (3, 4).
  for (std::size_t i = 0; i + 1 < coordinates->size(); i += 2) {
    polygon.push_back(Point{(*coordinates)[i], (*coordinates)[i + 1]});
  }
  return polygon;
}

// Only the first name counts; further names in the scope are not read.
std::string FirstScopeName(const RuleRecord& record) {
  return record.scope.names.empty() ? std::string() : record.scope.names.front();
}

// Per-item reads: a missing parameter or one of another kind gives the
// item's own default.
std::int64_t ItemInteger(const RuleRecord& record, std::string_view name) {
  // Missing and a stated 0 look the same to the caller. ReadAreaRule needs to tell them apart and
  // therefore does its own lookup.
  const auto* integer = Holding<std::int64_t>(RecordParameter(record, name));
  return integer != nullptr ? *integer : 0;
}

// The caller picks the fallback because the item kinds differ: hole spacings assume false,
// keepouts assume true.
bool ItemFlag(const RuleRecord& record, std::string_view name, bool fallback) {
  const auto* flag = Holding<bool>(RecordParameter(record, name));
  return flag != nullptr ? *flag : fallback;
}

// The net a per-net rule states, when the per-net table can hold it: the
// table is indexed by net number from 0, so nothing lies below it, and a
// number from outside never sizes it beyond kLargestRuleNet.
std::optional<std::int32_t> RuleNet(const RuleEntry& entry) {
  // Only the first net of the scope is used. RefuseUnreadableRecords calls this same function, so
  // what it refuses for its net number is exactly what ReadNetRule skips for that reason.
  if (entry.scope.net_ids.empty()) return std::nullopt;
  const std::int32_t net = entry.scope.net_ids.front();
  // Both ends are included, so net 0 and kLargestRuleNet itself each have a row. The limit is
  // tested here, before ReadNetRule sizes the table by this number.
  if (net < 0 || net > kLargestRuleNet) return std::nullopt;
  return net;
}

void ReadNetRule(const RuleEntry& entry, RoutingConfig& config) {
  const std::optional<std::int32_t> net = RuleNet(entry);
  if (!net) return;
  const auto row = static_cast<std::size_t>(*net);
  // Grows the table just far enough: net 3 on an empty table gives four rows, with rows 0 to 2
  // left at the default. This has to come before the reference to the row is taken, since resizing
  // may move the rows.
  if (row >= config.net_rules.size()) config.net_rules.resize(row + 1);
  routing::NetRule& rule = config.net_rules[row];
  // All four values are replaced together. If two entries in force name the same net, the later
  // one wins entirely, and a value it does not state becomes 0 instead of staying as the earlier
  // entry set it.
  rule.width = ItemInteger(entry, "width");
  rule.clearance = ItemInteger(entry, "clearance");
  rule.via_diameter = ItemInteger(entry, "via_diameter");
  rule.via_drill = ItemInteger(entry, "via_drill");
}

void ReadAreaRule(const RuleEntry& entry, RoutingConfig& config) {
  routing::AreaRule area;
  area.name = FirstScopeName(entry);
  area.polygon = Polygon(entry);
  // Keeps absence visible: a limit the record does not state stays unset, where ItemInteger would
  // give 0.
  const auto optional_length = [&entry](std::string_view name) -> std::optional<std::int64_t> {
    const auto* integer = Holding<std::int64_t>(RecordParameter(entry, name));
    if (integer == nullptr) return std::nullopt;
    return *integer;
  };
  area.clearance = optional_length("clearance");
  area.track_width_min = optional_length("track_width_min");
  area.via_diameter_max = optional_length("via_diameter_max");
  config.area_rules.push_back(std::move(area));
}

void ReadHoleSpacing(const RuleEntry& entry, RoutingConfig& config) {
  // A record that states nothing gives a minimum of 0 that applies to all holes, since both
  // restricting flags fall back to false.
  routing::HoleSpacing spacing;
  spacing.vias_only = ItemFlag(entry, "vias_only", false);
  spacing.different_nets = ItemFlag(entry, "different_nets", false);
  spacing.minimum = ItemInteger(entry, "minimum");
  config.hole_spacings.push_back(spacing);
}

void ReadPairClearance(const RuleEntry& entry, RoutingConfig& config) {
  std::optional<std::vector<std::int32_t>> first = NetNumberList(entry, "first");
  std::optional<std::vector<std::int32_t>> second = NetNumberList(entry, "second");
  // One text that is not a number on either side drops the whole pair clearance, without a message
  // from here. RefuseUnreadableRecords finds the same texts and records the reason. A side that is
  // merely missing does not drop the rule; it is kept with that side empty.
  if (!first || !second) return;
  routing::NetPairClearance pair;
  pair.name = FirstScopeName(entry);
  pair.first = std::move(*first);
  pair.second = std::move(*second);
  pair.clearance = ItemInteger(entry, "clearance");
  config.pair_clearances.push_back(std::move(pair));
}

void ReadKeepout(const RuleEntry& entry, RoutingConfig& config) {
  Keepout keepout;
  keepout.name = FirstScopeName(entry);
  keepout.outline = Polygon(entry);
  const auto* layers = Holding<std::vector<std::string>>(RecordParameter(entry, "layers"));
  // When the layers are not stated, the list stays as Keepout creates it.
  if (layers != nullptr) keepout.layers = *layers;
  // A record silent about tracks or vias forbids them, the stricter reading. Allowing either takes
  // an explicit false.
  keepout.no_tracks = ItemFlag(entry, "tracks_forbidden", true);
  keepout.no_vias = ItemFlag(entry, "vias_forbidden", true);
  const auto* origin = Holding<std::string>(RecordParameter(entry, "origin"));
  if (origin != nullptr) keepout.label = *origin;
  config.keepouts.push_back(std::move(keepout));
}

// Walks the entries in registry order, which becomes the order of the rules in each list. All but
// the net rules are appended, so the configuration must arrive with those lists unfilled or the
// rules would be added to what is there.
void ReadPerItem(const Registry& registry, RoutingConfig& config) {
  for (const RuleEntry& entry : registry.entries) {
    if (!InForce(entry)) continue;
    // Entries are told apart by kernel, so a record with any id works as long as its kernel is one
    // of these five. Other kernels are passed over; the board-wide ones among them are read by id
    // in ReadBoardWide.
    if (entry.kernel == "net_class") {
      ReadNetRule(entry, config);
    } else if (entry.kernel == "area_rule") {
      ReadAreaRule(entry, config);
    } else if (entry.kernel == "hole_spacing") {
      ReadHoleSpacing(entry, config);
    } else if (entry.kernel == "pair_clearance") {
      ReadPairClearance(entry, config);
    } else if (entry.kernel == "keepout") {
      ReadKeepout(entry, config);
    }
  }
}

// Copies the members that no record states. They must match the names in ExecutionFields. A new
// configuration member needs either a record that is written and read or a line here; with
// neither, DeriveConfig returns it at its default.
void CopyExecutionMembers(const RoutingConfig& base, RoutingConfig& config) {
  config.net_workers = base.net_workers;
  config.maximum_events = base.maximum_events;
  config.use_legality_cache = base.use_legality_cache;
  config.broad_phase = base.broad_phase;
  config.legality_cache = base.legality_cache;
  config.prefill_threads = base.prefill_threads;
  config.plan_reserved_later_nets = base.plan_reserved_later_nets;
  config.search_ahead_memory_bytes = base.search_ahead_memory_bytes;
  config.search_chain = base.search_chain;
  // Not to be confused with refusal_history_cost, which does have a record and is read from the
  // registry.
  config.refusal_history = base.refusal_history;
  config.pad_fanouts = base.pad_fanouts;
}

}  // namespace

// The order of these calls fixes the order of the records. Even a default configuration yields all
// the fixed records; only the per-item ones vary in number with the configuration's lists.
std::vector<RuleRecord> RecordsFromConfig(const RoutingConfig& config, std::string_view source) {
  std::vector<RuleRecord> records;
  Maker make(records, source);
  AddFixedGeometry(make, config);
  AddPerItemGeometry(make, config);
  AddFixedChecks(make);
  AddConnectivityAndFabrication(make, config);
  AddPolicy(make, config);
  return records;
}

// Built once, on first use, and kept for the rest of the program, so the returned reference stays
// valid. The views point at string literals.
const std::vector<std::string_view>& ExecutionFields() {
  static const std::vector<std::string_view> fields = {
      "net_workers",     "maximum_events",  "use_legality_cache", "broad_phase",
      "legality_cache",  "prefill_threads", "refusal_history",    "pad_fanouts",
      "plan_reserved_later_nets", "search_ahead_memory_bytes", "search_chain"};
  return fields;
}

RoutingConfig DeriveConfig(const Registry& registry, const RoutingConfig& base) {
  // Starts from the defaults and takes only the execution members from the base. A width or cost
  // set in the base but absent from the registry is therefore not carried over.
  RoutingConfig config;
  CopyExecutionMembers(base, config);
  ReadBoardWide(registry, config);
  ReadPerItem(registry, config);
  return config;
}

// Writes a configuration out as records and reads it back, with the configuration itself as the
// base so that its execution members survive. The result is what records can express, so it may
// differ from the input: pair clearance sides come back sorted, default net rows at the end of the
// table disappear, and oversized unsigned values are clamped.
RoutingConfig ThroughRegistry(const RoutingConfig& config) {
  Registry registry;
  // The temporary vector lives until the loop ends, and the reference is not const so that each
  // record can be moved into the registry.
  for (RuleRecord& record : RecordsFromConfig(config, "configuration")) (void)registry.Add(std::move(record));
  return DeriveConfig(registry, config);
}

std::uint64_t RefuseUnreadableRecords(Registry& registry) {
  // Refusals are gathered as copies first and marked only at the end, so the registry is not
  // changed while its entries are being walked and pointers into them are in use.
  std::vector<std::pair<std::string, std::string>> refusals;  // id, reason
  for (const RuleEntry& entry : registry.entries) {
    if (!InForce(entry)) continue;
    if (entry.kernel == "pair_clearance") {
      // Looks at the sides in the order they are stated and stops at the first bad text, so a pair
      // clearance bad on both sides is refused once. A first side holding "GND" gives "first holds
      // GND, which is not a net number".
      for (std::string_view name : {std::string_view("first"), std::string_view("second")}) {
        if (const std::string* text = FirstNonNumber(entry, name)) {
          refusals.emplace_back(entry.id, std::string(name) + " holds " + *text + ", which is not a net number");
          break;
        }
      }
    } else if (entry.kernel == "net_class" && !entry.scope.net_ids.empty() && !RuleNet(entry)) {
      // Reached only when a net is stated but lies outside the table, such as -1. An entry that
      // names no net is not refused; ReadNetRule simply passes it over.
      refusals.emplace_back(entry.id, "net " + routing::Decimal(entry.scope.net_ids.front()) +
                                          " is no net number a per-net rule reaches (0 to " +
                                          routing::Decimal(kLargestRuleNet) + ")");
    }
  }
  // The board-wide records are the ones DeriveConfig reads; a text it does
  // not know reads as the default.
  struct Spelling {
    // The id and parameter locate the text to check; "what" is the phrase that the refusal message
    // uses for it.
    std::string_view id;
    std::string_view parameter;
    std::string_view what;
    std::vector<std::string_view> texts;  // the first is what the router keeps to
    // When set, an empty text counts as not stated and is left alone. Otherwise an empty text is
    // refused like any other unknown one.
    bool empty_reads_as_default;
  };
  // Must list every text the readers in this code understand. A spelling added to
  // AnglePolicyFromRecordText or ReadBoardWide but not here would take effect and still be marked
  // as refused.
  static const std::vector<Spelling> kSpellings = {
      {"geometry.angle", "policy", "an angle policy", {"orthogonal", "octilinear", "any_angle"}, false},
      {"geometry.via_in_pad", "mode", "a via-in-pad mode", {"none", "filled_capped"}, false},
      {"policy.realisation_order", "order", "a realisation order", {"longest_corridor_first", "fewest_vias_first"},
       true},
  };
  for (const Spelling& spelling : kSpellings) {
    // A record that is absent or not in force is not judged for its spelling.
    const RuleEntry* entry = registry.FindActive(spelling.id);
    if (entry == nullptr || !InForce(*entry)) continue;
    const auto* text = Holding<std::string>(RecordParameter(*entry, spelling.parameter));
    // A parameter that is missing or is not a text is no refusal either: the reader uses its
    // fallback for it.
    if (text == nullptr || (text->empty() && spelling.empty_reads_as_default)) continue;
    if (std::find(spelling.texts.begin(), spelling.texts.end(), *text) != spelling.texts.end()) continue;
    std::string known;
    for (const std::string_view known_text : spelling.texts) {
      // The separator is chosen while the list is still empty for the first text, so none leads:
      // "orthogonal, octilinear, any_angle".
      known += (known.empty() ? "" : ", ") + std::string(known_text);
    }
    // For an angle policy "diagonal" the reason reads: policy diagonal is not an angle policy of a
    // rule (orthogonal, octilinear, any_angle); the router keeps to orthogonal.
    refusals.emplace_back(entry->id, std::string(spelling.parameter) + " " + *text + " is not " +
                                         std::string(spelling.what) + " of a rule (" + known +
                                         "); the router keeps to " + std::string(spelling.texts.front()));
  }
  // The reasons are moved out but the pairs stay in the list, so its size below is still the
  // number of refusals.
  for (auto& [id, reason] : refusals) registry.Mark(id, RuleStatus::refused, std::move(reason));
  return refusals.size();
}

}  // namespace router::rules
