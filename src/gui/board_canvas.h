#pragma once

// The whole content of the desktop window: the open board, every
// background thread of the window with the slot that hands its result
// back, the window's cluster host and the view state the panels keep from
// frame to frame.
//
// One class over several source files, one per topic: this header lists
// every member and method, grouped by topic, and each group's code lives
// in the file its comment names. Only the frame thread touches a member,
// except the result slots (each under its own mutex), the atomic flags and
// the routing controls, which carry their own lock.
//
// Nothing here needs a window: a canvas can be built, loaded, kept,
// cleared, saved and asked its queries without a Dear ImGui context, which
// is how the logic tests drive it. Only the Draw methods need a frame.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/product/escalation.h"
#include "app/product/product_job.h"
#include "app/product/product_state.h"
#include "app/product/routing_steps.h"
#include "cluster/host/cluster_host.h"
#include "cluster/window/cluster_search.h"
#include "cluster/window/product_jobs.h"
#include "cluster/window/server_calls.h"
#include "core/board_model.h"
#include "routing/model/fabrication_rules.h"
#include "gui/board_picture.h"
#include "gui/canvas_shapes.h"
#include "gui/run_facts.h"
#include "routing/congestion/instance_analysis.h"
#include "routing/model/routing_control.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"

namespace router::compute {
class BroadPhaseBackend;
}  // namespace router::compute

namespace router::gui {

// The refusal of opening a board while a run of the open board goes on.
inline constexpr std::string_view kNotOpenedWhileRunning = "Not opened: a route is still running.";

// Why the server cannot be started or stopped while a run goes on.
inline constexpr std::string_view kServerInUse = "Stop the run first; it uses this machine's server.";

// One line of the run's activity list: the run time it was logged at.
struct ActivityLine {
  double at_seconds = 0;
  std::string text;
};

// One queued switch of agents' jobs on or off.
struct JobSwitchRequest {
  std::vector<std::int64_t> agent_ids;
  bool take_jobs = true;
};

// The cluster watch's calls to a server; each empty member is the real
// call of server_calls.h.
struct ClusterWatchCalls {
  std::function<cluster::ClusterStatusView(std::string_view server, std::string_view cluster)> status;
  std::function<std::string(std::string_view server, const std::vector<std::string>& machine_ids)> take;
  std::function<std::string(std::string_view server, const std::vector<std::int64_t>& agents, bool on)> switch_jobs;
  std::function<std::string(std::string_view server, const std::vector<std::int64_t>& agents)> update;
  std::function<std::string(std::string_view server, const std::vector<std::int64_t>& agents)> forget;
  std::function<std::vector<std::string>(std::string_view server, std::int64_t agent, std::string& error)> log;
};

// The ways a test build reaches into the runs; every member is empty in the
// program. Each is copied into the thread it serves when the thread starts.
struct RunSeams {
  // Sees and may change the settings each host start builds (a test keeps
  // the shared server off its fixed ports).
  std::function<void(cluster::ClusterHostSettings&)> host_settings;
  // Run first on the route thread (a test holds the thread there).
  std::function<void(routing::RoutingControl&)> route_thread_start;
  // In place of the route's and the step's job on the agent.
  std::function<app::AgentRouteResult(const cluster::AgentJobRoad&, const app::ProductState&, routing::RoutingControl&)>
      route_job;
  std::function<app::AgentStepResult(const cluster::AgentJobRoad&, const app::ProductState&, app::RoutingStep,
                                     routing::RoutingControl&, std::string_view)>
      step_job;
  // In place of the distributed route's search on the server.
  std::function<cluster::ClusterOutcome(
      const std::filesystem::path&, const std::vector<std::string>&, const app::ClusterSettings&, std::mutex&,
      cluster::ClusterProgress&, const std::atomic<bool>&, const std::string&, const cluster::ClusterSearchOptions&)>
      cluster_search;
  // In place of the cluster watch's calls to the server, and of its pause
  // between rounds (given the stop flag).
  ClusterWatchCalls watch_calls;
  std::function<void(const std::atomic<bool>&)> watch_pause;
  // In place of the tools' road to an agent.
  std::function<std::optional<int>(const std::vector<std::string>&, const std::filesystem::path&, std::ostream&,
                                   std::ostream&)>
      verb_road;
};

// The window's cluster host sends every line it says to the program log.
[[nodiscard]] cluster::ClusterHostHooks WindowHostHooks();

// The SHA-256 of a board file's bytes; empty when it cannot be read.
[[nodiscard]] std::string BoardFileDigest(const std::filesystem::path& path);

// A process-wide count, raised on every change of an open board's copper,
// parts or run and never reset, so that no two states of any canvas share a
// value: what caches key their results on instead of addresses.
[[nodiscard]] std::uint64_t NextBoardRevision();

// The ways a test build reaches into the board view's analyses, the
// blockers and the variants; every member is empty in the program. Each is
// copied into the thread it serves when the thread starts.
struct AnalysisSeams {
  // Run first on the density and the blockers thread (a test makes them throw).
  std::function<void()> density_start;
  std::function<void()> blockers_start;
  // In place of the variants' job on the agent.
  std::function<app::VariantTable(const cluster::AgentJobRoad&, const app::ProductState&, routing::RoutingControl&)>
      variants_job;
};

class BoardCanvas {
 public:
  // One immutable density analysis of the board view, shared with the
  // density panel.
  struct DensityView;
  // One blockers analysis of the open connections.
  struct BlockerView;
  // What a command-line tool run on an agent left.
  struct VerbResult;

  BoardCanvas();
  ~BoardCanvas();
  BoardCanvas(const BoardCanvas&) = delete;
  BoardCanvas& operator=(const BoardCanvas&) = delete;

  // ---- Construction, shut-down, queries, commands (board_canvas.cpp) ----

  // Cancels the runs, joins every thread in a fixed order, stops the cluster
  // host, empties the route's slot and removes this process's tools folder.
  // A second call finds nothing left to do.
  void Shutdown();

  [[nodiscard]] bool HasBoard() const;
  [[nodiscard]] bool Busy() const;
  // What the window shows changes by itself: a run, a step, a tool, a
  // variants run, an analysis, a blockers search or a cluster route goes
  // on, or the cluster watch (which runs while its tabs or the agent log
  // show).
  [[nodiscard]] bool FiguresMove() const;
  [[nodiscard]] bool CanRoute() const;
  [[nodiscard]] bool CanRunStep() const;
  [[nodiscard]] bool CanPlace(app::RoutingStep step) const;
  [[nodiscard]] bool CanStop() const;
  [[nodiscard]] bool CanKeep() const;
  [[nodiscard]] bool CanClear() const;
  [[nodiscard]] bool CanDistribute() const;
  [[nodiscard]] bool Distributed() const;
  // A route, step or variants run on this machine's server goes on, or a
  // distributed route on the server this window hosts: starting or stopping
  // the server now would end it.
  [[nodiscard]] bool ServerInUse() const;

  void StopRun();
  void ToggleDistributed();
  void ShowProgress();
  void RequestFit();
  void RequestOpen();
  [[nodiscard]] bool TakeOpenRequest();
  void FocusOn(const Bounds& bounds);

  [[nodiscard]] app::ProductSettings& Settings();
  [[nodiscard]] const app::ProductSettings& Settings() const;
  [[nodiscard]] const std::filesystem::path& Path() const;
  [[nodiscard]] const std::string& Error() const;

  // The program's folders: the shared server's state folder, where the
  // agent program is looked for, and where the log files are.
  void SetClusterHostPaths(std::filesystem::path server, std::filesystem::path program);
  void SetLogFolder(std::filesystem::path folder);

  // ---- Changes of the open board (board_canvas.cpp) ----
  // Every change of the open board's copper, parts or run goes through
  // these (or Load, KeepRoute, ClearCopper), which raise `board_revision`.
  void BeginRun();
  // Holds the run with what its copy makes (`copy`, judged here when not
  // given).
  void FinishRun(app::ProductRun run, std::optional<CopyFacts> copy = std::nullopt);
  bool AdoptCopper(const std::string& copper);
  bool ApplyStep(app::StepOutcome outcome);
  app::SessionResult ResumeFromSession(std::int64_t state_id);

  // ---- Opening, keeping and saving (canvas_boards.cpp) ----

  void Load(const std::filesystem::path& path);
  void KeepRoute();
  void ClearCopper();
  // The open board written for a command-line tool into this process's
  // tools folder; empty with `error` set when it cannot be.
  [[nodiscard]] std::optional<std::filesystem::path> WorkingCopy(std::string& error);
  [[nodiscard]] std::optional<std::filesystem::path> TakeSaveRequest();
  // `replace`: the user confirmed replacing the file there.
  void SaveTo(const std::filesystem::path& path, bool replace = false);
  // Makes this process's tools folder ("pellmark-tools-<pid>-" and six
  // random characters in the temporary folder, 0700) unless it exists.
  bool PrepareToolsFolder(std::string& error);
  // The tools folder; empty until made.
  [[nodiscard]] const std::filesystem::path& ToolsFolder() const { return tools_folder; }

  // ---- Frame entry (canvas_frame.cpp), Board tab (board_tab.cpp) ----

  void Draw();
  void DrawMainArea(const ImVec2& corner, const ImVec2& size, float left_offset, ImGuiWindowFlags flags);
  void DrawBoardTab();

  // ---- The Routing tab's settings panel (settings_panel.cpp, settings_tables.cpp) ----

  // The settings sections and the route, result and save sections below
  // them, in that order (the runs' results are taken by Draw, whichever
  // tab is in front).
  void DrawProductPanel();
  void DrawBoardHouse();
  void DrawRouteOn();
  void DrawBoardValues();
  void DrawFinishing();
  void DrawPouredNets();
  // The tables of the routing setup, the fanout and the five closed headers.
  void DrawSettingTables();
  // The fabrication check of the open board against `preset`, made again
  // only when the preset, the four values it reads or the board changed.
  [[nodiscard]] const routing::FabricationReport& CheckedFabrication(const routing::FabricationRules& preset);
  // Loads the rule scripts again, after an edit that changes what they read.
  void ReloadRuleScripts();

  // ---- The window's orchestrator and local agent (canvas_host.cpp) ----

  // What the orchestrator needs before a run, known at once: nothing, a
  // start (with the host's settings, after a stop of an orchestrator left
  // without an agent) or a refusal with its reason.
  struct OrchestratorPlan {
    enum class Need { Ready, Start, Refused };
    Need need = Need::Ready;
    bool stop_first = false;
    cluster::ClusterHostSettings host;
    std::string error;
  };
  [[nodiscard]] OrchestratorPlan PlanOrchestrator() const;
  // Does what the plan needs: true when a server with an agent of this
  // machine is there to take a job, false with the sentence why in `error`.
  // A start takes a second or so (the agent starts): WithOrchestrator runs
  // it on a thread of its own, while `host_starting` keeps the frame thread
  // off the host.
  [[nodiscard]] bool CarryOut(OrchestratorPlan plan, std::string& error);
  // From the click that starts the orchestrator until the frame that takes
  // its start (PollOrchestratorStart): the thread is joinable all along,
  // while `host_starting` ends a little before, once the host is the frame
  // thread's again.
  [[nodiscard]] bool HostStartPending() const { return host_start_thread.joinable(); }
  // What waits for the orchestrator (a route, a step, a variants run): run
  // on the frame thread with the sentence why no agent could start, empty
  // when one is there to take the job.
  using AfterOrchestrator = std::function<void(const std::string& no_agent)>;
  // Makes sure of the orchestrator a job of this window goes to, then
  // calls `after`: at once when nothing has to start (or nothing can), else
  // on the frame that finds the start, made meanwhile on a thread of its
  // own, done (PollOrchestratorStart). The window is Busy() until then, so
  // nothing else starts.
  void WithOrchestrator(AfterOrchestrator after);
  void PollOrchestratorStart();
  void StartClusterHost();
  void ToggleClusterHost();
  void StopClusterHost();
  [[nodiscard]] bool Hosting() const;
  void ShowClusterSettings();
  [[nodiscard]] std::string EffectiveClusterServer() const;
  // Once a frame: tells the runs on the private orchestrator when its
  // started agent has ended.
  void WatchLocalAgent();
  // The orchestrator a job of this window goes to.
  [[nodiscard]] cluster::AgentJobRoad JobRoad() const;

  // ---- Route runs (canvas_route.cpp) ----

  void Route();
  // The route on this machine's agent, once its orchestrator is there.
  void StartRoute();
  void BeginRouteOnAgent();
  void NoAgentForTheRoute(const std::string& reason);
  void PollRoute();
  bool EscalateAndRouteAgain();
  void ApplyBestSettings();

  // ---- Clean-up and placement steps (canvas_steps.cpp) ----

  void RunStep(app::RoutingStep step);
  // The step on this machine's agent, once its orchestrator is there.
  void BeginStep(app::RoutingStep step, std::string record);
  void PollStep();

  // ---- Run report and result dialog (run_report.cpp) ----

  void LogRunReport() const;
  void DrawResultDialog();

  // ---- Route, result and save sections (route_sections.cpp) ----

  // The Routing tab's sections after the settings, in order.
  void DrawRouteSection();
  void DrawResultSection();
  void DrawSaveSection(const app::ProductRun& run);

  // ---- Board view (board_view.cpp) ----

  void DrawBoardView();

  // ---- Toolbar (toolbar.cpp) ----

  void DrawToolbar();

  // ---- Routing progress tab (progress_tab.cpp) ----

  void DrawProgressTab();
  void DrawRunProgressContent();
  // The most connections the running route has joined so far, of those it
  // set out to make (0 before it has counted them).
  [[nodiscard]] std::uint64_t JoinedSoFar(const routing::RoutingProgress& progress);

  // ---- Distributed route (cluster_route.cpp) ----

  void StartClusterRoute();
  void PollClusterRoute();
  void DrawClusterResult();

  // ---- Cluster watch (cluster_watch.cpp) ----

  // Starts the watch unless it runs; a watch still stopping is waited for
  // on a later frame.
  void StartClusterWatch();
  // Asks the watch to stop and joins it only once it has ended, so the
  // frame never waits for its network calls.
  void StopClusterWatch();
  // The watch thread's body.
  void RunClusterWatch(ClusterWatchCalls calls, std::function<void(const std::atomic<bool>&)> pause);

  // ---- Tools panel and status block (tools_panel.cpp, command_status.cpp) ----

  void DrawToolsPanel();
  void RunVerb(std::string label, std::vector<std::string> arguments, std::filesystem::path output_board);
  void PollVerb();
  void DrawCommandStatus();

  // ---- Agents tab (agents_tab.cpp), Cluster tab and progress (cluster_tab.cpp) ----

  void DrawAgentsTab();
  void DrawAgentsTable(const cluster::ClusterStatusView& status, const char* table_id);
  void DrawClusterTab();
  void DrawClusterProgressContent();

  // ---- Agent log window and the watch's frame entry (cluster_window.cpp) ----

  void DrawClusterWindow();
  void DrawAgentLogWindow();
  // Writes the shown log lines to "agent-" + the title's letters and
  // digits (others as "_") + ".log" in the log folder; the note says where.
  void SaveAgentLog(const std::string& title, const std::vector<std::string>& lines);

  // ---- Panels (stand_ins_panels.cpp until they are built) ----

  void DrawRecordPanel();
  void DrawRulesTab();
  void DrawInstancePanel();
  void DrawDensityPanel();
  void DrawSessionPanel();
  void DrawPlacementPanel();
  void DrawVariants();
  void DrawBlockers();
  void ResetRuleEdits();
  // The board view's density analysis: starts one when its inputs changed,
  // and the latest view to draw from (none while off).
  [[nodiscard]] std::shared_ptr<const DensityView> RequestDensityView();
  // The pressure overlay of a density view and the hover lines it adds.
  void DrawPressureOverlay(const DensityView& view, const ImVec2& origin, const ImVec2& size,
                           std::vector<std::string>& hover_lines);

  // ---- The log folder (canvas_log_folder.cpp) ----

  // Opens the log folder in the desktop's file manager (xdg-open, started
  // with an argument list on a thread of its own); a failure is the
  // canvas's message "The log folder could not be opened: " + reason + ".".
  void OpenLogFolder();
  // Takes the opener's outcome once it has ended; the frame calls it.
  void PollLogFolder();

  // ---- Board panels: the rules tab (rules_tab.cpp), the placement,
  // session, record and instance panels (board_panels.cpp), the density
  // analysis (density_analysis.cpp), its panel (density_panel.cpp) and
  // overlay (pressure_overlay.cpp), the blockers (blockers_panel.cpp) and
  // the variants (variants_section.cpp) ----

  // The editor of one rule under the rules table; every input greyed
  // unless `editable`.
  void DrawRuleEditor(const rules::RuleEntry& rule, bool editable);
  // The latest density view, copied under its mutex: the way to read it
  // from any thread.
  [[nodiscard]] std::shared_ptr<const DensityView> CurrentDensityView();
  // Starts a via-cost ladder on this machine's agent; only the section's
  // button calls it.
  void StartVariants();
  void BeginVariants();

  // ---- Members, in order ----

  // Open board.
  app::ProductState product_state;
  // Raised (NextBoardRevision) by every change of the open board.
  std::uint64_t board_revision = 0;
  // The SHA-256 of the board file's bytes as they were opened; empty
  // without a readable file. A distributed route sends the file on disk.
  std::string loaded_board_sha256;

  // Settings panel: the last fabrication check, with what it was made of.
  struct FabricationCheck {
    std::uint64_t board_revision = 0;
    std::string preset;
    std::array<std::int64_t, 4> values_nm{};  // track width, clearance, via diameter, via drill
    routing::FabricationReport report;
  };
  std::optional<FabricationCheck> fabrication_check;
  // How often the panel loaded the rule scripts again.
  std::uint64_t rule_script_loads = 0;

  // Route and step runs. Each run gets a control of its own, which its
  // thread holds too: a cancelled control never stands in for the next run's.
  std::thread route_thread;
  std::thread step_thread;
  std::shared_ptr<routing::RoutingControl> step_control = std::make_shared<routing::RoutingControl>();
  std::mutex step_mutex;
  std::optional<app::StepOutcome> step_result;
  std::atomic<bool> step_running{false};
  std::shared_ptr<routing::RoutingControl> route_control = std::make_shared<routing::RoutingControl>();
  std::mutex route_mutex;
  std::shared_ptr<app::ProductRun> route_result;
  std::optional<CopyFacts> route_copy;  // beside route_result, under route_mutex
  // The orchestrator a job waits for, starting on its own thread; its
  // outcome (empty, or why no agent could start) under route_mutex, and
  // what waits for it (the frame thread's alone).
  std::thread host_start_thread;
  std::atomic<bool> host_starting{false};
  std::optional<std::string> host_start_error;
  AfterOrchestrator after_orchestrator;

  // Run results for the panels: what the held run's copy makes, and the
  // nets it leaves open.
  std::optional<CopyFacts> run_copy;
  std::set<std::int32_t> unrouted_nets;
  std::string message;

  // Board-view analyses.
  std::shared_ptr<const DensityView> density_view;
  std::string density_request;
  std::thread density_thread;
  std::atomic<bool> density_measuring{false};
  std::mutex density_mutex;
  bool density_demand = false;

  // Verb runs.
  std::thread verb_thread;
  std::atomic<bool> verb_running{false};
  std::mutex verb_mutex;
  std::shared_ptr<VerbResult> verb_result;
  std::string verb_label;
  std::array<char, 96> verb_net{};
  std::array<char, 260> session_file{};

  // Placement and session panels.
  std::array<char, 260> record_to_play{};
  bool route_after_relief = false;
  bool skip_relief_once = false;
  std::array<char, 96> session_note{};
  std::string session_message;
  std::int64_t selected_state = 0;
  // The session's states as last read, with the board path and revision
  // they were read for and when: read again on a change, after the panel's
  // own commands and every two seconds, never in every frame.
  std::vector<app::SessionState> session_states;
  std::string session_states_error;
  std::string session_states_key;
  std::chrono::steady_clock::time_point session_states_read{};

  // Blockers.
  std::shared_ptr<const BlockerView> blocker_view;
  std::string blocker_key;
  std::thread blocker_thread;
  std::atomic<bool> blocker_running{false};
  std::mutex blocker_mutex;

  // Variants.
  std::thread variants_thread;
  std::atomic<bool> variants_running{false};
  routing::RoutingControl variants_control;
  std::mutex variants_mutex;
  std::optional<app::VariantTable> variants_result;

  // Board-view focus.
  std::optional<Bounds> focus_bounds;
  bool focus_pending = false;

  // Panel text filters.
  std::array<char, 64> poured_filter{};
  std::array<char, 96> agent_search{};

  // Agent log and watch requests; the log members under watch_mutex.
  bool log_window_open = false;
  std::filesystem::path log_folder;
  bool agents_tab_drawn = false;
  bool log_requested = false;
  std::int64_t log_request_agent = 0;
  std::int64_t log_agent = 0;
  std::string log_title;
  std::vector<std::string> log_lines;
  std::string log_status;
  std::string log_save_note;

  // Cluster route.
  std::thread cluster_route_thread;
  std::mutex cluster_progress_mutex;
  cluster::ClusterProgress cluster_progress;
  std::optional<cluster::ClusterOutcome> cluster_outcome;
  std::atomic<bool> cluster_route_cancel{false};
  std::atomic<bool> cluster_route_running{false};
  bool show_cluster_result = false;
  std::string cluster_result_text;
  // Why the route's record could not be written; under cluster_progress_mutex.
  std::string cluster_record_error;

  // Cluster tab inputs.
  std::array<char, 128> cluster_address_input{};
  std::array<char, 64> cluster_name_input{};
  bool cluster_inputs_loaded = false;

  // Watch queues, under watch_mutex but for the popup's two members.
  std::vector<std::string> pending_takes;
  std::vector<JobSwitchRequest> pending_job_switches;
  std::map<std::int64_t, bool> pending_job_values;
  std::vector<std::int64_t> pending_updates;
  std::vector<std::int64_t> pending_forgets;
  std::vector<std::int64_t> forget_popup_agents;
  std::string forget_popup_host;

  // Broad phase.
  std::unique_ptr<compute::BroadPhaseBackend> broad_phase;

  // Watch addresses.
  std::string watch_server;
  std::string watch_cluster;

  // Cluster host. Its lines go to the program log too.
  cluster::ClusterHost cluster_host{WindowHostHooks()};
  std::string host_error;
  bool window_thread_pinned = false;
  std::filesystem::path server_folder;
  std::filesystem::path program_folder;

  // Window requests and watch.
  bool cluster_tab_drawn = false;
  bool select_cluster_tab = false;
  std::thread watch_thread;
  bool open_requested = false;
  float toolbar_height = 0.0F;
  std::atomic<bool> watch_stop{false};
  // Set by the watch thread as its last act: only then does a join not wait.
  std::atomic<bool> watch_ended{false};
  std::mutex watch_mutex;
  cluster::ClusterStatusView cluster_status;
  std::string action_message;
  // Steady-clock nanoseconds of the last stored status; 0 before the first.
  std::int64_t cluster_status_time = 0;

  // Keep trying.
  app::EscalationState escalation;
  std::vector<std::string> escalation_log;

  // Board view data: per zone, per filled polygon, its triangles; the
  // picture of what stands still, kept while the window keeps one.
  std::vector<std::vector<std::vector<Triangle>>> zone_triangles;
  std::uint64_t zone_triangles_key = 0;
  BoardPicture board_picture;

  // Tab requests.
  bool select_progress_tab = false;
  bool select_board_tab = false;

  // Result dialog: the remedy kinds the user unchecked.
  bool show_result_dialog = false;
  std::set<std::int32_t> declined_remedies;

  // Run progress view.
  std::string progress_signature;
  std::chrono::steady_clock::time_point progress_changed_at{};
  std::vector<ActivityLine> activity_log;
  std::map<std::int32_t, routing::NetActivityState> net_states_seen;
  std::size_t attempts_logged = 0;
  std::string last_phase;
  // The most connections the run has joined so far (a stage that starts
  // its count again takes nothing back), the stage its count is of and
  // since when, and the length of the live copper at its revision.
  std::uint64_t progress_joined = 0;
  std::string progress_stage;
  std::chrono::steady_clock::time_point progress_stage_since{};
  std::uint64_t live_copper_length_revision = 0;
  std::int64_t live_copper_length_nm = 0;

  // Result section.
  bool show_only_unrouted = false;

  // Live copper and attempts. The revision of a fresh control is 0, which
  // no snapshot is taken for: nothing was published yet.
  routing::RoutingPreview live_copper;
  std::uint64_t live_copper_revision = 0;
  // The running route's copper, its snapshot taken again only when its
  // revision moved.
  const routing::RoutingPreview& LiveCopper(const routing::RoutingControl& control);
  std::optional<std::uint64_t> attempt_copper_key;
  routing::RoutePreview attempt_copper;
  std::optional<std::uint64_t> shown_attempt;

  // Trace record; the pending members under route_mutex.
  std::string pending_trace_note;
  std::filesystem::path pending_trace_path;
  std::filesystem::path last_trace_path;
  std::string trace_note;

  // Rule edits.
  rules::Registry rules_tab_registry;
  std::string rules_tab_registry_key;
  std::string selected_rule;
  std::map<std::string, rules::Declaration> rule_edits;
  std::string rule_edits_status;

  // Instance panel: the last room analysis, with the signature and the
  // board's revision it was made for (the signature alone misses moved
  // parts).
  std::string instance_signature;
  std::uint64_t instance_revision = 0;
  routing::InstanceAnalysis instance_view;

  // Board-view analyses started, for the test hook's notes.
  std::uint64_t density_starts = 0;
  AnalysisSeams analysis_seams;

  // View transform.
  float view_scale = 5.0F;
  std::array<float, 2> view_pan{0.0F, 0.0F};
  bool fit_requested = true;
  std::int32_t selected_footprint = -1;
  std::vector<std::string> tooltip_lines;
  double tooltip_since = 0.0;

  // This process's folder for the tools' working copies; removed at exit.
  std::filesystem::path tools_folder;

  // The log folder's opener.
  std::thread folder_open_thread;
  std::atomic<bool> folder_open_running{false};
  std::mutex folder_open_mutex;
  std::optional<std::string> folder_open_failure;

  // Set by the frame when the private orchestrator's started agent has
  // ended; every run on that orchestrator reads it. New for each start.
  std::shared_ptr<std::atomic<bool>> local_agent_gone = std::make_shared<std::atomic<bool>>(false);
  // Raised by every run that started its thread (the frame-time bench
  // tells those frames apart).
  std::uint64_t run_starts = 0;

  // Run inside Shutdown before anything else: a test build's way to make a
  // shut-down hang. Empty otherwise.
  std::function<void()> shutdown_seam;
  RunSeams seams;
};

}  // namespace router::gui
