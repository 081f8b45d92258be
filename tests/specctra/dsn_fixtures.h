#pragma once

// The hand-made designs of the DSN reader's tests and the helpers that
// compare what the reader made of them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "specctra/dsn_reader.h"

namespace router::specctra::test {

// A file of the Specctra test data, found from the data folder the build names.
inline std::filesystem::path DataPath(const std::string& name) {
  return std::filesystem::path(QUORVEL_TEST_DATA) / "specctra" / name;
}

inline std::string DataFile(const std::string& name) {
  std::ifstream file(DataPath(name), std::ios::binary);
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The two-resistor board every reader test starts from.
inline std::string TwoResistors() { return DataFile("two_resistors.dsn"); }

// `text` with the first `from` replaced by `to`; a missing `from` fails the test.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline ReadResult ReadText(const std::string& text) {
  return DsnReader{}.Parse(text, "board.dsn", ParseLimits::Default(), 256);
}

struct Folded {
  std::string construct;
  Disposition disposition = Disposition::Supported;
  std::string code;
  std::uint64_t count = 0;

  friend bool operator==(const Folded&, const Folded&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Folded& f) {
    return out << "{" << f.construct << ", " << DispositionName(f.disposition) << ", " << f.code << ", " << f.count
               << "}";
  }
};

inline std::vector<Folded> FoldedRecords(const ImportReport& report) {
  std::vector<Folded> folded;
  for (const CapabilityRecord& record : report.capabilities.Records()) {
    folded.push_back(Folded{record.construct, record.disposition, record.code, record.count});
  }
  return folded;
}

// The record of (construct, disposition, code), or null.
inline const CapabilityRecord* FindRecord(const ImportReport& report, const std::string& construct,
                                          Disposition disposition, const std::string& code) {
  for (const CapabilityRecord& record : report.capabilities.Records()) {
    if (record.construct == construct && record.disposition == disposition && record.code == code) return &record;
  }
  return nullptr;
}

// A folder of this test process's own, removed with everything in it.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline ReadResult ReadPath(const std::filesystem::path& path) {
  ReadRequest request;
  request.path = path;
  return DsnReader{}.Read(request);
}

}  // namespace router::specctra::test
