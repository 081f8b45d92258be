#pragma once

// Copper as plain text: one line per track ("T"), arc ("A") and via ("V"),
// every line ended by a line feed. The ordered form lists a board's copper
// in board order so that it can be laid back item for item; the canonical
// form is what one board adds to another, sorted, so that the same copper
// reached by different roads is the same text. Net names are never written:
// two items are the same copper when every number and layer name is equal.
//
// Track: "T" start.x start.y end.x end.y width layer net
// Arc:   "A" start.x start.y mid.x mid.y end.x end.y width layer net
// Via:   "V" x y diameter drill net layers   (layers joined by ",", a blank
//        after the net even when the list is empty; a list whose last name
//        is empty ends in one comma more, since a comma at the very end of
//        the word adds no name when read)

#include <cstdint>
#include <string>
#include <string_view>

#include "core/board_model.h"

namespace router::pipeline {

// Every copper line of the board, each followed by a line feed: tracks,
// then arcs, then vias, each in list order.
[[nodiscard]] std::string OrderedCopper(const Board& board);

// The lines of `a` that `b` lacks, counted as a multiset and sorted in
// ascending unsigned byte order. Lines of `b` that `a` lacks play no part.
[[nodiscard]] std::string CanonicalCopper(const Board& a, const Board& b);

// 64-bit FNV-1a over the text's bytes.
[[nodiscard]] std::uint64_t CopperHash(std::string_view text);

// A copy of `base` with the text's copper appended in text order and the
// derived data rebuilt. Lines whose first word is not exactly "T", "A" or
// "V" (and empty lines) are passed over. A copper line with a missing field,
// a field that is not a whole decimal integer, or a number outside its
// field's range is skipped, never half-read or clamped; when
// `skipped_lines` is given it receives the count of such lines. A carriage
// return before a line feed reads as white space. Net numbers and layer
// names the board does not know are kept as written (an unknown net number
// gets an empty net name).
[[nodiscard]] Board BoardFromCopper(const Board& base, std::string_view text,
                                    std::uint64_t* skipped_lines = nullptr);

// As BoardFromCopper on a copy of `base` whose tracks, arcs and vias were
// removed first: the result's copper is exactly the text's, in its order.
[[nodiscard]] Board BoardWithOrderedCopper(const Board& base, std::string_view text,
                                           std::uint64_t* skipped_lines = nullptr);

}  // namespace router::pipeline
