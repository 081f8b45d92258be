// The project (.kicad_pro) reader under arbitrary bytes, then net-class
// resolution: every pattern and assignment of the file is tried against a
// few usual net names and against every name and pattern the file holds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kicad/kicad_project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const router::kicad::ProjectReadResult result = router::kicad::ParseProjectRules(text, "fuzz.kicad_pro");
  if (!result.rules) return 0;
  const router::kicad::ProjectRules& rules = *result.rules;

  std::vector<std::string> names = {"", "GND", "/VCC", "Net-(U1-Pad1)", "*", "a.b"};
  for (const router::kicad::NetClassPattern& entry : rules.netclass_patterns) names.push_back(entry.pattern);
  for (const auto& [net, netclass] : rules.netclass_assignments) names.push_back(net);
  for (const std::string& name : names) (void)router::kicad::ResolveNetClass(rules, name);
  return 0;
}
