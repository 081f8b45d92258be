/*
 * Builds the report from the inside out: small helpers turn counters, quality records, tallies and
 * moves into JSON text, and each finished piece goes into its parent object through Raw.
 * OptimisationReportJson fills one writer per section and joins the sections at the end in a
 * single report object. The helpers share no state; they write either into the writer they are
 * handed or into a string they return. Layer names are looked up in config.stackup, so the config
 * has to be the one whose layers the result's moves refer to.
 */
#include "app/records/optimisation_report.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace router::app {

namespace {

using routing::RouteQuality;
using routing::ViaLengthMove;

// Counts are unsigned 64-bit: written in full, never through a signed value.
void Count(json::ObjectWriter& writer, std::string_view key, std::uint64_t value) {
  // The decimal digits are already a valid JSON number, so Raw can take them without quotes.
  writer.Raw(key, std::to_string(value));
}

// Adds its six fields directly to the caller's object instead of nesting them, so "before",
// "after", each round and each frontier point carry the same keys at their own level. A caller
// must not use one of these keys for a field of its own; a frontier point has "vias" from here
// next to its own "vias_removed".
void QualityBlock(json::ObjectWriter& writer, const RouteQuality& quality) {
  Count(writer, "vias", quality.vias);
  Count(writer, "overlapping_via_pairs", quality.overlapping_via_pairs);
  Count(writer, "length_lower_nm", quality.length_lower_nm);
  Count(writer, "length_upper_nm", quality.length_upper_nm);
  Count(writer, "sharp_joins", quality.sharp_joins);
  Count(writer, "primitives", quality.primitives);
}

// Joins items that are JSON text already. Nothing is quoted or escaped here, so a plain string
// must not be passed in. The items "1" and "2" give "[1,2]", and an empty list gives "[]".
std::string Array(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes before each item but the first, which leaves none trailing.
    if (i > 0) text += ',';
    text += items[i];
  }
  return text + "]";
}

// The refusal codes themselves become the keys, so a code absent from the tally is absent from the
// report rather than written as 0.
std::string CountTable(const routing::RefusalTally& tally) {
  json::ObjectWriter writer;
  for (const auto& [code, count] : tally) Count(writer, code, count);
  return writer.Str();
}

// The via position is written as a two-element array, x first: a via at x 1000, y -2000 becomes
// [1000,-2000]. The layers appear by name, not by index.
std::string MoveObject(const ViaLengthMove& move, const routing::RoutingConfig& config) {
  json::ObjectWriter writer;
  writer.Integer("net", move.net)
      .Raw("via", "[" + std::to_string(move.via.x) + "," + std::to_string(move.via.y) + "]")
      .Text("from_layer", routing::LayerName(config.stackup, move.from_layer))
      .Text("to_layer", routing::LayerName(config.stackup, move.to_layer));
  Count(writer, "vias_removed", move.vias_removed);
  writer.Integer("length_added_nm", move.length_added_nm);
  return writer.Str();
}

// Keeps the order of the list; no moves give "[]", not null.
std::string MoveList(const std::vector<ViaLengthMove>& moves, const routing::RoutingConfig& config) {
  std::vector<std::string> items;
  for (const ViaLengthMove& move : moves) items.push_back(MoveObject(move, config));
  return Array(items);
}

// An untraced frontier returns the bare word null, which the report embeds as a JSON null. That
// keeps it distinct from a traced frontier without points, which is an object with an empty
// "points" array.
std::string FrontierObject(const routing::ViaLengthFrontier& frontier, const routing::RoutingConfig& config) {
  if (!frontier.traced) return "null";
  std::vector<std::string> points;
  for (std::size_t i = 0; i < frontier.points.size(); ++i) {
    const routing::ViaLengthFrontierPoint& point = frontier.points[i];
    json::ObjectWriter writer;
    // The point's number is its index, starting at 0, so it holds only for this order of the list.
    Count(writer, "point", i);
    QualityBlock(writer, point.quality);
    writer.Text("identity", point.identity);
    Count(writer, "vias_removed", point.vias_removed);
    // A point need not have a step; the optional is tested before it is dereferenced, and an empty
    // one is written as null.
    writer.Integer("length_added_nm", point.length_added_nm)
        .Raw("step", point.step ? MoveObject(*point.step, config) : "null");
    points.push_back(writer.Str());
  }
  json::ObjectWriter writer;
  // Only a traced frontier gets this far, so the flag can be a constant; "exchange_rate" is a
  // constant null as well.
  writer.Flag("traced", true).Raw("exchange_rate", "null").Raw("points", Array(points));
  writer.Raw("moves", MoveList(frontier.moves, config));
  Count(writer, "proposals", frontier.proposals);
  writer.Raw("refusals", CountTable(frontier.refusals));
  Count(writer, "dominated_points_dropped", frontier.dominated_points_dropped);
  writer.Flag("limited", frontier.limited).Integer("runtime_ns", frontier.runtime_ns);
  return writer.Str();
}

}  // namespace

// Each section must be complete before its Str() is taken for the report, because the report
// receives text and not the writer. A field added to a section after that would not appear.
std::string OptimisationReportJson(const routing::RouteOptimisationResult& result, const routing::RoutingConfig& config,
                                   const OptimisationReportContext& context) {
  json::ObjectWriter input;
  input.Text("name", context.input_name).Text("sha256", context.input_sha256);
  json::ObjectWriter source;
  source.Text("name", context.source_name).Text("sha256", context.source_sha256);
  json::ObjectWriter rules;
  rules.Integer("trace_width_nm", config.trace_width)
      .Integer("clearance_nm", config.clearance)
      .Integer("hole_clearance_nm", config.hole_clearance)
      .Integer("edge_clearance_nm", config.edge_clearance)
      .Integer("via_diameter_nm", config.via_diameter)
      .Integer("via_drill_nm", config.via_drill)
      .Text("angle_policy", routing::AnglePolicyName(config.angle_policy));

  json::ObjectWriter before;
  // The open connection count comes from the context, not from the optimiser's result. Its
  // counterpart for the finished board is in the "output" section, not in "after".
  before.Text("identity", result.before_identity).Integer("connections_left", context.input_connections_left);
  QualityBlock(before, result.before);
  json::ObjectWriter after;
  after.Text("identity", result.after_identity);
  QualityBlock(after, result.after);

  // Only the code of each finding is kept. Repeats stay: two findings with the same code give two
  // entries.
  std::vector<std::string> finding_codes;
  for (const routing::RoutingIssue& finding : result.after_findings) finding_codes.push_back(finding.code);

  std::vector<std::string> rounds;
  for (const routing::OptimisationRound& round : result.round_log) {
    // A new writer for each round keeps the fields of one round out of the next.
    json::ObjectWriter writer;
    Count(writer, "round", round.round);
    Count(writer, "line_transactions", round.line_transactions);
    Count(writer, "via_transactions", round.via_transactions);
    QualityBlock(writer, round.quality);
    rounds.push_back(writer.Str());
  }

  // The counters are copied without being checked against each other, so a reader should not take
  // their sum as verified here.
  json::ObjectWriter transactions;
  Count(transactions, "evaluated", result.evaluated);
  Count(transactions, "accepted", result.accepted);
  Count(transactions, "invalid", result.invalid);
  Count(transactions, "not_better", result.not_better);
  Count(transactions, "vias_for_length", result.vias_for_length);

  json::ObjectWriter operators;
  // The keys are literal strings that match the member names, so renaming a member leaves the
  // report's key as it was.
  Count(operators, "sweeps", result.sweeps);
  Count(operators, "shortcuts_evaluated", result.shortcuts_evaluated);
  Count(operators, "shortcuts_proposed", result.shortcuts_proposed);
  Count(operators, "shortcut_batches_split", result.shortcut_batches_split);
  Count(operators, "shortcut_net_batches_accepted", result.shortcut_net_batches_accepted);
  Count(operators, "duplicate_vias_removed", result.duplicate_vias_removed);
  Count(operators, "idle_pieces_removed", result.idle_pieces_removed);
  Count(operators, "layer_excursions_evaluated", result.layer_excursions_evaluated);
  Count(operators, "layer_excursions_collapsed", result.layer_excursions_collapsed);
  Count(operators, "via_cluster_flips_evaluated", result.via_cluster_flips_evaluated);
  Count(operators, "via_cluster_flips_applied", result.via_cluster_flips_applied);
  Count(operators, "via_spreads_evaluated", result.via_spreads_evaluated);
  Count(operators, "close_via_pairs_spread", result.close_via_pairs_spread);
  Count(operators, "relays_proposed", result.relays_proposed);
  Count(operators, "relays_applied", result.relays_applied);
  Count(operators, "rejoins_proposed", result.rejoins_proposed);
  Count(operators, "rejoins_applied", result.rejoins_applied);
  Count(operators, "rejoin_searches", result.rejoin_searches);
  Count(operators, "vias_removed", result.vias_removed);

  json::ObjectWriter output;
  // The name is written whatever the flag says, so a reader has to look at "written" before using
  // "name". The same holds for the frontier output below.
  output.Flag("written", context.output_written)
      .Text("name", context.output_name)
      .Integer("connections_left", context.output_connections_left);
  json::ObjectWriter frontier_output;
  frontier_output.Flag("written", context.frontier_output_written).Text("name", context.frontier_output_name);

  // The parts are reported as measured and are not compared with the total in "runtime_ns".
  const routing::OptimisationRuntimeSplit& split = result.runtime_split_ns;
  json::ObjectWriter runtime_split;
  runtime_split.Integer("line", split.line)
      .Integer("via", split.via)
      .Integer("relay", split.relay)
      .Integer("rejoin", split.rejoin)
      .Integer("validation", split.validation);

  json::ObjectWriter report;
  report.Text("schema", "quorvel-route-optimisation/v1")
      .Raw("input", input.Str())
      .Raw("source", source.Str())
      .Raw("rules", rules.Str())
      .Text("admission", routing::OptimisationAdmissionName(result.admission))
      .Flag("acute_corner_floor", context.acute_corner_floor)
      .Text("refusal", result.refusal)
      .Raw("before", before.Str())
      .Raw("after", after.Str())
      .Texts("after_findings", finding_codes)
      .Flag("improved", result.improved);
  // Count returns nothing, so the chain of calls has to stop here and start again on the next
  // statement. The value is the result's own counter, not the length of round_log.
  Count(report, "rounds", result.rounds);
  report.Raw("round_log", Array(rounds))
      .Flag("stopped_by_limit", result.stopped_by_limit)
      .Raw("transactions", transactions.Str())
      .Raw("rejections", CountTable(result.rejections))
      .Raw("operators", operators.Str())
      .Raw("relays_kept", MoveList(result.relays_kept, config))
      .Raw("relay_refusals", CountTable(result.relay_refusals))
      .Raw("rejoins_kept", MoveList(result.rejoins_kept, config))
      .Raw("rejoin_refusals", CountTable(result.rejoin_refusals))
      .Raw("frontier", FrontierObject(result.frontier, config))
      .Raw("output", output.Str())
      .Raw("frontier_output", frontier_output.Str())
      .Integer("runtime_ns", result.runtime_ns)
      .Raw("runtime_split_ns", runtime_split.Str());
  return report.Str() + "\n";
}

}  // namespace router::app
