// Reading a design file: the path must name a regular file ending in
// ".dsn"; its bytes go to the design reader unchanged.

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "specctra/dsn_reader.h"

namespace router::specctra {

namespace {

ReadResult Refusal(std::string source_name, std::uint64_t max_records, const char* code, const char* message) {
  ReadResult result;
  result.report.source_name = std::move(source_name);
  result.report.capabilities = CapabilityReport(max_records);
  result.report.diagnostics.push_back(Diagnostic{code, message, SourceLocation{}});
  return result;
}

}  // namespace

ReadResult DsnReader::Read(const ReadRequest& request) const {
  const std::filesystem::path& path = request.path;
  std::string source_name = path.filename().string();
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    return Refusal(std::move(source_name), request.max_capability_records, "DSN_IO_NOT_A_REGULAR_FILE",
                   "input path is not a regular file");
  }
  if (path.extension() != ".dsn") {
    return Refusal(std::move(source_name), request.max_capability_records, "DSN_IO_UNEXPECTED_EXTENSION",
                   "input path does not end in .dsn");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return Refusal(std::move(source_name), request.max_capability_records, "DSN_IO_UNREADABLE",
                   "input file cannot be opened for reading");
  }
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return Parse(text, source_name, request.limits, request.max_capability_records);
}

}  // namespace router::specctra
