#pragma once

// The open board: where it came from, the board as loaded and as it now
// is, the user's settings, the project rules found beside it, its rule
// script, the latest finished route and whether one is running or a save
// was asked for. The board verbs, the agent's product jobs and the window
// all work on a board through this one type.
//
// The state has no lock and no thread: one thread owns it, work on another
// thread gets a copy, and what that work produces (a ProductRun) comes back
// as a value the owner folds in with FinishRun.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/board_save.h"
#include "app/product/specctra_routing.h"
#include "specctra/ses_publish.h"
#include "app/records/product_run.h"
#include "app/settings/product_settings.h"
#include "app/records/routing_session.h"
#include "app/product/routing_steps.h"
#include "core/board_model.h"
#include "kicad/kicad_project.h"
#include "pipeline/added_copper.h"
#include "pipeline/board_routing.h"
#include "pipeline/board_rules.h"
#include "pipeline/combined_routing.h"
#include "pipeline/rule_sources.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/shape/finishing.h"
#include "routing/trace/routing_trace.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"
#include "specctra/dsn_import.h"

namespace router::app {

// Where the open board came from: nothing yet, a KiCad board file, or a
// Specctra design (routed for a session file).
enum class BoardSource : std::uint8_t { None, Kicad, Dsn };

// The KiCad project read beside the board.
struct BoardRulesOrigin {
  std::optional<kicad::ProjectRules> project;  // only when the project was found and read
  std::filesystem::path project_path;
  std::vector<routing::RoutingIssue> read_issues;
  // The settings the project set, each once, in the order "trace_width",
  // "clearance", "via_diameter", "via_drill": those its default class
  // states and those of the user's own it raised to a board minimum.
  std::vector<std::string> taken_settings;
  std::vector<pipeline::RaisedSize> raised_sizes;
  // The lengths the project states that no run takes, found or not.
  std::vector<kicad::ProjectValueNotTaken> values_not_taken;
};

// The working board's copper beyond the source board's, as canonical copper
// text, and how many pieces of the file's own copper it lost.
struct WorkingCopperText {
  std::string copper;
  std::uint64_t cleared_pieces = 0;
};

// What a design's session is written under: whether the run's copy joins
// every connection the route set out to make, and whether its copper
// passed a validation of its own.
struct KeptRouteFacts {
  bool complete = false;
  bool valid = false;
};

// The verdict of the run's copy (JudgeCopy) on `board`, the board it
// routed: the command line's and the Result section's, not the grid
// stage's own. Both false for a run without a selected route or copper.
[[nodiscard]] KeptRouteFacts CopyVerdict(const Board& board, const ProductRun& run);

struct SaveResult {
  bool written = false;
  std::string message;  // the save status this call set
  std::vector<CompanionCopy> companions;  // the board's project files beside a KiCad copy
};

// The names of the nets that own a filled zone, each once, in the order of
// its first filled zone.
[[nodiscard]] std::vector<std::string> NetsWithFilledZones(const Board& board);

// Nanometres as millimetres with one decimal, half a tenth rounding up:
// 1234567 is "1.2 mm".
[[nodiscard]] std::string Millimetres(std::uint64_t nanometres);

// A length of the settings in millimetres as nanometres, to the nearest,
// halves away from zero.
[[nodiscard]] std::int64_t MillimetresToNanometres(double millimetres);

// The settings' track width, clearance, via diameter and drill in
// nanometres: the run's own sizes, which stand in for what a board's rules
// leave unstated or state as no length.
[[nodiscard]] pipeline::RuleDefaults RuleDefaultsOf(const ProductSettings& settings);

// The stage methods the settings imply for a grid route.
[[nodiscard]] routing::RouterStageSelection SelectProductStages(const ProductSettings& settings);

// The result of storing the open board's copper in its session or resuming
// it from one.
struct SessionResult {
  bool ok = false;
  std::string message;    // the sentence to show
  std::int64_t state = 0;  // the state resumed or stored; 0 when not ok
};

// Ties a session without a digest to the board file's bytes, or tells
// whether the session was made from exactly these bytes. A board file that
// cannot be read ties nothing: "SESSION_SOURCE_UNREADABLE: " + its path.
[[nodiscard]] bool SessionBelongsTo(RoutingSession& session, const std::filesystem::path& board_path,
                                    std::string& error);

class ProductState {
 public:
  ProductState() = default;

  // --- accessors ---
  [[nodiscard]] BoardSource Source() const { return source; }
  [[nodiscard]] bool HasBoard() const { return board.has_value(); }
  // Valid only while HasBoard().
  [[nodiscard]] const Board& BoardData() const { return *board; }
  // Without a board, one empty board shared by every state; not to be changed.
  [[nodiscard]] Board& MutableBoardData();
  [[nodiscard]] const std::filesystem::path& Path() const { return path; }
  [[nodiscard]] const std::string& Error() const { return error; }
  [[nodiscard]] const std::vector<std::string>& ImportDiagnostics() const { return import_diagnostics; }
  [[nodiscard]] const std::filesystem::path& RuleScriptPath() const { return rule_script_path; }
  [[nodiscard]] const std::string& RuleScriptError() const { return rule_script_error; }
  [[nodiscard]] bool RuleScriptIsTheWindows() const { return rule_script_is_the_windows; }
  [[nodiscard]] const std::string& SaveStatus() const { return save_status; }
  // What the last save did with the board's project files beside its copy;
  // none when it wrote no KiCad copy.
  [[nodiscard]] const std::vector<CompanionCopy>& SaveCompanions() const { return save_companions; }
  [[nodiscard]] const std::string& AdoptNote() const { return adopt_note; }
  [[nodiscard]] ProductSettings& Settings() { return settings; }
  [[nodiscard]] const ProductSettings& Settings() const { return settings; }
  // The settings as the user set them, which the settings files are given:
  // the values the open board stated in place of the user's (its project's
  // default class, a design's widths and via) are the user's again, unless
  // the user changed one since.
  [[nodiscard]] ProductSettings UserSettings() const;
  [[nodiscard]] const BoardRulesOrigin& BoardRules() const { return board_rules; }
  [[nodiscard]] const std::vector<routing::RoutingIssue>& ProjectIssues() const { return project_issues; }
  [[nodiscard]] const pipeline::BoardRuleSet& RuleSet() const { return rule_set; }
  // Raised whenever the rule set is made again, so that what is drawn of it
  // knows when to be drawn again.
  [[nodiscard]] std::uint64_t RulesRevision() const { return rules_revision; }
  [[nodiscard]] const std::vector<routing::NetRule>& NetRules() const { return rule_set.net_rules; }
  [[nodiscard]] bool BoardHasNetClasses() const { return has_net_classes; }
  [[nodiscard]] bool BoardHasCustomRules() const { return has_custom_rules; }
  [[nodiscard]] bool Running() const { return running; }
  [[nodiscard]] const std::optional<ProductRun>& Run() const { return run; }
  [[nodiscard]] const std::optional<std::int64_t>& SessionState() const { return session_state; }
  [[nodiscard]] const routing::RoutingTraceContext& Trace() const { return trace; }
  [[nodiscard]] std::chrono::steady_clock::duration Elapsed() const;
  [[nodiscard]] std::uint64_t RemainingConnections() const;
  [[nodiscard]] std::vector<std::string> PouredNetNames() const;
  [[nodiscard]] bool HasRouterCopper() const;
  // A design's kept route, while the board's copper is the one kept; none
  // for a KiCad board, or once a step, an adoption or a clearing changed it.
  [[nodiscard]] const std::optional<KeptRouteFacts>& KeptDesignRoute() const { return kept_design_route; }
  // The move lines the window's placement steps accepted, and their changes
  // (one JSON object text each), oldest first.
  [[nodiscard]] const std::vector<std::string>& PlacementMoveLines() const { return record_lines; }
  [[nodiscard]] const std::vector<std::string>& PlacementChanges() const { return changes; }
  void RequestSave() { save_requested = true; }
  [[nodiscard]] bool SaveRequested() const { return save_requested; }
  void BeginRun();

  // --- opening a board ---
  void ResetForNewSource();
  void Fail(std::filesystem::path board_path, std::string reason);
  void LoadNative(Board loaded, std::filesystem::path board_path);
  void LoadDsn(Board loaded, specctra::ImportContext context, specctra::ImportReport report,
               std::filesystem::path design_path);
  void ReplacePlacement(Board moved);

  // --- routing ---
  // Never changes the board; the one member it writes is the trace context.
  // Refusals and exceptions of the route come back as blocking codes.
  [[nodiscard]] ProductRun Route() const;
  [[nodiscard]] pipeline::BoardRoutingOptions NativeRoutingOptions() const;
  // The grid route's options of an imported design: the settings as the
  // KiCad road takes them, then the design's own widths and rules.
  [[nodiscard]] pipeline::BoardRoutingOptions DsnRoutingOptions() const;
  [[nodiscard]] pipeline::CombinedRoutingOptions CombinedStages(pipeline::BoardRoutingOptions grid) const;
  [[nodiscard]] routing::RoutingConfig NativeRunConfig() const;
  [[nodiscard]] routing::RoutingConfig RunConfig() const;
  [[nodiscard]] rules::Registry RuleRegistry(pipeline::RuleAttribution& attribution) const;

  // --- folding a route into the run ---
  // Takes the routed board into the run (`route`) and writes the run's
  // hand-off and later-stage records and its kept copper with the counts
  // the route gave; the grid stage's comparison is left as it chose. For a
  // DSN route the routed board is the one the session keeps.
  void FoldCombinedRoute(ProductRun& product_run, std::shared_ptr<const pipeline::RoutedBoard> routed,
                         const pipeline::CombinedRoutingOptions& options) const;
  // Finishes `copper` of `scope` in the settings' style; the run's tidy
  // counts are written.
  [[nodiscard]] routing::FinishingResult Finish(const routing::RoutingScope& scope, const routing::RoutePreview& copper,
                                                ProductRun& product_run,
                                                const routing::RoutingTraceContext& context) const;
  // The run of a route of this board made elsewhere (a cluster job's, under
  // `options`), as Route makes it of its own: the grid result, the copper
  // kept, finished or curved as the settings say.
  [[nodiscard]] ProductRun RunOfRoute(std::shared_ptr<const pipeline::RoutedBoard> routed,
                                      const pipeline::CombinedRoutingOptions& options) const;
  void FinishRun(ProductRun finished);

  // --- routed copper ---
  bool KeepRoute();
  std::uint64_t ClearRoutedCopper();
  // Both return, or count, the copper lines they could not read and passed
  // over; a caller holding copper from another process refuses it then.
  std::uint64_t SetWorkingCopper(const std::string& copper);
  [[nodiscard]] std::optional<Board> FileBoardWith(const std::string& copper,
                                                   std::uint64_t* skipped_lines = nullptr) const;
  [[nodiscard]] WorkingCopperText WorkingCopper() const;
  bool AdoptCopper(const std::string& copper);

  // --- saving ---
  [[nodiscard]] std::optional<std::filesystem::path> TakeSaveRequest();
  // `replace`: the user confirmed replacing a file at the destination,
  // which is then replaced whole (never the board, its project files or
  // anything that is no regular file).
  SaveResult SaveTo(const std::filesystem::path& destination, bool replace = false);
  // Whether `destination` is the open board's file or one of the project
  // files beside it (".kicad_pro", ".kicad_dru", ".rules.lua"), which no
  // save writes.
  [[nodiscard]] bool IsBoardOrCompanion(const std::filesystem::path& destination) const;
  // What a routed copy of `run` adds to the board file: the board's own
  // copper beyond the file's, then the run's copper; `cleared` counts the
  // file's pieces the board lost. Needs a routed run of a KiCad board.
  [[nodiscard]] routing::RoutePreview CopyCopper(const ProductRun& run, std::uint64_t& cleared) const;

  // --- routing steps ---
  // Works on copies; every refusal is the outcome's note.
  [[nodiscard]] StepOutcome RunStep(RoutingStep step, routing::RoutingControl* control,
                                    std::string_view record) const;
  // Lays the outcome on the board; false when it changed nothing (a
  // note-only outcome, or placement changes that no longer replay), so the
  // caller can say so.
  bool ApplyStep(StepOutcome outcome);

  // --- session states ---
  // "<board>.session.sqlite" beside the board; empty without a path.
  [[nodiscard]] std::filesystem::path SessionPath() const;
  // The stored states in id order; none, and no file made, when the session
  // file does not exist. A session that cannot be read sets `error`.
  [[nodiscard]] std::vector<router::app::SessionState> SessionStates(std::string& error) const;
  SessionResult ResumeFromSession(std::int64_t state_id);
  SessionResult RecordInSession(const std::string& note);

  // --- rule script and best settings ---
  void LoadBoardRuleScript();
  bool SaveWindowRuleScript(const std::vector<rules::Declaration>& declarations, std::string& status);
  std::vector<std::string> ApplyBestSettings();

 private:
  // The steps of Route: a design's combined route; a route's grid result and
  // kept copper taken into the run; the kept copper finished or curved.
  void RouteDesign(ProductRun& product_run, const routing::RoutingTraceContext& context) const;
  void TakeRoute(ProductRun& product_run, std::shared_ptr<const pipeline::RoutedBoard> routed,
                 const pipeline::CombinedRoutingOptions& options) const;
  void FinishRoutedCopper(ProductRun& product_run, const routing::RoutingTraceContext& context) const;

  // The copper `routed` holds beyond the file's own (the source board's),
  // and the file's pieces it lost; the one comparison with the file that
  // saving, the working copper's text and the routing steps share. Needs
  // the source board.
  [[nodiscard]] pipeline::AddedCopperResult FileAddedCopper(const Board& routed,
                                                            const routing::RoutingStackup& stackup) const;

  // A board's value put in place of the user's: the member, the user's
  // value and the board's.
  struct BoardValue {
    double ProductSettings::*member = nullptr;
    double user = 0;
    double board = 0;
  };
  void TakeBoardValue(double ProductSettings::*member, double value);
  void GiveBackUserValues(ProductSettings& given) const;

  mutable routing::RoutingTraceContext trace;
  std::vector<BoardValue> board_values;
  // A kept design route's facts and the stackup it was routed on, which its
  // session is saved with in place of the run that KeepRoute let go.
  std::optional<KeptRouteFacts> kept_design_route;
  routing::RoutingStackup kept_design_stackup;
  BoardSource source = BoardSource::None;
  std::optional<Board> board;
  std::optional<Board> source_board;
  std::optional<std::int64_t> session_state;
  std::vector<std::string> record_lines;
  std::vector<std::string> changes;
  std::string adopt_note;
  std::optional<specctra::ImportContext> import_context;
  std::optional<specctra::ImportReport> import_report;
  std::vector<std::string> import_diagnostics;
  std::filesystem::path path;
  std::string error;
  ProductSettings settings;
  BoardRulesOrigin board_rules;
  std::vector<routing::RoutingIssue> project_issues;
  std::filesystem::path rule_script_path;
  std::string rule_script_error;
  bool rule_script_is_the_windows = false;
  pipeline::BoardRuleSet rule_set;
  std::uint64_t rules_revision = 0;
  bool has_net_classes = false;
  bool has_custom_rules = false;
  std::optional<ProductRun> run;
  bool running = false;
  std::chrono::steady_clock::time_point started{};
  bool save_requested = false;
  std::string save_status;
  std::vector<CompanionCopy> save_companions;
};

}  // namespace router::app
