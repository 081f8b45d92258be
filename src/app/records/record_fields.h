#pragma once

// Field encodings shared by the JSON records of a product run (progress,
// live copper, run record, grid results). A record is written by calling a
// Writer with each field's key and value, and read by calling a Reader with
// each key and the field to fill.
//
// Reading rules, the same in every record: a missing key leaves its field
// as it was; a value of the wrong kind, or a number outside its field's
// range, leaves the field alone and sets the error text to "a field is not "
// and the expected word ("a number", "a flag", "a duration", "a decimal",
// "text", "a record", "a list", "a table"), only while the error text is
// empty, so the first fault of a document decides the message; reading
// always goes on. A list or table reader replaces what its target held.
// Copper (segments, arcs, vias) is never half-read: an element with any
// fault is left out of its list, and the readers that yield copper fail as a
// whole when the error text is set.
//
// Unsigned counters of 2^63 and more travel as unsigned JSON literals and
// come back unchanged; a negative number in an unsigned field is refused.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "core/json.h"
#include "routing/model/routing_model.h"
#include "routing/shape/curve_realisation.h"

namespace router::app::records {

using CountTable = std::map<std::string, std::uint64_t>;

// Appends one member per call, in call order; a repeated key is not checked
// here. The issue list, via list and route preview are always written under
// their own keys ("issues", "vias", "preview"), whatever key is named.
struct Writer {
  json::Members& members;

  void operator()(std::string_view key, std::int32_t value) const;
  void operator()(std::string_view key, std::int64_t value) const;
  void operator()(std::string_view key, std::uint64_t value) const;
  void operator()(std::string_view key, std::uint32_t value) const;
  void operator()(std::string_view key, std::uint8_t value) const;  // a routing layer
  void operator()(std::string_view key, bool value) const;
  void operator()(std::string_view key, std::chrono::nanoseconds value) const;
  // The shortest text that reads back to the same double, as a string.
  void operator()(std::string_view key, double value) const;
  void operator()(std::string_view key, std::string_view value) const;
  void operator()(std::string_view key, const char* value) const;
  void operator()(std::string_view key, const std::string& value) const;
  void operator()(std::string_view key, Point value) const;
  void operator()(std::string_view key, const CountTable& value) const;
  void operator()(std::string_view key, const std::vector<std::string>& value) const;
  void operator()(std::string_view key, const std::vector<routing::RoutingIssue>& value) const;
  void operator()(std::string_view key, const std::vector<routing::RouteSegment>& value) const;
  void operator()(std::string_view key, const std::vector<routing::RouteVia>& value) const;
  void operator()(std::string_view key, const routing::RoutePreview& value) const;
  void operator()(std::string_view key, const routing::TangentRealisationStats& value) const;
  void operator()(std::string_view key, json::Value value) const;
};

// Looks the key up (the first member with it) and reads it into the target.
struct Reader {
  const json::Members& members;
  std::string& error;

  void operator()(std::string_view key, std::int32_t& target) const;
  void operator()(std::string_view key, std::int64_t& target) const;
  void operator()(std::string_view key, std::uint64_t& target) const;
  void operator()(std::string_view key, std::uint32_t& target) const;
  void operator()(std::string_view key, std::uint8_t& target) const;  // a routing layer, 0 to 255
  void operator()(std::string_view key, bool& target) const;
  void operator()(std::string_view key, std::chrono::nanoseconds& target) const;
  void operator()(std::string_view key, double& target) const;
  void operator()(std::string_view key, std::string& target) const;
  void operator()(std::string_view key, Point& target) const;
  void operator()(std::string_view key, CountTable& target) const;
  void operator()(std::string_view key, std::vector<std::string>& target) const;
  void operator()(std::string_view key, std::vector<routing::RoutingIssue>& target) const;
  void operator()(std::string_view key, std::vector<routing::RouteSegment>& target) const;
  void operator()(std::string_view key, std::vector<routing::RouteArc>& target) const;
  void operator()(std::string_view key, std::vector<routing::RouteVia>& target) const;
  void operator()(std::string_view key, routing::RoutePreview& target) const;
  void operator()(std::string_view key, routing::TangentRealisationStats& target) const;
};

// Sets "a field is not " + `word` when the error text is still empty.
void Fault(std::string& error, std::string_view word);

// An empty object and array to build on, and their lists (null when the
// value is not one, or refers to no list).
[[nodiscard]] json::Value NewObject();
[[nodiscard]] json::Value NewArray();
[[nodiscard]] json::Members& MembersOf(json::Value& object);
[[nodiscard]] json::Elements& ElementsOf(json::Value& array);
[[nodiscard]] const json::Members* ObjectOf(const json::Value& value);
[[nodiscard]] const json::Elements* ArrayOf(const json::Value& value);

[[nodiscard]] json::Value ToValue(Point point);
[[nodiscard]] json::Value ToValue(const routing::TangentRealisationStats& stats);

void FromValue(const json::Value& value, Point& target, std::string& error);
void FromValue(const json::Value& value, double& target, std::string& error);
void FromValue(const json::Value& value, CountTable& target, std::string& error);
void FromValue(const json::Value& value, std::vector<std::string>& target, std::string& error);
void FromValue(const json::Value& value, std::vector<routing::RoutingIssue>& target, std::string& error);
void FromValue(const json::Value& value, std::vector<routing::RouteSegment>& target, std::string& error);
void FromValue(const json::Value& value, std::vector<routing::RouteArc>& target, std::string& error);
void FromValue(const json::Value& value, std::vector<routing::RouteVia>& target, std::string& error);
void FromValue(const json::Value& value, routing::RoutePreview& target, std::string& error);
void FromValue(const json::Value& value, routing::TangentRealisationStats& target, std::string& error);

}  // namespace router::app::records
