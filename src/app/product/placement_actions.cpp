/*
 * Tries part placement changes on copies of the working board and hands back a PlacementAction,
 * whose board is filled only when some change took effect. Played records, relief moves and stored
 * record lines all go through ParseRecord and PlayRecord under placement rules, so the same player
 * judges them. Moves at a dead end come from a search on the routed board instead, and are written
 * out as record lines afterwards. The state is taken as const throughout, so the open board stays
 * as it is until the caller adopts the new one.
 */
#include "app/product/placement_actions.h"

#include <cstdint>
#include <locale>
#include <sstream>
#include <utility>

#include "app/records/move_record.h"
#include "app/records/placement_transactions.h"
#include "core/json.h"
#include "pipeline/route_laying.h"
#include "pipeline/rule_sources.h"
#include "rules/rule_placement.h"
#include "rules/rule_tuning.h"
#include "routing/tree/maze_tree_result.h"

namespace router::app {
namespace {

using std::to_string;

// The searches keep to this many routed transactions on one board.
constexpr std::uint64_t kDeadEndLimit = 200;

// The registry call takes an attribution, which nothing here reads, so a local one is dropped on
// return.
rules::Registry RegistryOf(const ProductState& state) {
  pipeline::RuleAttribution attribution;
  return state.RuleRegistry(attribution);
}

// The registry comes from the state but the board is a separate argument, so ReplayRecord can
// derive rules for a board other than the state's own.
routing::PlacementRules PlacementRulesFor(const ProductState& state, const Board& board) {
  return rules::DerivePlacementRules(RegistryOf(state), &board);
}

// Takes the scorer's place when a record is only replayed, so a ROUTE line costs no routing.
std::string NoRouteText(const Board&) { return {}; }

// A difference with its sign: "+1", "-2", "0".
std::string Signed(std::int64_t value) { return value > 0 ? "+" + to_string(value) : to_string(value); }

// As a default-formatted stream writes a double, under every locale.
std::string Real(double value) {
  // Default formatting keeps six significant digits, so 1234.5678 is written as 1234.57.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

void Unsigned(json::ObjectWriter& writer, std::string_view key, std::uint64_t value) {
  writer.Raw(key, to_string(value));
}

// The route scorer of the ROUTE lines of one played record: the first
// scored line is the baseline every later one compares with.
class RouteScorer {
 public:
  RouteScorer(const ProductState& state, bool score) : state_(state), score_(score) {}

  std::string operator()(const Board& played) {
    if (!score_) return {};
    // Each score routes its own copy, so the caller's state keeps its placement and its run.
    ProductState copy = state_;
    copy.Settings().trace_sink = nullptr;  // scoring routes write no trace
    copy.ReplacePlacement(played);
    const ProductRun run = copy.Route();
    const routing::MazeTreeRouteResult* selected = run.Selected();
    // A failed route leaves the baseline unset, so the next line that does score becomes the
    // baseline.
    if (selected == nullptr) return "not routed";
    const routing::RouteScore score = routing::ScoreRoute(*selected);
    // The text is made before the baseline is stored; otherwise the first line would show
    // differences to itself.
    std::string text = RouteScoreText(score, baseline_);
    if (!baseline_) baseline_ = score;
    return text;
  }

 private:
  const ProductState& state_;
  bool score_;
  std::optional<routing::RouteScore> baseline_;
};

}  // namespace

std::string RouteScoreText(const routing::RouteScore& score, const std::optional<routing::RouteScore>& baseline) {
  // Integer division drops the fraction: 12'999'999 nm is 12 mm.
  const std::int64_t millimetres = score.length_nm / 1'000'000;
  std::string text = "open " + to_string(score.unrouted_connections) + " vias " + to_string(score.vias) +
                     " length_mm " + to_string(millimetres) + " clean " + (score.valid ? "yes" : "no");
  if (!baseline) return text;
  // Both counts are made signed before subtracting, so 3 now against 5 before gives -2 and not a
  // wrapped unsigned value.
  const auto difference = [](std::uint64_t now, std::uint64_t before) {
    return static_cast<std::int64_t>(now) - static_cast<std::int64_t>(before);
  };
  // The length difference is taken between the whole millimetres, to agree with the printed
  // figures: 1'999'999 nm followed by 2'000'000 nm shows +1.
  return text + " (open " + Signed(difference(score.unrouted_connections, baseline->unrouted_connections)) +
         ", vias " + Signed(difference(score.vias, baseline->vias)) + ", length_mm " +
         Signed(millimetres - baseline->length_nm / 1'000'000) + ")";
}

namespace {

std::string ReliefChange(const Board& board, const routing::KeptMove& kept, bool applied) {
  const routing::PlacementMove& move = kept.move;
  json::ObjectWriter writer;
  writer.Text("mode", "relief")
      .Text("class", routing::MoveClassName(move.move_class))
      .Text("part", kept.part)
      .Integer("from_x_nm", kept.from_x_nm)
      .Integer("from_y_nm", kept.from_y_nm)
      .Integer("from_angle_millidegrees", kept.from_angle_millidegrees)
      .Integer("to_x_nm", move.to_x_nm)
      .Integer("to_y_nm", move.to_y_nm)
      .Integer("to_angle_millidegrees", move.to_angle_millidegrees)
      .Text("gap", routing::GapName(move.gap));
  Unsigned(writer, "traces_before", kept.traces_before);
  Unsigned(writer, "traces_after", kept.traces_after);
  // The partner is an index into the board's footprints; without one, or with one out of range,
  // the member is left out.
  if (move.partner && *move.partner < board.footprints.size()) {
    writer.Text("with", board.footprints[*move.partner].reference);
  }
  // Readers of the changes file take a change without this member as
  // applied; a refused one must not claim a move the board does not hold.
  if (!applied) writer.Flag("applied", false);
  return writer.Str();
}

// The move's part and pad indices must refer to the board passed in. That board must not hold the
// moves yet, since the nets written as before are read from its pads.
std::string DeadEndChange(const Board& routed, const DeadEndTransaction& transaction) {
  const DeadEndMove& move = transaction.move;
  const Footprint& part = routed.footprints[move.part];
  json::ObjectWriter writer;
  writer.Text("mode", "dead_end")
      .Text("class", move.kind == 0 ? "swap" : "reassign")
      .Text("part", part.reference)
      .Text("connection", move.from_end + "-" + move.to_end);
  Unsigned(writer, "open_before", transaction.open_before);
  Unsigned(writer, "open_after", transaction.open_after);
  if (move.kind == 0) {
    writer.Text("with", routed.footprints[move.other_part].reference);
  } else {
    writer.Text("pad", part.pads[move.pad].number)
        .Text("pad_net_before", part.pads[move.pad].net_name)
        .Text("other_pad", part.pads[move.other_pad].number)
        .Text("other_pad_net_before", part.pads[move.other_pad].net_name);
  }
  return writer.Str();
}

}  // namespace

PlacementAction PlayRecordOn(const ProductState& state, std::string_view record, bool score_routes) {
  PlacementAction action;
  const RecordParse parse = ParseRecord(record);
  if (!parse.error.empty()) {
    action.unreadable = true;
    action.warning = parse.error;
    action.note = "The record does not read: " + parse.error;
    return action;
  }
  const Board& board = state.BoardData();
  RouteScorer scorer(state, score_routes);
  const RecordPlay play = PlayRecord(board, parse.commands, PlacementRulesFor(state, board),
                                     [&](const Board& played) { return scorer(played); });
  action.report.push_back("applied " + to_string(play.applied) + " refused " + to_string(play.refused));
  for (std::size_t i = 0; i < play.steps.size(); ++i) {
    const RecordStep& step = play.steps[i];
    const RecordCommand& command = parse.commands[i];
    action.report.push_back("record_step: line " + to_string(step.line) + ": " + step.text + " -> " + step.outcome);
    // A refused step and a ROUTE line change no placement, so neither goes into the record lines:
    // of an applied move, a ROUTE line and a refused move, just the first is kept.
    if (!step.ok || command.kind == RecordVerb::route) continue;
    action.record_lines.push_back(step.text);
    if (command.kind == RecordVerb::reassign) action.ahead_of_schematic = true;
  }
  action.note = "Record played: " + to_string(play.applied) + " applied, " + to_string(play.refused) + " refused.";
  if (play.applied > 0) action.board = play.board;
  return action;
}

std::optional<Board> ReplayRecord(const ProductState& state, const Board& board,
                                  const std::vector<std::string>& record_lines) {
  // Stored lines carry no header, so RecordText makes the whole record from them before parsing.
  const RecordParse parse = ParseRecord(RecordText(record_lines));
  if (!parse.error.empty()) return std::nullopt;
  RecordPlay play = PlayRecord(board, parse.commands, PlacementRulesFor(state, board), NoRouteText);
  if (play.refused > 0) return std::nullopt;
  return std::move(play.board);
}

PlacementAction RelaxOn(const ProductState& state) {
  const Board& board = state.BoardData();
  const routing::PlacementRules rules = PlacementRulesFor(state, board);
  // Only the track and its clearance enter: relief judges room for traces.
  routing::RoutingConfig config;
  config.trace_width = MillimetresToNanometres(state.Settings().trace_width_mm);
  config.clearance = MillimetresToNanometres(state.Settings().clearance_mm);
  const routing::ReliefOptions options = rules::DeriveReliefOptions(RegistryOf(state));
  return ReliefAction(board, rules,
                      std::make_shared<const routing::ReliefResult>(routing::RelieveCorridors(board, config, rules, options)));
}

// The board and rules must be the ones the relief ran on, since its moves are played again from
// that board's positions. relief must not be null.
PlacementAction ReliefAction(const Board& board, const routing::PlacementRules& rules,
                             std::shared_ptr<const routing::ReliefResult> relief) {
  PlacementAction action;
  const routing::ReliefResult& result = *relief;

  action.report.push_back(
      "placement: closed_gaps " + to_string(result.closed_gaps_before) + " -> " + to_string(result.closed_gaps_after) +
      " single_trace_gaps " + to_string(result.single_trace_gaps_before) + " -> " +
      to_string(result.single_trace_gaps_after) + " airwire_mm " + Real(result.airwire_mm_before) + " -> " +
      Real(result.airwire_mm_after) + " moves " + to_string(result.kept.size()) + " rounds " +
      to_string(result.rounds) + " candidates " + to_string(result.candidates) + " tight_gaps_inside_a_part " +
      to_string(result.tight_gaps_inside_a_part));
  for (const routing::KeptMove& kept : result.kept) {
    action.report.push_back("placement_move: " + kept.description + " -> " + to_string(kept.traces_after) +
                            " traces");
  }
  for (const auto& [reason, count] : result.refusal_counts) {
    action.report.push_back("placement_refused: " + to_string(count) + " " + reason);
  }
  for (const std::string& text : result.not_permitted) action.report.push_back("placement_not_permitted: " + text);
  // result stays valid after this move, because action.relief now keeps the object it refers to
  // alive.
  action.relief = std::move(relief);
  action.note = "Relief: " + to_string(result.kept.size()) + " move(s); closed gaps " +
                to_string(result.closed_gaps_before) + " -> " + to_string(result.closed_gaps_after) + ".";
  // With no kept move the report and note still go back, but no record lines, changes or board.
  if (result.kept.empty()) return action;

  // The relief's own board is never adopted: the moves are replayed as
  // record lines, and what the player accepts is what the action keeps.
  std::vector<std::string> lines;
  // For each kept move, the index of its line, or none when MoveLine gave no line. Three moves of
  // which the second has no line give 0, none, 1, with two lines to play.
  std::vector<std::optional<std::size_t>> line_of_move;
  for (const routing::KeptMove& kept : result.kept) {
    std::optional<std::string> line = MoveLine(board, kept.move);
    line_of_move.push_back(line ? std::optional<std::size_t>(lines.size()) : std::nullopt);
    if (line) lines.push_back(std::move(*line));
  }
  const RecordParse parse = ParseRecord(RecordText(lines));
  // After a parse error there are no commands, so this plays nothing and the steps below are
  // empty.
  const RecordPlay play = PlayRecord(board, parse.commands, rules, NoRouteText);
  if (!parse.error.empty()) {
    action.warning = "relief's moves did not replay (" + parse.error + "); the moves the player accepted are kept";
  } else if (play.refused > 0) {
    action.warning =
        "relief's moves did not replay (" + to_string(play.refused) + " refused); the moves the player accepted are kept";
  }
  for (const RecordStep& step : play.steps) {
    action.report.push_back("record: " + step.text + (step.ok ? "" : " ; " + step.outcome));
    if (step.ok) action.record_lines.push_back(step.text);
  }
  // Parsing keeps either every line or none, so step i is line i.
  for (std::size_t i = 0; i < result.kept.size(); ++i) {
    const std::optional<std::size_t> line = line_of_move[i];
    // A move counts as applied only if it has a line, that line was played and its step was
    // accepted; the size test covers the parse error, where there are no steps.
    const bool applied = line && *line < play.steps.size() && play.steps[*line].ok;
    action.changes.push_back(ReliefChange(board, result.kept[i], applied));
  }
  if (play.applied > 0) action.board = play.board;
  return action;
}

PlacementAction DeadEndOn(const ProductState& state) {
  PlacementAction action;
  const std::optional<ProductRun>& run = state.Run();
  if (!run || run->Selected() == nullptr) {
    action.note = "Route first: moves at a dead end start from a route.";
    return action;
  }
  Board routed = state.BoardData();
  // Counted before the route's copper is laid, because afterwards the board's lists hold the
  // designer's pieces and the route's together.
  const DesignerCopper designer{routed.tracks.size(), routed.track_arcs.size(), routed.vias.size()};
  pipeline::ApplyRouteToBoard(routed, *run->RoutedCopper(), run->config.stackup);
  routed.RebuildDerivedData();
  const routing::PlacementRules rules = PlacementRulesFor(state, state.BoardData());
  // The search uses the configuration the run was made with, which may differ from the settings as
  // they are now.
  const DeadEndResult result = MovesAtDeadEnd(routed, designer, run->config, rules, kDeadEndLimit);
  EmitDeadEnd(state.Trace(), result);

  action.report.push_back("placement_dead_end: open " + to_string(result.open_before) + " -> " +
                          to_string(result.open_after) + " transactions " + to_string(result.transactions.size()) +
                          " kept " + to_string(result.kept));
  for (const DeadEndTransaction& transaction : result.transactions) {
    action.report.push_back("placement_transaction: " + transaction.description + ": " +
                            (transaction.kept ? "kept (" + to_string(transaction.open_before) + " -> " +
                                                    to_string(transaction.open_after) + " open)"
                                              : "refused, " + transaction.outcome));
  }
  for (const std::string& change : result.pad_net_changes) {
    action.report.push_back("placement_change: " + change + " (the board is ahead of its schematic)");
  }
  for (const DeadEndTransaction& transaction : result.transactions) {
    if (!transaction.kept) continue;
    const DeadEndMove& move = transaction.move;
    // The change is stored before a record line is sought, so a kept move without a line is still
    // listed in the changes.
    action.changes.push_back(DeadEndChange(routed, transaction));
    // Any kind other than 0 is a reassignment, which gives pads other nets and so parts the board
    // from its schematic.
    if (move.kind != 0) action.ahead_of_schematic = true;
    const std::optional<std::string> line =
        move.kind == 0 ? SwapLine(routed, move.part, move.other_part) : ReassignLine(routed, move);
    if (!line) continue;
    action.report.push_back("record: " + *line);
    action.record_lines.push_back(*line);
  }
  action.note = "Moves at a dead end: open " + to_string(result.open_before) + " -> " + to_string(result.open_after) +
                ", " + to_string(result.kept) + " kept.";
  // Refused transactions alone leave the board empty, so the copy with the route's copper is not
  // offered for adoption either.
  if (result.kept != 0) action.board = result.board;
  return action;
}

}  // namespace router::app
