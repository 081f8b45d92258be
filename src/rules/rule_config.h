#pragma once

// The routing configuration as rule records, and back. RecordsFromConfig
// states every setting of a RoutingConfig in the rule vocabulary; callers put
// the records into a registry beside the records of other sources and the
// declarations of rule scripts, and DeriveConfig reads the configuration the
// router uses back from what the registry then holds. ThroughRegistry is the
// plain round trip. Only the execution members (ExecutionFields) bypass
// the registry.
//
// The record ids, kernels, parameter names and units fixed here are the
// vocabulary that rule scripts name when they change a setting.
//
// Pure functions of their arguments: safe on any number of threads at once
// over registries nobody changes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "routing/model/routing_config.h"
#include "rules/rule_registry.h"

namespace router::rules {

// The configuration's records, each with `source`, in a fixed order: the
// fixed geometry records, the per-item geometry records (per-net rules,
// pair clearances, hole spacings, area rules, keepouts), the fixed checks,
// the connectivity and fabrication records, and the weighted policy records.
// A default configuration gives 40 records.
//
// Signed 64-bit values carry every member unchanged, except an unsigned
// member above the signed range, which is written as the largest signed
// value; the seed alone is written bit for bit (a seed above the signed
// range reads as a negative count) so that every seed comes back as it was.
[[nodiscard]] std::vector<RuleRecord> RecordsFromConfig(const routing::RoutingConfig& config,
                                                        std::string_view source);

// The names of the eight configuration members that describe how a run
// executes, not what it must produce; no record carries them.
[[nodiscard]] const std::vector<std::string_view>& ExecutionFields();

// The configuration read back from the registry over `base`:
// - the execution members come from `base`;
// - every board-wide member comes from the active (not disabled) entry of
//   its fixed id; a missing entry or parameter, or a value of the wrong
//   kind (a flag where a length is read), gives the member's default, never
//   the base's. A negative value for an unsigned member reads as 0, and a
//   zero or negative step, width or budget passes through, for the checks
//   before routing to refuse (ROUTING_CONFIG_INVALID);
// - the per-net rules, area rules, hole spacings, pair clearances and
//   keepouts are rebuilt, in registry order, from the entries of kernels
//   net_class, area_rule, hole_spacing, pair_clearance and keepout that are
//   in force (applied or violated). A pair clearance whose net lists hold a
//   text that is not a net number is passed over, and so is a per-net rule
//   of a net outside 0 .. kLargestRuleNet: no number from outside sizes the
//   per-net table.
// Never throws for registry content.
[[nodiscard]] routing::RoutingConfig DeriveConfig(const Registry& registry, const routing::RoutingConfig& base);

// DeriveConfig over a fresh registry of the configuration's own records
// (source "configuration"), with the configuration as the base.
[[nodiscard]] routing::RoutingConfig ThroughRegistry(const routing::RoutingConfig& config);

// The largest net number a per-net rule (kernel net_class) reaches: the
// per-net table is indexed by net number, and a number from a board or a
// record must never size it beyond about a million rows (32 MiB).
inline constexpr std::int32_t kLargestRuleNet = 1048575;

// Marks refused, with the reason as status text, the entries in force that
// DeriveConfig cannot read as they state, so that a listing shows why they
// have no effect: a pair clearance whose "first" or "second" holds a text
// that is not a net number (DeriveConfig passes it over), a per-net rule of
// a net below 0 or above kLargestRuleNet (passed over too), and a board-wide
// text the router does not know, which reads as the default: an angle
// policy other than "orthogonal", "octilinear", "any_angle" (the router
// keeps orthogonal), a via-in-pad mode other than "none", "filled_capped"
// (none), a realisation order other than "longest_corridor_first",
// "fewest_vias_first" (longest first; an empty order reads as the default
// and is not marked). Every caller that reads records a script, a hook or a
// window may have stated calls it before reading or listing them. Returns
// how many entries it marked.
std::uint64_t RefuseUnreadableRecords(Registry& registry);

}  // namespace router::rules
