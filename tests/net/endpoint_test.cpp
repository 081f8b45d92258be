#include "net/endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/host_addresses.h"
#include "net/resolve.h"

namespace router::net {
namespace {

TEST(EndpointTest, ParsesHostAndPortText) {
  struct Case {
    const char* text;
    const char* default_host;
    bool valid;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"8888", "127.0.0.1", true, "127.0.0.1", 8888},
      {"8888", "", false, "", 0},
      {"0.0.0.0:0", "", true, "0.0.0.0", 0},
      {"h:0080", "", true, "h", 80},
      {"h:65535", "", true, "h", 65535},
      {"h:65536", "", false, "", 0},
      {"h:99999999999", "", false, "", 0},
      {"a:b:80", "", true, "a:b", 80},
      {"[::1]:80", "", true, "[::1]", 80},
      {":80", "127.0.0.1", false, "", 0},
      {"h:", "127.0.0.1", false, "", 0},
      {"h:+80", "127.0.0.1", false, "", 0},
      {"h:80 ", "127.0.0.1", false, "", 0},
      {"h:8a0", "127.0.0.1", false, "", 0},
      {"", "127.0.0.1", false, "", 0},
      {"", "", false, "", 0},
  };
  for (const Case& c : cases) {
    const std::optional<Endpoint> parsed = ParseEndpoint(c.text, c.default_host);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text << " with default " << c.default_host;
    if (!c.valid) continue;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

TEST(EndpointTest, LoopbackHostsAreLocalhostAndTheWhole127Block) {
  struct Case {
    const char* host;
    bool loopback;
  };
  for (const Case& c : {Case{"localhost", true}, Case{"127.0.0.1", true}, Case{"127.1.2.3", true},
                        Case{"0.0.0.0", false}, Case{"", false}, Case{"192.168.1.20", false},
                        Case{"128.0.0.1", false}, Case{"localhost.example", false}}) {
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
  }
}

TEST(EndpointTest, WritesHostColonPort) {
  EXPECT_EQ((Endpoint{"127.0.0.1", 8888}).Str(), "127.0.0.1:8888");
  EXPECT_EQ((Endpoint{"", 80}).Str(), ":80");
  EXPECT_EQ((Endpoint{"h", 0}).Str(), "h:0");
}

std::string Dotted(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

// Which hosts reach the name service and which are settled without it: only
// the exact word "localhost" is taken as loopback without asking.
TEST(EndpointTest, ResolvesFixedWordsWithoutTheNameService) {
  std::vector<std::string> asked;
  const NameLookup lookup = [&](const std::string& host) -> std::optional<std::uint32_t> {
    asked.push_back(host);
    if (host == "LOCALHOST") return 0x7F000001u;
    return std::nullopt;
  };
  struct Case {
    const char* host;
    const char* address;  // nullptr: resolving fails
    bool asks;
  };
  const Case cases[] = {
      {"", "0.0.0.0", false},          {"*", "0.0.0.0", false},         {"0.0.0.0", "0.0.0.0", false},
      {"localhost", "127.0.0.1", false}, {"10.1.2.3", "10.1.2.3", false}, {"LOCALHOST", "127.0.0.1", true},
      {"[::1]", nullptr, true},
  };
  for (const Case& c : cases) {
    asked.clear();
    std::string error;
    const std::optional<sockaddr_in> address = ResolveWith(Endpoint{c.host, 80}, false, lookup, &error);
    EXPECT_EQ(asked.size(), c.asks ? 1u : 0u) << c.host;
    if (c.address == nullptr) {
      EXPECT_FALSE(address.has_value()) << c.host;
      EXPECT_EQ(error, std::string("cannot resolve ") + c.host + ":80");
      continue;
    }
    ASSERT_TRUE(address.has_value()) << c.host;
    EXPECT_EQ(Dotted(*address), c.address) << c.host;
    EXPECT_EQ(ntohs(address->sin_port), 80) << c.host;
  }
}

TEST(EndpointTest, BracketedIpv6TextFailsToResolveThroughTheSystem) {
  const std::optional<Endpoint> endpoint = ParseEndpoint("[::1]:80", "");
  ASSERT_TRUE(endpoint.has_value());
  std::string error;
  EXPECT_FALSE(Resolve(*endpoint, true, &error).has_value());
  EXPECT_EQ(error, "cannot resolve [::1]:80");
}

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

TEST(HostAddressesTest, BroadcastAndLocalListsFollowTheAdapters) {
  struct Case {
    const char* name;
    std::vector<AdapterAddress> adapters;
    std::vector<std::string> broadcast;
    std::vector<std::string> local;
  };
  const Case cases[] = {
      {"prefix 24", {{true, false, Ip(192, 168, 1, 7), 24}}, {"192.168.1.255", "255.255.255.255"}, {"192.168.1.7"}},
      {"prefix 32 has no broadcast", {{true, false, Ip(10, 0, 0, 5), 32}}, {"255.255.255.255"}, {"10.0.0.5"}},
      {"prefix 0 is listed once", {{true, false, Ip(10, 0, 0, 5), 0}}, {"255.255.255.255"}, {"10.0.0.5"}},
      {"one network, two adapters",
       {{true, false, Ip(192, 168, 1, 7), 24}, {true, false, Ip(192, 168, 1, 9), 24}, {true, false, Ip(10, 2, 3, 4), 8}},
       {"192.168.1.255", "10.255.255.255", "255.255.255.255"},
       {"192.168.1.7", "192.168.1.9", "10.2.3.4"}},
      {"down and loopback adapters give nothing",
       {{false, false, Ip(192, 168, 1, 7), 24}, {true, true, Ip(127, 0, 0, 1), 8}},
       {"255.255.255.255"},
       {}},
      {"no adapter", {}, {"255.255.255.255"}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<InterfaceAddress> interfaces = InterfaceAddressesOf(c.adapters);
    EXPECT_EQ(BroadcastAddressesOf(interfaces), c.broadcast) << c.name;
    EXPECT_EQ(LocalAddressesOf(interfaces), c.local) << c.name;
  }
}

// The system's own list never offers a loopback address.
TEST(HostAddressesTest, SystemListsLeaveLoopbackOut) {
  for (const std::string& address : LocalAddresses()) EXPECT_NE(address.rfind("127.", 0), 0u) << address;
  const std::vector<std::string> broadcast = BroadcastAddresses();
  ASSERT_FALSE(broadcast.empty());
  EXPECT_EQ(broadcast.back(), "255.255.255.255");
}

}  // namespace
}  // namespace router::net
