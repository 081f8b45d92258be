#pragma once

// The outcome of a DSN import: the board and the import context only when
// nothing blocks, and always the report of what was read, approximated,
// ignored or refused. The context keeps what the board cannot hold and the
// session writer needs: names, units, the layer map, the via, the rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "specctra/dsn_capability.h"
#include "specctra/dsn_numbers.h"
#include "specctra/dsn_parser.h"

namespace router::specctra {

struct ImportReport {
  std::string source_name;
  std::uint64_t input_bytes = 0;
  std::uint64_t source_bytes = 0;
  std::uint64_t atoms = 0;
  std::uint64_t deepest_nesting = 0;
  std::uint64_t longest_token = 0;
  // What stopped the import before any construct was judged.
  std::vector<Diagnostic> diagnostics;
  CapabilityReport capabilities;

  // Any diagnostic, any blocking record or a truncated capability report.
  [[nodiscard]] bool Blocked() const;
  [[nodiscard]] bool HasDiagnostic(std::string_view code) const;
};

// How the DSN verbs and the window name what stops an import, one line
// each: a diagnostic as "CODE at line L, column C: message", a blocking
// record as "CODE at line L, column C: construct: detail".
[[nodiscard]] std::string DiagnosticText(const Diagnostic& diagnostic);
[[nodiscard]] std::string BlockingText(const CapabilityRecord& record);
// Why a blocked import is refused: its first diagnostic, else its first
// blocking record, else that its capability report ran out of room; empty
// when nothing blocks it.
[[nodiscard]] std::string ImportRefusal(const ImportReport& report);

struct LayerMapEntry {
  std::string dsn_name;
  std::int64_t dsn_ordinal = 0;  // among all (layer ...) records of the structure
  std::int32_t board_ordinal = 0;
  std::string board_name;
  bool copper = true;
};

struct ViaTemplate {
  std::string name;
  std::int64_t diameter_nm = 0;
  std::int64_t drill_nm = 0;  // the file states none
  std::vector<std::string> layers;  // of every shape, in shape order
};

struct ClassRule {
  std::string name;
  std::vector<std::string> nets;
  std::optional<std::int64_t> width_nm;
  std::optional<std::int64_t> clearance_nm;
  std::string via;  // of (circuit (use_via X)); empty when absent
};

struct ImportContext {
  std::string design;
  std::string host_cad;
  std::string host_version;
  LexicalPolicy policy;
  EngineeringUnit unit = EngineeringUnit::Mm;
  std::int64_t resolution = 0;
  std::int64_t nanometres_per_unit = 0;
  std::vector<LayerMapEntry> layer_map;  // position i is board layer i
  std::vector<std::string> net_names;    // in declaration order
  ViaTemplate via;
  std::int64_t track_width_nm = 0;
  std::int64_t clearance_nm = 0;
  std::vector<ClassRule> class_rules;
};

struct ReadResult {
  std::optional<Board> board;
  std::optional<ImportContext> context;  // present exactly when `board` is
  ImportReport report;
};

}  // namespace router::specctra
