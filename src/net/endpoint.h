#pragma once

// Places on the network as the system names them: an IPv4 host and a port,
// written and read as "[HOST:]PORT".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace router::net {

struct Endpoint {
  std::string host;        // a name or dotted IPv4; "" and "*" mean any address, "localhost" 127.0.0.1
  std::uint16_t port = 0;  // host byte order; 0 asks for a free port when binding

  // The host, a colon and the port ("127.0.0.1:8888", ":80"); every error
  // text about an endpoint ends with it.
  [[nodiscard]] std::string Str() const;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Reads "[HOST:]PORT": the last colon splits, so the host may hold further
// colons and brackets as they stand; a text without one takes
// `default_host`. The port is one or more ASCII digits up to 65535. Empty
// when the text is not valid or the host would be empty, so a caller that
// needs an explicit host passes an empty default host.
[[nodiscard]] std::optional<Endpoint> ParseEndpoint(std::string_view text, std::string_view default_host);

// Whether a host names this machine's loopback: "localhost" or an address
// of 127.0.0.0/8.
[[nodiscard]] bool IsLoopbackHost(std::string_view host);

}  // namespace router::net
