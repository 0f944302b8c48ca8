// Opening against the scripted server: schemes and TLS, the Handshake's
// authorization, its answers and failures, and peers that never answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "flight_fixture.h"

namespace qvt_flight {
namespace {

using Tls = fl::Server::Tls;

TEST_F(FlightTest, HandshakeSendsBasicAndLaterCallsCarryTheToken) {
  fl::Script s;
  add_statement(s, "select n", {"rows-600.arrows"});
  serve(std::move(s));
  Open o;
  o.user = "";
  auto& c = open(o);
  auto hs = calls_of("Handshake");
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].authorization, "Basic Og==");
  auto out = query(c, "select n");
  ASSERT_FALSE(out.error) << message_of(*out.error);
  for (const auto& call : server_->calls())
    if (call.method != "Handshake") EXPECT_EQ(call.authorization, "Bearer tok-1") << call.method;
}

TEST_F(FlightTest, NoTokenMeansNoAuthorizationLater) {
  fl::Script s;
  s.reply_authorization.reset();
  add_statement(s, "select n", {"rows-600.arrows"});
  serve(std::move(s));
  auto& c = open({.user = "ann", .password = std::string("pw")});
  EXPECT_EQ(calls_of("Handshake").at(0).authorization, "Basic YW5uOnB3");
  ASSERT_FALSE(query(c, "select n").error);
  EXPECT_FALSE(calls_of("GetFlightInfo").at(0).authorization.has_value());
}

TEST_F(FlightTest, HandshakeAnswersThatFail) {
  struct Case {
    std::function<void(fl::Script&)> script;
    std::string kind;  // "password", "retry", "final"
  };
  const Case cases[] = {
      {[](fl::Script& s) { s.reply_authorization = "bearer x"; }, "final"},
      {[](fl::Script& s) { s.handshake_replies = 2; }, "final"},
      {[](fl::Script& s) {
         s.handshake_failure = fl::Status{16, "who are you"};
       },
       "password"},
      {[](fl::Script& s) {
         s.handshake_failure = fl::Status{7, "not you"};
       },
       "password"},
      {[](fl::Script& s) {
         s.handshake_failure = fl::Status{14, "busy"};
       },
       "retry"},
      {[](fl::Script& s) {
         s.handshake_failure = fl::Status{5, "no such"};
       },
       "final"},
  };
  for (const auto& c : cases) {
    fl::Script s;
    c.script(s);
    serve(std::move(s));
    auto r = open_raw({});
    ASSERT_FALSE(r) << c.kind;
    if (c.kind == "password") {
      EXPECT_TRUE(as<AppError::PasswordNeeded>(r.error())) << message_of(r.error());
    } else {
      auto* conn = as<AppError::Connection>(r.error());
      ASSERT_TRUE(conn) << message_of(r.error());
      EXPECT_EQ(conn->retriable, c.kind == "retry") << conn->message;
    }
  }
  // No replies at all is no failure.
  fl::Script none;
  none.handshake_replies = 0;
  serve(std::move(none));
  EXPECT_TRUE(open_raw({}));
}

TEST_F(FlightTest, PlaintextHostWithVerifyNeverDials) {
  serve(fl::Script{});
  auto r = open_raw({.host = "Http://127.0.0.1", .tls = TlsMode{TlsMode::Verify{}}});
  ASSERT_FALSE(r);
  auto* c = as<AppError::Connection>(r.error());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message, "the host says plaintext and this connection is set to encrypt; take one of them away");
  EXPECT_FALSE(c->retriable);
  EXPECT_TRUE(server_->calls().empty());
}

TEST_F(FlightTest, PasswordNeverTravelsInTheClearBeyondThisMachine) {
  auto r = open_raw({.host = "flight.invalid", .port = 31337, .password = std::string("s3cret")});
  ASSERT_FALSE(r);
  auto* c = as<AppError::Connection>(r.error());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message,
            "this connection sends a password and its address is not encrypted; turn encryption on or use https://");
  EXPECT_FALSE(c->retriable);
}

TEST_F(FlightTest, EncryptedHostThatIsNoNameFailsBeforeDialling) {
  serve(fl::Script{});
  auto r = open_raw({.host = "a..b", .tls = TlsMode{TlsMode::Encrypt{}}});
  ASSERT_FALSE(r);
  auto* c = as<AppError::Connection>(r.error());
  ASSERT_TRUE(c) << message_of(r.error());
  EXPECT_EQ(c->message, "nothing answered on that address: invalid dns name");
  EXPECT_TRUE(server_->calls().empty());
}

TEST_F(FlightTest, DoubledPortIsNoAddress) {
  auto r = open_raw({.host = "flightsrv:443", .port = 443});
  ASSERT_FALSE(r);
  auto* c = as<AppError::Connection>(r.error());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message.rfind("that host and port do not make an address: http://flightsrv:443:443 -- ", 0), 0u);
}

TEST_F(FlightTest, TunnelIsRefused) {
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->kind = DbKind::Flightsql;
  cfg->host = "flightsrv";
  ConnectRequest req;
  req.config = cfg;
  Transport t;
  auto r = run(driver_->open_connection(req, std::move(t)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::tunnel("this driver builds an HTTP/2 channel from a URI and cannot be given a "
                                        "tunnelled stream"));
}

TEST_F(FlightTest, EncryptAcceptsAnyCertificateOnIpv6) {
  serve(fl::Script{}, Tls::On, "::1");
  auto& c = open({.host = "[::1]", .tls = TlsMode{TlsMode::Encrypt{}}});
  EXPECT_FALSE(c.is_closed());
  EXPECT_EQ(calls_of("Handshake").size(), 1u);
}

TEST_F(FlightTest, VerifyChecksTheBareAddressAgainstTheCaFile) {
  serve(fl::Script{}, Tls::On, "::1");
  // The certificate names ::1, which the name without brackets must match.
  open({.host = "grpc+tls://[::1]", .tls = TlsMode{TlsMode::Verify{server_->ca_file()}}});
  EXPECT_EQ(calls_of("Handshake").size(), 1u);
}

TEST_F(FlightTest, VerifyAgainstTheMachineStoreRefusesATestCertificate) {
  serve(fl::Script{}, Tls::On);
  auto r = open_raw({.tls = TlsMode{TlsMode::Verify{}}});
  ASSERT_FALSE(r);
  auto* c = as<AppError::Connection>(r.error());
  ASSERT_TRUE(c) << message_of(r.error());
  EXPECT_EQ(c->message.rfind("the server's certificate was refused: ", 0), 0u) << c->message;
  EXPECT_FALSE(c->retriable);
  EXPECT_TRUE(calls_of("Handshake").empty());
}

TEST_F(FlightTest, CapitalTlsPrefixWithTlsOffUsesGrpcsOwnTls) {
  serve(fl::Script{}, Tls::On);
  // gRPC's own TLS trusts the public authorities, not the test's certificate:
  // the refusal shows that the channel spoke TLS.
  auto r = open_raw({.host = "GRPC+TLS://127.0.0.1"});
  ASSERT_FALSE(r);
  auto* c = as<AppError::Connection>(r.error());
  ASSERT_TRUE(c) << message_of(r.error());
  EXPECT_EQ(c->message.rfind("the server's certificate was refused: ", 0), 0u) << c->message;
  EXPECT_TRUE(calls_of("Handshake").empty());
}

TEST_F(FlightTest, RefusedPortIsRetriable) {
  qvtest::ClosedPort closed;
  auto r = open_raw({.port = closed.port});
  ASSERT_FALSE(r);
  auto* c = as<AppError::Connection>(r.error());
  ASSERT_TRUE(c) << message_of(r.error());
  EXPECT_EQ(c->message.rfind("nothing answered on that address: ", 0), 0u) << c->message;
  EXPECT_TRUE(c->retriable);
}

TEST_F(FlightTest, SilentPeerEndsWithinTheConnectTimeout) {
  // A peer that accepts connections and never says a word.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  for (auto tls : {TlsMode{}, TlsMode{TlsMode::Encrypt{}}}) {
    auto r = open_raw({.port = ntohs(a.sin_port), .tls = tls, .timeout = std::chrono::seconds(1)});
    ASSERT_FALSE(r);
    auto* c = as<AppError::Connection>(r.error());
    ASSERT_TRUE(c) << message_of(r.error());
    EXPECT_TRUE(c->retriable) << c->message;
  }
  ::close(fd);
}

TEST_F(FlightTest, ClosedConnectionRefusesServerWorkButAnswersAtOnce) {
  serve(fl::Script{});
  auto& c = open();
  auto refused = run(c.diagram(ObjectPath{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            AppError::internal("Arrow Flight SQL does not answer a diagram; it is absent from the driver's duties, "
                               "and a caller that reached this asked without looking"));
  run(c.close());
  EXPECT_TRUE(c.is_closed());
  auto q = query(c, "select 1");
  ASSERT_TRUE(q.error);
  EXPECT_EQ(*q.error, AppError::connection("the connection is closed", false));
  EXPECT_TRUE(run(c.read_settings()));
  EXPECT_TRUE(run(c.outline(ObjectPath{})));
  EXPECT_FALSE(run(c.diagram(ObjectPath{})));
  auto own = run(c.own_session_ids());
  auto others = run(c.server_sessions({}));
  ASSERT_FALSE(own);
  ASSERT_FALSE(others);
  EXPECT_EQ(own.error(), others.error());
  auto caps = c.capabilities();
  EXPECT_TRUE(caps.transactions);
  EXPECT_EQ(caps.duties, (std::vector<Duty>{Duty::Cancel, Duty::Search}));
}

}  // namespace
}  // namespace qvt_flight

namespace qvt_flight {
namespace {

namespace fs = std::filesystem;

// The revocation lists of a CA file reach gRPC through a private folder
// that lives as long as the connection.
TEST_F(FlightTest, VerifyTakesTheCaFilesRevocationLists) {
  serve(fl::Script{}, Tls::On);
  qvtest::TempDir tmp;
  ::setenv("TMPDIR", tmp.path.c_str(), 1);
  auto folders = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp.path)) out.push_back(e.path());
    return out;
  };
  {
    auto& c = open({.tls = TlsMode{TlsMode::Verify{server_->ca_file_with_crl(99)}}});
    auto held = folders();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(fs::status(held[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    bool hashed = false;
    for (const auto& e : fs::directory_iterator(held[0])) hashed |= e.path().extension() == ".r0";
    EXPECT_TRUE(hashed);
    (void)c;
    conns_.clear();
  }
  EXPECT_TRUE(folders().empty());
  auto revoked = open_raw({.tls = TlsMode{TlsMode::Verify{server_->ca_file_with_crl(7)}}});
  ::unsetenv("TMPDIR");
  ASSERT_FALSE(revoked);
  auto* c = as<AppError::Connection>(revoked.error());
  ASSERT_TRUE(c) << message_of(revoked.error());
  EXPECT_EQ(c->message.rfind("the server's certificate was refused: ", 0), 0u) << c->message;
  EXPECT_TRUE(folders().empty());
}

// A revocation list that does not decode fails the trust: read as no list,
// it would let a revoked certificate through.
TEST_F(FlightTest, AnUnreadableRevocationListRefusesTheConnection) {
  serve(fl::Script{}, Tls::On);
  qvtest::TempDir tmp;
  std::string pem;
  {
    std::ifstream in(server_->ca_file_with_crl(7));
    std::stringstream ss;
    ss << in.rdbuf();
    pem = ss.str();
  }
  auto path = (tmp.path / "ca.pem").string();
  std::ofstream(path) << pem << "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n";
  auto r = open_raw({.tls = TlsMode{TlsMode::Verify{path}}});
  ASSERT_FALSE(r);
  auto* c = as<AppError::Connection>(r.error());
  ASSERT_TRUE(c) << message_of(r.error());
  EXPECT_EQ(c->message, "the CA file's revocation lists cannot be read: " + path);
  EXPECT_FALSE(c->retriable);
  EXPECT_TRUE(calls_of("Handshake").empty());
}

}  // namespace
}  // namespace qvt_flight
