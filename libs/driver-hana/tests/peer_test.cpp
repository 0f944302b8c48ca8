// The SAP HANA driver against the fake HANA server: opening, statements in
// chunks, cancels through a second connection, values as cells, the
// transaction verbs, loads and the sessions panel.
#include <gtest/gtest.h>

#include "qv/driver-hana/hana.h"
#include "qv/driver-hana/testing/fake_peer.h"
#include "qv/driver/chunks.h"
#include "qv/driver/refusal.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/runtime/runtime.h"
#include "qv/tds/testing/certs.h"
#include "qv/testing/run_on.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::ObjectPath;
namespace hana = qv::driver::hana;
namespace fake = qv::hana::testing;
using qv::hana::TypeCode;
using qv::hana::Value;

fake::FakeRows numbered(std::size_t count) {
  fake::FakeRows r;
  r.columns = {{TypeCode::Int, "ID", 0, "S", "T"}, {TypeCode::NVarChar, "NAME"}};
  r.count = count;
  r.row = [](std::size_t i) {
    return fake::FakeRow{Value(static_cast<std::int32_t>(i)), Value(qv::hana::Text{"row " + std::to_string(i)})};
  };
  return r;
}

fake::FakeRows one_row(std::vector<fake::FakeColumn> columns, fake::FakeRow row) {
  fake::FakeRows r;
  r.columns = std::move(columns);
  r.count = 1;
  r.row = [row](std::size_t) { return row; };
  return r;
}

using qv::driver::testing::drain_items;
using qv::driver::testing::Items;

struct HanaPeerTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<DatabaseDriver> driver;
  void SetUp() override {
    rt.start();
    driver = hana::make_hana_driver(rt);
  }

  struct Open {
    std::optional<std::string> password = std::string("secret");
    qv::TlsMode tls{};
    std::string database;
    bool tunnel = false;
  };

  qv::Result<std::unique_ptr<DriverConnection>, AppError> open(std::uint16_t port, Open o) {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Hana;
    config->host = "127.0.0.1";
    config->port = port;
    config->username = "alice";
    config->database = o.database;
    config->tls = o.tls;
    ConnectRequest req;
    req.config = config;
    req.application_name = "quorvantel work";
    if (o.password) req.password.emplace(*o.password);
    std::optional<Transport> transport;
    if (o.tunnel) transport.emplace(Transport{std::make_unique<NoStream>(), nullptr});
    return qvtest::run_on(rt, driver->open_connection(req, std::move(transport)));
  }

  struct NoStream final : TunnelStream {
    Answer<OwnedFd> open_socket() override { co_return err(AppError::internal("unused")); }
    Answer<LocalEndpoint> open_endpoint(std::string) override { co_return err(AppError::internal("unused")); }
  };

  std::unique_ptr<ResultStream> start(DriverConnection& c, std::string sql, qv::rt::CancelSignal cancel = {},
                                      bool whole = false) {
    StatementRequest r{"r1", StatementSource{StatementSource::Sql{std::move(sql)}}, cancel, whole};
    auto stream = qvtest::run_on(rt, c.execute_query(r));
    EXPECT_TRUE(stream);
    return stream ? std::move(*stream) : nullptr;
  }

  Items drain(ResultStream& s) { return drain_items(rt, s); }

  Items run(DriverConnection& c, std::string sql, bool whole = false) {
    auto s = start(c, std::move(sql), {}, whole);
    return s ? drain(*s) : Items{};
  }
};

const RowChunk& chunk_of(const qv::Result<ResultItem, AppError>& item) {
  return std::get<ChunkItem>(item.value()).chunk;
}

TEST_F(HanaPeerTest, OpensWithItsApplicationNameAndAnswersItsCapabilities) {
  fake::FakePeer peer;
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c) << qv::display_app_error(c.error());
  EXPECT_EQ((*c)->capabilities(), driver->kind_capabilities());
  EXPECT_TRUE((*c)->capabilities().cancel_discards_transaction);
  // The application name travels with the first request after opening.
  peer.script("select 1 from dummy", fake::FakeReply{.result_sets = {numbered(1)}});
  run(**c, "select 1 from dummy");
  auto apps = peer.applications();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].second, "quorvantel work");
}

TEST_F(HanaPeerTest, OpeningFailuresReadAsTheyShould) {
  fake::FakePeer peer;
  auto wrong = open(peer.port(), {.password = std::string("wrong")});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(wrong.error().value));

  auto tunnel = open(peer.port(), {.tunnel = true});
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(std::get<AppError::Tunnel>(tunnel.error().value).message,
            "this driver opens its own socket and cannot be given a tunnelled stream");
  EXPECT_EQ(peer.messages().size(), 2u);  // the wrong password's two login steps only

  // Nothing listens on port 1: a connect failure worth trying again.
  auto closed_port = open(1, {});
  ASSERT_FALSE(closed_port);
  EXPECT_TRUE(std::get<AppError::Connection>(closed_port.error().value).retriable);
}

TEST_F(HanaPeerTest, EncryptOpensOnASelfSignedCertificateAndVerifyRefusesIt) {
  auto ca = qv::tds::testing::make_ca();
  auto leaf = qv::tds::testing::make_leaf(ca, {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
  fake::FakePeer peer({.tls = true, .cert_pem = leaf.cert_pem, .key_pem = leaf.key_pem});
  auto encrypted = open(peer.port(), {.tls = qv::TlsMode{qv::TlsMode::Encrypt{}}});
  ASSERT_TRUE(encrypted) << qv::display_app_error(encrypted.error());
  auto verified = open(peer.port(), {.tls = qv::TlsMode{qv::TlsMode::Verify{std::nullopt}}});
  ASSERT_FALSE(verified);
  const auto& e = std::get<AppError::Connection>(verified.error().value);
  EXPECT_TRUE(e.message.starts_with("the server's certificate was refused: ")) << e.message;
  EXPECT_FALSE(e.retriable);
}

TEST_F(HanaPeerTest, RowsTravelInChunksOf500) {
  fake::FakePeer peer;
  peer.script("select * from t1001", fake::FakeReply{.result_sets = {numbered(1001)}});
  peer.script("select * from t500", fake::FakeReply{.result_sets = {numbered(500)}});
  peer.script("select * from t0", fake::FakeReply{.result_sets = {numbered(0)}});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  struct Case {
    const char* sql;
    std::vector<std::size_t> sizes;
  } cases[] = {{"select * from t1001", {500, 500, 1}}, {"select * from t500", {500, 0}}, {"select * from t0", {0}}};
  for (const auto& k : cases) {
    auto items = run(**c, k.sql);
    ASSERT_EQ(items.size(), k.sizes.size() + 1) << k.sql;
    for (std::size_t i = 0; i < k.sizes.size(); ++i) {
      const auto& chunk = chunk_of(items[i]);
      EXPECT_EQ(chunk.seq, i) << k.sql;
      EXPECT_EQ(chunk.rows.size(), k.sizes[i]) << k.sql;
      EXPECT_EQ(chunk.columns.has_value(), i == 0) << k.sql;
    }
    EXPECT_EQ(std::get<EndItem>(items.back().value()).affected, std::nullopt) << k.sql;
  }
  auto items = run(**c, "select * from t1001");
  EXPECT_EQ(chunk_of(items[2]).rows[0][1], std::optional<std::string>("row 1000"));
  EXPECT_EQ(chunk_of(items[0]).columns->at(0).type_name, "INT");
}

TEST_F(HanaPeerTest, CountsOutputsAndTwoResultSets) {
  fake::FakePeer peer;
  peer.script("update t", fake::FakeReply{.counts = std::vector<std::int32_t>{2, 3}});
  peer.script("call p", fake::FakeReply{.output = std::make_pair(std::vector<fake::FakeColumn>{{TypeCode::Int, "X"}},
                                                                 fake::FakeRow{Value(std::int32_t{7})})});
  peer.script("call two", fake::FakeReply{.result_sets = {numbered(1), numbered(2)}});
  peer.script("select bad", fake::FakeReply{.error = fake::FakeError{260, "42S22", 8, "invalid column name: BAD"}});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);

  auto counts = run(**c, "update t");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_FALSE(chunk_of(counts[0]).columns.has_value() && !chunk_of(counts[0]).columns->empty());
  EXPECT_EQ(std::get<EndItem>(counts[1].value()).affected, std::optional<std::uint64_t>(5));

  auto output = run(**c, "call p");
  ASSERT_EQ(output.size(), 2u);
  EXPECT_TRUE(chunk_of(output[0]).rows.empty());
  EXPECT_EQ(std::get<EndItem>(output[1].value()).affected, std::nullopt);

  auto two = run(**c, "call two");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(two[0].error().value));

  auto bad = run(**c, "select bad");
  ASSERT_EQ(bad.size(), 1u);
  auto q = std::get<AppError::Query>(bad[0].error().value);
  EXPECT_EQ(q.message, "invalid column name: BAD");
  EXPECT_EQ(q.sqlstate, std::optional<std::string>("42S22"));
  EXPECT_EQ(q.position, std::optional<std::uint32_t>(8));
}

TEST_F(HanaPeerTest, ACancelMidFetchEndsCancelledAfterTheServerSawItOnASecondConnection) {
  fake::FakePeer peer;
  auto rows = numbered(5000);
  rows.block_at = 700;
  peer.script("select * from slow", fake::FakeReply{.result_sets = {rows}});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  qv::rt::CancelSignal cancel;
  auto stream = start(**c, "select * from slow", cancel);
  auto first = qvtest::run_on(rt, stream->next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(chunk_of(*first).rows.size(), 500u);
  cancel.cancel();
  auto rest = drain(*stream);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(rest[0].error().value));
  std::uint32_t work = 0, side = 0;
  for (const auto& m : peer.messages()) {
    if (m.statement == "select * from slow") work = m.connection;
    if (m.statement.starts_with("alter system cancel session '")) {
      side = m.connection;
      EXPECT_EQ(m.statement, "alter system cancel session '" + std::to_string(work) + "'");
    }
  }
  EXPECT_NE(side, 0u);
  EXPECT_NE(side, work);
  // The working connection stays usable.
  peer.script("select 1 from dummy", fake::FakeReply{.result_sets = {numbered(1)}});
  EXPECT_EQ(run(**c, "select 1 from dummy").size(), 2u);
}

TEST_F(HanaPeerTest, ACancelRaisedBeforehandSendsNothing) {
  fake::FakePeer peer;
  peer.script("select * from t", fake::FakeReply{.result_sets = {numbered(3)}});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  qv::rt::CancelSignal cancel;
  cancel.cancel();
  auto stream = start(**c, "select * from t", cancel);
  auto items = drain(*stream);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(items[0].error().value));
  for (const auto& m : peer.messages()) EXPECT_NE(m.statement, "select * from t");
}

TEST_F(HanaPeerTest, AReaderThatWentAwayLeavesNoResultSetOpenOnTheServer) {
  fake::FakePeer peer;
  peer.script("select * from big", fake::FakeReply{.result_sets = {numbered(100000)}});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  {
    auto stream = start(**c, "select * from big");
    auto first = qvtest::run_on(rt, stream->next());
    ASSERT_TRUE(first && *first);
  }
  peer.wait_closed(1);
  EXPECT_EQ(peer.closed_result_sets(), 1u);
  EXPECT_EQ(peer.open_result_sets(), 0u);
}

TEST_F(HanaPeerTest, AStatementAlreadyRunningOutlivesClose) {
  fake::FakePeer peer;
  peer.script("select * from t", fake::FakeReply{.result_sets = {numbered(1200)}});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  auto stream = start(**c, "select * from t");
  qvtest::run_on(rt, (*c)->close());
  auto items = drain(*stream);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(chunk_of(items[2]).rows.size(), 200u);
  EXPECT_TRUE(std::holds_alternative<EndItem>(items[3].value()));
}

TEST_F(HanaPeerTest, TheDriversOwnReadsWantRowsAndSayWhenThereAreNone) {
  fake::FakePeer peer;
  peer.script("select to_varchar(current_connection) from dummy",
              fake::FakeReply{.counts = std::vector<std::int32_t>{1}});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  auto own = qvtest::run_on(rt, (*c)->own_session_ids());
  ASSERT_FALSE(own);
  EXPECT_EQ(std::get<AppError::Query>(own.error().value).message,
            "the server answered the statement with something other than rows");
}

TEST_F(HanaPeerTest, ValuesBecomeCells) {
  fake::FakePeer peer({.lob_piece = 9000});
  std::string blob(40000, '\x5a');
  auto lob = peer.add_lob(TypeCode::Blob, blob, 1000);
  auto broken = peer.add_lob(TypeCode::Clob, std::string(20000, 'c'), 1000, 5000);
  const std::int64_t days = 738888;
  peer.script(
      "select v",
      fake::FakeReply{.result_sets = {one_row({{TypeCode::Decimal, "D"},
                                               {TypeCode::Double, "F"},
                                               {TypeCode::Real, "R"},
                                               {TypeCode::LongDate, "L"},
                                               {TypeCode::NVarChar, "S"},
                                               {TypeCode::Blob, "B"},
                                               {TypeCode::Clob, "C"},
                                               {TypeCode::NVarChar, "N"},
                                               {TypeCode::NVarChar, "E"}},
                                              {Value(qv::hana::Decimal{false, "5", 3}), Value(1e21), Value(0.1f),
                                               Value(qv::hana::LongDate{days * 864000000000 + 110451234567}),
                                               Value(qv::hana::Text{"\xF0\x9F\x98\x80"}), Value(lob), Value(broken),
                                               Value{}, Value(qv::hana::Text{""})})}});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  auto items = run(**c, "select v");
  ASSERT_EQ(items.size(), 2u);
  const auto& chunk = chunk_of(items[0]);
  const auto& row = chunk.rows.at(0);
  EXPECT_EQ(row[0], std::optional<std::string>("0.005"));
  EXPECT_EQ(row[1], std::optional<std::string>("1000000000000000000000"));
  EXPECT_EQ(row[2], std::optional<std::string>("0.1"));
  EXPECT_EQ(row[3], std::optional<std::string>("2024-01-02T03:04:05.1234567"));
  EXPECT_EQ(row[4], std::optional<std::string>("\xF0\x9F\x98\x80"));
  ASSERT_TRUE(row[5]);
  EXPECT_EQ(row[5]->size(), kDisplayLimit);
  EXPECT_TRUE(row[5]->starts_with("0x5A5A"));
  ASSERT_EQ(chunk.truncated.size(), 1u);
  EXPECT_EQ(chunk.truncated[0].column, 5u);
  EXPECT_EQ(chunk.truncated[0].bytes, 80002u);
  ASSERT_TRUE(row[6]);
  EXPECT_TRUE(row[6]->starts_with("<the server would not hand over this CLOB: ")) << *row[6];
  EXPECT_EQ(row[7], std::nullopt);
  EXPECT_EQ(row[8], std::optional<std::string>(""));

  auto whole = run(**c, "select v", true);
  EXPECT_EQ(chunk_of(whole[0]).rows[0][5]->size(), 80002u);
  EXPECT_TRUE(chunk_of(whole[0]).truncated.empty());
}

TEST_F(HanaPeerTest, TransactionVerbs) {
  fake::FakePeer peer;
  peer.script("commit", fake::FakeReply{});
  peer.script("rollback", fake::FakeReply{});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  auto verb = [&](qv::TxCommand cmd) { return qvtest::run_on(rt, (*c)->transaction_verb(cmd)); };
  EXPECT_EQ(qvtest::run_on(rt, (*c)->transaction_state())->state, qv::TxState::Idle);
  auto begun = verb(qv::TxCommand::Begin);
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->before, qv::TxState::Idle);
  EXPECT_EQ(begun->after.state, qv::TxState::Open);
  EXPECT_EQ(verb(qv::TxCommand::Begin)->before, qv::TxState::Open);
  auto committed = verb(qv::TxCommand::Commit);
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->before, qv::TxState::Open);
  EXPECT_EQ(committed->after.state, qv::TxState::Idle);
  auto idle = verb(qv::TxCommand::Rollback);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->before, qv::TxState::Idle);
  bool sent = false;
  for (const auto& m : peer.messages()) sent = sent || m.statement == "rollback";
  EXPECT_TRUE(sent);
  qvtest::run_on(rt, (*c)->close());
  EXPECT_TRUE((*c)->is_closed());
  EXPECT_EQ(qvtest::run_on(rt, (*c)->transaction_state())->state, qv::TxState::Unknown);
  auto after = verb(qv::TxCommand::Commit);
  ASSERT_FALSE(after);
  EXPECT_EQ(std::get<AppError::Connection>(after.error().value).message, "the connection is closed");
}

TEST_F(HanaPeerTest, ClosedConnectionsAndRefusals) {
  fake::FakePeer peer;
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  auto ed = qvtest::run_on(rt, (*c)->editability("select 1"));
  EXPECT_EQ(std::get<AppError::Internal>(ed.error().value).message,
            "this build's SAP HANA driver does not answer an editable result; it is absent from the driver's duties, "
            "and a caller that reached this asked without looking");
  EXPECT_EQ(std::get<AppError::Internal>(qvtest::run_on(rt, (*c)->render_ddl({})).error().value).message,
            std::get<AppError::Internal>(qvtest::run_on(rt, (*c)->execute_ddl({})).error().value).message);
  StatementRequest by_path{"r", StatementSource{StatementSource::Node{ObjectPath{}}}, {}, false};
  auto stream = qvtest::run_on(rt, (*c)->execute_query(by_path));
  ASSERT_TRUE(stream);
  auto items = drain(**stream);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AppError::Internal>(items[0].error().value));

  qvtest::run_on(rt, (*c)->close());
  qvtest::run_on(rt, (*c)->close());
  EXPECT_TRUE(qvtest::run_on(rt, (*c)->read_settings()));
  EXPECT_TRUE(qvtest::run_on(rt, (*c)->estimate("x")));
  auto closed = qvtest::run_on(
      rt, (*c)->execute_query(StatementRequest{"r", StatementSource{StatementSource::Sql{"x"}}, {}, false}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(std::get<AppError::Connection>(closed.error().value).message, "the connection is closed");
  EXPECT_FALSE(qvtest::run_on(rt, (*c)->children(ObjectPath{}, false)));
}

// A server that closes the socket instead of answering (as one whose session
// was killed does) fails the statement as the connection's failure, retriable,
// in the client's own sentence; every later statement and read says the
// connection is lost, the same way, without reaching the server.
TEST_F(HanaPeerTest, ASocketTheServerClosedIsTheConnectionsFailure) {
  fake::FakePeer peer;
  peer.script("select 1 from dummy", fake::FakeReply{.hangs_up = true});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c) << qv::display_app_error(c.error());
  auto first = run(**c, "select 1 from dummy");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_FALSE(first[0]);
  const auto* closed = std::get_if<AppError::Connection>(&first[0].error().value);
  ASSERT_NE(closed, nullptr) << qv::display_app_error(first[0].error());
  EXPECT_TRUE(closed->message.starts_with("the server closed the connection: ")) << closed->message;
  EXPECT_TRUE(closed->retriable);
  auto again = run(**c, "select 1 from dummy");
  ASSERT_EQ(again.size(), 1u);
  ASSERT_FALSE(again[0]);
  EXPECT_EQ(again[0].error(), AppError::connection("the connection to the server is lost", true));
  auto rows = qvtest::run_on(rt, (*c)->own_session_ids());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), AppError::connection("the connection to the server is lost", true));
  EXPECT_FALSE((*c)->is_closed());
}

TableLoadRequest load_of(std::size_t rows, std::vector<std::uint64_t>* progress) {
  TableLoadRequest r;
  r.table = ObjectPath{{"S", "T\"Q"}};
  r.columns = {"A", "B"};
  for (std::size_t i = 0; i < rows; ++i)
    r.rows.push_back({std::to_string(i), i % 2 ? std::optional<std::string>() : std::string("")});
  r.batch_rows = 1000;
  r.progress = [progress](std::uint64_t n) { progress->push_back(n); };
  return r;
}

TEST_F(HanaPeerTest, ALoadRunsInBatchesInOneTransaction) {
  fake::FakePeer peer;
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  std::vector<std::uint64_t> progress;
  auto totals = qvtest::run_on(rt, (*c)->load(load_of(2500, &progress)));
  ASSERT_TRUE(totals) << qv::display_app_error(totals.error());
  EXPECT_EQ(*totals, (LoadTotals{2500, 3}));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000, 2000, 2500}));
  auto batches = peer.batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].statement, "insert into \"S\".\"T\"\"Q\" (\"A\", \"B\") values (?, ?)");
  for (const auto& b : batches) EXPECT_FALSE(b.auto_commit);
  EXPECT_EQ(batches[0].rows[0][1], std::optional<std::string>(""));
  EXPECT_EQ(batches[0].rows[1][1], std::nullopt);
  bool committed = false;
  for (const auto& m : peer.messages()) committed = committed || m.type == qv::hana::MessageType::Commit;
  EXPECT_TRUE(committed);
  EXPECT_EQ(qvtest::run_on(rt, (*c)->transaction_state())->state, qv::TxState::Idle);
}

TEST_F(HanaPeerTest, ARefusedBatchRollsTheLoadBack) {
  fake::FakePeer peer({.refused_batch = 3});
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  std::vector<std::uint64_t> progress;
  auto totals = qvtest::run_on(rt, (*c)->load(load_of(2500, &progress)));
  ASSERT_FALSE(totals);
  const auto& message = std::get<AppError::Internal>(totals.error().value).message;
  EXPECT_TRUE(message.starts_with("the server refused the batch starting at row 2001: ")) << message;
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000, 2000}));
  bool rolled_back = false, committed = false;
  for (const auto& m : peer.messages()) {
    rolled_back = rolled_back || m.type == qv::hana::MessageType::Rollback;
    committed = committed || m.type == qv::hana::MessageType::Commit;
  }
  EXPECT_TRUE(rolled_back);
  EXPECT_FALSE(committed);
  EXPECT_EQ(qvtest::run_on(rt, (*c)->transaction_state())->state, qv::TxState::Idle);
}

TEST_F(HanaPeerTest, ASourceThatFailsRollsTheLoadBack) {
  fake::FakePeer peer;
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  std::vector<std::uint64_t> progress;
  auto req = load_of(0, &progress);
  req.source = [given = 0](std::vector<Row>& out, std::size_t most) mutable -> qv::Result<void, AppError> {
    if (given++ > 0) return qv::err(AppError::internal("row 1002 has 1 fields where the header has 2"));
    for (std::size_t i = 0; i < most; ++i) out.push_back({std::to_string(i), std::string("")});
    return {};
  };
  auto totals = qvtest::run_on(rt, (*c)->load(req));
  ASSERT_FALSE(totals);
  EXPECT_EQ(totals.error(), AppError::internal("row 1002 has 1 fields where the header has 2"));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000}));
  bool rolled_back = false, committed = false;
  for (const auto& m : peer.messages()) {
    rolled_back = rolled_back || m.type == qv::hana::MessageType::Rollback;
    committed = committed || m.type == qv::hana::MessageType::Commit;
  }
  EXPECT_TRUE(rolled_back);
  EXPECT_FALSE(committed);
}

TEST_F(HanaPeerTest, ALoadRefusesToStartInsideTheCallersTransaction) {
  fake::FakePeer peer;
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c);
  ASSERT_TRUE(qvtest::run_on(rt, (*c)->transaction_verb(qv::TxCommand::Begin)));
  auto before = peer.messages().size();
  std::vector<std::uint64_t> progress;
  auto totals = qvtest::run_on(rt, (*c)->load(load_of(10, &progress)));
  ASSERT_FALSE(totals);
  EXPECT_EQ(std::get<AppError::Refused>(totals.error().value).message,
            "a transaction is open on this connection: commit or roll it back before writing these rows");
  EXPECT_EQ(peer.messages().size(), before);
  EXPECT_EQ(qvtest::run_on(rt, (*c)->transaction_state())->state, qv::TxState::Open);

  auto one = load_of(1, &progress);
  one.table = ObjectPath{{"T"}};
  auto shallow = qvtest::run_on(rt, (*c)->load(one));
  EXPECT_EQ(std::get<AppError::Internal>(shallow.error().value).message,
            "a load needs a table, and that path is 1 levels deep");
}

}  // namespace
