// Cancelling by Attention in each place a reader can be abandoned, and the
// refusals of the TLS handshake.
#include <gtest/gtest.h>

#include "tds_temp.h"

#include <fstream>
#include <future>

#include "tds_client_support.h"

using namespace qv::tds;
using namespace qv::tds::testing;
using tdstest::run;

namespace {

struct AttentionTest : ::testing::Test {
  qv::rt::Runtime rt{{1, 1}};
  void SetUp() override { rt.start(); }
  void TearDown() override { rt.stop(); }

  Config config() {
    Config c;
    c.host = "localhost";
    c.encryption = EncryptionLevel::NotSupported;
    return c;
  }
};

void login_plain(PeerConn& p) {
  p.read_prelogin();
  PreloginRecord r = new_prelogin_record();
  r.encryption = EncryptionLevel::NotSupported;
  p.answer_prelogin(r);
  p.read_login();
  p.send_message(login_ok());
}

Bytes rows_answer(int n, bool done_at_end = true) {
  Bytes b;
  tok::colmetadata(b, {{"n", tok::type_int4()}});
  for (int i = 0; i < n; ++i) tok::row(b, {tok::cell_int4(i)});
  if (done_at_end) tok::done(b, 0xFD, 0x10, static_cast<std::uint64_t>(n));
  return b;
}

Bytes ack(std::uint8_t token = 0xFD) {
  Bytes b;
  tok::done(b, token, 0x20, 0);
  return b;
}

// The peer's half after the Attention packet: reads it, and answers.
void expect_attention(PeerConn& p) {
  auto pk = p.read_packet();
  ASSERT_TRUE(pk);
  EXPECT_EQ(pk->header.type, PacketType::AttentionSignal);
  EXPECT_EQ(pk->header.length, 8);
}

void then_select_one(PeerConn& p) {
  auto m = p.read_message();
  ASSERT_TRUE(m);
  Bytes b;
  tok::colmetadata(b, {{"", tok::type_intn(4)}});
  tok::row(b, {tok::cell_intn(1, 4)});
  tok::done(b, 0xFD, 0x10, 1);
  p.send_message(b);
}

std::string select_one(qv::rt::Runtime& rt, TdsClient& c) {
  auto s = run(rt, c.send_sql_batch("select 1"));
  if (!s) return s.error().display();
  auto rows = run(rt, s->first_result_set());
  if (!rows) return rows.error().display();
  return rows->size() == 1 ? value_text((*rows)[0].cells[0]) : "rows: " + std::to_string(rows->size());
}

}  // namespace

// The answer had not started: the abandoned request waited between tokens.
TEST_F(AttentionTest, BeforeTheAnswer) {
  std::promise<void> got_batch;
  FakePeer peer([&](PeerConn& p) {
    login_plain(p);
    p.read_message();
    got_batch.set_value();
    expect_attention(p);
    Bytes b = rows_answer(2, false);
    auto a = ack();
    b.insert(b.end(), a.begin(), a.end());
    p.send_message(b);
    then_select_one(p);
    p.read_rest();
  });
  auto client = run(rt, TdsClient::connect(config(), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(client);
  boost::asio::cancellation_signal cancel;
  auto f = tdstest::start(rt, client->send_sql_batch("waitfor delay '1:00'"), &cancel);
  got_batch.get_future().wait();
  // Abandon the request once its send is over, while it waits for the answer:
  // the one worker thread runs these checks between the request's steps.
  std::function<void()> when_sent = [&] {
    if (client->write_in_progress()) boost::asio::post(rt.executor(), when_sent);
    else cancel.emit(boost::asio::cancellation_type::terminal);
  };
  boost::asio::post(rt.executor(), when_sent);
  try {
    (void)f.get();
  } catch (...) {
  }
  EXPECT_FALSE(client->mid_token());
  auto r = run(rt, client->cancel());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(select_one(rt, *client), "I32(Some(1))");
}

// Inside a row spanning packets, before the answer's last packet: the rest of
// that answer is dropped up to its end, then the next message acknowledges.
TEST_F(AttentionTest, InsideATokenBeforeTheLastPacket) {
  std::promise<void> first_sent;
  FakePeer peer([&](PeerConn& p) {
    login_plain(p);
    p.read_message();
    Bytes b;
    tok::colmetadata(b, {{"s", tok::type_nvarchar(4000)}});
    Bytes row{0xD1, 0x40, 0x1F};  // 8000 bytes announced
    b.insert(b.end(), row.begin(), row.end());
    b.insert(b.end(), 100, 0x41);
    p.send_packet(PacketType::TabularResult, 0, b);
    first_sent.set_value();
    expect_attention(p);
    Bytes rest(7900, 0x41);
    tok::done(rest, 0xFD, 0x10, 1);
    p.send_packet(PacketType::TabularResult, 1, rest);
    p.send_message(ack());
    then_select_one(p);
    p.read_rest();
  });
  auto client = run(rt, TdsClient::connect(config(), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(client);
  auto s = run(rt, client->send_sql_batch("select s"));
  ASSERT_TRUE(s);
  ASSERT_TRUE(*run(rt, s->next()));  // the header; the row's first bytes are buffered
  boost::asio::cancellation_signal cancel;
  auto f = tdstest::start(rt, s->next(), &cancel);
  boost::asio::post(rt.executor(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  try {
    (void)f.get();
  } catch (...) {
  }
  s = qv::err(TdsError::protocol("dropped"));
  EXPECT_TRUE(client->mid_token());
  EXPECT_FALSE(client->answer_read());
  auto r = run(rt, client->cancel());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(select_one(rt, *client), "I32(Some(1))");
}

// Inside a token after the answer's last packet arrived: nothing more is read
// of it; the next message acknowledges.
TEST_F(AttentionTest, InsideATokenAfterTheLastPacket) {
  FakePeer peer([&](PeerConn& p) {
    login_plain(p);
    p.read_message();
    Bytes b;
    tok::colmetadata(b, {{"s", tok::type_nvarchar(4000)}});
    b.insert(b.end(), {0xD1, 0x40, 0x1F, 0x41, 0x00});
    p.send_packet(PacketType::TabularResult, 1, b);
    expect_attention(p);
    p.send_message(ack(0xFF));
    then_select_one(p);
    p.read_rest();
  });
  auto client = run(rt, TdsClient::connect(config(), tdstest::connect_to(rt, peer.port())));
  ASSERT_TRUE(client);
  auto s = run(rt, client->send_sql_batch("select s"));
  ASSERT_TRUE(s);
  ASSERT_TRUE(*run(rt, s->next()));
  boost::asio::cancellation_signal cancel;
  auto f = tdstest::start(rt, s->next(), &cancel);
  boost::asio::post(rt.executor(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  try {
    (void)f.get();
  } catch (...) {
  }
  s = qv::err(TdsError::protocol("dropped"));
  EXPECT_TRUE(client->mid_token());
  EXPECT_TRUE(client->answer_read());
  auto r = run(rt, client->cancel());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(select_one(rt, *client), "I32(Some(1))");
}

// Between rows: the rest of the answer is read and skipped up to the
// acknowledgement, in the same message, in the next one, or never.
TEST_F(AttentionTest, BetweenRows) {
  struct Case {
    std::function<void(PeerConn&)> answer;
    std::string result;
  };
  const Case cases[] = {
      {[](PeerConn& p) {
         Bytes b = rows_answer(50, false);
         auto a = ack(0xFF);  // DONEINPROC acknowledges too
         b.insert(b.end(), a.begin(), a.end());
         p.send_message(b);
       },
       "ok"},
      {[](PeerConn& p) {
         p.send_message(rows_answer(50));
         p.send_message(ack());
       },
       "ok"},
      {[](PeerConn& p) {
         p.send_message(rows_answer(50));
         Bytes d;
         tok::done(d, 0xFD, 0, 0);
         p.send_message(d);
       },
       "Protocol error: two messages went by without a DONE acknowledging the Attention signal"},
  };
  for (const auto& c : cases) {
    FakePeer peer([&](PeerConn& p) {
      login_plain(p);
      p.read_message();
      Bytes b = rows_answer(2, false);
      p.send_packet(PacketType::TabularResult, 0, b);
      expect_attention(p);
      c.answer(p);
      if (c.result == "ok") then_select_one(p);
      p.read_rest();
    });
    auto client = run(rt, TdsClient::connect(config(), tdstest::connect_to(rt, peer.port())));
    ASSERT_TRUE(client);
    {
      auto s = run(rt, client->send_sql_batch("select n"));
      ASSERT_TRUE(s);
      ASSERT_TRUE(*run(rt, s->next()));
      ASSERT_TRUE(*run(rt, s->next()));
    }
    EXPECT_FALSE(client->mid_token());
    auto r = run(rt, client->cancel());
    EXPECT_EQ(r ? std::string("ok") : r.error().display(), c.result);
    if (r) {
      EXPECT_EQ(select_one(rt, *client), "I32(Some(1))");
    }
  }
}

namespace {

struct TlsTest : AttentionTest {};

std::string connect_error(qv::rt::Runtime& rt, const TlsServerOptions& o, std::function<void(Config&)> set,
                          bool close_mid_handshake = false) {
  FakePeer peer([&](PeerConn& p) {
    p.read_prelogin();
    PreloginRecord r = new_prelogin_record();
    r.encryption = EncryptionLevel::On;
    p.answer_prelogin(r);
    if (close_mid_handshake) {
      p.read_packet();  // the ClientHello
      p.close();
      return;
    }
    if (!p.tls_accept(o)) return;
    p.read_login();
    p.send_message(login_ok());
    p.read_rest();
  });
  Config c;
  c.host = "localhost";
  c.encryption = EncryptionLevel::Required;
  set(c);
  auto client = run(rt, TdsClient::connect(std::move(c), tdstest::connect_to(rt, peer.port())));
  return client ? "ok" : client.error().display();
}

}  // namespace

TEST_F(TlsTest, CertificateRefusals) {
  TestCert ca = make_ca();
  std::string ca_file = tds_temp_dir() + "/tls-ca.crt";
  { std::ofstream(ca_file) << ca.cert_pem; }
  auto with_ca = [&](Config& c) { c.trust_cert_ca_only(ca_file); };
  const std::string prefix =
      "Error forming TLS connection: the server's certificate was rejected during the TLS handshake: ";
  const std::string outdated =
      " The SQL Server presented a certificate that the TLS stack considers too old (an outdated X.509 version); this "
      "frequently happens with the self-signed certificate SQL Server generates itself.";
  const std::string note =
      " Note: SQL Server always performs a TLS handshake during login even when `Encrypt=false`, so this can occur "
      "regardless of the encryption setting.";
  // One advice whatever the reason: the connection's encryption settings,
  // never a call of the client's configuration, with the way round an
  // outdated certificate in it.
  const std::string advice =
      " To connect anyway, change the connection's encryption: choose “Encrypt and verify” with the certificate of the "
      "authority that signed the server's as the CA file (for the certificate SQL Server makes for itself, that "
      "certificate itself), or choose “Encrypt”, which accepts any certificate and checks no host name, and so is safe "
      "only on a network you trust; a certificate of an outdated X.509 version is refused however it is signed, and "
      "only “Encrypt” connects to such a server.";

  TestCert expired = make_leaf(ca, {{"localhost"}, {}, true});
  EXPECT_EQ(connect_error(rt, {expired}, with_ca), prefix + "certificate has expired." + advice + note);

  // A certificate of version 1 is refused whoever signed it: the outdated
  // version's sentence, then the same advice.
  TestCert v1 = make_leaf(ca, {{"localhost"}, {}, false, true});
  std::string e = connect_error(rt, {v1}, with_ca);
  EXPECT_EQ(e.rfind(prefix, 0), 0u) << e;
  EXPECT_TRUE(e.ends_with("." + outdated + advice + note)) << e;

  EXPECT_EQ(connect_error(rt, {expired}, [](Config& c) { c.trust_cert(); }), "ok");
  EXPECT_EQ(connect_error(rt, {v1}, [](Config& c) { c.trust_cert(); }), "ok");

  TestCert good = make_leaf(ca, {{"localhost"}, {"127.0.0.1"}});
  TlsServerOptions awkward{good, true, true, true};  // split flights, one byte at a time
  EXPECT_EQ(connect_error(rt, awkward, with_ca), "ok");
  EXPECT_EQ(connect_error(rt, {good},
                          [&](Config& c) {
                            c.host = "127.0.0.1";
                            with_ca(c);
                          }),
            "ok");
  std::string wrong = connect_error(rt, {good}, [&](Config& c) {
    c.host = "other.example";
    with_ca(c);
  });
  EXPECT_EQ(wrong.rfind(prefix + "hostname mismatch.", 0), 0u) << wrong;

  std::vector<std::uint8_t> bundle(ca.cert_pem.begin(), ca.cert_pem.end());
  EXPECT_EQ(connect_error(rt, {good}, [&](Config& c) { c.trust_cert_ca_bundle(bundle); }), "ok");
  EXPECT_EQ(connect_error(rt, {good}, [&](Config& c) { c.trust_cert_ca_bundle(ca.cert_der); }), "ok");
  EXPECT_EQ(connect_error(rt, {good},
                          [&](Config& c) {
                            c.trust_cert_ca_bundle(std::vector<std::uint8_t>(ca.key_pem.begin(), ca.key_pem.end()));
                          }),
            "An error occurred during the attempt of performing I/O: the CA source `in-memory CA bundle (" +
                std::to_string(ca.key_pem.size()) + " bytes)` contained no usable certificates");
  EXPECT_EQ(connect_error(rt, {good}, with_ca, true),
            "An error occurred during the attempt of performing I/O: tls handshake eof");

  set_machine_store_file("");
  EXPECT_EQ(connect_error(rt, {good}, [](Config&) {}),
            "An error occurred during the attempt of performing I/O: no usable CA certificates found in the platform "
            "trust store");
  std::string bundle_file = tds_temp_dir() + "/tls-store.pem";
  { std::ofstream(bundle_file) << ca.cert_pem; }
  set_machine_store_file(bundle_file);
  EXPECT_EQ(connect_error(rt, {good}, [](Config&) {}), "ok");
  EXPECT_EQ(connect_error(rt, {good}, [](Config& c) { c.host = "a host"; }),
            "Error forming TLS connection: invalid dns name");
}

// A client flight too large for one PRELOGIN packet fails the handshake with
// an I/O error instead of a packet whose length cannot be written.
TEST_F(TlsTest, OversizedClientFlightFails) {
  TestCert ca = make_ca();
  TestCert good = make_leaf(ca, {{"localhost"}, {}});
  TestCert client = make_leaf(ca, {{"client.example"}, {}});
  std::string dir = tds_temp_dir();
  std::string ca_file = dir + "/flight-ca.pem", chain = dir + "/flight-chain.pem", key = dir + "/flight-client.key";
  {
    std::ofstream(ca_file) << ca.cert_pem;
    std::ofstream c(chain);
    c << client.cert_pem;
    for (int i = 0; i < 200; ++i) c << ca.cert_pem;  // about 100 KB of chain
    std::ofstream(key) << client.key_pem;
  }
  TlsServerOptions o{good};
  o.request_client_cert = true;
  std::string e = connect_error(rt, o, [&](Config& c) {
    c.trust_cert_ca_only(ca_file);
    c.client_certificate = std::make_pair(chain, key);
  });
  EXPECT_EQ(e.rfind("An error occurred during the attempt of performing I/O: the TLS handshake flight of ", 0), 0u)
      << e;
  EXPECT_NE(e.find("does not fit one pre-login packet"), std::string::npos) << e;
  // A chain that fits goes through.
  {
    std::ofstream c(chain);
    c << client.cert_pem << ca.cert_pem;
  }
  EXPECT_EQ(connect_error(rt, o,
                          [&](Config& c) {
                            c.trust_cert_ca_only(ca_file);
                            c.client_certificate = std::make_pair(chain, key);
                          }),
            "ok");
}
