#pragma once

// The text of the segment, arc and via records that a routed copy adds to a
// KiCad board, and the small text operations they share with zone records.
// A record's uuid is derived from its own text, so writing the same copper
// into the same board twice gives identical files.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::kicad {

// The newest KiCad format that still numbers nets in records; later ones
// name nets only by name.
inline constexpr std::int32_t kLastNumberedNetVersion = 20259999;

// Millimetres with at most six decimals and no trailing zeros; exact, no
// rounding ("-1.5" for -1500000, "0.000001" for 1).
[[nodiscard]] std::string FormatMillimetres(std::int64_t length_nm);

// A KiCad quoted string: backslash before '"' and '\'; line feed, carriage
// return and tab as \n, \r, \t so no value can break a record across lines.
[[nodiscard]] std::string Quoted(std::string_view text);

// What follows "(net " for `net`: in files that name nets only by name
// (version above 20259999) always a quoted name ("" when the board has no
// such net), otherwise the number in decimal.
[[nodiscard]] std::string NetSpelling(const Board& board, std::int32_t net);

// A version-4 style identifier from the SHA-256 of kind, ordinal and body.
[[nodiscard]] std::string RecordUuid(std::string_view kind, std::uint64_t ordinal, std::string_view body);

// The bodies, before their uuid, of one record each.
[[nodiscard]] std::string SegmentBody(const Board& board, const routing::RouteSegment& segment,
                                      const routing::RoutingStackup& stackup);
[[nodiscard]] std::string ArcBody(const Board& board, const routing::RouteArc& arc,
                                  const routing::RoutingStackup& stackup);
[[nodiscard]] std::string ViaBody(const Board& board, const routing::RouteVia& via,
                                  const routing::RoutingStackup& stackup);

// The element that carries a record's identifier: "uuid" from version
// 20231231 on; "tstamp" in older files, whose readers (KiCad 6 and 7) refuse
// a uuid element in tracks, arcs and vias.
[[nodiscard]] std::string_view IdentifierKeyword(const Board& board);

// body + " (" + keyword + " " + quoted RecordUuid + "))".
[[nodiscard]] std::string CompleteRecord(std::string_view kind, std::uint64_t ordinal, std::string body,
                                         std::string_view keyword);

// One line per segment, then arc, then via, each `indentation`, the record
// and "\n"; one ordinal counts across all three kinds from 0.
[[nodiscard]] std::string CopperRecords(const Board& board, const routing::RoutePreview& preview,
                                        const routing::RoutingStackup& stackup, std::string_view indentation);

}  // namespace router::kicad
