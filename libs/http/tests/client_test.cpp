// The HTTP client against a scripted loopback peer: what a request carries,
// bodies read piece by piece with back-pressure, failures by kind, dropped
// transfers, pooled connections and TLS trust.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "qv/http/client.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/cutting_proxy.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

namespace {

using qv::http::Client;
using qv::http::ClientOptions;
using qv::http::ErrorKind;
using qv::http::Request;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;
namespace asio = boost::asio;

Request at(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

struct HttpClientTest : ::testing::Test {
  qv::rt::Runtime rt;
  void SetUp() override { rt.start(); }
  std::string url(const HttpPeer& p, const char* scheme = "http") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(p.port()) + "/";
  }
};

TEST_F(HttpClientTest, CarriesParametersHeadersAndBodiesAndReadsPiecesInOrder) {
  HttpPeer peer([](const PeerRequest&) {
    PeerAnswer a;
    a.pieces = {"one\n", "two\n", "three"};
    return a;
  });
  Client c(rt, {});
  Request r = at(url(peer));
  r.params = {{"a b", "x&y=z"}, {"query_id", "q'1"}};
  r.headers = {{"X-One", "1"}, {"X-Empty", ""}};
  r.body = std::string("select 1 ? 2");
  auto body = qvtest::run_on(rt, c.fetch(r));
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, "one\ntwo\nthree");

  Request form = at(url(peer));
  form.body = std::vector<qv::http::FormField>{{"query", "select {x: String}"}, {"param_x", "a\\'b\n"}};
  ASSERT_TRUE(qvtest::run_on(rt, c.fetch(form)));

  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].param("a b"), "x&y=z");
  EXPECT_EQ(seen[0].param("query_id"), "q'1");
  EXPECT_EQ(seen[0].header("X-One"), "1");
  EXPECT_EQ(seen[0].header("X-Empty"), "");
  EXPECT_EQ(seen[0].body, "select 1 ? 2");
  ASSERT_EQ(seen[1].form.size(), 2u);
  EXPECT_EQ(seen[1].form[0], (std::pair<std::string, std::string>{"query", "select {x: String}"}));
  EXPECT_EQ(seen[1].form[1], (std::pair<std::string, std::string>{"param_x", "a\\'b\n"}));
  // Both requests went over one pooled connection.
  EXPECT_EQ(peer.connections(), 1);
}

// An address that holds a query keeps it, and the parameters join it with
// "&" rather than a second "?"; they go before a fragment.
TEST_F(HttpClientTest, ParametersJoinAQueryTheAddressAlreadyHolds) {
  HttpPeer peer([](const PeerRequest&) { return PeerAnswer{}; });
  Client c(rt, {});
  Request r = at(url(peer) + "v1/statement?fixed=1");
  r.params = {{"a", "b c"}, {"d", "e"}};
  ASSERT_TRUE(qvtest::run_on(rt, c.fetch(r)));
  Request ends = at(url(peer) + "v1/statement?");
  ends.params = {{"a", "2"}};
  ASSERT_TRUE(qvtest::run_on(rt, c.fetch(ends)));
  // A fragment stays last, after the query.
  Request fragment = at(url(peer) + "v1/statement#top");
  fragment.params = {{"a", "3"}};
  ASSERT_TRUE(qvtest::run_on(rt, c.fetch(fragment)));
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/v1/statement");
  EXPECT_EQ(seen[0].params,
            (std::vector<std::pair<std::string, std::string>>{{"fixed", "1"}, {"a", "b c"}, {"d", "e"}}));
  EXPECT_EQ(seen[1].params, (std::vector<std::pair<std::string, std::string>>{{"a", "2"}}));
  EXPECT_EQ(seen[2].path, "/v1/statement");
  EXPECT_EQ(seen[2].params, (std::vector<std::pair<std::string, std::string>>{{"a", "3"}}));
}

TEST_F(HttpClientTest, AnErrorStatusCarriesItsBody) {
  HttpPeer peer([](const PeerRequest&) {
    PeerAnswer a;
    a.status = 500;
    a.headers = {{"X-ClickHouse-Exception-Code", "62"}};
    a.pieces = {"Code: 62. DB::Exception: Syntax error\n"};
    return a;
  });
  Client c(rt, {});
  auto r = qvtest::run_on(rt, c.fetch(at(url(peer))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Status);
  EXPECT_EQ(r.error().status, 500);
  EXPECT_EQ(r.error().body, "Code: 62. DB::Exception: Syntax error\n");
  EXPECT_EQ(r.error().text, "the server answered with status 500: Code: 62. DB::Exception: Syntax error");
  EXPECT_FALSE(r.error().retriable());

  // A long page is kept whole in the body, and the text shows its start.
  std::string page = "<html>\n  <body>" + std::string(300, 'x') + "</body>\n</html>\n";
  HttpPeer proxy([&](const PeerRequest&) {
    PeerAnswer a;
    a.status = 502;
    a.pieces = {page};
    return a;
  });
  auto p = qvtest::run_on(rt, c.fetch(at(url(proxy))));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().status, 502);
  EXPECT_EQ(p.error().body, page);
  EXPECT_EQ(p.error().text, "the server answered with status 502: <html> <body>" + std::string(200 - 13, 'x') + "...");
}

// curl ends a transfer whose server closed the connection inside the
// answer's headers as though the answer were whole, with an empty body; and
// a refusal's body that broke off still has its status. Wherever an answer
// breaks off, it is a lost connection, worth trying again: never an answer,
// nor the server's refusal.
TEST_F(HttpClientTest, AnAnswerThatBrokeOffAnywhereIsALostConnection) {
  const std::string body = R"({"rows":[[1],[2],[3]]})";
  const std::string sized =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" +
      body.substr(0, 16) + "\r\n6\r\n" + body.substr(16) + "\r\n0\r\n\r\n";
  const std::string refused =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 38\r\n\r\nCode: 62. DB::Exception: Syntax error\n";
  std::string reply;
  HttpPeer peer([&](const PeerRequest&) {
    PeerAnswer a;
    a.raw = reply;
    return a;
  });
  Client c(rt, {});
  for (const std::string& whole : {sized, chunked, refused}) {
    const auto points = qv::testing::cut_points(whole);
    ASSERT_GE(points.size(), 8u) << whole;
    reply = whole;
    auto full = qvtest::run_on(rt, c.fetch(at(url(peer))));
    if (whole == refused) {
      ASSERT_FALSE(full);
      EXPECT_EQ(full.error().kind, ErrorKind::Status);
    } else {
      ASSERT_TRUE(full) << full.error().text;
      EXPECT_EQ(*full, body);
    }
    for (const auto& point : points) {
      SCOPED_TRACE(whole.substr(0, whole.find('\r')) + ", cut " + point.where);
      reply = whole.substr(0, point.bytes);
      for (bool judged : {true, false}) {
        Request r = at(url(peer));
        r.fail_on_status = judged;
        auto got = qvtest::run_on(rt, c.fetch(r));
        if (got) {
          ADD_FAILURE() << "answered \"" << *got << "\"";
          continue;
        }
        EXPECT_EQ(got.error().kind, ErrorKind::Network) << got.error().text;
        EXPECT_TRUE(got.error().retriable());
      }
    }
  }
  // The same after an interim answer.
  reply = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nCon";
  auto interim = qvtest::run_on(rt, c.fetch(at(url(peer))));
  ASSERT_FALSE(interim);
  EXPECT_EQ(interim.error().kind, ErrorKind::Network);
  EXPECT_EQ(interim.error().text, "the server closed the connection before the end of its answer's headers");
}

// curl sends a request again, on a fresh connection, when a kept-alive
// connection closes before any byte of its answer; but the server may have
// read the request and run it before it closed. A request that may not go
// twice (a body, another method than GET) reaches the server once and
// fails as the lost connection it is, worth trying again; a GET, or a
// request its caller says may go again, is sent again and answered.
TEST_F(HttpClientTest, ARequestNotSafeToRepeatIsNeverSentAgainBehindItsCallersBack) {
  // The peer reads the first request for each path other than "/" and
  // closes its connection without a word, as a server whose idle limit
  // struck just then does; it answers every other request.
  std::mutex m;
  std::map<std::string, int> arrived;
  HttpPeer peer([&](const PeerRequest& r) {
    std::lock_guard g(m);
    PeerAnswer a;
    a.pieces = {"done"};
    a.drop = r.path != "/" && arrived[r.path]++ == 0;
    return a;
  });
  // A request read on the kept-alive connection says why it was not sent
  // again; one with no body bytes went on a connection of its own.
  const std::string refused =
      "the server closed the connection before answering; the request may have been carried out there, so it was "
      "not sent again";
  struct Case {
    const char* what;
    std::function<void(Request&)> shape;
    bool sent_again;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases{
      {"a statement", [](Request& r) { r.body = std::string("insert into t values (1)"); }, false, refused},
      {"a statement of 200 kB", [](Request& r) { r.body = "insert into t values " + std::string(200000, '1'); }, false,
       refused},
      {"a body holding a credential", [](Request& r) { r.body = qv::secrets::SecretText("{\"password\":\"p\"}"); },
       false, refused},
      {"a form",
       [](Request& r) {
         r.body = std::vector<qv::http::FormField>{{"query", "insert"}, {"param_x", ""}};
       },
       false, refused},
      {"a PUT",
       [](Request& r) {
         r.method = "PUT";
         r.body = std::string("{}");
       },
       false, refused},
      {"an empty body", [](Request& r) { r.body = std::string(); }, false, std::nullopt},
      {"a DELETE", [](Request& r) { r.method = "DELETE"; }, false, std::nullopt},
      {"a GET its caller says may not", [](Request& r) { r.repeatable = false; }, false, std::nullopt},
      {"a GET", [](Request&) {}, true, std::nullopt},
      {"a statement its caller says may go again",
       [](Request& r) {
         r.body = std::string("select 1");
         r.repeatable = true;
       },
       true, std::nullopt},
  };
  ClientOptions o;
  // The connection the first request leaves stays in the pool for the next.
  o.idle_expiry = std::chrono::hours(1);
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client c(rt, o);
    ASSERT_TRUE(qvtest::run_on(rt, c.fetch(at(url(peer)))));
    const std::string path = std::to_string(++n);
    Request r = at(url(peer) + path);
    k.shape(r);
    auto got = qvtest::run_on(rt, c.fetch(r));
    {
      std::lock_guard g(m);
      EXPECT_EQ(arrived["/" + path], k.sent_again ? 2 : 1);
    }
    if (k.sent_again) {
      if (got) EXPECT_EQ(*got, "done");
      else ADD_FAILURE() << got.error().text;
      continue;
    }
    if (got) {
      ADD_FAILURE() << "answered " << *got;
      continue;
    }
    EXPECT_EQ(got.error().kind, ErrorKind::Network) << got.error().text;
    EXPECT_TRUE(got.error().retriable());
    if (k.text) EXPECT_EQ(got.error().text, *k.text);
  }
}

TEST(HttpBodyExcerpt, TrimsJoinsBlanksAndCutsOnCharacters) {
  struct Case {
    std::string body;
    std::string shown;
  };
  std::string two_byte = "\xC3\xA9";
  for (auto& k : std::vector<Case>{{"", ""},
                                   {" \r\n ", ""},
                                   {"  a \n\t b  ", "a b"},
                                   {std::string(200, 'a'), std::string(200, 'a')},
                                   {std::string(201, 'a'), std::string(200, 'a') + "..."},
                                   {std::string(199, 'a') + two_byte, std::string(199, 'a') + "..."},
                                   {std::string(198, 'a') + two_byte + "b", std::string(198, 'a') + two_byte + "..."}})
    EXPECT_EQ(qv::http::body_excerpt(k.body), k.shown) << k.body.size();
}

TEST_F(HttpClientTest, RefusesHeadersWithLineBreaksAndOtherSchemesWithoutSending) {
  HttpPeer peer([](const PeerRequest&) { return PeerAnswer{}; });
  Client c(rt, {});
  for (std::string bad : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    Request r = at(url(peer));
    r.headers = {{"X-ClickHouse-Key", bad}};
    auto got = qvtest::run_on(rt, c.fetch(r));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Request);
    EXPECT_EQ(got.error().text, "a header holding a line break cannot be sent");
  }
  for (std::string bad : {std::string("a\x01b"), std::string("a\x7f"), std::string("\x1b[0m")}) {
    Request r = at(url(peer));
    r.headers = {{"X-Trino-User", bad}};
    auto got = qvtest::run_on(rt, c.fetch(r));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "a header value holding a control character cannot be sent");
  }
  Request colon = at(url(peer));
  colon.headers = {{"X-A: b", "1"}};
  auto named = qvtest::run_on(rt, c.fetch(colon));
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind, ErrorKind::Request);
  EXPECT_EQ(named.error().text, "a header name holding a colon cannot be sent");
  auto other = qvtest::run_on(rt, c.fetch(at("file:///etc/passwd")));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, ErrorKind::Request);
  EXPECT_TRUE(peer.requests().empty());
  // A tab is the one control character a header value may hold.
  Request tabbed = at(url(peer));
  tabbed.headers = {{"X-Tabbed", "a\tb"}};
  EXPECT_TRUE(qvtest::run_on(rt, c.fetch(tabbed)));
}

TEST_F(HttpClientTest, ABodyArrivesInBoundedPiecesWhileTheReaderLagsBehind) {
  const std::string block(64 * 1024, 'x');
  HttpPeer peer([&](const PeerRequest&) {
    PeerAnswer a;
    a.pieces.assign(64, block);  // 4 MiB
    return a;
  });
  ClientOptions o;
  o.read_ahead = 32 * 1024;
  Client c(rt, o);
  auto sizes = qvtest::run_on(rt, [&]() -> asio::awaitable<std::vector<std::size_t>> {
    std::vector<std::size_t> out;
    auto r = co_await c.send(at(url(peer)));
    if (!r) co_return out;
    for (;;) {
      auto piece = co_await r->next();
      if (!piece || !*piece) break;
      out.push_back((*piece)->size());
    }
    co_return out;
  }());
  std::size_t total = 0, largest = 0;
  for (auto s : sizes) total += s, largest = std::max(largest, s);
  EXPECT_EQ(total, 64u * block.size());
  // Never more than the read-ahead and what one delivery brings on top.
  EXPECT_LE(largest, o.read_ahead + 64 * 1024);
}

// Pieces smaller than what one delivery brings are taken from the middle of
// what was received, which is dropped part by part: the body still comes
// back byte for byte, in order.
TEST_F(HttpClientTest, PiecesTakenPartWayThroughADeliveryKeepTheBodyInOrder) {
  std::string body;
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += std::to_string(i) + ',';
  HttpPeer peer([&](const PeerRequest&) {
    PeerAnswer a;
    for (std::size_t at = 0; at < body.size(); at += 70001) a.pieces.push_back(body.substr(at, 70001));
    return a;
  });
  ClientOptions o;
  o.read_ahead = 100 * 1000;
  o.largest_piece = 4999;
  Client c(rt, o);
  auto got = qvtest::run_on(rt, [&]() -> asio::awaitable<std::string> {
    std::string out;
    auto r = co_await c.send(at(url(peer)));
    if (!r) co_return out;
    for (;;) {
      auto piece = co_await r->next();
      if (!piece || !*piece) break;
      EXPECT_LE((*piece)->size(), o.largest_piece);
      out += **piece;
    }
    co_return out;
  }());
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
}

TEST_F(HttpClientTest, DroppingAResponseRemovesItsTransferAndClosesTheExchange) {
  std::promise<void> gone;
  HttpPeer peer([&](const PeerRequest&) {
    PeerAnswer a;
    a.stream = [&](qv::testing::PeerWriter& w) {
      // Writes until the client has dropped the exchange.
      std::string block(16 * 1024, 'y');
      while (w.piece(block)) {
      }
      gone.set_value();
    };
    return a;
  });
  Client c(rt, {});
  qvtest::run_on(rt, [&]() -> asio::awaitable<void> {
    auto r = co_await c.send(at(url(peer)));
    EXPECT_TRUE(r);
    if (r) (void)co_await r->next();
    EXPECT_EQ(c.transfers(), 1u);
  }());
  EXPECT_EQ(c.transfers(), 0u);
  gone.get_future().wait();
}

TEST_F(HttpClientTest, AConnectionTheServerClosedIsNotReusedForTheNextRequest) {
  HttpPeer peer([](const PeerRequest&) {
    PeerAnswer a;
    a.pieces = {"1\n"};
    a.close_after = true;  // as after an idle limit, without a word
    return a;
  });
  Client c(rt, {});
  for (int i = 0; i < 3; ++i) {
    auto r = qvtest::run_on(rt, c.fetch(at(url(peer))));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "1\n");
  }
  EXPECT_EQ(peer.connections(), 3);
}

TEST_F(HttpClientTest, NothingFromTheEnvironmentRoutesARequest) {
  HttpPeer peer([](const PeerRequest&) {
    PeerAnswer a;
    a.pieces = {"direct"};
    return a;
  });
  // A proxy that does not exist: the request must not try it.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  Client c(rt, {});
  auto r = qvtest::run_on(rt, c.fetch(at(url(peer))));
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "direct");
}

TEST_F(HttpClientTest, AClosedPortIsARetriableNetworkFailure) {
  int port;
  {
    HttpPeer gone([](const PeerRequest&) { return PeerAnswer{}; });
    port = gone.port();
  }
  Client c(rt, {});
  auto r = qvtest::run_on(rt, c.fetch(at("http://127.0.0.1:" + std::to_string(port) + "/")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Network);
  EXPECT_TRUE(r.error().retriable());
}

TEST_F(HttpClientTest, AnAddressThatNeverAcceptsIsARetriableConnectTimeOut) {
  qv::testing::UnansweredAddress silent;
  ClientOptions o;
  o.connect_timeout = std::chrono::milliseconds(200);
  Client c(rt, o);
  auto r = qvtest::run_on(rt, c.fetch(at("http://127.0.0.1:" + std::to_string(silent.port()) + "/")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_TRUE(r.error().retriable());
  EXPECT_EQ(r.error().text, "no connection to 127.0.0.1 port " + std::to_string(silent.port()) +
                                " was made within the connect time-out of 200 ms");
}

// An https address against a port that takes the connection and waits for a
// plain HTTP request line, as an HTTP server does: the sentence says so, and
// what to change, rather than that no connection was made.
TEST_F(HttpClientTest, AnHttpsAddressAgainstAPlainHttpPortSaysSo) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  // Reads whatever comes and answers nothing, until the client goes.
  std::thread plain([listener] {
    int conn = ::accept(listener, nullptr, nullptr);
    char buf[512];
    while (conn >= 0 && ::read(conn, buf, sizeof buf) > 0) {
    }
    if (conn >= 0) ::close(conn);
  });
  ClientOptions o;
  o.connect_timeout = std::chrono::milliseconds(300);
  auto config = qv::tls::build_tls_client_config(qv::tls::TlsEncrypt{});
  ASSERT_TRUE(config);
  o.tls = *config;
  Client c(rt, o);
  auto r = qvtest::run_on(rt, c.fetch(at("https://127.0.0.1:" + std::to_string(port) + "/")));
  ::shutdown(listener, SHUT_RDWR);
  plain.join();
  ::close(listener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(r.error().text, "127.0.0.1 port " + std::to_string(port) +
                                " took the connection and answered nothing to the TLS handshake within 300 ms: that "
                                "port likely serves plain HTTP. Turn the connection's encryption off, or give the "
                                "port its TLS is served on");
}

TEST_F(HttpClientTest, ATextBodyCarriesOnlyTheContentTypeItsCallerNames) {
  HttpPeer peer([](const PeerRequest&) { return PeerAnswer{}; });
  Client c(rt, {});
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> types;  // the Content-Type values the server sees
  };
  for (const Case& k : std::vector<Case>{{{}, {}},
                                         {{{"Content-Type", "application/json"}}, {"application/json"}},
                                         {{{"content-type", "text/plain"}}, {"text/plain"}}}) {
    Request r = at(url(peer));
    r.headers = k.headers;
    r.body = std::string("select 1");
    ASSERT_TRUE(qvtest::run_on(rt, c.fetch(r)));
    PeerRequest seen = peer.requests().back();
    std::vector<std::string> types;
    for (auto& [name, value] : seen.headers)
      if (::strcasecmp(name.c_str(), "Content-Type") == 0) types.push_back(value);
    EXPECT_EQ(types, k.types) << k.headers.size();
    EXPECT_EQ(seen.body, "select 1");
  }
}

TEST_F(HttpClientTest, HttpsTrustsWhatTheProgramTrusts) {
  qvtest::TempDir dir("http");
  auto certs = qv::testing::make_test_certs(dir.path.string());
  if (!certs) GTEST_SKIP() << "the openssl tool is missing";
  HttpPeer peer(
      [](const PeerRequest&) {
        PeerAnswer a;
        a.pieces = {"secret"};
        return a;
      },
      certs);
  struct Case {
    const char* name;
    qv::tls::TlsMode mode;
    const char* host;
    std::string error;  // empty: connects
  };
  std::vector<Case> cases = {
      {"verify with the test CA", qv::tls::TlsVerify{certs->ca}, "localhost", ""},
      {"verify by address", qv::tls::TlsVerify{certs->ca}, "127.0.0.1", ""},
      {"an unrelated CA", qv::tls::TlsVerify{certs->wrong_ca}, "localhost",
       "the server's certificate was refused: unable to get local issuer certificate"},
      {"encrypt checks no certificate", qv::tls::TlsEncrypt{}, "localhost", ""},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto config = qv::tls::build_tls_client_config(k.mode);
    ASSERT_TRUE(config);
    ClientOptions o;
    o.tls = *config;
    Client c(rt, o);
    auto r =
        qvtest::run_on(rt, c.fetch(at(std::string("https://") + k.host + ":" + std::to_string(peer.port()) + "/")));
    if (k.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, "secret");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ErrorKind::Tls);
      ASSERT_TRUE(r.error().tls);
      EXPECT_EQ(r.error().tls->message, k.error);
    }
  }
  // Plain http cannot reach a TLS address, and a client without TLS refuses https.
  Client plain(rt, {});
  auto r = qvtest::run_on(rt, plain.fetch(at(url(peer, "https"))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Request);
}

TEST(StripUrlCredentials, RemovesEverythingUpToTheLastAtBeforeTheHost) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto k : std::vector<Case>{
           {"http://u:p@h:8123/x", "http://h:8123/x"},
           {"failed for https://a@b:c@host/ and http://h/", "failed for https://host/ and http://h/"},
           {"http://user:pw@host", "http://host"},
           {"no address here", "no address here"},
           {"http://host/path@x", "http://host/path@x"},
       })
    EXPECT_EQ(qv::http::strip_url_credentials(k.in), k.out) << k.in;
}

}  // namespace
