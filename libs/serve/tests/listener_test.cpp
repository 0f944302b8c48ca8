// The listener with real clients on loopback: curl -k for HTTP/1.1,
// openssl s_client for the certificate, python3-h2 for HTTP/2, and the
// scripted answerer behind the routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "serve_support.h"

using namespace servetest;
namespace fs = std::filesystem;

namespace {

std::string fingerprint_by_openssl(std::uint16_t port, std::string* text = nullptr) {
  std::string pem;
  qvtest::run("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                  " </dev/null 2>/dev/null | openssl x509 -outform PEM",
              &pem);
  auto dir = qvtest::temp_dir("serve-cert");
  qvtest::write_file(dir / "c.pem", pem);
  std::string out;
  qvtest::run("openssl x509 -in " + (dir / "c.pem").string() + " -noout -fingerprint -sha256", &out);
  if (text) qvtest::run("openssl x509 -in " + (dir / "c.pem").string() + " -noout -text", text);
  fs::remove_all(dir);
  auto eq = out.find('=');
  if (eq == std::string::npos) return "";
  std::string fp = out.substr(eq + 1);
  while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r')) fp.pop_back();
  for (auto& c : fp) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fp;
}

}  // namespace

TEST(Listener, ServesItsOwnCertificateAndKeepsIt) {
  Served s;
  auto state = s.start();
  ASSERT_TRUE(state.fingerprint);
  EXPECT_EQ(state.fingerprint->size(), 95u);
  EXPECT_EQ(*state.reachable_at, "10.251.0.1:" + std::to_string(s.port));
  std::string text;
  EXPECT_EQ(fingerprint_by_openssl(s.port, &text), *state.fingerprint);
  EXPECT_NE(text.find("DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, IP Address:10.251.0.1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Not Before: Jan  1 00:00:00 1975 GMT"), std::string::npos);
  EXPECT_NE(text.find("Not After : Jan  1 00:00:00 4096 GMT"), std::string::npos);
  EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos);

  auto stopped = qvtest::run_on(s.runtime, s.sharing->stop());
  EXPECT_EQ(stopped.fingerprint, std::nullopt);
  EXPECT_EQ(stopped.reachable_at, std::nullopt);
  auto again = s.start();
  EXPECT_EQ(again.fingerprint, state.fingerprint);
  // Moving to another port while running presents the same certificate.
  auto moved = qvtest::run_on(s.runtime, s.sharing->start(0));
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->fingerprint, state.fingerprint);
}

// What the LAN is offered: TLS 1.3 as the stack has it, TLS 1.2 only with
// ECDHE and AES-GCM or ChaCha20-Poly1305 (the key is ECDSA P-256); no CBC
// suite, no SHA-1 MAC, no RSA key exchange, nothing older than TLS 1.2.
TEST(Listener, OffersOnlyForwardSecretAeadSuites) {
  Served s;
  auto state = s.start();
  ASSERT_TRUE(state.fingerprint);
  struct Case {
    std::string options;
    bool accepted;
  } cases[] = {
      {"-tls1_3", true},
      {"-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", true},
      {"-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"-tls1_2 -cipher AES128-SHA", false},
      {"-tls1_2 -cipher AES256-GCM-SHA384", false},
      {"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", false},
      {"-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA384", false},
      {"-tls1_2 -cipher 'ALL:!AESGCM:!CHACHA20:@SECLEVEL=0'", false},
      {"-tls1_1 -cipher 'ALL:@SECLEVEL=0'", false},
  };
  for (const auto& c : cases) {
    std::string out;
    int rc = qvtest::run(
        "openssl s_client -connect 127.0.0.1:" + std::to_string(s.port) + " " + c.options + " </dev/null 2>&1", &out);
    const bool shook = rc == 0 && out.find("Cipher is (NONE)") == std::string::npos &&
                       out.find("New, (NONE), Cipher is (NONE)") == std::string::npos;
    EXPECT_EQ(shook, c.accepted) << c.options << "\n" << out;
  }
}

TEST(Listener, APortAnotherSocketHoldsLeavesSharingOff) {
  Served s;
  std::uint16_t taken = 0;
  int fd = qvtest::listen_loopback(taken);
  s.start();
  auto r = qvtest::run_on(s.runtime, s.sharing->start(taken));
  ::close(fd);
  ASSERT_FALSE(r.ok());
  auto* e = std::get_if<AppError::Connection>(&r.error().value);
  ASSERT_NE(e, nullptr) << "a taken port is a connection fault, not an internal one";
  EXPECT_FALSE(e->retriable);
  EXPECT_EQ(e->message.rfind("127.0.0.1:" + std::to_string(taken) + " could not be listened on: ", 0), 0u)
      << e->message;
  auto now = qvtest::run_on(s.runtime, s.sharing->state());
  EXPECT_EQ(now.reachable_at, std::nullopt) << "the earlier listener is stopped and none replaces it";
}

TEST(Listener, RoutesMethodsAndHeaders) {
  Served s;
  s.start();
  Reply hello = curl(s.port, "/hello");
  EXPECT_EQ(hello.status, 401);
  EXPECT_EQ(hello.body, R"({"refused":"unknown"})");
  EXPECT_EQ(hello.header("Content-Type"), "application/json");
  EXPECT_TRUE(hello.has("Date"));
  for (const char* h : {"Cache-Control", "X-Frame-Options", "Content-Security-Policy", "Set-Cookie"})
    EXPECT_FALSE(hello.has(h)) << h;

  struct Case {
    std::string path, extra;
    int status;
    std::string body;
  } cases[] = {
      {"/pair", "", 405, ""},
      {"/ask", "", 405, ""},
      {"/hello", "-X POST -d x", 405, ""},
      {"/who", "-X POST -d x", 405, ""},
      {"/", "-X POST -d x", 405, ""},
      {"/door.html", "-X POST -d x", 405, ""},
      {"/index.html", "", 404, R"({"refused":"no_such_page"})"},
      {"/hello/", "", 404, R"({"refused":"no_such_page"})"},
      {"/HELLO", "", 404, R"({"refused":"no_such_page"})"},
      {"/who?x=1", "", 401, R"({"refused":"unknown"})"},
  };
  for (const auto& c : cases) {
    Reply r = curl(s.port, c.path, c.extra);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.extra;
    EXPECT_EQ(r.body, c.body) << c.path << " " << c.extra;
  }

  Reply door = curl(s.port, "/");
  EXPECT_EQ(door.status, 200);
  EXPECT_EQ(door.body, "<!doctype html><title>door</title>");
  for (const char* h :
       {"Cache-Control", "X-Frame-Options", "X-Content-Type-Options", "Referrer-Policy", "Content-Security-Policy"})
    EXPECT_TRUE(door.has(h)) << h;
  Reply head = curl(s.port, "/", "-I");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(door.body.size()));
  EXPECT_EQ(head.header("Content-Security-Policy"), door.header("Content-Security-Policy"));
}

TEST(Listener, KeptAliveRequestsShareOneConnection) {
  Served s;
  s.start();
  const std::string url = quote("https://127.0.0.1:" + std::to_string(s.port) + "/hello");
  std::string out;
  qvtest::run(
      "curl -sk --http1.1 -o /dev/null -o /dev/null -o /dev/null -w '%{num_connects} ' " + url + " " + url + " " + url,
      &out);
  EXPECT_EQ(out, "1 0 0 ");
}

TEST(Listener, AClientThatExpectsLeaveToSendItsBodyGetsIt) {
  Served s;
  s.start();
  Reply r = curl(s.port, "/pair",
                 json_post(R"({"code":"1","name":"n"})", "-H 'Expect: 100-continue' --expect100-timeout 600"));
  EXPECT_TRUE(r.continued);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"refused":"nothing_offered"})");
}

TEST(Listener, BodyLimitsCountDataBytes) {
  Served s;
  s.start();
  auto [id, token] = s.pair();
  auto dir = qvtest::temp_dir("serve-body");
  struct Case {
    std::string path, method;
    std::size_t size;
    bool chunked;
    int status;
    bool device = false;
  } cases[] = {{"/pair", "POST", 4096, false, 422},
               {"/pair", "POST", 4097, false, 413},
               {"/pair", "POST", 4096, true, 422},
               {"/pair", "POST", 4097, true, 413},
               {"/pair", "GET", 4097, false, 413},
               {"/pair", "GET", 10, false, 405},
               {"/ask", "POST", 262144, false, 422, true},
               {"/ask", "POST", 262145, false, 413, true},
               {"/ask", "GET", 262145, false, 413},
               {"/ask", "GET", 10, false, 405},
               // No device's token: refused from the head, the body never read.
               {"/ask", "POST", 262145, false, 401},
               {"/ask", "POST", 10, true, 401}};
  for (const auto& c : cases) {
    // A JSON string of the exact size: well-formed, and not the route's record.
    std::string body = "\"" + std::string(c.size - 2, 'a') + "\"";
    qvtest::write_file(dir / "body", body);
    std::string extra =
        "-X " + c.method + " -H 'Content-Type: application/json' --data-binary @" + (dir / "body").string();
    if (c.chunked) extra += " -H 'Transfer-Encoding: chunked'";
    if (c.device) extra += " " + bearer(token);
    Reply r = curl(s.port, c.path, extra);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.method << " " << c.size << (c.chunked ? " chunked" : "");
    if (c.status == 413) EXPECT_EQ(r.body, R"({"refused":"too_large"})");
    if (c.status == 401) EXPECT_EQ(r.body, R"({"refused":"unknown"})");
    if (c.status == 422) EXPECT_EQ(r.body.rfind("Failed to deserialize the JSON body into the target type: ", 0), 0u);
  }
  fs::remove_all(dir);
}

// The line before a chunk (its size and extensions) is held whole until it
// ends, and no body limit counts it: the listener holds a bounded part of
// it and answers 413 past that, so no stranger makes it hold a megabyte
// before any token.
TEST(Listener, AChunksSizeLineIsHeldWithinABound) {
  Served s;
  s.start();
  s.offer();
  auto [id, token] = s.pair();
  const std::string port = std::to_string(s.port);
  for (const std::string& args :
       std::vector<std::string>{"/pair ext 1048576", "/pair zeros 1048576", "/ask ext 1048576 " + token}) {
    auto lines = python("chunk-line 127.0.0.1 " + port + " " + args);
    ASSERT_EQ(lines.size(), 2u) << args;
    EXPECT_EQ(lines[0], "HTTP/1.1 413 Payload Too Large") << args;
    EXPECT_EQ(lines[1], R"({"refused":"too_large"})") << args;
  }
  // A short extension is no fault: the chunk is read.
  auto lines = python("chunk-line 127.0.0.1 " + port + " /pair ext 100");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "HTTP/1.1 422 Unprocessable Entity");
}

TEST(Listener, PairingGreetingAndAsking) {
  rt::FakeClock clock;
  Served s(&clock);
  s.start();
  // No code on offer.
  EXPECT_EQ(curl(s.port, "/pair", json_post(R"({"code":"000000","name":"n"})")).body,
            R"({"refused":"nothing_offered"})");
  std::string code = s.offer();
  ASSERT_EQ(code.size(), 6u);
  std::string wrong = code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 3; ++i) {
    Reply r = curl(s.port, "/pair", json_post(R"({"code":")" + wrong + R"(","name":"n"})"));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"refused":"wrong_code"})");
  }
  EXPECT_EQ(curl(s.port, "/pair", json_post(R"({"code":")" + code + R"(","name":"n"})")).body,
            R"({"refused":"nothing_offered"})");
  EXPECT_EQ(curl(s.port, "/pair", json_post(R"({"code":"1","name":")" + std::string(65, 'x') + R"("})")).body,
            R"({"refused":"name_too_long"})");

  auto [id, token] = s.pair("laptop");
  ASSERT_EQ(token.size(), 64u);
  Reply hello = curl(s.port, "/hello", bearer(token));
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, R"({"id":")" + id + R"(","name":"laptop"})");
  auto state = qvtest::run_on(s.runtime, s.sharing->state());
  ASSERT_EQ(state.devices.size(), 1u);
  EXPECT_EQ(state.devices[0].last_seen, clock.unix_ms());
  std::string written = write_json(to_json(state));
  EXPECT_EQ(written.find(token), std::string::npos) << "no token in the state";
  EXPECT_EQ(written.find("token"), std::string::npos);

  // /ask: the token is judged from the head, before the body is read.
  EXPECT_EQ(curl(s.port, "/ask", json_post("{not json")).body, R"({"refused":"unknown"})");
  const auto seen = qvtest::run_on(s.runtime, s.sharing->state()).devices.at(0).last_seen;
  clock.set_unix_ms(clock.unix_ms() + 1);
  Reply bad = curl(s.port, "/ask", json_post("{not json", bearer(token)));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.rfind("Failed to parse the request body as JSON: ", 0), 0u) << bad.body;
  EXPECT_EQ(qvtest::run_on(s.runtime, s.sharing->state()).devices.at(0).last_seen, seen)
      << "a body that fails its reading leaves the device unseen";
  clock.set_unix_ms(clock.unix_ms() - 1);
  EXPECT_EQ(curl(s.port, "/ask", json_post(R"({"cmd":"list_sessions"})")).status, 401);
  Reply gate = curl(s.port, "/ask", json_post(R"({"cmd":"execute_query"})", bearer(token)));
  EXPECT_EQ(gate.status, 403);
  EXPECT_EQ(gate.body, R"({"kind":"Refused","data":{"message":"execute_query is not something a paired device may )"
                       R"(ask for: a device may read what this machine can see and may change nothing"}})");
  Reply deep = curl(s.port, "/ask",
                    json_post(R"({"cmd":"list_sessions","args":)" + std::string(127, '[') + std::string(127, ']') + "}",
                              bearer(token)));
  EXPECT_EQ(deep.status, 400);

  s.answerer->answers["list_sessions"] = *parse_json(R"({"b":1,"a":2})");
  Reply ok = curl(s.port, "/ask", json_post(R"({"cmd":"list_sessions","args":[1]})", bearer(token)));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":2,"b":1})");
  EXPECT_EQ(ok.header("Content-Type"), "application/json");
  s.answerer->failures["read_rows"] = AppError::cancelled();
  Reply failed = curl(s.port, "/ask", json_post(R"(["read_rows"])", bearer(token)));
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, R"({"kind":"Cancelled"})");
  {
    std::lock_guard l(s.answerer->m);
    ASSERT_EQ(s.answerer->asked.size(), 2u);
    EXPECT_EQ(s.answerer->asked[0].device.value, id);
    EXPECT_FALSE(s.answerer->asked[0].may_write);
    EXPECT_EQ(write_json(s.answerer->asked[0].args), "[1]");
    EXPECT_TRUE(s.answerer->asked[1].args.is_null());
  }
  // An answer already written goes out byte for byte, not read again.
  {
    std::lock_guard l(s.answerer->m);
    s.answerer->written["read_rows"] = R"({"chunks":[],"outcome":{"rows":0}})";
    s.answerer->failures.erase("read_rows");
  }
  Reply sent = curl(s.port, "/ask", json_post(R"(["read_rows"])", bearer(token)));
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, R"({"chunks":[],"outcome":{"rows":0}})");

  // /who: the person at the machine first, the caller left out.
  s.answerer->host = {"local db"};
  clock.set_unix_ms(clock.unix_ms() + 1);  // paired later: listed after
  auto [id2, token2] = s.pair("phone");
  s.answerer->holdings[DeviceId{id2}] = {"shop"};
  Reply who = curl(s.port, "/who", bearer(token));
  EXPECT_EQ(who.body, R"([{"name":null,"open":["local db"]},{"name":"phone","open":["shop"]}])");
  auto here = qvtest::run_on(s.runtime, s.sharing->who_is_here());
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(*here[0].name, "laptop");
}

TEST(Listener, Http2WithPriorKnowledge) {
  Served s;
  s.start();
  auto lines = python("h2 127.0.0.1 " + std::to_string(s.port) + " /hello");
  ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(lines[0], "status 401");
  EXPECT_EQ(lines[1], "date yes");
  EXPECT_EQ(lines[2], R"({"refused":"unknown"})");
  auto door = python("h2 127.0.0.1 " + std::to_string(s.port) + " /");
  ASSERT_EQ(door.size(), 3u);
  EXPECT_EQ(door[0], "status 200");
  EXPECT_EQ(door[2], "<!doctype html><title>door</title>");
  // ALPN offering h2 is not answered with it: curl speaks HTTP/1.1.
  Reply r = curl(s.port, "/hello", "--http2");
  EXPECT_EQ(r.status, 401);
}

// A stream the client never ends must not hold its connection: a row that
// reads no body is answered at once and the stream then closed by us; a
// head over the advertised list size is refused without reaching a route.
TEST(Listener, Http2StreamsTheClientNeverEnds) {
  ListenerLimits limits;
  limits.body = std::chrono::milliseconds(300);
  Served s(nullptr, limits);
  s.start();
  struct Case {
    const char* path;
    int fields;
    const char* status;
    const char* seen;
  } cases[] = {
      {"/hello", 0, "status 401", "reset 0"},
      {"/", 0, "status 200", "reset 0"},
      {"/pair", 0, "status 408", "reset 0"},
      {"/hello", 20, "status None", "reset 2"},
  };
  for (const auto& c : cases) {
    auto lines =
        python("h2-unended 127.0.0.1 " + std::to_string(s.port) + " " + c.path + " " + std::to_string(c.fields));
    ASSERT_EQ(lines.size(), 2u) << c.path << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(lines[0], c.status) << c.path << " " << c.fields;
    EXPECT_EQ(lines[1], c.seen) << c.path << " " << c.fields;
  }
}

TEST(Listener, AClientThatStopsReadingItsAnswerIsLetGo) {
  ListenerLimits limits;
  limits.stall = std::chrono::milliseconds(300);
  Served s(nullptr, limits);
  s.files->files["/big"] = DoorFile{std::string(32u << 20, 'x'), "text/plain"};
  auto identity = make_identity("10.251.0.1");
  ASSERT_TRUE(identity.ok());
  auto listener = start_listener(s.runtime, *identity, s.sharing->routes(), 0, limits, "127.0.0.1");
  ASSERT_TRUE(listener.ok());
  auto dir = qvtest::temp_dir("serve-no-read");
  std::string flag = (dir / "go").string();
  FILE* client = python_started("no-read 127.0.0.1 " + std::to_string((*listener)->port()) + " /big " + flag);
  ASSERT_NE(client, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, client), nullptr);
  EXPECT_EQ(std::string(line), "sent\n");
  // The connection's slot comes free while the client still holds its end.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((*listener)->connections() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ((*listener)->connections(), 0u);
  qvtest::write_file(flag, "go");
  pclose(client);
  qvtest::run_on(s.runtime, (*listener)->stop());
  fs::remove_all(dir);
}

TEST(Listener, AnHttp2AnswerTheClientOpensNoWindowForIsCancelled) {
  ListenerLimits limits;
  limits.stall = std::chrono::milliseconds(300);
  Served s(nullptr, limits);
  s.start();
  auto lines = python("h2-no-window 127.0.0.1 " + std::to_string(s.port) + " /");
  ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(lines[0], "status 200");
  EXPECT_EQ(lines[1], "reset 8");
}

TEST(Listener, AnHttp2ConnectionWithNoStreamIsEndedWithGoaway) {
  ListenerLimits limits;
  limits.http2_idle = std::chrono::milliseconds(300);
  Served s(nullptr, limits);
  s.start();
  auto lines = python("h2-idle 127.0.0.1 " + std::to_string(s.port));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "goaway 0");
}

TEST(Listener, StoppingEndsKeptAliveConnectionsAndRefusesNewOnes) {
  Served s;
  s.start();
  auto dir = qvtest::temp_dir("serve-stop");
  std::string flag = (dir / "go").string();
  FILE* client = python_started("keepalive 127.0.0.1 " + std::to_string(s.port) + " " + flag);
  ASSERT_NE(client, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, client), nullptr);
  EXPECT_EQ(std::string(line), "first: HTTP/1.1 401 Unauthorized\n");
  auto first = qvtest::run_on(s.runtime, s.sharing->stop());
  qvtest::write_file(flag, "go");
  ASSERT_NE(fgets(line, sizeof line, client), nullptr);
  pclose(client);
  EXPECT_EQ(std::string(line), "second: no answer\n");
  EXPECT_EQ(curl(s.port, "/hello").status, 0) << "nothing listens any more";
  auto second = qvtest::run_on(s.runtime, s.sharing->stop());
  EXPECT_EQ(write_json(to_json(first)), write_json(to_json(second)));
  fs::remove_all(dir);
}

TEST(Listener, ARequestInFlightAtTheStopIsAnsweredThenTheConnectionCloses) {
  Served s;
  s.start();
  auto [id, token] = s.pair();
  FILE* client = ask_held_count(s, token);
  ASSERT_NE(client, nullptr);
  auto stopped = qvtest::run_on(s.runtime, s.sharing->stop());
  EXPECT_EQ(stopped.reachable_at, std::nullopt);
  s.answerer->hold->cancel();
  const std::string out = rest_of(client);
  EXPECT_EQ(out.rfind("HTTP/1.1 200 OK", 0), 0u) << out;
  EXPECT_NE(out.find("Connection: close"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\n7")) << out;
}

TEST(Listener, TrailingFieldsNeverReachARoute) {
  Served s;
  s.start();
  auto [id, token] = s.pair();
  // The token comes only as a trailing field, over each protocol.
  const std::pair<const char*, const char*> cases[] = {{"trailer", "HTTP/1.1 401 Unauthorized"},
                                                       {"h2-trailer", "status 401"}};
  for (const auto& [mode, status] : cases) {
    auto lines = python(std::string(mode) + " 127.0.0.1 " + std::to_string(s.port) + " " + token);
    ASSERT_EQ(lines.size(), 2u) << mode << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(lines[0], status) << mode;
    EXPECT_EQ(lines[1], R"({"refused":"unknown"})") << mode;
  }
}

TEST(Listener, PlainHttpGetsNoHttpAnswer) {
  Served s;
  s.start();
  std::string out;
  qvtest::run(
      "curl -s --max-time 30 -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(s.port) + "/hello",
      &out);
  EXPECT_EQ(out, "000");
}

TEST(Listener, Http2BodiesHaveTheSameLimits) {
  Served s;
  s.start();
  auto [id, token] = s.pair();
  const std::string at = "127.0.0.1 " + std::to_string(s.port);
  struct Case {
    std::string args, status, body;
  } cases[] = {
      {"/pair 4096", "status 422", ""},
      {"/ask 262144 " + token, "status 422", ""},
      {"/ask 262145 " + token, "status 413", R"({"refused":"too_large"})"},
      {"/ask 262145", "status 401", R"({"refused":"unknown"})"},
  };
  for (const auto& c : cases) {
    auto lines = python("h2-post " + at + " " + c.args);
    ASSERT_EQ(lines.size(), 2u) << c.args;
    EXPECT_EQ(lines[0], c.status) << c.args;
    if (!c.body.empty()) EXPECT_EQ(lines[1], c.body) << c.args;
  }
  EXPECT_EQ(s.sharing->routes().doorway->doorway.list_paired_devices().size(), 1u);
}

// Sharing started again (on another port, as a restart finds one) ends what
// the earlier listener admitted, as a stop does: a device is served only by
// the listener that runs now.
TEST(Listener, MovingToAnotherPortEndsTheOldPortsConnections) {
  Served s;
  s.start();
  const std::uint16_t old_port = s.port;
  auto dir = qvtest::temp_dir("serve-move");
  std::string flag = (dir / "go").string();
  FILE* client = python_started("keepalive 127.0.0.1 " + std::to_string(old_port) + " " + flag);
  ASSERT_NE(client, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, client), nullptr);
  EXPECT_EQ(std::string(line), "first: HTTP/1.1 401 Unauthorized\n");
  s.start();
  qvtest::write_file(flag, "go");
  ASSERT_NE(fgets(line, sizeof line, client), nullptr);
  pclose(client);
  EXPECT_EQ(std::string(line), "second: no answer\n");
  EXPECT_EQ(curl(s.port, "/hello").status, 401) << "the new port answers";
  std::filesystem::remove_all(dir);
}

TEST(Listener, StoppingEndsAnHttp2ConnectionWithGoaway) {
  Served s;
  s.start();
  FILE* client = python_started("h2-stop 127.0.0.1 " + std::to_string(s.port));
  ASSERT_NE(client, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, client), nullptr);
  EXPECT_EQ(std::string(line), "answered\n");
  qvtest::run_on(s.runtime, s.sharing->stop());
  ASSERT_NE(fgets(line, sizeof line, client), nullptr);
  pclose(client);
  EXPECT_EQ(std::string(line), "goaway 0\n");
}

// A device asks for a large page on many HTTP/2 streams of several
// connections and reads none of it: the machine takes as many questions as
// a device may have in hand, refuses the rest at once with a retriable
// error, and holds no more than those answers. Once they are read, the
// device is served again.
TEST(Listener, ADeviceThatReadsItsAnswersSlowlyIsHeldToItsBudget) {
  rt::FakeClock clock;  // no stall limit passes: an answer left unread stays held
  Served s(&clock);
  s.start();
  auto [id, token] = s.pair();
  ASSERT_FALSE(token.empty());
  constexpr std::size_t kPage = 1 << 20;
  s.answerer->written["read_rows"] = "\"" + std::string(kPage, 'r') + "\"";
  const AnswerBudgetLimits limits;
  auto dir = qvtest::temp_dir("serve-slow-asks");
  const std::size_t before = resident_bytes();

  // 4 connections of 64 streams: 256 pages, a quarter of a gigabyte held
  // if every question were answered.
  FILE* device = python_started("slow-asks 127.0.0.1 " + std::to_string(s.port) + " " + token + " 4 64 read_rows " +
                                (dir / "go").string());
  ASSERT_NE(device, nullptr);
  const std::size_t taken = limits.questions_per_device;
  EXPECT_EQ(read_line(device), "200 " + std::to_string(taken) + " 400 " + std::to_string(256 - taken));
  const std::size_t during = resident_bytes();
  std::cout << "resident " << (before >> 20) << " MiB before, " << (during >> 20) << " MiB while unread\n";
  const auto held = s.sharing->routes().answers->held_overall();
  EXPECT_EQ(held.questions, taken);
  EXPECT_EQ(held.bytes, taken * (kPage + 2));
  EXPECT_LT(during, before + 3 * taken * kPage)
      << "resident " << (during >> 20) << " MiB, from " << (before >> 20) << " MiB";

  qvtest::write_file(dir / "go", "");
  EXPECT_EQ(read_line(device), "answers " + std::to_string(taken) + " x " + std::to_string(kPage + 2) + " bytes");
  EXPECT_EQ(read_line(device),
            R"(refused {"kind":"Connection","data":{"message":"this machine already holds as many answers for )"
            R"(paired devices as it keeps at once; ask again once those on their way have been read",)"
            R"("retriable":true}})");
  EXPECT_EQ(read_line(device), "again 200 " + std::to_string(kPage + 2) + " bytes")
      << "answers read give their room back";
  pclose(device);
  fs::remove_all(dir);
}

// A stranger opens every HTTP/2 window as wide as the protocol allows and
// asks for the largest door file on every stream it may open, then stops
// reading once the data begins. The file's bytes are shared by every
// answer; the machine holds no copy of each per stream on its way out,
// and the owner's device is still answered meanwhile.
TEST(Listener, WideWindowsAndAnUnreadConnectionHoldNoCopyOfEachAnswer) {
  rt::FakeClock clock;  // no stall limit passes: what is held stays held
  ListenerLimits limits;
  limits.clock = &clock;
  Served s(&clock, limits);
  s.files->files["/big.js"] = DoorFile{std::string(1u << 20, 'x'), "text/javascript"};
  s.start();
  auto [id, token] = s.pair();
  ASSERT_FALSE(token.empty());
  auto dir = qvtest::temp_dir("serve-wide-open");
  const std::size_t before = resident_bytes();
  // 2 connections of 200 streams: 400 MiB if each answer were copied.
  FILE* stranger =
      python_started("wide-open 127.0.0.1 " + std::to_string(s.port) + " 2 200 /big.js " + (dir / "go").string());
  ASSERT_NE(stranger, nullptr);
  EXPECT_EQ(read_line(stranger), "data began on 2");
  const std::size_t during = resident_bytes();
  std::cout << "resident " << (before >> 20) << " MiB before, " << (during >> 20) << " MiB while unread\n";
  EXPECT_LT(during, before + (64u << 20)) << "resident " << (during >> 20) << " MiB, from " << (before >> 20) << " MiB";
  EXPECT_EQ(curl(s.port, "/hello", bearer(token)).status, 200);
  qvtest::write_file(dir / "go", "");
  EXPECT_EQ(read_line(stranger), "let go");
  pclose(stranger);
  fs::remove_all(dir);
}

// A stranger's HTTP/2 connection breaking the protocol's rules in the ways
// known to wear servers down: each is ended, its streams refused, or what
// it sent costs nothing kept; the machine's memory stays where it was, and
// the owner's device is answered after each.
TEST(Listener, Http2FloodsFromAStrangerLeaveTheMachineAsItWas) {
  rt::FakeClock clock;  // no limit of the listener's own passes
  ListenerLimits limits;
  limits.clock = &clock;
  Served s(&clock, limits);
  s.start();
  auto [id, token] = s.pair();
  ASSERT_FALSE(token.empty());
  struct Road {
    std::string kind;
    int count;
    std::string ends;
  };
  const std::vector<Road> roads = {
      // nghttp2's bound on streams a client resets ends the connection.
      {"rapid-reset", 20'000, "goaway 2"},
      // A head is at most 8 CONTINUATION frames.
      {"continuation", 10'000, "closed"},
      // Each head is refused at the advertised list size, whatever its size on the wire.
      {"header-bomb", 2'000, "open resets 100"},
      // Acknowledgements left unread past nghttp2's bound end the connection.
      {"settings", 100'000, "closed"},
      {"ping", 100'000, "closed"},
      {"window-overflow", 2, "goaway 3"},
      {"many-streams", 1'000, "open resets 800"},
      // Streams the server itself resets for the client's faults, which
      // nghttp2's own bound on resets does not count, end the connection
      // at the 1024th.
      {"made-you-reset", 5'000, "goaway 11 after 1024 resets"},
      // Places in the priority tree for streams never opened are bounded by nghttp2.
      {"priority", 100'000, "open after the ping"},
      // Empty frames cost their reading and nothing more.
      {"empty-data", 100'000, "open after the ping"},
  };
  const std::size_t before = resident_bytes();
  for (const auto& road : roads) {
    auto lines =
        python("h2-abuse 127.0.0.1 " + std::to_string(s.port) + " " + road.kind + " " + std::to_string(road.count));
    EXPECT_EQ(lines, std::vector<std::string>{road.ends}) << road.kind;
    std::cout << road.kind << ": " << (lines.empty() ? "" : lines[0]) << ", resident " << (resident_bytes() >> 20)
              << " MiB\n";
    EXPECT_EQ(curl(s.port, "/hello", bearer(token)).status, 200) << "after " << road.kind;
  }
  EXPECT_LT(resident_bytes(), before + (32u << 20));
}

// Many pairings with the right code at once: one code pairs one device.
TEST(Listener, PairingsThatRaceWithOneCodePairOneDevice) {
  Served s;
  s.start();
  const std::string code = s.offer();
  EXPECT_EQ(python("pair-race 127.0.0.1 " + std::to_string(s.port) + " " + code + " 8"),
            (std::vector<std::string>{"nothing_offered 7 paired 1"}));
  EXPECT_EQ(qvtest::run_on(s.runtime, s.sharing->state()).devices.size(), 1u);
}

// A device opens 200 streams on each of several HTTP/2 connections, each
// sending most of a question and never ending it: what the machine holds of
// those bodies is bounded per connection, the streams beyond it refused.
TEST(Listener, ADevicesUnendedQuestionsHoldABoundedPartOfTheirBodies) {
  rt::FakeClock clock;  // no body limit passes: whatever is held stays held
  Served s(&clock);
  s.start();
  auto [id, token] = s.pair();
  ASSERT_FALSE(token.empty());
  auto dir = qvtest::temp_dir("serve-device-flood");
  const std::size_t before = resident_bytes();
  // 4 connections of 200 streams of 128 KiB: 100 MiB if all were held.
  FILE* device = python_started("flood 127.0.0.1 " + std::to_string(s.port) + " 127.0.0.1:4 200 131072 /ask " +
                                (dir / "go").string() + " " + token);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(read_line(device), "connections 4 refused 0");
  const std::string sent = read_line(device);
  const std::size_t during = resident_bytes();
  std::cout << "resident " << (before >> 20) << " MiB before, " << (during >> 20) << " MiB while held; " << sent
            << "\n";
  EXPECT_LT(during, before + 4 * kProvenBodyBytesPerConnection + (16u << 20))
      << "resident " << (during >> 20) << " MiB, from " << (before >> 20) << " MiB; " << sent;
  qvtest::write_file(dir / "go", "");
  EXPECT_EQ(read_line(device), "let go");
  pclose(device);
  EXPECT_EQ(curl(s.port, "/hello", bearer(token)).status, 200);
  fs::remove_all(dir);
}

// Each stranger's HTTP/2 connection held the header bytes of its stream, so
// each asks for memory to be handed back as it ends. However many end, the
// allocator is asked once an interval; the trim owed for the rest is done
// when the interval has passed, and none is owed after it.
TEST(Listener, MemoryIsHandedBackAtMostOnceAnIntervalAfterStrangersConnections) {
  rt::FakeClock clock;  // moved by the test alone: no limit passes meanwhile
  ListenerLimits limits;
  limits.clock = &clock;
  Served s(nullptr, limits);
  auto identity = make_identity("10.251.0.1");
  ASSERT_TRUE(identity.ok());
  auto listener = start_listener(s.runtime, *identity, s.sharing->routes(), 0, limits, "127.0.0.1");
  ASSERT_TRUE(listener.ok());
  auto& l = **listener;
  const std::string loop = "h2-loop 127.0.0.1 " + std::to_string(l.port()) + " ";
  auto until_given_back = [&](std::size_t times) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((l.connections() != 0 || l.memory_given_back() < times) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(l.connections(), 0u);
    return l.memory_given_back();
  };

  EXPECT_EQ(python(loop + "20"), std::vector<std::string>{"done 20"});
  EXPECT_EQ(until_given_back(1), 1u) << "the first at once, the other nineteen owed";
  clock.advance(limits.give_back_every - std::chrono::milliseconds(1));
  EXPECT_EQ(l.memory_given_back(), 1u);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(until_given_back(2), 2u) << "the trim owed, once the interval has passed";

  // Within the next interval one more connection owes a trim; after it, a
  // connection has its own at once.
  EXPECT_EQ(python(loop + "1"), std::vector<std::string>{"done 1"});
  EXPECT_EQ(until_given_back(2), 2u);
  clock.advance(limits.give_back_every);
  EXPECT_EQ(until_given_back(3), 3u);
  clock.advance(limits.give_back_every);
  EXPECT_EQ(python(loop + "1"), std::vector<std::string>{"done 1"});
  EXPECT_EQ(until_given_back(4), 4u);
  qvtest::run_on(s.runtime, l.stop());
}
