#pragma once

// The few syntax and unit records the import types below refer to, until
// the DSN parser that owns them arrives; only dsn_capability.h and
// dsn_import.h include this file.

#include <cstdint>
#include <string>

namespace router::specctra {

// Where a token starts: 1-based line and byte column, 0-based offset.
struct SourceLocation {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint64_t offset = 0;
};

struct Diagnostic {
  std::string code;
  std::string message;
  SourceLocation location;
};

struct LexicalPolicy {
  char string_quote = '"';
  bool space_in_quoted_tokens = false;

  [[nodiscard]] static LexicalPolicy Default() { return {}; }
};

enum class EngineeringUnit : std::int32_t { Inch = 0, Mil = 1, Cm = 2, Mm = 3, Um = 4 };

}  // namespace router::specctra
