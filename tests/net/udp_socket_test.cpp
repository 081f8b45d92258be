/*
 * Checks binding, reopening, sending and receiving of UDP sockets on 127.0.0.1. The sockets bind
 * to port 0 and read back the port the system chose, so tests running side by side do not collide.
 * Datagrams are queued by the kernel, which lets one thread send first and receive afterwards.
 */
#include "net/udp_socket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "unused_ports.h"

namespace router::net {
namespace {

// Datagrams between sockets on loopback; nothing here broadcasts.
constexpr std::int32_t kArrivalMs = 5000;

// The iterator's own handle on the folder is counted too. It adds one to each count, so compare
// counts with each other and do not read one as an exact number.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

UdpSocket OpenOnLoopback() {
  UdpSocket socket;
  std::string error;
  EXPECT_TRUE(socket.Open({"127.0.0.1", 0}, &error)) << error;
  return socket;
}

TEST(UdpSocketTest, BindsAChosenPortThatOtherSocketsMayShare) {
  std::string error;
  UdpSocket first = OpenOnLoopback();
  UdpSocket second;
  EXPECT_TRUE(second.Open({"127.0.0.1", first.Port()}, &error)) << error;
  EXPECT_EQ(second.Port(), first.Port());
}

TEST(UdpSocketTest, AFailedOpenLeavesTheObjectClosed) {
  // Starting from an open socket shows that a failed Open also gives up the socket held before,
  // instead of falling back to it.
  UdpSocket socket = OpenOnLoopback();
  std::string error;
  // 192.0.2.1 is a documentation address, never one of this machine's.
  EXPECT_FALSE(socket.Open({"192.0.2.1", 0}, &error));
  EXPECT_EQ(error, "cannot bind UDP 192.0.2.1:0");
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(socket.Port(), 0);
  EXPECT_FALSE(socket.Open({"[::1]", 0}, &error));
  EXPECT_EQ(error, "cannot resolve [::1]:0");
}

TEST(UdpSocketTest, ReopeningClosesTheSocketItHeld) {
  UdpSocket socket = OpenOnLoopback();
  const std::size_t held = OpenDescriptors();
  std::string error;
  // If a reopening kept the old socket, three rounds would leave the count at held + 3.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(socket.Open({"127.0.0.1", 0}, &error)) << error;
  EXPECT_EQ(OpenDescriptors(), held);
  socket.Close();
  EXPECT_EQ(OpenDescriptors(), held - 1);
}

TEST(UdpSocketTest, DeliversWholeDatagramsWithTheirSender) {
  UdpSocket receiver = OpenOnLoopback();
  UdpSocket sender = OpenOnLoopback();
  const Endpoint to{"localhost", receiver.Port()};
  std::string largest(UdpSocket::kMaxDatagramBytes, 'x');
  largest[7] = '\0';  // any bytes pass
  struct Case {
    std::string payload;
    bool handed_over;
  };
  // SendTo succeeds for each case; handed_over tells what the receiver does with it. The empty
  // text and the 60000 bytes both fit a UDP datagram and are sent, yet Receive returns nothing for
  // them.
  const Case cases[] = {
      {"{\"discover\":1}", true},
      {largest, true},
      {std::string(UdpSocket::kMaxDatagramBytes + 1, 'y'), false},  // too long: dropped whole, not cut
      {"", false},
      {std::string(60000, 'z'), false},
      {"after", true},  // what follows a dropped datagram still arrives
  };
  for (const Case& c : cases) ASSERT_TRUE(sender.SendTo(to, c.payload)) << c.payload.size();
  // Relies on loopback keeping the order, so that each Receive answers the case at the same place.
  // A dropped datagram uses up one call, which returns nothing instead of moving on to the next.
  for (const Case& c : cases) {
    const std::optional<UdpSocket::Datagram> got = receiver.Receive(kArrivalMs);
    ASSERT_EQ(got.has_value(), c.handed_over) << c.payload.size();
    if (!got) continue;
    EXPECT_EQ(got->text, c.payload);
    EXPECT_EQ(got->sender, "127.0.0.1");
    EXPECT_EQ(got->sender_port, sender.Port());
  }
  EXPECT_FALSE(receiver.Receive(0).has_value());  // nothing queued: nothing, at once
}

TEST(UdpSocketTest, SendingFailsWhenClosedUnresolvedOrTooLong) {
  UdpSocket socket;
  EXPECT_FALSE(socket.SendTo({"127.0.0.1", test::UnusedUdpPort()}, "x"));
  EXPECT_FALSE(socket.Receive(0).has_value());
  socket = OpenOnLoopback();
  // The number is kept because Port() gives 0 after Close, and the last send must fail for the
  // closed socket, not for a bad port.
  const std::uint16_t port = socket.Port();
  EXPECT_FALSE(socket.SendTo({"[::1]", port}, "x"));
  EXPECT_FALSE(socket.SendTo({"127.0.0.1", port}, std::string(70000, 'x')));  // above the largest IPv4 datagram
  socket.Close();
  EXPECT_EQ(socket.Port(), 0);
  EXPECT_FALSE(socket.SendTo({"127.0.0.1", port}, "x"));
  EXPECT_FALSE(socket.Receive(0).has_value());
}

}  // namespace
}  // namespace router::net
