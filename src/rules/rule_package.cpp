/*
 * Carries the four package thresholds into three rule records and back. PackageRecords writes them
 * through Maker, and DerivePackageThresholds reads them from a registry under the same ids and
 * parameter names, so a name changed on one side must change on the other. The area multiple is a
 * whole number on both sides and needs no rounding.
 */
#include "rules/rule_package.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/saturating.h"
#include "rules/rule_tuning.h"

namespace router::rules {
namespace {

// Holds the source and the result list of one PackageRecords call.
class Maker {
 public:
  // Keeps a reference and a view, so the list and the source text must outlive the Maker.
  Maker(std::vector<RuleRecord>& out, std::string_view source) : out_(out), source_(source) {}

  // The reference returned points into the newest record and holds only until the list has to
  // grow.
  Parameters& Add(std::string id, std::string kernel, std::string description, std::string reference) {
    out_.push_back(WeightedRecord(std::move(id), RuleZone::package, std::move(kernel), std::move(description),
                                  source_, std::move(reference)));
    return out_.back().parameters;
  }

 private:
  std::vector<RuleRecord>& out_;
  std::string_view source_;
};

// Halves away from zero; a threshold that is no number, or past any count,
// is never cast raw.
ParameterValue WholeCount(double value) { return CountValue(SaturatingFromDouble(std::round(value))); }

// The bounds given to Read span the whole 64-bit range, so they narrow nothing. Above 2^53 the
// conversion to double may round.
double Threshold(const Registry& registry, std::string_view id, std::string_view name, std::int64_t fallback) {
  return static_cast<double>(Read(registry, id, name, fallback, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::vector<RuleRecord> PackageRecords(const routing::PackageThresholds& thresholds, std::string_view source) {
  std::vector<RuleRecord> out;
  // Room for the three records added below, so that adding one does not move those before it.
  out.reserve(3);
  Maker make(out, source);

  Parameters& entry = make.Add("package.pad_entry", "pad_entry_angles",
                               "A track meeting a pad edge under the oblique angle is reported oblique, under the "
                               "acute angle as an acid trap.",
                               "Coombs, Printed Circuits Handbook, 7th edition: angles of track entry to pads");
  // An angle of 44.5 is stored as 45, and 80.0 as 80.
  entry["oblique_degrees"] = WholeCount(thresholds.oblique_degrees);
  entry["acute_degrees"] = WholeCount(thresholds.acute_degrees);

  make.Add("package.density", "board_density",
           "Above this many copper pins per square inch the report warns that a through-via board runs out of room.",
           "Coombs, Printed Circuits Handbook, 7th edition: chapter 25")["warning_pins_per_square_inch"] =
      WholeCount(thresholds.warning_pins_per_square_inch);

  make.Add("package.exposed_pad", "exposed_pad",
           "A central pad at least this many times the median pad area is an exposed pad, left out of the rows.",
           "this project (Feature 022)")["area_multiple"] = CountValue(thresholds.area_multiple);
  return out;
}

// Each field is assigned, so the fallbacks given here (80, 45, 100 and 4), not the struct's
// initial values, decide what a missing record yields. The two sets have to agree.
routing::PackageThresholds DerivePackageThresholds(const Registry& registry) {
  routing::PackageThresholds thresholds;
  thresholds.oblique_degrees = Threshold(registry, "package.pad_entry", "oblique_degrees", 80);
  thresholds.acute_degrees = Threshold(registry, "package.pad_entry", "acute_degrees", 45);
  thresholds.warning_pins_per_square_inch =
      Threshold(registry, "package.density", "warning_pins_per_square_inch", 100);
  thresholds.area_multiple = Read(registry, "package.exposed_pad", "area_multiple", 4,
                                  std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  return thresholds;
}

}  // namespace router::rules
