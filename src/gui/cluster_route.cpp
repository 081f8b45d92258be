// "Route all nets" on a cluster: the open KiCad board handed to a cluster
// server as a multi-round search over its agents, watched on a thread of
// its own, and the best board it kept put on the canvas when it ends, with
// the search's record written beside the board line by line as it goes.

#include <imgui.h>

#include <string>
#include <utility>

#include "app/records/log_file.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/window/cluster_arguments.h"
#include "core/platform.h"
#include "core/run_guarded.h"
#include "core/sha256.h"
#include "gui/board_canvas.h"
#include "gui/side_files.h"
#include "gui/widgets.h"
#include "kicad/kicad_reader.h"

namespace router::gui {

namespace {

constexpr const char* kResultDialog = "Cluster route";
constexpr float kResultDialogWidth = 520.0F;
constexpr std::string_view kChangedOnDisk = "The board file changed on disk since it was opened; reopen it first.";

// The copper layers the "Route on:" row switched off, by name in board
// order; layers beyond the row's flags are routed.
std::vector<std::string> LayersLeftOut(const Board& board, const std::vector<std::uint8_t>& flags) {
  std::vector<std::string> left_out;
  std::size_t index = 0;
  for (const Layer& layer : board.layers) {
    if (!layer.copper) continue;
    // `index` counts copper layers alone, so a mask or silkscreen layer between two of them does
    // not shift the flags. With copper layers F.Cu, In1.Cu and B.Cu and flags {1, 0}, In1.Cu is
    // left out, while B.Cu has no flag and is routed.
    if (index < flags.size() && flags[index] == 0) left_out.push_back(layer.name);
    ++index;
  }
  return left_out;
}

// The route thread writes to this path and PollClusterRoute names it to the user, so both take it
// from here. `amp.kicad_pcb` gives `amp.cluster.log` in the same folder.
std::filesystem::path RecordPath(std::filesystem::path board) {
  board.replace_extension(".cluster.log");
  return board;
}

}  // namespace

// An empty string means the file could not be read within the size limit. Test for it before
// comparing, since two failed reads would compare equal.
std::string BoardFileDigest(const std::filesystem::path& path) {
  const platform::ReadResult bytes = platform::ReadRegularFileUpTo(path, kicad::kMaxBoardFileBytes);
  if (!bytes.Read()) return {};
  return Sha256Hexadecimal(bytes.bytes);
}

void BoardCanvas::StartClusterRoute() {
  if (!HasBoard() || Busy() || product_state.Source() != app::BoardSource::Kicad) return;
  const auto refuse = [&](const std::string& sentence) {
    message = sentence;
    app::LogWarning("not routed on the cluster: " + sentence);
  };
  // Taken once, before the checks: its count of cleared pieces decides the refusal, and its copper
  // later moves into the route thread.
  app::WorkingCopperText working = product_state.WorkingCopper();
  if (working.cleared_pieces > 0) {
    refuse(std::to_string(working.cleared_pieces) +
           " piece(s) of the file's copper were cleared here; the cluster routes the file. Save a copy and open it, "
           "or reopen the board, first.");
    return;
  }
  // The agents route the file as it is on disk and their copper is laid
  // on the board as it was opened: the two must be the same bytes.
  const std::string digest = BoardFileDigest(Path());
  if (digest.empty() || digest != loaded_board_sha256) {
    refuse(std::string(kChangedOnDisk));
    return;
  }

  // Assigning to a std::thread that is still joinable terminates the program, so an earlier thread
  // is joined first.
  if (cluster_route_thread.joinable()) cluster_route_thread.join();
  select_progress_tab = true;
  message.clear();
  // The flag keeps its value after a stopped run; left set, it would reach the new search as a
  // stop already requested.
  cluster_route_cancel.store(false);
  {
    const std::lock_guard<std::mutex> lock(cluster_progress_mutex);
    // A leftover outcome would be taken by the next PollClusterRoute as the result of this run.
    cluster_outcome.reset();
    cluster_record_error.clear();
    cluster_progress = cluster::ClusterProgress{};
    cluster_progress.text = "starting";
  }
  cluster_route_running.store(true);

  const app::ProductSettings& settings = Settings();
  const std::vector<std::string> poured = product_state.PouredNetNames();
  std::vector<std::string> arguments =
      cluster::ClusterArgumentsFor(settings, poured, LayersLeftOut(product_state.BoardData(), settings.route_layers));
  // A copy, so the effective server goes to this run without overwriting the address in the
  // settings.
  app::ClusterSettings cluster = settings.cluster;
  cluster.server = EffectiveClusterServer();

  ++run_starts;
  // The inputs are captured by value or moved in, so later edits in the window do not change a
  // running search. What goes through `this` is the shared progress with its mutex, the cancel
  // flag and the two results at the end.
  cluster_route_thread =
      std::thread([this, board = Path(), arguments = std::move(arguments), cluster = std::move(cluster),
                   record = RecordPath(Path()), copper = std::move(working.copper), search = seams.cluster_search]() {
        // The record begins empty beside the board and takes each line as
        // the search gives it, so a search that dies leaves what it said.
        std::string record_error;
        platform::AppendFile record_file;
        // A failure to create or open the record does not stop the search; it is carried along as
        // text and reported with the outcome.
        if (const SideFileResult begun = WriteSideFile(record, "", board); !begun.written) {
          record_error = CouldNotWrite(record) + ": " + begun.reason;
        } else if (const platform::WriteResult opened = record_file.Open(record); !opened.written) {
          record_error = CouldNotWrite(record) + ": " + opened.reason;
        }
        cluster::ClusterSearchOptions options;
        options.record_line = [&](std::string_view line) {
          // After the first failure the remaining lines are dropped, which keeps the first reason
          // as the one reported.
          if (!record_error.empty()) return;
          const platform::WriteResult appended = record_file.Append(cluster::Stamped(line) + "\n");
          if (!appended.written) record_error = CouldNotWrite(record) + ": " + appended.reason;
        };
        cluster::ClusterOutcome outcome;
        // An exception leaving a thread's function would end the process, so a failure is turned
        // into an outcome with an error text.
        const GuardedOutcome guarded = RunGuarded([&] {
          outcome = search ? search(board, arguments, cluster, cluster_progress_mutex, cluster_progress,
                                    cluster_route_cancel, copper, options)
                           : cluster::RunClusterSearch(board, arguments, cluster, cluster_progress_mutex,
                                                       cluster_progress, cluster_route_cancel, {}, copper, options);
        });
        if (guarded.failed) {
          // Starting from a fresh outcome drops anything half filled, so no copper of a failed
          // search can be adopted.
          outcome = cluster::ClusterOutcome{};
          outcome.error = guarded.message;
        }
        // Closed before the outcome is published, so the file is finished by the time the poll
        // announces it.
        record_file.Close();
        const std::lock_guard<std::mutex> lock(cluster_progress_mutex);
        // Both are set under one lock: a poll that sees the outcome also sees the record error
        // that belongs to it.
        cluster_record_error = std::move(record_error);
        cluster_outcome = std::move(outcome);
      });
}

void BoardCanvas::PollClusterRoute() {
  if (!cluster_route_running.load()) return;
  std::optional<cluster::ClusterOutcome> outcome;
  std::string record_error;
  {
    const std::lock_guard<std::mutex> lock(cluster_progress_mutex);
    outcome = std::move(cluster_outcome);
    // Moving from an optional leaves it engaged, so without the reset the same outcome would be
    // found again.
    cluster_outcome.reset();
    record_error = cluster_record_error;
  }
  if (!outcome) return;
  // Publishing the outcome is the thread's last work, so this join is short and does not stall the
  // frame.
  if (cluster_route_thread.joinable()) cluster_route_thread.join();
  cluster_route_running.store(false);

  std::string shown;
  std::string logged;
  // An error wins over any copper that came with it. Without one, the copper is tried, and a false
  // from AdoptCopper ends in the "no copper" text.
  if (!outcome->error.empty()) {
    shown = outcome->error;
    logged = outcome->error;
  } else if (AdoptCopper(outcome->copper)) {
    unrouted_nets.clear();
    const std::string counts = std::to_string(outcome->connections_left) + " connection(s) left, " +
                               std::to_string(outcome->hard_findings) + " hard finding(s)";
    const std::string job = std::to_string(outcome->best_job_id);
    shown = "Best board (job " + job + "): " + counts + ". Save to keep it.";
    logged = "The cluster's best board (job " + job + ") is on the canvas: " + counts + "; stopped because " +
             outcome->stop_reason + ".";
    if (!product_state.AdoptNote().empty()) logged += " Copper " + product_state.AdoptNote() + ".";
    logged += " Save to keep it.";
    fit_requested = true;
  } else {
    shown = "The cluster returned no copper.";
    logged = shown;
  }
  const std::filesystem::path record = RecordPath(Path());
  // Added to all three endings, so a failed search also points to its record, or says why there is
  // none.
  shown += "\nRecord: " + (record_error.empty() ? record.filename().string() : record_error);
  cluster_result_text = shown;
  message = shown;
  // Just a request: DrawClusterResult opens the popup itself, because Dear ImGui needs OpenPopup
  // and the matching begin call at the same ID level.
  show_cluster_result = true;
  app::LogInfo("cluster route: " + logged);
  if (record_error.empty()) {
    app::LogInfo("cluster route: the run's record: " + record.string());
  } else {
    app::LogWarning("cluster route: " + record_error);
  }
}

void BoardCanvas::DrawClusterResult() {
  // The exchange clears the request as it reads it, so the popup opens once per result and is not
  // reopened the frame after Close.
  if (std::exchange(show_cluster_result, false)) ImGui::OpenPopup(kResultDialog);
  ImGui::SetNextWindowSize(ImVec2(kResultDialogWidth, 0), ImGuiCond_Appearing);
  if (!ui::BeginPopupModal(kResultDialog, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    return;
  }
  // Passed through "%s" because error texts and file names may contain percent signs.
  ImGui::TextWrapped("%s", cluster_result_text.c_str());
  if (ui::Button("Close")) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace router::gui
