/*
 * Builds identifier texts by appending to one string that the builder owns: fixed separators,
 * copied arguments and numbers. AppendDecimal writes the numbers, AppendLayer widens a layer to a
 * number first, and ContentDigest reduces a free text to a fixed-length suffix. Builders for
 * things that belong to a net start from TraceNetId, so a change to its form carries over to
 * branches, terminals and sections.
 */
#include "routing/trace/trace_identifiers.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/fnv1a.h"

namespace router::routing {
namespace {

// Room for the longest 64-bit value, sign included.
constexpr std::size_t kDecimalRoom = 24;

// Takes signed and unsigned integers in their own type, so an ordinal above the signed 64-bit
// maximum does not turn negative.
template <typename Integer>
void AppendDecimal(std::string& out, Integer value) {
  std::array<char, kDecimalRoom> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  // to_chars writes no terminating zero, so result.ptr marks where the digits end. Both
  // -9223372036854775808 and 18446744073709551615 take 20 characters, so the conversion cannot run
  // out of room.
  out.append(digits.data(), result.ptr);
}

// A RoutingLayer is a character type; it must read as a number, never a byte.
void AppendLayer(std::string& out, RoutingLayer layer) { AppendDecimal(out, static_cast<unsigned>(layer)); }

}  // namespace

std::string Decimal(std::int64_t value) {
  std::string text;
  AppendDecimal(text, value);
  return text;
}

std::string ContentDigest(std::string_view text) { return Hex16(Fnv1a64(text)); }

std::string TraceNetId(std::int32_t net) {
  std::string id = "net:";
  AppendDecimal(id, net);
  return id;
}

std::string TraceObstacleOrdinalId(std::string_view kind_word, std::uint64_t ordinal) {
  std::string id(kind_word);
  id += '#';
  AppendDecimal(id, ordinal);
  return id;
}

std::string TraceBranchId(std::int32_t net, std::uint64_t edge_index) {
  std::string id = TraceNetId(net);
  id += "/edge:";
  AppendDecimal(id, edge_index);
  return id;
}

std::string TraceLayerId(const RoutingStackup& stackup, RoutingLayer layer) {
  std::string id;
  AppendLayer(id, layer);
  id += ':';
  id += LayerName(stackup, layer);
  return id;
}

std::string TraceTransitionId(std::string_view from, std::string_view to, std::uint64_t number) {
  std::string id(from);
  id += "->";
  id += to;
  id += '#';
  AppendDecimal(id, number);
  return id;
}

std::string TraceCandidateId(TraceStage stage, std::uint64_t number) {
  std::string id(TraceStageName(stage));
  id += "/candidate:";
  AppendDecimal(id, number);
  return id;
}

std::string TraceTerminalId(std::int32_t net, std::string_view reference, std::string_view pad_number) {
  std::string id = TraceNetId(net);
  id += '/';
  id += reference;
  id += '.';
  id += pad_number;
  return id;
}

// The two numbers keep the caller's order, so 2-9 and 9-2 name different sections. The digest
// tells apart sections that share both numbers but differ in text.
std::string TraceSectionId(std::int32_t net, std::uint64_t first, std::uint64_t second, std::string_view text) {
  std::string id = TraceNetId(net);
  id += "/section:";
  AppendDecimal(id, first);
  id += '-';
  AppendDecimal(id, second);
  id += ':';
  id += ContentDigest(text);
  return id;
}

std::string TraceSearchStateId(Point point_nm, RoutingLayer layer, std::uint64_t number) {
  std::string id = "state:";
  AppendDecimal(id, point_nm.x);
  id += ',';
  AppendDecimal(id, point_nm.y);
  id += '@';
  AppendLayer(id, layer);
  id += '#';
  AppendDecimal(id, number);
  return id;
}

std::string TracePreviewObjectId(std::uint64_t first, std::uint64_t second, std::string_view text) {
  std::string id = "r";
  AppendDecimal(id, first);
  id += '#';
  AppendDecimal(id, second);
  id += ':';
  id += ContentDigest(text);
  return id;
}

std::string TraceRuleId(std::string_view rule_name, std::string_view qualifier) {
  std::string id = "rule:";
  id += rule_name;
  // Without this test an empty qualifier would leave a trailing slash, as in "rule:maximum_vias/".
  if (!qualifier.empty()) {
    id += '/';
    id += qualifier;
  }
  return id;
}

std::string TracePartitionEdgeId(std::uint64_t first_vertex, std::uint64_t second_vertex) {
  std::string id = "pedge:";
  // The smaller vertex goes first, so (9, 4) and (4, 9) both give "pedge:4-9"; equal vertices give
  // "pedge:4-4".
  AppendDecimal(id, std::min(first_vertex, second_vertex));
  id += '-';
  AppendDecimal(id, std::max(first_vertex, second_vertex));
  return id;
}

}  // namespace router::routing
