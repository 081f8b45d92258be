// Finding, checking, installing and rolling back the update a worker
// staged in the agent's state folder.

#include "agent/update_install.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "core/platform.h"

namespace router::agent {
namespace {

namespace fs = std::filesystem;
using namespace agent::testing;

// Follows a staged update from its note to the installed program and back again. Each test builds
// a Fixture holding an old program and an empty state folder, and StageUpdate puts a signed note
// and a file there. ReadyUpdate turns those into a StagedUpdate or an error, InstallUpdate keeps
// the old program and puts the new one in its place, and RollBack reverses that. The steps depend
// on this order, because an install needs a checked update and a roll-back needs the copy an
// install kept. The results are read from the disk, mostly by comparing the contents of the
// programs.
constexpr const char* kOld = "#!/bin/sh\nexit 0 # old\n";
constexpr const char* kNew = "#!/bin/sh\nexit 0 # new\n";

// The paths are built from one another by their initializers, so scratch has to be declared before
// state and state before note. The program is written without setting a mode, so an executable bit
// found later was not put there by the fixture.
struct Fixture {
  ScratchFolder scratch;
  TestKey key = ReadTestKey();
  fs::path state = scratch.path / "state";
  fs::path program = scratch.path / "bin" / "quorvel_cli";
  fs::path note = state / "updates" / "ready.json";

  Fixture() {
    WriteText(program, kOld);
    fs::create_directories(state);
  }
  // Checks against the fixture's own public key, so a note signed by another key is refused. An
  // empty result with an empty error means there is no update; with a text it means one was
  // refused.
  std::optional<StagedUpdate> Ready(std::string& error) const { return ReadyUpdate(state, key.public_key, error); }
  // Stages `text` as the update and finds it ready.
  std::optional<StagedUpdate> StageReady(const std::string& text) const {
    StageUpdate(state, "quorvel_cli", text, key);
    std::string error;
    std::optional<StagedUpdate> ready = Ready(error);
    // ASSERT cannot be used in a function that returns a value, so this failure does not end the
    // test. Callers assert has_value() themselves before they use the result.
    EXPECT_TRUE(ready.has_value()) << error;
    return ready;
  }
};

TEST(ReadyUpdateTest, NoNoteIsTheNormalCaseAndSaysNothing) {
  Fixture fixture;
  std::string error;
  EXPECT_FALSE(fixture.Ready(error).has_value());
  // The empty error is the point: a worker without an update is no failure, and the caller has
  // nothing to log.
  EXPECT_EQ(error, "");
  EXPECT_FALSE(PreviousAvailable(fixture.program, fixture.state));
}

TEST(ReadyUpdateTest, RefusesNotesThatAreNotSignedManifestsOfAMatchingFile) {
  struct Case {
    const char* name;
    // Changes a correctly staged update.
    std::function<void(Fixture&, cluster::UpdateManifest&)> damage;
    std::string error;  // the whole text, or its start when it ends in "*"
  };
  // Each case breaks one link of the chain: the note parses, its names stay inside the folder, its
  // signature verifies, and the file exists and matches. The differing texts show which check
  // refused it.
  const std::vector<Case> cases = {
      {"array", [](Fixture& f, cluster::UpdateManifest&) { WriteText(f.note, "[1,2]"); },
       "updates/ready.json is not a manifest: not a JSON object"},
      {"not json", [](Fixture& f, cluster::UpdateManifest&) { WriteText(f.note, "version 9.9.9"); },
       "updates/ready.json is not a manifest: not JSON: expected a number"},
      {"no size",
       [](Fixture& f, cluster::UpdateManifest&) {
         // The digest is far too short and there is no signature either, yet the missing size is
         // what gets reported: parsing fails before those are looked at.
         WriteText(f.note, R"({"version":"9.9.9","platform":"linux-x64","url":"/v1/downloads/quorvel_cli","sha256":"00"})");
       },
       "updates/ready.json is not a manifest: missing field size"},
      {"version leaves the folder",
       [](Fixture& f, cluster::UpdateManifest& m) {
         m.version = "../../bin";
         // Signed again with the right key, so the signature is good and the name alone causes the
         // refusal. Joined to the updates folder, this version would lead out of the state folder.
         m = Signed(m, f.key);
         WriteText(f.note, cluster::ToJson(m));
       },
       "updates/ready.json is not a manifest: its version \"../../bin\" is not a plain folder name"},
      {"url leaves the folder",
       [](Fixture& f, cluster::UpdateManifest& m) {
         // The file name is the last part of the url, and here that is "..", which would name the
         // parent of the version folder.
         m.url = "/v1/downloads/..";
         m = Signed(m, f.key);
         WriteText(f.note, cluster::ToJson(m));
       },
       "updates/ready.json is not a manifest: its url \"/v1/downloads/..\" does not end in a plain file name"},
      {"unsigned",
       [](Fixture& f, cluster::UpdateManifest& m) {
         m.signature.clear();
         WriteText(f.note, cluster::ToJson(m));
       },
       "the downloaded update's manifest does not verify: the manifest is not signed"},
      {"signed with another key",
       [](Fixture& f, cluster::UpdateManifest& m) {
         std::string error;
         const std::optional<cluster::update::ReleaseKeyPair> other = cluster::update::GenerateKeyPair(error);
         ASSERT_TRUE(other.has_value()) << error;
         // A proper signature over an unchanged manifest, wrong just in the key that made it.
         // SignManifest is given the new key directly, while Ready goes on using the fixture's.
         ASSERT_TRUE(cluster::update::SignManifest(m, other->signing_key, error)) << error;
         WriteText(f.note, cluster::ToJson(m));
       },
       "the downloaded update's manifest does not verify: the manifest's signature is not the release key's*"},
      {"staged file missing",
       [](Fixture& f, cluster::UpdateManifest&) { fs::remove(f.state / "updates" / "9.9.9" / "quorvel_cli"); },
       "the downloaded update is missing: *"},
      {"one byte longer",
       [](Fixture& f, cluster::UpdateManifest&) {
         // The note stays intact and verifies; the file is one byte longer than the signed size,
         // and its digest differs as well.
         WriteText(f.state / "updates" / "9.9.9" / "quorvel_cli", std::string(kNew) + "x");
       },
       "the downloaded update does not match its manifest"},
      {"upper-case digest",
       [](Fixture& f, cluster::UpdateManifest& m) {
         // The same digest in capitals, signed again so that the signature covers the new
         // spelling. It is still refused, so the digest must be given in lower case. The cast to
         // unsigned char is needed because toupper is undefined for negative values.
         for (char& c : m.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m = Signed(m, f.key);
         WriteText(f.note, cluster::ToJson(m));
       },
       "the downloaded update does not match its manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, since the damage stays on disk and would otherwise reach the
    // next one.
    Fixture fixture;
    cluster::UpdateManifest manifest = StageUpdate(fixture.state, "quorvel_cli", kNew, fixture.key);
    c.damage(fixture, manifest);
    std::string error;
    EXPECT_FALSE(fixture.Ready(error).has_value());
    if (c.error.ends_with('*')) {
      // Cuts off the "*" before comparing, so the rest of the message may vary, and prints the
      // whole text on a mismatch.
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(ReadyUpdateTest, ASignedNoteOfAMatchingFileNamesIt) {
  Fixture fixture;
  const cluster::UpdateManifest manifest = StageUpdate(fixture.state, "quorvel_cli", kNew, fixture.key);
  std::string error;
  const std::optional<StagedUpdate> ready = fixture.Ready(error);
  ASSERT_TRUE(ready.has_value()) << error;
  EXPECT_EQ(ready->program, fixture.state / "updates" / "9.9.9" / "quorvel_cli");
  EXPECT_EQ(ready->manifest, manifest);
  EXPECT_EQ(error, "");
}

TEST(InstallUpdateTest, InstallsExecutableKeepsThePreviousAndRemovesTheNote) {
  Fixture fixture;
  std::optional<StagedUpdate> ready = fixture.StageReady(kNew);
  ASSERT_TRUE(ready.has_value());
  std::string error;
  ASSERT_TRUE(InstallUpdate(fixture.program, *ready, fixture.state, error)) << error;
  EXPECT_EQ(ReadText(fixture.program), kNew);
  EXPECT_EQ(ModeOf(fixture.program), 0755u);
  EXPECT_EQ(ReadText(PreviousProgramPath(fixture.program, fixture.state)), kOld);
  EXPECT_TRUE(PreviousAvailable(fixture.program, fixture.state));
  // With the note gone, the next check finds no update, so the same one is not installed over
  // itself.
  EXPECT_FALSE(fs::exists(fixture.note));
  EXPECT_TRUE(fs::exists(ready->program));  // the staged file stays in its version folder
  // No temporary is left beside the program.
  EXPECT_EQ(std::distance(fs::directory_iterator(fixture.program.parent_path()), fs::directory_iterator()), 1);

  // A second install keeps only the program that ran just before it.
  const std::string newer = "#!/bin/sh\nexit 0 # newer\n";
  // Staged under the same version 9.9.9, so the new file and note replace those of the first
  // round.
  ready = fixture.StageReady(newer);
  ASSERT_TRUE(ready.has_value());
  ASSERT_TRUE(InstallUpdate(fixture.program, *ready, fixture.state, error)) << error;
  EXPECT_EQ(ReadText(fixture.program), newer);
  // The first install kept kOld and this one replaces it with kNew: there is one step back, not a
  // history.
  EXPECT_EQ(ReadText(PreviousProgramPath(fixture.program, fixture.state)), kNew);
}

TEST(InstallUpdateTest, AStagedFileChangedAfterTheCheckIsNotInstalled) {
  Fixture fixture;
  const std::optional<StagedUpdate> ready = fixture.StageReady(kNew);
  ASSERT_TRUE(ready.has_value());
  std::string error;
  // Same length, other bytes: only the check of the copy can tell.
  WriteText(ready->program, "#!/bin/sh\nexit 0 # NEW\n");
  // ready was filled before the file changed, so its earlier check no longer holds. InstallUpdate
  // has to compare the bytes it copies with the manifest again, or the changed file would become
  // the program.
  EXPECT_FALSE(InstallUpdate(fixture.program, *ready, fixture.state, error));
  EXPECT_TRUE(error.starts_with("cannot install the update over " + fixture.program.string() + ": ")) << error;
  EXPECT_EQ(ReadText(fixture.program), kOld);
  EXPECT_TRUE(fs::exists(fixture.note));  // tried again at the next exit 75
}

TEST(InstallUpdateTest, AProgramThatCannotBeReplacedIsPutBackFromTheKeptCopy) {
  Fixture fixture;
  const std::optional<StagedUpdate> ready = fixture.StageReady(kNew);
  ASSERT_TRUE(ready.has_value());
  std::string error;
  int renames_onto_program = 0;
  {
    // Only the first rename onto the program fails, so the restore runs.
    platform::ScopedFailureHook hook([&](platform::SystemCall call, const fs::path& path) {
      // A hook result of 0 lets the call go ahead, and any other value is the error it fails with.
      // Renames onto other paths pass, so keeping the old program still works.
      if (call != platform::SystemCall::Rename || path != fixture.program) return 0;
      // The first rename onto the program gets ETXTBSY, as if it were in use; the second, which
      // restores the old one, gets 0 and really happens.
      return ++renames_onto_program == 1 ? ETXTBSY : 0;
    });
    EXPECT_FALSE(InstallUpdate(fixture.program, *ready, fixture.state, error));
  }
  EXPECT_EQ(error, "cannot install the update over " + fixture.program.string() + ": " + platform::ErrorText(ETXTBSY) +
                       " (the service's user must be able to write that file)");
  // One rename for the failed install and one for the restore. A count of 1 would mean that the
  // old program was never put back.
  EXPECT_EQ(renames_onto_program, 2);
  EXPECT_EQ(ReadText(fixture.program), kOld);
  EXPECT_EQ(ReadText(PreviousProgramPath(fixture.program, fixture.state)), kOld);  // a roll-back stays possible
  EXPECT_TRUE(fs::exists(fixture.note));
}

TEST(InstallUpdateTest, AFolderForTheKeptCopyThatCannotBeMadeLeavesTheProgramAlone) {
  Fixture fixture;
  const std::optional<StagedUpdate> ready = fixture.StageReady(kNew);
  ASSERT_TRUE(ready.has_value());
  std::string error;
  WriteText(fixture.state / "updates" / "previous", "a file where the folder belongs");
  // Keeping the old program comes before replacing it, so a failure here ends the install while
  // the program is still untouched.
  EXPECT_FALSE(InstallUpdate(fixture.program, *ready, fixture.state, error));
  EXPECT_TRUE(error.starts_with("cannot keep the current binary in " + (fixture.state / "updates" / "previous").string() +
                                ": "))
      << error;
  EXPECT_EQ(ReadText(fixture.program), kOld);
}

TEST(RollBackTest, PutsThePreviousBackKeepsTheBrokenOneAndEmptiesPrevious) {
  Fixture fixture;
  std::string error;
  // Nothing has been installed yet, so there is no kept copy. The call must fail before it moves
  // the running program away.
  EXPECT_FALSE(RollBack(fixture.program, fixture.state, error));
  EXPECT_TRUE(error.starts_with("cannot roll back: ")) << error;
  EXPECT_EQ(ReadText(fixture.program), kOld);

  const std::optional<StagedUpdate> ready = fixture.StageReady(kNew);
  ASSERT_TRUE(ready.has_value());
  ASSERT_TRUE(InstallUpdate(fixture.program, *ready, fixture.state, error)) << error;
  ASSERT_TRUE(RollBack(fixture.program, fixture.state, error)) << error;
  EXPECT_EQ(ReadText(fixture.program), kOld);
  // The fixture set no mode on kOld, so the roll-back must leave an executable file even though
  // the original was not made one.
  EXPECT_EQ(ModeOf(fixture.program), 0755u);
  EXPECT_EQ(ReadText(fixture.state / "updates" / "broken" / "quorvel_cli"), kNew);
  // The kept copy has moved back into place, so a second roll-back would fail like the first call
  // in this test.
  EXPECT_FALSE(PreviousAvailable(fixture.program, fixture.state));
}

}  // namespace
}  // namespace router::agent
