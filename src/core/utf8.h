#pragma once

// UTF-8 as texts between processes must be: RFC 3629's forms only (no
// overlong sequence, no surrogate, nothing beyond U+10FFFF), and a way to
// show any bytes in such a text.

#include <cstddef>
#include <string>
#include <string_view>

namespace router {

// The length of the well-formed UTF-8 sequence at the start of `text`; 0
// when none starts there (or `text` is empty).
[[nodiscard]] std::size_t Utf8SequenceLength(std::string_view text);

// Whether every byte belongs to a well-formed UTF-8 sequence.
[[nodiscard]] bool IsUtf8(std::string_view text);

// The text with each byte that belongs to no well-formed sequence, and the
// zero byte, written as \xHH (upper-case digits): UTF-8 without a zero byte,
// which readers that insist on both take, showing what came.
[[nodiscard]] std::string Utf8Escaped(std::string_view text);

}  // namespace router
