// The loopback TLS forwarder against a TLS peer on loopback with
// certificates made in-process: probe failures, the resend that asks for a
// new handshake on the same socket, the one connection it takes, and the
// refusal of another user's socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "qv/driver-oracle/testing/tls_peer.h"
#include "qv/driver-oracle/tls_forwarder.h"
#include "qv/tds/testing/certs.h"
#include "qv/testing/test_support.h"

namespace qvt_oracle {
namespace {

using qv::driver::oracle::testing::TlsPeer;
using qv::driver::oracle::testing::TlsPeerOptions;
namespace certs = qv::tds::testing;

int dial(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_n(int fd, std::size_t n) {
  std::string out;
  char buf[1024];
  while (out.size() < n) {
    ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (k <= 0) break;
    out.append(buf, static_cast<std::size_t>(k));
  }
  return out;
}

void send_all(int fd, const std::string& s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

const std::string kConnect = std::string(
    "\x00\x0c\x00\x00\x01\x00\x00\x00"
    "ABCD",
    12);

struct OracleTls : OracleFixture {
  certs::TestCert ca = certs::make_ca();
  certs::TestCert leaf = certs::make_leaf(ca, certs::LeafOptions{{"localhost"}, {"127.0.0.1"}});
  std::filesystem::path folder = qvtest::temp_dir("qv-oracle-tls");
  std::string ca_file = (folder / "ca.pem").string();

  void SetUp() override {
    OracleFixture::SetUp();
    qvtest::write_file(ca_file, ca.cert_pem);
  }
  TlsPeerOptions peer_options() { return TlsPeerOptions{leaf.cert_pem, leaf.key_pem}; }
  std::shared_ptr<const tls::TlsClientConfig> trust(bool verify = true) {
    auto c = verify ? tls::build_tls_client_config(tls::TlsVerify{ca_file})
                    : tls::build_tls_client_config(tls::TlsEncrypt{});
    EXPECT_TRUE(c);
    return *c;
  }
  Result<ForwarderEndpoint, AppError> start(std::uint16_t port, std::shared_ptr<const tls::TlsClientConfig> config,
                                            std::string host = "127.0.0.1") {
    return run(runtime, start_tls_forwarder(host, port, std::move(config), std::chrono::seconds(60)));
  }
  std::shared_ptr<ConnectionConfig> tls_config(std::uint16_t port, TlsMode mode) {
    auto c = config();
    c->host = "127.0.0.1";
    c->port = port;
    c->tls = std::move(mode);
    return c;
  }
};

TEST_F(OracleTls, AnUntrustedCertificateIsRefusedBeforeAnyClientCall) {
  TlsPeer peer(peer_options());
  auto opened = open(tls_config(peer.port(), TlsMode{TlsMode::Verify{std::nullopt}}));
  ASSERT_FALSE(opened);
  const auto& c = std::get<AppError::Connection>(opened.error().value);
  EXPECT_EQ(c.message.rfind("the server's certificate was refused: ", 0), 0u) << c.message;
  EXPECT_FALSE(c.retriable);
  EXPECT_TRUE(client->log().empty());
}

TEST_F(OracleTls, AServerThatDropsMidHandshakeIsRetriable) {
  auto options = peer_options();
  options.drop_mid_handshake = true;
  TlsPeer peer(options);
  auto opened = open(tls_config(peer.port(), TlsMode{TlsMode::Encrypt{}}));
  ASSERT_FALSE(opened);
  const auto& c = std::get<AppError::Connection>(opened.error().value);
  EXPECT_EQ(c.message.rfind("the server did not complete a TLS handshake: ", 0), 0u) << c.message;
  EXPECT_TRUE(c.retriable);
  EXPECT_TRUE(client->log().empty());
}

TEST_F(OracleTls, NothingListeningIsNothingAnswered) {
  qvtest::ClosedPort closed;
  auto started = start(closed.port, trust());
  ASSERT_FALSE(started);
  EXPECT_EQ(message(started.error()).rfind("nothing answered at this address: ", 0), 0u);
}

TEST_F(OracleTls, AServerDemandingAClientCertificateIsNamedForWhatItWants) {
  auto options = peer_options();
  options.demand_client_certificate = true;
  TlsPeer peer(options);
  auto started = start(peer.port(), trust(false));
  // The server judges the missing certificate after the client's side of
  // the handshake is done: the failure reaches the slot the connect reads.
  if (!started) {
    EXPECT_NE(message(started.error()).find("SSL_CLIENT_AUTHENTICATION = FALSE"), std::string::npos);
    return;
  }
  // The client waits for the server's word: the alert is what the forwarder reads.
  int fd = dial(started->port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_n(fd, 1), "");  // the forwarder ends
  ::close(fd);
  auto recorded = started->slot->read();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(message(*recorded),
            "the server asks for a certificate from this computer, and this connection has none to present: the server "
            "would need SSL_CLIENT_AUTHENTICATION = FALSE, and asks whenever it is not set");
  EXPECT_FALSE(std::get<AppError::Connection>(recorded->value).retriable);
}

TEST_F(OracleTls, AResendWithFlag8RenegotiatesOnTheSameConnection) {
  for (std::uint8_t flags : {std::uint8_t{0x08}, std::uint8_t{0x00}}) {
    auto options = peer_options();
    options.resend_flags = flags;
    TlsPeer peer(options);
    auto started = start(peer.port(), trust());
    ASSERT_TRUE(started) << message(started.error());
    EXPECT_EQ(started->host, "127.0.0.1");
    int fd = dial(started->port);
    ASSERT_GE(fd, 0);
    send_all(fd, kConnect);
    // The resend reaches the client byte for byte.
    EXPECT_EQ(read_n(fd, 8), TlsPeer::resend_packet(flags));
    send_all(fd, kConnect);
    EXPECT_EQ(read_n(fd, 10), TlsPeer::accept_packet());
    send_all(fd, "hello");
    EXPECT_EQ(read_n(fd, 5), "hello");
    // The listener took one connection and closed: a second one is refused.
    EXPECT_EQ(dial(started->port), -1);
    ::close(fd);
    EXPECT_EQ(peer.connections(), 1);
    // The probe's handshake carries the connection; 0x08 asks for one more.
    EXPECT_EQ(peer.handshakes(), flags ? 2 : 1) << int(flags);
    EXPECT_EQ(peer.packets(), (std::vector<std::string>{kConnect, kConnect}));
  }
}

TEST_F(OracleTls, AFailedRenegotiationIsRecorded) {
  auto options = peer_options();
  options.resend_flags = 0x08;
  options.drop_on_renegotiation = true;
  TlsPeer peer(options);
  auto started = start(peer.port(), trust());
  ASSERT_TRUE(started);
  int fd = dial(started->port);
  ASSERT_GE(fd, 0);
  send_all(fd, kConnect);
  EXPECT_EQ(read_n(fd, 1), "");
  ::close(fd);
  auto recorded = started->slot->read();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(message(*recorded).rfind("the server did not complete a TLS handshake: ", 0), 0u);
}

TEST_F(OracleTls, AnotherUsersSocketIsClosedAndListeningGoesOn) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can make a socket of another user here";
  TlsPeer peer(peer_options());
  auto started = start(peer.port(), trust());
  ASSERT_TRUE(started);
  std::uint16_t port = started->port;
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    int fd = dial(port);
    if (fd < 0) ::_exit(3);
    char b;
    // Closed by the forwarder: the read ends with nothing.
    ::_exit(::read(fd, &b, 1) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // This user's own connection is still taken.
  int fd = dial(port);
  ASSERT_GE(fd, 0);
  send_all(fd, kConnect);
  EXPECT_EQ(read_n(fd, 8), TlsPeer::resend_packet(0));
  ::close(fd);
}

}  // namespace
}  // namespace qvt_oracle
