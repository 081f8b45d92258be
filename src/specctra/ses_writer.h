#pragma once

// The Specctra session text as this system writes it: routed copper of an
// imported board, stated against the import context (design name, unit and
// resolution, layer map, via padstack) on the session's resolution grid.
// Serialising never touches the file system; the publisher (ses_publish.h)
// writes a candidate out only when it is `ok` and reads back as meant.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "specctra/dsn_import.h"

namespace router::specctra {

struct SessionWriteRequest {
  const Board* board = nullptr;            // only its nets are read
  const ImportContext* context = nullptr;  // names, unit, layer map, via
  const routing::RoutePreview* route = nullptr;
  bool complete = false;             // every wanted connection is routed
  bool independently_valid = false;  // the copper passed a validation of its own
  bool allow_incomplete = false;     // an incomplete route may still be published
  std::filesystem::path destination;
  bool create_parents = false;
  // A user confirmed replacing what stands at the destination: a regular
  // file there (or a link to one: the link itself, never the file it names)
  // is replaced whole by the checked session; anything else is still in
  // the way.
  bool replace_file = false;
};

struct SessionCandidate {
  bool ok = false;
  std::string text;  // empty when serialising stopped early
  std::uint64_t nets = 0;
  std::uint64_t wires = 0;
  std::uint64_t wire_points = 0;
  std::uint64_t segments = 0;
  std::uint64_t duplicate_segments = 0;
  std::uint64_t arcs = 0;
  std::uint64_t vias = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> issues;  // in the order raised; a code may repeat

  [[nodiscard]] bool HasIssue(std::string_view code) const;
};

struct SessionWriteResult;

class SessionWriter {
 public:
  [[nodiscard]] SessionCandidate Serialize(const SessionWriteRequest& request) const;
  // Serialises, checks and publishes without ever replacing a file, unless
  // the request asks to replace one (ses_publish.cpp).
  [[nodiscard]] SessionWriteResult WriteNew(const SessionWriteRequest& request) const;
  // WriteNew for a candidate that Serialize already made of `request`, for
  // a caller that read its text before it is written.
  [[nodiscard]] SessionWriteResult Publish(const SessionCandidate& candidate, const SessionWriteRequest& request) const;
};

// Bare when it starts with a letter, "_" or "/" and holds only letters,
// digits, "_", "." and "/"; between double quotes otherwise (the empty token
// too), with nothing escaped.
void AppendToken(std::string& text, std::string_view token);
// Decimal, every 64-bit value exactly.
void AppendInteger(std::string& text, std::int64_t value);

}  // namespace router::specctra
