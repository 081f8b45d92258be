/*
 * Validates and escapes UTF-8 one sequence at a time. The lead byte gives the length, the
 * continuation bytes are folded into a code point, and that value is range-checked last. Both
 * whole-text functions advance by the resulting length and treat 0 as a bad byte.
 */
#include "core/utf8.h"

#include <cstdint>

namespace router {
namespace {

// How long a sequence whose first byte is `lead` is; 0 when no sequence
// starts with it.
std::size_t LengthFromLead(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and leads above F4 only values beyond U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = LengthFromLead(lead);
  if (length == 0 || length > text.size()) return 0;
  // The mask keeps the lead's payload bits: for E2 82 AC it leaves 2, which the loop extends to
  // 0x82 and then 0x20AC.
  std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Utf8Escaped(std::string_view text) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text.substr(at));
    if (length == 0 || text[at] == '\0') {
      const auto byte = static_cast<unsigned char>(text[at]);
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xF];
      // Skips a single byte, so a valid sequence right after a bad byte is still kept whole.
      ++at;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  return shown;
}

}  // namespace router
