#pragma once

// The window's own open and save choosers, drawn inside the window as a
// modal dialog: the folder's entries (folders first, then the files the
// chosen filter lets through, each list in byte order), a name field that
// also takes a whole path, a filter list and the two buttons. It keeps its
// state from frame to frame; Draw hands back the chosen path once.

#include <filesystem>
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

  // What a confirmation of `typed` in the current folder gives: a path to
  // hand back, or a folder to go into, or why neither (shown in the dialog).
  struct Confirmation {
    std::optional<std::filesystem::path> chosen;
    std::optional<std::filesystem::path> enter;
    std::string refusal;
  };
  [[nodiscard]] Confirmation Confirm(const std::string& typed) const;

  [[nodiscard]] const std::filesystem::path& Folder() const { return folder_; }

 private:
  void Refresh();

  bool open_ = false;
  bool just_opened_ = false;
  ChooserKind kind_ = ChooserKind::Open;
  std::filesystem::path folder_;
  std::vector<ChooserFilter> filters_;
  int filter_ = 0;
  char name_[4096] = {};
  ChooserListing listing_;
  std::string refusal_;
};

}  // namespace router::gui
