#include "net/tcp_socket.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace router::net {
namespace {

const Endpoint kAnyLoopbackPort{"127.0.0.1", 0};

Listener OpenListener() {
  Listener listener;
  std::string error;
  EXPECT_TRUE(listener.Open(kAnyLoopbackPort, &error)) << error;
  return listener;
}

// A loopback port on which nothing listens (it was just given back).
std::uint16_t ClosedPort() {
  Listener listener = OpenListener();
  return listener.Port();
}

struct Pair {
  Socket client;
  Socket server;
};

Pair ConnectedPair(Listener& listener) {
  std::string error;
  std::optional<Socket> client = Connect({"127.0.0.1", listener.Port()}, 2000, &error);
  EXPECT_TRUE(client.has_value()) << error;
  std::optional<Socket> server = listener.Accept(2000);
  EXPECT_TRUE(server.has_value());
  return {client ? std::move(*client) : Socket(), server ? std::move(*server) : Socket()};
}

TEST(TcpSocketTest, ListenerOnPortZeroReportsItsPortAndHoldsIt) {
  Listener listener = OpenListener();
  ASSERT_NE(listener.Port(), 0);
  Pair pair = ConnectedPair(listener);
  EXPECT_EQ(pair.client.Peer(), "127.0.0.1:" + std::to_string(listener.Port()));
  EXPECT_EQ(pair.server.Peer().rfind("127.0.0.1:", 0), 0u);

  Listener second;
  std::string error;
  const std::string port = std::to_string(listener.Port());
  EXPECT_FALSE(second.Open({"127.0.0.1", listener.Port()}, &error));
  EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + port + " (in use, or not an address of this machine)");
  // 192.0.2.1 is a documentation address, never one of this machine's.
  EXPECT_FALSE(second.Open({"192.0.2.1", 0}, &error));
  EXPECT_EQ(error, "cannot listen on 192.0.2.1:0 (in use, or not an address of this machine)");
}

TEST(TcpSocketTest, ConnectFailuresNameTheEndpoint) {
  const std::uint16_t port = ClosedPort();
  std::string error;
  EXPECT_FALSE(Connect({"127.0.0.1", port}, 2000, &error).has_value());
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(Connect({"no-such-host.invalid", 80}, 2000, &error).has_value());
  EXPECT_EQ(error, "cannot resolve no-such-host.invalid:80");
}

// A child started while the listener is open must not inherit it: once the
// parent closes it, the port can be taken again although the child lives.
TEST(TcpSocketTest, ChildProcessDoesNotHoldTheListeningPort) {
  Listener listener = OpenListener();
  const std::uint16_t port = listener.Port();
  // The pipe closes on exec: its end of file tells the parent that the
  // child has exec'd and so dropped every handle marked close-on-exec.
  int exec_seen[2];
  ASSERT_EQ(::pipe2(exec_seen, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    ::execv(program, argv);
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  char byte;
  while (::read(exec_seen[0], &byte, 1) > 0) {
  }
  ::close(exec_seen[0]);
  listener.Close();
  Listener again;
  std::string error;
  EXPECT_TRUE(again.Open({"127.0.0.1", port}, &error)) << error;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(TcpSocketTest, SendToClosedPeerFailsWithoutSignal) {
  Listener listener = OpenListener();
  Pair pair = ConnectedPair(listener);
  pair.server.Close();
  // With the default action a SIGPIPE would end this test program; the send
  // itself must not raise one.
  struct sigaction saved {};
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &fatal, &saved);
  const std::string block(64 * 1024, 'x');
  bool sent = true;
  for (int i = 0; i < 100 && sent; ++i) sent = pair.client.SendAll(block);
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_FALSE(sent);
  EXPECT_TRUE(pair.client.SendAll(""));
}

TEST(TcpSocketTest, ReceiveReportsCloseTimeOutAndData) {
  Listener listener = OpenListener();
  std::optional<Socket> none = listener.Accept(0);
  EXPECT_FALSE(none.has_value());
  Pair pair = ConnectedPair(listener);
  char buffer[16];
  pair.server.SetTimeouts(100);
  EXPECT_FALSE(pair.server.WaitReadable(0));
  EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer), -1);
  ASSERT_TRUE(pair.client.SendAll("abc"));
  EXPECT_TRUE(pair.server.WaitReadable(1000));
  EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer), 3);
  pair.client.Close();
  EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer), 0);
  EXPECT_FALSE(Socket().WaitReadable(-1));
  EXPECT_EQ(Socket().Peer(), "?");
}

// Assigning over a socket closes the one it held; its peer sees the end.
TEST(TcpSocketTest, MoveAssignmentClosesTheReplacedSocket) {
  Listener listener = OpenListener();
  Pair first = ConnectedPair(listener);
  Pair second = ConnectedPair(listener);
  first.server = std::move(second.server);
  EXPECT_FALSE(second.server.IsOpen());
  char buffer[4];
  first.client.SetTimeouts(2000);
  EXPECT_EQ(first.client.Receive(buffer, sizeof buffer), 0);
  ASSERT_TRUE(second.client.SendAll("x"));
  EXPECT_EQ(first.server.Receive(buffer, sizeof buffer), 1);
}

// What the server's stop relies on: after the receiving side is shut down
// a wait and a receive return at once, and the answer can still be sent.
TEST(TcpSocketTest, ShutDownReceivingEndsReadsButNotSends) {
  Listener listener = OpenListener();
  Pair pair = ConnectedPair(listener);
  pair.server.ShutDownReceiving();
  char buffer[4];
  EXPECT_TRUE(pair.server.WaitReadable(2000));
  EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer), 0);
  // Sending still works after only the receiving side ended.
  EXPECT_TRUE(pair.server.SendAll("ok"));
  pair.client.SetTimeouts(2000);
  EXPECT_EQ(pair.client.Receive(buffer, sizeof buffer), 2);
}

}  // namespace
}  // namespace router::net
