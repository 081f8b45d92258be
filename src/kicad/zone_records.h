#pragma once

// The zone lines of a routed copy: one KiCad zone record for every zone of
// the board marked `emit`. Zones read from a file are never marked: they are
// already in the text the copy repeats.

#include <string>
#include <string_view>

#include "core/board_model.h"

namespace router::kicad {

// For each marked zone with at least three outline points: `indentation`,
// the record and "\n". Empty when no zone qualifies. Ordinals count the
// written zones from 0. The net is the zone's quoted name; in files that
// number nets (version 20259999 or below) it is the board's number for that
// name followed by (net_name "..."), the form KiCad 6 and 7 read.
[[nodiscard]] std::string ZoneRecords(const Board& board, std::string_view indentation);

}  // namespace router::kicad
