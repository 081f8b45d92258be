#pragma once

// What the targets of the cluster's HTTP handlers share: the test token
// they sign with, and an input read as lines (method, target, ...) and the
// body after them.

#include <cstddef>
#include <string>
#include <string_view>

#include "net/http_message.h"

namespace router::fuzz {

inline constexpr std::string_view kFuzzToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The text up to the next line feed, taken off the front with it.
inline std::string_view TakeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// A request from a method line, a target line and the rest as its body, as
// the HTTP server hands one over: path and query split at the first "?".
inline net::HttpRequest RequestFromLines(std::string_view& input) {
  net::HttpRequest request;
  request.method = std::string(TakeLine(input));
  const std::string_view target = TakeLine(input);
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  request.body = std::string(input);
  request.peer = "127.0.0.1:40000";
  return request;
}

}  // namespace router::fuzz
