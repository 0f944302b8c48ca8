#include <netinet/in.h>
#include <openssl/pem.h>
#include <signal.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kafka_fixture.h"
#include "qv/broker_kafka/messages.h"
#include "qv/tds/testing/certs.h"
#include "qv/testing/test_support.h"

namespace qv::broker_kafka {
namespace {

// A TLS server on loopback with a certificate for "localhost" signed by a
// CA of its own: it answers handshakes, one connection at a time, and
// nothing else.
class TlsListener {
 public:
  TlsListener() {
    ::signal(SIGPIPE, SIG_IGN);  // the client may hang up while this side writes
    ca_ = tds::testing::make_ca();
    auto leaf = tds::testing::make_leaf(ca_, {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(leaf.cert_pem.data(), static_cast<int>(leaf.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO* kb = BIO_new_mem_buf(leaf.key_pem.data(), static_cast<int>(leaf.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
    fd_ = qvtest::listen_loopback(port, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0 || stopping_) {
          if (c >= 0) ::close(c);
          return;
        }
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(c);
      }
    });
  }
  ~TlsListener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string ca_file() {
    auto dir = qvtest::temp_dir("kafka-tls");
    auto path = dir / "ca.pem";
    qvtest::write_file(path, ca_.cert_pem);
    return path.string();
  }

  std::uint16_t port = 0;

 private:
  tds::testing::TestCert ca_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(KafkaTest, TheTlsCheckRefusesAnUntrustedCertificateBeforeTheClient) {
  TlsListener listener;
  std::uint16_t refused_port = 0;
  const int closed = qvtest::bind_loopback(refused_port);  // refuses TCP
  // Verified against the machine's store: the test CA is not in it. The
  // first endpoint refuses TCP and is passed over.
  auto opened = open({{"127.0.0.1", refused_port}, {"localhost", listener.port}}, std::chrono::seconds(5),
                     TlsMode{TlsMode::Verify{}});
  ::close(closed);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(message_of(opened.error()).starts_with(kCertificateRefusedText)) << message_of(opened.error());
  EXPECT_FALSE(retriable(opened.error()));
}

TEST_F(KafkaTest, APassedTlsCheckLeavesTheRestToTheClient) {
  TlsListener listener;
  // The CA is trusted, so the handshake passes; the listener speaks no
  // Kafka, so what ends the open is the time allowed.
  auto opened =
      open({{"localhost", listener.port}}, std::chrono::seconds(1), TlsMode{TlsMode::Verify{listener.ca_file()}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(message_of(opened.error()), kDeadlineText);
}

TEST_F(KafkaTest, APeerThatHangsUpInTheHandshakeIsRetriable) {
  std::uint16_t port = 0;
  const int fd = qvtest::listen_loopback(port, 8);
  std::thread hangup([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
  });
  auto opened = open({{"127.0.0.1", port}}, std::chrono::seconds(5), TlsMode{TlsMode::Encrypt{}});
  hangup.join();
  ::close(fd);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(message_of(opened.error()).starts_with(kNoHandshakeText)) << message_of(opened.error());
  EXPECT_TRUE(retriable(opened.error()));
}

}  // namespace
}  // namespace qv::broker_kafka
