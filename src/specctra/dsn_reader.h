#pragma once

// Reading a Specctra design into a board in nanometres. The board and the
// import context come back only when every construct of the design can be
// honoured exactly; the report always says what was read and what was not.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "specctra/dsn_import.h"
#include "specctra/dsn_parser.h"

namespace router::specctra {

struct ReadRequest {
  std::filesystem::path path;
  ParseLimits limits = ParseLimits::Default();
  std::uint64_t max_capability_records = 256;
};

// A design file's bytes, or the result that refuses it.
struct DesignFile {
  std::string source_name;  // the last component of the path
  std::string text;
  std::optional<ReadResult> refusal;  // set when nothing was read
};

class DsnReader {
 public:
  // Checks that the path names a regular ".dsn" file no larger than the
  // parse limits allow, then reads it once. A pipe or device is refused
  // before it is opened for reading, a file over the limit before a byte of
  // it is read; a failed check is the one diagnostic of the refusal.
  [[nodiscard]] DesignFile Load(const ReadRequest& request) const;
  // Load, then Parse the bytes read.
  [[nodiscard]] ReadResult Read(const ReadRequest& request) const;
  // Never throws for anything in the text.
  [[nodiscard]] ReadResult Parse(std::string_view text, std::string_view source_name, const ParseLimits& limits,
                                 std::uint64_t max_capability_records) const;
};

}  // namespace router::specctra
