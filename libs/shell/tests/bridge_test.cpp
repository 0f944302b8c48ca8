// The bridge over loopback: admission (credentials, Host, Origin, launch
// addresses), pages, calls, grants, channels with back-pressure, events.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "qv/shell/bridge.h"
#include "qv/shell/grants.h"
#include "qv/shell/router.h"
#include "qv/shell/ws_client.h"

using namespace qv;
using namespace qv::shell;
using namespace std::chrono_literals;

namespace {

// Records every call; answers a few of its own, hands the rest to the
// built-in sink.
class RecordingSink final : public CommandSink {
 public:
  void call(const CallContext& ctx, Json args, ChannelOpener channels, std::function<void(CallAnswer)> reply) override {
    {
      std::lock_guard lk(mu);
      calls.push_back(ctx.window + ":" + ctx.command);
    }
    if (ctx.command == "export_result") {  // floods its channel until closed
      auto ch = channels.open(*args.find("onProgress"));
      ch->on_close([this] { closed_seen = true; });
      std::thread([this, ch, reply] {
        Json m = Json::object();
        m.push("pad", std::string(16384, 'p'));
        while (produced < 100000 && ch->send(m)) ++produced;
        send_failed = true;
        reply(CallAnswer::ok(Json()));
      }).detach();
      return;
    }
    if (ctx.command == "subscribe_feed") {  // keeps its channel for the test to write on
      std::lock_guard lk(mu);
      held = channels.open(*args.find("onMessage"));
      reply(CallAnswer::ok(Json()));
      return;
    }
    if (ctx.command == "execute_node") {  // written texts beside a document
      auto ch = channels.open(*args.find("onChunk"));
      std::string first = R"({"shape":"rows","data":{"rows":[["\u0001 é",null]]}})";
      Json second = Json::object();
      second.push("n", 2);
      std::string third = "[1,2]";
      const bool sent = ch->try_send_text(first) && ch->try_send(second) && ch->try_send_text(third);
      ch->end();
      std::string late = "\"late\"";
      const bool after_end = ch->try_send_text(late);
      Json out = Json::object();
      out.push("sent", sent);
      out.push("afterEnd", after_end);
      out.push("kept", late);
      reply(CallAnswer::ok(std::move(out)));
      return;
    }
    if (ctx.command == "load_rows") {  // a channel message larger than the socket's queue, then a small one
      auto ch = channels.open(*args.find("onProgress"));
      std::string huge = "\"" + std::string(kLargeAnswer, 'p') + "\"";
      const bool huge_sent = ch->try_send_text(huge);
      Json out = Json::object();
      out.push("sent", huge_sent);
      out.push("kept", huge.size() == kLargeAnswer + 2);
      out.push("closed", ch->closed());
      auto why = ch->refusal();
      out.push("refusal", why ? Json(*why) : Json());
      // A producer waiting for room is woken at once to read the refusal.
      bool woken = false;
      ch->when_writable([&woken] { woken = true; });
      out.push("woken", woken);
      std::string small = "\"small\"";
      out.push("smallSent", ch->try_send_text(small));
      out.push("refusalAfter", ch->refusal() ? Json(*ch->refusal()) : Json());
      ch->end();
      reply(CallAnswer::ok(std::move(out)));
      return;
    }
    if (ctx.command == "preview_load") {  // an answer larger than the socket's queue
      reply(CallAnswer::ok(Json(std::string(kLargeAnswer, 'p'))));
      return;
    }
    if (ctx.command == "count_rows") {  // messages of many sizes, each after the last
      auto ch = channels.open(*args.find("onChunk"));
      std::thread([ch, reply] {
        for (std::size_t n : kMessageSizes) {
          Json m = Json::object();
          m.push("pad", std::string(n, static_cast<char>('a' + n % 26)));
          if (!ch->send(m)) break;
        }
        ch->end();
        reply(CallAnswer::ok(Json()));
      }).detach();
      return;
    }
    builtin->call(ctx, std::move(args), std::move(channels), std::move(reply));
  }
  // Across the client's read block (256 KiB) and the frame's length forms
  // (under 126 bytes, under 64 KiB, more).
  static constexpr std::size_t kMessageSizes[] = {0, 1, 125, 126, 65535, 65536, 262144, 300000, 3, 70000, 1 << 20, 7};
  // Above the queue's hard limit of the fixture (4 MiB).
  static constexpr std::size_t kLargeAnswer = 5u << 20;
  std::mutex mu;
  std::vector<std::string> calls;
  std::atomic<int> produced{0};
  std::atomic<bool> send_failed{false}, closed_seen{false};
  std::shared_ptr<Channel> held;
  std::shared_ptr<CommandSink> builtin = make_builtin_sink();
};

// How long a test waits for an answer before it calls the bridge hung.
constexpr std::chrono::milliseconds kHangGuard = 60s;
// The reasons a socket closed for a message that is no call carries.
constexpr std::string_view kNotJson = "a message to the program was not JSON, so it could not be answered";
constexpr std::string_view kNotACall =
    "a message to the program was not a call with an id, so it could not be answered";

// The grants of the commands these tests call, as the command table has them.
static std::optional<Grant> program_grants(std::string_view key) {
  static const std::map<std::string_view, Grant> grants = {
      {"app_info", Grant::Both},       {"count_rows", Grant::Both},       {"execute_node", Grant::Main},
      {"execute_query", Grant::Main},  {"export_result", Grant::Both},    {"read_rows", Grant::NoWindow},
      {"subscribe_feed", Grant::Both}, {"test_connection", Grant::Child}, {"preview_load", Grant::Main},
      {"load_rows", Grant::Main}};
  auto it = grants.find(key);
  if (it == grants.end()) return std::nullopt;
  return it->second;
}

struct BridgeFixture : ::testing::Test {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::unique_ptr<Bridge> bridge;
  std::mutex log_mu;
  std::vector<std::string> logged;

  void SetUp() override {
    set_test_commands(true);  // the test channel
    BridgeOptions o;
    o.grants = program_grants;
    o.send_queue_limit = 256 * 1024;
    o.send_queue_hard_limit = 4 << 20;
    o.inbound_limit = 1 << 20;
    o.log = [this](LogLevel, std::string_view, std::string_view line) {
      std::lock_guard lk(log_mu);
      logged.emplace_back(line);
    };
    auto b = Bridge::start(o, sink);
    ASSERT_TRUE(b.ok()) << b.error();
    bridge = std::move(b).value();
  }
  std::uint16_t port() const { return bridge->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  // Opens the launch address and answers the window's own path ("/w/<credential>").
  std::string launch(const std::string& label, const std::string& page = "/index.html") {
    std::string addr = bridge->launch_address(label, page);
    auto r = http_request(port(), "GET", addr.substr(addr.find("/launch/")));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->header("Set-Cookie"), "");
    std::string loc = r->header("Location");
    EXPECT_TRUE(loc.starts_with("/w/")) << loc;
    return loc.substr(0, loc.find('/', 3));
  }

  std::unique_ptr<WsClient> socket_as(const std::string& label) {
    auto ws =
        WsClient::connect(port(), "/ipc?window=" + label,
                          {{"Origin", bridge->origin()}, {"Authorization", "Bearer " + bridge->cli_credential()}});
    EXPECT_TRUE(ws.ok()) << ws.error();
    return ws.ok() ? std::move(ws).value() : nullptr;
  }

  // Sends `command` under `id` with one argument, `key`, naming channel
  // `channel`, without waiting for its answer.
  static bool send_channel_call(WsClient& ws, std::int64_t id, const char* command, const char* key, int channel) {
    Json ref = Json::object();
    ref.push("$channel", channel);
    Json args = Json::object();
    args.push(key, std::move(ref));
    Json m = Json::object();
    m.push("id", id);
    m.push("cmd", command);
    m.push("args", std::move(args));
    return ws.send_text(write_json(m)).ok();
  }

  // A socket with a feed's channel (4) held open by the sink, to show that
  // what befalls one call leaves the socket's other calls and channels be.
  std::unique_ptr<WsClient> socket_with_feed() {
    auto ws = socket_as("main");
    if (!ws) return nullptr;
    Json ref = Json::object();
    ref.push("$channel", 4);
    Json feed = Json::object();
    feed.push("onMessage", ref);
    EXPECT_TRUE(call(*ws, "subscribe_feed", feed, 1).find("ok"));
    return ws;
  }
  // The same socket calls on (under `id`), and its feed's channel still
  // carries messages.
  void expect_going_on(WsClient& ws, std::int64_t id) {
    EXPECT_TRUE(call(ws, "app_info", Json::object(), id).find("ok"));
    ASSERT_TRUE(sink->held);
    EXPECT_TRUE(sink->held->send(Json("still here")));
    EXPECT_EQ(ws.receive().value(), R"({"channel":4,"index":0,"message":"still here"})");
  }

  // Calls and answers the reply message (channel messages are skipped).
  Json call(WsClient& ws, const std::string& cmd, Json args = Json::object(), std::int64_t id = 1) {
    Json m = Json::object();
    m.push("id", id);
    m.push("cmd", cmd);
    m.push("args", std::move(args));
    EXPECT_TRUE(ws.send_text(write_json(m)).ok());
    for (;;) {
      auto t = ws.receive();
      if (!t.ok()) return Json("closed");
      auto j = parse_json(*t);
      if (j->find("id") && j->find("id")->as_int() == id) return *j;
    }
  }
};

}  // namespace

TEST_F(BridgeFixture, AdmissionOfPlainRequests) {
  // No credential: nothing but a refusal.
  for (const char* target : {"/", "/index.html", "/assets/x.js", "/qv-shell.js", "/ipc"}) {
    auto r = http_request(port(), "GET", target);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 401) << target;
    EXPECT_EQ(r->body, "refused");
    EXPECT_EQ(r->header("Content-Security-Policy"), "");
  }
  std::string base = launch("main");
  ASSERT_EQ(base.size(), 3u + 64u);
  // A wrong Host header is refused even with the credential.
  for (const char* h : {"localhost", "evil.example", "127.0.0.1", "127.0.0.1:1"}) {
    auto r = http_request(port(), "GET", base + "/", {{"Host", h}});
    EXPECT_EQ(r->status, 403) << h;
  }
  // A forged credential is nothing, and so is the credential in a cookie.
  EXPECT_EQ(http_request(port(), "GET", "/w/" + std::string(64, 'a') + "/")->status, 401);
  EXPECT_EQ(http_request(port(), "GET", "/", {{"Cookie", "qv_main=" + base.substr(3)}})->status, 401);
  EXPECT_EQ(http_request(port(), "GET", "/w/" + base.substr(3, 63) + "/")->status, 401);
  // Other methods are refused.
  EXPECT_EQ(http_request(port(), "POST", base + "/")->status, 405);
}

TEST_F(BridgeFixture, LaunchAddressWorksOnce) {
  std::string addr = bridge->launch_address("settings", "/child.html?page=general");
  std::string target = addr.substr(addr.find("/launch/"));
  auto first = http_request(port(), "GET", target);
  ASSERT_EQ(first->status, 303);
  EXPECT_TRUE(std::regex_match(first->header("Location"),
                               std::regex("/w/[0-9a-f]{64}/child\\.html\\?page=general&window=settings")))
      << first->header("Location");
  EXPECT_EQ(first->header("Set-Cookie"), "");
  auto second = http_request(port(), "GET", target);
  EXPECT_EQ(second->status, 403);
  EXPECT_EQ(http_request(port(), "GET", "/launch/" + std::string(48, '0'))->status, 403);
}

TEST_F(BridgeFixture, PagesAndShellScript) {
  const AssetTable& t = embedded_assets();
  std::string base = launch("main");
  auto script = http_request(port(), "GET", base + "/qv-shell.js?window=main");
  ASSERT_EQ(script->status, 200);
  EXPECT_NE(script->body.find("label: \"main\""), std::string::npos);
  EXPECT_NE(script->body.find("ipc: \"" + base + "/ipc?window=main\""), std::string::npos) << script->body;
  // The largest call the socket reads, so that the page refuses a larger one itself.
  EXPECT_NE(script->body.find("limit: 1048576 "), std::string::npos) << script->body;
  EXPECT_EQ(script->header("Content-Type"), "text/javascript");
  // A label this credential was not bound to is refused.
  EXPECT_EQ(http_request(port(), "GET", base + "/qv-shell.js?window=settings")->status, 403);
  if (t.assets.empty()) GTEST_SKIP() << "ui/dist was not built";
  auto page = http_request(port(), "GET", base + "/");
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Content-Type"), "text/html");
  EXPECT_EQ(page->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page->header("Cache-Control"), "no-store");
  std::string csp = page->header("Content-Security-Policy");
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(page->body.find("src=\"" + base + "/qv-shell.js?window=main\""), std::string::npos);
  // The page's own files are named relative to it, so they too are asked for below its path.
  EXPECT_EQ(page->body.find("=\"/assets/"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page->body, m, std::regex("<style nonce=\"([0-9]+)\"")));
  EXPECT_NE(csp.find("'nonce-" + m[1].str() + "'"), std::string::npos);
  for (auto h : t.script_hashes) EXPECT_NE(csp.find(h), std::string::npos);
  auto again = http_request(port(), "GET", base + "/index.html", {});
  std::smatch m2;
  ASSERT_TRUE(std::regex_search(again->body, m2, std::regex("<style nonce=\"([0-9]+)\"")));
  EXPECT_NE(m[1].str(), m2[1].str());
  auto child = http_request(port(), "GET", base + "/child", {});
  EXPECT_NE(child->body.find("<div id=\"root\">"), std::string::npos);
  EXPECT_NE(child->body.find("--colors-bg-canvas"), std::string::npos);
  auto nothing = http_request(port(), "GET", base + "/no/such/thing", {});
  EXPECT_NE(nothing->body.find("quorvantel-splash"), std::string::npos);
  auto gallery = http_request(port(), "GET", base + "/gallery.html", {});
  EXPECT_NE(gallery->header("Content-Security-Policy").find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  // A script carries no policy header.
  auto door = http_request(port(), "GET", base + "/served-by-the-door.js", {});
  EXPECT_EQ(door->header("Content-Type"), "text/javascript");
  EXPECT_EQ(door->header("Content-Security-Policy"), "");
}

TEST_F(BridgeFixture, SocketAdmission) {
  std::string base = launch("main");
  struct Case {
    Headers headers;
    std::string target;
    bool admitted;
  } cases[] = {
      {{{"Origin", bridge->origin()}}, base + "/ipc", true},
      {{{"Origin", bridge->origin()}}, base + "/ipc?window=main", true},
      {{{"Origin", "http://evil.example"}}, base + "/ipc", false},
      {{}, base + "/ipc", false},
      {{{"Origin", bridge->origin()}}, "/ipc", false},
      {{{"Origin", bridge->origin()}, {"Cookie", "qv_main=" + base.substr(3)}}, "/ipc", false},
      {{{"Origin", bridge->origin()}}, base + "/ipc?window=settings", false},
      {{{"Origin", bridge->origin()}, {"Host", "localhost:" + std::to_string(port())}}, base + "/ipc", false},
      {{{"Origin", "http://evil.example"}, {"Authorization", "Bearer " + bridge->cli_credential()}}, "/ipc", false},
      {{{"Origin", bridge->origin()}, {"Authorization", "Bearer nope"}}, "/ipc", false},
  };
  for (auto& c : cases) {
    auto ws = WsClient::connect(port(), c.target, c.headers);
    EXPECT_EQ(ws.ok(), c.admitted) << c.target << " " << (ws.ok() ? "" : ws.error());
    if (!c.admitted && !ws.ok()) {
      EXPECT_EQ(ws.error(), "HTTP 403");
    }
  }
}

TEST_F(BridgeFixture, CallsPassTheGrantTableFirst) {
  auto main = socket_as("main");
  Json info = call(*main, "app_info");
  ASSERT_TRUE(info.find("ok")) << write_json(info);
  EXPECT_EQ(info.find("ok")->find("version")->as_string(), "0.1.0");
  EXPECT_EQ(info.find("ok")->find("os")->as_string(), "linux");
  EXPECT_EQ(*call(*main, "read_rows").find("err"), Json("Command read_rows not allowed by ACL"));
  EXPECT_EQ(*call(*main, "nope").find("err"), Json("Command nope not found"));
  // Reaches the sink, which does not know it.
  EXPECT_EQ(*call(*main, "execute_query").find("err"), Json("Command execute_query not found"));

  auto settings = socket_as("settings");
  EXPECT_EQ(*call(*settings, "execute_query").find("err"), Json("Command execute_query not allowed by ACL"));
  EXPECT_EQ(*call(*settings, "test_connection").find("err"), Json("Command test_connection not found"));

  auto stranger = socket_as("stranger");
  EXPECT_EQ(*call(*stranger, "app_info").find("err"), Json("Command app_info not allowed by ACL"));
  Json listen = Json::object();
  listen.push("event", "x");
  EXPECT_EQ(*call(*stranger, "plugin:event|listen", listen).find("err"),
            Json("Command plugin:event|listen not allowed by ACL"));

  std::lock_guard lk(sink->mu);
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"main:app_info", "main:execute_query", "settings:test_connection"}));
}

TEST_F(BridgeFixture, ChannelMessagesInOrderThenEnd) {
  auto ws = socket_as("main");
  Json ref = Json::object();
  ref.push("$channel", 7);
  Json args = Json::object();
  args.push("count", 3);
  args.push("onMessage", ref);
  Json m = Json::object();
  m.push("id", 1);
  m.push("cmd", "test_channel");
  m.push("args", args);
  ASSERT_TRUE(ws->send_text(write_json(m)).ok());
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) got.push_back(ws->receive().value());
  EXPECT_EQ(got[0], R"({"channel":7,"index":0,"message":{"n":0}})");
  EXPECT_EQ(got[1], R"({"channel":7,"index":1,"message":{"n":1}})");
  EXPECT_EQ(got[2], R"({"channel":7,"index":2,"message":{"n":2}})");
  EXPECT_EQ(got[3], R"({"channel":7,"index":3,"end":true})");
  EXPECT_EQ(got[4], R"({"id":1,"ok":{"sent":3}})");
}

// A message handed over as its text travels in the same envelope as one
// handed over as a document, byte for byte, in the channel's one order; a
// text refused is left with its sender.
TEST_F(BridgeFixture, ChannelTextsTravelAsWrittenInTheEnvelope) {
  auto ws = socket_as("main");
  ASSERT_TRUE(send_channel_call(*ws, 1, "execute_node", "onChunk", 3));
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) got.push_back(ws->receive().value());
  EXPECT_EQ(got[0], R"({"channel":3,"index":0,"message":{"shape":"rows","data":{"rows":[["\u0001 é",null]]}}})");
  EXPECT_EQ(got[1], R"({"channel":3,"index":1,"message":{"n":2}})");
  EXPECT_EQ(got[2], R"({"channel":3,"index":2,"message":[1,2]})");
  EXPECT_EQ(got[3], R"({"channel":3,"index":3,"end":true})");
  EXPECT_EQ(got[4], R"({"id":1,"ok":{"sent":true,"afterEnd":false,"kept":"\"late\""}})");
}

// The client reads the socket in blocks: messages small and large, split
// across blocks or many in one, come out whole and in order.
TEST_F(BridgeFixture, MessagesOfEverySizeArriveWholeAndInOrder) {
  auto ws = socket_as("main");
  ASSERT_TRUE(send_channel_call(*ws, 1, "count_rows", "onChunk", 4));
  std::size_t index = 0;
  for (std::size_t n : RecordingSink::kMessageSizes) {
    SCOPED_TRACE(n);
    auto t = ws->receive();
    ASSERT_TRUE(t.ok()) << t.error();
    Json pad = Json::object();
    pad.push("pad", std::string(n, static_cast<char>('a' + n % 26)));
    EXPECT_EQ(*t, R"({"channel":4,"index":)" + std::to_string(index++) + R"(,"message":)" + write_json(pad) + "}");
  }
  EXPECT_EQ(ws->receive().value(), R"({"channel":4,"index":)" + std::to_string(index) + R"(,"end":true})");
  EXPECT_EQ(ws->receive().value(), R"({"id":1,"ok":null})");
}

TEST_F(BridgeFixture, SlowReaderHoldsTheProducerBack) {
  auto ws = socket_as("main");
  ASSERT_TRUE(send_channel_call(*ws, 1, "export_result", "onProgress", 1));
  // The producer is held back by the reader: however fast either side runs,
  // it is never further ahead of what was read than the queue (256 KiB) and
  // the socket buffers hold, a bounded number of 16 KiB messages and not the
  // 100000 it would send. Reading lets it go on, in order.
  constexpr int kAhead = 2000;
  constexpr int kRead = 3 * kAhead;
  for (int i = 0; i < kRead; ++i) {
    ASSERT_LT(sink->produced.load(), i + kAhead) << i;
    auto t = ws->receive();
    ASSERT_TRUE(t.ok());
    ASSERT_NE(t->find("\"index\":" + std::to_string(i) + ","), std::string::npos) << i;
  }
  EXPECT_FALSE(sink->send_failed);
  // Closing the socket closes the channel: the producer's send fails and the
  // close callback runs.
  ws->close();
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!(sink->send_failed && sink->closed_seen) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sink->send_failed);
  EXPECT_TRUE(sink->closed_seen);
  EXPECT_LT(sink->produced.load(), 100000);
}

// A socket that is closing takes no more messages. A producer that waits for
// room must be woken when it is gone, not at once: woken at once, it would
// try again, be refused again and spin on its thread until the window
// answered the close.
TEST_F(BridgeFixture, AClosingSocketWakesAWriterOnlyWhenItIsGone) {
  auto ws = socket_as("main");
  Json ref = Json::object();
  ref.push("$channel", 5);
  Json args = Json::object();
  args.push("onMessage", ref);
  ASSERT_TRUE(call(*ws, "subscribe_feed", args).find("ok"));
  std::shared_ptr<Channel> ch;
  {
    std::lock_guard lk(sink->mu);
    ch = sink->held;
  }
  ASSERT_TRUE(ch);
  // What cannot be read as a call starts the close; the window does not
  // answer it yet.
  ASSERT_TRUE(ws->send_text("not json").ok());
  EXPECT_EQ(ws->receive().error(), "the socket closed with code 1007: " + std::string(kNotJson));
  std::string text = "{}";
  EXPECT_FALSE(ch->try_send_text(text));
  auto woke = std::make_shared<std::atomic<bool>>(false);
  ch->when_writable([woke] { *woke = true; });
  EXPECT_FALSE(*woke);
  ws->close();
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!*woke && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*woke);
  EXPECT_TRUE(ch->closed());
}

TEST_F(BridgeFixture, EventsReachListenersOnly) {
  auto a = socket_as("main");
  auto b = socket_as("settings");
  Json ev = Json::object();
  ev.push("event", "settings-changed");
  ASSERT_TRUE(call(*a, "plugin:event|listen", ev).find("ok"));
  Json payload = Json::object();
  payload.push("theme", "dark");
  bridge->emit("settings-changed", payload);
  bridge->emit("other", Json(1));
  EXPECT_EQ(a->receive().value(), R"({"event":"settings-changed","payload":{"theme":"dark"}})");
  EXPECT_FALSE(a->wait_readable(200));
  EXPECT_FALSE(b->wait_readable(50));
  // A page may emit to every window too.
  Json emit = Json::object();
  emit.push("event", "settings-changed");
  emit.push("payload", 2);
  EXPECT_TRUE(call(*b, "plugin:event|emit", emit, 5).find("ok"));
  EXPECT_EQ(a->receive().value(), R"({"event":"settings-changed","payload":2})");
}

// A call above the limit (1 MiB here) is read past and answered under its id
// with its size and the limit, wherever the id stands; the socket, its other
// calls and its channels go on.
TEST_F(BridgeFixture, ACallAboveTheLimitIsAnsweredAndTheSocketGoesOn) {
  auto ws = socket_with_feed();
  ASSERT_TRUE(ws);
  const std::string pad(2 << 20, 'x');
  struct Case {
    std::string text, id;
  } cases[] = {
      {R"({"id":2,"cmd":"app_info","args":{"x":")" + pad + "\"}}", "2"},
      {R"({"cmd":"app_info","args":{"id":5,"x":"\"id\":6)" + pad + R"("},"id":3})", "3"},
      {R"({"id":"seven","cmd":"app_info","args":{"x":")" + pad + "\"}}", R"("seven")"},
  };
  const std::string said =
      R"(,"err":{"kind":"Refused","data":{"message":"this request is 2.1 MiB, larger than the 1 MiB the program reads)"
      R"( in one request, so none of it was carried out"}}})";
  for (const auto& c : cases) {
    ASSERT_TRUE(ws->send_text(c.text).ok());
    EXPECT_EQ(ws->receive().value(), R"({"id":)" + c.id + said);
  }
  expect_going_on(*ws, 8);
}

// A message above the limit with no id to answer under closes its socket
// with the code of a message too big, and the program's sentence as the
// close's reason, which the page hands the calls it waited on.
TEST_F(BridgeFixture, AMessageAboveTheLimitWithNoIdClosesWithItsSentence) {
  const std::string pad(2 << 20, 'x');
  const std::string cases[] = {
      "not json " + pad,                                    // not JSON
      R"({"cmd":"app_info","args":{"x":")" + pad + "\"}}",  // an object without an id
      R"([")" + pad + R"(",{"id":1}])",                     // an array
  };
  for (const auto& text : cases) {
    auto ws = socket_as("main");
    ASSERT_TRUE(ws->send_text(text).ok());
    ASSERT_TRUE(ws->wait_readable(static_cast<int>(kHangGuard.count())));
    auto r = ws->receive();
    ASSERT_FALSE(r.ok()) << text.substr(0, 40);
    EXPECT_EQ(r.error(),
              "the socket closed with code 1009: this request is 2.1 MiB, larger than the 1 MiB the program reads in "
              "one request, so none of it was carried out")
        << text.substr(0, 40);
  }
  // The bridge still serves others.
  auto again = socket_as("main");
  EXPECT_TRUE(call(*again, "app_info").find("ok"));
}

// The calls are text. A binary message, even one holding a call, is closed
// with the code of data the bridge does not take and why: left unanswered,
// its sender would wait for ever.
TEST_F(BridgeFixture, ABinaryMessageClosesItsSocketWithAReason) {
  auto ws = socket_as("main");
  ASSERT_TRUE(ws->send_binary(R"({"id":1,"cmd":"app_info","args":{}})").ok());
  ASSERT_TRUE(ws->wait_readable(static_cast<int>(kHangGuard.count()))) << "the binary message was left unanswered";
  auto r = ws->receive();
  ASSERT_FALSE(r.ok()) << r.value();
  EXPECT_EQ(r.error(), std::string("the socket closed with code 1003: ") +
                           "a message to the program was binary, and the program reads only text calls, so it "
                           "could not be answered");
  auto again = socket_as("main");
  EXPECT_TRUE(call(*again, "app_info").find("ok"));
}

// One answer larger than what the window's socket has room for is no sign
// of a window that stopped reading: its call is told so, the log says what
// happened in sizes alone, and the socket, its calls and its channels go on.
TEST_F(BridgeFixture, AnAnswerTooLargeForTheSocketIsToldToItsCall) {
  auto ws = socket_with_feed();
  ASSERT_TRUE(ws);
  Json told = call(*ws, "preview_load", Json::object(), 2);
  EXPECT_EQ(write_json(told),
            R"({"id":2,"err":{"kind":"Internal","data":{"message":"the answer to this request is 5.1 MiB, more than )"
            R"(the 4 MiB the window's connection to the program could take, so it was not sent"}}})");
  expect_going_on(*ws, 3);
  std::lock_guard lk(log_mu);
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "a call's answer of 5.1 MiB was more than the 4 MiB its window's socket had room for; the call "
                      "was told so, and the socket goes on"),
            logged.end());
  for (const auto& line : logged) EXPECT_EQ(line.find("stopped reading"), std::string::npos) << line;
}

// A channel's message larger than the socket has room for is refused with
// its sizes, its producer is told why at once rather than waiting for room
// that never comes, and the channel, the socket, its calls and its other
// channels go on: a smaller message after it still goes, in its place.
TEST_F(BridgeFixture, AChannelMessageTooLargeForTheSocketIsRefusedAndTheSocketGoesOn) {
  auto ws = socket_with_feed();
  ASSERT_TRUE(ws);
  ASSERT_TRUE(send_channel_call(*ws, 2, "load_rows", "onProgress", 6));
  std::vector<std::string> on_channel;
  std::optional<std::string> answer;
  while (!answer || on_channel.size() < 2) {
    auto t = ws->receive();
    ASSERT_TRUE(t.ok()) << t.error();
    if (t->starts_with(R"({"channel":6,)")) on_channel.push_back(*t);
    else if (t->starts_with(R"({"id":2,)")) answer = *t;
  }
  const std::string sentence =
      "a message of 5.1 MiB was more than the 4 MiB the window's connection to the program could take, so it was not "
      "sent";
  EXPECT_EQ(*answer, R"({"id":2,"ok":{"sent":false,"kept":true,"closed":false,"refusal":)" +
                         write_json(Json(sentence)) + R"(,"woken":true,"smallSent":true,"refusalAfter":null}})");
  // The small message took the index the refused one never had.
  EXPECT_EQ(on_channel[0], R"({"channel":6,"index":0,"message":"small"})");
  EXPECT_EQ(on_channel[1], R"({"channel":6,"index":1,"end":true})");
  expect_going_on(*ws, 3);
  std::lock_guard lk(log_mu);
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "a channel's message of 5.1 MiB was more than the 4 MiB its window's socket had room for; its "
                      "request was told so, and the socket goes on"),
            logged.end());
  for (const auto& line : logged) EXPECT_EQ(line.find("stopped reading"), std::string::npos) << line;
}

namespace {

// A socket spoken to byte by byte, so that a message far larger than the
// test's memory can be sent in frames made as they go.
struct RawSocket {
  int fd = -1;
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
  bool write_all(const void* p, std::size_t n) {
    auto* c = static_cast<const char*>(p);
    while (n > 0) {
      ssize_t w = ::send(fd, c, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      c += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  bool read_exact(void* p, std::size_t n) {
    auto* c = static_cast<char*>(p);
    while (n > 0) {
      ssize_t r = ::recv(fd, c, n, 0);
      if (r <= 0) return false;
      c += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  // One client frame of `size` payload bytes, its mask all zeros (so the
  // bytes go as they are); the payload follows from the caller.
  bool frame_head(int opcode, bool fin, std::uint64_t size) {
    unsigned char h[14];
    std::size_t n = 0;
    h[n++] = static_cast<unsigned char>((fin ? 0x80 : 0) | opcode);
    if (size < 126) {
      h[n++] = static_cast<unsigned char>(0x80 | size);
    } else if (size < 65536) {
      h[n++] = 0x80 | 126;
      h[n++] = static_cast<unsigned char>(size >> 8);
      h[n++] = static_cast<unsigned char>(size);
    } else {
      h[n++] = 0x80 | 127;
      for (int i = 7; i >= 0; --i) h[n++] = static_cast<unsigned char>(size >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) h[n++] = 0;
    return write_all(h, n);
  }
  // The next server frame's payload (text frames only, unfragmented).
  std::optional<std::string> message() {
    unsigned char h[2];
    if (!read_exact(h, 2)) return std::nullopt;
    std::uint64_t size = h[1] & 0x7f;
    if (size >= 126) {
      unsigned char ext[8];
      const std::size_t k = size == 126 ? 2 : 8;
      if (!read_exact(ext, k)) return std::nullopt;
      size = 0;
      for (std::size_t i = 0; i < k; ++i) size = size << 8 | ext[i];
    }
    std::string out(size, '\0');
    if (!read_exact(out.data(), size)) return std::nullopt;
    return out;
  }
};

// The process's peak resident memory so far, in KiB.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

// A call of 256 MiB, sent in frames of 4 MiB, is read past in pieces: the
// bridge's memory grows by far less than the call, the call is answered with
// its size, and the same socket calls on.
TEST_F(BridgeFixture, ACallFarAboveTheLimitIsNeverHeldWhole) {
  constexpr std::uint64_t kMiB = 1 << 20;
  RawSocket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string upgrade = "GET /ipc?window=main HTTP/1.1\r\nHost: " + host() +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                              "Origin: " +
                              bridge->origin() + "\r\nAuthorization: Bearer " + bridge->cli_credential() + "\r\n\r\n";
  ASSERT_TRUE(s.write_all(upgrade.data(), upgrade.size()));
  std::string reply;
  char c;
  while (!reply.ends_with("\r\n\r\n") && s.read_exact(&c, 1)) reply.push_back(c);
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 101")) << reply;

  const long before = peak_kib();
  const std::string head = R"({"id":41,"cmd":"app_info","args":{"x":")";
  const std::string tail = "\"}}";
  const std::uint64_t body = 256 * kMiB - head.size() - tail.size();
  static const std::string block(kMiB, 'x');
  ASSERT_TRUE(s.frame_head(1, false, head.size()) && s.write_all(head.data(), head.size()));
  for (std::uint64_t sent = 0; sent < body;) {
    const std::uint64_t frame = std::min<std::uint64_t>(4 * kMiB, body - sent);
    ASSERT_TRUE(s.frame_head(0, false, frame));
    for (std::uint64_t f = 0; f < frame; f += block.size())
      ASSERT_TRUE(s.write_all(block.data(), std::min<std::uint64_t>(block.size(), frame - f)));
    sent += frame;
  }
  ASSERT_TRUE(s.frame_head(0, true, tail.size()) && s.write_all(tail.data(), tail.size()));
  EXPECT_EQ(s.message().value_or("closed"),
            R"({"id":41,"err":{"kind":"Refused","data":{"message":"this request is 256.0 MiB, larger than the 1 MiB)"
            R"( the program reads in one request, so none of it was carried out"}}})");
  EXPECT_LT(peak_kib() - before, 64 * 1024) << "the bridge held the call";
  const std::string next = R"({"id":42,"cmd":"app_info","args":{}})";
  ASSERT_TRUE(s.frame_head(1, true, next.size()) && s.write_all(next.data(), next.size()));
  EXPECT_TRUE(s.message().value_or("").starts_with(R"({"id":42,"ok":)"));
}

TEST_F(BridgeFixture, EveryCallIsAnsweredOrTheSocketClosesWithACode) {
  auto ws = socket_as("main");
  // Half of a surrogate pair, as a browser's JSON.stringify writes it.
  ASSERT_TRUE(ws->send_text(R"({"id":1,"cmd":"app_info","args":{"x":"\ud800"}})").ok());
  auto first = parse_json(ws->receive().value());
  EXPECT_EQ(first->find("id")->as_int(), 1);
  EXPECT_TRUE(first->find("ok"));
  // Ids outside 64 signed bits are refused under the id as written.
  struct IdCase {
    std::string id, answered;
  } ids[] = {
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"\"seven\"", "\"seven\""},
  };
  for (const auto& c : ids) {
    ASSERT_TRUE(ws->send_text(R"({"id":)" + c.id + R"(,"cmd":"app_info","args":{}})").ok());
    std::string got = ws->receive().value();
    EXPECT_EQ(got, R"({"id":)" + c.answered + R"(,"err":"a call's id is a whole number within 64 signed bits"})")
        << c.id;
  }
  // The largest id is a plain call.
  Json big = call(*ws, "app_info", Json::object(), INT64_MAX);
  EXPECT_TRUE(big.find("ok")) << write_json(big);

  // What cannot be read as a call closes the socket with a code and why.
  struct CloseCase {
    std::string text;
    int code;
    std::string_view reason;
  } closes[] = {
      {R"({"id":1,"cmd":"app_info")", 1007, kNotJson},
      {"not json", 1007, kNotJson},
      {R"([1,2])", 1008, kNotACall},
      {R"({"cmd":"app_info"})", 1008, kNotACall},
  };
  for (const auto& c : closes) {
    auto s = socket_as("main");
    ASSERT_TRUE(s->send_text(c.text).ok());
    auto r = s->receive();
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), "the socket closed with code " + std::to_string(c.code) + ": " + std::string(c.reason))
        << c.text;
  }
}

TEST_F(BridgeFixture, AmbiguousRequestsAreBadRequests) {
  std::string base = launch("main");
  std::string own = bridge->origin();
  struct Case {
    std::string target;
    Headers headers;
    int status;
  } cases[] = {
      // Two Host headers: the first is ours, the second another's.
      {base + "/qv-shell.js?window=main", {{"Host", host()}, {"Host", "evil.example"}}, 400},
      {base + "/qv-shell.js?window=main", {{"Host", "evil.example"}, {"Host", host()}}, 400},
      // Absolute form naming another host.
      {"http://evil.example" + base + "/qv-shell.js?window=main", {}, 400},
      {own + "0" + base + "/qv-shell.js?window=main", {}, 400},
      {own + "@evil.example" + base + "/qv-shell.js", {}, 400},
      {base.substr(1) + "/qv-shell.js", {}, 400},
      // Absolute form naming this bridge reads as its path.
      {own + base + "/qv-shell.js?window=main", {}, 200},
      {base + "/qv-shell.js?window=main", {}, 200},
  };
  for (const auto& c : cases) {
    auto r = http_request(port(), "GET", c.target, c.headers);
    ASSERT_TRUE(r.ok()) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
  }
}

// A thousand sockets opened at once, each asking to be upgraded: past the
// limit of connections that have shown no credential yet, the oldest make
// room, and each of them is told so with an HTTP status. None is closed
// without a word.
TEST(BridgeAdmission, AThousandSocketsAtOnceAreUpgradedOrAnsweredBusy) {
  constexpr int kSockets = 1000;
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  // Both ends of every socket live in this process.
  if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max < 2 * kSockets + 200)
    GTEST_SKIP() << "the hard file limit is too low here";
  rlimit raised = mine;
  raised.rlim_cur = raised.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  // The limit the program takes: a quarter of the files, at most 512.
  BridgeOptions o;
  auto started = Bridge::start(o, make_builtin_sink());
  ASSERT_TRUE(started.ok()) << started.error();
  auto& bridge = *started.value();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(bridge.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  for (int i = 0; i < kSockets; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fds.push_back(fd);
  }
  const std::string upgrade = "GET /ipc?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) +
                              "\r\nOrigin: " + bridge.origin() + "\r\nAuthorization: Bearer " +
                              bridge.cli_credential() +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  for (int fd : fds) (void)::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
  int upgraded = 0, busy = 0;
  for (int fd : fds) {
    // The first line of the answer, or nothing when the socket was closed
    // under it (a guard of 30 seconds against a hang).
    std::string got;
    while (got.find("\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;
      char buf[512];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    const std::string line = got.substr(0, got.find("\r\n"));
    if (line == "HTTP/1.1 101 Switching Protocols") ++upgraded;
    else if (line == "HTTP/1.1 503 Service Unavailable") ++busy;
    else ADD_FAILURE() << "socket " << fd << " was answered \"" << line << "\"";
    ::close(fd);
  }
  EXPECT_EQ(upgraded + busy, kSockets);
  EXPECT_GT(upgraded, 0);
  ::setrlimit(RLIMIT_NOFILE, &mine);
}
