#pragma once

// The window's own open and save choosers, drawn inside the window as a
// modal dialog: the folder's entries (folders first, then the files the
// chosen filter lets through, each list in byte order), a name field that
// also takes a whole path, a filter list and the two buttons. It keeps its
// state from frame to frame; Draw hands back the chosen path once.
//
// The save chooser gives a name typed without the extension of the kind
// being saved that extension (under the kind's filter; "All files" takes
// the name as typed), asks before it hands back a file that is there, and
// refuses at once what its caller says is never written.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace router::gui {

struct ChooserFilter {
  std::string description;            // "KiCad PCB (*.kicad_pcb)"
  std::vector<std::string> patterns;  // "*.kicad_pcb"; "*.*" lets everything through
};

enum class ChooserKind { Open, Save };

// The filters of the open chooser, and of the save chooser for a suggested
// name (a session's when it ends in ".ses").
[[nodiscard]] std::vector<ChooserFilter> OpenBoardFilters();
[[nodiscard]] std::vector<ChooserFilter> SaveFiltersFor(const std::filesystem::path& suggested);

// Whether a file name passes a filter (patterns of the form "*.ext",
// compared without regard to ASCII case, as the desktop's dialogs do).
[[nodiscard]] bool PassesFilter(const std::string& name, const ChooserFilter& filter);

// A folder's entries as the chooser lists them.
struct ChooserListing {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::string error;  // why the folder could not be listed; empty when it could
};
[[nodiscard]] ChooserListing ListFolder(const std::filesystem::path& folder, const ChooserFilter& filter);

class FileChooser {
 public:
  // Opens the chooser in `folder` (the current folder when empty or
  // missing) with `name` in its name field.
  void Begin(ChooserKind kind, std::filesystem::path folder, std::string name, std::vector<ChooserFilter> filters);
  [[nodiscard]] bool IsOpen() const { return open_; }
  // Draws the chooser while it is open; the confirmed path in the frame the
  // user confirms it, nothing otherwise (a cancel closes it silently).
  std::optional<std::filesystem::path> Draw();
  // Whether the path Draw handed back last is a file that is there, which
  // the user confirmed replacing.
  [[nodiscard]] bool ReplaceConfirmed() const { return replace_confirmed_; }

  // A save chooser's caller: why a path may never be written (the open
  // board, its project files), or empty when it may; kept until replaced.
  void RefuseWith(std::function<std::string(const std::filesystem::path&)> refuse) { refuse_ = std::move(refuse); }
  // Shows filter `index` (as the filter list does); one past the list is ignored.
  void ChooseFilter(int index);

  // What a confirmation of `typed` in the current folder gives: a path to
  // hand back, or a folder to go into, or a file that is there to ask about
  // replacing first, or why none (shown in the dialog).
  struct Confirmation {
    std::optional<std::filesystem::path> chosen;
    std::optional<std::filesystem::path> enter;
    std::optional<std::filesystem::path> replace;
    std::string refusal;
  };
  [[nodiscard]] Confirmation Confirm(const std::string& typed) const;

  [[nodiscard]] const std::filesystem::path& Folder() const { return folder_; }

 private:
  void Refresh();
  // `path` with the extension of the kind being saved when the shown
  // filter names one and the path does not end in it.
  [[nodiscard]] std::filesystem::path WithSavedExtension(std::filesystem::path path) const;
  void DrawNameAndButtons(bool& confirm, bool& cancel);

  bool open_ = false;
  bool just_opened_ = false;
  // Each opening's name field is a new one, so that its text is chosen
  // whole again (a field used before keeps its cursor at the end).
  int openings_ = 0;
  ChooserKind kind_ = ChooserKind::Open;
  std::filesystem::path folder_;
  std::vector<ChooserFilter> filters_;
  int filter_ = 0;
  char name_[4096] = {};
  ChooserListing listing_;
  std::string refusal_;
  std::function<std::string(const std::filesystem::path&)> refuse_;
  std::optional<std::filesystem::path> asking_replace_;
  bool replace_confirmed_ = false;
};

}  // namespace router::gui
