/*
 * Builds the KiCad text of routed segments, arcs and vias. CopperRecords walks the preview, has a
 * body written for each item and passes it to CompleteRecord, which hashes the body and then
 * appends the identifier and the closing parentheses. Bodies are therefore left open until that
 * step. Because the identifier depends on the body's bytes, a change to number format, element
 * order or quoting also changes the identifiers. The board's version decides both how nets are
 * spelled and which keyword carries the identifier.
 */
#include "kicad/copper_records.h"

#include "core/sha256.h"

namespace router::kicad {
namespace {

// The leading space lets elements follow one another without a separator: "start" with (1500000,
// -250000) appends " (start 1.5 -0.25)".
void AppendPoint(std::string& out, std::string_view element, Point point) {
  out += " (";
  out += element;
  out += ' ';
  out += FormatMillimetres(point.x);
  out += ' ';
  out += FormatMillimetres(point.y);
  out += ')';
}

void AppendLength(std::string& out, std::string_view element, std::int64_t length_nm) {
  out += " (";
  out += element;
  out += ' ';
  out += FormatMillimetres(length_nm);
  out += ')';
}

void AppendLayerAndNet(std::string& out, const Board& board, const routing::RoutingStackup& stackup,
                       routing::RoutingLayer layer, std::int32_t net) {
  out += " (layer ";
  out += Quoted(routing::LayerName(stackup, layer));
  out += ") (net ";
  out += NetSpelling(board, net);
  out += ')';
}

// The first KiCad format that names record identifiers "uuid".
constexpr std::int32_t kFirstUuidVersion = 20231231;

}  // namespace

std::string FormatMillimetres(std::int64_t length_nm) { return ExactMillimetres(length_nm); }

std::string Quoted(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; each escaped character needs one byte more, and the
  // string grows by itself then. Bytes without a case below, UTF-8 sequences included, pass
  // unchanged.
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string NetSpelling(const Board& board, std::int32_t net) {
  // The limit itself still counts as numbered. The number is written without checking that the
  // board has such a net.
  if (board.version <= kLastNumberedNetVersion) return std::to_string(net);
  for (const Net& candidate : board.nets) {
    if (candidate.number == net) return Quoted(candidate.name);
  }
  // A bare number would be read back as a net of that name.
  return Quoted("");
}

// The ordinal is part of the hash so that two records with the same body in one block still get
// different identifiers. The line feeds keep the ordinal's digits from running into the body.
std::string RecordUuid(std::string_view kind, std::uint64_t ordinal, std::string_view body) {
  std::string message;
  // A 64-bit ordinal has at most 20 digits; with the two line feeds that makes 22, so 24 spare
  // bytes avoid a second allocation.
  message.reserve(kind.size() + body.size() + 24);
  message += kind;
  message += '\n';
  message += std::to_string(ordinal);
  message += '\n';
  message += body;
  std::string digits = Sha256Hexadecimal(message).substr(0, 32);
  // Index 12 opens the third group of the identifier and holds the version; index 16 opens the
  // fourth and holds the variant. For the latter, 'a' has code 0x61, whose low two bits are 1,
  // which picks '9'.
  digits[12] = '4';
  // The variant digit comes from the low two bits of the character's code.
  digits[16] = "89ab"[static_cast<unsigned char>(digits[16]) & 3U];
  return digits.substr(0, 8) + '-' + digits.substr(8, 4) + '-' + digits.substr(12, 4) + '-' + digits.substr(16, 4) +
         '-' + digits.substr(20, 12);
}

std::string SegmentBody(const Board& board, const routing::RouteSegment& segment,
                        const routing::RoutingStackup& stackup) {
  std::string body = "(segment";
  AppendPoint(body, "start", segment.start);
  AppendPoint(body, "end", segment.end);
  AppendLength(body, "width", segment.width);
  AppendLayerAndNet(body, board, stackup, segment.layer, segment.net);
  return body;
}

std::string ArcBody(const Board& board, const routing::RouteArc& arc, const routing::RoutingStackup& stackup) {
  std::string body = "(arc";
  AppendPoint(body, "start", arc.start);
  AppendPoint(body, "mid", arc.mid);
  AppendPoint(body, "end", arc.end);
  AppendLength(body, "width", arc.width);
  AppendLayerAndNet(body, board, stackup, arc.layer, arc.net);
  return body;
}

std::string ViaBody(const Board& board, const routing::RouteVia& via, const routing::RoutingStackup& stackup) {
  std::string body = "(via";
  AppendPoint(body, "at", via.position);
  AppendLength(body, "size", via.diameter);
  AppendLength(body, "drill", via.drill);
  // A via names two layers in one element, so it cannot share AppendLayerAndNet and writes its net
  // here itself.
  body += " (layers ";
  body += Quoted(routing::LayerName(stackup, via.top));
  body += ' ';
  body += Quoted(routing::LayerName(stackup, via.bottom));
  body += ") (net ";
  body += NetSpelling(board, via.net);
  body += ')';
  return body;
}

std::string_view IdentifierKeyword(const Board& board) {
  return board.version >= kFirstUuidVersion ? "uuid" : "tstamp";
}

std::string CompleteRecord(std::string_view kind, std::uint64_t ordinal, std::string body, std::string_view keyword) {
  // Computed before the body grows, so the identifier is not part of its own hash. The keyword is
  // left out as well: the same body gets the same identifier under "uuid" and "tstamp".
  const std::string uuid = RecordUuid(kind, ordinal, body);
  body += " (";
  body += keyword;
  body += ' ';
  body += Quoted(uuid);
  // The first parenthesis closes the identifier element, the second the record that the body
  // opened.
  body += "))";
  return body;
}

std::string CopperRecords(const Board& board, const routing::RoutePreview& preview,
                          const routing::RoutingStackup& stackup, std::string_view indentation) {
  std::string block;
  std::uint64_t ordinal = 0;
  const std::string_view keyword = IdentifierKeyword(board);
  auto append = [&](std::string_view kind, std::string body) {
    block += indentation;
    // Two segments and one via get ordinals 0, 1 and 2. One more segment would make the via 3 and
    // so change its identifier, though its body is the same.
    block += CompleteRecord(kind, ordinal++, std::move(body), keyword);
    block += '\n';
  };
  // The order of these loops fixes the ordinals, so swapping them would change identifiers as well
  // as the order of lines. The kind given here only enters the hash; the word in the file comes
  // from the body.
  for (const auto& segment : preview.segments) append("segment", SegmentBody(board, segment, stackup));
  for (const auto& arc : preview.arcs) append("arc", ArcBody(board, arc, stackup));
  for (const auto& via : preview.vias) append("via", ViaBody(board, via, stackup));
  return block;
}

}  // namespace router::kicad
