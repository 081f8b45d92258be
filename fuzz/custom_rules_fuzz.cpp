// The custom-rule (.kicad_dru) reader under arbitrary bytes, and the plain
// scan that names the rules of a file that is not read. Neither throws.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kicad/custom_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)router::kicad::ParseCustomRules(text, "fuzz.kicad_dru");
  (void)router::kicad::CustomRulesIssue(text, "fuzz.kicad_dru");
  return 0;
}
