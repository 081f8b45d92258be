// Programs the server offers: only a manifest signed with the release key
// is fetched; exit 75 only once the supervisor's note is written and read
// back; an offer that failed is left alone for a while.

#include <gtest/gtest.h>

#include "../update/update_test_support.h"
#include "cluster/protocol/cluster_mac.h"
#include "core/platform.h"
#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace test;

// The manifests are made from these bytes, so a case that serves anything else fails the check
// after the download.
const std::string kProgram = "#!/bin/sh\necho a newer worker\n";

struct Updating {
  explicit Updating(std::string served_in) : served(std::move(served_in)) {
    token = NewClusterToken();
    server = std::make_unique<ScriptedServer>(token, [this](const net::HttpRequest&) { return std::make_pair(200, served); });
    WorkerSettings settings = SettingsFor(server->Endpoint(), token, folder.path, sink);
    settings.auto_update = true;
    settings.release_public_key = update::testing::ReadTestKey().public_key;
    worker = std::make_unique<cluster::Worker>(settings, ProbeTable());
    impl = std::make_unique<cluster::Worker::Impl>(*worker);
    // Run is not called here, so the folder is set by hand.
    impl->state_folder = folder.path;
  }
  std::filesystem::path Note() const { return folder.path / "updates" / "ready.json"; }

  // Declared before the server because members are destroyed in reverse order: the server stops
  // before the text its script returns goes away. In the same way impl goes before the worker it
  // was built on, and the worker before its sink.
  std::string served;
  std::string token;
  std::unique_ptr<ScriptedServer> server;
  net::test::ScratchFolder folder;
  SinkLines sink;
  std::unique_ptr<cluster::Worker> worker;
  std::unique_ptr<cluster::Worker::Impl> impl;
};

// Gives the manifest without a signature; callers wrap it in Signed, except for the unsigned case.
UpdateManifest Offer(const std::string& bytes) {
  return update::testing::ManifestOf(bytes, "9.1.0", "/v1/downloads/quorvel_cli");
}

TEST(WorkerUpdate, AVerifiedOfferIsStagedAndNotedBeforeExit75) {
  Updating updating(kProgram);
  const UpdateManifest manifest = update::testing::Signed(Offer(kProgram), update::testing::ReadTestKey());
  EXPECT_EQ(updating.impl->FetchUpdate(manifest), kWorkerUpdateReady);
  EXPECT_EQ(ReadFile(updating.Note()), ToJson(manifest));
  const std::filesystem::path staged = updating.folder.path / "updates" / "9.1.0" / "quorvel_cli";
  EXPECT_EQ(ReadFile(staged), kProgram);
  EXPECT_EQ(update::testing::ModeOf(staged), 0755u);
  // Already staged: no second download.
  EXPECT_EQ(updating.impl->FetchUpdate(manifest), kWorkerUpdateReady);
  // Seen counts over both calls, so one request shows that the second call used the staged file.
  EXPECT_EQ(updating.server->Seen().size(), 1u);
  EXPECT_TRUE(updating.sink.Mentions("version 9.1.0 is already downloaded; exiting so the supervisor can install it"));
}

TEST(WorkerUpdate, OffersThatFailAreNotFollowedAndNotFetchedAgainAtOnce) {
  const update::testing::TestKey key = update::testing::ReadTestKey();
  struct Case {
    const char* name;
    UpdateManifest manifest;
    std::string served;
    const char* line;
    // Requests expected over both calls together: 0 when the manifest itself is refused, 1 when
    // the bytes have to arrive before they can be judged.
    int gets;
  };
  UpdateManifest changed = update::testing::Signed(Offer(kProgram), key);
  // Changed after signing: the hash and size still fit the served bytes, so the signature alone
  // can turn this offer down.
  changed.version = "9.2.0";
  const Case cases[] = {
      {"unsigned", Offer(kProgram), kProgram, "the update offered by the server is refused: the manifest is not signed",
       0},
      {"changed", changed, kProgram, "the update offered by the server is refused: the manifest's signature is not the release key's", 0},
      {"longer", update::testing::Signed(Offer(kProgram), key), kProgram + "x",
       "the downloaded update does not match its manifest (SHA-256 or size); discarded", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Updating updating(c.served);
    EXPECT_FALSE(updating.impl->FetchUpdate(c.manifest));
    EXPECT_TRUE(updating.sink.Mentions(c.line));
    EXPECT_FALSE(std::filesystem::exists(updating.Note()));
    EXPECT_FALSE(std::filesystem::exists(updating.folder.path / "updates" / c.manifest.version / "quorvel_cli"));
    // The next turn leaves it alone.
    EXPECT_FALSE(updating.impl->FetchUpdate(c.manifest));
    // Checked after the second call: a held-back offer is neither fetched nor logged again.
    EXPECT_EQ(updating.server->Seen().size(), static_cast<std::size_t>(c.gets));
    EXPECT_EQ(updating.sink.Count(c.line), 1u);
  }
}

TEST(WorkerUpdate, ANoteThatCannotBeWrittenGivesNoExit) {
  Updating updating(kProgram);
  const UpdateManifest manifest = update::testing::Signed(Offer(kProgram), update::testing::ReadTestKey());
  {
    // Non-zero just for the rename of ready.json, so the download succeeds and the note alone
    // fails.
    const platform::ScopedFailureHook failing([&](platform::SystemCall call, const std::filesystem::path& path) {
      return call == platform::SystemCall::Rename && path.filename() == "ready.json" ? 28 : 0;
    });
    EXPECT_FALSE(updating.impl->FetchUpdate(manifest));
  }
  EXPECT_TRUE(updating.sink.Mentions("version 9.1.0 is downloaded, but the note for the supervisor could not be written"));
  EXPECT_FALSE(std::filesystem::exists(updating.Note()));
  // The hook is gone by now, so this empty result comes from the worker holding the offer back,
  // not from a second failing rename.
  EXPECT_FALSE(updating.impl->FetchUpdate(manifest));
  EXPECT_EQ(updating.server->Seen().size(), 1u);
}

TEST(WorkerUpdate, AFeedUpdateExitsOnlyWithItsNoteInPlace) {
  for (const bool note_fails : {false, true}) {
    SCOPED_TRACE(note_fails);
    // Lends its folder and sink; the worker under test is built below, with no server or token.
    Updating updating(kProgram);
    const UpdateManifest manifest = update::testing::Signed(Offer(kProgram), update::testing::ReadTestKey());
    int calls = 0;
    WorkerSettings settings = SettingsFor({}, "", updating.folder.path, updating.sink);
    settings.auto_update = true;
    // Reports a staged version without writing a file, so the note is all that CheckInternet has
    // to put in place.
    settings.internet_updater = [&](const std::filesystem::path&) {
      ++calls;
      return InternetUpdateResult{manifest, "version 9.1.0 is staged"};
    };
    cluster::Worker worker(settings, {});
    cluster::Worker::Impl impl(worker);
    impl.state_folder = updating.folder.path;
    impl.check_internet_now.store(true);
    std::optional<int> code;
    {
      const platform::ScopedFailureHook failing([&](platform::SystemCall call, const std::filesystem::path& path) {
        return note_fails && call == platform::SystemCall::Rename && path.filename() == "ready.json" ? 28 : 0;
      });
      code = impl.CheckInternet();
    }
    EXPECT_EQ(calls, 1);
    // The int is wrapped because the conditional operator finds no common type for std::nullopt
    // and a plain int.
    EXPECT_EQ(code, note_fails ? std::nullopt : std::optional<int>(kWorkerUpdateReady));
    EXPECT_EQ(std::filesystem::exists(updating.Note()), !note_fails);
    if (note_fails) {
      EXPECT_TRUE(updating.sink.Mentions(
          "internet update: version 9.1.0 is staged, but the note for the supervisor could not be written"));
    }
  }
}

}  // namespace
}  // namespace router::cluster
