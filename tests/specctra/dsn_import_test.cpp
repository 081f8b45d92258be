/*
 * Checks that an import report blocks on a diagnostic or on a truncated capability report.
 */
#include "specctra/dsn_import.h"

#include <gtest/gtest.h>

namespace router::specctra {
namespace {

TEST(DsnImportReport, AnyDiagnosticOrTruncationBlocks) {
  ImportReport report;
  EXPECT_FALSE(report.Blocked());
  report.diagnostics.push_back(Diagnostic{"DSN_SYN_EMPTY_DOCUMENT", "document contains no list", {}});
  EXPECT_TRUE(report.Blocked());
  EXPECT_TRUE(report.HasDiagnostic("DSN_SYN_EMPTY_DOCUMENT"));
  EXPECT_FALSE(report.HasDiagnostic(""));
  ImportReport capped;
  // Room for zero records, so the single Record call truncates; the record itself is Supported and
  // would not block.
  capped.capabilities = CapabilityReport(0);
  capped.capabilities.Record("a", Disposition::Supported, "", "", {});
  EXPECT_TRUE(capped.Blocked());
}

}  // namespace
}  // namespace router::specctra
