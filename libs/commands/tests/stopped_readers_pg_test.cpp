// The commands that read rows of their own (an export, a dump, a copy
// between two sessions, a row comparison) cancelled through a proxy that
// forwards the session's connections and swallows the cancel request: the
// server never hears of the cancel and runs on. Each answers at once all
// the same, the session says its working connection still holds the
// statement, no file takes the target's place, and once the server ends the
// statement the connection is the person's again, its settings as they were.
#include <chrono>
#include <functional>
#include <thread>

#include "copy_fixture.h"
#include "cutting_proxy.h"
#include "dump_fixture.h"
#include "export_fixture.h"
#include "pg_fixture.h"
#include "qv/commands/compare_rows.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class StoppedReaders : public CopyCommandsFixture<DumpFixture<ExportFixture<PostgresStatementCommands>>> {
 protected:
  void SetUp() override {
    CopyCommandsFixture::SetUp();
    if (IsSkipped()) return;
    register_compare_rows(d, sessions);
  }

 public:
  // A long call with a progress channel of its own, not waited for.
  template <class Progress>
  PendingCall start_long(const std::string& cmd, Json args) {
    args.set("onProgress", parse_json(R"({"$channel":1})").value());
    auto ch = std::make_shared<RecordingChannel<Progress>>();
    auto opener = shell::ChannelOpener([ch](std::uint64_t) -> std::shared_ptr<shell::Channel> { return ch; });
    auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
    PendingCall pending{promise->get_future().share(), nullptr, {}};
    d.call(shell::CallContext{window, cmd}, std::move(args), opener,
           [promise, ch](shell::CallAnswer a) { promise->set_value(std::move(a)); });
    return pending;
  }

  // Whether some statement waits for the lock on `table`, or for the gate's
  // advisory lock, as the server says.
  static bool waits_for(const std::string& table) {
    return pgtest::psql_superuser_value(
               "select count(*) from pg_locks l left join pg_class c on c.oid = l.relation "
               "where not l.granted and (c.relname = '" +
               table + "' or (l.locktype = 'advisory' and l.objid = " + kGate + "))") != "0";
  }
  static constexpr const char* kGate = "4242";
  static Json path_json(const std::string& table) { return pg_table(table); }
  // A cancelled answer: a report that says so (a call that writes a file),
  // else the error Cancelled.
  static void expect_cancelled(const shell::CallAnswer& answer, bool reports) {
    if (!reports) {
      EXPECT_EQ(kind_of(answer), "Cancelled") << write_json(answer.value);
      return;
    }
    ASSERT_EQ(answer.kind, shell::CallAnswer::Kind::Ok) << write_json(answer.value);
    const Json* cancelled = answer.value.find("cancelled");
    EXPECT_TRUE(cancelled && cancelled->as_bool()) << write_json(answer.value);
  }
};

// What each road is asked, and what its cancelled answer is.
struct Road {
  const char* name;
  // The call, on the proxied session `s`, reading the locked `table`; `other`
  // is a session of its own, `target` a path the save dialog chose.
  std::function<PendingCall(StoppedReaders&, const std::string& s, const std::string& other, const std::string& request,
                            const std::string& table, const std::filesystem::path& target)>
      start;
  // Whether the answer is a report saying it was cancelled (else the error
  // Cancelled).
  bool reports = false;
};

TEST_F(StoppedReaders, ACancelTheServerNeverHearsEndsEveryReadingAtOnce) {
  pgtest::CuttingProxy proxy(pg("PGT_HOST"), static_cast<std::uint16_t>(std::stoi(pg("PGT_PORT"))),
                             pgtest::CuttingProxy::Cut::Never, false, true);
  const std::string proxied = save_pg_at("127.0.0.1", std::to_string(proxy.port()));
  const std::string direct = save_pg();
  const std::string holder = open_session(direct);
  const std::string other = open_session(direct);
  ASSERT_FALSE(holder.empty());
  ASSERT_FALSE(other.empty());

  const Road roads[] = {
      {"an export",
       [](StoppedReaders& t, const std::string& s, const std::string&, const std::string& request,
          const std::string& table, const std::filesystem::path& target) {
         Json args = Json::object();
         args.push("sessionId", Json(s));
         args.push("requestId", Json(request));
         args.push("asked",
                   parse_json(R"({"sql":"select * from )" + table + R"(","filter":null,"sort":null})").value());
         Json tgt = Json::object();
         tgt.push("path", Json(target.string()));
         tgt.push("options", parse_json(export_options_json("csv")).value());
         args.push("target", std::move(tgt));
         return t.start_long<ExportProgress>("export_result", std::move(args));
       },
       true},
      {"a dump",
       [](StoppedReaders& t, const std::string& s, const std::string&, const std::string& request,
          const std::string& table, const std::filesystem::path& target) {
         Json args = Json::object();
         args.push("sessionId", Json(s));
         args.push("requestId", Json(request));
         args.push("path", path_json(table));
         args.push("file", Json(target.string()));
         return t.start_long<DumpProgress>("dump_objects", std::move(args));
       },
       true},
      {"a copy into another session",
       [](StoppedReaders& t, const std::string& s, const std::string& other, const std::string& request,
          const std::string& table, const std::filesystem::path&) {
         Json args = Json::object();
         args.push("requestId", Json(request));
         args.push("ask", ask_of(s, other, path_json(table), path_json("stopped_into")));
         return t.start_long<CopyProgress>("copy_relation", std::move(args));
       }},
      {"a row comparison",
       [](StoppedReaders& t, const std::string& s, const std::string& other, const std::string& request,
          const std::string& table, const std::filesystem::path&) {
         Json args = Json::object();
         args.push("requestId", Json(request));
         args.push("leftSession", Json(s));
         args.push("leftPath", path_json(table));
         args.push("rightSession", Json(other));
         args.push("rightPath", path_json("stopped_into"));
         return t.start("compare_relation_rows", std::move(args));
       }},
  };
  // Each row read passes the gate, which waits for the advisory lock the
  // holder takes: only the reading's own statement waits, and only the
  // server's word could stop it.
  const std::string table = "stopped_reads";
  for (const std::string& sql : std::vector<std::string>{
           "drop table if exists stopped_into, stopped_reads", "create table stopped_into (id int primary key)",
           std::string("create or replace function stopped_gate() returns boolean language plpgsql as $$ begin "
                       "perform pg_advisory_lock_shared(") +
               kGate + "); perform pg_advisory_unlock_shared(" + kGate + "); return true; end $$",
           "create table stopped_reads (id int primary key)", "insert into stopped_reads values (1), (2)",
           "alter table stopped_reads enable row level security", "alter table stopped_reads force row level security",
           "create policy gate on stopped_reads using (stopped_gate())"})
    run_sql(other, sql);
  const std::string s = open_session(proxied);
  ASSERT_FALSE(s.empty());
  run_sql(s, "set datestyle = 'SQL, DMY'");
  int n = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    run_sql(holder, std::string("select pg_advisory_lock(") + kGate + ")");
    const auto target = chosen_target("stopped-" + std::to_string(++n) + ".out");
    const int swallowed = proxy.swallowed();

    const std::string request = begin(s);
    PendingCall call = road.start(*this, s, other, request, table, target);
    ASSERT_TRUE(until([&] { return waits_for(table); }));
    cancel(request);
    ASSERT_TRUE(call.answers()) << "the reading waits for the statement the server runs on";
    expect_cancelled(call.get(), road.reports);
    EXPECT_TRUE(until([&] { return proxy.swallowed() > swallowed; })) << "the cancel went out and was swallowed";
    auto left = sessions->left_statement(s);
    ASSERT_TRUE(left);
    EXPECT_TRUE(*left) << "the session knows its working connection is still busy";
    EXPECT_TRUE(waits_for(table)) << "the server still runs the statement";
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(part_file_left(target));
    EXPECT_TRUE(sessions->request_ids().empty());

    // The server ends the statement once the lock goes: the connection is
    // the person's again, with the settings the reading found there.
    auto held = wait_stopped(s);
    ASSERT_TRUE(held);
    PendingCall& waiting = *held;
    run_sql(holder, std::string("select pg_advisory_unlock(") + kGate + ")");
    ASSERT_TRUE(waiting.answers());
    EXPECT_TRUE(ran_on(waiting.get())) << write_json(waiting.get().value);
    EXPECT_EQ(show(s, "DateStyle"), "SQL, DMY");
    EXPECT_EQ(rows_of(other, "select count(*) from stopped_into"), "0");
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  run_sql(other, "drop table stopped_into, stopped_reads");
  run_sql(other, "drop function stopped_gate()");
}

// Before a statement is sent the server may be asked about it (whether the
// console's result is editable, an export's estimate), and that question
// waits for a table another transaction has locked as the statement
// would. No cancel reaches a question: the request ends at once all the
// same, and the connection is said to be busy until the server answers.
TEST_F(StoppedReaders, ACancelWhileTheServerIsAskedAboutTheStatementAnswersAtOnce) {
  const std::string direct = save_pg();
  const std::string s = open_session(direct);
  const std::string holder = open_session(direct);
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(holder.empty());
  run_sql(s, "drop table if exists asked_rows");
  run_sql(s, "create table asked_rows (id int primary key)");
  struct Case {
    const char* name;
    std::function<PendingCall(const std::string& request)> start;
    bool reports;
  };
  const auto target = chosen_target("asked.csv");
  const Case cases[] = {
      {"the console's question whether its result is editable",
       [&](const std::string& request) {
         return start("execute_query", statement_args(s, request, "select * from asked_rows"), true);
       },
       false},
      {"an export's estimate",
       [&](const std::string& request) {
         auto run =
             start_export(s, request, "select * from asked_rows", std::nullopt, target, export_options_json("csv"));
         return PendingCall{run.answer, nullptr, request};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ok("run_transaction", R"({"sessionId":")" + holder + R"(","command":"begin"})");
    run_sql(holder, "lock table asked_rows in access exclusive mode");
    const std::string request = begin(s);
    PendingCall call = c.start(request);
    ASSERT_TRUE(until([&] { return waits_for("asked_rows"); }));
    cancel(request);
    ASSERT_TRUE(call.answers()) << "the request waits for the server's answer to a question";
    expect_cancelled(call.get(), c.reports);
    auto left = sessions->left_statement(s);
    ASSERT_TRUE(left);
    EXPECT_TRUE(*left);
    EXPECT_FALSE(std::filesystem::exists(target));
    auto held = wait_stopped(s);
    ASSERT_TRUE(held);
    PendingCall& waiting = *held;
    ok("run_transaction", R"({"sessionId":")" + holder + R"(","command":"rollback"})");
    ASSERT_TRUE(waiting.answers());
    EXPECT_TRUE(ran_on(waiting.get())) << write_json(waiting.get().value);
    EXPECT_EQ(first_cell(s, "select count(*) from asked_rows"), std::optional<std::string>("0"));
  }
  run_sql(s, "drop table asked_rows");
}

}  // namespace
