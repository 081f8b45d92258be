// Reading a design file: the path must name a regular file ending in
// ".dsn" and no larger than the parse allows; its bytes go to the design
// reader unchanged.

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "core/platform.h"
#include "specctra/dsn_reader.h"

namespace router::specctra {

namespace {

ReadResult Refusal(std::string source_name, std::uint64_t max_records, const char* code, std::string message) {
  ReadResult result;
  result.report.source_name = std::move(source_name);
  result.report.capabilities = CapabilityReport(max_records);
  result.report.diagnostics.push_back(Diagnostic{code, std::move(message), SourceLocation{}});
  return result;
}

}  // namespace

DesignFile DsnReader::Load(const ReadRequest& request) const {
  const std::filesystem::path& path = request.path;
  DesignFile file;
  file.source_name = path.filename().string();
  const auto refuse = [&](const char* code, std::string message) {
    file.refusal = Refusal(file.source_name, request.max_capability_records, code, std::move(message));
    return std::move(file);
  };
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    return refuse("DSN_IO_NOT_A_REGULAR_FILE", "input path is not a regular file");
  }
  if (path.extension() != ".dsn") return refuse("DSN_IO_UNEXPECTED_EXTENSION", "input path does not end in .dsn");
  platform::ReadResult read = platform::ReadRegularFileUpTo(path, request.limits.max_source_bytes);
  switch (read.outcome) {
    case platform::ReadOutcome::Read:
      file.text = std::move(read.bytes);
      return file;
    case platform::ReadOutcome::TooLarge:
      // The parser would refuse the text with this finding; the file is
      // not read to find out.
      return refuse("DSN_SYN_SOURCE_TOO_LARGE", "source is larger than the configured limit");
    case platform::ReadOutcome::OpenFailed:
      // Replaced by something else since it was looked at.
      if (read.error_number == EINVAL || read.error_number == EISDIR) {
        return refuse("DSN_IO_NOT_A_REGULAR_FILE", "input path is not a regular file");
      }
      return refuse("DSN_IO_UNREADABLE", "input file cannot be opened for reading: " + read.reason);
    case platform::ReadOutcome::ReadFailed:
      break;
  }
  return refuse("DSN_IO_UNREADABLE", "input file could not be read to its end: " + read.reason);
}

ReadResult DsnReader::Read(const ReadRequest& request) const {
  DesignFile file = Load(request);
  if (file.refusal) return std::move(*file.refusal);
  return Parse(file.text, file.source_name, request.limits, request.max_capability_records);
}

}  // namespace router::specctra
