#include "net/endpoint.h"

namespace router::net {

std::string Endpoint::Str() const { return host + ":" + std::to_string(port); }

std::optional<Endpoint> ParseEndpoint(std::string_view text, std::string_view default_host) {
  const std::size_t colon = text.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? default_host : text.substr(0, colon);
  const std::string_view digits = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (host.empty() || digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Stopping as soon as the value passes the limit keeps the sum from
    // wrapping for texts like 99999999999.
    if (port > 65535) return std::nullopt;
  }
  return Endpoint{std::string(host), static_cast<std::uint16_t>(port)};
}

bool IsLoopbackHost(std::string_view host) { return host == "localhost" || host.starts_with("127."); }

}  // namespace router::net
