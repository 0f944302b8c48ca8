// The client against peers that misbehave on purpose: a raw peer scripted
// byte by byte (pages where none were asked for, an oversized frame, a late
// reply to an abandoned request), and the fake peer for the handshake.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "qv/cql/client.h"
#include "qv/cql/testing/fake_peer.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"

namespace {

using namespace qv::cql;
namespace fake = qv::cql::testing;

// One connection on 127.0.0.1, served by a script on its own thread.
class RawPeer {
 public:
  using Script = std::function<void(RawPeer&)>;
  explicit RawPeer(Script script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    socklen_t n = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script] {
      fd_ = ::accept(listen_, nullptr, nullptr);
      if (fd_ >= 0) script(*this);
    });
  }
  ~RawPeer() {
    ::shutdown(listen_, SHUT_RDWR);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }

  // The next request frame: its header and body; none when the client closed.
  std::optional<std::pair<FrameHeader, std::string>> read() {
    std::uint8_t head[kHeaderSize];
    if (!exact(head, kHeaderSize)) return std::nullopt;
    FrameHeader h = read_header(head);
    std::string body(h.length, '\0');
    if (h.length && !exact(reinterpret_cast<std::uint8_t*>(body.data()), h.length)) return std::nullopt;
    return std::make_pair(h, body);
  }
  void send(std::int16_t stream, Opcode op, std::string_view body) {
    raw(frame_bytes(kResponseVersion, stream, op, body));
  }
  void raw(const std::string& bytes) { (void)!::write(fd_, bytes.data(), bytes.size()); }
  // Answers OPTIONS and STARTUP.
  void handshake() {
    auto options = read();
    WireWriter w;
    w.string_multimap({{"CQL_VERSION", {"3.4.5"}}});
    send(options->first.stream, Opcode::Supported, w.take());
    auto startup = read();
    send(startup->first.stream, Opcode::Ready, {});
  }

 private:
  bool exact(std::uint8_t* p, std::size_t n) {
    while (n) {
      ssize_t got = ::read(fd_, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  int listen_ = -1;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

SessionOptions options_for(std::uint16_t port) {
  SessionOptions o;
  o.contact_point = "127.0.0.1:" + std::to_string(port);
  o.connect_timeout = std::chrono::seconds(10);
  return o;
}

struct CqlClientTest : ::testing::Test {
  qv::rt::Runtime rt;
  void SetUp() override { rt.start(); }
  Session connect(SessionOptions o) {
    auto s = qvtest::run_on(rt, Session::connect(rt.executor(), std::move(o)));
    EXPECT_TRUE(s) << (s ? "" : s.error().text);
    return std::move(*s);
  }
};

TEST_F(CqlClientTest, WholeResultQueriesAskForNoPagesAndRefuseThem) {
  std::string first_flags;
  RawPeer peer([&](RawPeer& p) {
    p.handshake();
    auto q = p.read();
    WireReader in(q->second);
    in.long_string();
    in.u16();
    first_flags = std::to_string(in.byte());
    ColumnSpec c{"ks", "t", "a", fake::native(TypeKind::Int)};
    p.send(q->first.stream, Opcode::Result, rows_result_body({c}, {{fake::enc_int(1)}}, std::string("more")));
    auto q2 = p.read();
    WireWriter w;
    w.i32(1);  // void
    p.send(q2->first.stream, Opcode::Result, w.take());
    p.read();
  });
  Session s = connect(options_for(peer.port()));
  auto paged = qvtest::run_on(rt, s.query_all("select a from t"));
  ASSERT_FALSE(paged);
  EXPECT_NE(paged.error().text.find("further pages"), std::string::npos);
  auto void_result = qvtest::run_on(rt, s.query_all("insert into t (a) values (1)"));
  ASSERT_FALSE(void_result);
  EXPECT_NE(void_result.error().text.find("holds no rows"), std::string::npos);
  EXPECT_EQ(first_flags, "0");
  EXPECT_FALSE(s.broken());
}

TEST_F(CqlClientTest, AFrameOver256MiBEndsTheConnection) {
  RawPeer peer([](RawPeer& p) {
    p.handshake();
    auto q = p.read();
    WireWriter w;
    w.byte(kResponseVersion);
    w.byte(0);
    w.u16(static_cast<std::uint16_t>(q->first.stream));
    w.byte(static_cast<std::uint8_t>(Opcode::Result));
    w.i32(static_cast<std::int32_t>(kMaxFrameBody + 1));
    p.raw(w.take());
    p.read();
  });
  Session s = connect(options_for(peer.port()));
  auto r = qvtest::run_on(rt, s.query_all("select a from t"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("256 MiB"), std::string::npos) << r.error().text;
  EXPECT_TRUE(s.broken());
}

TEST_F(CqlClientTest, TheLateReplyOfAnAbandonedRequestIsDroppedAndItsIdKept) {
  std::int16_t abandoned_id = -1, next_id = -1;
  RawPeer peer([&](RawPeer& p) {
    p.handshake();
    auto first = p.read();
    abandoned_id = first->first.stream;
    auto second = p.read();
    next_id = second->first.stream;
    ColumnSpec c{"ks", "t", "a", fake::native(TypeKind::Int)};
    // The abandoned request's answer arrives first, then the second's.
    p.send(abandoned_id, Opcode::Result, rows_result_body({c}, {{fake::enc_int(111)}}, std::nullopt));
    p.send(next_id, Opcode::Result, rows_result_body({c}, {{fake::enc_int(222)}}, std::nullopt));
    p.read();
  });
  Session s = connect(options_for(peer.port()));
  using namespace boost::asio::experimental::awaitable_operators;
  auto abandon = [](Session s, qv::rt::Runtime& rt) -> boost::asio::awaitable<bool> {
    boost::asio::steady_timer t(rt.executor(), std::chrono::milliseconds(1));
    // The timer wins: the peer answers nothing until the second request.
    auto r = co_await (s.query_all("select a from t where k = 1") || t.async_wait(boost::asio::use_awaitable));
    co_return r.index() == 1;
  };
  EXPECT_TRUE(qvtest::run_on(rt, abandon(s, rt)));
  auto second = qvtest::run_on(rt, s.query_all("select a from t where k = 2"));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->at(0).at(0)->integer, 222);
  EXPECT_NE(abandoned_id, next_id);
}

TEST_F(CqlClientTest, HandshakeSendsIdentityAndPlainCredentials) {
  fake::FakePeer peer({.credentials = std::make_pair(std::string("u"), std::string(""))});
  peer.set_cluster(fake::Cluster{.keyspaces = {{"ks", {}}}});
  auto o = options_for(peer.port());
  o.username = "u";
  o.password.emplace(std::string());
  o.keyspace = "KS";
  o.startup = {{"APPLICATION_NAME", "x"}};
  Session s = connect(o);
  EXPECT_EQ(s.keyspace(), "ks");
  auto startups = peer.startups();
  ASSERT_EQ(startups.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : startups[0]) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"CQL_VERSION", "DRIVER_NAME", "DRIVER_VERSION", "APPLICATION_NAME"}));
  EXPECT_TRUE(is_plain_keyspace_name(std::string(48, 'a')));
  EXPECT_FALSE(is_plain_keyspace_name(std::string(49, 'a')));
  EXPECT_FALSE(is_plain_keyspace_name("_ks"));
  EXPECT_TRUE(is_plain_keyspace_name("k_1"));
}

}  // namespace
