// The shared helpers that give the tests' servers their ports: a port is the
// server's own only once its own process listens there, whoever else took
// the port first.
#include <gtest/gtest.h>

#include "qv/testing/test_support.h"

namespace {

// A server that takes its port from its command line and ends at once when
// the port is taken, as sshd does.
qvtest::Child listener_on(std::uint16_t port) {
  return qvtest::Child({"/usr/bin/python3", "-c",
                        "import socket, sys, time\n"
                        "s = socket.socket()\n"
                        "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                        "s.listen()\n"
                        "time.sleep(600)\n",
                        std::to_string(port)});
}

TEST(Ports, AListenerIsTheOneOfTheProcessThatHoldsIt) {
  qvtest::Child other = listener_on(0);  // started first: it inherits no socket of this test's
  std::uint16_t port = 0;
  const int fd = qvtest::listen_loopback(port);
  EXPECT_TRUE(qvtest::listens_on(getpid(), port));
  EXPECT_FALSE(qvtest::listens_on(other.pid, port)) << "a connection there would be answered, but not by it";
  ::close(fd);
  EXPECT_FALSE(qvtest::listens_on(getpid(), port));
  const qvtest::ClosedPort closed;
  EXPECT_FALSE(qvtest::listens_on(getpid(), closed.port)) << "bound, never listening";
}

// Listens on the loopback port as another program would: a socket no child
// of this test inherits.
int take(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

TEST(Ports, AServerThatLostItsPortToAnotherProgramIsStartedOnAFreshOne) {
  // Between the choice of the first port and the server's start, another
  // program takes it: a connection there is answered, by that program.
  int other = -1;
  std::uint16_t taken = 0;
  qvtest::Child server;
  const std::uint16_t port = qvtest::serve_on_free_port(server, [&](std::uint16_t p) {
    if (other < 0) other = take(taken = p);
    return listener_on(p);
  });
  ASSERT_NE(port, 0);
  EXPECT_NE(port, taken) << "the other program's listener answers there, not the server";
  EXPECT_TRUE(qvtest::listens_on(server.pid, port));
  EXPECT_TRUE(qvtest::listens_on(getpid(), taken));
  ::close(other);
}

TEST(Ports, AServerThatNeverGetsAPortEndsAfterTheAttemptsAllowed) {
  std::uint16_t held = 0;
  const int other = qvtest::listen_loopback(held, 8);
  int starts = 0;
  qvtest::Child server;
  const std::uint16_t port = qvtest::serve_on_free_port(
      server,
      [&](std::uint16_t) {
        ++starts;
        return listener_on(held);
      },
      3);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(starts, 3);
  EXPECT_LE(server.pid, 0);
  ::close(other);
}

}  // namespace
