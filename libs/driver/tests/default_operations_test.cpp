// The interface's default operations, kind by kind: the sentence every
// operation a driver does not answer refuses with, exactly as each driver
// wrote it before the defaults stood in for its own bodies, and the empty
// answers of the operations whose absence is an ordinary answer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "qv/driver/capabilities.h"
#include "qv/driver/driver.h"
#include "qv/driver/offered.h"
#include "qv/driver/refusal.h"
#include <qv/driver/testing/run_now.h>

using namespace qv;
using namespace qv::driver;

namespace {

// A connection of a kind that answers only what the interface requires.
class Bare final : public DriverConnection {
 public:
  explicit Bare(DbKind kind) : DriverConnection(kind) {}
  Capabilities capabilities() const override { return {}; }
  bool is_closed() const override { return false; }
  boost::asio::awaitable<void> close() override { co_return; }
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest&) override {
    co_return err(AppError::internal("no statements here"));
  }
  Answer<std::vector<TreeNode>> children(ObjectPath, bool) override { co_return std::vector<TreeNode>{}; }
};

// A connection that overrides the operations of Search and Sessions only.
class Searching final : public DriverConnection {
 public:
  Searching() : DriverConnection(DbKind::Cassandra) {}
  Capabilities capabilities() const override { return {}; }
  bool is_closed() const override { return false; }
  boost::asio::awaitable<void> close() override { co_return; }
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest&) override {
    co_return err(AppError::internal("no statements here"));
  }
  Answer<std::vector<TreeNode>> children(ObjectPath, bool) override { co_return std::vector<TreeNode>{}; }
  Answer<std::vector<TreeNode>> search(std::string, std::uint32_t) override { co_return std::vector<TreeNode>{}; }
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string>) override {
    co_return std::vector<ServerSession>{};
  }
  Answer<std::vector<std::string>> own_session_ids() override { co_return std::vector<std::string>{}; }
};

// The operations whose default is the refusal sentence.
enum class Op {
  explain,
  search,
  editability,
  write_edits,
  render_edits,
  dump_plan,
  insert_script,
  transaction_verb,
  load,
  diagram,
  usages,
  type_members,
  server_sessions,
  own_session_ids,
  cancel_session,
  end_session,
  snapshot,
  render_ddl,
  execute_ddl
};

// The message of the Internal error the operation answers, or what else it answered.
template <class T>
std::string refusal_of(qv::Result<T, AppError> answer) {
  if (answer) return "<answered>";
  auto* internal = std::get_if<AppError::Internal>(&answer.error().value);
  return internal ? internal->message : "<not internal>";
}

std::string refusal_of(DriverConnection& c, Op op) {
  switch (op) {
    case Op::explain: return refusal_of(run_now(c.explain("select 1", false)));
    case Op::search: return refusal_of(run_now(c.search("t", 10)));
    case Op::editability: return refusal_of(run_now(c.editability("select 1")));
    case Op::write_edits: return refusal_of(run_now(c.write_edits(EditRequest{})));
    case Op::render_edits: return refusal_of(run_now(c.render_edits("select 1", EditSet{})));
    case Op::dump_plan: return refusal_of(run_now(c.dump_plan(ObjectPath{})));
    case Op::insert_script: return refusal_of(run_now(c.insert_script("select 1")));
    case Op::transaction_verb: return refusal_of(run_now(c.transaction_verb(TxCommand::Begin)));
    case Op::load: return refusal_of(run_now(c.load(TableLoadRequest{})));
    case Op::diagram: return refusal_of(run_now(c.diagram(ObjectPath{})));
    case Op::usages: return refusal_of(run_now(c.usages(ObjectPath{}, std::nullopt)));
    case Op::type_members: return refusal_of(run_now(c.type_members(ObjectPath{})));
    case Op::server_sessions: return refusal_of(run_now(c.server_sessions({})));
    case Op::own_session_ids: return refusal_of(run_now(c.own_session_ids()));
    case Op::cancel_session: return refusal_of(run_now(c.cancel_session("1", {})));
    case Op::end_session: return refusal_of(run_now(c.end_session("1", {})));
    case Op::snapshot: return refusal_of(run_now(c.snapshot(ObjectPath{})));
    case Op::render_ddl: return refusal_of(run_now(c.render_ddl(DdlChange{})));
    case Op::execute_ddl: return refusal_of(run_now(c.execute_ddl(DdlChange{})));
  }
  return "<no such operation>";
}

struct Refused {
  DbKind kind;
  Op op;
  std::string_view sentence;
};

// Every operation a driver refused with a whole body of its own, and the
// sentence it answered.
constexpr Refused kRefused[] = {
    {DbKind::Sqlite, Op::usages,
     "this build's SQLite driver does not answer what depends on an object; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Sqlite, Op::type_members,
     "this build's SQLite driver does not answer the members of a type; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Sqlite, Op::server_sessions,
     "this build's SQLite driver does not answer who else is connected; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Sqlite, Op::own_session_ids,
     "this build's SQLite driver does not answer who else is connected; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Sqlite, Op::cancel_session,
     "this build's SQLite driver does not answer stopping another session's statement; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Sqlite, Op::end_session,
     "this build's SQLite driver does not answer closing somebody else's connection; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Sqlite, Op::render_ddl,
     "this build's SQLite driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Sqlite, Op::execute_ddl,
     "this build's SQLite driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Mysql, Op::transaction_verb,
     "this build's MySQL driver does not answer transactional verbs; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Mysql, Op::type_members,
     "this build's MySQL driver does not answer the members of a type; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Mysql, Op::render_ddl,
     "this build's MySQL driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Mysql, Op::execute_ddl,
     "this build's MySQL driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Mssql, Op::type_members,
     "this build's SQL Server driver does not answer the members of a type; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Mssql, Op::cancel_session,
     "this build's SQL Server driver does not answer stopping another session's statement; it is absent from the "
     "driver's duties, and a caller that reached this asked without looking"},
    {DbKind::Mssql, Op::render_ddl,
     "this build's SQL Server driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Mssql, Op::execute_ddl,
     "this build's SQL Server driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Cassandra, Op::explain,
     "this build's Cassandra driver does not answer a query plan; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Cassandra, Op::editability,
     "this build's Cassandra driver does not answer grid editing; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Cassandra, Op::write_edits,
     "this build's Cassandra driver does not answer grid editing; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Cassandra, Op::render_edits,
     "this build's Cassandra driver does not answer grid editing; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Cassandra, Op::insert_script,
     "this build's Cassandra driver does not answer an INSERT script; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Cassandra, Op::transaction_verb,
     "this build's Cassandra driver does not answer transactional verbs; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Cassandra, Op::load,
     "this build's Cassandra driver does not answer a load; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Cassandra, Op::diagram,
     "this build's Cassandra driver does not answer a diagram; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Cassandra, Op::usages,
     "this build's Cassandra driver does not answer what depends on an object; it is absent from the driver's duties, "
     "and a caller that reached this asked without looking"},
    {DbKind::Cassandra, Op::type_members,
     "this build's Cassandra driver does not answer the members of a type; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Cassandra, Op::cancel_session,
     "this build's Cassandra driver does not answer stopping another session's statement; it is absent from the "
     "driver's duties, and a caller that reached this asked without looking"},
    {DbKind::Cassandra, Op::end_session,
     "this build's Cassandra driver does not answer closing somebody else's connection; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Cassandra, Op::snapshot,
     "this build's Cassandra driver does not answer a snapshot of a schema; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Cassandra, Op::render_ddl,
     "this build's Cassandra driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Cassandra, Op::execute_ddl,
     "this build's Cassandra driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Redis, Op::explain,
     "this build's Redis driver does not answer a query plan; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Redis, Op::search,
     "this build's Redis driver does not answer tree search; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Redis, Op::editability,
     "this build's Redis driver does not answer grid editing; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Redis, Op::write_edits,
     "this build's Redis driver does not answer grid editing; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Redis, Op::render_edits,
     "this build's Redis driver does not answer grid editing; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Redis, Op::dump_plan,
     "this build's Redis driver does not answer dumping an object; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Redis, Op::insert_script,
     "this build's Redis driver does not answer an INSERT script; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Redis, Op::transaction_verb,
     "this build's Redis driver does not answer transactional verbs; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Redis, Op::load,
     "this build's Redis driver does not answer a load; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Redis, Op::diagram,
     "this build's Redis driver does not answer a diagram; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Redis, Op::usages,
     "this build's Redis driver does not answer what depends on an object; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Redis, Op::type_members,
     "this build's Redis driver does not answer the members of a type; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Redis, Op::cancel_session,
     "this build's Redis driver does not answer stopping another session's statement; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Redis, Op::snapshot,
     "this build's Redis driver does not answer a snapshot of a schema; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Redis, Op::render_ddl,
     "this build's Redis driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Redis, Op::execute_ddl,
     "this build's Redis driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Mongo, Op::editability,
     "this build's MongoDB driver does not answer grid editing; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Mongo, Op::write_edits,
     "this build's MongoDB driver does not answer grid editing; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Mongo, Op::render_edits,
     "this build's MongoDB driver does not answer grid editing; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Mongo, Op::dump_plan,
     "this build's MongoDB driver does not answer dumping an object; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Mongo, Op::insert_script,
     "this build's MongoDB driver does not answer an INSERT script; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Mongo, Op::transaction_verb,
     "this build's MongoDB driver does not answer transactional verbs; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Mongo, Op::load,
     "this build's MongoDB driver does not answer a load; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Mongo, Op::diagram,
     "this build's MongoDB driver does not answer a diagram; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Mongo, Op::usages,
     "this build's MongoDB driver does not answer what depends on an object; it is absent from the driver's duties, "
     "and a caller that reached this asked without looking"},
    {DbKind::Mongo, Op::type_members,
     "this build's MongoDB driver does not answer the members of a type; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Mongo, Op::end_session,
     "this build's MongoDB driver does not answer closing somebody else's connection; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Mongo, Op::snapshot,
     "this build's MongoDB driver does not answer a snapshot of a schema; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Mongo, Op::render_ddl,
     "this build's MongoDB driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Mongo, Op::execute_ddl,
     "this build's MongoDB driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::editability,
     "this build's DuckDB driver does not answer an editable result; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::write_edits,
     "this build's DuckDB driver does not answer an edit; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Duckdb, Op::render_edits,
     "this build's DuckDB driver does not answer a preview of an edit; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::insert_script,
     "this build's DuckDB driver does not answer an insert script; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Duckdb, Op::usages,
     "this build's DuckDB driver does not answer what depends on an object; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::type_members,
     "this build's DuckDB driver does not answer the members of a type; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::server_sessions,
     "this build's DuckDB driver does not answer who else is connected; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::own_session_ids,
     "this build's DuckDB driver does not answer who else is connected; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::cancel_session,
     "this build's DuckDB driver does not answer stopping another session's statement; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::end_session,
     "this build's DuckDB driver does not answer closing somebody else's connection; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::render_ddl,
     "this build's DuckDB driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Duckdb, Op::execute_ddl,
     "this build's DuckDB driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::editability,
     "this build's ClickHouse driver does not answer an editable result; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::write_edits,
     "this build's ClickHouse driver does not answer an edit; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Clickhouse, Op::render_edits,
     "this build's ClickHouse driver does not answer a preview of an edit; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::insert_script,
     "this build's ClickHouse driver does not answer an insert script; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::transaction_verb,
     "this build's ClickHouse driver does not answer a transaction; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::load,
     "this build's ClickHouse driver does not answer a load from a file; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::diagram,
     "this build's ClickHouse driver does not answer a diagram; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Clickhouse, Op::usages,
     "this build's ClickHouse driver does not answer what depends on an object; it is absent from the driver's duties, "
     "and a caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::type_members,
     "this build's ClickHouse driver does not answer the members of a type; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::server_sessions,
     "this build's ClickHouse driver does not answer who else is connected; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::own_session_ids,
     "this build's ClickHouse driver does not answer who else is connected; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::cancel_session,
     "this build's ClickHouse driver does not answer stopping another session's statement; it is absent from the "
     "driver's duties, and a caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::end_session,
     "this build's ClickHouse driver does not answer closing somebody else's connection; it is absent from the "
     "driver's duties, and a caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::render_ddl,
     "this build's ClickHouse driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Clickhouse, Op::execute_ddl,
     "this build's ClickHouse driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Odbc, Op::explain,
     "ODBC does not answer an execution plan: this is a limit of the adapter rather than of the database behind it, "
     "and a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::editability,
     "ODBC does not answer an editable result: this is a limit of the adapter rather than of the database behind it, "
     "and a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::write_edits,
     "ODBC does not answer an edit: this is a limit of the adapter rather than of the database behind it, and a native "
     "driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::render_edits,
     "ODBC does not answer a preview of an edit: this is a limit of the adapter rather than of the database behind it, "
     "and a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::dump_plan,
     "ODBC does not answer a dump: this is a limit of the adapter rather than of the database behind it, and a native "
     "driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::insert_script,
     "ODBC does not answer an insert script: this is a limit of the adapter rather than of the database behind it, and "
     "a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::load,
     "ODBC does not answer a load from a file: this is a limit of the adapter rather than of the database behind it, "
     "and a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::usages,
     "ODBC does not answer what depends on an object: this is a limit of the adapter rather than of the database "
     "behind it, and a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::type_members,
     "ODBC does not answer the members of a type: this is a limit of the adapter rather than of the database behind "
     "it, and a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::server_sessions,
     "ODBC does not answer who else is connected: this is a limit of the adapter rather than of the database behind "
     "it, and a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::own_session_ids,
     "ODBC does not answer who else is connected: this is a limit of the adapter rather than of the database behind "
     "it, and a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::cancel_session,
     "ODBC does not answer stopping another session's statement: this is a limit of the adapter rather than of the "
     "database behind it, and a native driver would do better where this build has one; it is absent from the driver's "
     "duties"},
    {DbKind::Odbc, Op::end_session,
     "ODBC does not answer closing somebody else's connection: this is a limit of the adapter rather than of the "
     "database behind it, and a native driver would do better where this build has one; it is absent from the driver's "
     "duties"},
    {DbKind::Odbc, Op::snapshot,
     "ODBC does not answer a schema snapshot: this is a limit of the adapter rather than of the database behind it, "
     "and a native driver would do better where this build has one; it is absent from the driver's duties"},
    {DbKind::Odbc, Op::render_ddl,
     "ODBC does not answer changing the structure of a table: this is a limit of the adapter rather than of the "
     "database behind it, and a native driver would do better where this build has one; it is absent from the driver's "
     "duties"},
    {DbKind::Odbc, Op::execute_ddl,
     "ODBC does not answer changing the structure of a table: this is a limit of the adapter rather than of the "
     "database behind it, and a native driver would do better where this build has one; it is absent from the driver's "
     "duties"},
    {DbKind::Flightsql, Op::explain,
     "Arrow Flight SQL does not answer an execution plan; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Flightsql, Op::editability,
     "Arrow Flight SQL does not answer an editable result; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Flightsql, Op::write_edits,
     "Arrow Flight SQL does not answer an edit; it is absent from the driver's duties, and a caller that reached this "
     "asked without looking"},
    {DbKind::Flightsql, Op::render_edits,
     "Arrow Flight SQL does not answer a preview of an edit; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Flightsql, Op::dump_plan,
     "Arrow Flight SQL does not answer a dump; it is absent from the driver's duties, and a caller that reached this "
     "asked without looking"},
    {DbKind::Flightsql, Op::insert_script,
     "Arrow Flight SQL does not answer an insert script; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Flightsql, Op::load,
     "Arrow Flight SQL does not answer a load from a file; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Flightsql, Op::diagram,
     "Arrow Flight SQL does not answer a diagram; it is absent from the driver's duties, and a caller that reached "
     "this asked without looking"},
    {DbKind::Flightsql, Op::usages,
     "Arrow Flight SQL does not answer what depends on an object; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Flightsql, Op::type_members,
     "Arrow Flight SQL does not answer the members of a type; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Flightsql, Op::server_sessions,
     "Arrow Flight SQL does not answer who else is connected; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Flightsql, Op::own_session_ids,
     "Arrow Flight SQL does not answer who else is connected; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Flightsql, Op::cancel_session,
     "Arrow Flight SQL does not answer stopping another session's statement; it is absent from the driver's duties, "
     "and a caller that reached this asked without looking"},
    {DbKind::Flightsql, Op::end_session,
     "Arrow Flight SQL does not answer closing somebody else's connection; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Flightsql, Op::snapshot,
     "Arrow Flight SQL does not answer a schema snapshot; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Flightsql, Op::render_ddl,
     "Arrow Flight SQL does not answer changing the structure of a table; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Flightsql, Op::execute_ddl,
     "Arrow Flight SQL does not answer changing the structure of a table; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Trino, Op::explain,
     "this build's Trino driver does not answer a query plan; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Trino, Op::editability,
     "this build's Trino driver does not answer an editable result; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Trino, Op::write_edits,
     "this build's Trino driver does not answer an edit; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Trino, Op::render_edits,
     "this build's Trino driver does not answer a preview of an edit; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Trino, Op::dump_plan,
     "this build's Trino driver does not answer a dump; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Trino, Op::insert_script,
     "this build's Trino driver does not answer an insert script; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Trino, Op::transaction_verb,
     "this build's Trino driver does not answer a transaction; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Trino, Op::load,
     "this build's Trino driver does not answer a load from a file; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Trino, Op::diagram,
     "this build's Trino driver does not answer a diagram; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Trino, Op::usages,
     "this build's Trino driver does not answer what depends on an object; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Trino, Op::type_members,
     "this build's Trino driver does not answer the members of a type; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Trino, Op::server_sessions,
     "this build's Trino driver does not answer who else is connected; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Trino, Op::own_session_ids,
     "this build's Trino driver does not answer who else is connected; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Trino, Op::cancel_session,
     "this build's Trino driver does not answer stopping another session's statement; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Trino, Op::end_session,
     "this build's Trino driver does not answer closing somebody else's connection; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Trino, Op::snapshot,
     "this build's Trino driver does not answer a schema snapshot; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Trino, Op::render_ddl,
     "this build's Trino driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Trino, Op::execute_ddl,
     "this build's Trino driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::explain,
     "this build's Elasticsearch driver does not answer a query plan; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::editability,
     "this build's Elasticsearch driver does not answer an editable result; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::write_edits,
     "this build's Elasticsearch driver does not answer an edit; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::render_edits,
     "this build's Elasticsearch driver does not answer a preview of an edit; it is absent from the driver's duties, "
     "and a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::dump_plan,
     "this build's Elasticsearch driver does not answer a dump; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::insert_script,
     "this build's Elasticsearch driver does not answer an insert script; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::transaction_verb,
     "this build's Elasticsearch driver does not answer a transaction; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::load,
     "this build's Elasticsearch driver does not answer a load from a file; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::diagram,
     "this build's Elasticsearch driver does not answer a diagram; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::usages,
     "this build's Elasticsearch driver does not answer what depends on an object; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::type_members,
     "this build's Elasticsearch driver does not answer the members of a type; it is absent from the driver's duties, "
     "and a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::server_sessions,
     "this build's Elasticsearch driver does not answer who else is connected; it is absent from the driver's duties, "
     "and a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::own_session_ids,
     "this build's Elasticsearch driver does not answer who else is connected; it is absent from the driver's duties, "
     "and a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::cancel_session,
     "this build's Elasticsearch driver does not answer stopping another session's statement; it is absent from the "
     "driver's duties, and a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::end_session,
     "this build's Elasticsearch driver does not answer closing somebody else's connection; it is absent from the "
     "driver's duties, and a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::render_ddl,
     "this build's Elasticsearch driver does not answer changing the structure of a table; it is absent from the "
     "driver's duties, and a caller that reached this asked without looking"},
    {DbKind::Elasticsearch, Op::execute_ddl,
     "this build's Elasticsearch driver does not answer changing the structure of a table; it is absent from the "
     "driver's duties, and a caller that reached this asked without looking"},
    {DbKind::Hana, Op::editability,
     "this build's SAP HANA driver does not answer an editable result; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Hana, Op::write_edits,
     "this build's SAP HANA driver does not answer an edit; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Hana, Op::render_edits,
     "this build's SAP HANA driver does not answer a preview of an edit; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Hana, Op::insert_script,
     "this build's SAP HANA driver does not answer an insert script; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Hana, Op::type_members,
     "this build's SAP HANA driver does not answer the members of a type; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Hana, Op::render_ddl,
     "this build's SAP HANA driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Hana, Op::execute_ddl,
     "this build's SAP HANA driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::explain,
     "this build's Snowflake driver does not answer a query plan; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Snowflake, Op::editability,
     "this build's Snowflake driver does not answer an editable result; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::write_edits,
     "this build's Snowflake driver does not answer an edit; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Snowflake, Op::render_edits,
     "this build's Snowflake driver does not answer a preview of an edit; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::dump_plan,
     "this build's Snowflake driver does not answer a dump; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Snowflake, Op::insert_script,
     "this build's Snowflake driver does not answer an insert script; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::transaction_verb,
     "this build's Snowflake driver does not answer a transaction; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Snowflake, Op::load,
     "this build's Snowflake driver does not answer a load from a file; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::diagram,
     "this build's Snowflake driver does not answer a diagram; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Snowflake, Op::usages,
     "this build's Snowflake driver does not answer what depends on an object; it is absent from the driver's duties, "
     "and a caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::type_members,
     "this build's Snowflake driver does not answer the members of a type; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::server_sessions,
     "this build's Snowflake driver does not answer who else is connected; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::own_session_ids,
     "this build's Snowflake driver does not answer who else is connected; it is absent from the driver's duties, and "
     "a caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::cancel_session,
     "this build's Snowflake driver does not answer stopping another session's statement; it is absent from the "
     "driver's duties, and a caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::end_session,
     "this build's Snowflake driver does not answer closing somebody else's connection; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::render_ddl,
     "this build's Snowflake driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Snowflake, Op::execute_ddl,
     "this build's Snowflake driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Oracle, Op::editability,
     "this build's Oracle driver does not answer an editable result; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Oracle, Op::write_edits,
     "this build's Oracle driver does not answer an edit; it is absent from the driver's duties, and a caller that "
     "reached this asked without looking"},
    {DbKind::Oracle, Op::render_edits,
     "this build's Oracle driver does not answer a preview of an edit; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Oracle, Op::insert_script,
     "this build's Oracle driver does not answer an insert script; it is absent from the driver's duties, and a caller "
     "that reached this asked without looking"},
    {DbKind::Oracle, Op::type_members,
     "this build's Oracle driver does not answer the members of a type; it is absent from the driver's duties, and a "
     "caller that reached this asked without looking"},
    {DbKind::Oracle, Op::render_ddl,
     "this build's Oracle driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
    {DbKind::Oracle, Op::execute_ddl,
     "this build's Oracle driver does not answer changing the structure of a table; it is absent from the driver's "
     "duties, and a caller that reached this asked without looking"},
};

// Whether a driver of the kind answers the operation: its duty is listed
// (transaction verbs: the kind has transactions; only PostgreSQL reads the
// members of a type).
bool answers(DbKind kind, Op op) {
  const KindDuties row = kind_duties(kind);
  switch (op) {
    case Op::explain: return row.has(Duty::Explain);
    case Op::search: return row.has(Duty::Search);
    case Op::editability:
    case Op::write_edits:
    case Op::render_edits: return row.has(Duty::Edit);
    case Op::dump_plan: return row.has(Duty::Dump);
    case Op::insert_script: return row.has(Duty::InsertScript);
    case Op::transaction_verb: return row.transactions;
    case Op::load: return row.has(Duty::Load);
    case Op::diagram: return row.has(Duty::Diagram);
    case Op::usages: return row.has(Duty::Usages);
    case Op::type_members: return kind == DbKind::Postgres;
    case Op::server_sessions:
    case Op::own_session_ids: return row.has(Duty::Sessions);
    case Op::cancel_session: return row.has(Duty::CancelSession);
    case Op::end_session: return row.has(Duty::EndSession);
    case Op::snapshot: return row.has(Duty::Snapshot);
    case Op::render_ddl:
    case Op::execute_ddl: return row.has(Duty::Ddl);
  }
  return false;
}

}  // namespace

TEST(DefaultOperations, EachKindRefusesWithTheSentenceItsDriverGave) {
  for (const auto& r : kRefused) {
    Bare c(r.kind);
    EXPECT_EQ(refusal_of(c, r.op), r.sentence) << display_name(r.kind) << " operation " << static_cast<int>(r.op);
  }
}

// The table holds exactly the operations a kind's duties leave to the
// defaults; offered.h holds every driver's overrides to the same duties.
TEST(DefaultOperations, TheRefusedOperationsAreThoseTheDutiesLack) {
  for (std::size_t k = 0; k < kDbKindCount; ++k) {
    auto kind = static_cast<DbKind>(k);
    std::set<Op> recorded;
    for (const auto& r : kRefused)
      if (r.kind == kind) recorded.insert(r.op);
    for (int o = 0; o <= static_cast<int>(Op::execute_ddl); ++o) {
      auto op = static_cast<Op>(o);
      EXPECT_EQ(recorded.count(op) == 1, !answers(kind, op)) << display_name(kind) << " operation " << o;
    }
  }
}

TEST(DefaultOperations, EmptyAnswersAreSuccesses) {
  for (std::size_t k = 0; k < kDbKindCount; ++k) {
    Bare c(static_cast<DbKind>(k));
    EXPECT_EQ(c.variant(), std::nullopt);
    EXPECT_EQ(c.release(), std::nullopt);
    auto bytes = run_now(c.database_bytes());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::nullopt);
    auto settings = run_now(c.read_settings());
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->empty());
    EXPECT_TRUE(run_now(c.write_settings({{"DateStyle", "ISO"}})));
    auto estimate = run_now(c.estimate("select 1"));
    ASSERT_TRUE(estimate);
    EXPECT_EQ(*estimate, std::nullopt);
    auto outline = run_now(c.outline(ObjectPath{{"public"}}));
    ASSERT_TRUE(outline);
    EXPECT_TRUE(outline->empty());
    auto tx = run_now(c.transaction_state());
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->state, TxState::Unknown);
    EXPECT_EQ(tx->age_ms, std::nullopt);
  }
}

// The check drivers state beside their classes, on connections whose
// overrides agree with their kind's duties and on ones whose do not.
static_assert(offers_its_duties<Bare>(DbKind::Snowflake) == false);       // Search and Snapshot lack their bodies
static_assert(offers_its_duties<Searching>(DbKind::Cassandra) == false);  // Dump lacks its body
static_assert(offers_its_duties<Searching>(DbKind::Trino) == false);      // Trino lists no Sessions
static_assert(offers_its_duties<Bare>(DbKind::Odbc) == false);            // Diagram, Search, transactions
