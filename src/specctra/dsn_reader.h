#pragma once

// Reading a Specctra design into a board in nanometres. The board and the
// import context come back only when every construct of the design can be
// honoured exactly; the report always says what was read and what was not.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "specctra/dsn_import.h"
#include "specctra/dsn_parser.h"

namespace router::specctra {

struct ReadRequest {
  std::filesystem::path path;
  ParseLimits limits = ParseLimits::Default();
  std::uint64_t max_capability_records = 256;
};

class DsnReader {
 public:
  // Checks that the path names a regular ".dsn" file, reads its bytes and
  // parses them; a failed check is the one diagnostic of the result.
  [[nodiscard]] ReadResult Read(const ReadRequest& request) const;
  // Never throws for anything in the text.
  [[nodiscard]] ReadResult Parse(std::string_view text, std::string_view source_name, const ParseLimits& limits,
                                 std::uint64_t max_capability_records) const;
};

}  // namespace router::specctra
