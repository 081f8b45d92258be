#pragma once

// The window's plain words for the engine's codes and records: refusal and
// finding codes in English, one finding drawn as two lines, the label of a
// keepout under the pointer, and the explanatory tooltip every panel hangs
// on its labels and buttons. Frame-thread functions, except the table,
// whose first use may come from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"

namespace router::gui {

struct RefusalWords {
  std::string_view code;
  std::string_view words;
};

// The refusal codes of a run with their words, in a fixed order; the run
// report lists the same rows.
[[nodiscard]] const std::vector<RefusalWords>& RefusalAdviceTable();

// The words for a refusal or validation finding code (exact bytes); empty
// when the code has none.
[[nodiscard]] std::string_view RefusalInWords(std::string_view code);

// One finding as two wrapped lines: its words (or the code), then in the
// disabled colour the code, with " - " and the message when there is one.
void DrawFinding(std::string_view code, std::string_view message);

// The tooltip of the item drawn just before: shown, wrapped at 26 font
// sizes, once the item has been hovered for the short delay, also when it
// is disabled.
void Help(const char* text);

// The one-line label of a keepout: its name or origin, what it forbids, and
// its layers unless it covers every copper layer in `layer_names`.
// `from_rules`: the keepout is a custom rule's, not the board's own.
[[nodiscard]] std::string KeepoutLabel(const Keepout& keepout, bool from_rules,
                                       const std::vector<std::string>& layer_names);

}  // namespace router::gui
