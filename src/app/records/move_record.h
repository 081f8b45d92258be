#pragma once

// Placement move records: a short line-oriented text of placement changes
// and routing passes that a person can read, edit and keep, and that the
// system plays again on a board. A record begins with the header line
// "%PELLMARK-RECORD 1"; every later line is one command (MOVE, MOVETO, ROT,
// PLACE, FLIP, SWAP, REASSIGN, ROUTE); ";" starts a comment. Lengths are
// written in millimetres and angles in degrees, with exact decimal texts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/placement_transactions.h"
#include "core/board_model.h"
#include "routing/congestion/placement_moves.h"
#include "routing/congestion/placement_rules.h"

namespace router::app {

inline constexpr std::string_view kRecordHeader = "%PELLMARK-RECORD 1";

enum class RecordVerb : std::int32_t {
  move = 0,      // MOVE: by an offset
  move_to = 1,   // MOVETO: to a position
  rot = 2,       // ROT: turn by an angle
  place = 3,     // PLACE: position and absolute angle
  flip = 4,      // FLIP
  swap = 5,      // SWAP: two parts declared equal trade places
  reassign = 6,  // REASSIGN: two pads of one part trade nets
  route = 7,     // ROUTE
};

struct RecordCommand {
  RecordVerb kind = RecordVerb::move;
  std::uint64_t line = 0;  // from 1, blank and comment lines counted
  std::string text;        // the line without its comment and trailing blanks and tabs
  std::string part;
  std::string other_part;  // SWAP
  std::string pad;         // REASSIGN
  std::string other_pad;   // REASSIGN
  std::int64_t x_nm = 0;   // MOVE (offset), MOVETO and PLACE (position)
  std::int64_t y_nm = 0;
  std::int64_t angle_millidegrees = 0;  // ROT (a turn), PLACE (absolute)

  friend bool operator==(const RecordCommand&, const RecordCommand&) = default;
};

// Either every command and no error, or no command and "line N: <reason>".
struct RecordParse {
  std::vector<RecordCommand> commands;
  std::string error;
};

[[nodiscard]] RecordParse ParseRecord(std::string_view text);

// The number scaled to integer units: an optional sign, at most 9 whole
// digits and at most `decimals` fraction digits around an optional point
// (".5" and "5." read; a lone point does not). Exact for the scales used,
// 1 000 000 with 6 decimals (millimetres) and 1000 with 3 (degrees).
[[nodiscard]] std::optional<std::int64_t> Decimal(std::string_view text, std::int64_t scale, int decimals);

// Bytes a to z upper-cased, nothing else changed (no locale).
[[nodiscard]] std::string Upper(std::string_view text);

// ---------------------------------------------------------------------------
// Writing records.

// The value over `scale` (a power of ten with `decimals` zeros), exactly:
// a minus sign when negative, the whole part, and a point with the fraction
// only when it is not zero, without trailing zeros ("-0.5", "12.5", "1").
[[nodiscard]] std::string DecimalText(std::int64_t value, std::int64_t scale, int decimals);
[[nodiscard]] std::string MillimetreText(std::int64_t nanometres);
[[nodiscard]] std::string DegreeText(std::int64_t millidegrees);

// The line writers refuse (give nothing for) a reference or pad number that
// holds a line break, which would add a line of its own to the record.
// "PLACE <reference> X<mm> Y<mm> A<degrees>" of the footprint where it is.
[[nodiscard]] std::optional<std::string> PlaceLine(const Footprint& footprint);
// A swap with its partner as SWAP, a flip as FLIP, anything else as the
// PLACE line of the move's target.
[[nodiscard]] std::optional<std::string> MoveLine(const Board& board, const routing::PlacementMove& move);
[[nodiscard]] std::optional<std::string> SwapLine(const Board& board, std::uint64_t footprint,
                                                  std::uint64_t other_footprint);
// "REASSIGN <reference> <pad> <other pad>" of a dead-end move's part and pads.
[[nodiscard]] std::optional<std::string> ReassignLine(const Board& board, const DeadEndMove& move);
// The header line and every given line, each ended by a line feed.
[[nodiscard]] std::string RecordText(const std::vector<std::string>& lines);

// ---------------------------------------------------------------------------
// Playing records.

struct RecordStep {
  std::uint64_t line = 0;
  std::string text;
  bool ok = false;      // applied, nothing to change, or ROUTE
  std::string outcome;  // "ok", "ok (no change)", "refused: <reason>" or the ROUTE callback's text
};

struct RecordPlay {
  Board board;                    // after every accepted command
  std::vector<RecordStep> steps;  // one per command
  std::uint64_t applied = 0;      // steps whose outcome is "ok"
  std::uint64_t refused = 0;
};

// Takes the current board; its text is a ROUTE step's outcome.
using RecordRouteCallback = std::function<std::string(const Board&)>;

// Plays the commands one after the other on a copy of the board under the
// placement rules; a refused command leaves the board as it was and playing
// goes on. Nudge caps are measured from the given board, so several moves
// of one part together stay within its cap.
[[nodiscard]] RecordPlay PlayRecord(const Board& board, const std::vector<RecordCommand>& commands,
                                    const routing::PlacementRules& rules, const RecordRouteCallback& route);

}  // namespace router::app
