// The JSON reader and writer under arbitrary bytes: whatever the reader
// accepts, the writer writes as text that the reader accepts again and that
// writes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "json round trip: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<router::json::Value> first = router::json::ParseDocument(text, &error);
  if (!first) {
    Require(!error.empty(), "a refused document has no message");
    return 0;
  }
  const std::string written = router::json::Write(*first);
  const std::optional<router::json::Value> second = router::json::ParseDocument(written, &error);
  Require(second.has_value(), "the written text is refused");
  Require(router::json::Write(*second) == written, "the text read back writes differently");
  return 0;
}
