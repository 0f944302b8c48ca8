// The change-of-structure commands against the test program's PostgreSQL
// cluster and a SQLite file: every change applied and found in the
// catalogue, the refusals before anything is sent, and the tree's cache.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "cutting_proxy.h"
#include "pg_fixture.h"
#include "qv/catalog/cache.h"
#include "qv/commands/ddl.h"
#include "qv/commands/tree.h"
#include "qv/driver-postgres/messages.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class DdlCommands : public PostgresStatementCommands {
 protected:
  std::shared_ptr<catalog::CatalogCache> cache;
  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    cache = std::make_shared<catalog::CatalogCache>(session::structure_reader(sessions));
    register_ddl(d, DdlServices{sessions, cache});
    register_tree(d, TreeServices{&runtime, cache, sessions});
  }
  std::string open_as(const std::string& user, const std::string& password, const std::string& access = "readWrite",
                      bool share_one = false) {
    std::string args = R"({"draft":{"name":"t","production":false,"colour":"","access":")" + access +
                       R"(","shareOneConnection":)" + (share_one ? "true" : "false") +
                       R"(,"projectId":"default","noHistory":false,)"
                       R"("kind":"postgres","host":")" +
                       pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" + pg("PGT_DATABASE") +
                       R"(","username":")" + user + R"("},"secrets":{"password":")" + password + "\"}}";
    Json saved = ok("save_connection", args);
    return open_session(saved.find("id")->as_string());
  }
  std::string open_super() { return open_as(pg("PGT_SUPERUSER"), pg("PGT_SUPERPASS")); }
  std::string open_user(const std::string& access = "readWrite", bool share_one = false) {
    return open_as(pg("PGT_USER"), pg("PGT_PASSWORD"), access, share_one);
  }
  // What psql, another client of the server, reads: the unaligned rows of
  // `query`, or "(failed)" with what it said.
  std::string psql_reads(const std::string& query) {
    auto file = folder / "psql.sql";
    std::ofstream(file) << query << ";\n";
    std::string cmd = "PGPASSWORD=" + pg("PGT_SUPERPASS") + " psql -X -q -A -t -v ON_ERROR_STOP=1 -h " +
                      pg("PGT_SOCKET_DIR") + " -p " + pg("PGT_PORT") + " -U " + pg("PGT_SUPERUSER") + " -d " +
                      pg("PGT_DATABASE") + " -f " + file.string() + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "(failed)";
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return status == 0 ? out : "(failed) " + out;
  }
  void tx(const std::string& session, const char* command) {
    ok("run_transaction", R"({"sessionId":")" + session + R"(","command":")" + command + "\"}");
  }
  // preview_ddl, or apply_ddl on a request of its own (one named for a
  // session that begins none, which is refused before it is looked at).
  shell::CallAnswer change(const char* cmd, const std::string& session, const std::string& change_json) {
    return start(cmd, change_args(cmd, session, change_json)).get();
  }
  Json change_args(const char* cmd, const std::string& session, const std::string& change_json,
                   const std::string& request = {}) {
    std::string args = R"({"sessionId":")" + session + R"(","change":)" + change_json;
    if (std::string_view(cmd) == "apply_ddl") {
      std::string id = request;
      if (id.empty()) {
        auto begun = call("begin_query", R"({"sessionId":")" + session + "\"}");
        id = begun.value.is_string() ? begun.value.as_string() : "never-begun";
      }
      args += R"(,"requestId":")" + id + "\"";
    }
    auto parsed = parse_json(args + "}");
    EXPECT_TRUE(parsed) << args;
    return parsed ? *parsed : Json::object();
  }
  // Runs statements separated by " | ", one at a time.
  void sql(const std::string& session, const std::string& text) {
    std::size_t from = 0;
    for (;;) {
      auto bar = text.find(" | ", from);
      std::string one = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
      ASSERT_TRUE(run_to_end(session, one)) << one;
      if (bar == std::string::npos) break;
      from = bar + 3;
    }
  }
  std::string server_log() {
    std::ifstream in(pg("PGT_LOG"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

struct Step {
  const char* setup;   // run before the change, when not empty
  const char* change;  // applied with apply_ddl
  const char* proof;   // a query of the catalogue answering t once the change is there
};

// Every change, in an order where each finds what it needs, each proved by
// what the catalogue says afterwards. "@TS" stands for the tablespace folder.
const Step kEveryChange[] = {
    {"", R"j({"change":"createSchema","schema":" qv_ddl "})j",
     "select count(*) = 1 from pg_namespace where nspname = 'qv_ddl'"},
    {"", R"j({"change":"commentOnSchema","schema":"qv_ddl","text":"made here"})j",
     "select obj_description('qv_ddl'::regnamespace, 'pg_namespace') = 'made here'"},
    {"",
     R"j({"change":"createTable","schema":"qv_ddl","table":"t","columns":[{"column":"id","kind":"integer","nullable":false,"primaryKey":true},{"column":"a","kind":"integer","nullable":true,"default":null,"primaryKey":false},{"column":"b","kind":"text","nullable":true,"default":"'x'::text","primaryKey":false}]})j",
     "select count(*) = 3 from pg_attribute where attrelid = 'qv_ddl.t'::regclass and attnum > 0"},
    {"",
     R"j({"change":"addColumn","schema":"qv_ddl","table":"t","column":"c","kind":"numeric(38,10)","nullable":true})j",
     "select format_type(atttypid, atttypmod) = 'numeric(38,10)' from pg_attribute where attrelid = "
     "'qv_ddl.t'::regclass and attname = 'c'"},
    {"", R"j({"change":"renameColumn","schema":"qv_ddl","table":"t","column":"c","to":"c2"})j",
     "select count(*) = 1 from pg_attribute where attrelid = 'qv_ddl.t'::regclass and attname = 'c2'"},
    {"", R"j({"change":"changeType","schema":"qv_ddl","table":"t","column":"c2","kind":"bigint"})j",
     "select atttypid = 'bigint'::regtype from pg_attribute where attrelid = 'qv_ddl.t'::regclass and attname = 'c2'"},
    {"", R"j({"change":"setDefault","schema":"qv_ddl","table":"t","column":"c2","expression":"42"})j",
     "select pg_get_expr(d.adbin, d.adrelid) = '42' from pg_attrdef d join pg_attribute a on a.attrelid = d.adrelid "
     "and "
     "a.attnum = d.adnum where d.adrelid = 'qv_ddl.t'::regclass and a.attname = 'c2'"},
    {"", R"j({"change":"dropColumn","schema":"qv_ddl","table":"t","column":"c2"})j",
     "select count(*) = 0 from pg_attribute where attrelid = 'qv_ddl.t'::regclass and attname = 'c2' and not "
     "attisdropped"},
    {"", R"j({"change":"setNullability","schema":"qv_ddl","table":"t","column":"a","nullable":false})j",
     "select attnotnull from pg_attribute where attrelid = 'qv_ddl.t'::regclass and attname = 'a'"},
    {"", R"j({"change":"addIdentity","schema":"qv_ddl","table":"t","column":"a","identity":"byDefault"})j",
     "select attidentity = 'd' from pg_attribute where attrelid = 'qv_ddl.t'::regclass and attname = 'a'"},
    {"", R"j({"change":"setIdentity","schema":"qv_ddl","table":"t","column":"a","identity":"always"})j",
     "select attidentity = 'a' from pg_attribute where attrelid = 'qv_ddl.t'::regclass and attname = 'a'"},
    {"", R"j({"change":"dropIdentity","schema":"qv_ddl","table":"t","column":"a"})j",
     "select attidentity = '' from pg_attribute where attrelid = 'qv_ddl.t'::regclass and attname = 'a'"},
    {"alter table qv_ddl.t add column g integer generated always as (id * 2) stored",
     R"j({"change":"dropGenerated","schema":"qv_ddl","table":"t","column":"g"})j",
     "select attgenerated = '' from pg_attribute where attrelid = 'qv_ddl.t'::regclass and attname = 'g'"},
    {"",
     R"j({"change":"setTableState","schema":"qv_ddl","table":"t","settings":[{"state":"logged","on":false},{"state":"rowSecurity","on":true},{"state":"rowSecurityForced","on":true}]})j",
     "select relpersistence = 'u' and relrowsecurity and relforcerowsecurity from pg_class where oid = "
     "'qv_ddl.t'::regclass"},
    {"",
     R"j({"change":"addConstraint","schema":"qv_ddl","table":"t","constraint":"ck","definition":"check (id > 0) not valid"})j",
     "select not convalidated from pg_constraint where conname = 'ck'"},
    {"", R"j({"change":"validateConstraint","schema":"qv_ddl","table":"t","constraint":"ck"})j",
     "select convalidated from pg_constraint where conname = 'ck'"},
    {"", R"j({"change":"renameConstraint","schema":"qv_ddl","table":"t","constraint":"ck","to":"ck2"})j",
     "select count(*) = 1 from pg_constraint where conname = 'ck2'"},
    {"",
     R"j({"change":"commentOnPart","schema":"qv_ddl","table":"t","name":"ck2","kind":"constraint","text":"positive"})j",
     "select obj_description(oid, 'pg_constraint') = 'positive' from pg_constraint where conname = 'ck2'"},
    {"", R"j({"change":"removeConstraint","schema":"qv_ddl","table":"t","constraint":"ck2","dependents":"refuse"})j",
     "select count(*) = 0 from pg_constraint where conname = 'ck2'"},
    {"", R"j({"change":"commentOnRelation","schema":"qv_ddl","relation":"t","kind":"table","text":"it's"})j",
     "select obj_description('qv_ddl.t'::regclass, 'pg_class') = 'it''s'"},
    {"", R"j({"change":"commentOnColumn","schema":"qv_ddl","relation":"t","column":"b","text":"a\\b"})j",
     "select col_description('qv_ddl.t'::regclass, 3) = 'a\\b'"},
    {"",
     R"j({"change":"createIndex","schema":"qv_ddl","table":"t","name":"by_note","unique":true,"method":"btree","columns":[{"column":"a","descending":true,"nullsFirst":true},{"column":"b","descending":false,"nullsFirst":false}],"include":["id"],"predicate":"b is not null"})j",
     "select indisunique and pg_get_indexdef(indexrelid) like '%(a DESC, b) INCLUDE (id) WHERE (b IS NOT NULL)' from "
     "pg_index where indexrelid = 'qv_ddl.by_note'::regclass"},
    {"", R"j({"change":"renameIndex","schema":"qv_ddl","index":"by_note","to":"by_b"})j",
     "select to_regclass('qv_ddl.by_b') is not null"},
    {"", R"j({"change":"commentOnObject","schema":"qv_ddl","name":"by_b","kind":"index","text":"i"})j",
     "select obj_description('qv_ddl.by_b'::regclass, 'pg_class') = 'i'"},
    {"", R"j({"change":"reindex","schema":"qv_ddl","index":"by_b","mode":"concurrently"})j",
     "select indisvalid from pg_index where indexrelid = 'qv_ddl.by_b'::regclass"},
    {"", R"j({"change":"removeIndex","schema":"qv_ddl","index":"by_b","dependents":"refuse"})j",
     "select to_regclass('qv_ddl.by_b') is null"},
    {"create table qv_ddl.p (k integer) partition by list (k) | create table qv_ddl.p2 (k integer)",
     R"j({"change":"createPartition","schema":"qv_ddl","table":"p","partition":"p1","bound":" for values in (1) "})j",
     "select count(*) = 1 from pg_inherits where inhparent = 'qv_ddl.p'::regclass and inhrelid = "
     "'qv_ddl.p1'::regclass"},
    {"",
     R"j({"change":"attachPartition","schema":"qv_ddl","table":"p","partition":"\"qv_ddl\".\"p2\"","bound":"for values in (2)"})j",
     "select count(*) = 2 from pg_inherits where inhparent = 'qv_ddl.p'::regclass"},
    {"",
     R"j({"change":"detachPartition","schema":"qv_ddl","table":"p","partition":"\"qv_ddl\".\"p2\"","mode":"wait"})j",
     "select count(*) = 1 from pg_inherits where inhparent = 'qv_ddl.p'::regclass"},
    {"", R"j({"change":"renameRelation","schema":"qv_ddl","relation":"p2","to":"loose"})j",
     "select to_regclass('qv_ddl.loose') is not null"},
    {"", R"j({"change":"removeRelation","schema":"qv_ddl","relation":"loose","kind":"table","dependents":"refuse"})j",
     "select to_regclass('qv_ddl.loose') is null"},
    {"create type qv_ddl.mood as enum ('sad')",
     R"j({"change":"addEnumValue","schema":"qv_ddl","name":"mood","value":"great","beside":{"after":"sad"}})j",
     "select string_agg(enumlabel, ',' order by enumsortorder) = 'sad,great' from pg_enum where enumtypid = "
     "'qv_ddl.mood'::regtype"},
    {"", R"j({"change":"renameEnumValue","schema":"qv_ddl","name":"mood","value":"sad","to":"blue"})j",
     "select string_agg(enumlabel, ',' order by enumsortorder) = 'blue,great' from pg_enum where enumtypid = "
     "'qv_ddl.mood'::regtype"},
    {"create type qv_ddl.pt as (x integer)",
     R"j({"change":"addTypeAttribute","schema":"qv_ddl","name":"pt","attribute":"y","kind":"text"})j",
     "select count(*) = 1 from pg_attribute where attrelid = (select typrelid from pg_type where oid = "
     "'qv_ddl.pt'::regtype) and attname = 'y'"},
    {"", R"j({"change":"renameTypeAttribute","schema":"qv_ddl","name":"pt","attribute":"y","to":"z"})j",
     "select count(*) = 1 from pg_attribute where attrelid = (select typrelid from pg_type where oid = "
     "'qv_ddl.pt'::regtype) and attname = 'z'"},
    {"", R"j({"change":"dropTypeAttribute","schema":"qv_ddl","name":"pt","attribute":"z"})j",
     "select count(*) = 0 from pg_attribute where attrelid = (select typrelid from pg_type where oid = "
     "'qv_ddl.pt'::regtype) and attname = 'z' and not attisdropped"},
    {"", R"j({"change":"renameType","schema":"qv_ddl","name":"pt","to":"pt2"})j",
     "select to_regtype('qv_ddl.pt2') is not null"},
    {"", R"j({"change":"removeType","schema":"qv_ddl","name":"pt2","dependents":"refuse"})j",
     "select to_regtype('qv_ddl.pt2') is null"},
    {"", R"j({"change":"createSequence","schema":"qv_ddl","sequence":"sq"})j",
     "select to_regclass('qv_ddl.sq') is not null"},
    {"",
     R"j({"change":"setSequence","schema":"qv_ddl","sequence":"sq","settings":[{"kind":"integer"},{"incrementBy":"3"},{"minValue":"5"},{"maxValue":"900"},{"startWith":"5"},{"restartWith":"7"},{"cycles":true}]})j",
     "select data_type = 'integer'::regtype and increment_by = 3 and min_value = 5 and max_value = 900 and start_value "
     "= 5 and cycle from pg_sequences where schemaname = 'qv_ddl' and sequencename = 'sq'"},
    {"create function qv_ddl.f(a integer) returns integer language sql as 'select a'",
     R"j({"change":"renameRoutine","schema":"qv_ddl","routine":"f(a integer)","to":"g"})j",
     "select to_regprocedure('qv_ddl.g(integer)') is not null"},
    {"", R"j({"change":"removeRoutine","schema":"qv_ddl","routine":"g(a integer)","dependents":"refuse"})j",
     "select to_regprocedure('qv_ddl.g(integer)') is null"},
    {"create function qv_ddl.trf() returns trigger language plpgsql as 'begin return new; end' | "
     "create trigger tr before insert on qv_ddl.t for each row execute function qv_ddl.trf()",
     R"j({"change":"renameTrigger","schema":"qv_ddl","table":"t","trigger":"tr","to":"tr2"})j",
     "select count(*) = 1 from pg_trigger where tgname = 'tr2'"},
    {"", R"j({"change":"removeTrigger","schema":"qv_ddl","table":"t","trigger":"tr2","dependents":"refuse"})j",
     "select count(*) = 0 from pg_trigger where tgname = 'tr2'"},
    // Another test of this program may have made it already (the dump's).
    {"drop extension if exists pg_trgm cascade", R"j({"change":"createExtension","extension":"pg_trgm"})j",
     "select count(*) = 1 from pg_extension where extname = 'pg_trgm'"},
    {"", R"j({"change":"setExtensionSchema","extension":"pg_trgm","schema":"qv_ddl"})j",
     "select extnamespace = 'qv_ddl'::regnamespace from pg_extension where extname = 'pg_trgm'"},
    {"", R"j({"change":"updateExtension","extension":"pg_trgm"})j",
     "select extversion = (select default_version from pg_available_extensions where name = 'pg_trgm') from "
     "pg_extension where extname = 'pg_trgm'"},
    {"", R"j({"change":"commentOnCluster","name":"pg_trgm","kind":"extension","text":"trigrams"})j",
     "select obj_description(oid, 'pg_extension') = 'trigrams' from pg_extension where extname = 'pg_trgm'"},
    {"", R"j({"change":"removeExtension","extension":"pg_trgm","dependents":"refuse"})j",
     "select count(*) = 0 from pg_extension where extname = 'pg_trgm'"},
    {"", R"j({"change":"createRole","role":"qv_ddl_r","settings":[{"attribute":"login","on":true}]})j",
     "select rolcanlogin and not rolcreatedb from pg_roles where rolname = 'qv_ddl_r'"},
    {"",
     R"j({"change":"alterRole","role":"qv_ddl_r","settings":[{"attribute":"login","on":false},{"attribute":"createDb","on":true}]})j",
     "select not rolcanlogin and rolcreatedb from pg_roles where rolname = 'qv_ddl_r'"},
    {"", R"j({"change":"renameRole","role":"qv_ddl_r","to":"qv_ddl_r2"})j",
     "select count(*) = 1 from pg_roles where rolname = 'qv_ddl_r2'"},
    {"",
     R"j({"change":"addGrant","schema":"qv_ddl","table":"t","privilege":"SELECT","role":"qv_ddl_r2","grantable":"passedOn"})j",
     "select has_table_privilege('qv_ddl_r2', 'qv_ddl.t', 'SELECT WITH GRANT OPTION')"},
    {"",
     R"j({"change":"revokeGrant","schema":"qv_ddl","table":"t","privilege":"SELECT","role":"qv_ddl_r2","revoking":"optionOnly"})j",
     "select has_table_privilege('qv_ddl_r2', 'qv_ddl.t', 'SELECT') and not has_table_privilege('qv_ddl_r2', "
     "'qv_ddl.t', 'SELECT WITH GRANT OPTION')"},
    {"revoke all on qv_ddl.t from qv_ddl_r2", R"j({"change":"removeRole","role":"qv_ddl_r2"})j",
     "select count(*) = 0 from pg_roles where rolname like 'qv_ddl_r%'"},
    {"create tablespace qv_ts location '@TS'", R"j({"change":"renameTablespace","tablespace":"qv_ts","to":"qv_ts2"})j",
     "select count(*) = 1 from pg_tablespace where spcname = 'qv_ts2'"},
    {"", R"j({"change":"removeTablespace","tablespace":"qv_ts2"})j",
     "select count(*) = 0 from pg_tablespace where spcname like 'qv_ts%'"},
    {"create extension if not exists postgres_fdw | create server qv_srv foreign data wrapper postgres_fdw",
     R"j({"change":"renameForeignServer","server":"qv_srv","to":"qv_srv2"})j",
     "select count(*) = 1 from pg_foreign_server where srvname = 'qv_srv2'"},
    {"", R"j({"change":"removeForeignServer","server":"qv_srv2","dependents":"refuse"})j",
     "select count(*) = 0 from pg_foreign_server where srvname like 'qv_srv%'"},
    {"", R"j({"change":"renameSchema","schema":"qv_ddl","to":"qv_ddl2"})j",
     "select count(*) = 1 from pg_namespace where nspname = 'qv_ddl2'"},
    {"", R"j({"change":"removeSchema","schema":"qv_ddl2","dependents":"remove"})j",
     "select count(*) = 0 from pg_namespace where nspname like 'qv_ddl%'"},
};

TEST_F(DdlCommands, EveryChangeIsAppliedAndFoundInTheCatalogue) {
  std::string session = open_super();
  ASSERT_FALSE(session.empty());
  // A folder the server's own user may write, for the tablespace.
  char folder_template[] = "/tmp/qv-ddl-ts-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  std::string ts_folder = folder_template;
  struct stat owner {};
  ASSERT_EQ(stat(pg("PGT_LOG").c_str(), &owner), 0);
  if (getuid() == 0) ASSERT_EQ(chown(ts_folder.c_str(), owner.st_uid, owner.st_gid), 0);

  std::set<std::string> tags;
  for (const auto& step : kEveryChange) {
    std::string setup = step.setup;
    if (auto at = setup.find("@TS"); at != std::string::npos) setup.replace(at, 3, ts_folder);
    if (!setup.empty()) sql(session, setup);
    tags.insert(parse_json(step.change)->find("change")->as_string());
    auto a = change("apply_ddl", session, step.change);
    ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << step.change << ": " << write_json(a.value);
    auto report = from_json<DdlReport>(a.value);
    ASSERT_TRUE(report) << write_json(a.value);
    EXPECT_EQ(report->sent, *from_json<std::vector<std::string>>(ok(
                                "preview_ddl", R"({"sessionId":")" + session + R"(","change":)" + step.change + "}")))
        << step.change;
    bool one_way = std::string(step.change).find("removeTablespace") != std::string::npos ||
                   std::string(step.change).find("concurrently") != std::string::npos;
    EXPECT_EQ(report->reversible, !one_way) << step.change;
    EXPECT_EQ(first_cell(session, step.proof), std::optional<std::string>("t")) << step.change;
  }
  EXPECT_EQ(tags.size(), 61u);
  rmdir(ts_folder.c_str());
}

TEST_F(DdlCommands, ARemovalWithDependentsIsRefusedUntilTheyMayGoToo) {
  std::string session = open_user();
  ASSERT_FALSE(session.empty());
  sql(session, "create schema qv_dep | create table qv_dep.t (a int) | create view qv_dep.v as select a from qv_dep.t");
  const std::string refuse =
      R"j({"change":"removeRelation","schema":"qv_dep","relation":"t","kind":"table","dependents":"refuse"})j";
  auto refused = change("apply_ddl", session, refuse);
  ASSERT_EQ(refused.kind, shell::CallAnswer::Kind::Error);
  EXPECT_EQ(message_of(refused),
            "cannot drop table qv_dep.t because other objects depend on it -- view qv_dep.v depends on table qv_dep.t");
  const Json* state = refused.value.find("data")->find("sqlstate");
  EXPECT_EQ(state ? write_json(*state) : "", "\"2BP01\"");
  EXPECT_EQ(first_cell(session, "select count(*) from pg_class where relnamespace = 'qv_dep'::regnamespace"), "2");

  auto removed =
      change("apply_ddl", session,
             R"j({"change":"removeRelation","schema":"qv_dep","relation":"t","kind":"table","dependents":"remove"})j");
  ASSERT_EQ(removed.kind, shell::CallAnswer::Kind::Ok) << write_json(removed.value);
  EXPECT_EQ(
      write_json(removed.value),
      R"({"sent":["drop table \"qv_dep\".\"t\" cascade"],"reversible":true,"notices":["drop cascades to view qv_dep.v"]})");
  EXPECT_EQ(first_cell(session, "select count(*) from pg_class where relnamespace = 'qv_dep'::regnamespace"), "0");
}

TEST_F(DdlCommands, RefusalsBeforeAnythingIsSent) {
  std::string session = open_user();
  ASSERT_FALSE(session.empty());
  sql(session, "create schema qv_ref | create table qv_ref.t (a int)");
  struct Case {
    std::string change;
    const char* why;
  } cases[] = {
      {R"j({"change":"renameRelation","schema":"qv_ref","relation":"never_sent_r","to":"  "})j", "this needs a name"},
      {R"j({"change":"setSequence","schema":"qv_ref","sequence":"never_sent_seq","settings":[{"incrementBy":"1e3"}]})j",
       "this needs a whole number"},
      {R"j({"change":"addColumn","schema":"qv_ref","table":"never_sent_z\u0000","column":"c","kind":"int","nullable":true})j",
       "a zero byte cannot go into a statement"},
  };
  for (const auto& c : cases)
    for (const char* cmd : {"preview_ddl", "apply_ddl"}) {
      auto a = change(cmd, session, c.change);
      EXPECT_EQ(kind_of(a), "Internal") << cmd << c.change;
      EXPECT_EQ(message_of(a), c.why) << cmd << c.change;
    }
  // The server saw none of them; it did see the statements this test sent.
  auto log = server_log();
  EXPECT_NE(log.find("create table qv_ref.t"), std::string::npos);
  EXPECT_EQ(log.find("never_sent"), std::string::npos);
}

TEST_F(DdlCommands, ASplicedSecondStatementIsRefusedByTheServer) {
  std::string session = open_user();
  ASSERT_FALSE(session.empty());
  sql(session, "create schema qv_one | create table qv_one.t (a int) | create table qv_one.victim (a int)");
  auto a = change(
      "apply_ddl", session,
      R"j({"change":"setDefault","schema":"qv_one","table":"t","column":"a","expression":"now(); drop table qv_one.victim"})j");
  ASSERT_EQ(kind_of(a), "Query") << write_json(a.value);
  EXPECT_EQ(message_of(a), "cannot insert multiple commands into a prepared statement");
  EXPECT_EQ(first_cell(session, "select to_regclass('qv_one.victim') is not null"), "t");
}

TEST_F(DdlCommands, ReadOnlyPreviewsButDoesNotApply) {
  std::string session = open_user("readOnly");
  ASSERT_FALSE(session.empty());
  const std::string add =
      R"j({"change":"addColumn","schema":"public","table":"t","column":"c","kind":"int","nullable":true})j";
  EXPECT_EQ(write_json(ok("preview_ddl", R"({"sessionId":")" + session + R"(","change":)" + add + "}")),
            R"j(["alter table \"public\".\"t\" add column \"c\" int"])j");
  auto a = change("apply_ddl", session, add);
  EXPECT_EQ(kind_of(a), "Refused");
  EXPECT_EQ(message_of(a), "this connection is marked read-only, and only statements that read are sent from it");
}

TEST_F(DdlCommands, OtherDriversCannotChangeStructure) {
  std::string path = (folder / "ddl.sqlite").string();
  chosen->remember(path);
  ok("create_database", R"({"path":")" + path + "\"}");
  std::string id = save(R"("kind":"sqlite","host":"","port":0,"username":"","database":")" + path + "\"");
  std::string session = open_session(id);
  ASSERT_FALSE(session.empty());
  for (const char* cmd : {"preview_ddl", "apply_ddl"}) {
    auto a = change(cmd, session, R"j({"change":"createSchema","schema":"s"})j");
    EXPECT_EQ(kind_of(a), "Refused") << cmd;
    EXPECT_EQ(message_of(a), "this driver cannot change the structure of a table") << cmd;
  }
}

TEST_F(DdlCommands, UnreadableChangesFailTheArgument) {
  std::string session = open_user();
  ASSERT_FALSE(session.empty());
  struct Case {
    const char* change;
    const char* why;
  } cases[] = {
      {R"j(["removeRole"])j",
       "invalid args `change` for command `preview_ddl`: invalid length 0, expected struct variant "
       "DdlChange::RemoveRole "
       "with 1 element"},
      {R"j({"change":5})j",
       "invalid args `change` for command `preview_ddl`: invalid type: integer `5`, expected variant identifier"},
      {R"j({"change":"createIndex","schema":"s","table":"t","unique":1,"columns":"a","include":[]})j",
       "invalid args `change` for command `preview_ddl`: invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& c : cases) {
    auto a = change("preview_ddl", session, c.change);
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Refusal) << c.change;
    EXPECT_EQ(a.refusal, c.why);
  }
}

TEST_F(DdlCommands, TheTreeReadsTheChangedTableAgain) {
  std::string session = open_user();
  ASSERT_FALSE(session.empty());
  sql(session, "create schema qv_tree | create table qv_tree.t (a int) | create table qv_tree.u (b int)");
  const std::string db = pg("PGT_DATABASE");
  auto columns_of = [&](const char* table) {
    return write_json(ok("tree_children", R"({"sessionId":")" + session + R"(","path":[")" + db +
                                              R"(","qv_tree","tables",")" + table + R"(","columns"]})"));
  };
  ASSERT_EQ(columns_of("t").find("\"added\""), std::string::npos);
  columns_of("u");
  auto entries = cache->collect_cached_entries(session);
  ASSERT_TRUE(entries);
  std::size_t before = entries->size();
  ASSERT_GT(before, 0u);
  // Refused by the server: the cache keeps what it had.
  auto failed = change(
      "apply_ddl", session,
      R"j({"change":"addColumn","schema":"qv_tree","table":"t","column":"added","kind":"no_such_type","nullable":true})j");
  EXPECT_EQ(kind_of(failed), "Query");
  EXPECT_EQ(cache->collect_cached_entries(session)->size(), before);

  auto a = change(
      "apply_ddl", session,
      R"j({"change":"addColumn","schema":"qv_tree","table":"t","column":"added","kind":"int","nullable":true})j");
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  EXPECT_LT(cache->collect_cached_entries(session)->size(), before);
  EXPECT_NE(columns_of("t").find("\"added\""), std::string::npos);
}

TEST_F(DdlCommands, AGrantRowNamesWhatItsRevokeTakesBack) {
  std::string session = open_super();
  ASSERT_FALSE(session.empty());
  // Dots inside the names: the row's name "qv.g.t.1" cannot be split back into them.
  sql(session,
      "create schema \"qv.g\" | create table \"qv.g\".\"t.1\" (a int) | create role qv_grantee | "
      "grant select on \"qv.g\".\"t.1\" to qv_grantee with grant option | "
      "grant insert on \"qv.g\".\"t.1\" to qv_grantee");
  const std::string db = pg("PGT_DATABASE");
  const std::vector<std::string> folder{db, "roles", "qv_grantee", "grants"};
  auto grants = [&] {
    return *from_json<std::vector<TreeNode>>(
        ok("tree_children", R"({"sessionId":")" + session + R"(","path":)" + write_json(to_json(folder)) + "}"));
  };
  auto before = grants();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].name, "qv.g.t.1");
  EXPECT_EQ(before[1].badges, std::vector<NodeBadge>{NodeBadge::Grantable});
  EXPECT_EQ(before[0].grant, (GrantHint{"qv.g", "t.1", "INSERT", "qv_grantee", ObjectPath{folder}}));
  ASSERT_TRUE(before[1].grant);
  EXPECT_EQ(before[1].grant->privilege, "SELECT");
  // Only a privilege row carries it.
  auto roles = *from_json<std::vector<TreeNode>>(
      ok("tree_children", R"({"sessionId":")" + session + R"(","path":[")" + db + R"(","roles"]})"));
  for (const auto& r : roles) EXPECT_FALSE(r.grant) << r.name;

  auto revoke = [&](const GrantHint& g, const char* revoking) {
    std::string c = R"({"change":"revokeGrant","schema":)" + write_json(to_json(g.schema)) + R"(,"table":)" +
                    write_json(to_json(g.table)) + R"(,"privilege":)" + write_json(to_json(g.privilege)) +
                    R"(,"role":)" + write_json(to_json(g.role)) + R"(,"revoking":")" + revoking + "\"}";
    auto a = change("apply_ddl", session, c);
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << c << ": " << write_json(a.value);
  };
  revoke(*before[1].grant, "optionOnly");
  // The folder read before the change is read afresh: SELECT is kept, without the right to pass it on.
  auto kept = grants();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].detail, std::optional<std::string>("SELECT"));
  EXPECT_TRUE(kept[1].badges.empty());
  revoke(*kept[1].grant, "whole");
  auto left = grants();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].detail, std::optional<std::string>("INSERT"));
  EXPECT_EQ(first_cell(session, "select has_table_privilege('qv_grantee', '\"qv.g\".\"t.1\"', 'SELECT')"), "f");
  sql(session, "drop schema \"qv.g\" cascade | drop role qv_grantee");
}

// A change made inside the transaction the person opened is part of it, as
// a statement of the console is: another client sees nothing of it before
// the commit, and a rollback takes it back with the rows written before it.
TEST_F(DdlCommands, AChangeInsideTheTransactionEndsWithIt) {
  struct Case {
    const char* verb;
    bool share_one;
    const char* seen_after;  // the schema, then the rows, as psql counts them
  } cases[] = {
      {"rollback", false, "0|0"},
      {"commit", false, "1|1"},
      {"rollback", true, "0|0"},
  };
  const std::string seen =
      "select (select count(*) from pg_namespace where nspname = 'qv_in_tx') || '|' || "
      "(select count(*) from qv_tx_rows)";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + (c.share_one ? ", one connection" : ""));
    ASSERT_EQ(psql_reads("set client_min_messages = warning; drop schema if exists qv_in_tx; "
                         "drop table if exists qv_tx_rows"),
              "");
    std::string session = open_user("readWrite", c.share_one);
    ASSERT_FALSE(session.empty());
    sql(session, "create table qv_tx_rows (a int)");
    tx(session, "begin");
    sql(session, "insert into qv_tx_rows values (1)");
    auto a = change("apply_ddl", session, R"j({"change":"createSchema","schema":"qv_in_tx"})j");
    ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
    EXPECT_TRUE(from_json<DdlReport>(a.value)->reversible);
    EXPECT_EQ(first_cell(session, "select count(*) from pg_namespace where nspname = 'qv_in_tx'"), "1");
    EXPECT_EQ(psql_reads(seen), "0|0");
    tx(session, c.verb);
    EXPECT_EQ(psql_reads(seen), c.seen_after);
  }
}

// A change the server refuses inside the transaction fails that transaction,
// as a refused statement would: the person's next statement and the exit's
// question about open work both read it so.
TEST_F(DdlCommands, AChangeRefusedInsideTheTransactionFailsIt) {
  std::string session = open_user();
  ASSERT_FALSE(session.empty());
  tx(session, "begin");
  auto a = change(
      "apply_ddl", session,
      R"j({"change":"addColumn","schema":"public","table":"qv_no_such_table","column":"c","kind":"int","nullable":true})j");
  EXPECT_EQ(kind_of(a), "Query");
  EXPECT_EQ(write_json(*ok("tx_status", R"({"sessionId":")" + session + "\"}").find("state")), "\"failed\"");
  tx(session, "rollback");
}

// Each access method makes its index from the change the dialog sends: only
// a B-tree, named or the server's default, is given the direction and the
// nulls place of its keys, which every other method refuses. psql reads
// each index back, and a manual transaction is left open by one.
TEST_F(DdlCommands, EveryIndexMethodMakesItsIndex) {
  std::string session = open_super();
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(psql_reads("set client_min_messages = warning; drop schema if exists qv_am cascade; "
                       "drop extension if exists bloom cascade"),
            "");
  sql(session,
      "create schema qv_am | create extension bloom | "
      "create table qv_am.docs (n int, title text, tags int[], span int4range, at timestamptz)");
  struct Case {
    const char* name;
    const char* method;   // JSON: a text or null
    const char* columns;  // JSON: the key columns as the dialog sends them
    const char* preview;
    const char* seen;  // pg_indexes.indexdef and pg_index.indoption, as psql reads them
  } cases[] = {
      {"qv_am_default", "null",
       R"j([{"column":"n","descending":true,"nullsFirst":true},{"column":"title","descending":false,"nullsFirst":true}])j",
       R"(create index "qv_am_default" on "qv_am"."docs" ("n" desc nulls first, "title" nulls first))",
       "CREATE INDEX qv_am_default ON qv_am.docs USING btree (n DESC, title NULLS FIRST)|3 2"},
      {"qv_am_btree", R"("btree")",
       R"j([{"column":"n","descending":true,"nullsFirst":false},{"column":"title","descending":false,"nullsFirst":false}])j",
       R"(create index "qv_am_btree" on "qv_am"."docs" using btree ("n" desc nulls last, "title" nulls last))",
       "CREATE INDEX qv_am_btree ON qv_am.docs USING btree (n DESC NULLS LAST, title)|1 0"},
      {"qv_am_gin", R"("gin")", R"j([{"column":"tags","descending":false,"nullsFirst":false}])j",
       R"(create index "qv_am_gin" on "qv_am"."docs" using gin ("tags"))",
       "CREATE INDEX qv_am_gin ON qv_am.docs USING gin (tags)|0"},
      {"qv_am_gist", R"("gist")", R"j([{"column":"span","descending":false,"nullsFirst":false}])j",
       R"(create index "qv_am_gist" on "qv_am"."docs" using gist ("span"))",
       "CREATE INDEX qv_am_gist ON qv_am.docs USING gist (span)|0"},
      {"qv_am_hash", R"("hash")", R"j([{"column":"title","descending":false,"nullsFirst":false}])j",
       R"(create index "qv_am_hash" on "qv_am"."docs" using hash ("title"))",
       "CREATE INDEX qv_am_hash ON qv_am.docs USING hash (title)|0"},
      {"qv_am_brin", R"("brin")",
       R"j([{"column":"at","descending":false,"nullsFirst":false},{"column":"n","descending":false,"nullsFirst":false}])j",
       R"(create index "qv_am_brin" on "qv_am"."docs" using brin ("at", "n"))",
       "CREATE INDEX qv_am_brin ON qv_am.docs USING brin (at, n)|0 0"},
      // A method of an extension, which this program has no list of.
      {"qv_am_bloom", R"("bloom")",
       R"j([{"column":"n","descending":false,"nullsFirst":false},{"column":"title","descending":false,"nullsFirst":false}])j",
       R"(create index "qv_am_bloom" on "qv_am"."docs" using bloom ("n", "title"))",
       "CREATE INDEX qv_am_bloom ON qv_am.docs USING bloom (n, title)|0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string made = std::string(R"j({"change":"createIndex","schema":"qv_am","table":"docs","name":")j") + c.name +
                       R"j(","unique":false,"method":)j" + c.method + R"j(,"columns":)j" + c.columns +
                       R"j(,"include":[]})j";
    EXPECT_EQ(write_json(ok("preview_ddl", R"({"sessionId":")" + session + R"(","change":)" + made + "}")),
              write_json(to_json(std::vector<std::string>{c.preview})));
    auto a = change("apply_ddl", session, made);
    ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
    EXPECT_EQ(from_json<DdlReport>(a.value)->sent, std::vector<std::string>{c.preview});
    EXPECT_EQ(psql_reads("select i.indexdef || '|' || x.indoption::text from pg_indexes i join pg_index x on "
                         "x.indexrelid = format('%I.%I', i.schemaname, i.indexname)::regclass "
                         "where i.schemaname = 'qv_am' and i.indexname = '" +
                         std::string(c.name) + "'"),
              c.seen);
  }
  // Made inside the person's transaction, the index is part of it and the
  // transaction stays open for what comes next.
  tx(session, "begin");
  auto a = change(
      "apply_ddl", session,
      R"j({"change":"createIndex","schema":"qv_am","table":"docs","name":"qv_am_in_tx","unique":false,"method":"gin","columns":[{"column":"tags","descending":false,"nullsFirst":false}],"include":[]})j");
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  EXPECT_EQ(write_json(*ok("tx_status", R"({"sessionId":")" + session + "\"}").find("state")), "\"open\"");
  tx(session, "commit");
  EXPECT_EQ(psql_reads("select indexdef from pg_indexes where indexname = 'qv_am_in_tx'"),
            "CREATE INDEX qv_am_in_tx ON qv_am.docs USING gin (tags)");
  sql(session, "drop schema qv_am cascade | drop extension bloom");
}

// A change the server will not run inside a transaction block is not sent
// into the person's open transaction, where its refusal would fail the
// transaction and take the work before it with it.
TEST_F(DdlCommands, AOneWayChangeLeavesTheOpenTransactionAsItWas) {
  std::string session = open_user();
  ASSERT_FALSE(session.empty());
  sql(session,
      "create table qv_one_way (a int) | create index qv_one_way_a on qv_one_way (a) | "
      "create table qv_one_way_p (k int) partition by list (k) | "
      "create table qv_one_way_p1 partition of qv_one_way_p for values in (1)");
  const char* one_way[] = {
      R"j({"change":"reindex","schema":"public","index":"qv_one_way_a","mode":"concurrently"})j",
      R"j({"change":"detachPartition","schema":"public","table":"qv_one_way_p","partition":"\"public\".\"qv_one_way_p1\"","mode":"concurrently"})j",
      R"j({"change":"removeTablespace","tablespace":"qv_never_made"})j",
  };
  tx(session, "begin");
  sql(session, "insert into qv_one_way values (1)");
  for (const char* c : one_way) {
    auto a = change("apply_ddl", session, c);
    EXPECT_EQ(kind_of(a), "Refused") << c << ": " << write_json(a.value);
    EXPECT_EQ(message_of(a), driver::postgres::kOneWayChangeInTransaction) << c;
    EXPECT_EQ(write_json(*ok("tx_status", R"({"sessionId":")" + session + "\"}").find("state")), "\"open\"") << c;
  }
  tx(session, "commit");
  EXPECT_EQ(psql_reads("select count(*) from qv_one_way"), "1");
  // Outside a transaction the same change runs, and says it cannot be taken back.
  auto a = change("apply_ddl", session, one_way[0]);
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  EXPECT_FALSE(from_json<DdlReport>(a.value)->reversible);
  sql(session, "drop table qv_one_way, qv_one_way_p");
}

// Extensions land and unqualified names resolve where the console's
// statements would have them: the first schema of the person's own path.
TEST_F(DdlCommands, AChangeLandsAndResolvesAsAConsoleStatementDoes) {
  std::string session = open_user();
  ASSERT_FALSE(session.empty());
  // Another test of this program may have made it, under another owner.
  ASSERT_EQ(psql_reads("set client_min_messages = warning; drop extension if exists citext cascade"), "");
  struct Case {
    const char* setup;  // run before the change, when not empty
    const char* change;
    const char* proof;  // read by psql afterwards
    const char* seen;
  } cases[] = {
      {"", R"j({"change":"createExtension","extension":"citext"})j",
       "select extnamespace::regnamespace from pg_extension where extname = 'citext'", "public"},
      {"create type public.qv_mood as enum ('sad', 'glad')",
       R"j({"change":"createTable","schema":"public","table":"qv_moods","columns":[{"column":"m","kind":"qv_mood","nullable":true,"default":null,"primaryKey":false}]})j",
       "select format_type(atttypid, atttypmod) from pg_attribute where attrelid = 'public.qv_moods'::regclass and "
       "attname = 'm'",
       "qv_mood"},
      {"create function public.qv_glad() returns qv_mood language sql as 'select ''glad''::qv_mood'",
       R"j({"change":"setDefault","schema":"public","table":"qv_moods","column":"m","expression":"qv_glad()"})j",
       "select pg_get_expr(adbin, adrelid) from pg_attrdef where adrelid = 'public.qv_moods'::regclass", "qv_glad()"},
      // The text as the preview showed it: a backslash is a backslash, however
      // the person's own session reads strings.
      {"set standard_conforming_strings = off",
       R"j({"change":"createTable","schema":"public","table":"qv_notes","columns":[{"column":"note","kind":"text","nullable":true,"default":"'a\\b'","primaryKey":false}]})j",
       "select pg_get_expr(adbin, adrelid) from pg_attrdef where adrelid = 'public.qv_notes'::regclass",
       "'a\\b'::text"},
  };
  for (const auto& c : cases) {
    if (*c.setup) sql(session, c.setup);
    auto a = change("apply_ddl", session, c.change);
    ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << c.change << ": " << write_json(a.value);
    EXPECT_EQ(psql_reads(c.proof), c.seen) << c.change;
  }
  sql(session, "drop table qv_moods, qv_notes | drop function qv_glad() | drop type qv_mood | drop extension citext");
}

TEST_F(DdlCommands, AChangeThatWentThroughIsAnsweredWhenTheCacheCannotForget) {
  std::string session = open_user();
  ASSERT_FALSE(session.empty());
  sql(session, "create schema qv_unforgetting | create table qv_unforgetting.t (a int)");
  EXPECT_THROW(cache->run_locked_for_test([] { throw std::runtime_error("poisons the cache"); }), std::runtime_error);
  auto a = change(
      "apply_ddl", session,
      R"j({"change":"addColumn","schema":"qv_unforgetting","table":"t","column":"added","kind":"int","nullable":true})j");
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  sql(session, "select added from qv_unforgetting.t");
}

// A change of structure behind a lock another session holds (ACCESS
// EXCLUSIVE, taken in that session's open transaction). The sessions run on
// a fake clock, so the moment a stop waits for the server's own answer passes
// only when the test moves it: whatever answers the stop inside it is the
// server. psql, another client, reads what landed.
class DdlBehindALock : public DdlCommands {
 protected:
  DdlBehindALock() { registry_clock = std::make_unique<rt::FakeClock>(); }
  void SetUp() override {
    DdlCommands::SetUp();
    if (IsSkipped()) return;
    holder = open_user();
    ASSERT_FALSE(holder.empty());
    sql(holder, "drop table if exists qv_locked | create table qv_locked (a int)");
  }
  // A test that fails part way lets go too, so that what waits behind the
  // lock ends before the sessions close.
  void TearDown() override {
    if (holding) let_go();
    DdlCommands::TearDown();
  }
  void hold_lock() {
    tx(holder, "begin");
    sql(holder, "lock table qv_locked in access exclusive mode");
    holding = true;
  }
  void let_go() {
    holding = false;
    tx(holder, "rollback");
  }
  // apply_ddl adding the column on a request of its own, not waited for.
  PendingCall add_column(const std::string& session, const std::string& column) {
    const std::string request = begin(session);
    PendingCall p = start("apply_ddl", change_args("apply_ddl", session,
                                                   R"j({"change":"addColumn","schema":"public","table":"qv_locked",)j"
                                                   R"j("column":")j" +
                                                       column + R"j(","kind":"int","nullable":true})j",
                                                   request));
    p.request = request;
    return p;
  }
  // The server shows the change waiting for the lock.
  bool seen_waiting() {
    return until([&] {
      return psql_reads(
                 "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and "
                 "query like 'alter table%qv_locked%'") == "1";
    });
  }
  std::string columns() {
    return psql_reads(
        "select string_agg(attname, ',' order by attnum) from pg_attribute where attrelid = "
        "'public.qv_locked'::regclass and attnum > 0 and not attisdropped");
  }
  // The backends of this program's sessions, by process id.
  std::set<std::string> backends() {
    std::set<std::string> out;
    std::stringstream rows(psql_reads("select pid from pg_stat_activity where application_name like 'quorvantel %'"));
    for (std::string pid; std::getline(rows, pid);)
      if (!pid.empty()) out.insert(pid);
    return out;
  }
  Json stopped_args(const std::string& session, const std::string& request) {
    return parse_json(R"({"sessionId":")" + session + R"(","requestId":")" + request + "\"}").value();
  }
  std::string holder;
  bool holding = false;
};

// Stopped while it waits for the lock: the server stops it (57014) within
// the moment the stop waits, so the change answers Cancelled without being
// left running. Once the holder lets go nothing of it lands, and the
// session's connection takes the next statement.
TEST_F(DdlBehindALock, AChangeStoppedWhileItWaitsForALockNeverLands) {
  const std::string session = open_user();
  ASSERT_FALSE(session.empty());
  hold_lock();
  PendingCall waiting = add_column(session, "never_stopped");
  ASSERT_TRUE(seen_waiting());
  cancel(waiting.request);
  ASSERT_TRUE(waiting.answers());
  EXPECT_EQ(kind_of(waiting.get()), "Cancelled") << write_json(waiting.get().value);
  auto told = start("wait_stopped_statement", stopped_args(session, waiting.request));
  ASSERT_TRUE(told.answers());
  EXPECT_FALSE(ran_on(told.get())) << "the server's own answer, not the stop's moment passing: "
                                   << write_json(told.get().value);
  let_go();
  EXPECT_EQ(columns(), "a");
  EXPECT_EQ(first_cell(session, "select count(*) from qv_locked"), std::optional<std::string>("0"));
}

// Closed instead: the change never lands afterwards. Its request answers,
// the session's server sessions end (the one the change waited in too), and
// only then does the holder let go. On a session of one connection the
// close ends it through a short connection of its own.
TEST_F(DdlBehindALock, AChangeWaitingForALockEndsWithItsSession) {
  for (bool one_socket : {false, true}) {
    SCOPED_TRACE(one_socket ? "one socket" : "two sockets");
    const auto before = backends();
    const std::string session = open_user("readWrite", one_socket);
    ASSERT_FALSE(session.empty());
    std::set<std::string> own;
    for (const auto& pid : backends())
      if (!before.contains(pid)) own.insert(pid);
    ASSERT_EQ(own.size(), one_socket ? 1u : 2u) << "the session's working and catalogue connections";
    hold_lock();
    const std::string column = one_socket ? "never_closed_one" : "never_closed_two";
    PendingCall waiting = add_column(session, column);
    ASSERT_TRUE(seen_waiting());
    PendingCall closing = start("close_session", parse_json(R"({"sessionId":")" + session + "\"}").value());
    ASSERT_TRUE(closing.answers()) << "the close waits behind the change";
    ASSERT_TRUE(waiting.answers());
    EXPECT_EQ(kind_of(waiting.get()), "Cancelled") << write_json(waiting.get().value);
    EXPECT_TRUE(until([&] {
      auto now = backends();
      return std::none_of(own.begin(), own.end(), [&](const std::string& pid) { return now.contains(pid); });
    })) << "a backend of the closed session still runs";
    let_go();
    EXPECT_EQ(columns(), "a");
  }
}

// Through a proxy that swallows the cancel, the server never hears of the
// stop. A change it makes within the stop's moment (the holder lets go
// then) answers with its report, never as cancelled; one it makes only after
// the moment has passed answers Cancelled, runs on on its connection, and is
// told once it lands, the tree reading the table afresh.
TEST_F(DdlBehindALock, AChangeTheServerMakesAfterTheStopIsToldAsMade) {
  pgtest::CuttingProxy proxy(pg("PGT_HOST"), static_cast<std::uint16_t>(std::stoi(pg("PGT_PORT"))),
                             pgtest::CuttingProxy::Cut::Never, false, true);
  const std::string connection = save_pg_at("127.0.0.1", std::to_string(proxy.port()));
  const std::string db = pg("PGT_DATABASE");
  auto tree_columns = [&](const std::string& session) {
    return write_json(ok("tree_children", R"({"sessionId":")" + session + R"(","path":[")" + db +
                                              R"(","public","tables","qv_locked","columns"]})"));
  };
  {
    SCOPED_TRACE("made within the stop's moment");
    const std::string session = open_session(connection);
    ASSERT_FALSE(session.empty());
    hold_lock();
    PendingCall waiting = add_column(session, "made_in_moment");
    ASSERT_TRUE(seen_waiting());
    cancel(waiting.request);
    ASSERT_TRUE(until([&] { return proxy.swallowed() >= 1; })) << "the cancel went out and was swallowed";
    let_go();
    ASSERT_TRUE(waiting.answers());
    ASSERT_EQ(waiting.get().kind, shell::CallAnswer::Kind::Ok) << write_json(waiting.get().value);
    EXPECT_EQ(write_json(waiting.get().value),
              R"({"sent":["alter table \"public\".\"qv_locked\" add column \"made_in_moment\" int"],)"
              R"("reversible":true,"notices":[]})");
    EXPECT_EQ(columns(), "a,made_in_moment");
  }
  {
    SCOPED_TRACE("made after the moment");
    const std::string session = open_session(connection);
    ASSERT_FALSE(session.empty());
    ASSERT_EQ(tree_columns(session).find("made_late"), std::string::npos);
    ASSERT_TRUE(until([&] { return registry_clock->sleepers() == 0; })) << "the first stop's moment let its clock go";
    hold_lock();
    PendingCall waiting = add_column(session, "made_late");
    ASSERT_TRUE(seen_waiting());
    cancel(waiting.request);
    ASSERT_TRUE(until([&] { return proxy.swallowed() >= 2; })) << "the cancel went out and was swallowed";
    ASSERT_TRUE(registry_clock->wait_for_sleepers(1)) << "the stop's moment";
    registry_clock->advance(session::kStopGrace);
    ASSERT_TRUE(waiting.answers());
    EXPECT_EQ(kind_of(waiting.get()), "Cancelled") << write_json(waiting.get().value);
    auto told = start("wait_stopped_statement", stopped_args(session, waiting.request));
    let_go();
    ASSERT_TRUE(told.answers());
    EXPECT_TRUE(ran_on(told.get())) << write_json(told.get().value);
    EXPECT_EQ(end_of(told.get()), "finished") << write_json(told.get().value);
    EXPECT_EQ(columns(), "a,made_in_moment,made_late");
    EXPECT_NE(tree_columns(session).find("made_late"), std::string::npos) << "the tree forgot the table";
  }
}

}  // namespace
