/*
 * Turns a fabrication process and the run's via-in-pad mode into hard records of the fabrication
 * zone and adds them to a registry. One helper fills the fields the records share, the callers add
 * the parameters, and a status is marked only after its record has been added. The via-fill record
 * depends on the configuration alone, so it can be added without a process.
 */
#include "rules/rule_fabrication.h"

#include <string>
#include <utility>

namespace router::rules {
namespace {

// Sets everything but the parameters, which start empty for the caller to fill. The strings are
// taken by value and moved in, so a caller can pass the same source to several records.
RuleRecord Fabrication(std::string id, std::string kernel, std::string source, std::string description,
                       std::string reference) {
  RuleRecord record;
  record.id = std::move(id);
  record.zone = RuleZone::fabrication;
  record.kind = RuleKind::hard;
  record.source = std::move(source);
  record.kernel = std::move(kernel);
  record.description = std::move(description);
  record.reference = std::move(reference);
  return record;
}

// The via-in-pad mode that fills and caps.
constexpr int kFilledAndCapped = 1;

}  // namespace

// Parameter names here have to match the schemas of the kernels fabrication_process and
// hole_to_hole in rule_kernels.cpp.
void AddFabricationRecords(Registry& registry, const routing::FabricationRules& process,
                           const routing::RoutingConfig& config) {
  const std::string source = "builtin:fabrication:" + process.name;

  RuleRecord minimums =
      Fabrication("fabrication.process", "fabrication_process", source,
                  "What the board house states it will make; the finished board is checked against it.", process.note);
  minimums.parameters["minimum_track_width"] = LengthValue(process.minimum_track_width);
  minimums.parameters["minimum_clearance"] = LengthValue(process.minimum_clearance);
  minimums.parameters["minimum_via_diameter"] = LengthValue(process.minimum_via_diameter);
  minimums.parameters["minimum_via_drill"] = LengthValue(process.minimum_via_drill);
  minimums.parameters["minimum_annular_ring"] = LengthValue(process.minimum_annular_ring);
  minimums.parameters["minimum_edge_clearance"] = LengthValue(process.minimum_edge_clearance);
  (void)registry.Add(std::move(minimums));

  RuleRecord holes = Fabrication("fabrication.hole_to_hole", "hole_to_hole", source,
                                 "Between the edges of two drilled holes.", process.note);
  holes.parameters["minimum"] = LengthValue(process.hole_to_hole);
  (void)registry.Add(std::move(holes));
  // Mark finds its record by id, so it follows the Add of that record.
  registry.Mark("fabrication.hole_to_hole", RuleStatus::unsupported,
                "not modelled while routing; the finished board is checked against it after");

  AddViaFillRecord(registry, config);
}

void AddViaFillRecord(Registry& registry, const routing::RoutingConfig& config) {
  // Any mode other than 1 counts as not filled: mode 0 records filled_and_capped false and ends
  // inert, while mode 1 records true and keeps the status Add left.
  const bool filled = config.via_in_pad.mode == kFilledAndCapped;
  RuleRecord fill = Fabrication("fabrication.via_fill", "via_fill", "builtin:fabrication",
                                "A via in a pad is filled and capped, and the fabrication note beside the board says so.",
                                "Feature 022 research/via_in_pad.md");
  fill.parameters["filled_and_capped"] = FlagValue(filled);
  (void)registry.Add(std::move(fill));
  if (!filled) registry.Mark("fabrication.via_fill", RuleStatus::inert, "no via is placed in a pad in this run");
}

}  // namespace router::rules
