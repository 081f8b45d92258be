// The logging configuration string under arbitrary bytes: it is applied, or
// refused with std::invalid_argument, and nothing else.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "scrivel/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)scrivel::parse_config(text);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
