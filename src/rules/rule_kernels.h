#pragma once

// The rule kernels: the fixed vocabulary of the rule system. Each kernel
// names a kind of rule the router knows, whether its rules are hard or
// weighted, the parameters a rule of it may set (each with its unit and the
// direction in which a change makes the rule stricter) and the finding codes
// under which the router reports it.
//
// The catalogue is built once, on first use, safely against concurrent first
// callers, and never changes afterwards: every lookup may run on any thread.
// Names compare byte for byte (case matters, nothing is trimmed), and the
// pointers handed out stay valid until the program ends.

#include <cstdint>
#include <string_view>
#include <vector>

namespace router::rules {

// A rule that must hold (0), or a preference that may carry a weight (1).
enum class RuleKind : std::int32_t { hard = 0, weighted = 1 };

// "hard" for hard; "weighted" for every other value.
[[nodiscard]] std::string_view RuleKindName(RuleKind kind);

// The unit of a kernel parameter, and the unit tag of a parameter value.
enum class ParameterUnit : std::int32_t {
  length = 0,  // nanometres, signed 64-bit
  count = 1,   // a whole number
  flag = 2,    // true or false
  name = 3,    // one text
  coords = 4,  // flat x0, y0, x1, y1, ... in nanometres
  names = 5,   // a list of texts
};

// "length", "count", "flag", "name", "coords", "names"; "count" above 5.
[[nodiscard]] std::string_view ParameterUnitName(ParameterUnit unit);

// The direction in which a change of a parameter makes its rule stricter.
enum class Strictness : std::int32_t {
  exact = 0,                // no change counts as stricter
  larger_is_stricter = 1,   // a larger number
  smaller_is_stricter = 2,  // a smaller number
  false_is_stricter = 3,    // the flag false
  true_is_stricter = 4,     // the flag true
  preference = 5,           // every change
};

// "exact", "larger is stricter", "smaller is stricter", "false is stricter",
// "true is stricter", "preference"; "preference" above 4.
[[nodiscard]] std::string_view StrictnessName(Strictness strictness);

struct ParameterSchema {
  std::string_view name;
  ParameterUnit unit = ParameterUnit::length;
  Strictness strictness = Strictness::exact;
};

struct KernelSchema {
  std::string_view name;
  RuleKind kind = RuleKind::hard;
  std::vector<ParameterSchema> parameters;
  std::vector<std::string_view> codes;  // finding codes
};

// The 74 kernels in catalogue order: 31 hard, then 43 weighted.
[[nodiscard]] const std::vector<KernelSchema>& Kernels();

// The kernel of that exact name, or null.
[[nodiscard]] const KernelSchema* FindKernel(std::string_view name);

// The first kernel, in catalogue order, that lists the finding code, or null.
[[nodiscard]] const KernelSchema* FindKernelForCode(std::string_view code);

// The kernel's parameter of that exact name, or null.
[[nodiscard]] const ParameterSchema* FindParameter(const KernelSchema& kernel, std::string_view name);

}  // namespace router::rules
