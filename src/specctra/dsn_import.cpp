#include "specctra/dsn_import.h"

namespace router::specctra {

bool ImportReport::Blocked() const { return !diagnostics.empty() || capabilities.Blocked(); }

bool ImportReport::HasDiagnostic(std::string_view code) const {
  for (const Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.code == code) return true;
  }
  return false;
}

}  // namespace router::specctra
