// The client against the fake peer: handshakes, requests, spoiled
// connections, streams dropped half-way, Attention and TLS refusals.
#include <gtest/gtest.h>

#include "tds_temp.h"

#include <fcntl.h>

#include <cerrno>
#include <future>

#include "qv/runtime/clock.h"
#include "qv/tds/encode.h"
#include "tds_client_support.h"

using namespace qv::tds;
using namespace qv::tds::testing;
using tdstest::run;

namespace {

struct ClientTest : ::testing::Test {
  qv::rt::Runtime rt{{1, 1}};
  void SetUp() override { rt.start(); }
  void TearDown() override { rt.stop(); }
};

Config plain_config() {
  Config c;
  c.host = "localhost";
  c.encryption = EncryptionLevel::NotSupported;
  return c;
}

PreloginRecord answer_with(EncryptionLevel e) {
  PreloginRecord r = new_prelogin_record();
  r.encryption = e;
  return r;
}

// A peer that logs the client in without TLS and then runs `then`.
FakePeer::Script plain_login(std::function<void(PeerConn&)> then) {
  return [then](PeerConn& p) {
    p.read_prelogin();
    p.answer_prelogin(answer_with(EncryptionLevel::NotSupported));
    p.read_login();
    p.send_message(login_ok());
    then(p);
  };
}

Bytes select_one_answer() {
  Bytes b;
  tok::colmetadata(b, {{"", tok::type_intn(4)}});
  tok::row(b, {tok::cell_intn(1, 4)});
  tok::done(b, 0xFD, 0x10, 1);
  return b;
}

}  // namespace

// The encryption each side asks for decides where TLS runs; the peer checks
// what it receives at each step.
TEST_F(ClientTest, HandshakeMatrix) {
  TestCert ca = make_ca();
  TestCert leaf = make_leaf(ca, {{"localhost"}, {"127.0.0.1"}});
  std::string dir = tds_temp_dir();
  std::string ca_file = dir + "/matrix-ca.pem";
  { std::ofstream(ca_file) << ca.cert_pem; }
  struct Case {
    EncryptionLevel asked, answered;
    std::string expect_error;  // empty: success
    bool tls_for_login, tls_after_login;
  };
  const Case cases[] = {
      {EncryptionLevel::Off, EncryptionLevel::Off, "", true, false},
      {EncryptionLevel::Off, EncryptionLevel::Required, "", true, true},
      {EncryptionLevel::NotSupported, EncryptionLevel::NotSupported, "", false, false},
      {EncryptionLevel::NotSupported, EncryptionLevel::On, "", true, true},
      {EncryptionLevel::Required, EncryptionLevel::On, "", true, true},
      {EncryptionLevel::Required, EncryptionLevel::NotSupported,
       "Protocol error: Server does not allow the requested encryption level.", false, false},
      {EncryptionLevel::On, EncryptionLevel::Off,
       "Protocol error: Server does not allow the requested encryption level.", false, false},
      {EncryptionLevel::Strict, EncryptionLevel::NotSupported, "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(encryption_level_name(c.asked)) + " against " + encryption_level_name(c.answered));
    std::promise<DecodedLogin> login;
    std::promise<Bytes> after_refusal;
    std::promise<std::vector<std::string>> alpn;
    std::promise<std::vector<std::pair<PacketType, std::uint8_t>>> ids;
    FakePeer peer([&](PeerConn& p) {
      if (c.asked == EncryptionLevel::Strict) {
        // The first bytes are a ClientHello offering exactly tds/8.0.
        TlsServerOptions o{leaf, false};
        EXPECT_TRUE(p.tls_accept(o));
        alpn.set_value(p.offered_alpn());
      }
      PreloginRecord mine = p.read_prelogin();
      EXPECT_EQ(mine.encryption, c.asked == EncryptionLevel::Strict ? EncryptionLevel::Required : c.asked);
      p.answer_prelogin(answer_with(c.answered));
      if (!c.expect_error.empty()) {
        after_refusal.set_value(p.read_rest());
        return;
      }
      if (c.tls_for_login && c.asked != EncryptionLevel::Strict) EXPECT_TRUE(p.tls_accept({leaf, true}));
      login.set_value(p.read_login());
      if (!c.tls_after_login) p.tls_off();
      p.send_message(login_ok());
      ids.set_value(p.received);
      p.read_rest();
    });
    Config cfg;
    cfg.host = "localhost";
    cfg.encryption = c.asked;
    cfg.trust_cert_ca_only(ca_file);
    cfg.credentials = Credentials::sql_login("sa", "pä55\xF0\x9F\x98\x80word");
    auto client = run(rt, TdsClient::connect(std::move(cfg), tdstest::connect_to(rt, peer.port())));
    if (!c.expect_error.empty()) {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().display(), c.expect_error);
      client = qv::err(TdsError::protocol(""));
      EXPECT_TRUE(after_refusal.get_future().get().empty()) << "nothing more is sent after a refusal";
      continue;
    }
    ASSERT_TRUE(client) << client.error().display();
    auto l = login.get_future().get();
    EXPECT_EQ(l.user_name, "sa");
    EXPECT_EQ(l.password, "pä55\xF0\x9F\x98\x80word");
    EXPECT_EQ(l.server_name, "localhost");
    EXPECT_EQ(l.app_name, "wenloric");
    auto got = ids.get_future().get();
    std::vector<std::pair<PacketType, std::uint8_t>> plain;
    for (auto& r : got)
      if (r.first != PacketType::PreLogin || plain.empty() || plain.back().first != PacketType::PreLogin)
        plain.push_back(r);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front(), std::make_pair(PacketType::PreLogin, std::uint8_t{0}));
    EXPECT_EQ(got.back(), std::make_pair(PacketType::TDSv7Login, std::uint8_t{1}));
    if (c.asked == EncryptionLevel::Strict) EXPECT_EQ(alpn.get_future().get(), std::vector<std::string>{"tds/8.0"});
    EXPECT_EQ(client->next_packet_id(), 2);
  }
}

TEST_F(ClientTest, SelectOneThroughTheProbe) {
  FakePeer peer(plain_login([](PeerConn& p) {
    auto m = p.read_message();
    p.send_message(select_one_answer());
    p.read_rest();
  }));
  std::string cmd = std::string(QV_BIN_DIR) + "/qv-tds batch --port " + std::to_string(peer.port()) +
                    " --encryption not-supported 'select 1'";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) out += buf;
  EXPECT_EQ(pclose(f), 0);
  EXPECT_EQ(out,
            "{\"set\":0,\"columns\":[{\"name\":\"\",\"kind\":\"Int4\"}]}\n"
            "{\"set\":0,\"row\":[\"I32(Some(1))\"]}\n"
            "{\"end\":true}\n");
}

TEST_F(ClientTest, LoginAnswers) {
  struct Case {
    std::function<void(Bytes&)> answer;
    std::string error;
  };
  const Case cases[] = {
      {[](Bytes& b) {
         tok::error(b, 0xAA, 18456, "Login failed for user 'sa'.");
         tok::error(b, 0xAB, 5701, "info");
         tok::done(b, 0xFD, 2, 0);
       },
       "Token error: 'Login failed for user 'sa'.' on server fake executing  on line 1 (code: 18456, state: 1, class: "
       "16)"},
      {[](Bytes& b) {
         tok::envchange_routing(b, "other.example", 1444);
         tok::error(b, 0xAA, 1, "no");
         tok::done(b, 0xFD, 0, 0);
       },
       "Token error: 'no' on server fake executing  on line 1 (code: 1, state: 1, class: 16)"},
      {[](Bytes& b) {
         tok::envchange_routing(b, "other.example", 1444);
         tok::done(b, 0xFD, 0, 0);
       },
       "Server requested a connection to an alternative address: `other.example:1444`"},
      {[](Bytes& b) {
         tok::loginack(b);
         tok::done(b, 0xFF, 0, 0);
       },
       "Protocol error: Never got DONE token."},
  };
  for (const auto& c : cases) {
    FakePeer peer([&](PeerConn& p) {
      p.read_prelogin();
      p.answer_prelogin(answer_with(EncryptionLevel::NotSupported));
      p.read_login();
      Bytes b;
      c.answer(b);
      p.send_message(b);
      p.read_rest();
    });
    auto client = run(rt, TdsClient::connect(plain_config(), tdstest::connect_to(rt, peer.port())));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().display(), c.error);
  }
}

TEST_F(ClientTest, PacketSizeChangeSplitsTheNextRequest) {
  std::promise<std::vector<std::size_t>> sizes;
  FakePeer peer([&](PeerConn& p) {
    p.read_prelogin();
    p.answer_prelogin(answer_with(EncryptionLevel::NotSupported));
    p.read_login();
    Bytes b;
    tok::loginack(b);
    tok::envchange_packet_size(b, 8000, 4096);
    tok::done(b, 0xFD, 0, 0);
    p.send_message(b);
    std::vector<std::size_t> got;
    for (;;) {
      auto pk = p.read_packet();
      got.push_back(pk->header.length);
      if (pk->header.status == 1) break;
    }
    sizes.set_value(got);
    Bytes d;
    tok::done(d, 0xFD, 0, 0);
    p.send_message(d);
    p.read_rest();
  });
  auto client = run(rt, TdsClient::connect(plain_config(), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(client->packet_size(), 8000u);
  std::string sql(5000, 'x');  // 22 + 10000 bytes
  auto s = run(rt, client->send_sql_batch(sql));
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(sizes.get_future().get(), (std::vector<std::size_t>{8000, 2038}));
}

// A send abandoned in the middle of its packets spoils the connection: every
// later request fails at once and nothing more reaches the peer.
TEST_F(ClientTest, AbandonedWriteSpoilsTheConnection) {
  std::promise<void> first_packet;
  std::promise<void> released;
  std::promise<Bytes> rest;
  FakePeer peer(plain_login([&](PeerConn& p) {
    p.read_packet();
    first_packet.set_value();
    released.get_future().wait();
    rest.set_value(p.read_rest());
  }));
  auto client = run(rt, TdsClient::connect(plain_config(), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(client);
  // Large enough to fill the socket buffers while the peer stops reading.
  std::string sql(16 * 1024 * 1024, 'y');
  boost::asio::cancellation_signal cancel;
  auto fut = tdstest::start(rt, client->send_sql_batch(sql), &cancel);
  first_packet.get_future().wait();
  boost::asio::post(rt.executor(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  try {
    (void)fut.get();
  } catch (...) {
  }
  EXPECT_TRUE(client->write_in_progress());
  for (int i = 0; i < 2; ++i) {
    auto again = run(rt, client->send_sql_batch("select 2"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), std::string("Protocol error: ") + kCancelledWriteText);
  }
  auto att = run(rt, client->send_attention());
  ASSERT_FALSE(att);
  released.set_value();
  std::uint8_t next_id = client->next_packet_id();
  client = qv::err(TdsError::protocol("closed"));
  Bytes got = rest.get_future().get();
  EXPECT_LT(got.size(), sql.size() * 2);
  (void)next_id;
  // The refused requests wrote nothing: "select 2" never reached the peer.
  auto needle = tok::utf16("select 2");
  EXPECT_EQ(std::search(got.begin(), got.end(), needle.begin(), needle.end()), got.end());
}

// After the command time-out fires, every request fails with its text.
TEST_F(ClientTest, CommandTimeoutSpoilsTheConnection) {
  qv::rt::FakeClock clock;
  std::promise<void> release;
  FakePeer peer(plain_login([&](PeerConn& p) {
    p.read_message();
    Bytes b;
    tok::colmetadata(b, {{"a", tok::type_intn(4)}});
    p.send_packet(PacketType::TabularResult, 0, b);
    release.get_future().wait();
  }));
  Config cfg = plain_config();
  cfg.clock = &clock;
  cfg.command_timeout = std::chrono::milliseconds(1500);
  cfg.handshake_timeout.reset();
  auto client = run(rt, TdsClient::connect(std::move(cfg), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(client) << client.error().display();
  auto s = run(rt, client->send_sql_batch("select a"));
  ASSERT_TRUE(s) << s.error().display();
  auto item = run(rt, s->next());
  ASSERT_TRUE(item && *item);
  auto fut = tdstest::start(rt, s->next());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(1500));
  auto r = *fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().io_kind, IoKind::TimedOut);
  EXPECT_EQ(r.error().text.rfind("the server did not send the next part of the command result within 1.5s (", 0), 0u)
      << r.error().text;
  EXPECT_TRUE(client->out_of_sync());
  s = qv::err(TdsError::protocol("dropped"));
  for (int i = 0; i < 2; ++i) {
    auto again = run(rt, client->send_sql_batch("select 2"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), std::string("Protocol error: ") + kOutOfSyncText);
  }
  release.set_value();
}

// A stream dropped after its first row: the next request discards the rest
// with one WARN per packet, then runs.
TEST_F(ClientTest, DroppedStreamIsFlushedBeforeTheNextBatch) {
  tdstest::LogLines log(LogLevel::Warn);
  Bytes answer;
  tok::colmetadata(answer, {{"n", tok::type_int4()}});
  for (int i = 0; i < 3000; ++i) tok::row(answer, {tok::cell_int4(i)});
  tok::done(answer, 0xFD, 0x10, 3000);
  const std::size_t packets = (answer.size() + 503) / 504;
  FakePeer peer(plain_login([&](PeerConn& p) {
    p.read_message();
    p.send_message(answer, 512);
    p.read_message();
    p.send_message(select_one_answer());
    p.read_rest();
  }));
  auto client = run(rt, TdsClient::connect(plain_config(), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(client);
  {
    auto s = run(rt, client->send_sql_batch("select n"));
    ASSERT_TRUE(s);
    ASSERT_TRUE(*run(rt, s->next()));  // the header
    ASSERT_TRUE(*run(rt, s->next()));  // the first row, in the first packet
  }
  auto s2 = run(rt, client->send_sql_batch("select 1"));
  ASSERT_TRUE(s2) << s2.error().display();
  auto rows = run(rt, s2->first_result_set());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(value_text((*rows)[0].cells[0]), "I32(Some(1))");
  EXPECT_EQ(log.count("Flushing unhandled packet from the wire. Please consume your streams!"), packets - 1);
}

// An answer already whole in the socket when the client reads it, the
// peer's close behind it, is read as one that trickles in: every row, then
// the end; and an answer cut by the close ends in an error, not a hang and
// not success.
TEST_F(ClientTest, AnAnswerWaitingInTheSocketAndThePeersCloseReadAsOneThatTrickles) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut by the close" : "whole");
    Bytes answer;
    tok::colmetadata(answer, {{"n", tok::type_int4()}});
    for (int i = 0; i < 2000; ++i) tok::row(answer, {tok::cell_int4(i)});
    if (!cut) tok::done(answer, 0xFD, 0x10, 2000);
    std::promise<void> sent;
    FakePeer peer(plain_login([&](PeerConn& p) {
      p.read_message();
      if (cut) {
        auto packets = split_message(PacketType::TabularResult, 1, answer.data(), answer.size(), 4096);
        packets.pop_back();  // the end of the message never comes
        for (const auto& pk : packets) p.send_raw(pk);
      } else {
        p.send_message(answer);
      }
      p.close();
      sent.set_value();
    }));
    auto client = run(rt, TdsClient::connect(plain_config(), tdstest::connect_to(rt, peer.port())));
    ASSERT_TRUE(client);
    auto s = run(rt, client->send_sql_batch("select n"));
    ASSERT_TRUE(s);
    sent.get_future().wait();
    int rows = 0;
    std::optional<TdsError> failed;
    for (;;) {
      auto item = run(rt, s->next());
      if (!item) {
        failed = item.error();
        break;
      }
      if (!*item) break;
      if (std::holds_alternative<ResultRow>(**item)) ++rows;
    }
    if (cut) {
      EXPECT_TRUE(failed.has_value());
      EXPECT_GT(rows, 0);
      EXPECT_LT(rows, 2000);
    } else {
      EXPECT_FALSE(failed.has_value()) << failed->display();
      EXPECT_EQ(rows, 2000);
    }
  }
}

// A stream that finds its answer already waiting reads it outside the
// reactor's watch. The socket comes back for what follows (the next batch is
// written and its answer read), and a client dropped half-way through an
// answer read that way still closes its socket.
TEST_F(ClientTest, AnAnswerReadWhileItWaitsLeavesTheSocketWhole) {
  Bytes answer;
  tok::colmetadata(answer, {{"n", tok::type_int4()}});
  for (int i = 0; i < 4000; ++i) tok::row(answer, {tok::cell_int4(i)});
  tok::done(answer, 0xFD, 0x10, 4000);
  const auto packets = split_message(PacketType::TabularResult, 1, answer.data(), answer.size(), 512);
  std::promise<void> go[2], sent[2];
  FakePeer peer(plain_login([&](PeerConn& p) {
    for (int round = 0; round < 2; ++round) {
      // The first packet answers at once; the rest is written whole while
      // the client waits, and read from the socket after.
      p.read_message();
      p.send_raw(packets[0]);
      go[round].get_future().wait();
      for (std::size_t i = 1; i < packets.size(); ++i) p.send_raw(packets[i]);
      sent[round].set_value();
    }
    p.read_rest();
  }));
  auto socket = tdstest::connect_to(rt, peer.port());
  const int fd = socket.native_handle();
  std::optional<TdsClient> client;
  {
    auto connected = run(rt, TdsClient::connect(plain_config(), std::move(socket)));
    ASSERT_TRUE(connected);
    client.emplace(std::move(*connected));
  }
  {
    auto s = run(rt, client->send_sql_batch("select n"));
    ASSERT_TRUE(s);
    go[0].set_value();
    sent[0].get_future().wait();
    auto rows = run(rt, s->first_result_set());
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(rows->size(), 4000u);
  }
  {
    auto s = run(rt, client->send_sql_batch("select n"));
    ASSERT_TRUE(s) << s.error().display();
    go[1].set_value();
    sent[1].get_future().wait();
    for (int i = 0; i < 1000; ++i) {
      auto item = run(rt, s->next());
      ASSERT_TRUE(item && *item);
      if (i > 0) ASSERT_TRUE(std::holds_alternative<ResultRow>(**item));
    }
  }
  ASSERT_NE(::fcntl(fd, F_GETFD), -1);
  client.reset();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// The log never carries a cell or a server's words: rows give their cell
// count, errors their number, state and class.
TEST_F(ClientTest, LogCarriesNoCellsNorServerWords) {
  tdstest::LogLines log(LogLevel::Trace);
  FakePeer peer(plain_login([](PeerConn& p) {
    p.read_message();
    Bytes b;
    tok::colmetadata(b, {{"c", tok::type_nvarchar(100)}});
    tok::row(b, {tok::cell_nvarchar(std::string("cell-secret"))});
    tok::error(b, 0xAB, 5701, "info about the person's table");
    tok::error(b, 0xAA, 208, "Invalid object name 'payroll'.");
    tok::done(b, 0xFD, 0x02, 0);
    p.send_message(b);
    p.read_rest();
  }));
  Config cfg = plain_config();
  cfg.credentials = Credentials::sql_login("sa", "pw-secret");
  auto client = run(rt, TdsClient::connect(std::move(cfg), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(client);
  auto s = run(rt, client->send_sql_batch("select c from payroll"));
  ASSERT_TRUE(s);
  auto sets = run(rt, s->collect_result_sets());
  ASSERT_FALSE(sets);
  EXPECT_EQ(sets.error().server.code, 208u);
  for (const char* secret : {"cell-secret", "payroll", "person's table", "pw-secret"})
    EXPECT_EQ(log.count(secret), 0u) << secret;
  EXPECT_EQ(log.count("TokenRow cells=1"), 1u);
  EXPECT_EQ(log.count("TokenError code=208 state=1 class=16"), 1u);
  EXPECT_EQ(log.count("TokenInfo code=5701 state=1 class=16"), 1u);
  EXPECT_GT(log.count("Sending a packet ("), 0u);
}

// A parameterised statement goes to sp_executesql with its declarations.
TEST_F(ClientTest, ParameterisedStatement) {
  std::promise<Bytes> request;
  std::promise<PacketType> type;
  FakePeer peer(plain_login([&](PeerConn& p) {
    PacketType t;
    auto m = p.read_message(&t);
    type.set_value(t);
    request.set_value(*m);
    p.send_message(select_one_answer());
    p.read_rest();
  }));
  auto client = run(rt, TdsClient::connect(plain_config(), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(client);
  std::vector<ColumnValue> args;
  args.push_back(value_i32(5));
  args.push_back(value_string(std::string("x")));
  auto s = run(rt, client->execute("select @P1, @P2", std::move(args)));
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(type.get_future().get(), PacketType::Rpc);
  Bytes m = request.get_future().get();
  std::vector<RpcParam> expected;
  expected.push_back({"stmt", 0, value_string(std::string("select @P1, @P2"))});
  expected.push_back({"params", 0, value_string(std::string("@P1 int,@P2 nvarchar(4000)"))});
  expected.push_back({"@P1", 0, value_i32(5)});
  expected.push_back({"@P2", 0, value_string(std::string("x"))});
  auto want = encode_rpc_request(10, 0, std::move(expected), 0);
  ASSERT_TRUE(want);
  EXPECT_EQ(m, *want);
}

// The handshake bound ends a set-up that stalls, with its duration in the text.
TEST_F(ClientTest, HandshakeTimeout) {
  qv::rt::FakeClock clock;
  std::promise<void> release;
  FakePeer peer([&](PeerConn& p) {
    p.read_prelogin();
    release.get_future().wait();
  });
  Config cfg = plain_config();
  cfg.clock = &clock;
  cfg.handshake_timeout = std::chrono::seconds(1);
  auto fut = tdstest::start(rt, TdsClient::connect(std::move(cfg), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::seconds(1));
  auto r = *fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().io_kind, IoKind::TimedOut);
  EXPECT_EQ(r.error().text.rfind("the connection handshake (prelogin, TLS negotiation and login) did not complete "
                                 "within 1s; the server accepted the TCP connection",
                                 0),
            0u)
      << r.error().text;
  release.set_value();
}
