// The reader of a receiver's seen-nonces file under arbitrary bytes: the
// input is the file as a crash, a full disk or another program may have
// left it. A cache reads it at its first request and never fails for it;
// the file it leaves holds whole records only; a request it takes is
// refused when played again, by it and by the cache of the next start,
// which reads the file the first one wrote.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "cluster/protocol/request_signing.h"
#include "fuzz_require.h"
#include "fuzz_scratch.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;

constexpr const char* kTarget = "seen nonces";
constexpr std::int64_t kNow = 1'767'000'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = router::fuzz::ScratchFolder("seen_nonces") / std::string(cluster::kNonceFileName);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::string first(32, 'a');
  const std::string second(32, 'b');
  cluster::NonceCache::Admission taken = cluster::NonceCache::Admission::Unrecorded;
  {
    cluster::NonceCache nonces(file);
    taken = nonces.Admit(kNow, first, kNow);
    // The file may hold the fingerprint of any pair: a new request is taken
    // or found taken before, never anything else.
    Require(taken == cluster::NonceCache::Admission::Fresh || taken == cluster::NonceCache::Admission::Replayed, kTarget,
            "a request of the receiver's own time is neither taken nor a replay");
    Require(nonces.Admit(kNow, first, kNow) == cluster::NonceCache::Admission::Replayed, kTarget,
            "a request taken is taken again");
    (void)nonces.Admit(kNow + 1, second, kNow + 1);
  }
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(file, error);
  Require(!error && bytes % 16 == 0, kTarget, "the file holds a part of a record");
  cluster::NonceCache restarted(file);
  Require(restarted.Admit(kNow, first, kNow + 2) == cluster::NonceCache::Admission::Replayed, kTarget,
          "a request taken before the restart is taken after it");
  Require(restarted.Admit(kNow + 1, second, kNow + 2) == cluster::NonceCache::Admission::Replayed, kTarget,
          "a request taken before the restart is taken after it");
  return 0;
}
