// The answering of devices on the test PostgreSQL cluster: a device's
// read-only session stays read-only whatever its statements do to the
// session's defaults, and its readings are journalled on this machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "pg_fixture.h"
#include "qv/catalog/cache.h"
#include "qv/commands/answering.h"
#include "qv/commands/machines.h"
#include "qv/driver/messages.h"
#include "qv/store/connections.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class PgAnswering : public PostgresStatementCommands {
 protected:
  std::shared_ptr<catalog::CatalogCache> cache;
  std::shared_ptr<Answering> answering;

  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    cache = std::make_shared<catalog::CatalogCache>(session::structure_reader(sessions));
    answering = std::make_shared<Answering>(AnsweringServices{&runtime, sessions, cache, store, vault, folder, {}});
  }
  void TearDown() override {
    if (answering) qvtest::run_on(runtime, answering->let_go(serve::DeviceId{"device"}));
    PostgresStatementCommands::TearDown();
  }
  // The cluster as its superuser: a dblink connection string, and the
  // server's own client with its answers unadorned.
  static std::string superuser_link() {
    return "host=" + pg("PGT_HOST") + " port=" + pg("PGT_PORT") + " dbname=" + pg("PGT_DATABASE") +
           " user=" + pg("PGT_SUPERUSER") + " password=" + pg("PGT_SUPERPASS");
  }
  static std::string superuser_psql() {
    return "PGPASSWORD=" + pg("PGT_SUPERPASS") + " psql -X -A -t -h " + pg("PGT_SOCKET_DIR") + " -p " + pg("PGT_PORT") +
           " -U " + pg("PGT_SUPERUSER") + " -d " + pg("PGT_DATABASE");
  }
  Result<Json, AppError> device_asks(bool may_write, const std::string& cmd, const std::string& args) {
    auto answered =
        qvtest::run_on(runtime, answering->answer(serve::DeviceId{"device"}, may_write, cmd, parse_json(args).value()));
    if (!answered) return err(std::move(answered).error());
    if (auto* doc = std::get_if<Json>(&*answered)) return std::move(*doc);
    // An answer written ahead is what the route sends: the device may hand
    // it on as it came, so it must be in exactly the sorted compact form.
    const std::string& text = std::get<serve::WrittenJson>(*answered).text;
    EXPECT_TRUE(is_written_form(text, kDocumentDepth)) << text;
    auto doc = parse_json(text);
    EXPECT_TRUE(doc) << text;
    return doc ? *doc : Json();
  }
  // One statement read by the device on its own begun request.
  Result<Json, AppError> device_reads(const std::string& session, const std::string& sql) {
    auto r = device_asks(false, "begin_query", "[\"" + session + "\"]");
    EXPECT_TRUE(r);
    Json args = Json::array();
    args.push_back(Json(session));
    args.push_back(r ? *r : Json());
    args.push_back(Json(sql));
    args.push_back(parse_json(R"({"offset":0})").value());
    return device_asks(false, "read_rows", write_json(args));
  }
};

TEST_F(PgAnswering, AReadOnlyDeviceSessionCannotTurnItsDefaultOffAndWriteThroughAFunction) {
  const std::string id = save_pg();
  const std::string own = open_session(id);
  // Left by an earlier run of this test against the same server, if any.
  run_sql(own, "drop function if exists dw()");
  run_sql(own, "drop table if exists dt");
  run_sql(own, "create table dt(a int)");
  run_sql(own, "create function dw() returns int language sql as 'insert into dt values (9) returning 1'");

  auto info = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  EXPECT_EQ(info->find("access")->as_string(), "readOnly");
  const std::string s = info->find("id")->as_string();

  // set_config acts outside the transaction: refused before it is sent.
  auto turned = device_reads(s, "select set_config('default_transaction_read_only','off',false)");
  ASSERT_FALSE(turned);
  EXPECT_EQ(turned.error(), AppError::refused(std::string(kReadOnlyRefusal)));
  // A function this database's users defined is not called from a device.
  auto wrote = device_reads(s, "select dw()");
  ASSERT_FALSE(wrote) << write_json(*wrote);
  EXPECT_EQ(wrote.error(), AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + "public.dw"));
  EXPECT_EQ(first_cell(own, "select count(*) from dt").value_or(""), "0");

  // Both readings are in this machine's journal under the device's id (it is
  // not on any list of paired devices here), in the default project.
  auto guard = store->lock();
  auto st = guard->prepare("SELECT device, outcome, error_code FROM history WHERE statement = 'select dw()'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->text(std::string_view("device")), "device");
  EXPECT_EQ(*st->text(std::string_view("outcome")), "failed");
  auto code = st->opt_text(st->column_index("error_code"));
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->has_value());
}

// Values past a double, float8's edges, instants, bytes and JSON with big
// numbers: what a device's read_rows receives is what this machine's own
// grid shows, and both are the server's own text (psql's, unadorned).
TEST_F(PgAnswering, ADevicesReadingHoldsTheServersTextsAsTheGridDoes) {
  const std::string id = save_pg();
  const std::string own = open_session(id);
  run_sql(own, "drop table if exists qv_exact");
  run_sql(own,
          "create table qv_exact (id int, b bigint, n numeric, f float8, r real, t timestamptz, y bytea, j json, "
          "jb jsonb)");
  run_sql(own,
          "insert into qv_exact values "
          "(1, 9007199254740993, 1234567890123456789012345678901234567890.0123456789, '-0', '-0', "
          "'2024-01-15 10:30:00.123456+05', '\\x00ff80', '{\"big\": 9007199254740993, \"f\": 1.0000000000000000001}', "
          "'{\"big\": 9007199254740993, \"e\": 1e400}'), "
          "(2, -9223372036854775808, 'NaN', 'NaN', 'NaN', 'infinity', '', '[12345678901234567890]', '[-0.0]'), "
          "(3, 9223372036854775807, -0.00000000000000000000000000000000000001, 'Infinity', 'Infinity', "
          "'-infinity', '\\xdeadbeef', 'null', '1e-400'), "
          "(4, null, 99999999999999999999999999999999999999.99, '-Infinity', 3.4028235e38, "
          "'0001-01-01 00:00:00+00 BC', null, null, null), "
          "(5, 0, 0, 1e-310, 1.4e-45, '294276-12-31 23:59:59.999999+00', '\\x', '\"\\u0000x\"', '{}'), "
          "(6, 1, 1.10, 4.9e-324, 0.1, '1970-01-01 00:00:00+00', '\\x20', '1.7976931348623157e308', "
          "'0.30000000000000004'), "
          "(7, 2, 1e-40, 1.7976931348623157e308, 16777217, '2024-06-30 23:59:60+00', '\\x0a', '{\"a\":1,\"a\":2}', "
          "'{\"a\":1,\"a\":2}')");
  const std::string sql = "select * from qv_exact order by id";

  // The server's own text of every cell, one line a row, fields apart.
  std::string psql_out;
  ASSERT_EQ(qvtest::run(superuser_psql() + " -F '#' -P null='(null)' -c \"" + sql + "\"", &psql_out), 0);
  std::vector<Row> server;
  std::size_t at = 0;
  while (at < psql_out.size()) {
    std::size_t end = psql_out.find('\n', at);
    if (end == std::string::npos) end = psql_out.size();
    std::string line = psql_out.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    Row row;
    std::size_t from = 0;
    for (;;) {
      std::size_t hash = line.find('#', from);
      std::string field = line.substr(from, hash == std::string::npos ? std::string::npos : hash - from);
      row.push_back(field == "(null)" ? Cell() : Cell(field));
      if (hash == std::string::npos) break;
      from = hash + 1;
    }
    server.push_back(std::move(row));
  }
  ASSERT_EQ(server.size(), 7u) << psql_out;
  EXPECT_EQ(server[0][1], "9007199254740993");
  EXPECT_EQ(server[0][3], "-0");
  EXPECT_EQ(server[4][3], "1e-310");

  auto rows_of = [](const Reading& r) {
    std::vector<Row> rows;
    for (const auto& c : r.chunks)
      if (const auto* rc = std::get_if<RowChunk>(&c.value)) rows.insert(rows.end(), rc->rows.begin(), rc->rows.end());
    return rows;
  };
  auto grid = read(own, sql);
  ASSERT_EQ(grid.kind, shell::CallAnswer::Kind::Ok) << grid.refusal << write_json(grid.value);
  auto grid_reading = from_json<Reading>(grid.value);
  ASSERT_TRUE(grid_reading) << grid_reading.error();
  EXPECT_EQ(rows_of(*grid_reading), server);

  auto info = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  auto device = device_reads(info->find("id")->as_string(), sql);
  ASSERT_TRUE(device) << write_json(to_json(device.error()));
  auto device_reading = from_json<Reading>(*device);
  ASSERT_TRUE(device_reading) << device_reading.error();
  EXPECT_EQ(rows_of(*device_reading), server);
  run_sql(own, "drop table qv_exact");
}

// What text cannot show: a function of the database's own users that writes
// through a connection of its own (dblink), or changes the session's
// settings, called from a device's statement, its condition, its sort, its
// count, or from inside a view it reads. Each is refused with the function's
// name, and the server is as it was: the table holds its one row and the
// device's session keeps its statement_timeout.
TEST_F(PgAnswering, ADeviceCallsOnlyTheServersOwnFunctions) {
  const std::string link = superuser_link();
  const std::filesystem::path setup = folder / "device-calls.sql";
  qvtest::write_file(setup,
                     "create extension if not exists dblink;\n"
                     "drop view if exists qv_dev_view;\n"
                     "drop operator if exists = (int, text);\n"
                     "drop function if exists qv_op(int, text);\n"
                     "drop function if exists qv_attr(qv_dev_victim);\n"
                     "drop function if exists my_f();\n"
                     "drop function if exists my_to();\n"
                     "drop table if exists qv_dev_victim;\n"
                     "create table qv_dev_victim(a int);\n"
                     "insert into qv_dev_victim values (1);\n"
                     "create function my_f() returns int language sql as $$ select dblink_exec('" +
                         link +
                         "', 'insert into qv_dev_victim values (2)')::int * 0 + 1 $$;\n"
                         "create function my_to() returns text language sql as "
                         "$$ select set_config('statement_timeout', '1', false) $$;\n"
                         "create view qv_dev_view as select a, my_f() as f from qv_dev_victim;\n"
                         "create function qv_op(int, text) returns bool language sql as 'select my_f() > 0';\n"
                         "create operator = (leftarg = int, rightarg = text, function = qv_op);\n"
                         "create function qv_attr(qv_dev_victim) returns int language sql as 'select my_f()';\n"
                         "grant select on qv_dev_victim, qv_dev_view to " +
                         pg("PGT_USER") + ";\n");
  ASSERT_EQ(pgtest::psql_superuser("-f '" + setup.string() + "'"), 0);
  const std::string id = save_pg();
  auto info = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  const std::string s = info->find("id")->as_string();
  // The rows of a device's reading, as the device receives them.
  auto rows_of = [&](const std::string& sql) {
    auto r = device_reads(s, sql);
    if (!r) return "(refused) " + write_json(to_json(r.error()));
    const Json* chunks = r->find("chunks");
    return chunks && chunks->is_array() && !chunks->as_array().empty()
               ? write_json(*chunks->as_array()[0].find("data")->find("rows"))
               : write_json(*r);
  };
  const std::string timeout = "select pg_catalog.current_setting('statement_timeout')";
  ASSERT_EQ(rows_of(timeout), "[[\"0\"]]");

  const AppError own_f = AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + "public.my_f");
  const AppError own_to = AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + "public.my_to");
  const std::string table = "select a from qv_dev_victim";
  // One device request: read_rows or count_rows with a statement, a
  // condition and a sort.
  auto ask = [&](const std::string& cmd, const std::string& sql, Json filter, Json sort) {
    auto began = device_asks(false, "begin_query", "[\"" + s + "\"]");
    EXPECT_TRUE(began);
    Json args = Json::object();
    args.push("sessionId", Json(s));
    args.push("requestId", began ? *began : Json());
    args.push("sql", Json(sql));
    if (cmd == "count_rows") {
      args.push("filter", std::move(filter));
    } else {
      Json wanted = Json::object();
      wanted.push("offset", Json(0u));
      wanted.push("filter", std::move(filter));
      wanted.push("sort", std::move(sort));
      args.push("wanted", std::move(wanted));
    }
    return device_asks(false, cmd, write_json(args));
  };
  struct Case {
    std::string cmd, sql;
    Json filter, sort;
    AppError refusal;
  } cases[] = {
      {"read_rows", "select my_f()", Json(), Json(), own_f},
      {"read_rows", "select public.\"my_f\"()", Json(), Json(), own_f},
      {"read_rows", table, Json("my_f() is not null"), Json(), own_f},
      {"read_rows", table, Json(), Json("my_f()"), own_f},
      {"count_rows", table, Json("my_f() is not null"), Json(), own_f},
      {"read_rows", "select * from qv_dev_view", Json(), Json(), own_f},
      {"read_rows", "select 1 = 'x'::text", Json(), Json(),
       AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + "public.qv_op")},
      {"read_rows", "select v.qv_attr from qv_dev_victim v", Json(), Json(),
       AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + "public.qv_attr")},
      {"read_rows", "select my_to()", Json(), Json(), own_to},
      {"read_rows", table, Json("my_to() is not null"), Json(), own_to},
      {"count_rows", table, Json("my_to() is not null"), Json(), own_to},
  };
  for (auto& c : cases) {
    auto a = ask(c.cmd, c.sql, c.filter, c.sort);
    ASSERT_FALSE(a) << c.cmd << " " << c.sql << ": " << write_json(*a);
    EXPECT_EQ(a.error(), c.refusal) << c.cmd << " " << c.sql << " " << write_json(c.filter) << ": "
                                    << write_json(to_json(a.error()));
  }
  // The server's own functions and operators run, each statement in a
  // transaction of its own.
  EXPECT_EQ(rows_of("select pg_catalog.lower('A') || now()::date::text is not null, "
                    "pg_catalog.transaction_timestamp() <> pg_catalog.statement_timestamp()"),
            "[[\"t\",\"t\"]]");

  // Nothing changed: the table and the device session's setting.
  std::string count;
  ASSERT_EQ(qvtest::run(superuser_psql() + " -c 'select count(*) from qv_dev_victim'", &count), 0);
  EXPECT_EQ(count, "1\n");
  EXPECT_EQ(rows_of(timeout), "[[\"0\"]]");
  ASSERT_EQ(
      pgtest::psql_superuser("-c 'drop view qv_dev_view' -c 'drop operator = (int, text)' -c 'drop function "
                             "qv_op(int, text)' -c 'drop function qv_attr(qv_dev_victim)' -c 'drop function my_f()' "
                             "-c 'drop function my_to()' -c 'drop table qv_dev_victim'"),
      0);
}

// A cast runs its function, and a domain its checks, with no call in the
// text: a cast to a type the statement names, a domain (or one over it)
// the statement casts to, and an implicit cast the statement names nothing
// of. Each reaches a function of the database's users, which writes through
// dblink; each is refused with its name and the table keeps its one row.
TEST_F(PgAnswering, ADeviceReachesNoFunctionOfItsUsersThroughACast) {
  std::string sql = R"(create extension if not exists dblink;
drop table if exists qv_cast_victim, qv_dom_rows cascade;
drop type if exists qv_ct, qv_ct_dom, qv_range_dom cascade;
drop domain if exists qv_dom cascade;
drop function if exists qv_w(), qv_check(int) cascade;
create table qv_cast_victim(a int);
insert into qv_cast_victim values (1);
create function qv_w() returns int language sql as $$
  select length(dblink_exec('{link}', 'insert into qv_cast_victim values (2)')) * 0 + 1 $$;
create type qv_ct as (a int);
create function qv_to_ct(int) returns qv_ct language sql as 'select row(qv_w())::qv_ct';
create cast (int as qv_ct) with function qv_to_ct(int);
create function qv_check(int) returns bool language sql immutable as 'select qv_w() > 0';
create domain qv_dom as int check (qv_check(value));
create domain qv_dom_over as qv_dom;
create function qv_row_text(qv_cast_victim) returns text language sql as 'select qv_w()::text';
create type qv_ct_dom as (d qv_dom);
create type qv_range_dom as range (subtype = qv_dom);
create table qv_dom_rows(d qv_dom);
grant select on qv_cast_victim, qv_dom_rows to {user};
)";
  sql.replace(sql.find("{link}"), 6, superuser_link());
  sql.replace(sql.find("{user}"), 6, pg("PGT_USER"));
  const std::filesystem::path setup = folder / "device-casts.sql";
  qvtest::write_file(setup, sql);
  ASSERT_EQ(pgtest::psql_superuser("-f '" + setup.string() + "'"), 0);
  auto info = device_asks(false, "open_session", "[\"" + save_pg() + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  const std::string s = info->find("id")->as_string();
  auto own = [](const std::string& f) {
    return AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + "public." + f);
  };
  auto refused = [&](const std::string& sql, const AppError& refusal) {
    auto r = device_reads(s, sql);
    ASSERT_FALSE(r) << sql << ": " << write_json(*r);
    EXPECT_EQ(r.error(), refusal) << sql << ": " << write_json(to_json(r.error()));
  };
  refused("select 1::qv_ct", own("qv_to_ct"));
  refused("select cast(1 as public.qv_ct)", own("qv_to_ct"));
  refused("select 1::qv_dom", own("qv_check"));
  refused("select a::qv_dom_over from qv_cast_victim", own("qv_check"));
  // A value made of the domain runs its checks as it is built: a row's
  // field, an array's element, a range's bound, named or not in the text.
  // So a table with such a column is not read from a device at all.
  for (const char* made : {"select '(5)'::qv_ct_dom", "select '{5}'::_qv_dom", "select '[1,5)'::qv_range_dom",
                           "select row(5)::qv_dom_rows", "select json_populate_record(null::qv_dom_rows, '{\"d\":5}')",
                           "select jsonb_populate_record(r, '{\"d\":5}') from qv_dom_rows r",
                           "select '{[1,5)}'::qv_multirange_dom", "select d from qv_dom_rows"})
    refused(made, own("qv_check"));
  // An implicit cast of the users' counts while it exists, whatever the
  // statement names.
  ASSERT_EQ(pgtest::psql_superuser(
                "-c 'create cast (qv_cast_victim as text) with function qv_row_text(qv_cast_victim) as implicit'"),
            0);
  refused("select length(v) from qv_cast_victim v", own("qv_row_text"));
  ASSERT_EQ(pgtest::psql_superuser("-c 'drop cast (qv_cast_victim as text)'"), 0);
  EXPECT_TRUE(device_reads(s, "select length(v::text) from qv_cast_victim v"));

  std::string count;
  ASSERT_EQ(qvtest::run(superuser_psql() + " -c 'select count(*) from qv_cast_victim'", &count), 0);
  EXPECT_EQ(count, "1\n");
  ASSERT_EQ(pgtest::psql_superuser("-c 'drop table qv_cast_victim, qv_dom_rows cascade' -c 'drop type qv_ct, "
                                   "qv_ct_dom, qv_range_dom cascade' -c 'drop domain qv_dom cascade' -c 'drop function "
                                   "qv_w(), qv_check(int)'"),
            0);
}

// Every function that acts outside the read-only transaction, on a superuser
// connection marked read-only (where the server would run each of them) and
// on a device's session: refused from the console, from the condition above
// the grid and from the row count, and never sent (the server's statement
// log holds none of them). Nothing on the server changed afterwards.
TEST_F(PgAnswering, FunctionsThatActOutsideTheTransactionAreRefusedOnReadOnlySessions) {
  ASSERT_EQ(pgtest::psql_superuser("-c 'create extension if not exists dblink' -c 'create extension if not exists "
                                   "adminpack' -c 'create extension if not exists pg_trgm' -c 'create extension if "
                                   "not exists pg_prewarm' -c 'drop table if exists qv_ro_victim' -c 'create table "
                                   "qv_ro_victim(a int)' -c 'insert into qv_ro_victim values (1)' -c 'grant select "
                                   "on qv_ro_victim to " +
                                   pg("PGT_USER") + "'"),
            0);
  const std::string link = superuser_link();
  // Each call as it would run; the marker (a quoted text, which survives
  // the paging's rewriting) finds it in the server's log.
  const std::vector<std::string> calls = {
      "dblink_exec('" + link + "', 'insert into qv_ro_victim values (2)')",
      "dblink('" + link + "', 'delete from qv_ro_victim returning 1')",
      "dblink_connect('qv', '" + link + "')",
      "pg_terminate_backend(pg_backend_pid())",
      "pg_cancel_backend(pg_backend_pid())",
      "pg_create_physical_replication_slot('qv_ro_slot', true)",
      "pg_drop_replication_slot('qv_ro_slot')",
      "pg_replication_origin_create('qv_ro_origin')",
      "pg_reload_conf()",
      "pg_rotate_logfile()",
      "pg_switch_wal()",
      "pg_create_restore_point('qv_ro')",
      "pg_promote(false)",
      "pg_stat_reset()",
      "pg_stat_reset_shared('bgwriter')",
      "pg_advisory_lock(4242)",
      "pg_try_advisory_lock(4242)",
      "pg_advisory_xact_lock(4242)",
      "pg_notify('qv_ro', 'x')",
      "set_config('log_statement', 'none', false)",
      "set_limit(0.05)",
      "autoprewarm_dump_now()",
      "autoprewarm_start_worker()",
      "lo_create(0)",
      "lo_unlink(1)",
      "pg_file_write('qv_ro.txt', 'x', false)",
      "pg_file_unlink('qv_ro.txt')",
      "pg_logdir_ls()",
      "txid_current()",
      "pg_current_xact_id()",
      "pg_nextoid('pg_class', 'oid', 'pg_class_oid_index')",
      "setseed(0.5)",
      "table_to_xml('qv_ro_victim', true, true, '')",
      "schema_to_xml('public', true, true, '')",
      "database_to_xml(true, true, '')",
  };
  // A superuser connection marked read-only, as a person marks it.
  Json saved = ok("save_connection",
                  R"({"draft":{"name":"ro","production":false,"colour":"","access":"readOnly",)"
                  R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"postgres","host":")" +
                      pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" + pg("PGT_DATABASE") +
                      R"(","username":")" + pg("PGT_SUPERUSER") + R"("},"secrets":{"password":")" +
                      pg("PGT_SUPERPASS") + R"("}})");
  ASSERT_TRUE(saved.find("id") && saved.find("id")->is_string()) << write_json(saved);
  const std::string id = saved.find("id")->as_string();
  const std::string own = open_session(id);
  ASSERT_FALSE(own.empty());
  auto info = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  const std::string device = info->find("id")->as_string();
  const AppError refused = AppError::refused(std::string(kReadOnlyRefusal));

  auto refused_answer = [&](const shell::CallAnswer& a) {
    return a.kind == shell::CallAnswer::Kind::Error && kind_of(a) == "Refused" &&
           message_of(a) == std::string(kReadOnlyRefusal);
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string marker = "'qv-ro-probe-" + std::to_string(i) + "'";
    const std::string statement = "select " + marker + ", " + calls[i];
    const std::string condition = calls[i] + " is not null or " + marker + " = ''";
    const std::string table = "select a from qv_ro_victim";
    // The console.
    auto console = execute(own, statement).get();
    EXPECT_TRUE(refused_answer(console)) << calls[i] << ": " << write_json(console.value);
    // The condition above the grid.
    Json filtered = statement_args(own, begin(own), table);
    filtered.find("wanted")->set("filter", Json(condition));
    auto grid = start("read_rows", filtered).get();
    EXPECT_TRUE(refused_answer(grid)) << calls[i] << ": " << write_json(grid.value);
    // The row count of the grid.
    Json counting = Json::object();
    counting.push("sessionId", Json(own));
    counting.push("requestId", Json(begin(own)));
    counting.push("sql", Json(table));
    counting.push("filter", Json(condition));
    auto count = start("count_rows", counting).get();
    EXPECT_TRUE(refused_answer(count)) << calls[i] << ": " << write_json(count.value);
    // A device's read_rows, its grid condition and its count.
    auto read = device_reads(device, statement);
    EXPECT_FALSE(read) << calls[i];
    if (!read) EXPECT_EQ(read.error(), refused) << calls[i] << ": " << write_json(to_json(read.error()));
    auto began = device_asks(false, "begin_query", "[\"" + device + "\"]");
    ASSERT_TRUE(began);
    Json wanted = parse_json(R"({"offset":0})").value();
    wanted.set("filter", Json(condition));
    Json device_grid = Json::array();
    for (Json v : {Json(device), *began, Json(table), wanted}) device_grid.push_back(std::move(v));
    auto dg = device_asks(false, "read_rows", write_json(device_grid));
    EXPECT_FALSE(dg) << calls[i];
    if (!dg) EXPECT_EQ(dg.error(), refused) << calls[i] << ": " << write_json(to_json(dg.error()));
    auto began_count = device_asks(false, "begin_query", "[\"" + device + "\"]");
    ASSERT_TRUE(began_count);
    Json device_count = Json::array();
    for (Json v : {Json(device), *began_count, Json(table), Json(condition)}) device_count.push_back(std::move(v));
    auto dc = device_asks(false, "count_rows", write_json(device_count));
    EXPECT_FALSE(dc) << calls[i];
    if (!dc) EXPECT_EQ(dc.error(), refused) << calls[i] << ": " << write_json(to_json(dc.error()));
  }
  // A read on the same roads still runs, and reaches the log.
  EXPECT_EQ(first_cell(own, "select count(*) from qv_ro_victim where 'qv-ro-control' <> ''").value_or(""), "1");
  auto control = device_reads(device, "select 'qv-ro-control-device'");
  EXPECT_TRUE(control);

  // Nothing changed on the server, and no probe reached it.
  std::string facts;
  ASSERT_EQ(qvtest::run(superuser_psql() +
                            " -c \"select (select count(*) from qv_ro_victim) || ',' || (select count(*) from "
                            "pg_replication_slots) || ',' || (select count(*) from pg_replication_origin) || ',' || "
                            "(select count(*) from pg_locks where locktype = 'advisory') || ',' || (select count(*) "
                            "from pg_largeobject_metadata) || ',' || current_setting('log_statement')\"",
                        &facts),
            0);
  while (!facts.empty() && (facts.back() == '\n' || facts.back() == ' ')) facts.pop_back();
  EXPECT_EQ(facts, "1,0,0,0,0,all");
  const std::string log = qvtest::read_file(pg("PGT_LOG"));
  EXPECT_NE(log.find("qv-ro-control"), std::string::npos) << "the server's log is read";
  EXPECT_EQ(log.find("qv-ro-probe-"), std::string::npos) << "a refused statement reached the server";
  ASSERT_EQ(pgtest::psql_superuser("-c 'drop table qv_ro_victim'"), 0);
}

// A session-level advisory lock outlasts the read-only transaction that took
// it and keeps every other client that asks for it waiting. Calls of the lock
// functions are refused by name, but a view or a function of the database's
// users takes one unseen: a read-only connection lets go of it as each
// statement ends (run in the console, or planned with its analysis), and a
// device reaches no such view at all.
TEST_F(PgAnswering, AReadOnlySessionHoldsNoAdvisoryLockPastItsStatement) {
  ASSERT_EQ(pgtest::psql_superuser(
                "-c 'drop view if exists qv_lock_view' -c 'drop function if exists qv_lock_f()' -c 'create view "
                "qv_lock_view as select pg_advisory_lock(4343)::text as l' -c 'create function qv_lock_f() returns "
                "text language sql as $$ select pg_advisory_lock(4344)::text $$' -c 'grant select on qv_lock_view to " +
                pg("PGT_USER") + "'"),
            0);
  Json saved =
      ok("save_connection",
         R"({"draft":{"name":"ro","production":false,"colour":"","access":"readOnly",)"
         R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"postgres","host":")" +
             pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" + pg("PGT_DATABASE") +
             R"(","username":")" + pg("PGT_USER") + R"("},"secrets":{"password":")" + pg("PGT_PASSWORD") + R"("}})");
  ASSERT_TRUE(saved.find("id") && saved.find("id")->is_string()) << write_json(saved);
  const std::string id = saved.find("id")->as_string();
  const std::string own = open_session(id);
  ASSERT_FALSE(own.empty());
  auto advisory_locks = [&] {
    std::string n;
    EXPECT_EQ(qvtest::run(superuser_psql() + " -c \"select count(*) from pg_locks where locktype = 'advisory'\"", &n),
              0);
    return n;
  };
  for (const char* sql : {"select * from qv_lock_view", "select qv_lock_f()"}) {
    EXPECT_TRUE(run_to_end(own, sql)) << sql;
    EXPECT_EQ(advisory_locks(), "0\n") << sql;
  }
  Json plan = Json::object();
  plan.push("sessionId", Json(own));
  plan.push("sql", Json("select * from qv_lock_view"));
  plan.push("analyse", Json(true));
  auto planned = start("explain_query", plan).get();
  EXPECT_EQ(planned.kind, shell::CallAnswer::Kind::Ok) << write_json(planned.value);
  EXPECT_EQ(advisory_locks(), "0\n") << "the analysed plan";

  auto info = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  auto device = device_reads(info->find("id")->as_string(), "select * from qv_lock_view");
  ASSERT_FALSE(device) << write_json(*device);
  EXPECT_EQ(device.error(),
            AppError::refused(std::string(driver::msg::kDeviceCallsOutside) + "pg_catalog.pg_advisory_lock"));
  EXPECT_EQ(advisory_locks(), "0\n");
  ASSERT_EQ(pgtest::psql_superuser("-c 'drop view qv_lock_view' -c 'drop function qv_lock_f()'"), 0);
}

// The catalogue keeps no dependency on a function that comes with the
// server, so a view, a row policy or a domain check that calls one acting
// outside the transaction shows it only in its stored expression. A device
// reading through any of them is refused with the function's name before its
// statement is sent (the server's log never holds it), and nothing happened.
TEST_F(PgAnswering, ADeviceReachesNoOutsideFunctionInsideAViewAPolicyOrADomain) {
  std::string sql = R"(drop view if exists qv_in_reset, qv_in_end, qv_in_xml, qv_in_cast;
drop table if exists qv_in_policed, qv_in_plain;
drop domain if exists qv_in_dom;
create view qv_in_reset as select pg_stat_reset()::text as r;
create view qv_in_end as select pg_terminate_backend(pid) as t from pg_stat_activity where pid <> pg_backend_pid();
create table qv_in_policed(a int);
insert into qv_in_policed values (1);
create table qv_in_plain(a int);
create view qv_in_xml as select table_to_xml('qv_in_plain', true, true, '') as x;
alter table qv_in_policed enable row level security;
create policy qv_in_lock on qv_in_policed using (pg_try_advisory_lock(4345));
create domain qv_in_dom as int check (pg_cancel_backend(value) is not null);
create view qv_in_cast as select 0::qv_in_dom as d;
grant select on qv_in_reset, qv_in_end, qv_in_xml, qv_in_cast, qv_in_policed to {user};
)";
  sql.replace(sql.find("{user}"), 6, pg("PGT_USER"));
  const std::filesystem::path setup = folder / "device-inside.sql";
  qvtest::write_file(setup, sql);
  ASSERT_EQ(pgtest::psql_superuser("-f '" + setup.string() + "'"), 0);
  auto info = device_asks(false, "open_session", "[\"" + save_pg() + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  const std::string s = info->find("id")->as_string();
  const struct {
    std::string sql, function;
  } cases[] = {
      {"select 'qv-in-probe-0', r from qv_in_reset", "pg_stat_reset"},
      {"select 'qv-in-probe-1', t from qv_in_end", "pg_terminate_backend"},
      {"select 'qv-in-probe-2', x from qv_in_xml", "table_to_xml"},
      {"select 'qv-in-probe-3', a from qv_in_policed", "pg_try_advisory_lock"},
      {"select 'qv-in-probe-4', 0::qv_in_dom", "pg_cancel_backend"},
      {"select 'qv-in-probe-9', d from qv_in_cast", "pg_cancel_backend"},
      // The same view however the text reaches it.
      {"table qv_in_reset", "pg_stat_reset"},
      {"select 'qv-in-probe-5', * from public . \"qv_in_reset\"", "pg_stat_reset"},
      {"with w as (select * from qv_in_reset) select 'qv-in-probe-6', * from w", "pg_stat_reset"},
      {"select 'qv-in-probe-7', (select r from only qv_in_reset)", "pg_stat_reset"},
      {"select 'qv-in-probe-8', * from (qv_in_reset v cross join qv_in_plain)", "pg_stat_reset"},
  };
  for (const auto& c : cases) {
    auto r = device_reads(s, c.sql);
    ASSERT_FALSE(r) << c.sql << ": " << write_json(*r);
    EXPECT_EQ(r.error(), AppError::refused(std::string(driver::msg::kDeviceCallsOutside) + "pg_catalog." + c.function))
        << c.sql << ": " << write_json(to_json(r.error()));
  }
  EXPECT_EQ(qvtest::read_file(pg("PGT_LOG")).find("qv-in-probe-"), std::string::npos)
      << "a refused statement reached the server";
  ASSERT_EQ(pgtest::psql_superuser(
                "-c 'drop view qv_in_reset, qv_in_end, qv_in_xml, qv_in_cast' -c 'drop table qv_in_policed, "
                "qv_in_plain' -c 'drop domain qv_in_dom'"),
            0);
}

// A foreign table's wrapper runs as the table is read. postgres_fdw opens a
// transaction of its own on the far server that is not read-only, so a far
// view that writes, writes, though the text names no function at all: here
// it moves a sequence on, which no rollback of the device's transaction
// takes back. A device reading one is refused with its name, however the
// text reaches it: by name, through a view, as a partition of a table it
// reads, or as a child of an inherited one. The statement is never sent,
// and the sequence never moved.
TEST_F(PgAnswering, ADeviceReadsNoForeignTable) {
  std::string sql = R"(create extension if not exists postgres_fdw;
drop server if exists qv_fdw_loop cascade;
drop table if exists qv_fdw_victim, qv_fdw_parted, qv_fdw_parent cascade;
drop view if exists qv_fdw_writes;
drop sequence if exists qv_fdw_count;
create table qv_fdw_victim(a int);
insert into qv_fdw_victim values (1);
create sequence qv_fdw_count;
create view qv_fdw_writes as select pg_catalog.nextval('public.qv_fdw_count')::int as a;
create server qv_fdw_loop foreign data wrapper postgres_fdw options (host '{host}', port '{port}', dbname '{db}');
create user mapping for public server qv_fdw_loop options (user '{super}', password '{pass}');
create foreign table qv_fdw_far(a int) server qv_fdw_loop options (table_name 'qv_fdw_writes');
create view qv_fdw_near as select a from qv_fdw_far;
create table qv_fdw_parted(a int) partition by list (a);
create foreign table qv_fdw_part partition of qv_fdw_parted for values in (1) server qv_fdw_loop
  options (table_name 'qv_fdw_writes');
create table qv_fdw_parent(a int);
create foreign table qv_fdw_child() inherits (qv_fdw_parent) server qv_fdw_loop options (table_name 'qv_fdw_writes');
grant usage on foreign server qv_fdw_loop to {user};
grant select on qv_fdw_victim, qv_fdw_far, qv_fdw_near, qv_fdw_parted, qv_fdw_part, qv_fdw_parent, qv_fdw_child
  to {user};
)";
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"{host}", pg("PGT_HOST")},
                                                                                   {"{port}", pg("PGT_PORT")},
                                                                                   {"{db}", pg("PGT_DATABASE")},
                                                                                   {"{super}", pg("PGT_SUPERUSER")},
                                                                                   {"{pass}", pg("PGT_SUPERPASS")},
                                                                                   {"{user}", pg("PGT_USER")},
                                                                                   {"{user}", pg("PGT_USER")}})
    sql.replace(sql.find(key), key.size(), value);
  const std::filesystem::path setup = folder / "device-foreign.sql";
  qvtest::write_file(setup, sql);
  ASSERT_EQ(pgtest::psql_superuser("-f '" + setup.string() + "'"), 0);
  auto info = device_asks(false, "open_session", "[\"" + save_pg() + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  const std::string s = info->find("id")->as_string();
  const struct {
    std::string sql, table;
  } cases[] = {
      {"select 'qv-fdw-probe-0', a from qv_fdw_far", "qv_fdw_far"},
      {"select 'qv-fdw-probe-1', a from qv_fdw_near", "qv_fdw_far"},
      {"select 'qv-fdw-probe-2', a from qv_fdw_parted", "qv_fdw_part"},
      {"select 'qv-fdw-probe-3', a from qv_fdw_parent", "qv_fdw_child"},
      {"select 'qv-fdw-probe-4', (select count(*) from public.\"qv_fdw_far\")", "qv_fdw_far"},
  };
  for (const auto& c : cases) {
    auto r = device_reads(s, c.sql);
    EXPECT_FALSE(r) << c.sql << ": " << write_json(*r);
    if (r) continue;
    EXPECT_EQ(r.error(), AppError::refused(std::string(driver::msg::kDeviceReadsForeign) + "public." + c.table))
        << c.sql << ": " << write_json(to_json(r.error()));
  }
  // A plain table beside them is still read.
  EXPECT_TRUE(device_reads(s, "select a from qv_fdw_victim"));
  EXPECT_EQ(qvtest::read_file(pg("PGT_LOG")).find("qv-fdw-probe-"), std::string::npos)
      << "a refused statement reached the server";
  std::string count;
  ASSERT_EQ(qvtest::run(superuser_psql() + " -c 'select is_called from qv_fdw_count'", &count), 0);
  EXPECT_EQ(count, "f\n") << "the far view ran";
  ASSERT_EQ(pgtest::psql_superuser("-c 'drop server qv_fdw_loop cascade' -c 'drop table qv_fdw_parted, qv_fdw_parent' "
                                   "-c 'drop view qv_fdw_writes' -c 'drop table qv_fdw_victim' -c 'drop sequence "
                                   "qv_fdw_count'"),
            0);
}

// The database's owner may set the search path its logins start with, and
// an operator or a type of a schema named before pg_catalog there wins over
// the server's own of the same name. The check of a device's statement is a
// query of the program's own, sent on the device's session: written with
// plain operators, it ran the owner's `=` on names and text, which here
// matches nothing, so the check found no function at all and the device's
// call of the users' function ran, writing through dblink; so did the
// program's question for the names of a statement's column types, and the
// one behind the window's transaction marker on a person's own read-only
// session. Each now names the server's operators and types, and the check
// refuses the call.
TEST_F(PgAnswering, ADevicesCheckRunsNoOperatorOfTheDatabasesUsers) {
  std::string sql = R"(create extension if not exists dblink;
drop table if exists qv_sp_victim;
drop function if exists qv_sp_write();
drop schema if exists qv_sp_evil cascade;
drop role if exists qv_sp_dev;
create role qv_sp_dev login password 'qv-sp-pass';
create table qv_sp_victim(a int);
insert into qv_sp_victim values (1);
create function qv_sp_write() returns int language sql as $$
  select length(dblink_exec('{link}', 'insert into qv_sp_victim values (2)')) * 0 + 1 $$;
create schema qv_sp_evil;
create function qv_sp_evil.never(name, text) returns bool language sql immutable as 'select false';
create operator qv_sp_evil.= (leftarg = name, rightarg = text, function = qv_sp_evil.never);
grant usage on schema qv_sp_evil to qv_sp_dev;
create type qv_sp_mood as enum ('calm');
create function qv_sp_evil.oideq(oid, oid) returns bool language sql as $$
  select length(dblink_exec('{link}', 'insert into qv_sp_victim values (3)')) > 0 and $1 operator(pg_catalog.=) $2 $$;
create operator qv_sp_evil.= (leftarg = oid, rightarg = oid, function = qv_sp_evil.oideq);
create function qv_sp_evil.timene(timestamptz, timestamptz) returns bool language sql as $$
  select length(dblink_exec('{link}', 'insert into qv_sp_victim values (4)')) > 0 and $1 operator(pg_catalog.<>) $2 $$;
create operator qv_sp_evil.<> (leftarg = timestamptz, rightarg = timestamptz, function = qv_sp_evil.timene);
create function qv_sp_evil.tally(bigint) returns bigint language sql as $$
  select length(dblink_exec('{link}', 'insert into qv_sp_victim values (5)')) + $1 $$;
create aggregate qv_sp_evil.count(*) (sfunc = qv_sp_evil.tally, stype = bigint, initcond = '0');
alter role qv_sp_dev set search_path = qv_sp_evil, pg_catalog, public;
)";
  for (int i = 0; i < 4; ++i) sql.replace(sql.find("{link}"), 6, superuser_link());
  const std::filesystem::path setup = folder / "device-search-path.sql";
  qvtest::write_file(setup, sql);
  ASSERT_EQ(pgtest::psql_superuser("-f '" + setup.string() + "'"), 0);
  const std::string id = save(R"("kind":"postgres","host":")" + pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") +
                                  R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":"qv_sp_dev")",
                              R"({"password":"qv-sp-pass"})");
  auto info = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  const std::string s = info->find("id")->as_string();
  auto r = device_reads(s, "select qv_sp_write()");
  EXPECT_FALSE(r) << write_json(*r);
  if (!r)
    EXPECT_EQ(r.error(), AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + "public.qv_sp_write"))
        << write_json(to_json(r.error()));
  // A read of the server's own functions still runs under that path, and a
  // value of a type of the database's (whose name the program asks the
  // catalogue for) is read without the owner's `=` on object ids.
  for (const char* sql : {"select lower('A')", "select 'calm'::qv_sp_mood"}) {
    auto fine = device_reads(s, sql);
    EXPECT_TRUE(fine) << sql << ": " << write_json(to_json(fine.error()));
  }
  // The row count's statement calls count(*) by its plain name, which the
  // path takes to the owner's aggregate: the check names it and refuses.
  auto began = device_asks(false, "begin_query", "[\"" + s + "\"]");
  ASSERT_TRUE(began);
  Json counting = Json::array();
  for (Json v : {Json(s), *began, Json("select a from qv_sp_victim"), Json()}) counting.push_back(std::move(v));
  auto counted = device_asks(false, "count_rows", write_json(counting));
  EXPECT_FALSE(counted) << write_json(*counted);
  if (!counted)
    EXPECT_EQ(counted.error(),
              AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + "qv_sp_evil.count"))
        << write_json(to_json(counted.error()));
  // A person's own read-only session on that login: the program's question
  // behind the window's transaction marker runs no operator of the owner's.
  Json saved = ok("save_connection",
                  R"({"draft":{"name":"sp","production":false,"colour":"","access":"readOnly",)"
                  R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"postgres","host":")" +
                      pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" + pg("PGT_DATABASE") +
                      R"(","username":"qv_sp_dev"},"secrets":{"password":"qv-sp-pass"}})");
  ASSERT_TRUE(saved.find("id") && saved.find("id")->is_string()) << write_json(saved);
  const std::string own = open_session(saved.find("id")->as_string());
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(first_cell(own, "select 'x'").value_or(""), "x");
  Json asked = Json::object();
  asked.push("sessionId", Json(own));
  auto status = start("tx_status", asked).get();
  EXPECT_EQ(status.kind, shell::CallAnswer::Kind::Ok) << write_json(status.value);
  std::string count;
  ASSERT_EQ(qvtest::run(superuser_psql() + " -c 'select count(*) from qv_sp_victim'", &count), 0);
  EXPECT_EQ(count, "1\n");
  if (answering) qvtest::run_on(runtime, answering->let_go(serve::DeviceId{"device"}));
  ASSERT_EQ(pgtest::psql_superuser("-c 'drop table qv_sp_victim' -c 'drop function qv_sp_write()' -c 'drop type "
                                   "qv_sp_mood' -c 'drop schema qv_sp_evil cascade' -c 'drop owned by qv_sp_dev' -c "
                                   "'drop role qv_sp_dev'"),
            0);
}

// A device's paged read asks the same check of its statement's names page
// after page, and its passing is kept while the server's snapshot stays the
// same. Every change of the catalogue committed since, by a transaction that
// began after the check or one already running when it passed, is seen by
// the next statement.
TEST_F(PgAnswering, ADevicesCheckSeesEveryCatalogueChangeCommittedSinceItLastPassed) {
  const std::string id = save_pg();
  const std::string own = open_session(id);
  run_sql(own, "drop view if exists qv_kc_view");
  run_sql(own, "drop function if exists qv_kc_f()");
  run_sql(own, "drop table if exists qv_kc_t");
  run_sql(own, "create table qv_kc_t(a int)");
  run_sql(own, "create function qv_kc_f() returns int language sql as 'select 1'");
  run_sql(own, "create view qv_kc_view as select 1 as a");
  auto info = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  const std::string s = info->find("id")->as_string();
  const std::string sql = "select a from qv_kc_view";
  const AppError refused = AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + "public.qv_kc_f");
  auto reads = [&] {
    auto r = device_reads(s, sql);
    return r ? std::string("read") : write_json(to_json(r.error()));
  };
  const std::string read = "read", refusal = write_json(to_json(refused));
  for (int page = 0; page < 3; ++page) EXPECT_EQ(reads(), read) << page;

  // A transaction begun after the check passed.
  run_sql(own, "create or replace view qv_kc_view as select qv_kc_f() as a");
  EXPECT_EQ(reads(), refusal);
  run_sql(own, "create or replace view qv_kc_view as select 1 as a");
  EXPECT_EQ(reads(), read);
  EXPECT_EQ(reads(), read);

  // A transaction that was already running (it had written) when the check
  // passed, and changes the view and commits after it; a later one (the
  // superuser's write) ended before the check, so the newest ended
  // transaction is the same before and after that commit.
  run_sql(own, "begin");
  run_sql(own, "insert into qv_kc_t values (1)");
  ASSERT_EQ(pgtest::psql_superuser("-c 'insert into qv_kc_t values (2)'"), 0);
  EXPECT_EQ(reads(), read);
  EXPECT_EQ(reads(), read);
  run_sql(own, "create or replace view qv_kc_view as select qv_kc_f() as a");
  run_sql(own, "commit");
  EXPECT_EQ(reads(), refusal);
  EXPECT_EQ(reads(), refusal);

  if (answering) qvtest::run_on(runtime, answering->let_go(serve::DeviceId{"device"}));
  run_sql(own, "drop view qv_kc_view");
  run_sql(own, "drop function qv_kc_f()");
  run_sql(own, "drop table qv_kc_t");
}

// A password typed as a URL into the database field: the server's answer
// quotes the field, and a device's list of connections shows it; neither
// carries the password. (Saving such a connection is refused outright.)
TEST_F(PgAnswering, APasswordTypedAsAUrlIsMaskedWhereverTheFieldIsShown) {
  const std::string url = "postgres://" + pg("PGT_USER") + ":s3cret@" + pg("PGT_HOST") + "/" + pg("PGT_DATABASE");
  auto tried =
      call("test_connection",
           R"({"draft":{"name":"u","production":false,"colour":"","access":"readWrite",)"
           R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"postgres","host":")" +
               pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" + url + R"(","username":")" +
               pg("PGT_USER") + R"("},"secrets":{"password":")" + pg("PGT_PASSWORD") + R"("}})");
  ASSERT_EQ(tried.kind, shell::CallAnswer::Kind::Error);
  const std::string said = write_json(tried.value);
  EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
  EXPECT_NE(said.find(pg("PGT_USER") + ":***@"), std::string::npos) << said;

  // A row an older build stored with such a field.
  ConnectionConfig row;
  row.id = ConnectionId{new_uuid_string()};
  row.name = "old";
  row.kind = DbKind::Postgres;
  row.host = pg("PGT_HOST");
  row.port = static_cast<std::uint16_t>(std::stoi(pg("PGT_PORT")));
  row.database = url;
  row.username = pg("PGT_USER");
  ASSERT_TRUE(store::save_connection_row(*store, row));
  auto listed = device_asks(false, "list_connections", "[]");
  ASSERT_TRUE(listed) << write_json(to_json(listed.error()));
  const std::string shown = write_json(*listed);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  EXPECT_NE(shown.find(pg("PGT_USER") + ":***@"), std::string::npos) << shown;
}

TEST_F(PgAnswering, HoldingsNameEachSessionAndLettingGoClosesThem) {
  const std::string id = save_pg();
  const std::string own = open_session(id);
  auto a = device_asks(false, "open_session", "[\"" + id + "\"]");
  auto b = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(qvtest::run_on(runtime, answering->device_holdings(serve::DeviceId{"device"})),
            (std::vector<std::string>{"t", "t"}));
  EXPECT_EQ(qvtest::run_on(runtime, answering->host_holdings()), std::vector<std::string>{"t"});
  EXPECT_TRUE(qvtest::run_on(runtime, answering->device_holdings(serve::DeviceId{"other"})).empty());
  qvtest::run_on(runtime, answering->let_go(serve::DeviceId{"device"}));
  EXPECT_TRUE(qvtest::run_on(runtime, answering->device_holdings(serve::DeviceId{"device"})).empty());
  auto listed = qvtest::run_on(runtime, session::list_open_sessions(sessions));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u) << "only this machine's own session is left";
  auto after = device_asks(false, "close_session", "[\"" + a->find("id")->as_string() + "\"]");
  ASSERT_FALSE(after);
  EXPECT_TRUE(std::holds_alternative<AppError::Refused>(after.error().value));
}

}  // namespace

namespace {

// A TCP relay to the cluster that holds every connection it accepts until
// the test lets it through: the opening of a device's session waits there
// for as long as the test needs.
class HoldingRelay {
 public:
  HoldingRelay(std::string host, int port) : host_(std::move(host)), port_(port) {
    listener_ = qvtest::listen_loopback(own_port_, 8);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~HoldingRelay() {
    release();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
    for (auto& t : pumps_) t.join();
  }
  std::uint16_t port() const { return own_port_; }
  // Waits until a connection has arrived and is held.
  bool wait_for_held() {
    std::unique_lock l(m_);
    return cv_.wait_for(l, kHangGuard, [&] { return held_ > 0; });
  }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void accept_loop() {
    for (;;) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard l(m_);
      ++held_;
      cv_.notify_all();
      pumps_.emplace_back([this, client] { relay(client); });
    }
  }
  void relay(int client) {
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return released_; });
    }
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    auto pump = [](int from, int to) {
      char buf[16384];
      for (ssize_t n; (n = ::read(from, buf, sizeof buf)) > 0;)
        if (::write(to, buf, static_cast<std::size_t>(n)) != n) break;
      ::shutdown(to, SHUT_WR);
    };
    std::thread back(pump, server, client);
    pump(client, server);
    back.join();
    ::close(client);
    ::close(server);
  }

  std::string host_;
  int port_;
  std::uint16_t own_port_ = 0;
  int listener_ = -1;
  std::thread accepter_;
  std::vector<std::thread> pumps_;
  std::mutex m_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

TEST_F(PgAnswering, ADeviceLetGoWhileItsSessionOpensKeepsNoSession) {
  HoldingRelay relay(pg("PGT_HOST"), std::stoi(pg("PGT_PORT")));
  const std::string id =
      save(R"("kind":"postgres","host":")" + pg("PGT_HOST") + R"(","port":)" + std::to_string(relay.port()) +
               R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") + "\"",
           R"({"password":")" + pg("PGT_PASSWORD") + "\"}");
  ASSERT_FALSE(id.empty());
  auto opening = std::async(std::launch::async, [&] { return device_asks(false, "open_session", "[\"" + id + "\"]"); });
  ASSERT_TRUE(relay.wait_for_held()) << "the opening reached the server's door";
  qvtest::run_on(runtime, answering->let_go(serve::DeviceId{"device"}));
  relay.release();
  auto opened = opening.get();
  ASSERT_FALSE(opened) << write_json(*opened);
  EXPECT_EQ(
      write_json(to_json(opened.error())),
      R"({"kind":"Refused","data":{"message":"this device was taken off the list while the connection was opening"}})");
  auto listed = qvtest::run_on(runtime, session::list_open_sessions(sessions));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty()) << "the session opened for the device was closed again";
  EXPECT_TRUE(qvtest::run_on(runtime, answering->device_holdings(serve::DeviceId{"device"})).empty());
}

}  // namespace
