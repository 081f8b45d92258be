/*
 * Runs a modal open or save dialog that lives across frames. Begin sets the state up, and Draw,
 * called once per frame, lays out the widgets, gathers what the user did as local flags and acts
 * on them only after the last widget. A typed or picked name goes through Confirm, which changes
 * nothing itself and answers with a path, a folder to enter, a file to ask about or a refusal. The
 * folder is read from disk only by Refresh, so each change of folder or filter must end in it.
 */
#include "gui/file_chooser.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "gui/widgets.h"

namespace router::gui {

namespace {

// Only A to Z change. Other bytes, such as those of UTF-8 letters, pass through whatever the
// locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length test comes first because the subtraction below would otherwise step before the start
// of the text.
bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

// Cuts the text to size - 1 bytes to leave room for the terminator, so size must be at least 1.
void CopyName(char* buffer, std::size_t size, const std::string& text) {
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// The overload with an error code does not throw: a path that is missing or cannot be examined
// counts as no folder.
bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

std::vector<ChooserFilter> OpenBoardFilters() {
  return {{"Boards (*.kicad_pcb;*.dsn)", {"*.kicad_pcb", "*.dsn"}},
          {"KiCad PCB (*.kicad_pcb)", {"*.kicad_pcb"}},
          {"Specctra DSN (*.dsn)", {"*.dsn"}},
          {"All files (*.*)", {"*.*"}}};
}

// The specific kind stands first because Begin selects filter 0, and that filter is the one that
// supplies a missing extension.
std::vector<ChooserFilter> SaveFiltersFor(const std::filesystem::path& suggested) {
  if (suggested.extension() == ".ses") return {{"Specctra session (*.ses)", {"*.ses"}}, {"All files (*.*)", {"*.*"}}};
  return {{"KiCad PCB (*.kicad_pcb)", {"*.kicad_pcb"}}, {"All files (*.*)", {"*.*"}}};
}

// One matching pattern is enough, and an empty pattern list lets nothing through. "*.dsn" is
// compared as the ending ".dsn", so "A.DSN" passes; a pattern without a leading star matches
// nothing, apart from the two wildcards.
bool PassesFilter(const std::string& name, const ChooserFilter& filter) {
  for (const std::string& pattern : filter.patterns) {
    if (pattern == "*.*" || pattern == "*") return true;
    if (pattern.size() > 1 && pattern[0] == '*' && EndsWithIgnoringCase(name, pattern.substr(1))) return true;
  }
  return false;
}

ChooserListing ListFolder(const std::filesystem::path& folder, const ChooserFilter& filter) {
  ChooserListing listing;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // A folder that cannot be opened gives empty lists and the system's message, which Draw shows in
  // place of entries.
  if (error) {
    listing.error = error.message();
    return listing;
  }
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Names with a leading dot are left out, folders as well as files.
    if (name.empty() || name.front() == '.') continue;
    std::error_code kind_error;
    // Folders skip the filter so that the user can still walk through them. A link to a folder
    // counts as a folder, and an entry whose kind cannot be read is treated as a file.
    if (entry.is_directory(kind_error)) {
      listing.folders.push_back(name);
    } else if (PassesFilter(name, filter)) {
      listing.files.push_back(name);
    }
  }
  // The directory iterator gives no particular order, so both lists are sorted.
  std::sort(listing.folders.begin(), listing.folders.end());
  std::sort(listing.files.begin(), listing.files.end());
  return listing;
}

void FileChooser::Begin(ChooserKind kind, std::filesystem::path folder, std::string name,
                        std::vector<ChooserFilter> filters) {
  kind_ = kind;
  if (folder.empty() || !IsFolder(folder)) {
    std::error_code error;
    folder = std::filesystem::current_path(error);
  }
  // An absolute, normalized folder lets Draw climb with parent_path and join typed names without
  // leftover dots.
  folder_ = std::filesystem::absolute(folder).lexically_normal();
  filters_ = std::move(filters);
  filter_ = 0;
  CopyName(name_, sizeof(name_), name);
  refusal_.clear();
  asking_replace_.reset();
  // The answer given in an earlier opening must not count for this one. The caller's refusal
  // function, by contrast, stays in place.
  replace_confirmed_ = false;
  open_ = true;
  just_opened_ = true;
  ++openings_;
  // Comes last because it reads the folder and the filter set above.
  Refresh();
}

// Keeps filter_ a valid index whenever there are filters; the other methods index with it
// unchecked.
void FileChooser::ChooseFilter(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= filters_.size()) return;
  filter_ = index;
  Refresh();
}

void FileChooser::Refresh() {
  static const ChooserFilter kEverything{"", {"*.*"}};
  listing_ = ListFolder(folder_, filters_.empty() ? kEverything : filters_[static_cast<std::size_t>(filter_)]);
}

std::filesystem::path FileChooser::WithSavedExtension(std::filesystem::path path) const {
  if (kind_ != ChooserKind::Save || filters_.empty()) return path;
  const ChooserFilter& shown = filters_[static_cast<std::size_t>(filter_)];
  // Only a filter of one kind names the extension: "All files" takes any name.
  if (shown.patterns.size() != 1 || shown.patterns[0].size() < 3 || shown.patterns[0].rfind("*.", 0) != 0) {
    return path;
  }
  // Dropping the star keeps the dot: "*.kicad_pcb" gives ".kicad_pcb". The extension is appended,
  // not swapped, so "board.dsn" becomes "board.dsn.kicad_pcb", while "board.KICAD_PCB" stays as it
  // is.
  const std::string extension = shown.patterns[0].substr(1);
  if (extension == ".*" || EndsWithIgnoringCase(path.filename().string(), extension)) return path;
  path += extension;
  return path;
}

// The checks run in a fixed order and the first that applies decides. At most one of the four
// fields is filled.
FileChooser::Confirmation FileChooser::Confirm(const std::string& typed) const {
  Confirmation confirmation;
  if (typed.empty()) {
    confirmation.refusal = "Type a file name.";
    return confirmation;
  }
  std::filesystem::path path(typed);
  if (path.is_relative()) path = folder_ / path;
  path = path.lexically_normal();
  // Tested before an extension is added: typing "out" where a folder of that name exists enters it
  // instead of saving "out.kicad_pcb".
  if (IsFolder(path)) {
    confirmation.enter = path;
    return confirmation;
  }
  path = WithSavedExtension(std::move(path));
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  const bool there = std::filesystem::exists(status);
  if (kind_ == ChooserKind::Open && !there) {
    confirmation.refusal = path.string() + " does not exist.";
    return confirmation;
  }
  if (!IsFolder(path.parent_path())) {
    confirmation.refusal = "The folder " + path.parent_path().string() + " does not exist.";
    return confirmation;
  }
  if (kind_ == ChooserKind::Save) {
    // Asked with the completed path and ahead of the replace question, so the user is not asked
    // about replacing a file that would then be refused. Without a refusal function nothing is
    // refused here.
    if (const std::string refused = refuse_ ? refuse_(path) : std::string(); !refused.empty()) {
      confirmation.refusal = path.string() + ": " + refused + ".";
      return confirmation;
    }
    // The completed name can itself be a folder or a device, which must not be offered for
    // replacement.
    if (there && !std::filesystem::is_regular_file(status)) {
      confirmation.refusal = path.string() + " is there and is no file.";
      return confirmation;
    }
    if (there) {
      confirmation.replace = path;
      return confirmation;
    }
  }
  confirmation.chosen = path;
  return confirmation;
}

// Only ever sets confirm, which a double click in the list may already have set, but overwrites
// cancel.
void FileChooser::DrawNameAndButtons(bool& confirm, bool& cancel) {
  ImGui::SetNextItemWidth(-1);
  if (just_opened_) ImGui::SetKeyboardFocusHere();
  ImGui::PushID(openings_);
  if (ui::InputText("##chooser-name", name_, sizeof(name_), ImGuiInputTextFlags_EnterReturnsTrue)) confirm = true;
  // A name edited after the question is another name: ask again.
  if (asking_replace_ && ImGui::IsItemEdited()) asking_replace_.reset();
  ImGui::PopID();
  if (!refusal_.empty()) ImGui::TextColored(ImVec4(0.8F, 0.2F, 0.12F, 1.0F), "%s", refusal_.c_str());
  if (asking_replace_) {
    ImGui::TextColored(ImVec4(0.6F, 0.38F, 0.0F, 1.0F), "%s is there already. Replace it?",
                       asking_replace_->filename().string().c_str());
    if (ui::Button("Replace")) {
      // Stays set after the dialog closes, so that ReplaceConfirmed can be asked once Draw has
      // returned the path.
      replace_confirmed_ = true;
      confirm = true;
    }
    ImGui::SameLine();
    if (ui::Button("Keep it")) asking_replace_.reset();
  } else if (ui::Button(kind_ == ChooserKind::Open ? "Open" : "Save")) {
    confirm = true;
  }
  ImGui::SameLine();
  cancel = ui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

std::optional<std::filesystem::path> FileChooser::Draw() {
  if (!open_) return std::nullopt;
  const char* title = kind_ == ChooserKind::Open ? "Open a board" : "Save the routed board";
  if (just_opened_) ImGui::OpenPopup(title);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowSize(ImVec2(std::min(720.0F, viewport->WorkSize.x - 40.0F),
                                  std::min(480.0F, viewport->WorkSize.y - 40.0F)),
                           ImGuiCond_Appearing);
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5F,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5F),
                          ImGuiCond_Appearing, ImVec2(0.5F, 0.5F));
  // On the opening frame a false result is no dismissal. just_opened_ is cleared only after the
  // body has been drawn, so the next frame asks for the popup again.
  if (!ui::BeginPopupModal(title, ImGuiWindowFlags_NoSavedSettings)) {
    // Closed by another way than its buttons: nothing chosen.
    if (!just_opened_) open_ = false;
    return std::nullopt;
  }

  std::optional<std::filesystem::path> chosen;
  bool confirm = false;
  ImGui::TextWrapped("%s", folder_.string().c_str());
  if (!filters_.empty()) {
    ImGui::SetNextItemWidth(-1);
    if (ui::BeginCombo("##chooser-filter", filters_[static_cast<std::size_t>(filter_)].description.c_str())) {
      for (std::size_t i = 0; i < filters_.size(); ++i) {
        if (ui::Selectable(filters_[i].description.c_str(), static_cast<int>(i) == filter_)) {
          ChooseFilter(static_cast<int>(i));
          asking_replace_.reset();
        }
      }
      ImGui::EndCombo();
    }
  }

  // Room below the list for the name field and the button row, plus two text lines for a refusal
  // and the replace question.
  const float footer = ImGui::GetFrameHeightWithSpacing() * 2.0F + ImGui::GetTextLineHeightWithSpacing() * 2.0F;
  ImGui::BeginChild("##chooser-entries", ImVec2(0, -footer), true);
  // Only noted here: changing folder at once would rebuild listing_ while the loops below still
  // walk it.
  std::optional<std::filesystem::path> enter;
  // A root is its own parent, so it gets no ".." entry.
  if (folder_.has_parent_path() && folder_.parent_path() != folder_ && ui::Selectable("..", false)) {
    enter = folder_.parent_path();
  }
  for (const std::string& folder : listing_.folders) {
    const std::string label = folder + "/";
    if (ui::Selectable(label.c_str(), false)) enter = folder_ / folder;
  }
  for (const std::string& file : listing_.files) {
    const bool picked = file == name_;
    if (ui::Selectable(file.c_str(), picked, ImGuiSelectableFlags_AllowDoubleClick)) {
      CopyName(name_, sizeof(name_), file);
      asking_replace_.reset();
      if (ImGui::IsMouseDoubleClicked(0)) confirm = true;
    }
  }
  if (!listing_.error.empty()) ImGui::TextDisabled("%s", listing_.error.c_str());
  ImGui::EndChild();

  bool cancel = false;
  DrawNameAndButtons(confirm, cancel);
  just_opened_ = false;

  // Only the Replace button takes this path. Pressing Enter while the question shows goes through
  // Confirm again, which asks again.
  if (confirm && replace_confirmed_ && asking_replace_) {
    chosen = asking_replace_;
  } else if (confirm) {
    const Confirmation confirmation = Confirm(name_);
    refusal_ = confirmation.refusal;
    asking_replace_ = confirmation.replace;
    replace_confirmed_ = false;
    if (confirmation.enter) {
      enter = confirmation.enter;
      name_[0] = '\0';
    }
    chosen = confirmation.chosen;
  }
  // Folder clicks and typed folders meet here, after the loops over the old listing are done. A
  // refusal or question about the old folder no longer applies.
  if (enter && !chosen) {
    folder_ = enter->lexically_normal();
    refusal_.clear();
    asking_replace_.reset();
    Refresh();
  }
  if (chosen || cancel) {
    open_ = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  return chosen;
}

}  // namespace router::gui
