/*
 * Writes the board's zones as s-expression text, one record to a line, in the layout that
 * ParseZone reads. ZoneRecords selects the zones and numbers them, ZoneBody assembles the net,
 * layers, polygons and fills of each, and CompleteRecord turns that body into the final record.
 * The body is handed over with its opening "(zone" still unclosed.
 */
#include "kicad/zone_records.h"

#include <cstdint>
#include <vector>

#include "kicad/copper_records.h"

namespace router::kicad {
namespace {

// Closes two lists: its own "pts" and the polygon list that the caller opened just before.
void AppendPoints(std::string& out, const std::vector<Point>& points) {
  out += " (pts";
  for (const Point& point : points) {
    out += " (xy ";
    out += FormatMillimetres(point.x);
    out += ' ';
    out += FormatMillimetres(point.y);
    out += ')';
  }
  out += "))";
}

// One name is written as "layer", several as "layers", and none writes nothing.
void AppendLayers(std::string& out, const std::vector<std::string>& layers) {
  if (layers.empty()) return;
  if (layers.size() == 1) {
    out += " (layer " + Quoted(layers.front()) + ")";
    return;
  }
  out += " (layers";
  for (const std::string& layer : layers) out += " " + Quoted(layer);
  out += ')';
}

// Files that number nets (KiCad 6 and 7 refuse a name in a zone's net
// element) get the number and the name; newer ones the name alone.
std::string ZoneNet(const Board& board, const Zone& zone) {
  if (board.version > kLastNumberedNetVersion) return "(net " + Quoted(zone.net_name) + ")";
  // The zone's own number is only a fallback for when no net on the board has its name; otherwise
  // the first match wins.
  std::int32_t number = zone.net;
  for (const Net& net : board.nets) {
    if (net.name == zone.net_name) {
      number = net.number;
      break;
    }
  }
  return "(net " + std::to_string(number) + ") (net_name " + Quoted(zone.net_name) + ")";
}

std::string ZoneBody(const Board& board, const Zone& zone) {
  std::string body = "(zone " + ZoneNet(board, zone);
  AppendLayers(body, zone.layers);
  // Written only when something is forbidden, because ParseRuleArea takes the mere presence of a
  // keepout list as a rule area.
  if (zone.no_tracks || zone.no_vias) {
    body += " (keepout (tracks ";
    body += zone.no_tracks ? "not_allowed" : "allowed";
    body += ") (vias ";
    body += zone.no_vias ? "not_allowed" : "allowed";
    body += ") (copperpour allowed))";
  }
  body += " (polygon";
  AppendPoints(body, zone.outline);
  // Every polygon after the first is read back as a hole in it.
  for (const std::vector<Point>& hole : zone.holes) {
    if (hole.size() < 3) continue;
    body += " (polygon";
    AppendPoints(body, hole);
  }
  for (std::size_t i = 0; i < zone.fills.size(); ++i) {
    body += " (filled_polygon";
    // A fill with no matching or an empty layer entry is still written, just without a layer.
    if (i < zone.fill_layers.size() && !zone.fill_layers[i].empty()) {
      body += " (layer " + Quoted(zone.fill_layers[i]) + ")";
    }
    AppendPoints(body, zone.fills[i]);
  }
  return body;
}

}  // namespace

std::string ZoneRecords(const Board& board, std::string_view indentation) {
  std::string block;
  std::uint64_t ordinal = 0;
  const std::string_view keyword = IdentifierKeyword(board);
  for (const Zone& zone : board.zones) {
    // A skipped zone does not use up an ordinal, so the written records are numbered without gaps.
    if (!zone.emit || zone.outline.size() < 3) continue;
    block += indentation;
    block += CompleteRecord("zone", ordinal++, ZoneBody(board, zone), keyword);
    block += '\n';
  }
  return block;
}

}  // namespace router::kicad
