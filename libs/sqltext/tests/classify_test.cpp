// Statement classes for SQL, MongoDB, Redis and the broker console, and the
// Redis command table.
#include <gtest/gtest.h>

#include "qv/sqltext/classify.h"
#include "qv/sqltext/names.h"

using namespace qv::sqltext;

namespace {
constexpr auto R = StatementClass::Read;
constexpr auto W = StatementClass::Write;
constexpr auto UW = StatementClass::UnguardedWrite;
constexpr auto D = StatementClass::Destructive;
constexpr auto U = StatementClass::Unknown;

struct C {
  const char* text;
  StatementClass cls;
};
}  // namespace

TEST(SqlClasses, SeverityOrder) {
  EXPECT_EQ(stronger(U, W), U);
  EXPECT_EQ(stronger(W, U), U);
  EXPECT_EQ(stronger(U, UW), UW);
  EXPECT_EQ(stronger(D, UW), D);
  EXPECT_EQ(stronger(R, R), R);
}

TEST(SqlClasses, PostgresStatements) {
  const C cases[] = {
      {"SELECT 1", R},
      {"SELECT * FROM t FOR UPDATE", W},
      {"SELECT * INTO t2 FROM t", W},
      {"INSERT INTO t VALUES (1)", W},
      {"UPDATE t SET a = 1", UW},
      {"UPDATE t SET a = 1 WHERE id = 2", W},
      {"UPDATE t SET a = (SELECT 1 FROM u WHERE u.x = 1)", UW},
      {"DELETE FROM t", UW},
      {"TRUNCATE t", D},
      {"DROP TABLE t", D},
      {"DROP MATERIALIZED VIEW v", D},
      {"DROP FUNCTION f()", D},
      {"ALTER TABLE t DROP COLUMN c", D},
      {"ALTER TABLE t DROP c", D},
      {"ALTER TABLE t ADD COLUMN c INT", W},
      {"ALTER TABLE t DROP CONSTRAINT k", W},
      {"ALTER TABLE t ADD COLUMN d INT, DROP COLUMN c", D},
      {"CREATE TABLE t (a INT)", U},
      {"GRANT SELECT ON t TO u", U},
      {"DROP TRIGGER x ON t", U},
      {"BEGIN", U},
      {"SET search_path = x", U},
      {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", W},
      {"EXPLAIN SELECT 1", R},
      {"EXPLAIN ANALYZE DELETE FROM t", UW},
      {"EXPLAIN (ANALYZE) INSERT INTO t VALUES (1)", W},
      {"EXPLAIN (ANALYZE FALSE) DELETE FROM t WHERE a = 1", W},
      {"EXPLAIN (FORMAT JSON) DELETE FROM t", R},
      {"EXPLAIN (analyze true, buffers) UPDATE t SET a = 1", UW},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", UW},
      {"WITH d AS (DELETE FROM t WHERE a = 1 RETURNING *) SELECT * FROM d", W},
      {"WITH x AS (SELECT 1) UPDATE t SET a = 1", UW},
      {"SELECT 1 UNION ALL SELECT 2", R},
      {"(SELECT 1) UNION (SELECT * FROM t FOR UPDATE)", W},
      {"VALUES (1), (2)", R},
      {"SELECT 1; DROP TABLE t", D},
      {"SELECT 1; CREATE TABLE t (a INT)", U},
      {"INSERT INTO t VALUES (1); CREATE TABLE u (a INT)", U},
      {"CREATE TABLE u (a INT); UPDATE t SET a = 1", UW},
      {"SELEC * FROM t", U},
      {"", U},
      {"  -- nothing\n", U},
      {"SELECT count(*) FILTER (WHERE a > 1) OVER (PARTITION BY b) FROM t", R},
      {"SELECT CASE WHEN a THEN 1 ELSE 2 END, CAST(b AS int), c::text FROM t", R},
      {"SELECT start, format, sort, filter FROM window_t AS w WHERE final = 1 ORDER BY start", R},
      {"SELECT * FROM t WHERE a = ANY($1) AND b > ALL (SELECT c FROM u)", R},
      {"SELECT extract(year FROM d) FROM t WHERE x IN (SELECT y FROM u) AND NOT EXISTS (SELECT 1)", R},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_kind(Kind::Postgres, c.text), c.cls) << c.text;
}

TEST(SqlClasses, PostgresLargeObjectWritersAreWrites) {
  struct Case {
    const char* text;
    StatementClass want;
  } cases[] = {
      {"select lo_create(0)", StatementClass::Write},
      {"SELECT pg_catalog.LO_UNLINK(16392)", StatementClass::Write},
      {"select x from t where lo_put(1, 0, 'x') is null", StatementClass::Write},
      {"select \"lo_from_bytea\" (0, 'x')", StatementClass::Write},
      {"with a as (select lowrite(0, 'x')) select * from a", StatementClass::Write},
      {"select lo_get(1)", StatementClass::Read},
      {"select 'lo_create(0)'", StatementClass::Read},
      {"select lo_create from t", StatementClass::Read},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_kind(Kind::Postgres, c.text), c.want) << c.text;
  // Other grammars have no such functions.
  EXPECT_EQ(statement_kind(Kind::Sqlite, "select lo_create(0)"), StatementClass::Read);
}

// Functions that act outside the read-only transaction: a query calling one
// is no read, in whatever spelling the grammar takes the call. A statement
// of any other class keeps its class.
TEST(SqlClasses, CallsThatActOutsideTheTransactionAreNoReads) {
  struct Case {
    Kind kind;
    const char* text;
    StatementClass want;
  } cases[] = {
      {Kind::Postgres, "select dblink_exec('dbname=x', 'insert into t values (2)')", U},
      {Kind::Postgres, "select * from dblink('dbname=x', 'select 1') as t(a int)", U},
      {Kind::Postgres, "select public.dblink_connect_u('c', 'dbname=x')", U},
      {Kind::Postgres, "select pg_terminate_backend(pid) from pg_stat_activity where usename = 'u'", U},
      {Kind::Postgres, "SELECT PG_CANCEL_BACKEND (42)", U},
      {Kind::Postgres, "select pg_create_physical_replication_slot('s', true)", U},
      {Kind::Postgres, "select pg_catalog.pg_drop_replication_slot('s')", U},
      {Kind::Postgres, "select * from pg_logical_slot_get_changes('s', null, null)", U},
      {Kind::Postgres, "select pg_replication_origin_create('o')", U},
      {Kind::Postgres, "select pg_reload_conf()", U},
      {Kind::Postgres, "select pg_rotate_logfile()", U},
      {Kind::Postgres, "select pg_switch_wal()", U},
      {Kind::Postgres, "select pg_create_restore_point('x')", U},
      {Kind::Postgres, "select pg_promote(true, 60)", U},
      {Kind::Postgres, "select pg_stat_reset()", U},
      {Kind::Postgres, "select pg_stat_reset_shared('bgwriter')", U},
      {Kind::Postgres, "select pg_advisory_lock(1)", U},
      {Kind::Postgres, "select pg_advisory_unlock_all()", U},
      {Kind::Postgres, "select pg_try_advisory_xact_lock_shared(1)", U},
      {Kind::Postgres, "select pg_notify('c', 'x')", U},
      {Kind::Postgres, "select set_config('default_transaction_read_only', 'off', false)", U},
      {Kind::Postgres, "select pg_file_write('/tmp/x', 'y', false)", U},
      {Kind::Postgres, "select * from pg_logdir_ls() as l(a timestamp, b text)", U},
      {Kind::Postgres, "select pg_import_system_collations('public')", U},
      {Kind::Postgres, "select query_to_xml('select pg_reload_conf()', true, true, '')", U},
      {Kind::Postgres, "select table_to_xml('v', true, true, ''), schema_to_xml_and_xmlschema('s', true, true, '')", U},
      {Kind::Postgres, "select database_to_xml(true, true, '')", U},
      {Kind::Postgres, "select txid_current()", U},
      {Kind::Postgres, "select pg_current_xact_id()", U},
      {Kind::Postgres, "select pg_nextoid('pg_class', 'oid', 'pg_class_oid_index')", U},
      {Kind::Postgres, "select setseed(0.5)", U},
      {Kind::Postgres, "select 1 where exists (select pg_notify('c', 'x'))", U},
      {Kind::Postgres, "with a as (select pg_advisory_lock(1)) select * from a", U},
      {Kind::Postgres, "select \"pg_notify\"('c', 'x')", U},
      {Kind::Postgres, "select pg_notify /* why */ ('c', 'x')", U},
      {Kind::Postgres, "select U&\"pg\\005fnotify\"('c', 'x')", U},
      {Kind::Postgres, "select u&\"pg!005fnotify\" uescape '!' ('c', 'x')", U},
      // MySQL runs what an executable comment holds.
      {Kind::Mysql, "select 1 /*!, get_lock('l', 1) */", U},
      {Kind::Mysql, "select 1 /*!50000 into outfile '/tmp/x' */", U},
      {Kind::Postgres, "select lo_create(0), pg_notify('c', 'x')", U},
      // The class of every other statement stays.
      {Kind::Postgres, "insert into t select pg_notify('c', 'x')", W},
      {Kind::Postgres, "delete from t where pg_advisory_lock(1) is null", W},
      {Kind::Postgres, "update t set a = pg_cancel_backend(1)", UW},
      {Kind::Postgres, "select lo_create(0)", W},
      // Reads that merely look alike.
      {Kind::Postgres, "select 'pg_terminate_backend(1)'", R},
      {Kind::Postgres, "select pg_notify from t", R},
      {Kind::Postgres, "select pg_notifyx(1), xset_config(1)", R},
      {Kind::Postgres, "select \"PG_NOTIFY\"('c', 'x')", R},
      {Kind::Postgres, "select current_setting('transaction_read_only'), pg_backend_pid()", R},
      {Kind::Postgres, "select * from pg_stat_activity", R},
      {Kind::Postgres, "select pg_advisory_lock from t", R},
      // These name a transaction id only when one was given already.
      {Kind::Postgres, "select txid_current_if_assigned(), pg_current_xact_id_if_assigned(), txid_current_snapshot()",
       R},
      // MySQL and MariaDB: named locks, and the session's variables (set by
      // SELECT ... INTO, a write; an assignment ":=" the grammar does not
      // read, so it is unknown).
      {Kind::Mysql, "select get_lock('l', 10)", U},
      {Kind::Mysql, "SELECT RELEASE_LOCK('l')", U},
      {Kind::Mysql, "select release_all_locks()", U},
      {Kind::Mysql, "select `get_lock`('l', 1)", U},
      {Kind::Mysql, "select is_free_lock('l'), is_used_lock('l')", R},
      {Kind::Mysql, "select 1 into @x", W},
      {Kind::Mysql, "select @y := 5", U},
      {Kind::Mysql, "select a from t where (@n := @n + 1) > 0", U},
      {Kind::Mysql, "select @x, ':=' from t", R},
      {Kind::Mysql, "select 1 into outfile '/tmp/x'", W},
      {Kind::Mysql, "select a from t into outfile '/tmp/x'", W},
      // DuckDB's extensions that reach other servers; SQLite's loader.
      {Kind::Duckdb, "select * from postgres_execute('db', 'drop table t')", U},
      {Kind::Duckdb, "select postgres_attach('dbname=x')", U},
      {Kind::Duckdb, "select * from mysql_query('db', 'delete from t')", U},
      // A session marked read-only while open keeps its database writable.
      {Kind::Duckdb, "select nextval('s')", W},
      {Kind::Duckdb, "select setseed(0.5)", R},
      {Kind::Duckdb, "select * from enable_logging(storage = 'file')", U},
      {Kind::Duckdb, "from Query('select 1')", U},
      {Kind::Duckdb, "select * from checkpoint(), t as query", R},
      {Kind::Sqlite, "select load_extension('/tmp/x.so')", U},
      {Kind::Sqlite, "select fts3_tokenizer('x', x'00')", U},
      // ODBC and Flight SQL reach servers of any make: every table counts.
      {Kind::Odbc, "select dblink_exec('dbname=x', 'delete from t')", U},
      {Kind::Odbc, "select get_lock('l', 1)", U},
      {Kind::Flightsql, "select * from postgres_execute('db', 'drop table t')", U},
      // Nothing on the server is read-only for them: a sequence moves on, and
      // SQLite's optimize table analyses into the file, called or not.
      {Kind::Odbc, "select nextval('s')", W},
      {Kind::Odbc, "select a from t where SetVal('s', 5) > 0", W},
      {Kind::Flightsql, "select nextval('s')", W},
      {Kind::Odbc, "select * from pragma_optimize", W},
      {Kind::Odbc, "select * from main.\"PRAGMA_OPTIMIZE\"(65538)", W},
      {Kind::Odbc, "select s.NEXTVAL from dual", W},
      {Kind::Odbc, "select 'pragma_optimize', 'nextval' from t", R},
      {Kind::Odbc, "select Optimize(ft) from ft limit 1", W},
      // Kinds whose server the program keeps in no read-only mode.
      {Kind::Oracle, "select s.nextval from dual", W},
      {Kind::Snowflake, "select s.nextval", W},
      {Kind::Snowflake, "select system$cancel_query('x')", U},
      {Kind::Snowflake, "select SYSTEM$ABORT_SESSION(1)", U},
      {Kind::Mssql, "select * from openquery(srv, 'update t set a = 1; select 1')", U},
      {Kind::Mssql, "select * from OPENROWSET('x', 'y', 'exec p')", U},
      {Kind::Trino, "select * from table(pg.system.query(query => 'delete from t'))", U},
      {Kind::Trino, "select query from t", R},
      // Their own drivers keep the file or the transaction read-only.
      {Kind::Sqlite, "select * from pragma_optimize", R},
      {Kind::Postgres, "select nextval('s')", R},
      // A grammar without such functions reads them as any call.
      {Kind::Trino, "select pg_notify('c', 'x')", R},
      {Kind::Sqlite, "select pg_notify('c', 'x')", R},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_kind(c.kind, c.text), c.want) << c.text;
}

TEST(SqlClasses, OtherGrammars) {
  struct K {
    Kind kind;
    const char* text;
    StatementClass cls;
  };
  const K cases[] = {
      {Kind::Mysql, "REPLACE INTO t VALUES (1)", W},
      {Kind::Mysql, "SELECT `a` FROM `t` # note", R},
      {Kind::Mysql, "DELETE FROM t LIMIT 1", UW},
      {Kind::Mssql, "SELECT TOP 5 [a] FROM [t]", R},
      {Kind::Sqlite, "EXPLAIN QUERY PLAN DELETE FROM t", R},
      {Kind::Oracle, "SELECT * FROM t FETCH FIRST 5 ROWS ONLY", R},
      {Kind::Oracle, "BEGIN\n  x := 1;\nEND;", U},
      {Kind::Clickhouse, "SELECT * FROM t FINAL SETTINGS max_threads = 1", R},
      {Kind::Trino, "DROP SCHEMA s", D},
      {Kind::Duckdb, "DROP SECRET s", U},
      {Kind::Duckdb, "SELECT * EXCLUDE (a) FROM t", R},
      {Kind::Postgres, "SELECT * EXCEPT (SELECT 1)", R},
      {Kind::Postgres, "SELECT 1 EXCEPT (SELECT 1)", R},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_kind(c.kind, c.text), c.cls) << c.text;
}

// A statement after a comment or a quoted text is seen where the server
// itself sees one: a reader that ended them elsewhere would let a write
// through as part of a read.
TEST(SqlClasses, WritesBehindCommentsAndQuotesAsEachServerReadsThem) {
  struct K {
    Kind kind;
    const char* text;
    StatementClass cls;
  };
  const K cases[] = {
      // A line comment ends at a carriage return for PostgreSQL and DuckDB,
      // at a line feed only for SQLite.
      {Kind::Postgres, "SELECT 1 --x\r; DELETE FROM t", UW},
      {Kind::Duckdb, "SELECT 1 --x\r; DELETE FROM t", UW},
      {Kind::Sqlite, "SELECT 1 --x\r; DELETE FROM t", R},
      {Kind::Sqlite, "SELECT 1 --x\n; DELETE FROM t", UW},
      // Block comments nest for DuckDB, not for SQLite.
      {Kind::Duckdb, "SELECT 1 /* /* */ ; DELETE FROM t; */", R},
      {Kind::Sqlite, "SELECT 1 /* /* */ ; DELETE FROM t; /* */", UW},
      // Nor for Cassandra, whose text is read with PostgreSQL's grammar.
      {Kind::Cassandra, "/* /* */ INSERT INTO t (k) VALUES (1) -- */ SELECT * FROM t", U},
      {Kind::Cassandra, "SELECT * FROM t /* /* */", U},
      {Kind::Cassandra, "/* one */ SELECT * FROM t /* two */ /**/", R},
      // No backslash escapes in either; dollar quotes for DuckDB alone.
      {Kind::Sqlite, "SELECT 'a\\'; DELETE FROM t; --'", UW},
      {Kind::Duckdb, "SELECT 'a\\'; DELETE FROM t; --'", UW},
      {Kind::Duckdb, "SELECT E'a\\'; DELETE FROM t; --'", R},
      {Kind::Duckdb, "SELECT $$; DELETE FROM t; $$", R},
      {Kind::Sqlite, "SELECT [a;b], `c;d`, \"e;f\"; DELETE FROM t", UW},
      {Kind::Sqlite, "SELECT 'DELETE FROM t', \"drop\" FROM t", R},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_kind(c.kind, c.text), c.cls) << c.text;
}

// MySQL writes a file or variables from INTO wherever the server takes it,
// and runs or skips an executable comment by the server's version: a text
// is a read only when it is one whichever comments the server skips (a
// skipped comment ends at its first "*/", quotes inside it included).
TEST(SqlClasses, MysqlWritesThroughIntoAndSkippedExecutableComments) {
  const C cases[] = {
      {"SELECT 1 INTO OUTFILE '/tmp/x'", W},
      {"SELECT 1 FROM t LIMIT 1 INTO OUTFILE '/tmp/x'", W},
      {"SELECT 1 FROM t LIMIT 1 OFFSET 2 INTO DUMPFILE '/tmp/x'", W},
      {"(SELECT 1) INTO @v", W},
      {"SELECT 1 UNION SELECT 2 LIMIT 1 INTO @v", W},
      // Skipped by a server older than the version, or (the MariaDB-only
      // mark) by MySQL: the text is judged both ways.
      {"SELECT 1 LIMIT 1 /*!99999 , ' */ INTO OUTFILE \"/tmp/x\" -- '", W},
      {"SELECT 1 GROUP BY 1 /*M!100000 , ' */ INTO DUMPFILE \"/tmp/x\" -- '", W},
      // A comment one reading holds in a quoted text another reading meets
      // (some choices of skipped comments cannot be read at all).
      {"SELECT 1 LIMIT 1 /*!99999 ' */ /*!99999 \" */ INTO @v /*!99999 \" */ -- '", U},
      // The unversioned mark runs on every server: one reading.
      {"SELECT 1 LIMIT 1 /*! , ' */ INTO @v /*! ' */", R},
      // Six such comments are judged every way; more are no read.
      {"SELECT 1 LIMIT 1 /*!40001 */ /*!40001 */ /*!40001 */ /*!40001 */ /*!40001 */ /*!40001 */", R},
      {"SELECT 1 LIMIT 1 /*!40001 */ /*!40001 */ /*!40001 */ /*!40001 */ /*!40001 */ /*!40001 */ /*!40001 */", U},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_kind(Kind::Mysql, c.text), c.cls) << c.text;
  // A connection that may reach a MySQL server reads the comment as code too.
  for (Kind k : {Kind::Odbc, Kind::Flightsql}) {
    EXPECT_EQ(statement_kind(k, "SELECT 1 /*! INTO OUTFILE '/tmp/x' */"), U);
    EXPECT_EQ(statement_kind(k, "SELECT 1 /* INTO OUTFILE '/tmp/x' */"), R);
  }
}

// ODBC and Flight SQL may reach PostgreSQL, which ends a line comment at a
// carriage return, or MySQL and MariaDB, which read a backslash in a quoted
// text as an escape and "--" as a comment only before a blank: a text is a
// read only when it reads as one by the server that ends its quote or
// comment before the generic grammar does.
TEST(SqlClasses, ConnectionsToAnyServerReadQuotesAndCommentsAsEachServerEnds) {
  const C cases[] = {
      {"select 1 -- x\r; delete from t", UW},
      {"select 1 -- x\r , nextval('s')", W},
      {"select 'a\\'' ; delete from t; -- '", UW},
      {"select \"a\\\"; delete from t; -- \"", UW},
      {"select 1 --x; delete from t", UW},
      // A string MySQL's reading leaves open cannot be read there.
      {"select replace(p, '\\', '/') from t", U},
      // Where every server ends them alike, or one never opens them, a read stays one.
      {"select 1 -- x\r\nfrom t", R},
      {"select 1 -- x\r\n; select 2", R},
      {"select * from t where name ~ '\\d+' and b = e'a\\nb'", R},
      {"select `a` from `t` where c #>> '{x}' = 'y'", R},
      {"select 1 /* a ; b */ from t -- c", R},
  };
  for (Kind k : {Kind::Odbc, Kind::Flightsql})
    for (const auto& c : cases) EXPECT_EQ(statement_kind(k, c.text), c.cls) << c.text;
  // The server's own kind reads the text by its own grammar alone.
  EXPECT_EQ(statement_kind(Kind::Postgres, "select 'a\\'' ; delete from t; -- '"), R);
}

TEST(SqlClasses, MongoDocuments) {
  const C cases[] = {
      {"{\"find\": \"c\"}", R},
      {"{\"drop\": \"c\"}", D},
      {"{\"insert\": \"c\", \"documents\": [{}]}", W},
      {"{\"delete\": \"c\", \"deletes\": [{\"q\": {}, \"limit\": 0}]}", UW},
      {"{\"delete\": \"c\", \"deletes\": [{\"q\": {\"a\": 1}, \"limit\": 0}]}", W},
      {"{\"delete\": \"c\", \"deletes\": []}", W},
      {"{\"delete\": \"c\", \"deletes\": [5]}", UW},
      {"{\"update\": \"c\", \"updates\": [{\"u\": {\"$set\": {\"a\": 1}}}]}", UW},
      {"{\"delete\": \"c\"}", U},
      {"{\"aggregate\": \"c\", \"pipeline\": [{\"$match\": {}}]}", R},
      {"{\"aggregate\": \"c\", \"pipeline\": [{\"$match\": {}}, {\"$out\": \"x\"}]}", D},
      {"{\"aggregate\": \"c\", \"pipeline\": [{\"$merge\": {\"into\": \"x\"}}]}", W},
      {"{\"aggregate\": \"c\", \"pipeline\": [{\"$facet\": {\"a\": [{\"$out\": \"x\"}]}}]}", D},
      {"{\"aggregate\": \"c\", \"pipeline\": [{\"$\\u006fut\": \"x\"}]}", D},
      {"{\"explain\": {\"aggregate\": \"c\", \"pipeline\": [{\"$out\": \"x\"}]}}", D},
      {"{\"explain\": {\"aggregate\": \"c\", \"pipeline\": [{\"$match\": {}}]}}", R},
      {"{\"explain\": {\"find\": \"c\"}, \"verbosity\": \"executionStats\"}", R},
      // A key given twice: the server may take either.
      {"{\"aggregate\": \"c\", \"pipeline\": [], \"pipeline\": [{\"$out\": \"x\"}]}", U},
      {"{\"delete\": \"c\", \"deletes\": [{\"q\": {\"a\": 1}, \"q\": {}}]}", U},
      {"{\"aggregate\": \"c\"}", U},
      {"{\"Find\": \"c\"}", U},
      {"{\"nosuch\": 1}", U},
      {"{\"find\": \"c\"} trailing", R},
      {"{\"delete\": \"c\", \"deletes\": [{\"q\": {\"a\": 1}}]} trailing", U},
      {"{\"fi\\nd\": 1}", U},
      {"  [1]", U},
      {"", U},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_kind(Kind::Mongo, c.text), c.cls) << c.text;
}

TEST(SqlClasses, RedisLines) {
  const C cases[] = {
      {"GET k", R},
      {"SET k v", W},
      {"FLUSHALL", D},
      {"CONFIG GET maxmemory", D},
      {"SCRIPT LOAD \"return 1\"", W},
      {"CLIENT LIST", D},
      {"EVAL \"return 1\" 0", U},
      {"NOSUCH x", U},
      {"   ", U},
      {"GET", R},
      {"get mykey", R},
      {"config", R},
      // The words are those the driver sends: quotes and escapes taken off.
      {"CONFIG \"SET\" maxmemory-policy allkeys-lfu", D},
      {"SCRIPT \"FLUSH\"", D},
      {"FUNCTION \"FLUSH\"", W},
      {"CLIENT 'KILL' SKIPME yes", D},
      {"XGROUP \"DESTROY\" st grp", W},
      {"ACL \"SETUSER\" intruder on >pw ~* +@all", D},
      {"MODULE \"LOAD\" /tmp/m.so", D},
      {"CLUSTER \"RESET\"", D},
      {"CONFIG \"S\\x45T\" x y", D},
      {"\"CONFIG\" SET x y", D},
      {"\"GET\" k", R},
      // A subcommand the table does not know is not the command's own class.
      {"CONFIG NOSUCH", U},
      {"CONFIG \"SET\\x00\" x y", U},
      {"ACL NOSUCH", U},
      // A name holding the table's "|" names no command; a quote that never
      // closes sends nothing.
      {"config|set x y", U},
      {"GET \"k", U},
      // A read-only script runs the commands its arguments name.
      {"EVAL_RO \"return redis.call(unpack(ARGV))\" 0 slowlog reset", U},
      {"evalsha_ro 0123456789abcdef0123456789abcdef01234567 0", U},
      {"FCALL_RO f 0", U},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_kind(Kind::Redis, c.text), c.cls) << c.text;
}

TEST(SqlClasses, RedisTable) {
  struct E {
    const char* name;
    std::optional<StatementClass> cls;
  };
  const E cases[] = {
      {"script|load", W},
      {"script|debug", W},
      {"script|kill", D},
      {"script|flush", D},
      {"script", R},
      {"script|exists", R},
      {"function|kill", D},
      {"function|delete", W},
      {"function|flush", W},
      {"function|load", W},
      {"function|restore", W},
      {"function|list", R},
      {"publish", W},
      {"spublish", W},
      {"subscribe", R},
      {"psubscribe", R},
      {"ssubscribe", R},
      {"unsubscribe", R},
      {"punsubscribe", R},
      {"sunsubscribe", R},
      {"config", R},
      {"config|get", D},
      {"config|set", D},
      {"config|rewrite", D},
      {"config|resetstat", D},
      {"acl", R},
      {"acl|whoami", R},
      {"acl|cat", R},
      {"acl|list", D},
      {"acl|getuser", D},
      {"eval_ro", U},
      {"eval", U},
      {"pfcount", W},
      {"GET", std::nullopt},
      {"get ", std::nullopt},
      {"get|mykey", std::nullopt},
      {"", std::nullopt},
      {"zunionstore", W},
      {"acl", R},
  };
  for (const auto& c : cases) EXPECT_EQ(redis_command_class(c.name), c.cls) << c.name;
}

TEST(SqlClasses, BrokerConsole) {
  const C cases[] = {
      {"tail orders", R},       {"get orders --count 5", D},
      {"get orders --peek", R}, {"GET orders --peek", U},
      {"peek orders", U},       {"", U},
      {"  tail  ", R},          {"get orders --partition 1 --from 5", D},
  };
  for (const auto& c : cases) EXPECT_EQ(broker_command_class(c.text), c.cls) << c.text;
}

TEST(SqlClasses, MongoTableLookupIsExact) {
  EXPECT_EQ(mongo_table_class("find"), R);
  EXPECT_EQ(mongo_table_class("whatsmyuri"), R);
  EXPECT_EQ(mongo_table_class("aggregate"), R);
  EXPECT_EQ(mongo_table_class("FIND"), std::nullopt);
  EXPECT_EQ(mongo_table_class("renameCollection"), D);
}

// The names a statement calls and reads, folded as the server folds them.
TEST(StatementNames, CallsRunsOfNamesAndOperators) {
  using V = std::vector<std::vector<std::string>>;
  auto pg = statement_names(Dialect::Postgres,
                            "SELECT Public.\"My\"\"F\"(a) <~> b, t.f, lower(x) FROM s.T -- c(d)\n WHERE 'q(' = E'r'");
  EXPECT_EQ(pg.calls, (V{{"public", "My\"F"}, {"lower"}}));
  EXPECT_EQ(pg.chains, (V{{"select"}, {"a"}, {"b"}, {"t", "f"}, {"x"}, {"from"}, {"s", "t"}, {"where"}}));
  EXPECT_EQ(pg.operators, (std::vector<std::string>{"<~>", "<", "~", ">", "="}));
  EXPECT_FALSE(pg.escaped);
  EXPECT_TRUE(statement_names(Dialect::Postgres, "select U&\"my\\005ff\"()").escaped);
  // MySQL: quoted names compare without letter case.
  EXPECT_EQ(statement_names(Dialect::Mysql, "select `Db`.`F`(1)").calls, (V{{"db", "f"}}));
}

TEST(StatementNames, FunctionsActingOutsideTheTransactionByKind) {
  EXPECT_TRUE(acts_outside_transaction(Kind::Postgres, "dblink_exec"));
  EXPECT_TRUE(acts_outside_transaction(Kind::Postgres, "set_config"));
  EXPECT_FALSE(acts_outside_transaction(Kind::Postgres, "lower"));
  EXPECT_TRUE(acts_outside_transaction(Kind::Mysql, "get_lock"));
  EXPECT_FALSE(acts_outside_transaction(Kind::Mysql, "set_config"));
  EXPECT_TRUE(acts_outside_transaction(Kind::Odbc, "set_config"));
}
