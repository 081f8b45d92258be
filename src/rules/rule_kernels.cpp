/*
 * Holds the catalogue of rule kernels: for each name its kind, its parameters with unit and
 * strictness, and the diagnostic codes that belong to it. The list is built on first use and then
 * shared unchanged, and the lookups scan it in order and return pointers into it, or null when
 * nothing matches. Names and codes are views of string literals, so they outlive every lookup.
 * Small functions beside it give the enumerations their printed words.
 */
#include "rules/rule_kernels.h"

#include <utility>

namespace router::rules {
namespace {

using U = ParameterUnit;
using S = Strictness;

// Every parameter of a weighted kernel is a preference.
ParameterSchema Preference(std::string_view name, ParameterUnit unit) { return {name, unit, S::preference}; }

// Lists the hard kernels first, then the weighted ones. Code elsewhere finds entries by text, so
// renaming a kernel or parameter here also means changing the records that use it, such as those
// in rule_hotspots.cpp and rule_fabrication.cpp.
std::vector<KernelSchema> BuildCatalogue() {
  std::vector<KernelSchema> k;
  // Room for the 31 hard and 43 weighted kernels below. It only saves reallocations; a longer list
  // would still be built correctly.
  k.reserve(74);
  // The names are kept as views, not copies, so pass string literals; a view of a temporary string
  // would dangle in the catalogue.
  const auto hard = [&k](std::string_view name, std::vector<ParameterSchema> parameters,
                         std::vector<std::string_view> codes) {
    k.push_back(KernelSchema{name, RuleKind::hard, std::move(parameters), std::move(codes)});
  };
  // Weighted kernels get an empty code list, so FindKernelForCode can only ever answer with a hard
  // kernel.
  const auto weighted = [&k](std::string_view name, std::vector<ParameterSchema> parameters) {
    k.push_back(KernelSchema{name, RuleKind::weighted, std::move(parameters), {}});
  };

  // Exact means neither direction is stricter: a width of 0.3 mm is no stricter than 0.2 mm,
  // merely different.
  hard("trace_width", {{"width", U::length, S::exact}}, {"ROUTING_WIDTH_MISMATCH"});
  // A clearance of 0.2 mm is stricter than one of 0.15 mm, because it leaves less freedom. The
  // four codes cover collisions of different copper shapes and all lead back to this one kernel.
  hard("clearance", {{"clearance", U::length, S::larger_is_stricter}},
       {"ROUTING_SEGMENT_COLLISION", "ROUTING_ARC_COLLISION", "ROUTING_VIA_COLLISION",
        "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION"});
  // No codes are listed for this kernel or the next, so they can be found by name but never from a
  // diagnostic.
  hard("hole_clearance", {{"clearance", U::length, S::larger_is_stricter}}, {});
  hard("edge_clearance", {{"clearance", U::length, S::larger_is_stricter}}, {});
  hard("via_geometry", {{"diameter", U::length, S::exact}, {"drill", U::length, S::exact}},
       {"ROUTING_VIA_GEOMETRY_MISMATCH"});
  // Mixes both sorts: the sizes are exact, while clearance alone has a stricter direction.
  hard("net_class",
       {{"width", U::length, S::exact},
        {"clearance", U::length, S::larger_is_stricter},
        {"via_diameter", U::length, S::exact},
        {"via_drill", U::length, S::exact}},
       {});
  // Only the distance can be tightened. The two flags are exact, so neither true nor false ranks
  // as the stricter value.
  hard("hole_spacing",
       {{"minimum", U::length, S::larger_is_stricter},
        {"vias_only", U::flag, S::exact},
        {"different_nets", U::flag, S::exact}},
       {"ROUTING_HOLE_TO_HOLE"});
  hard("pair_clearance",
       {{"first", U::names, S::exact}, {"second", U::names, S::exact}, {"clearance", U::length, S::larger_is_stricter}},
       {});
  // The limits point opposite ways: a minimum width gets stricter as it grows, a maximum via
  // diameter as it shrinks, so 0.5 mm is stricter than 0.6 mm.
  hard("area_rule",
       {{"polygon", U::coords, S::exact},
        {"clearance", U::length, S::larger_is_stricter},
        {"track_width_min", U::length, S::larger_is_stricter},
        {"via_diameter_max", U::length, S::smaller_is_stricter}},
       {"ROUTING_RULE_TRACK_WIDTH", "ROUTING_RULE_VIA_DIAMETER"});
  // The flags forbid, so true is stricter here, the reverse of flags that permit. The origin is
  // the one parameter of a hard kernel marked as a preference, so it has no part in strictness.
  hard("keepout",
       {{"polygon", U::coords, S::exact},
        {"layers", U::names, S::exact},
        {"tracks_forbidden", U::flag, S::true_is_stricter},
        {"vias_forbidden", U::flag, S::true_is_stricter},
        {"origin", U::name, S::preference}},
       {"ROUTING_KEEPOUT_COLLISION", "ROUTING_ARC_KEEPOUT_COLLISION", "ROUTING_KEEPOUT_DEGENERATE"});
  // The flag grants a freedom, which makes false the stricter value, and fewer side-exit pads are
  // stricter than more.
  hard("smd_neck_entry",
       {{"either_end", U::flag, S::false_is_stricter}, {"side_exit_pads", U::count, S::smaller_is_stricter}},
       {"ROUTING_SMD_PAD_ENTRY", "ROUTING_SMD_PAD_LAYER_MISMATCH"});
  hard("via_on_pad", {{"allowed", U::flag, S::false_is_stricter}}, {"ROUTING_VIA_PAD_OVERLAP"});
  // Each package flag is a permission of its own, so withholding one is stricter whatever the
  // others say. Mode and both ends of the fill drill range are exact.
  hard("via_in_pad",
       {{"mode", U::name, S::exact},
        {"grid_arrays", U::flag, S::false_is_stricter},
        {"exposed_pads", U::flag, S::false_is_stricter},
        {"leaded_and_no_lead", U::flag, S::false_is_stricter},
        {"chips", U::flag, S::false_is_stricter},
        {"fill_drill_min", U::length, S::exact},
        {"fill_drill_max", U::length, S::exact}},
       {"ROUTING_VIA_IN_PAD_NOT_PERMITTED", "ROUTING_VIA_IN_PAD_OFF_CENTRE", "ROUTING_VIA_IN_PAD_PARTIAL",
        "ROUTING_VIA_NOT_FILLABLE"});
  hard("angle_policy", {{"policy", U::name, S::exact}}, {"ROUTING_NON_ORTHOGONAL_SEGMENT"});
  hard("obstacle_shapes", {{"exact", U::flag, S::exact}}, {});
  hard("layers", {{"names", U::names, S::exact}, {"enabled", U::names, S::exact}},
       {"ROUTING_LAYER_DISABLED", "ROUTING_LAYER_OUT_OF_RANGE", "ROUTING_NO_LAYER_ENABLED",
        "ROUTING_STACKUP_BOARD_MISMATCH", "ROUTING_STACKUP_INVALID", "ROUTING_STACKUP_TOO_MANY_LAYERS"});
  // Kernels without parameters, like this one and the next few, still matter: they give their
  // codes a rule to be traced to. FindParameter answers null for them whatever the name.
  hard("via_contact", {}, {"ROUTING_VIA_OFF_CENTRE_CONTACT", "ROUTING_VIA_BORDER_OVERLAP"});
  hard("via_span", {}, {"ROUTING_VIA_SPAN_UNSUPPORTED"});
  hard("pad_shapes", {}, {"ROUTING_PAD_SHAPE_UNSUPPORTED"});
  hard("curve_bounds", {}, {"ROUTING_ARC_UNBOUNDED", "ROUTING_TRACK_ARC_DEGENERATE"});
  hard("zone_outline", {}, {"ROUTING_ZONE_DEGENERATE"});
  hard("board_outline", {},
       {"ROUTING_SEGMENT_OUTSIDE_OUTLINE", "ROUTING_VIA_OUTSIDE_OUTLINE", "ROUTING_ARC_OUTSIDE_OUTLINE",
        "ROUTING_OUTLINE_MISSING", "ROUTING_OUTLINE_NOT_SIMPLE_CLOSED", "ROUTING_OUTLINE_UNSUPPORTED",
        "ROUTING_GEOMETRY_INVALID"});
  hard("terminals_joined", {}, {"ROUTING_TERMINALS_DISCONNECTED", "ROUTING_VIA_DISCONNECTED"});
  // Gathers the codes about what was selected for routing, together with the one for an invalid
  // configuration.
  hard("routing_scope", {},
       {"ROUTING_OUT_OF_SCOPE", "ROUTING_SCOPE_UNRESOLVED", "ROUTING_SELECTION_AMBIGUOUS",
        "ROUTING_SELECTION_DUPLICATE", "ROUTING_SELECTION_EMPTY", "ROUTING_SELECTION_STALE",
        "ROUTING_CONFIG_INVALID"});
  // Has neither parameters nor codes, so FindKernel is the only lookup that reaches it.
  hard("kicad_custom_rule", {}, {});
  hard("poured_nets", {{"nets", U::names, S::exact}}, {"ROUTING_POURED_NET_UNKNOWN"});
  hard("package_pin_join", {{"allowed", U::flag, S::false_is_stricter}}, {});
  // A coarser quantum is stricter, since fewer positions can be written.
  hard("output_resolution", {{"quantum", U::length, S::larger_is_stricter}}, {});
  // All six are lower limits, so the larger value is stricter throughout. The names are the ones
  // AddFabricationRecords writes.
  hard("fabrication_process",
       {{"minimum_track_width", U::length, S::larger_is_stricter},
        {"minimum_clearance", U::length, S::larger_is_stricter},
        {"minimum_via_diameter", U::length, S::larger_is_stricter},
        {"minimum_via_drill", U::length, S::larger_is_stricter},
        {"minimum_annular_ring", U::length, S::larger_is_stricter},
        {"minimum_edge_clearance", U::length, S::larger_is_stricter}},
       {});
  // Shares the idea of a minimum with hole_spacing but lists no code; ROUTING_HOLE_TO_HOLE leads
  // to hole_spacing.
  hard("hole_to_hole", {{"minimum", U::length, S::larger_is_stricter}}, {});
  // The flag states a demand, not a permission, so true is the stricter value.
  hard("via_fill", {{"filled_and_capped", U::flag, S::true_is_stricter}}, {});

  // From here on every parameter goes through Preference, so none has a stricter direction,
  // whatever its unit.
  weighted("pad_entry_angles", {Preference("oblique_degrees", U::count), Preference("acute_degrees", U::count)});
  weighted("board_density", {Preference("warning_pins_per_square_inch", U::count)});
  weighted("exposed_pad", {Preference("area_multiple", U::count)});
  weighted("search_grid", {Preference("step", U::length), Preference("fine_grid_retries", U::count),
                           Preference("retry_expansions", U::count), Preference("minimum_step", U::length),
                           Preference("diagonal", U::flag)});
  weighted("search_box", {Preference("margin", U::length)});
  weighted("via_cost", {Preference("cost", U::length)});
  weighted("escape_via", {Preference("cost", U::length), Preference("margin", U::length)});
  weighted("refusal_history", {Preference("cost", U::length)});
  weighted("search_budget", {Preference("expansions", U::count), Preference("retry_multiple", U::count)});
  weighted("terminal_access", {Preference("rings", U::count)});
  weighted("commit_with_violations", {Preference("enabled", U::flag)});
  weighted("surface_pads_block_search", {Preference("enabled", U::flag)});
  weighted("gap_capacity", {Preference("per_layer", U::flag)});
  weighted("path_cost", {Preference("crossing", U::length)});
  weighted("via_spreading",
           {Preference("enabled", U::flag), Preference("across_portals", U::flag), Preference("hops", U::flag)});
  weighted("zugzwang_reservation", {Preference("enabled", U::flag)});
  weighted("join_net_copper", {Preference("enabled", U::flag)});
  weighted("pattern_routing", {Preference("enabled", U::flag)});
  weighted("obstacle_detour", {Preference("enabled", U::flag)});
  weighted("realisation_order", {Preference("order", U::name)});
  weighted("seed", {Preference("value", U::count)});
  weighted("finishing_chain", {Preference("chain", U::name), Preference("merge_collinear", U::flag),
                               Preference("taut", U::flag), Preference("wrap", U::flag),
                               Preference("features", U::flag), Preference("maximum_joins", U::count)});
  weighted("neck_protection", {Preference("enabled", U::flag)});
  // Units apply parameter by parameter: lengths stand beside plain counts, and the tangent error
  // is a count in parts per million, so a fraction is carried as a whole number.
  weighted("curve_shape",
           {Preference("mode", U::name), Preference("strategy", U::name), Preference("target_radius", U::length),
            Preference("minimum_radius", U::length), Preference("minimum_arc_length", U::length),
            Preference("maximum_tangent_error_ppm", U::count), Preference("cover_target_error", U::length),
            Preference("maximum_corners", U::count), Preference("clothoid_steps", U::count),
            Preference("fit_tolerance", U::length), Preference("chaikin_iterations", U::count)});
  weighted("arc_output", {Preference("tessellate", U::flag), Preference("chord_error", U::length),
                          Preference("exact_grid", U::length)});
  weighted("copper_tidy", {Preference("enabled", U::flag)});
  weighted("grid_stage", {Preference("passes", U::count), Preference("net_order", U::name),
                          Preference("tree_gamma", U::count), Preference("minimise_vias", U::flag),
                          Preference("final_45_pass", U::flag)});
  weighted("stage_plan",
           {Preference("hand_over_residue", U::flag), Preference("topological_iterations", U::count),
            Preference("shove", U::flag), Preference("shove_vias", U::flag), Preference("optimise_length", U::flag),
            Preference("rip_up", U::flag), Preference("fanout_poured", U::flag),
            Preference("fanout_grid_arrays", U::flag), Preference("escape_grid_arrays", U::flag),
            Preference("dogbone_grid_arrays", U::flag), Preference("fanout_fine_pitch", U::flag)});
  weighted("placement_nudge",
           {Preference("enabled", U::flag), Preference("cap", U::length), Preference("part_caps", U::names)});
  // The step is a name, not a count, so it is given as text.
  weighted("placement_rotate", {Preference("enabled", U::flag), Preference("step", U::name)});
  weighted("placement_flip", {Preference("enabled", U::flag)});
  weighted("placement_swap", {Preference("enabled", U::flag), Preference("capped", U::flag)});
  weighted("placement_reassign", {Preference("enabled", U::flag)});
  weighted("placement_lock", {Preference("parts", U::names)});
  weighted("placement_equivalent", {Preference("groups", U::names)});
  weighted("placement_swappable_pins", {Preference("groups", U::names)});
  // These four names are the ones HotspotRecords writes and DeriveHotspotParameters reads.
  weighted("hotspots", {Preference("join_cells", U::count), Preference("margin_cells", U::count),
                        Preference("tight_traces", U::count), Preference("top", U::count)});
  // The single margin is a length, while the list of margins has the unit names and is carried as
  // texts.
  weighted("tangent_search", {Preference("margin", U::length), Preference("margin_steps", U::count),
                              Preference("margin_growth", U::count), Preference("iteration_budget", U::count),
                              Preference("maximum_runs", U::count), Preference("margins", U::names)});
  weighted("density_room", {Preference("room_cap", U::count)});
  weighted("corridor_relief", {Preference("move_budget", U::count), Preference("airwire_permille", U::count)});
  weighted("remedy_sizes", {Preference("grid_divisor", U::count), Preference("access_rings_step", U::count),
                            Preference("expansions_multiplier", U::count), Preference("passes_multiplier", U::count),
                            Preference("passes_least", U::count), Preference("rounds_limit", U::count)});
  // Same five names as in HeatRecords and DeriveHeatParameters. Shares are counts in thousandths,
  // so 750 stands for 0.75.
  weighted("heat", {Preference("blur_cells", U::count), Preference("refusal_weight_permille", U::count),
                    Preference("samples", U::count), Preference("least_room_permille", U::count),
                    Preference("relief_from_permille", U::count)});
  weighted("rip_up_search",
           {Preference("local_runs", U::flag), Preference("whole_net_limit", U::count),
            Preference("cut_runs", U::flag), Preference("clear_terminals", U::flag), Preference("path_cut", U::flag),
            Preference("joint", U::flag), Preference("joint_nodes", U::count), Preference("blocker_rank", U::count),
            Preference("victim_count", U::count), Preference("queue_depth", U::count),
            Preference("queue_branching", U::count), Preference("queue_capacity", U::count),
            Preference("deepening", U::count), Preference("history", U::flag)});
  return k;
}

}  // namespace

// Anything that is not hard reads as weighted, so a third kind would need its own branch here.
std::string_view RuleKindName(RuleKind kind) { return kind == RuleKind::hard ? "hard" : "weighted"; }

// Count is the default answer, which also means that a unit added without a case would print as
// "count" with no error.
std::string_view ParameterUnitName(ParameterUnit unit) {
  switch (unit) {
    case ParameterUnit::length:
      return "length";
    case ParameterUnit::flag:
      return "flag";
    case ParameterUnit::name:
      return "name";
    case ParameterUnit::coords:
      return "coords";
    case ParameterUnit::names:
      return "names";
    default:
      return "count";
  }
}

// The words describe which way a value tightens. Preference is the default, so a new enumerator
// without a case would read as a preference.
std::string_view StrictnessName(Strictness strictness) {
  switch (strictness) {
    case Strictness::exact:
      return "exact";
    case Strictness::larger_is_stricter:
      return "larger is stricter";
    case Strictness::smaller_is_stricter:
      return "smaller is stricter";
    case Strictness::false_is_stricter:
      return "false is stricter";
    case Strictness::true_is_stricter:
      return "true is stricter";
    default:
      return "preference";
  }
}

// The vector is const and lives until the program ends, so references and pointers into it stay
// valid between calls and can be shared by readers on several threads.
const std::vector<KernelSchema>& Kernels() {
  // A function-local static: concurrent first callers build it once, and a
  // build that throws leaves it unbuilt for the next call.
  static const std::vector<KernelSchema> catalogue = BuildCatalogue();
  return catalogue;
}

// Compares the whole name, case included, so "Clearance" does not find "clearance". The answer is
// null for an unknown name and must be checked before use; otherwise it points into the shared
// catalogue and must not be deleted.
const KernelSchema* FindKernel(std::string_view name) {
  for (const KernelSchema& kernel : Kernels()) {
    if (kernel.name == name) return &kernel;
  }
  return nullptr;
}

// Goes from a diagnostic back to the rule it breaks: "ROUTING_VIA_OFF_CENTRE_CONTACT" passes every
// earlier kernel and returns via_contact. The first match wins, so a code listed under two kernels
// would only ever lead to the earlier one; at present each code is listed once.
const KernelSchema* FindKernelForCode(std::string_view code) {
  for (const KernelSchema& kernel : Kernels()) {
    for (std::string_view listed : kernel.codes) {
      if (listed == code) return &kernel;
    }
  }
  // Reached for a code that no kernel lists, so a new diagnostic code stays untraced until it is
  // added to a kernel above.
  return nullptr;
}

// The pointer leads into the kernel passed in, so it lasts only as long as that object; pass a
// catalogue entry, not a temporary copy. For area_rule, "clearance" gives the second parameter,
// while "width" gives null because the name there is "track_width_min".
const ParameterSchema* FindParameter(const KernelSchema& kernel, std::string_view name) {
  for (const ParameterSchema& parameter : kernel.parameters) {
    if (parameter.name == name) return &parameter;
  }
  return nullptr;
}

}  // namespace router::rules
