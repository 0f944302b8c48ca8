// The shared steps of the HTTP drivers, one table each: the base address
// under both defaults of a host that names no scheme, the reading of every
// kind of client failure under both status rules, and the open's steps
// before its first request.
#include <gtest/gtest.h>

#include "qv/driver/http/messages.h"
#include "qv/driver/http/service.h"
#include "qv/runtime/runtime.h"

namespace {

using qv::AppError;
namespace hs = qv::driver::http_service;
using hs::Scheme;
using K = qv::http::ErrorKind;
using Address = qv::Result<std::string, AppError>;

qv::http::Error client_error(K kind, std::string text, long status = 0) {
  qv::http::Error e;
  e.kind = kind;
  e.text = std::move(text);
  e.status = status;
  return e;
}

void expect_same(const Address& got, const Address& want) {
  ASSERT_EQ(bool(got), bool(want));
  if (want) EXPECT_EQ(*got, *want);
  else EXPECT_EQ(got.error(), want.error());
}

TEST(HttpServiceAddress, SchemeHostAndPortUnderEitherDefault) {
  const AppError no_host = AppError::connection(std::string(hs::kNoHost), false);
  const AppError http_while_encrypting = AppError::connection(std::string(hs::kHttpWhileEncrypting), false);
  struct Case {
    std::string host;
    bool encrypt;
    Scheme unnamed;
    Address want;
  };
  std::vector<Case> cases{
      // A host that names no scheme: the kind's default, https when encrypting.
      {"coordinator", false, Scheme::Http, std::string("http://coordinator:8080")},
      {"coordinator", false, Scheme::Https, std::string("https://coordinator:8080")},
      {"coordinator", true, Scheme::Http, std::string("https://coordinator:8080")},
      {"coordinator", true, Scheme::Https, std::string("https://coordinator:8080")},
      // A prefix in any letter case chooses, and is written in lower case.
      {"HTTPS://coordinator", false, Scheme::Http, std::string("https://coordinator:8080")},
      {"https://coordinator", true, Scheme::Http, std::string("https://coordinator:8080")},
      {"Http://coordinator", false, Scheme::Https, std::string("http://coordinator:8080")},
      {"http://coordinator", false, Scheme::Http, std::string("http://coordinator:8080")},
      // Said http while encrypting: refused under either default.
      {"HTTP://coordinator", true, Scheme::Http, qv::err(http_while_encrypting)},
      {"http://coordinator", true, Scheme::Https, qv::err(http_while_encrypting)},
      // Nothing after the scheme.
      {"", false, Scheme::Http, qv::err(no_host)},
      {"", true, Scheme::Https, qv::err(no_host)},
      {"https://", false, Scheme::Http, qv::err(no_host)},
      {"HTTP://", true, Scheme::Https, qv::err(no_host)},
      // The rest stands as saved: no brackets, no letter case, no port taken out.
      {"::1", false, Scheme::Http, std::string("http://::1:8080")},
      {"Coordinator:9000", false, Scheme::Https, std::string("https://Coordinator:9000:8080")},
      {"httpsx://h", false, Scheme::Http, std::string("http://httpsx://h:8080")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + (c.encrypt ? " encrypting" : "") + (c.unnamed == Scheme::Https ? " https" : " http"));
    expect_same(hs::base_address(c.host, 8080, c.encrypt, c.unnamed), c.want);
  }
}

// An https address whose port answers nothing to the TLS handshake: the
// advice names every change that makes the same host plain http, not the
// encryption switch alone where that is not what made it https.
TEST(HttpServiceAddress, TheAdviceForAnUnansweredHandshakeNamesWhatMadeTheAddressHttps) {
  struct Case {
    std::string host;
    bool encrypt;
    Scheme unnamed;
    std::string advice;  // before ", or give the port its TLS is served on"
  };
  const Case cases[] = {
      {"coordinator", true, Scheme::Http, "Turn the connection's encryption off"},
      {"coordinator", false, Scheme::Https, "Write http:// before the host"},
      {"coordinator", true, Scheme::Https, "Turn the connection's encryption off and write http:// before the host"},
      {"HTTPS://coordinator", false, Scheme::Http, "Write http:// in place of https:// before the host"},
      {"https://coordinator", true, Scheme::Https,
       "Turn the connection's encryption off and write http:// in place of https:// before the host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + (c.encrypt ? " encrypting" : "") + (c.unnamed == Scheme::Https ? " https" : " http"));
    ASSERT_TRUE(hs::base_address(c.host, 8080, c.encrypt, c.unnamed)->starts_with("https://"));
    EXPECT_EQ(hs::unanswered_tls_advice(c.host, c.encrypt, c.unnamed),
              c.advice + ", or give the port its TLS is served on");
  }
}

TEST(HttpServiceFailures, EveryKindOfClientFailureUnderBothStatusRules) {
  auto status = [](long s) {
    return client_error(K::Status, "status " + std::to_string(s) + " for http://u:p@h:1/x", s);
  };
  qv::http::Error tls = client_error(K::Tls, "handshake");
  tls.tls = qv::tls::ConnectionError{"the server's certificate was refused", false};
  qv::http::Error tls_unworded = client_error(K::Tls, "ssl broke for https://u:p@h:1/");
  const std::string text401 = "status 401 for http://h:1/x";
  struct Case {
    std::string name;
    qv::http::Error error;
    AppError not_judged;  // ClickHouse, Snowflake
    AppError judged;      // Trino, Elasticsearch
  };
  std::vector<Case> cases{
      {"401", status(401), AppError::connection(text401, false), AppError::password_needed(text401)},
      {"403", status(403), AppError::connection("status 403 for http://h:1/x", false),
       AppError::password_needed("status 403 for http://h:1/x")},
      {"400", status(400), AppError::connection("status 400 for http://h:1/x", false),
       AppError::connection("status 400 for http://h:1/x", true)},
      {"503", status(503), AppError::connection("status 503 for http://h:1/x", false),
       AppError::connection("status 503 for http://h:1/x", true)},
      {"599", status(599), AppError::connection("status 599 for http://h:1/x", false),
       AppError::connection("status 599 for http://h:1/x", true)},
      // Outside 400-599 (a redirect is never followed): not worth a retry.
      {"302", status(302), AppError::connection("status 302 for http://h:1/x", false),
       AppError::connection("status 302 for http://h:1/x", false)},
      {"600", status(600), AppError::connection("status 600 for http://h:1/x", false),
       AppError::connection("status 600 for http://h:1/x", false)},
      {"network", client_error(K::Network, "Failed to connect to http://u:p@h:1/ port 1"),
       AppError::connection("Failed to connect to http://h:1/ port 1", true),
       AppError::connection("Failed to connect to http://h:1/ port 1", true)},
      {"timeout", client_error(K::Timeout, "timed out"), AppError::connection("timed out", true),
       AppError::connection("timed out", true)},
      {"request", client_error(K::Request, "bad URL"), AppError::connection("bad URL", false),
       AppError::connection("bad URL", false)},
      {"server exception", client_error(K::ServerException, "Code: 1"), AppError::connection("Code: 1", false),
       AppError::connection("Code: 1", false)},
      // The TLS layer's own words and retry flag.
      {"tls", tls, AppError::connection("the server's certificate was refused", false),
       AppError::connection("the server's certificate was refused", false)},
      {"tls unworded", tls_unworded, AppError::connection("ssl broke for https://h:1/", false),
       AppError::connection("ssl broke for https://h:1/", false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hs::failure_of(c.error, hs::kStatusNotJudged), c.not_judged);
    EXPECT_EQ(hs::failure_of(c.error, hs::kStatusJudged), c.judged);
  }
  // A kind's own description replaces the client's text, whatever the verdict.
  EXPECT_EQ(hs::failure_of(status(401), hs::kStatusJudged, "Code: 516"), AppError::password_needed("Code: 516"));
  EXPECT_EQ(hs::failure_of(status(503), hs::kStatusNotJudged, "Code: 202"), AppError::connection("Code: 202", false));
  EXPECT_EQ(hs::failure_of(tls, hs::kStatusNotJudged, "ignored"),
            AppError::connection("the server's certificate was refused", false));
}

struct NeverOpened final : qv::driver::TunnelStream {
  qv::driver::Answer<qv::driver::OwnedFd> open_socket() override { co_return qv::err(AppError::internal("opened")); }
  qv::driver::Answer<qv::driver::LocalEndpoint> open_endpoint(std::string) override {
    co_return qv::err(AppError::internal("opened"));
  }
};

TEST(HttpServiceOpen, TheStepsBeforeTheFirstRequest) {
  qv::rt::Runtime rt;
  rt.start();
  auto open = [&](std::string host, qv::TlsMode tls, Scheme unnamed, bool tunnelled = false) {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->host = std::move(host);
    config->port = 9;
    config->tls = std::move(tls);
    qv::driver::ConnectRequest request;
    request.config = config;
    std::optional<qv::driver::Transport> transport;
    if (tunnelled) transport.emplace(qv::driver::Transport{std::make_unique<NeverOpened>(), nullptr});
    return hs::open_service(rt, request, transport, unnamed);
  };
  const qv::TlsMode off{qv::TlsMode::Off{}}, encrypt{qv::TlsMode::Encrypt{}};

  // A tunnel is refused before anything else is looked at, also an empty host.
  auto tunnelled = open("", off, Scheme::Http, true);
  ASSERT_FALSE(tunnelled);
  EXPECT_EQ(tunnelled.error(), AppError::tunnel(std::string(hs::kThroughJumpHost)));
  // An empty transport is no tunnel.
  EXPECT_TRUE(hs::refuse_tunnel(qv::driver::Transport{}) == std::nullopt);
  EXPECT_TRUE(hs::refuse_tunnel(std::nullopt) == std::nullopt);

  // A CA file that cannot be read: the TLS layer's failure, before the address.
  auto unreadable = open("", qv::TlsMode{qv::TlsMode::Verify{"/nonexistent/ca.pem"}}, Scheme::Http);
  ASSERT_FALSE(unreadable);
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(unreadable.error().value));
  EXPECT_NE(std::get<AppError::Connection>(unreadable.error().value).message, hs::kNoHost);

  // Encrypting follows the trust: TLS off keeps the kind's default, encrypt
  // forces https and refuses a host that says http://.
  struct Case {
    std::string host;
    qv::TlsMode tls;
    Scheme unnamed;
    Address base;
  };
  std::vector<Case> cases{
      {"h", off, Scheme::Http, std::string("http://h:9")},
      {"h", off, Scheme::Https, std::string("https://h:9")},
      {"h", encrypt, Scheme::Http, std::string("https://h:9")},
      {"http://h", encrypt, Scheme::Https, qv::err(AppError::connection(std::string(hs::kHttpWhileEncrypting), false))},
      {"https://", off, Scheme::Http, qv::err(AppError::connection(std::string(hs::kNoHost), false))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto made = open(c.host, c.tls, c.unnamed);
    if (!c.base) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), c.base.error());
      continue;
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(made->base, *c.base);
    ASSERT_NE(made->client, nullptr);
    EXPECT_EQ(made->client->transfers(), 0u);  // nothing is sent yet
  }
}

}  // namespace
