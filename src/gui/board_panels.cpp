// Four small panels of the canvas: placement (relief and dead-end switches,
// the placement steps, a move record to play and the moves made saved
// beside the board), the board's routing session (record the board, resume
// a stored state), the record of the last route's trace log, and the room a
// trace of the window's class finds between the board's pads. Frame thread
// only; the steps they start run on the step thread.

#include <imgui.h>

#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/records/log_file.h"
#include "app/records/move_record.h"
#include "core/json.h"
#include "gui/beside_board.h"
#include "gui/board_analyses.h"
#include "gui/compat.h"
#include "gui/row_selectable.h"
#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

namespace {

// Draws four panels from scratch each frame and keeps what must outlast a frame in members of
// BoardCanvas: the edit buffers, the picked state, the messages and two caches. The caches hold
// the session's states and the analysis of pad gaps, and a key stored with each tells when it no
// longer fits the board. Buttons hand work to RunStep or call product_state directly, inside
// BeginDisabled and EndDisabled pairs that stay balanced whatever a click changes. The placement
// and session panels show only for a board with a KiCad source.
constexpr auto kSessionRereadEvery = std::chrono::seconds(2);
constexpr std::uint64_t kInstanceGaps = 8;

// The cast comes before the division, so fractions survive: 250000 gives 0.25.
double Mm(std::int64_t nanometres) { return static_cast<double>(nanometres) / 1e6; }

// {"board_written":false,"changes":[...]} and a line feed; none when a
// change (a text from the agent) is not a JSON object, which would break
// the file for its readers.
std::optional<std::string> ChangesDocument(const std::vector<std::string>& changes) {
  // Each change is parsed only as a check and then copied in as its own text. Changes {"a":1} and
  // {"b":2} end as "changes":[{"a":1},{"b":2}], and an empty list gives "changes":[].
  std::string text = "{\"board_written\":false,\"changes\":[";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    std::string error;
    const std::optional<json::Value> parsed = json::ParseDocument(changes[i], &error);
    if (!parsed || parsed->Index() != json::kObjectIndex) return std::nullopt;
    if (i > 0) text += ',';
    text += changes[i];
  }
  return text + "]}\n";
}

}  // namespace

// Joins the counts and the two widths in nanometres: 120 footprints, 85 nets, 0.25 mm and 0.2 mm
// give "120:85:250000:200000". The colons keep 1 and 23 apart from 12 and 3. Two boards with equal
// counts and settings share a signature, so a caller that cares about positions needs a further
// key.
std::string InstanceSignature(const Board& board, const app::ProductSettings& settings) {
  return std::to_string(board.footprints.size()) + ":" + std::to_string(board.nets.size()) + ":" +
         std::to_string(static_cast<std::int64_t>(settings.trace_width_mm * 1'000'000.0)) + ":" +
         std::to_string(static_cast<std::int64_t>(settings.clearance_mm * 1'000'000.0));
}

// The checkboxes write straight into the settings, while the buttons start a step at once. The
// save buttons appear only after something has moved.
void BoardCanvas::DrawPlacementPanel() {
  if (!HasBoard() || product_state.Source() != app::BoardSource::Kicad) return;
  if (!ui::CollapsingHeader("Placement")) return;
  app::ProductSettings& settings = Settings();
  ui::Checkbox("Relieve before routing", &settings.relax);
  Help("Move parts apart where corridors are closed.");
  ui::Checkbox("Try moves at a dead end", &settings.place_at_dead_end);
  Help("After a route: swaps and reassignments.");

  ImGui::BeginDisabled(!CanPlace(app::RoutingStep::Relieving));
  if (ui::Button("Relieve now")) RunStep(app::RoutingStep::Relieving);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!CanPlace(app::RoutingStep::TryingDeadEndMoves));
  if (ui::Button("Moves at a dead end")) RunStep(app::RoutingStep::TryingDeadEndMoves);
  ImGui::EndDisabled();

  // Leaves 90 pixels at the right for the Play button and its help mark on the same line.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 90.0F);
  ui::InputTextWithHint("##play", "A move record to play", record_to_play.data(), record_to_play.size());
  ImGui::SameLine();
  // A first byte of zero means the edit buffer is empty, so there is nothing to play. RunStep
  // receives only the step, so the text has to stay in record_to_play.
  ImGui::BeginDisabled(!CanPlace(app::RoutingStep::PlayingRecord) || record_to_play[0] == '\0');
  if (ui::Button("Play")) RunStep(app::RoutingStep::PlayingRecord);
  ImGui::EndDisabled();
  Help("MOVE, ROT, SWAP, REASSIGN lines.");

  const std::vector<std::string>& moves = product_state.PlacementMoveLines();
  if (moves.empty()) {
    ImGui::TextDisabled("Nothing moved.");
    return;
  }
  ImGui::TextColored(ui::kStatusAmber, "%zu move(s); a copy waits on the placement writer.", moves.size());
  if (ui::Button("Save the record")) {
    (void)WriteBesideBoard(BesideBoard(Path(), ".record.txt"), app::RecordText(moves), Path(), "record saved: ");
  }
  ImGui::SameLine();
  if (ui::Button("Save the changes")) {
    // Worked out before the check, so that the log line can name the file when nothing is written.
    const std::filesystem::path destination = BesideBoard(Path(), ".placement-changes.json");
    // One bad change rejects the whole document: no shortened file is written that would pass for
    // the full list.
    if (const std::optional<std::string> document = ChangesDocument(product_state.PlacementChanges())) {
      (void)WriteBesideBoard(destination, *document, Path(), "changes saved: ");
    } else {
      app::LogInfo("could not write " + destination.string() + ": a placement change is not a JSON object");
    }
  }
}

// Runs in a fixed order: the record command, then the read of the states, then the table, then the
// resume command. A recorded state can therefore show in the same frame, while a resume has to ask
// for a read in the next one.
void BoardCanvas::DrawSessionPanel() {
  if (!HasBoard() || product_state.Source() != app::BoardSource::Kicad) return;
  compat::SeparatorText("Session");
  const std::string session_name = product_state.SessionPath().filename().string();
  ImGui::TextDisabled("%s", session_name.c_str());
  ImGui::SetNextItemWidth(-FLT_MIN);
  ui::InputTextWithHint("##session-note", "Note for the next state", session_note.data(), session_note.size());

  bool read_again = false;
  ImGui::BeginDisabled(Busy());
  if (ui::Button("Record this board")) {
    // The string is built from the buffer up to its first zero byte, so the note must be taken
    // before the buffer is cleared below.
    session_message = product_state.RecordInSession(std::string(session_note.data())).message;
    app::LogInfo("session: " + session_message);
    session_note.fill('\0');
    read_again = true;
  }
  ImGui::EndDisabled();
  Help("Kept copper and the route on screen.");

  // The store is a database another program may hold busy: it is read on
  // a change of the board, after a command here and every two seconds,
  // never in every frame.
  const std::string key = Path().string() + "|" + std::to_string(board_revision);
  const auto now = std::chrono::steady_clock::now();
  if (read_again || key != session_states_key || now - session_states_read >= kSessionRereadEvery) {
    // The time is stored even when the read reports an error, so a store that fails is tried again
    // after two seconds and not in the next frame.
    session_states = product_state.SessionStates(session_states_error);
    session_states_key = key;
    session_states_read = now;
  }
  if (!session_states_error.empty()) ImGui::TextColored(ui::kStatusAmber, "%s", session_states_error.c_str());
  if (!session_message.empty()) ImGui::TextWrapped("%s", session_message.c_str());
  if (session_states.empty()) return;

  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
  // EndTable may be called only when BeginTable returned true, which it does not for a table that
  // is clipped away.
  if (ImGui::BeginTable("session-states", 4, flags)) {
    ImGui::TableSetupColumn("State");
    ImGui::TableSetupColumn("Open");
    ImGui::TableSetupColumn("Findings");
    ImGui::TableSetupColumn("Stage, note", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    for (const app::SessionState& state : session_states) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      std::string label = std::to_string(state.id);
      // State 7 made from state 4 reads "7 <- 4"; a state with no parent shows its number alone.
      if (state.parent) label += " <- " + std::to_string(*state.parent);
      if (RowSelectable(label.c_str(), state.id == selected_state)) {
        selected_state = state.id;
      }
      ImGui::TableNextColumn();
      ImGui::Text("%lld", static_cast<long long>(state.connections_left));
      ImGui::TableNextColumn();
      ImGui::Text("%lld", static_cast<long long>(state.hard_findings));
      ImGui::TableNextColumn();
      const std::string stage = state.note.empty() ? state.stage : state.stage + ": " + state.note;
      ImGui::TextUnformatted(stage.c_str());
    }
    ImGui::EndTable();
  }
  // Zero stands for no state picked.
  ImGui::BeginDisabled(selected_state == 0 || Busy());
  if (ui::Button("Resume from this state")) {
    session_message = ResumeFromSession(selected_state).message;
    app::LogInfo("session: " + session_message);
    unrouted_nets.clear();
    // A stored key contains "|", so an empty one matches no board and the next frame reads the
    // states again.
    session_states_key.clear();
  }
  ImGui::EndDisabled();
  Help("Makes that state the board you route on.");
}

void BoardCanvas::DrawRecordPanel() {
  static const std::array<const char*, 4> level_names = {"Summary", "Iterations", "Decisions", "Full geometry"};
  compat::SeparatorText("Record");
  app::ViewSettings& view = Settings().view;
  // Only the log settings are locked during a run; the last log's name and its copy button lie
  // outside the disabled block.
  ImGui::BeginDisabled(product_state.Running());
  ui::Checkbox("Write a trace log next to the board", &view.trace_log);
  if (view.trace_log) {
    // Levels are stored from 1 and the names are indexed from 0: level 3 shows "Decisions". A
    // stored level outside 1 to 4 shows as "Summary" but stays as it is until the user picks an
    // entry.
    const std::size_t shown =
        view.trace_level >= 1 && view.trace_level <= 4 ? static_cast<std::size_t>(view.trace_level - 1) : 0;
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ui::BeginCombo("##trace-level", level_names[shown])) {
      for (std::size_t i = 0; i < level_names.size(); ++i) {
        if (ui::Selectable(level_names[i], i == shown)) view.trace_level = static_cast<std::int32_t>(i + 1);
      }
      ImGui::EndCombo();
    }
  }
  ImGui::EndDisabled();
  if (!last_trace_path.empty()) {
    const std::string name = last_trace_path.filename().string();
    ImGui::TextWrapped("Last log: %s", name.c_str());
    // The panel shows the bare file name, but the clipboard gets the path as it is held.
    if (ui::Button("Copy log path")) ImGui::SetClipboardText(last_trace_path.string().c_str());
  }
  if (!trace_note.empty()) ImGui::TextColored(ui::kStatusAmber, "%s", trace_note.c_str());
}

// The analysis is kept in instance_view and made again only when the signature or the board
// revision differs, so most frames only print it.
void BoardCanvas::DrawInstancePanel() {
  if (!HasBoard()) return;
  const Board& board = product_state.BoardData();
  const app::ProductSettings& settings = Settings();
  const std::string signature = InstanceSignature(board, settings);
  // The signature counts parts and nets; the revision tells a moved part.
  if (signature != instance_signature || board_revision != instance_revision) {
    routing::RoutingConfig config;
    // Settings are in millimetres and the analysis takes whole nanometres: 0.25 becomes 250000.
    config.trace_width = std::llround(settings.trace_width_mm * 1'000'000.0);
    config.clearance = std::llround(settings.clearance_mm * 1'000'000.0);
    instance_view = routing::AnalyseInstance(board, config, kInstanceGaps);
    instance_signature = signature;
    instance_revision = board_revision;
  }
  // Also guards front() below, which must not be called on an empty list.
  if (instance_view.required_nm <= 0 || instance_view.tightest_gaps.empty()) return;

  compat::SeparatorText("Room on this board");
  ImGui::TextWrapped("A trace of this class needs %.3f mm to pass between two pads.", Mm(instance_view.required_nm));
  const routing::PadGap& gap = instance_view.tightest_gaps.front();
  // Red when not even one trace fits, amber otherwise. The colour is pushed on a stack, so the pop
  // after the text must stay matched to it.
  ImGui::PushStyleColor(ImGuiCol_Text, gap.traces == 0 ? ui::kStatusRed : ui::kStatusAmber);
  ImGui::TextWrapped("Tightest gap %.3f mm, between %s:%s and %s:%s on %s: %zu fit.", Mm(gap.gap_nm),
                     gap.first_reference.c_str(), gap.first_pad_number.c_str(), gap.second_reference.c_str(),
                     gap.second_pad_number.c_str(), gap.layer.c_str(), static_cast<std::size_t>(gap.traces));
  ImGui::PopStyleColor();
  if (instance_view.closed_gaps > 0) {
    ImGui::TextColored(ui::kStatusRed, "%zu gap(s) admit no trace at all.",
                       static_cast<std::size_t>(instance_view.closed_gaps));
  }
  if (instance_view.single_trace_gaps > 0) {
    ImGui::TextDisabled("%zu gap(s) take exactly one trace.", static_cast<std::size_t>(instance_view.single_trace_gaps));
  }
  ImGui::TextDisabled("What these mean: docs/user-guide.md");
}

}  // namespace router::gui
