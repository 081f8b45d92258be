#pragma once

// The selectable that makes a table row choosable: it spans every column
// but is drawn in the row's first cell, so the test hook aims at the part
// of it inside that cell.

namespace router::gui {

// A selectable spanning the row's columns, noted under `label`.
bool RowSelectable(const char* label, bool selected);

}  // namespace router::gui
