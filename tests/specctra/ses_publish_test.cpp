/*
 * Runs SessionWriter::WriteNew against a real folder and checks both the result it returns and
 * what is then on disk. The SessionPublish fixture gives a test an empty folder and its own board,
 * context and route, and the requests point into those members, so a test can change a member
 * between two writes. Refusals are checked by their code and by the files left untouched. The last
 * test needs no folder: it hands text straight to ReconcileSession.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ses_fixtures.h"
#include "specctra/ses_publish.h"

namespace router::specctra {
namespace {

namespace fs = std::filesystem;
using test::DemoBoard;
using test::DemoContext;
using test::DemoRoute;
using test::Request;

class SessionPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's folder. Process ids are reused, so leftovers under the same name are removed first;
    // Entries() would count them.
    folder_ = fs::temp_directory_path() /
              ("quorvel-ses-publish-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string Read(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, not as an error. Binary mode keeps
    // line ends as they are for the byte comparison.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  [[nodiscard]] std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_;
  Board board_ = DemoBoard();
  ImportContext context_ = DemoContext();
  routing::RoutePreview route_ = DemoRoute();
};

TEST_F(SessionPublish, WritesExactlyOneNewFileEqualToTheText) {
  SessionWriteRequest request = Request(board_, context_, route_);
  request.destination = folder_ / "out.ses";
  const SessionWriteResult result = SessionWriter{}.WriteNew(request);
  EXPECT_EQ(result.outcome, SessionOutcome::Written);
  EXPECT_EQ(result.code, "SES_IO_WRITTEN");
  EXPECT_EQ(result.path, request.destination);
  EXPECT_EQ(Read(request.destination), test::kDemoSession);
  EXPECT_EQ(result.bytes, 519u);
  // One entry means that no temporary file stays beside the published one.
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(SessionPublish, NeverTouchesAnExistingDestinationOrTemporary) {
  const fs::path file = folder_ / "taken.ses";
  Write(file, "mine");
  fs::create_directory(folder_ / "folder.ses");
  for (const fs::path& destination : {file, folder_ / "folder.ses"}) {
    SessionWriteRequest request = Request(board_, context_, route_);
    request.destination = destination;
    const SessionWriteResult result = SessionWriter{}.WriteNew(request);
    EXPECT_EQ(result.outcome, SessionOutcome::DestinationExists) << destination;
    EXPECT_EQ(result.code, "SES_IO_DESTINATION_EXISTS");
    EXPECT_TRUE(result.path.empty());
  }
  EXPECT_EQ(Read(file), "mine");
  EXPECT_TRUE(fs::is_directory(folder_ / "folder.ses"));

  // The temporary takes the destination name plus .partial. Here new.ses is free and only
  // new.ses.partial is taken, which is a write failure and not an existing destination.
  Write(folder_ / "new.ses.partial", "left over");
  SessionWriteRequest request = Request(board_, context_, route_);
  request.destination = folder_ / "new.ses";
  const SessionWriteResult result = SessionWriter{}.WriteNew(request);
  EXPECT_EQ(result.outcome, SessionOutcome::WriteFailure);
  EXPECT_EQ(result.code, "SES_IO_TEMPORARY_EXISTS");
  EXPECT_EQ(Read(folder_ / "new.ses.partial"), "left over");
  EXPECT_FALSE(fs::exists(folder_ / "new.ses"));
}

// Opening the link for writing would follow it and change victim.txt, so the unchanged text of the
// target is the real check here.
TEST_F(SessionPublish, ATemporaryThatIsALinkIsNeverWrittenThrough) {
  const fs::path target = folder_ / "victim.txt";
  Write(target, "keep");
  fs::create_symlink(target, folder_ / "out.ses.partial");
  SessionWriteRequest request = Request(board_, context_, route_);
  request.destination = folder_ / "out.ses";
  const SessionWriteResult result = SessionWriter{}.WriteNew(request);
  EXPECT_EQ(result.code, "SES_IO_TEMPORARY_EXISTS");
  EXPECT_EQ(Read(target), "keep");
}

TEST_F(SessionPublish, ParentFoldersAreMadeOnlyWhenAsked) {
  SessionWriteRequest request = Request(board_, context_, route_);
  request.destination = folder_ / "a" / "b" / "out.ses";
  SessionWriteResult result = SessionWriter{}.WriteNew(request);
  EXPECT_EQ(result.outcome, SessionOutcome::WriteFailure);
  EXPECT_EQ(result.code, "SES_IO_PARENT_MISSING");
  request.create_parents = true;
  result = SessionWriter{}.WriteNew(request);
  EXPECT_EQ(result.outcome, SessionOutcome::Written);
  EXPECT_EQ(Read(request.destination), test::kDemoSession);
}

TEST_F(SessionPublish, RefusalsBeforeAnyFileIsMade) {
  SessionWriteRequest request = Request(board_, context_, route_);
  request.destination = folder_ / "out.ses";
  request.complete = false;
  SessionWriteResult result = SessionWriter{}.WriteNew(request);
  EXPECT_EQ(result.outcome, SessionOutcome::NotEligible);
  EXPECT_EQ(result.code, "ROUTE_INCOMPLETE");
  EXPECT_EQ(result.nets, 1u);

  // The allowance stays set for the rest of the test, which is why the last write succeeds and
  // still lists ROUTE_INCOMPLETE. It does not excuse a route that is not independently valid.
  request.allow_incomplete = true;
  request.independently_valid = false;
  result = SessionWriter{}.WriteNew(request);
  EXPECT_EQ(result.code, "ROUTE_NOT_INDEPENDENTLY_VALID");

  // A quote in the design name cannot be stated: the text reads back as
  // another design, so nothing is published.
  request.independently_valid = true;
  // The request holds the address of context_, so this change reaches it without building a new
  // request.
  context_.design = "my \"board\"";
  result = SessionWriter{}.WriteNew(request);
  EXPECT_EQ(result.outcome, SessionOutcome::EncodingFailure);
  EXPECT_FALSE(result.issues.empty());
  // Covers all three refusals above, since none of them may leave a file or a temporary behind.
  EXPECT_EQ(Entries(), 0u);

  context_.design = "demo board";
  result = SessionWriter{}.WriteNew(request);
  EXPECT_EQ(result.outcome, SessionOutcome::Written);
  EXPECT_EQ(result.issues, std::vector<std::string>{"ROUTE_INCOMPLETE"});
  EXPECT_EQ(SessionOutcomeName(result.outcome), "written");
  EXPECT_EQ(SessionOutcomeName(static_cast<SessionOutcome>(9)), "write_failure");
}

TEST(SessionReconcile, CountsWhatTheTextStatesAgainstTheRoute) {
  const Board board = DemoBoard();
  const ImportContext context = DemoContext();
  const routing::RoutePreview route = DemoRoute();
  const SessionWriteRequest request = Request(board, context, route);
  EXPECT_TRUE(ReconcileSession(test::kDemoSession, request).empty());
  std::string no_via = test::kDemoSession;
  // The erased length takes in the line break, so the whole via line goes and the rest still
  // parses; only the number of vias disagrees with the route.
  no_via.erase(no_via.find("        (via via800"), std::string("        (via via800 10000 5000)\n").size());
  EXPECT_EQ(ReconcileSession(no_via, request), std::vector<std::string>{"SES_ENC_VIA_COUNT"});
  EXPECT_EQ(ReconcileSession("(pcb x)", request), std::vector<std::string>{"SES_ENC_SELF_PARSE_FAILED"});
}

}  // namespace
}  // namespace router::specctra
