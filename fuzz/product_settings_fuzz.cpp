// The settings text (settings.txt, a configuration's routing section, a
// job's settings) under arbitrary bytes, read over the built-in defaults as
// the desktop program reads settings.txt. The settings read are written and
// read again to the same settings, compared by their written text; so is the
// file the program saves, which leaves out the lines equal to the defaults.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/settings/app_config.h"
#include "app/settings/product_settings.h"
#include "fuzz_require.h"

namespace {

using router::app::ProductSettings;
using router::app::TextOrigin;
using router::fuzz::Require;

constexpr const char* kTarget = "settings round trip";

const std::string& Defaults() {
  static const std::string defaults = router::app::CurrentAppConfig().routing;
  return defaults;
}

std::string ReadOverDefaults(const std::string& text, TextOrigin origin, bool* clean = nullptr) {
  // The defaults are read once: reading them for each of the six reads of
  // an input was most of its cost.
  static const ProductSettings defaults = router::app::ProductSettingsFromDefaults(Defaults());
  ProductSettings settings = defaults;
  const router::app::SettingsLoadReport report = router::app::ReadProductSettingsText(text, settings, origin);
  if (clean != nullptr) *clean = report.unreadable_lines.empty();
  return router::app::ProductSettingsText(settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const TextOrigin origin : {TextOrigin::Local, TextOrigin::Remote}) {
    const std::string written = ReadOverDefaults(text, origin);
    bool clean = false;
    Require(ReadOverDefaults(written, origin, &clean) == written, kTarget,
            "the written text reads back to other settings");
    Require(clean, kTarget, "the written text has lines the reader refuses");
    const std::string saved = router::app::WithoutDefaults(written, Defaults());
    Require(ReadOverDefaults(saved, origin) == written, kTarget, "the saved file reads back to other settings");
  }
  return 0;
}
