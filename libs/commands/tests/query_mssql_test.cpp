// The session and statement commands against the SQL Server driver, with a
// scripted server in the same process standing in for SQL Server.
#include "qv/driver-mssql/mssql.h"
#include "qv/driver-mssql/testing/scripted_server.h"
#include "qv/runtime/clock.h"
#include "query_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;
namespace mt = qv::driver::mssql::testing;
namespace mtok = qv::tds::testing::tok;

namespace {

class MssqlCommands : public StatementCommands {
 protected:
  mt::ScriptedServer server;
  rt::FakeClock clock;

  void SetUp() override {
    StatementCommands::SetUp();
    driver::mssql::MssqlOptions options;
    options.clock = &clock;
    drivers->install(driver::mssql::make_mssql_driver(runtime, options));
    // Each connection of a session is asked its own session number.
    server.on("select @@spid as spid", mt::answer::ints("spid", {57}));
  }

  std::string open_mssql(const std::string& password = "s3cret") {
    std::string id = save(R"("kind":"mssql","host":"127.0.0.1","port":)" + std::to_string(server.port()) +
                              R"(,"database":"shop","username":"sa","tls":{"mode":"off"})",
                          R"({"password":")" + password + "\"}");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }

  static mt::Bytes numbers(std::size_t n) {
    mt::Bytes b;
    mtok::colmetadata(b, {{"n", mtok::type_int4()}});
    for (std::size_t i = 0; i < n; ++i) mtok::row(b, {mtok::cell_int4(static_cast<std::int32_t>(i))});
    mtok::done(b, 0xFD, 0x10, n);
    return b;
  }

  // The first packet of an answer that does not end: 500 rows, one chunk's worth.
  static void begin_endless_answer(mt::PeerConn& p) {
    mt::Bytes head;
    mtok::colmetadata(head, {{"n", mtok::type_int4()}});
    for (int i = 0; i < 500; ++i) mtok::row(head, {mtok::cell_int4(i)});
    p.send_packet(qv::tds::PacketType::TabularResult, 0, head);
  }

  // Blocks until the window has seen the statement's first chunk: the batch
  // is written by then, and the reader reads.
  static void wait_for_first_chunk(const PendingCall& call) {
    while (call.channel->messages().empty()) std::this_thread::yield();
  }
};

}  // namespace

TEST_F(MssqlCommands, OpensTwoLoginsAndStreamsRowsInChunks) {
  server.on("select n from numbers", numbers(1001));
  // The window asks whether the rows may be edited; this server cannot say.
  mt::Bytes undescribed;
  mtok::colmetadata(undescribed, {{"name", mtok::type_nvarchar(256)},
                                  {"db", mtok::type_nvarchar(256)},
                                  {"sch", mtok::type_nvarchar(256)},
                                  {"tbl", mtok::type_nvarchar(256)},
                                  {"col", mtok::type_nvarchar(256)},
                                  {"upd", mt::Bytes{0x68, 1}},
                                  {"err", mtok::type_int4()}});
  mtok::row(undescribed, {mtok::cell_nvarchar(std::nullopt), mtok::cell_nvarchar(std::nullopt),
                          mtok::cell_nvarchar(std::nullopt), mtok::cell_nvarchar(std::nullopt),
                          mtok::cell_nvarchar(std::nullopt), mt::Bytes{0}, mtok::cell_int4(11514)});
  mtok::done(undescribed, 0xFD, 0x10, 1);
  server.on(
      "select d.name, d.source_database, d.source_schema, d.source_table, d.source_column, d.is_updateable, "
      "d.error_number from sys.dm_exec_describe_first_result_set(N'select n from numbers', null, 1) d order by "
      "d.column_ordinal",
      undescribed);
  std::string session = open_mssql("p@ss'word");
  ASSERT_FALSE(session.empty());
  auto logins = server.logins();
  ASSERT_EQ(logins.size(), 2u);
  std::vector<std::string> names{logins[0].app_name, logins[1].app_name};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quorvantel meta", "quorvantel work"}));
  for (const auto& l : logins) {
    EXPECT_EQ(l.server_name, "127.0.0.1");
    EXPECT_EQ(l.password, "p@ss'word");
  }
  set_row_limit(10000);
  PendingCall run = execute(session, "select n from numbers");
  ASSERT_TRUE(run.answers());
  auto answer = run.get();
  ASSERT_EQ(answer.kind, shell::CallAnswer::Kind::Ok) << write_json(answer.value);
  ASSERT_TRUE(run.channel->settle());
  using Shapes = std::vector<std::pair<std::uint32_t, std::size_t>>;
  EXPECT_EQ(chunk_shapes(run.channel->messages()), (Shapes{{0, 500}, {1, 500}, {2, 1}}));
  auto first = from_json<ResultChunk>(run.channel->messages().at(0));
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::get<RowChunk>(first->value).columns.has_value());
  auto second = from_json<ResultChunk>(run.channel->messages().at(1));
  EXPECT_FALSE(std::get<RowChunk>(second->value).columns.has_value());
  EXPECT_TRUE(server.unknown().empty()) << server.unknown().front();
}

TEST_F(MssqlCommands, ACancelledWaitAnswersCancelledAndTheSessionGoesOn) {
  server.on("waitfor delay '00:00:30'", mt::Handler([](mt::PeerConn& p, const std::string&) {
              begin_endless_answer(p);
              auto pk = p.read_packet();
              EXPECT_TRUE(pk && pk->header.type == qv::tds::PacketType::AttentionSignal);
              p.send_packet(qv::tds::PacketType::TabularResult, 1, mt::answer::attention_ack());
            }));
  server.on_prefix("select 'quorvantel in step ", mt::Handler([](mt::PeerConn& p, const std::string& text) {
                     p.send_message(mt::answer::texts("", {text.substr(8, text.size() - 9)}));
                   }));
  server.on("select 1", mt::answer::ints("", {1}));
  std::string session = open_mssql();
  ASSERT_FALSE(session.empty());
  PendingCall wait = execute(session, "waitfor delay '00:00:30'");
  wait_for_first_chunk(wait);
  cancel(wait.request);
  ASSERT_TRUE(wait.answers());
  EXPECT_EQ(kind_of(wait.get()), "Cancelled") << write_json(wait.get().value);
  EXPECT_EQ(first_cell(session, "select 1"), "1");
  EXPECT_TRUE(server.unknown().empty()) << server.unknown().front();
}

TEST_F(MssqlCommands, AnUnacknowledgedCancelClosesTheConnection) {
  server.on("waitfor delay '00:00:30'", mt::Handler([](mt::PeerConn& p, const std::string&) {
              begin_endless_answer(p);
              (void)p.read_packet();
              p.read_rest();
            }));
  std::string session = open_mssql();
  ASSERT_FALSE(session.empty());
  PendingCall wait = execute(session, "waitfor delay '00:00:30'");
  wait_for_first_chunk(wait);
  cancel(wait.request);
  // The request ends at once, while the driver still waits for the
  // server's word on the Attention: the statement is left running.
  ASSERT_TRUE(wait.answers());
  EXPECT_EQ(kind_of(wait.get()), "Cancelled") << write_json(wait.get().value);
  auto waiting = wait_stopped(session);
  ASSERT_TRUE(waiting) << "the session knows its connection is still busy";
  PendingCall& ended = *waiting;
  // The Attention wait is the only sleep of the driver's clock.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(ended.ready_within(std::chrono::milliseconds(0)));
  clock.advance(std::chrono::seconds(15));
  ASSERT_TRUE(ended.answers());
  EXPECT_TRUE(ran_on(ended.get())) << write_json(ended.get().value);
  // The driver closed the connection it could not show to be in step: that
  // is how the statement ended, and it is told so.
  EXPECT_EQ(end_of(ended.get()), "failed") << write_json(ended.get().value);
  auto next = read(session, "select 1");
  EXPECT_EQ(message_of(next), "this connection is closed") << write_json(next.value);
}
