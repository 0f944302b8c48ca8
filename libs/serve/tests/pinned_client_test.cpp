// The device side's client against the real listener, and against a small
// TLS server that answers with a redirect, and against machines that stop
// answering.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>

#include "qv/serve/pinned_client.h"
#include "qv/testing/cutting_proxy.h"
#include "qv/testing/machine_peer.h"
#include "serve_support.h"

using namespace servetest;
namespace fs = std::filesystem;

TEST(PinnedClient, TheRightPinAnswersAndAnyOtherDoesNot) {
  Served s;
  auto state = s.start();
  const std::string at = "127.0.0.1:" + std::to_string(s.port);
  auto client = build_pinned_client(*state.fingerprint);
  ASSERT_TRUE(client.ok());
  auto r = client->send(at, DialRequest{"GET", "/hello", secrets::SecretText("nobody"), std::nullopt});
  ASSERT_TRUE(r.ok()) << display_app_error(r.error());
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, R"({"refused":"unknown"})");

  std::string upper = *state.fingerprint;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto wrong = build_pinned_client(upper)->send("https://" + at + "/", DialRequest{"GET", "/hello", {}, {}});
  ASSERT_FALSE(wrong.ok());
  auto* e = std::get_if<AppError::Connection>(&wrong.error().value);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->retriable);
  EXPECT_EQ(
      e->message.rfind("https://" + at + "/ did not answer, or is no longer the machine this device paired with: ", 0),
      0u)
      << e->message;
  // The client's own words and the URL it dialled; the certificate check's
  // text is not among them.
  EXPECT_EQ(e->message.find("certificate has changed"), std::string::npos) << e->message;
  EXPECT_TRUE(e->message.ends_with(" (https://" + at + "/hello)")) << e->message;

  // Pairing through the client.
  std::string code = s.offer();
  auto paired = client->send(at, DialRequest{"POST", "/pair", {}, R"({"code":")" + code + R"(","name":"me"})"});
  ASSERT_TRUE(paired.ok());
  EXPECT_EQ(paired->status, 200);
  auto token = parse_json(paired->body)->find("token")->as_string();
  auto hello = client->send(at, DialRequest{"GET", "/hello", secrets::SecretText(token), {}});
  EXPECT_EQ(hello->status, 200);
}

TEST(PinnedClient, CapturingRecordsTheServedFingerprint) {
  Served s, other;
  auto state = s.start();
  auto other_state = other.start();
  Capturing look{std::make_shared<FingerprintSlot>()};
  ASSERT_TRUE(look_at_certificate("127.0.0.1:" + std::to_string(s.port), look).ok());
  {
    std::lock_guard l(look.seen->m);
    EXPECT_EQ(look.seen->fingerprint, state.fingerprint);
  }
  // A second look through the same verifier records the second certificate.
  ASSERT_TRUE(look_at_certificate("127.0.0.1:" + std::to_string(other.port), look).ok());
  std::lock_guard l(look.seen->m);
  EXPECT_EQ(look.seen->fingerprint, other_state.fingerprint);
}

TEST(PinnedClient, AMachineWithAnotherCertificateIsNotReached) {
  Served paired, regenerated;
  auto pin = paired.start().fingerprint;
  regenerated.start();
  auto r = build_pinned_client(*pin)->send("127.0.0.1:" + std::to_string(regenerated.port),
                                           DialRequest{"GET", "/hello", secrets::SecretText("t"), {}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::get<AppError::Connection>(r.error().value).retriable);
  std::lock_guard l(regenerated.answerer->m);
  EXPECT_TRUE(regenerated.answerer->asked.empty());
}

TEST(PinnedClient, ARedirectIsNotFollowed) {
  auto dir = qvtest::temp_dir("serve-redirect");
  // A certificate for another name from nobody anyone trusts: only the pin counts.
  ASSERT_EQ(qvtest::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=elsewhere "
                        "-days 1 -keyout " +
                        (dir / "k.pem").string() + " -out " + (dir / "c.pem").string() + " 2>/dev/null"),
            0);
  std::string fp;
  qvtest::run("openssl x509 -in " + (dir / "c.pem").string() + " -noout -fingerprint -sha256", &fp);
  fp = fp.substr(fp.find('=') + 1);
  while (!fp.empty() && fp.back() == '\n') fp.pop_back();
  for (auto& c : fp) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string port_line;
  FILE* server = popen((std::string("exec /usr/bin/python3 ") + QV_SERVE_PY + " redirect-server 127.0.0.1 0 " +
                        (dir / "c.pem").string() + " " + (dir / "k.pem").string())
                           .c_str(),
                       "r");
  ASSERT_NE(server, nullptr);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, server), nullptr);
  const std::string at = "127.0.0.1:" + std::string(line, strcspn(line, "\n"));
  auto r = build_pinned_client(fp)->send(at, DialRequest{"GET", "/hello", secrets::SecretText("t"), {}});
  pclose(server);
  ASSERT_TRUE(r.ok()) << display_app_error(r.error());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->location, "http://127.0.0.1:9/elsewhere");
  fs::remove_all(dir);
}

// An answer that broke off anywhere, inside its head too, on a connection
// closed as TLS closes one cleanly, is the machine not answering, worth
// trying again: never an answer with an empty body.
TEST(PinnedClient, AnAnswerThatBrokeOffIsNoAnswer) {
  qvtest::MachinePeer peer(QV_SERVE_PY, 200, 7, "doc");
  ASSERT_TRUE(peer.ready());
  auto client = build_pinned_client(peer.fingerprint());
  ASSERT_TRUE(client.ok());
  // The answer the peer cuts, as it would send it whole.
  const std::string whole = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
  auto full = client->send(peer.at(), DialRequest{"GET", "/cut/" + std::to_string(whole.size()), {}, {}});
  ASSERT_TRUE(full.ok()) << display_app_error(full.error());
  EXPECT_EQ(full->body, R"({"a":1})");
  for (const auto& point : qv::testing::cut_points(whole)) {
    SCOPED_TRACE(point.where);
    auto r = client->send(peer.at(), DialRequest{"GET", "/cut/" + std::to_string(point.bytes), {}, {}});
    if (r.ok()) {
      ADD_FAILURE() << "answered " << r->status << " \"" << r->body << "\"";
      continue;
    }
    auto* e = std::get_if<AppError::Connection>(&r.error().value);
    ASSERT_NE(e, nullptr) << display_app_error(r.error());
    EXPECT_TRUE(e->retriable);
    EXPECT_EQ(e->message.rfind(peer.at() + " did not answer", 0), 0u) << e->message;
  }
}

// A question the machine read on a kept-alive connection, and closed it
// without answering, may have been done there: it is never asked again
// behind the person's back, and the dial fails as the machine not
// answering, worth trying again.
TEST(PinnedClient, AQuestionWhoseAnswerNeverCameIsNotAskedAgain) {
  qvtest::MachinePeer peer(QV_SERVE_PY, 200, 7, "doc");
  ASSERT_TRUE(peer.ready());
  auto client = build_pinned_client(peer.fingerprint());
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->send(peer.at(), DialRequest{"GET", "/hello", secrets::SecretText("t"), {}}).ok());
  auto asked = client->send(peer.at(), DialRequest{"POST", "/drop", secrets::SecretText("t"), std::string("{}")});
  auto drops = client->send(peer.at(), DialRequest{"GET", "/drops", {}, {}});
  ASSERT_TRUE(drops.ok()) << display_app_error(drops.error());
  EXPECT_EQ(drops->body, "1");
  ASSERT_FALSE(asked.ok()) << "answered " << asked->status;
  auto* e = std::get_if<AppError::Connection>(&asked.error().value);
  ASSERT_NE(e, nullptr) << display_app_error(asked.error());
  EXPECT_TRUE(e->retriable);
  EXPECT_EQ(e->message, peer.at() +
                            " did not answer, or is no longer the machine this device paired with: it closed the "
                            "connection before answering; what was asked may have been done there, so it was not "
                            "asked again (https://" +
                            peer.at() + "/drop)");
}

TEST(PinnedClient, AnUnreachableMachineIsRetriable) {
  std::uint16_t port = 0;
  int fd = qvtest::bind_loopback(port);
  const std::string held = " https://127.0.0.1:" + std::to_string(port) + "/ ";
  auto r = build_pinned_client("00")->send(held, DialRequest{"GET", "/who", {}, {}});
  ::close(fd);
  ASSERT_FALSE(r.ok());
  auto* e = std::get_if<AppError::Connection>(&r.error().value);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->retriable);
  EXPECT_EQ(e->message.rfind(held + " did not answer", 0), 0u) << e->message;
}

// Nothing of one request reaches the next: each makes a new connection and
// a full handshake (no TLS session resumed), and so meets the pin check.
TEST(PinnedClient, EveryRequestDialsAfreshAndMeetsThePin) {
  {
    qvtest::MachinePeer peer(QV_SERVE_PY, 200, 7, "doc");
    ASSERT_TRUE(peer.ready());
    auto client = build_pinned_client(peer.fingerprint());
    ASSERT_TRUE(client.ok());
    for (const char* path : {"/hello", "/hello", "/close", "/hello"}) {
      auto r = client->send(peer.at(), DialRequest{"GET", path, {}, {}});
      ASSERT_TRUE(r.ok()) << path << ": " << display_app_error(r.error());
    }
    auto count = client->send(peer.at(), DialRequest{"GET", "/connections", {}, {}});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count->body, "5") << "one connection a request";
    auto resumed = client->send(peer.at(), DialRequest{"GET", "/resumed", {}, {}});
    ASSERT_TRUE(resumed.ok());
    EXPECT_EQ(resumed->body, "0") << "no TLS session is resumed";
  }
  // A peer that shows another certificate on every connection after its
  // first: the second request, even from the same client, meets it.
  qvtest::MachinePeer peer(QV_SERVE_PY, 200, 7, "doc", true);
  ASSERT_TRUE(peer.ready());
  auto client = build_pinned_client(peer.fingerprint());
  ASSERT_TRUE(client.ok());
  auto first = client->send(peer.at(), DialRequest{"GET", "/hello", secrets::SecretText("t"), {}});
  ASSERT_TRUE(first.ok()) << display_app_error(first.error());
  EXPECT_EQ(first->body, R"({"a":1})");
  auto second = client->send(peer.at(), DialRequest{"GET", "/hello", secrets::SecretText("t"), {}});
  ASSERT_FALSE(second.ok());
  const auto* e = std::get_if<AppError::Connection>(&second.error().value);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->retriable);
  EXPECT_TRUE(
      e->message.starts_with(peer.at() + " did not answer, or is no longer the machine this device paired with: "))
      << e->message;
}

TEST(PinnedClient, AMachineThatStopsAnsweringEndsTheDialAtItsBound) {
  // One that takes the request and says nothing; one that begins its answer
  // and then sends no more of it; one that chooses HTTP/2, begins its answer
  // and then sends only pings and window updates, which are no way made.
  // None may keep the dial, nor the thread it runs on, for ever.
  for (const std::string kind : {"silent", "stall", "h2-pings"}) {
    SCOPED_TRACE(kind);
    std::optional<qvtest::MachinePeer> peer(std::in_place, QV_SERVE_PY, 200, 4096, kind);
    ASSERT_TRUE(peer->ready());
    qv::rt::FakeClock clock;
    auto client = build_pinned_client(peer->fingerprint());
    ASSERT_TRUE(client.ok());
    DialRequest request{"GET", "/hello", secrets::SecretText("t"), {}};
    request.clock = &clock;
    // The whole exchange's bound lies beyond every step below: however many
    // steps the dial takes to notice on a busy machine, the bound it meets
    // is the stall's.
    request.carry = std::chrono::hours(24);
    const std::string at = peer->at();
    auto dial = std::async(std::launch::async, [&] { return client->send(at, request); });
    ASSERT_TRUE(peer->wait_for_line("asked"));
    // The clock is moved past the bound until the dial notices; however
    // long curl took to see the head, the bound then lies behind it.
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
      clock.advance(kAnswerStall + std::chrono::seconds(1));
      ended = dial.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    }
    if (!ended) peer->stop();  // lets the dial go, so that the test can end
    ASSERT_TRUE(ended) << "the dial was still waiting";
    auto r = dial.get();
    ASSERT_FALSE(r.ok());
    auto* e = std::get_if<AppError::Connection>(&r.error().value);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->retriable);
    EXPECT_EQ(e->message.rfind(at +
                                   " did not answer, or is no longer the machine this device paired with: "
                                   "nothing came from it for 30 seconds (https://" +
                                   at + "/hello)",
                               0),
              0u)
        << e->message;
  }
}

TEST(PinnedClient, AMachineThatMakesWayJustInsideEveryStallIsLetGoAtTheWholeBound) {
  // It sends a blank of its answer now and then, without end. No stall
  // passes here, so only the bound of the whole exchange can end the dial.
  std::optional<qvtest::MachinePeer> peer(std::in_place, QV_SERVE_PY, 200, 1 << 30, "trickle");
  ASSERT_TRUE(peer->ready());
  qv::rt::FakeClock clock;
  auto client = build_pinned_client(peer->fingerprint());
  ASSERT_TRUE(client.ok());
  DialRequest request{"POST", "/ask", secrets::SecretText("t"), std::string("{}")};
  request.clock = &clock;
  request.stall = std::chrono::hours(24 * 365);
  request.answer_wait = kAskAnswerWait;
  request.carry = kAskAnswerCarry;
  const std::string at = peer->at();
  auto dial = std::async(std::launch::async, [&] { return client->send(at, request); });
  ASSERT_TRUE(peer->wait_for_line("asked"));
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    clock.advance(std::chrono::seconds(60));
    ended = dial.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
  }
  if (!ended) peer->stop();
  ASSERT_TRUE(ended) << "the dial was still reading";
  auto r = dial.get();
  ASSERT_FALSE(r.ok());
  auto* e = std::get_if<AppError::Connection>(&r.error().value);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->retriable);
  EXPECT_EQ(e->message, at +
                            " did not answer, or is no longer the machine this device paired with: its answer was "
                            "not whole within 1200 seconds (https://" +
                            at + "/ask)");
}

TEST(PinnedClient, AHostRestartedBehindItsAddressIsCheckedAgain) {
  // The paired host answers over a kept-alive connection; then it stops, and
  // another machine of this program, with an identity of its own, takes its
  // port; then that one stops and the paired host comes back on the port.
  Served paired;
  auto pin = paired.start().fingerprint;
  ASSERT_TRUE(pin);
  const std::uint16_t port = paired.port;
  const std::string at = "127.0.0.1:" + std::to_string(port);
  auto [device, token] = paired.pair();
  auto client = build_pinned_client(*pin);
  ASSERT_TRUE(client.ok());
  auto hello = [&] { return client->send(at, DialRequest{"GET", "/hello", secrets::SecretText(token), {}}); };
  auto first = hello();
  ASSERT_TRUE(first.ok()) << display_app_error(first.error());
  EXPECT_EQ(first->status, 200);

  qvtest::run_on(paired.runtime, paired.sharing->stop());
  {
    Served impostor;
    auto taken = qvtest::run_on(impostor.runtime, impostor.sharing->start(port));
    ASSERT_TRUE(taken.ok()) << display_app_error(taken.error());
    ASSERT_NE(taken->fingerprint, pin);
    auto r = hello();
    ASSERT_FALSE(r.ok()) << "answered " << r->status;
    EXPECT_TRUE(
        std::get<AppError::Connection>(r.error().value)
            .message.starts_with(at + " did not answer, or is no longer the machine this device paired with: "));
    std::lock_guard l(impostor.answerer->m);
    EXPECT_TRUE(impostor.answerer->asked.empty());
  }

  auto back = qvtest::run_on(paired.runtime, paired.sharing->start(port));
  ASSERT_TRUE(back.ok()) << display_app_error(back.error());
  EXPECT_EQ(back->fingerprint, pin);
  auto again = hello();
  ASSERT_TRUE(again.ok()) << display_app_error(again.error());
  EXPECT_EQ(again->status, 200);
}
