// Comparing two schemas of the test cluster through the commands, on two
// sessions of their own connections: the differences in their order, the
// script rendered for the right schema and run there, and a PostgreSQL
// schema against a SQLite database.
#include <cstdio>
#include <fstream>

#include "pg_fixture.h"
#include "qv/commands/compare.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class CompareCommands : public PostgresStatementCommands {
 protected:
  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    register_compare(d, sessions);
  }
  static std::string sides(const std::string& left, const std::string& left_path, const std::string& right,
                           const std::string& right_path) {
    return R"({"leftSession":")" + left + R"(","leftPath":)" + left_path + R"(,"rightSession":")" + right +
           R"(","rightPath":)" + right_path + "}";
  }
  std::string schema_path(const std::string& schema) {
    return R"([")" + pg("PGT_DATABASE") + R"(",")" + schema + R"("])";
  }
  // Runs `script` on the test database with psql, stopping at the first
  // error; answers psql's exit status and what it printed.
  std::pair<int, std::string> psql_runs(const std::string& script) {
    auto file = folder / "script.sql";
    std::ofstream(file) << script;
    std::string psql = "PGPASSWORD=" + pg("PGT_PASSWORD") + " psql -X -q -A -t -v ON_ERROR_STOP=1 -h " +
                       pg("PGT_HOST") + " -p " + pg("PGT_PORT") + " -U " + pg("PGT_USER") + " -d " +
                       pg("PGT_DATABASE") + " -f " + file.string() + " 2>&1";
    std::string out;
    FILE* p = popen(psql.c_str(), "r");
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    return {pclose(p), out};
  }
  std::string script_text(const Json& script) {
    std::string text;
    for (const auto& st : script.find("statements")->as_array()) text += st.as_string() + ";\n";
    return text;
  }
  static std::string lines(const Json& list) {
    std::string s;
    if (list.is_array())
      for (const auto& e : list.as_array()) s += write_json(e) + "\n";
    return s;
  }
};

// Left and right differ by a column type, nullability and default, a column
// on each side only, an index on each side only, a table on each side only,
// and a view on the right only. `k` stands alike on both sides once the left's
// dropped column is gone: a position counts the columns that stand, so it
// shows no difference.
const char* const kTwoSchemas[] = {
    "drop schema if exists cmp_l cascade",
    "drop schema if exists cmp_r cascade",
    "create schema cmp_l",
    "create schema cmp_r",
    "create table cmp_l.t (id integer not null, a integer, b text default 'x', c integer, gone integer, only_l "
    "integer)",
    "alter table cmp_l.t drop column gone",
    "create index t_l_idx on cmp_l.t (a)",
    "create table cmp_l.lonely (x integer default 1, y text not null)",
    "create table cmp_r.t (id integer not null, a bigint, b text, c integer not null, only_r integer)",
    "create index t_r_idx on cmp_r.t (c)",
    "create table cmp_r.stray (z integer)",
    "create view cmp_r.v as select 1 as one",
    "create table cmp_l.k (p integer, q integer, r integer)",
    "alter table cmp_l.k drop column q",
    "create table cmp_r.k (p integer, r integer)",
};

TEST_F(CompareCommands, TwoSchemasOfOneDatabaseAndTheScriptThatJoinsThem) {
  std::string left = open_pg();
  std::string right = open_pg();
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  for (const char* s : kTwoSchemas) run_sql(left, s);
  std::string args = sides(left, schema_path("cmp_l"), right, schema_path("cmp_r"));

  EXPECT_EQ(lines(ok("compare_schemas", args)),
            "{\"kind\":\"tableOnly\",\"side\":\"left\",\"table\":\"lonely\"}\n"
            "{\"kind\":\"tableOnly\",\"side\":\"right\",\"table\":\"stray\"}\n"
            "{\"kind\":\"tableOnly\",\"side\":\"right\",\"table\":\"v\"}\n"
            "{\"kind\":\"columnOnly\",\"side\":\"left\",\"table\":\"t\",\"column\":\"only_l\"}\n"
            "{\"kind\":\"columnOnly\",\"side\":\"right\",\"table\":\"t\",\"column\":\"only_r\"}\n"
            "{\"kind\":\"typeDiffers\",\"table\":\"t\",\"column\":\"a\",\"left\":\"integer\",\"right\":\"bigint\"}\n"
            "{\"kind\":\"defaultDiffers\",\"table\":\"t\",\"column\":\"b\",\"left\":\"'x'::text\",\"right\":null}\n"
            "{\"kind\":\"nullabilityDiffers\",\"table\":\"t\",\"column\":\"c\",\"left\":true,\"right\":false}\n"
            "{\"kind\":\"indexOnly\",\"side\":\"left\",\"table\":\"t\",\"index\":\"t_l_idx\"}\n"
            "{\"kind\":\"indexOnly\",\"side\":\"right\",\"table\":\"t\",\"index\":\"t_r_idx\"}\n");

  Json script = ok("compare_script", args);
  const Json* statements = script.find("statements");
  ASSERT_TRUE(statements && statements->is_array());
  EXPECT_EQ(lines(*script.find("unwritable")),
            "{\"kind\":\"notDropped\",\"relation\":\"stray\"}\n{\"kind\":\"notDropped\",\"relation\":\"v\"}\n");
  const auto& list = statements->as_array();
  ASSERT_GE(list.size(), 7u);
  for (const auto& s : list) {
    EXPECT_NE(s.as_string().find("cmp_r"), std::string::npos) << s.as_string();
    EXPECT_EQ(s.as_string().find("cmp_l"), std::string::npos) << s.as_string();
  }
  // The new index comes last, after the removal of the right-only one.
  EXPECT_NE(list.back().as_string().find("t_l_idx"), std::string::npos) << list.back().as_string();
  EXPECT_NE(list[list.size() - 2].as_string().find("t_r_idx"), std::string::npos);

  for (const auto& s : list) run_sql(right, s.as_string());
  EXPECT_EQ(lines(ok("compare_schemas", args)),
            "{\"kind\":\"tableOnly\",\"side\":\"right\",\"table\":\"stray\"}\n"
            "{\"kind\":\"tableOnly\",\"side\":\"right\",\"table\":\"v\"}\n");
  Json again = ok("compare_script", args);
  EXPECT_EQ(
      write_json(again),
      R"({"statements":[],"unwritable":[{"kind":"notDropped","relation":"stray"},{"kind":"notDropped","relation":"v"}]})");
}

// Tables the right lacks come over with their keys (one column, two
// columns) and their own indexes; a check constraint is named as
// unwritable. Run on the right, the script leaves nothing to write, and
// the key's index is never made a second time.
TEST_F(CompareCommands, TheScriptMakesTheSchemasEqual) {
  std::string left = open_pg();
  std::string right = open_pg();
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  for (const char* s :
       {"drop schema if exists cmp_kl cascade", "drop schema if exists cmp_kr cascade", "create schema cmp_kl",
        "create schema cmp_kr",
        "create table cmp_kl.orders (id integer primary key, code text not null, qty integer default 1)",
        "create index orders_code_idx on cmp_kl.orders (code)",
        "create table cmp_kl.lines (order_id integer, line integer, note text, primary key (order_id, line))",
        "create table cmp_kl.checked (n integer constraint checked_n_positive check (n > 0))"})
    run_sql(left, s);
  std::string args = sides(left, schema_path("cmp_kl"), right, schema_path("cmp_kr"));
  Json script = ok("compare_script", args);
  EXPECT_EQ(lines(*script.find("unwritable")),
            "{\"kind\":\"constraintOnly\",\"table\":\"checked\",\"constraint\":\"checked_n_positive\"}\n");
  const Json* statements = script.find("statements");
  ASSERT_TRUE(statements && statements->is_array());
  for (const auto& st : statements->as_array()) run_sql(right, st.as_string());

  EXPECT_EQ(lines(ok("compare_schemas", args)),
            "{\"kind\":\"constraintOnly\",\"side\":\"left\",\"table\":\"checked\",\"constraint\":"
            "\"checked_n_positive\"}\n");
  EXPECT_EQ(
      write_json(ok("compare_script", args)),
      R"({"statements":[],"unwritable":[{"kind":"constraintOnly","table":"checked","constraint":"checked_n_positive"}]})");
  EXPECT_EQ(first_cell(right,
                       "select string_agg(conname || ':' || pg_get_constraintdef(oid), ' ' order by conname) "
                       "from pg_constraint where connamespace = 'cmp_kr'::regnamespace"),
            "lines_pkey:PRIMARY KEY (order_id, line) orders_pkey:PRIMARY KEY (id)");
  // Without the check on the left, the two are equal.
  run_sql(left, "alter table cmp_kl.checked drop constraint checked_n_positive");
  EXPECT_EQ(write_json(ok("compare_schemas", args)), "[]");
  EXPECT_EQ(write_json(ok("compare_script", args)), R"({"statements":[],"unwritable":[]})");
}

// shop and shop2 each count their rows on sequences of their own: the
// defaults that name them differ only in their schemas and are not listed,
// a table shop2 lacks is made with a sequence of shop2's own, and a view
// only shop holds is named as unwritable. The script run by psql leaves
// shop2 drawing on shop2's sequences alone.
TEST_F(CompareCommands, SerialColumnsKeepToTheirOwnSchemasSequences) {
  std::string left = open_pg();
  std::string right = open_pg();
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  for (const char* s :
       {"drop schema if exists shop cascade", "drop schema if exists shop2 cascade", "create schema shop",
        "create schema shop2", "create table shop.address (id serial primary key, street text)",
        "create table shop.orders (id bigserial primary key, address_id integer)",
        "create view shop.streets as select street from shop.address",
        "create table shop2.address (id serial primary key, street text)"})
    run_sql(left, s);
  std::string args = sides(left, schema_path("shop"), right, schema_path("shop2"));
  EXPECT_EQ(lines(ok("compare_schemas", args)),
            "{\"kind\":\"tableOnly\",\"side\":\"left\",\"table\":\"orders\"}\n"
            "{\"kind\":\"tableOnly\",\"side\":\"left\",\"table\":\"streets\"}\n");
  Json script = ok("compare_script", args);
  EXPECT_EQ(lines(*script.find("unwritable")),
            "{\"kind\":\"notCreated\",\"relation\":\"streets\",\"node\":\"view\"}\n");
  std::string text;
  for (const auto& st : script.find("statements")->as_array()) text += st.as_string() + ";\n";
  EXPECT_EQ(text.find("shop."), std::string::npos) << text;
  EXPECT_NE(text.find("create sequence \"shop2\".\"orders_id_seq\""), std::string::npos) << text;

  // psql runs the script on shop2, then each schema counts on its own.
  auto file = folder / "shop2.sql";
  std::ofstream(file) << text;
  std::string psql = "PGPASSWORD=" + pg("PGT_PASSWORD") + " psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + pg("PGT_HOST") +
                     " -p " + pg("PGT_PORT") + " -U " + pg("PGT_USER") + " -d " + pg("PGT_DATABASE");
  auto run = [&](const std::string& how) {
    std::string out;
    FILE* p = popen((psql + " " + how + " 2>&1").c_str(), "r");
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << how << ": " << out;
    return out;
  };
  run("-f " + file.string());
  run("-c \"insert into shop.orders (address_id) select 1 from generate_series(1, 5)\"");
  EXPECT_EQ(run("-c \"insert into shop2.orders (address_id) values (1) returning id\""), "1\n");
  EXPECT_EQ(run("-c \"select pg_get_expr(adbin, adrelid) from pg_attrdef where adrelid = 'shop2.orders'::regclass\""),
            "nextval('shop2.orders_id_seq'::regclass)\n");
  EXPECT_EQ(run("-c \"select last_value from shop.orders_id_seq\""), "5\n");
  EXPECT_EQ(lines(ok("compare_schemas", args)), "{\"kind\":\"tableOnly\",\"side\":\"left\",\"table\":\"streets\"}\n");
}

// Changes a person meets between two copies of one schema, the target
// holding rows: a column the target lacks (its name quoted), a
// unique constraint only the target holds, a column widened, a column only
// the target holds with indexes over it. psql runs the
// script on the target and stops at the first error; compared again, only
// what the script listed as unwritable still differs, and no row is lost.
TEST_F(CompareCommands, TheScriptRunByPsqlConvergesOnATargetWithRows) {
  std::string left = open_pg();
  std::string right = open_pg();
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  for (const char* s : {
           "drop schema if exists cmp_rl cascade",
           "drop schema if exists cmp_rr cascade",
           "create schema cmp_rl",
           "create schema cmp_rr",
           "create table cmp_rl.item (id integer not null, qty bigint, note text, "
           "status text, \"Mixed Case\" integer)",
           "create table cmp_rr.item (id integer not null, qty integer, note text, old_code text, "
           "constraint item_note_key unique (note))",
           "create index item_old_code_idx on cmp_rr.item (old_code)",
           "create index item_qty_old_code_idx on cmp_rr.item (qty, old_code)",
           "insert into cmp_rr.item (id, qty, note) values (1, 2, 'a'), (2, 3, 'b')",
       })
    run_sql(left, s);
  std::string args = sides(left, schema_path("cmp_rl"), right, schema_path("cmp_rr"));
  Json script = ok("compare_script", args);
  EXPECT_EQ(lines(*script.find("unwritable")),
            "{\"kind\":\"constraintOnly\",\"table\":\"item\",\"constraint\":\"item_note_key\"}\n");
  std::string text = script_text(script);
  auto [status, said] = psql_runs(text);
  EXPECT_EQ(status, 0) << text << said;

  // The unique constraint's own index stays with it.
  EXPECT_EQ(lines(ok("compare_schemas", args)),
            "{\"kind\":\"indexOnly\",\"side\":\"right\",\"table\":\"item\",\"index\":\"item_note_key\"}\n"
            "{\"kind\":\"constraintOnly\",\"side\":\"right\",\"table\":\"item\",\"constraint\":\"item_note_key\"}\n");
  EXPECT_EQ(write_json(*ok("compare_script", args).find("statements")), "[]");
  EXPECT_EQ(first_cell(right, "select string_agg(id || ':' || qty || ':' || note, ' ' order by id) from cmp_rr.item"),
            "1:2:a 2:3:b");
}

TEST_F(CompareCommands, ASchemaComparedWithItselfAndWithNothing) {
  std::string s = open_pg();
  run_sql(s, "drop schema if exists cmp_same cascade");
  run_sql(s, "create schema cmp_same");
  run_sql(s, "create table cmp_same.t (a integer)");
  std::string same = schema_path("cmp_same");
  EXPECT_EQ(write_json(ok("compare_schemas", sides(s, same, s, same))), "[]");
  auto missing = call("compare_schemas", sides(s, same, "no-such-session", same));
  EXPECT_EQ(message_of(missing), "no session with id no-such-session");
  auto bad = call("compare_schemas", R"({"leftSession":")" + s + R"(","leftPath":[]})");
  EXPECT_EQ(bad.kind, shell::CallAnswer::Kind::Refusal);
}

TEST_F(CompareCommands, APostgresSchemaAgainstASqliteDatabase) {
  std::string pg_session = open_pg();
  run_sql(pg_session, "drop schema if exists cmp_x cascade");
  run_sql(pg_session, "create schema cmp_x");
  run_sql(pg_session, "create table cmp_x.t (id integer, name varchar(20))");
  std::string path = (folder / "compare.sqlite").string();
  chosen->remember(path);
  ok("create_database", R"({"path":")" + path + "\"}");
  std::string lite =
      open_session(save(R"("kind":"sqlite","host":"","port":0,"database":")" + path + R"(","username":"")"));
  ASSERT_FALSE(lite.empty());
  run_sql(lite, "create table t (id INTEGER, name VARCHAR(20))");

  std::string args = sides(pg_session, schema_path("cmp_x"), lite, R"(["main"])");
  EXPECT_EQ(lines(ok("compare_schemas", args)),
            "{\"kind\":\"typeDiffers\",\"table\":\"t\",\"column\":\"id\",\"left\":\"integer\",\"right\":\"INTEGER\"}\n"
            "{\"kind\":\"typeDiffers\",\"table\":\"t\",\"column\":\"name\",\"left\":\"character "
            "varying(20)\",\"right\":\"VARCHAR(20)\"}\n");
  auto refused = call("compare_script", args);
  EXPECT_EQ(message_of(refused), "this driver cannot change the structure of a table");
  // Towards PostgreSQL the SQLite spellings are handed over as they are.
  Json back = ok("compare_script", sides(lite, R"(["main"])", pg_session, schema_path("cmp_x")));
  EXPECT_EQ(write_json(*back.find("statements")).find("VARCHAR(20)") != std::string::npos, true) << write_json(back);
}

}  // namespace

// Each schema has an enumeration of its own under one name. Its columns
// are spelled with the schema's name, yet the two are alike; a table and a
// column the target lacks are made on the target's own type, so that psql
// runs the script and nothing of the target depends on the source.
TEST_F(CompareCommands, TypesOfTheSchemasOwnKeepToTheirOwnSchema) {
  std::string left = open_pg();
  std::string right = open_pg();
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  for (const char* s : {
           "drop schema if exists cmp_tl cascade",
           "drop schema if exists cmp_tr cascade",
           "create schema cmp_tl",
           "create schema cmp_tr",
           "create type cmp_tl.mood as enum ('calm', 'cross')",
           "create type cmp_tr.mood as enum ('calm', 'cross')",
           "create table cmp_tl.t (m cmp_tl.mood, n cmp_tl.mood[], o cmp_tl.mood)",
           "create table cmp_tr.t (m cmp_tr.mood, n cmp_tr.mood[])",
           "insert into cmp_tr.t values ('calm', '{cross}')",
           "create table cmp_tl.u (m cmp_tl.mood default 'calm')",
       })
    run_sql(left, s);
  std::string args = sides(left, schema_path("cmp_tl"), right, schema_path("cmp_tr"));
  EXPECT_EQ(lines(ok("compare_schemas", args)),
            "{\"kind\":\"tableOnly\",\"side\":\"left\",\"table\":\"u\"}\n"
            "{\"kind\":\"columnOnly\",\"side\":\"left\",\"table\":\"t\",\"column\":\"o\"}\n");
  std::string text = script_text(ok("compare_script", args));
  auto [status, said] = psql_runs(text);
  EXPECT_EQ(status, 0) << text << said;

  EXPECT_EQ(write_json(ok("compare_schemas", args)), "[]");
  EXPECT_EQ(first_cell(right,
                       "select count(*) from pg_attribute a join pg_class c on c.oid = a.attrelid join pg_type y on "
                       "y.oid = a.atttypid where c.relnamespace = 'cmp_tr'::regnamespace and y.typnamespace = "
                       "'cmp_tl'::regnamespace"),
            "0");
  EXPECT_EQ(first_cell(right, "select m || ':' || n::text from cmp_tr.t"), "calm:{cross}");
}

// An index whose keys are expressions names no column of its table, yet it
// is an index all the same: the comparison sees it by name like any other.
// Only the target's is written away by the script, before the column it
// reads is dropped; the source's cannot be made from its name alone and is
// named as not made rather than built as another index.
TEST_F(CompareCommands, IndexesOnExpressionsAreSeen) {
  std::string left = open_pg();
  std::string right = open_pg();
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  for (const char* s : {
           "drop schema if exists cmp_xl cascade",
           "drop schema if exists cmp_xr cascade",
           "create schema cmp_xl",
           "create schema cmp_xr",
           "create table cmp_xl.t (a integer, name text)",
           "create table cmp_xr.t (a integer, name text, old text)",
           "create index t_lower_idx on cmp_xr.t (lower(old))",
           "create unique index t_sum_idx on cmp_xr.t ((a + 1), lower(name)) where a > 0",
       })
    run_sql(left, s);
  std::string args = sides(left, schema_path("cmp_xl"), right, schema_path("cmp_xr"));
  EXPECT_EQ(lines(ok("compare_schemas", args)),
            "{\"kind\":\"columnOnly\",\"side\":\"right\",\"table\":\"t\",\"column\":\"old\"}\n"
            "{\"kind\":\"indexOnly\",\"side\":\"right\",\"table\":\"t\",\"index\":\"t_lower_idx\"}\n"
            "{\"kind\":\"indexOnly\",\"side\":\"right\",\"table\":\"t\",\"index\":\"t_sum_idx\"}\n");
  std::string text = script_text(ok("compare_script", args));
  auto [status, said] = psql_runs(text);
  EXPECT_EQ(status, 0) << text << said;
  EXPECT_EQ(write_json(ok("compare_schemas", args)), "[]");
  EXPECT_EQ(first_cell(right, "select count(*) from pg_indexes where schemaname = 'cmp_xr'"), "0");

  run_sql(left, "create index t_upper_idx on cmp_xl.t (upper(name))");
  EXPECT_EQ(lines(ok("compare_schemas", args)),
            "{\"kind\":\"indexOnly\",\"side\":\"left\",\"table\":\"t\",\"index\":\"t_upper_idx\"}\n");
  EXPECT_EQ(write_json(ok("compare_script", args)),
            R"({"statements":[],"unwritable":[{"kind":"notCreated","relation":"t_upper_idx","node":"index"}]})");
}
