// TLS trust against an in-process OpenSSL server with certificates made here.
#include <qv/secrets/secret_text.h>
#include <qv/testing/test_support.h>

#include <qv/tunnel/tls.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace qv::tls;
using qvtest::TempDir;

namespace {

struct Cert {
  EVP_PKEY* key = nullptr;
  X509* x = nullptr;
  ~Cert() {
    X509_free(x);
    EVP_PKEY_free(key);
  }
};

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `cn`, issued by `issuer` (self-signed when null).
std::unique_ptr<Cert> make_cert(const char* cn, const Cert* issuer, bool ca, const char* san, long from_s, long to_s) {
  auto c = std::make_unique<Cert>();
  c->key = EVP_EC_gen("P-256");
  c->x = X509_new();
  X509_set_version(c->x, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(c->x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c->x), from_s);
  X509_gmtime_adj(X509_getm_notAfter(c->x), to_s);
  X509_set_pubkey(c->x, c->key);
  X509_NAME* name = X509_get_subject_name(c->x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(c->x, issuer ? X509_get_subject_name(issuer->x) : name);
  X509* iss = issuer ? issuer->x : c->x;
  if (ca) {
    add_ext(c->x, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c->x, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c->x, iss, NID_basic_constraints, "CA:FALSE");
    if (san) add_ext(c->x, iss, NID_subject_alt_name, san);
  }
  X509_sign(c->x, issuer ? issuer->key : c->key, EVP_sha256());
  return c;
}

std::string pem_of(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, n);
  BIO_free(b);
  return s;
}
std::string pem_of(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, n);
  BIO_free(b);
  return s;
}

// Serves one TLS connection: handshake, "hello", close.
struct TlsServer {
  int lfd = -1;
  std::uint16_t port = 0;
  std::thread th;
  TlsServer(const Cert& leaf, bool want_client_cert = false) {
    lfd = qvtest::listen_loopback(port);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, leaf.x);
    SSL_CTX_use_PrivateKey(ctx, leaf.key);
    if (want_client_cert) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    th = std::thread([this, ctx] {
      pollfd p{lfd, POLLIN, 0};
      if (poll(&p, 1, 5000) > 0) {
        int c = accept(lfd, nullptr, nullptr);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
          SSL_write(ssl, "hello", 5);
          SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(c);
      }
      SSL_CTX_free(ctx);
    });
  }
  ~TlsServer() {
    th.join();
    close(lfd);
  }
};

// Connects with the mode's configuration; answers "" or the worded failure.
std::string connect_with(const TlsMode& mode, std::uint16_t port, const std::string& host) {
  auto cfg = build_tls_client_config(mode);
  if (!cfg) return cfg.error().message;
  auto name = server_name_for_host(host);
  if (!name) return name.error().message;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
  SSL* ssl = static_cast<SSL*>(new_tls_connection(**cfg, *name));
  SSL_set_fd(ssl, fd);
  std::string out;
  int r = SSL_connect(ssl);
  if (r != 1) {
    out = describe_tls_failure(find_tls_error(ssl, r)).value_or(ConnectionError{"no TLS error found"}).message;
  } else {
    char buf[16];
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0)
      out = describe_tls_failure(find_tls_error(ssl, n)).value_or(ConnectionError{"no TLS error found"}).message;
    else if (std::string(buf, n) != "hello") out = "wrong greeting";
  }
  SSL_free(ssl);
  close(fd);
  return out;
}

struct Pki {
  TempDir dir{"pki"};
  std::unique_ptr<Cert> ca = make_cert("Test CA", nullptr, true, nullptr, -3600, 86400);
  std::unique_ptr<Cert> good = make_cert("localhost", ca.get(), false, "DNS:localhost,IP:127.0.0.1", -3600, 86400);
  std::unique_ptr<Cert> expired = make_cert("localhost", ca.get(), false, "DNS:localhost,IP:127.0.0.1", -7200, -3600);
  std::unique_ptr<Cert> names_only = make_cert("localhost", ca.get(), false, "DNS:localhost", -3600, 86400);
  std::string ca_file = (dir.path / "ca.pem").string();
  Pki() { qvtest::write_file(ca_file, pem_of(ca->x)); }
};

}  // namespace

TEST(TlsTrust, HandshakesByMode) {
  Pki pki;
  struct Case {
    const char* name;
    const Cert& leaf;
    TlsMode mode;
    std::string host;
    std::string want;
    bool client_cert = false;
  };
  const std::vector<Case> cases = {
      {"private CA by name", *pki.good, TlsVerify{pki.ca_file}, "localhost", ""},
      {"private CA by address", *pki.good, TlsVerify{pki.ca_file}, "127.0.0.1", ""},
      {"wrong name", *pki.good, TlsVerify{pki.ca_file}, "db.example",
       "the server's certificate was refused: hostname mismatch"},
      {"address not in the certificate", *pki.names_only, TlsVerify{pki.ca_file}, "127.0.0.1",
       "the server's certificate was refused: IP address mismatch"},
      {"expired", *pki.expired, TlsVerify{pki.ca_file}, "localhost",
       "the server's certificate was refused: certificate has expired"},
      {"private CA against the machine's store", *pki.good, TlsVerify{std::nullopt}, "localhost",
       "the server's certificate was refused: unable to get local issuer certificate"},
      {"encrypt takes an expired certificate", *pki.expired, TlsEncrypt{}, "localhost", ""},
      {"encrypt takes another name", *pki.good, TlsEncrypt{}, "db.example", ""},
      {"server wants a client certificate", *pki.good, TlsVerify{pki.ca_file}, "localhost",
       "the server asks for a certificate from this computer, and this connection has none to present", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.leaf, c.client_cert);
    EXPECT_EQ(c.want, connect_with(c.mode, server.port, c.host));
  }
}

TEST(TlsTrust, OffGivesNoConfiguration) {
  auto cfg = build_tls_client_config(TlsOff{});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(nullptr, *cfg);
  EXPECT_EQ(TlsPathForm::Level::Off, tls_path_form(TlsOff{})->level);
  EXPECT_EQ(TlsPathForm::Level::Encrypt, tls_path_form(TlsEncrypt{})->level);
  auto machine = tls_path_form(TlsVerify{});
  ASSERT_TRUE(machine.ok()) << machine.error().message;
  EXPECT_FALSE(machine->ca_file.empty());
}

TEST(TlsTrust, CaFiles) {
  Pki pki;
  auto other = make_cert("Other CA", nullptr, true, nullptr, -3600, 86400);
  const std::string unreadable = "encryption cannot be set up: the CA file cannot be read as certificates";
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: no file
    std::size_t certs;                    // 0: refused
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, 0},
      {"empty", "", 0},
      {"a key only", pem_of(pki.ca->key), 0},
      {"malformed", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", 0},
      {"a key and two certificates", pem_of(pki.ca->key) + pem_of(pki.ca->x) + pem_of(other->x), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp("ca");
    auto path = (tmp.path / "ca.pem").string();
    if (c.contents) qvtest::write_file(path, *c.contents);
    auto r = read_ca_file(path);
    if (c.certs == 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(unreadable, r.error().message);
      EXPECT_FALSE(r.error().retriable);
      EXPECT_EQ(unreadable, build_tls_client_config(TlsVerify{path}).error().message);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(c.certs, r->size());
      EXPECT_TRUE(build_tls_client_config(TlsVerify{path}).ok());
    }
  }
  auto roots = load_machine_roots();
  ASSERT_TRUE(roots.ok()) << roots.error().message;
  EXPECT_FALSE(roots->empty());
}

TEST(TlsTrust, ServerNames) {
  struct Case {
    const char* host;
    bool ok;
    bool address;
  };
  const Case cases[] = {
      {"db.example.com", true, false}, {"localhost", true, false}, {"my_host", true, false},
      {"127.0.0.1", true, true},       {"::1", true, true},        {"fe80::1", true, true},
      {"with space", false, false},    {"", false, false},         {"-bad.example", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = server_name_for_host(c.host);
    ASSERT_EQ(c.ok, r.ok());
    if (c.ok) EXPECT_EQ(c.address, r->is_address);
    else EXPECT_EQ("encryption cannot be set up: the host is not a name a certificate can carry", r.error().message);
  }
  EXPECT_FALSE(describe_tls_failure(std::nullopt).has_value());
}

TEST(TlsTrust, FailuresToldOnlyAsText) {
  auto refused = describe_tls_failure_text(
      "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:5: Ssl handshake failed: "
      "SSL_ERROR_SSL: error:0A000086:SSL routines::certificate verify failed");
  ASSERT_TRUE(refused);
  EXPECT_EQ(
      refused->message,
      "the server's certificate was refused: SSL_ERROR_SSL: error:0A000086:SSL routines::certificate verify failed");
  EXPECT_FALSE(refused->retriable);
  auto cut = describe_tls_failure_text(
      "Ssl handshake failed: SSL_ERROR_SSL: error:0A00010B:SSL routines::wrong version number");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->message.rfind("the server did not complete a TLS handshake: ", 0), 0u);
  auto client = describe_tls_failure_text("Ssl handshake failed: tlsv13 alert certificate required");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->message,
            "the server asks for a certificate from this computer, and this connection has none to present");
  EXPECT_FALSE(describe_tls_failure_text("failed to connect to all addresses; last error: Connection refused"));
}
