// The wire client against the fake server: the login, TLS through the
// shared trust, the tenant redirect, statements and their return values
// over several fetches, LOBs in pieces, batches and the cancel registry.
#include <gtest/gtest.h>

#include "qv/driver-hana/client.h"
#include "qv/driver-hana/scram.h"
#include "qv/driver-hana/testing/fake_peer.h"
#include "qv/runtime/runtime.h"
#include "qv/tds/testing/certs.h"
#include "qv/testing/run_on.h"

namespace {

using namespace qv::hana;
namespace fake = qv::hana::testing;

fake::FakeRows numbered(std::size_t count) {
  fake::FakeRows r;
  r.columns = {{TypeCode::Int, "ID", 0, "S", "T"}, {TypeCode::NVarChar, "NAME"}};
  r.count = count;
  r.row = [](std::size_t i) {
    return fake::FakeRow{Value(static_cast<std::int32_t>(i)), Value(Text{"row " + std::to_string(i)})};
  };
  return r;
}

struct HanaClientTest : ::testing::Test {
  qv::rt::Runtime rt;
  void SetUp() override { rt.start(); }

  ConnectParams params(std::uint16_t port, std::string password = "secret") {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.user = "alice";
    p.password.emplace(std::move(password));
    return p;
  }

  qv::Result<std::shared_ptr<HanaClient>, ClientFailure> connect(ConnectParams p) {
    return qvtest::run_on(rt, wire_connector(rt.executor())->connect(std::move(p)));
  }

  template <class T>
  T run(boost::asio::awaitable<T> a) {
    return qvtest::run_on(rt, std::move(a));
  }
};

TEST_F(HanaClientTest, LoginWithTheRightPasswordGivesAConnectionIdAndTheDataFormat) {
  fake::FakePeer peer;
  auto a = connect(params(peer.port()));
  ASSERT_TRUE(a) << a.error().text;
  auto b = connect(params(peer.port()));
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_NE((*a)->connection_id(), 0u);
  EXPECT_NE((*a)->connection_id(), (*b)->connection_id());
  auto options = peer.connect_options();
  ASSERT_FALSE(options.empty());
  bool format = false;
  for (const auto& o : options[0])
    if (o.key == kOptionDataFormatVersion2) format = o.number == kDataFormatVersion;
  EXPECT_TRUE(format);
}

TEST_F(HanaClientTest, TheServerChoosesAmongTheOfferedMethods) {
  struct Case {
    std::vector<std::string> server;  // what it accepts, in its preference
    std::string chosen;               // empty: the login fails
  } cases[] = {
      {{"SCRAMPBKDF2SHA256", "SCRAMSHA256"}, "SCRAMPBKDF2SHA256"},
      {{"SCRAMSHA256", "SCRAMPBKDF2SHA256"}, "SCRAMSHA256"},
      {{"SCRAMSHA256"}, "SCRAMSHA256"},
      {{"LDAP"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server.front());
    fake::FakePeer peer({.methods = c.server, .pbkdf2_rounds = 20000});
    auto got = connect(params(peer.port()));
    ASSERT_EQ(peer.login_offers().size(), 1u);
    EXPECT_EQ(peer.login_offers()[0].offered, (std::vector<std::string>{"SCRAMPBKDF2SHA256", "SCRAMSHA256"}));
    EXPECT_EQ(peer.login_offers()[0].chosen, c.chosen);
    if (c.chosen.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, FailureKind::Login);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(peer.logins(), 1u);
      // A wrong password fails whichever method the server chose.
      auto wrong = connect(params(peer.port(), "wrong"));
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.error().kind, FailureKind::Login);
    }
  }
  // Rounds beyond reason are refused before any hashing.
  fake::FakePeer greedy({.methods = {"SCRAMPBKDF2SHA256"}, .pbkdf2_rounds = kMaxPbkdf2Rounds + 1});
  auto refused = connect(params(greedy.port()));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("rounds of password hashing"), std::string::npos) << refused.error().text;
}

TEST_F(HanaClientTest, WrongPasswordIsALoginFailure) {
  fake::FakePeer peer;
  auto c = connect(params(peer.port(), "wrong"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, FailureKind::Login);
  EXPECT_EQ(peer.logins(), 0u);
}

TEST_F(HanaClientTest, AServerWhoseProofDoesNotCheckIsRefused) {
  fake::FakePeer peer({.wrong_server_proof = true});
  auto c = connect(params(peer.port()));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, FailureKind::Login);
}

TEST_F(HanaClientTest, MissingParametersAreRefusedBeforeAnythingIsSent) {
  fake::FakePeer peer;
  auto p = params(peer.port());
  p.user.clear();
  auto c = connect(p);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, FailureKind::Parameters);
  EXPECT_TRUE(peer.messages().empty());
}

TEST_F(HanaClientTest, TlsEncryptTakesASelfSignedCertificateAndVerifyRefusesIt) {
  auto ca = qv::tds::testing::make_ca();
  auto leaf = qv::tds::testing::make_leaf(ca, {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
  fake::FakePeer peer({.tls = true, .cert_pem = leaf.cert_pem, .key_pem = leaf.key_pem});

  auto p = params(peer.port());
  auto encrypt = qv::tls::build_tls_client_config(qv::tls::TlsEncrypt{});
  ASSERT_TRUE(encrypt);
  p.tls.config = *encrypt;
  auto opened = connect(p);
  ASSERT_TRUE(opened) << opened.error().text;

  auto verify = qv::tls::build_tls_client_config(qv::tls::TlsVerify{});
  ASSERT_TRUE(verify);
  p.tls.config = *verify;
  auto refused = connect(p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::Tls);
  ASSERT_TRUE(refused.error().tls_words);
  EXPECT_TRUE(refused.error().tls_words->message.starts_with("the server's certificate was refused: "))
      << refused.error().tls_words->message;
}

TEST_F(HanaClientTest, ATenantOnAnotherPortIsFollowedThere) {
  fake::FakePeer tenant({.database = "T1"});
  fake::FakePeer system({.tenants = {{"T1", tenant.port()}}});
  auto p = params(system.port());
  p.database = "T1";
  auto c = connect(p);
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(system.logins(), 0u);
  EXPECT_EQ(tenant.logins(), 1u);
  p.database = "NOPE";
  EXPECT_FALSE(connect(p));
}

TEST_F(HanaClientTest, RowsArriveOverSeveralFetchesAndTheApplicationNameTravels) {
  fake::FakePeer peer;
  peer.script("select * from t", fake::FakeReply{.result_sets = {numbered(1001)}});
  auto c = connect(params(peer.port()));
  ASSERT_TRUE(c);
  auto& client = **c;
  run(client.set_fetch_size(500));
  run(client.set_application("quorvantel work"));
  auto values = run(client.execute("select * from t"));
  ASSERT_TRUE(values) << values.error().text;
  ASSERT_EQ(values->size(), 1u);
  auto rs = std::get<std::shared_ptr<ResultSet>>((*values)[0]);
  EXPECT_EQ(rs->fields()[0].schema, "S");
  std::size_t n = 0;
  for (;;) {
    auto row = run(rs->next_row());
    ASSERT_TRUE(row) << row.error().text;
    if (!*row) break;
    EXPECT_EQ(std::get<std::int32_t>((**row)[0]), static_cast<std::int32_t>(n));
    ++n;
  }
  EXPECT_EQ(n, 1001u);
  EXPECT_EQ(peer.fetch_sizes(), (std::vector<std::int32_t>{500, 500}));
  auto apps = peer.applications();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].second, "quorvantel work");
}

TEST_F(HanaClientTest, ReturnValuesOfEachKind) {
  fake::FakePeer peer;
  peer.script("update t", fake::FakeReply{.counts = std::vector<std::int32_t>{2, 3}});
  peer.script("call p", fake::FakeReply{.output = std::make_pair(std::vector<fake::FakeColumn>{{TypeCode::Int, "X"}},
                                                                 fake::FakeRow{Value(std::int32_t{7})})});
  peer.script("call two", fake::FakeReply{.result_sets = {numbered(1), numbered(2)}});
  peer.script("create table x (a int)", fake::FakeReply{});
  peer.script("select bad", fake::FakeReply{.error = fake::FakeError{260, "42S22", 8, "invalid column name: BAD"}});
  auto c = connect(params(peer.port()));
  ASSERT_TRUE(c);
  auto counts = run((*c)->execute("update t"));
  ASSERT_TRUE(counts);
  EXPECT_EQ(std::get<AffectedCounts>(counts->at(0)).counts, (std::vector<std::int64_t>{2, 3}));
  auto out = run((*c)->execute("call p"));
  ASSERT_TRUE(out);
  EXPECT_EQ(std::get<OutputParameters>(out->at(0)).values.at(0), Value(std::int32_t{7}));
  auto two = run((*c)->execute("call two"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  auto plain = run((*c)->execute("create table x (a int)"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::holds_alternative<PlainSuccess>(plain->at(0)));
  auto bad = run((*c)->execute("select bad"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, FailureKind::Server);
  ASSERT_TRUE(bad.error().server);
  EXPECT_EQ(bad.error().server->code, 260);
  EXPECT_EQ(bad.error().server->position, 8);
  EXPECT_EQ(bad.error().server->sql_state, "42S22");
  // The connection stays usable after a server error.
  EXPECT_TRUE(run((*c)->execute("update t")));
}

TEST_F(HanaClientTest, LobsAreReadInPiecesAndAFailureMidwayIsReported) {
  fake::FakePeer peer({.lob_piece = 7000});
  std::string blob(40000, '\0');
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
  Lob whole = peer.add_lob(TypeCode::Blob, blob, 1000);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "a\xF0\x9F\x98\x80\xC3\xA9";
  Lob clob = peer.add_lob(TypeCode::NClob, text, 1001);
  Lob broken = peer.add_lob(TypeCode::Clob, std::string(30000, 'x'), 1000, 8000);
  auto c = connect(params(peer.port()));
  ASSERT_TRUE(c);
  auto got = run((*c)->read_lob(whole));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, blob);
  auto chars = run((*c)->read_lob(clob));
  ASSERT_TRUE(chars) << chars.error().text;
  EXPECT_EQ(*chars, text);
  auto failed = run((*c)->read_lob(broken));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FailureKind::Server);
  std::size_t reads = 0;
  for (const auto& m : peer.messages()) reads += m.type == MessageType::ReadLob;
  EXPECT_GE(reads, 8u);
}

TEST_F(HanaClientTest, BatchesCarryTheirRowsAndTheCommitFlag) {
  fake::FakePeer peer;
  auto c = connect(params(peer.port()));
  ASSERT_TRUE(c);
  run((*c)->set_auto_commit(false));
  EXPECT_FALSE(run((*c)->auto_commit()));
  auto prepared = run((*c)->prepare("insert into \"S\".\"T\" (\"A\", \"B\") values (?, ?)"));
  ASSERT_TRUE(prepared) << prepared.error().text;
  EXPECT_EQ(prepared->parameters.size(), 2u);
  auto counts = run((*c)->execute_batch(
      *prepared, {{std::string("1"), std::nullopt}, {std::string(""), std::string("\xF0\x9F\x98\x80")}}));
  ASSERT_TRUE(counts) << counts.error().text;
  EXPECT_EQ(counts->size(), 2u);
  EXPECT_TRUE(run((*c)->drop(*prepared)));
  EXPECT_TRUE(run((*c)->commit()));
  auto batches = peer.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_FALSE(batches[0].auto_commit);
  EXPECT_EQ(batches[0].rows[0][1], std::nullopt);
  EXPECT_EQ(batches[0].rows[1][0], std::string(""));
  EXPECT_EQ(batches[0].rows[1][1], std::string("\xF0\x9F\x98\x80"));
  auto too_short = run((*c)->execute_batch(*prepared, {{std::string("1")}}));
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().kind, FailureKind::Parameters);
}

TEST_F(HanaClientTest, ACancelFromASecondConnectionEndsABlockedStatementWith139) {
  fake::FakePeer peer;
  peer.script("select sleep", fake::FakeReply{.blocks = true});
  auto work = connect(params(peer.port()));
  auto side = connect(params(peer.port()));
  ASSERT_TRUE(work && side);
  auto id = (*work)->connection_id();
  using Answer = qv::Result<std::vector<ReturnValue>, ClientFailure>;
  auto wrapped = [](std::shared_ptr<HanaClient> c) -> boost::asio::awaitable<std::optional<Answer>> {
    co_return co_await c->execute("select sleep");
  };
  auto pending = boost::asio::co_spawn(rt.executor(), wrapped(*work), boost::asio::use_future);
  ASSERT_TRUE(peer.wait_blocked(id));
  ASSERT_TRUE(run((*side)->execute("alter system cancel session '" + std::to_string(id) + "'")));
  auto ended = *pending.get();
  ASSERT_FALSE(ended);
  ASSERT_TRUE(ended.error().server);
  EXPECT_EQ(ended.error().server->code, 139);
}

TEST_F(HanaClientTest, AResultSetWhoseReaderWentAwayIsClosedOnTheServer) {
  fake::FakePeer peer;
  peer.script("select * from big", fake::FakeReply{.result_sets = {numbered(5000)}});
  peer.script("select * from small", fake::FakeReply{.result_sets = {numbered(3)}});
  auto c = connect(params(peer.port()));
  ASSERT_TRUE(c);
  {
    auto values = run((*c)->execute("select * from small"));
    ASSERT_TRUE(values);
  }
  {
    auto values = run((*c)->execute("select * from big"));
    ASSERT_TRUE(values);
    EXPECT_EQ(peer.open_result_sets(), 1u);
  }
  peer.wait_closed(1);
  EXPECT_EQ(peer.closed_result_sets(), 1u);
  EXPECT_EQ(peer.open_result_sets(), 0u);
}

}  // namespace
