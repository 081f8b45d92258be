#pragma once

// The one save of routed copper: a routed copy of a KiCad board (the input
// file's text with the copper appended, and the board's project files beside
// it under the copy's name) or a Specctra session file of a DSN design. The
// product state's save and the combined verb's copy both come here.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "specctra/dsn_import.h"

namespace router::app {

enum class SaveForm : std::uint8_t { KicadCopy, Session };

struct SaveRequest {
  SaveForm form = SaveForm::KicadCopy;
  std::filesystem::path input;  // the board file a KiCad copy starts from
  std::filesystem::path destination;
  const Board* board = nullptr;  // the board the copper was routed on
  const routing::RoutePreview* copper = nullptr;
  routing::RoutingStackup stackup;
  // A session's only: the design's import context, and whether the route is
  // complete and passed a validation of its own.
  const specctra::ImportContext* context = nullptr;
  bool complete = false;
  bool independently_valid = false;
  // A KiCad copy's: the board's project files are written beside it.
  bool project_files = true;
  // A regular file at the destination is replaced, as the user confirmed:
  // the new file is made beside it and moved over it, so the old one stays
  // whole until the new one is. Never the input, which is refused as ever;
  // anything else than a regular file there is refused as it stands.
  bool replace = false;
};

// One project file of the board written beside a KiCad copy, or why not.
struct CompanionCopy {
  std::filesystem::path path;  // beside the copy, the copy's stem and the file's extension
  bool written = false;
  std::string reason;  // why it was not written; empty when written
  bool kept = false;   // not written because a file of that name was there, left as it is
};

struct SaveOutcome {
  bool written = false;
  std::string code;  // the writer's code when not written
  std::string message;  // the writer's text when not written
  std::filesystem::path path;  // the file written
  std::uint64_t segments = 0;  // records of a KiCad copy
  std::uint64_t arcs = 0;
  std::uint64_t vias = 0;
  std::vector<std::string> session_issues;  // a refused session's diagnostics, in order
  // The board's ".kicad_pro" and ".kicad_dru" found beside the input, in
  // that order: without them KiCad and the board verbs would judge the
  // copy under default rules. Never replaces a file that is there.
  std::vector<CompanionCopy> companions;
};

[[nodiscard]] SaveOutcome Save(const SaveRequest& request);

// The project files of `input` that exist beside it (".kicad_pro", then
// ".kicad_dru"), each written beside `copy` under the copy's stem; a file of
// that name already there is left as it is and said so.
[[nodiscard]] std::vector<CompanionCopy> CopyProjectFiles(const std::filesystem::path& input,
                                                          const std::filesystem::path& copy);

// "copy_project: <name>" for each companion written, or "copy_project: <name>
// not written: <reason>"; nothing without companions.
[[nodiscard]] std::vector<std::string> CompanionLines(const std::vector<CompanionCopy>& companions);

// The same as sentences for the window, one per companion of a copy of
// `board`: a project of that name kept beside the copy pairs with it in
// KiCad in place of the board's own, which is said with it.
[[nodiscard]] std::vector<std::string> CompanionSentences(const std::filesystem::path& board,
                                                          const std::vector<CompanionCopy>& companions);

}  // namespace router::app
