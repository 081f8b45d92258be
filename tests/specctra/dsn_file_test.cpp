/*
 * Feeds real paths on disk to the DSN reader and checks the report that comes back. The fixture
 * owns a scratch folder that the tests fill; a path then goes through ReadPath, or through a
 * hand-filled ReadRequest where limits matter, into DsnReader::Read. The first test covers paths
 * turned away before a byte is read, the second the bytes, limits and source name of files that
 * are opened.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dsn_fixtures.h"
#include "specctra/dsn_reader.h"

namespace router::specctra {
namespace {

namespace fs = std::filesystem;

class DsnFile : public ::testing::Test {
 protected:
  // The stream is a temporary that dies at the end of its statement, so the file is flushed and
  // closed before the path is returned. Binary mode keeps line ends as given.
  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Must stay declared before folder_, which binds to the path held inside it: members are
  // initialised in declaration order.
  test::TemporaryFolder temporary_{"quorvel-dsn-file-"};
  const fs::path& folder_ = temporary_.Path();
};

TEST_F(DsnFile, PathsThatNameNoDsnFileAreRefusedBeforeReading) {
  // A folder with the right extension, so only its file type can refuse it.
  fs::create_directories(folder_ / "board.dsn");
  // A pipe without a writer would hold a reader for ever, and /dev/zero
  // never ends: both are refused before anything is read.
  ASSERT_EQ(::mkfifo((folder_ / "pipe.dsn").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder_ / "zero.dsn");
  const std::string design = test::TwoResistors();
  struct Case {
    fs::path path;
    std::string code;
    std::string message;
  };
  // missing.txt fails both checks and gets the file-type code, so that check comes first. The
  // extension match is case-sensitive and looks at the last suffix; a bare .dsn has no extension
  // in std::filesystem's terms.
  const Case cases[] = {
      {folder_ / "missing.dsn", "DSN_IO_NOT_A_REGULAR_FILE", "input path is not a regular file"},
      {folder_ / "missing.txt", "DSN_IO_NOT_A_REGULAR_FILE", "input path is not a regular file"},
      {folder_ / "board.dsn", "DSN_IO_NOT_A_REGULAR_FILE", "input path is not a regular file"},
      {folder_ / "pipe.dsn", "DSN_IO_NOT_A_REGULAR_FILE", "input path is not a regular file"},
      {folder_ / "zero.dsn", "DSN_IO_NOT_A_REGULAR_FILE", "input path is not a regular file"},
      {fs::path(), "DSN_IO_NOT_A_REGULAR_FILE", "input path is not a regular file"},
      {Write("board.DSN", design), "DSN_IO_UNEXPECTED_EXTENSION", "input path does not end in .dsn"},
      {Write("board.dsn.bak", design), "DSN_IO_UNEXPECTED_EXTENSION", "input path does not end in .dsn"},
      {Write("board", design), "DSN_IO_UNEXPECTED_EXTENSION", "input path does not end in .dsn"},
      {Write(".dsn", design), "DSN_IO_UNEXPECTED_EXTENSION", "input path does not end in .dsn"},
  };
  for (const Case& c : cases) {
    const ReadResult result = test::ReadPath(c.path);
    ASSERT_EQ(result.report.diagnostics.size(), 1U) << c.path;
    EXPECT_EQ(result.report.diagnostics[0].code, c.code) << c.path;
    EXPECT_EQ(result.report.diagnostics[0].message, c.message) << c.path;
    EXPECT_EQ(result.report.diagnostics[0].location, (SourceLocation{1, 1, 0})) << c.path;
    EXPECT_EQ(result.report.source_name, c.path.filename().string()) << c.path;
    EXPECT_EQ(result.report.input_bytes, 0U) << c.path;
    EXPECT_EQ(result.report.atoms, 0U) << c.path;
    EXPECT_TRUE(result.report.capabilities.Records().empty()) << c.path;
    EXPECT_FALSE(result.board.has_value()) << c.path;
  }
  // The source name is the file's name, whatever folder holds it.
  EXPECT_EQ(test::ReadPath(folder_ / "designs" / "board.dsn").report.source_name, "board.dsn");
}

TEST_F(DsnFile, BytesReachTheReaderUnchanged) {
  const ReadResult read = test::ReadPath(Write("two.dsn", test::TwoResistors()));
  ASSERT_TRUE(read.board.has_value());
  EXPECT_EQ(read.report.source_name, "two.dsn");
  EXPECT_EQ(read.context->design, "two.dsn");

  // The carriage returns stay: they count as bytes and columns.
  const ReadResult crlf = test::ReadPath(Write("crlf.dsn", "(pcb\r\n x)\r\n(y)"));
  // 4 bytes for the opening, 2 for the line end, 3 for the indented x and its close, 2 for the
  // next line end: the second list starts at offset 11, and its 3 bytes make 14.
  EXPECT_EQ(crlf.report.input_bytes, 14U);
  ASSERT_EQ(crlf.report.diagnostics.size(), 1U);
  EXPECT_EQ(crlf.report.diagnostics[0].code, "DSN_SYN_TRAILING_DATA");
  EXPECT_EQ(crlf.report.diagnostics[0].location, (SourceLocation{3, 1, 11}));

  const ReadResult empty = test::ReadPath(Write("empty.dsn", ""));
  ASSERT_EQ(empty.report.diagnostics.size(), 1U);
  EXPECT_EQ(empty.report.diagnostics[0].code, "DSN_SYN_EMPTY_DOCUMENT");

  ReadRequest small;
  small.path = Write("big.dsn", test::TwoResistors());
  small.limits.max_source_bytes = 10;
  // The record cap reaches the report even though the source is refused.
  small.max_capability_records = 3;
  const ReadResult refused = DsnReader{}.Read(small);
  EXPECT_TRUE(refused.report.HasDiagnostic("DSN_SYN_SOURCE_TOO_LARGE"));
  EXPECT_EQ(refused.report.capabilities.max_records, 3U);
}

}  // namespace
}  // namespace router::specctra
