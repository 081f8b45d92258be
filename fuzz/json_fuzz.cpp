// The JSON reader and writer under arbitrary bytes: whatever the reader
// accepts, the writer writes as text that the reader accepts again and that
// writes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using router::fuzz::Require;
  constexpr const char* kTarget = "json round trip";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<router::json::Value> first = router::json::ParseDocument(text, &error);
  if (!first) {
    Require(!error.empty(), kTarget, "a refused document has no message");
    return 0;
  }
  const std::string written = router::json::Write(*first);
  const std::optional<router::json::Value> second = router::json::ParseDocument(written, &error);
  Require(second.has_value(), kTarget, "the written text is refused");
  Require(router::json::Write(*second) == written, kTarget, "the text read back writes differently");
  return 0;
}
