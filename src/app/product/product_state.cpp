/*
 * Carries the open board from loading through its runs to the next board. Each load, and a failed
 * one, begins with ResetForNewSource and then fills in what the new source brings. Sizes taken
 * from a board are laid over the user's settings by TakeBoardValue, which records both values so
 * that GiveBackUserValues can undo it later. source_board is a copy taken at loading or after a
 * placement change, and HasRouterCopper measures added copper against it. BeginRun and FinishRun
 * bracket a run and hand its result to the state.
 */
#include "app/product/product_state.h"

#include "app/product/product_state_parts.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace router::app {

namespace {

constexpr std::int64_t kNanometresPerMillimetre = 1'000'000;

bool HasAnyCopper(const routing::RoutePreview& copper) {
  return !copper.segments.empty() || !copper.arcs.empty() || !copper.vias.empty();
}

double ToMillimetres(std::int64_t nanometres) {
  return static_cast<double>(nanometres) / static_cast<double>(kNanometresPerMillimetre);
}

}  // namespace

namespace product {

// The two previews must be different objects: inserting a vector's own range into itself is
// undefined. Existing pieces keep their order and the new ones follow.
void AppendCopper(routing::RoutePreview& copper, const routing::RoutePreview& more) {
  copper.segments.insert(copper.segments.end(), more.segments.begin(), more.segments.end());
  copper.arcs.insert(copper.arcs.end(), more.arcs.begin(), more.arcs.end());
  copper.vias.insert(copper.vias.end(), more.vias.begin(), more.vias.end());
}

rules::ScriptLimits ScriptLimits() {
  rules::ScriptLimits limits;
  limits.memory_bytes = 67'108'864;
  limits.instructions = 200'000'000;
  return limits;
}

rules::StyleSettings BaseStyle(const ProductSettings& settings) {
  rules::StyleSettings style;
  style.chain = settings.finish_style;
  style.curve = settings.curves;
  // Set after settings.curves is copied, since that copy brings the user's own mode with it: the
  // base style asks for curves even when the user's mode is Off.
  style.curve.mode = routing::CurveMode::PreferCurves;
  style.taut = settings.finish_taut;
  style.features = settings.finish_features;
  return style;
}

}  // namespace product

std::int64_t MillimetresToNanometres(double millimetres) {
  // Rounded, not truncated: a decimal such as 0.15 has no exact binary form, and a product landing
  // just under 150000 would otherwise lose a nanometre.
  return static_cast<std::int64_t>(std::llround(millimetres * static_cast<double>(kNanometresPerMillimetre)));
}

pipeline::RuleDefaults RuleDefaultsOf(const ProductSettings& settings) {
  return pipeline::RuleDefaults{MillimetresToNanometres(settings.trace_width_mm),
                                MillimetresToNanometres(settings.clearance_mm),
                                MillimetresToNanometres(settings.via_diameter_mm),
                                MillimetresToNanometres(settings.via_drill_mm)};
}

std::string Millimetres(std::uint64_t nanometres) {
  // Adding 50000, half of a tenth, before the integer division rounds to the nearest tenth:
  // 1250000 gives 1300000 / 100000 = 13 and the text 1.3 mm, while 1249999 gives 12 and 1.2 mm.
  const std::uint64_t tenths = (nanometres + 50000) / 100000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " mm";
}

std::vector<std::string> NetsWithFilledZones(const Board& board) {
  std::vector<std::string> names;
  for (const Zone& zone : board.zones) {
    if (zone.net_name.empty() || zone.fills.empty()) continue;
    if (std::find(names.begin(), names.end(), zone.net_name) == names.end()) names.push_back(zone.net_name);
  }
  return names;
}

Board& ProductState::MutableBoardData() {
  if (board) return *board;
  static Board empty;
  return empty;
}

std::chrono::steady_clock::duration ProductState::Elapsed() const {
  if (running) return std::chrono::steady_clock::now() - started;
  if (run) return run->elapsed;
  return {};
}

std::uint64_t ProductState::RemainingConnections() const { return board ? board->airwires.size() : 0; }

std::vector<std::string> ProductState::PouredNetNames() const {
  std::vector<std::string> names;
  if (!board) return names;
  // The flags run parallel to board->nets by index, and the shorter list bounds the loop, so an
  // empty flag list yields no names. Net number 0 is left out even when flagged.
  for (std::size_t index = 0; index < settings.poured_nets.size() && index < board->nets.size(); ++index) {
    if (settings.poured_nets[index] != 0 && board->nets[index].number != 0) names.push_back(board->nets[index].name);
  }
  return names;
}

bool ProductState::HasRouterCopper() const {
  if (!board || !source_board) return false;
  if (run) {
    if (const routing::RoutePreview* copper = run->Copper(); copper != nullptr && HasAnyCopper(*copper)) return true;
  }
  return board->tracks.size() > source_board->tracks.size() ||
         board->track_arcs.size() > source_board->track_arcs.size() || board->vias.size() > source_board->vias.size();
}

void ProductState::BeginRun() {
  running = true;
  started = std::chrono::steady_clock::now();
  run.reset();
  save_status.clear();
  save_companions.clear();
  save_requested = false;
}

void ProductState::TakeBoardValue(double ProductSettings::*member, double value) {
  board_values.push_back(BoardValue{member, settings.*member, value});
  settings.*member = value;
}

void ProductState::GiveBackUserValues(ProductSettings& given) const {
  // A value the user typed over the board's is the user's now.
  for (const BoardValue& taken : board_values) {
    // Only a setting still equal to the board's value goes back. With a user value of 0.2 and a
    // board value of 0.25, a setting of 0.25 returns to 0.2, but 0.3 typed later stays 0.3.
    // Comparing doubles exactly works because the setting was assigned from the same value the
    // record keeps.
    if (given.*taken.member == taken.board) given.*taken.member = taken.user;
  }
}

ProductSettings ProductState::UserSettings() const {
  ProductSettings user = settings;
  GiveBackUserValues(user);
  return user;
}

void ProductState::ResetForNewSource() {
  record_lines.clear();
  changes.clear();
  // The previous board's own values went with it: the next board starts
  // from the user's.
  GiveBackUserValues(settings);
  // Cleared only after the values were given back; a leftover entry could change the next board's
  // settings.
  board_values.clear();
  // Through the settings text: what it carries survives, what belonged to
  // the previous board (poured and layer flags, script declarations, trace
  // and control attachments) returns to its default.
  ProductSettings fresh;
  (void)ReadProductSettingsText(ProductSettingsText(settings), fresh);
  settings = std::move(fresh);
  source_board.reset();
  board_rules = BoardRulesOrigin{};
  project_issues.clear();
  rule_script_path.clear();
  rule_script_error.clear();
  rule_script_is_the_windows = false;
  rule_set = pipeline::BoardRuleSet{};
  ++rules_revision;
  has_net_classes = false;
  has_custom_rules = false;
  run.reset();
  running = false;
  save_requested = false;
  save_status.clear();
  save_companions.clear();
  error.clear();
  import_diagnostics.clear();
  import_context.reset();
  import_report.reset();
  // A stored state of the previous board must not become the parent of this
  // board's first state, and a note about its adopted copper means nothing here.
  session_state.reset();
  adopt_note.clear();
  kept_design_route.reset();
}

void ProductState::Fail(std::filesystem::path board_path, std::string reason) {
  // The reset comes first because it clears error, which is filled again below. It leaves source,
  // board and path alone, so those are set here.
  ResetForNewSource();
  source = BoardSource::None;
  board.reset();
  path = std::move(board_path);
  error = std::move(reason);
}

void ProductState::LoadNative(Board loaded, std::filesystem::path board_path) {
  ResetForNewSource();
  source = BoardSource::Kicad;
  // The flags are set after the reset, which replaces the settings and would lose them. There is
  // one per net, and the match below is by name, so nets sharing a name are all flagged.
  settings.poured_nets.assign(loaded.nets.size(), 0);
  for (const std::string& name : NetsWithFilledZones(loaded)) {
    for (std::size_t index = 0; index < loaded.nets.size(); ++index) {
      if (loaded.nets[index].name == name) settings.poured_nets[index] = 1;
    }
  }
  board = std::move(loaded);
  source_board = *board;
  path = std::move(board_path);

  kicad::ProjectReadResult read = kicad::ReadProjectRules(path);
  board_rules.project_path = read.project;
  board_rules.read_issues = std::move(read.issues);
  board_rules.values_not_taken = std::move(read.values_not_taken);
  if (!read.Found()) return;
  board_rules.project = std::move(*read.rules);
  kicad::ProjectRules& project = *board_rules.project;
  // Copied before the filtering at the end of this method, so project_issues keeps the reader's
  // full list while project.unsupported ends with only what is still not enforced.
  project_issues = project.unsupported;

  pipeline::ProjectSizes sizes = pipeline::SizesUnderProject(project, RuleDefaultsOf(settings));
  const auto take = [&](std::int64_t value, double ProductSettings::*setting, const char* key) {
    // A size whose key is missing from sizes.taken leaves the user's setting untouched and records
    // nothing to give back.
    if (std::find(sizes.taken.begin(), sizes.taken.end(), key) == sizes.taken.end()) return;
    TakeBoardValue(setting, ToMillimetres(value));
  };
  take(sizes.sizes.trace_width, &ProductSettings::trace_width_mm, "trace_width");
  take(sizes.sizes.clearance, &ProductSettings::clearance_mm, "clearance");
  take(sizes.sizes.via_diameter, &ProductSettings::via_diameter_mm, "via_diameter");
  take(sizes.sizes.via_drill, &ProductSettings::via_drill_mm, "via_drill");
  board_rules.taken_settings = std::move(sizes.taken);
  board_rules.raised_sizes = std::move(sizes.raised);

  // Both resolved here whatever the settings say: their switches act when a
  // route is configured.
  rule_set = pipeline::ResolveBoardRules(*board, project, RuleDefaultsOf(settings), false, false);
  ++rules_revision;

  // The reader lists net classes and custom rules as not enforced because it
  // cannot apply them; the rule set now does, except the custom rules it
  // could not turn into rules.
  has_custom_rules = !project.custom_rules.empty();
  std::vector<routing::RoutingIssue> kept;
  for (routing::RoutingIssue& issue : project.unsupported) {
    if (issue.code == "PROJECT_NET_CLASSES_UNSUPPORTED") {
      has_net_classes = true;
      continue;
    }
    if (issue.code == "PROJECT_CUSTOM_RULES_UNSUPPORTED") continue;
    kept.push_back(std::move(issue));
  }
  for (const pipeline::CustomRuleOutcome& outcome : rule_set.outcomes) {
    if (outcome.status != pipeline::CustomRuleOutcome::Status::Unsupported) continue;
    kept.push_back(routing::RoutingIssue{"PROJECT_CUSTOM_RULE_UNSUPPORTED", outcome.name + ": " + outcome.reason});
  }
  project.unsupported = std::move(kept);
}

void ProductState::LoadDsn(Board loaded, specctra::ImportContext context, specctra::ImportReport report,
                           std::filesystem::path design_path) {
  ResetForNewSource();
  source = BoardSource::Dsn;
  settings.poured_nets.assign(loaded.nets.size(), 0);
  TakeBoardValue(&ProductSettings::trace_width_mm, ToMillimetres(context.track_width_nm));
  TakeBoardValue(&ProductSettings::clearance_mm, ToMillimetres(context.clearance_nm));
  TakeBoardValue(&ProductSettings::via_diameter_mm, ToMillimetres(context.via.diameter_nm));
  // The codes are copied out before report is moved from, just as the sizes above are read before
  // context is. The drill is not among those sizes, so via_drill_mm stays the user's.
  for (const specctra::Diagnostic& diagnostic : report.diagnostics) import_diagnostics.push_back(diagnostic.code);
  board = std::move(loaded);
  source_board = *board;
  import_context = std::move(context);
  import_report = std::move(report);
  path = std::move(design_path);
}

void ProductState::ReplacePlacement(Board moved) {
  board = std::move(moved);
  // The moved board also becomes the baseline, so the piece counts in HasRouterCopper start again
  // from it.
  source_board = *board;
  kept_design_route.reset();
}

void ProductState::FinishRun(ProductRun finished) {
  // Elapsed reads the clock while running is set; clearing the flag switches it to the time stored
  // in this run.
  run = std::move(finished);
  running = false;
}

}  // namespace router::app
