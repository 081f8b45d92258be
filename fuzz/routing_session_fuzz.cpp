// The routing session file under arbitrary bytes, copied into a folder of
// the target's own. Either Open refuses it, with a message, and leaves it
// byte for byte as it was with nothing beside it; or it opens, every state
// it lists reads back by its id, and a state added reads back too.

#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/records/routing_session.h"
#include "fuzz_require.h"
#include "fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

// Each input is written to one fixed scratch path and opened there as a session. A null session
// leads to a comparison of the file with the input, an opened one to CheckOpened. Inputs share
// that path, so the database and its side files are removed before the write and again once the
// session is gone.
constexpr const char* kTarget = "routing session file";
constexpr const char* kSideSuffixes[] = {"-wal", "-shm", "-journal"};

// The path is built at the first call and kept, so later inputs get the same folder and file name.
const fs::path& SessionPath() {
  static const fs::path path = router::fuzz::ScratchFolder("routing_session") / "board.session.sqlite";
  return path;
}

// The error_code overloads keep a missing file, the usual case for the side files, from throwing.
void RemoveSessionFiles(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  for (const char* suffix : kSideSuffixes) fs::remove(path.string() + suffix, ignored);
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// AddState may report that the state existed already, since the input can hold the same copper.
// Its copper must match either way, but its stage may then be another, so "fuzz" is only required
// of a new state.
void CheckOpened(router::app::RoutingSession& session) {
  using router::fuzz::Require;
  const std::vector<router::app::SessionState> states = session.States();
  for (const router::app::SessionState& state : states) {
    const std::optional<router::app::SessionState> read = session.State(state.id);
    Require(read.has_value(), kTarget, "a listed state is not found by its id");
    Require(*read == state, kTarget, "a listed state reads back otherwise by its id");
    Require(session.Copper(state.id).has_value(), kTarget, "a listed state has no copper by its id");
  }
  const auto [id, existed] = session.AddState("T 0 0 100 0 250 F.Cu 1\n", std::nullopt, "fuzz", 0, 0, "");
  const std::optional<router::app::SessionState> added = session.State(id);
  Require(added.has_value(), kTarget, "an added state is not found by its id");
  Require(session.Copper(id) == "T 0 0 100 0 250 F.Cu 1\n", kTarget, "an added state reads back other copper");
  Require(existed || added->stage == "fuzz", kTarget, "a new state reads back another stage");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using router::fuzz::Require;
  const fs::path& path = SessionPath();
  RemoveSessionFiles(path);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    // The inner scope closes the stream, so the bytes are flushed to the file before Open reads
    // it.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Require(static_cast<bool>(out), kTarget, "the fuzzed copy could not be written");
  }

  std::string error;
  std::unique_ptr<router::app::RoutingSession> session = router::app::RoutingSession::Open(path, error);
  if (!session) {
    Require(!error.empty(), kTarget, "a refused file has no message");
    Require(FileBytes(path) == bytes, kTarget, "a refused file was changed");
    for (const char* suffix : kSideSuffixes) {
      Require(!fs::exists(path.string() + suffix), kTarget, "a refused file was left with a file beside it");
    }
  } else {
    // An SQLite error during the checks becomes a failed requirement carrying SQLite's own text.
    try {
      CheckOpened(*session);
    } catch (const SQLite::Exception& failure) {
      Require(false, kTarget, failure.what());
    }
  }
  // The session is destroyed first, so the files are not removed while it still holds them.
  session.reset();
  RemoveSessionFiles(path);
  return 0;
}
