#pragma once

// What a DSN import yields: the board, what the session file will need of
// the design, and the report of what the import met.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "specctra/dsn_capability.h"
#include "specctra/dsn_standin_syntax.h"

namespace router::specctra {

struct ImportReport {
  std::string source_name;
  std::uint64_t input_bytes = 0;
  std::uint64_t source_bytes = 0;
  std::uint64_t atoms = 0;
  std::uint64_t deepest_nesting = 0;
  std::uint64_t longest_token = 0;
  std::vector<Diagnostic> diagnostics;
  CapabilityReport capabilities;

  [[nodiscard]] bool Blocked() const { return capabilities.Blocked() || !diagnostics.empty(); }
  [[nodiscard]] bool HasDiagnostic(std::string_view code) const {
    for (const Diagnostic& diagnostic : diagnostics) {
      if (diagnostic.code == code) return true;
    }
    return false;
  }
};

struct LayerMapEntry {
  std::string dsn_name;
  std::int64_t dsn_ordinal = 0;
  std::int32_t board_ordinal = 0;
  std::string board_name;
  bool copper = true;
};

struct ViaTemplate {
  std::string name;
  std::int64_t diameter_nm = 0;
  std::int64_t drill_nm = 0;
  std::vector<std::string> layers;
};

struct ClassRule {
  std::string name;
  std::vector<std::string> nets;
  std::optional<std::int64_t> width_nm;
  std::optional<std::int64_t> clearance_nm;
  std::string via;
};

struct ImportContext {
  std::string design;
  std::string host_cad;
  std::string host_version;
  LexicalPolicy policy;
  EngineeringUnit unit = EngineeringUnit::Inch;
  std::int64_t resolution = 0;
  std::int64_t nanometres_per_unit = 0;
  std::vector<LayerMapEntry> layer_map;
  std::vector<std::string> net_names;
  ViaTemplate via;
  std::int64_t track_width_nm = 0;
  std::int64_t clearance_nm = 0;
  std::vector<ClassRule> class_rules;
};

struct ReadResult {
  std::optional<Board> board;
  std::optional<ImportContext> context;
  ImportReport report;
};

}  // namespace router::specctra
