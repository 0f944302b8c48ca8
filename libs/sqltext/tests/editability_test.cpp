// The edit source, the SQLite and PostgreSQL editability verdicts, and the
// usages cap.
#include <gtest/gtest.h>

#include "qv/sqltext/editability.h"

using namespace qv::sqltext;

namespace {

EditSourceResult src(const char* sql, int grammar = 1) { return resolve_edit_source(grammar, sql); }

const EditRefusal* read_only(const Editability& e) { return std::get_if<EditRefusal>(&e); }
const EditableResult* editable(const Editability& e) { return std::get_if<EditableResult>(&e); }

}  // namespace

TEST(SqlEditSource, Resolution) {
  struct C {
    const char* sql;
    int grammar;
    EditSourceResult want;
  };
  const C cases[] = {
      {"SELECT * FROM t", 1, EditSource{"t", std::nullopt}},
      {"SELECT * FROM main.t", 1, EditSource{"t", "main"}},
      {"SELECT * FROM \"Main\".\"T\"", 1, EditSource{"T", "Main"}},
      {"SELECT * FROM Main.T", 1, EditSource{"t", "main"}},
      {"SELECT * FROM a.b.c", 1, RefusalCode::ManySources},
      {"SELECT * FROM a.b.c", 0, RefusalCode::ManySources},
      {"SELECT * FROM a.b.c", 3, EditSource{"c", "b"}},
      {"SELECT * FROM t ORDER BY a", 1, RefusalCode::HasOrderOrLimit},
      {"SELECT * FROM t LIMIT 5", 1, RefusalCode::HasOrderOrLimit},
      {"WITH x AS (SELECT 1) SELECT * FROM t", 1, RefusalCode::HasWith},
      {"SELECT a FROM t UNION SELECT a FROM u", 1, RefusalCode::HasSetOperation},
      {"SELECT DISTINCT a FROM t", 1, RefusalCode::HasDistinct},
      {"SELECT ALL a FROM t", 1, EditSource{"t", std::nullopt}},
      {"SELECT count(*) FROM t GROUP BY a", 1, RefusalCode::HasGrouping},
      {"SELECT 1", 1, RefusalCode::NoSource},
      {"SELECT * FROM a, b", 1, RefusalCode::ManySources},
      {"SELECT * FROM a JOIN b ON TRUE", 1, RefusalCode::HasJoin},
      {"SELECT * FROM (SELECT 1) AS s", 1, RefusalCode::HasSubquery},
      {"SELECT 1; SELECT 2", 1, RefusalCode::ManyStatements},
      {"SELEC * FROM t", 1, RefusalCode::Unparsed},
      {"INSERT INTO t VALUES (1)", 1, RefusalCode::NotASelect},
      {"SELECT * INTO u FROM t", 0, RefusalCode::NotASelect},
      {"SELECT * FROM t FOR UPDATE", 0, RefusalCode::HasLock},
      {"SELECT * FROM generate_series(1, 3)", 0, RefusalCode::SourceIsFunction},
      {"SELECT * FROM unnest(ARRAY[1])", 0, RefusalCode::HasSubquery},
      {"SELECT a + 1 AS b FROM t WHERE c = 2", 0, EditSource{"t", std::nullopt}},
      {"SELECT TOP 5 * FROM [dbo].[T]", 3, EditSource{"T", "dbo"}},
      {"SELECT * FROM `db`.`t`", 2, EditSource{"t", "db"}},
      // Each server's fold: PostgreSQL and SQLite lower ASCII letters alone,
      // MySQL and SQL Server fold no name.
      {"SELECT * FROM ÉTÉ.Данные", 0, EditSource{"Данные", "ÉtÉ"}},
      {"select * from Äpfel", 0, EditSource{"Äpfel", std::nullopt}},
      {"select * from ÄPFEL_und_Birnen", 1, EditSource{"Äpfel_und_birnen", std::nullopt}},
      {"select * from Shop.Äpfel", 2, EditSource{"Äpfel", "Shop"}},
      {"select * from Shop.dbo.Äpfel", 3, EditSource{"Äpfel", "dbo"}},
      {"SELECT * FROM [a]]b]", 3, EditSource{"a]b", std::nullopt}},
      // Unicode-escaped names, after a period too.
      {"SELECT * FROM s.U&\"x\"", 0, EditSource{"x", "s"}},
      {"SELECT * FROM U&\"S\".u&\"d\\0061t\"", 0, EditSource{"dat", "S"}},
      {"SELECT * FROM U&\"a\"\"b\\+01F600\\\\\"", 0, EditSource{"a\"b\U0001F600\\", std::nullopt}},
      {"SELECT * FROM U&\"\\zz\"", 0, EditSource{"\\zz", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(src(c.sql, c.grammar), c.want) << c.sql;
}

TEST(SqlEditSource, QuotedQualifiedName) {
  EXPECT_EQ(quote_qualified_name({"a\"b", std::nullopt}), "\"a\"\"b\"");
  EXPECT_EQ(quote_qualified_name({"t", "main"}), "\"main\".\"t\"");
}

namespace {
SqliteFacts table(std::vector<SqliteColumnFacts> cols, bool without_rowid = false) {
  return SqliteFacts{SqliteRelationKind::Table, without_rowid, std::move(cols)};
}
}  // namespace

TEST(SqliteEditability, Verdicts) {
  auto keyed = table({{"id", 1, false, true, false}, {"name", 0, false, false, false}});
  auto rowid = table({{"name", 0, false, false, false}});
  struct C {
    const char* name;
    EditSourceResult source;
    SqliteFacts facts;
    std::vector<std::string> cols;
    std::optional<EditRefusal> refusal;  // none: editable
  };
  const EditSource t{"t", std::nullopt};
  const C cases[] = {
      {"refused source", RefusalCode::HasJoin, keyed, {"id"}, EditRefusal{RefusalCode::HasJoin, std::nullopt}},
      {"view", t, SqliteFacts{SqliteRelationKind::View, false, {}}, {"a"}, EditRefusal{RefusalCode::NotUpdatable, "t"}},
      {"virtual",
       EditSource{"t", "main"},
       SqliteFacts{SqliteRelationKind::Virtual, false, {}},
       {"a"},
       EditRefusal{RefusalCode::SourceIsFunction, "main.t"}},
      {"missing", t, SqliteFacts{}, {"a"}, EditRefusal{RefusalCode::NoSource, "t"}},
      {"key selected", t, keyed, {"id", "name"}, std::nullopt},
      {"key not selected", t, keyed, {"name"}, EditRefusal{RefusalCode::KeyNotSelected, "t"}},
      {"rowid", t, rowid, {"rowid", "name"}, std::nullopt},
      {"no rowid", t, rowid, {"name"}, EditRefusal{RefusalCode::NoKey, "t"}},
      {"ROWID spelled up", t, rowid, {"ROWID", "name"}, EditRefusal{RefusalCode::NoKey, "t"}},
      {"without rowid",
       t,
       table({{"name", 0, false, false, false}}, true),
       {"rowid", "name"},
       EditRefusal{RefusalCode::NoKey, "t"}},
      {"ambiguous", t, keyed, {"id", "id", "name"}, EditRefusal{RefusalCode::AmbiguousColumn, "t"}},
      {"computed only", t, keyed, {"x"}, EditRefusal{RefusalCode::ComputedColumns, "t"}},
      {"empty result", t, keyed, {}, EditRefusal{RefusalCode::ComputedColumns, "t"}},
  };
  for (const auto& c : cases) {
    Editability e = assess_sqlite_editability(c.source, c.facts, c.cols);
    if (c.refusal) {
      ASSERT_TRUE(read_only(e)) << c.name;
      EXPECT_EQ(*read_only(e), *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(editable(e)) << c.name;
    }
  }
}

TEST(SqliteEditability, EditableDetails) {
  auto facts = table({{"id", 1, false, true, false},
                      {"name", 0, false, false, false},
                      {"a", 0, false, true, false},
                      {"b", 0, false, true, true},
                      {"c", 0, false, true, false},
                      {"g", 0, true, false, false}});
  Editability e = assess_sqlite_editability(EditSource{"t", "main"}, facts, {"id", "x", "g", "name"});
  const EditableResult* r = editable(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->relation, "\"main\".\"t\"");
  EXPECT_EQ(r->key, (std::vector<std::uint32_t>{0}));
  ASSERT_EQ(r->columns.size(), 4u);
  EXPECT_TRUE(r->columns[0].writable);
  EXPECT_FALSE(r->columns[1].writable);
  EXPECT_EQ(r->columns[1].reason, RefusalCode::ComputedColumns);
  EXPECT_EQ(r->columns[2].reason, RefusalCode::Generated);
  EXPECT_TRUE(r->columns[3].writable);
  EXPECT_EQ(r->required, (std::vector<std::uint32_t>{0}));
  ASSERT_TRUE(r->insert_refusal);
  EXPECT_EQ(*r->insert_refusal, (EditRefusal{RefusalCode::RequiredNotSelected, "a, c"}));
  EXPECT_FALSE(r->delete_refusal);
}

namespace {

PgRelationFacts pg_table() {
  PgRelationFacts f;
  f.oid = 100;
  f.name = "public.t";
  f.key = std::vector<std::int16_t>{1};
  f.columns = {
      {1, "id", true, true, PgColumnKind::IdentityAlways, true, true, true},
      {2, "name", true, false, PgColumnKind::Ordinary, true, true, true},
      {3, "g", false, true, PgColumnKind::Generated, false, true, true},
      {4, "note", false, false, PgColumnKind::Ordinary, true, false, true},
  };
  return f;
}
PgResultColumn col(std::uint32_t oid, std::int16_t attnum) { return {ColumnOrigin{oid, attnum}}; }
PgResultColumn expr() { return {std::nullopt}; }

}  // namespace

TEST(PostgresEditability, Verdicts) {
  const EditSource t{"t", "public"};
  struct C {
    const char* name;
    EditSourceResult source;
    std::vector<PgResultColumn> cols;
    std::optional<PgRelationFacts> facts;
    std::optional<EditRefusal> refusal;
  };
  auto base = pg_table();
  auto view = base;
  view.updatable = false;
  auto nokey = base;
  nokey.key.reset();
  auto twokey = base;
  twokey.key = std::vector<std::int16_t>{1, 2};
  const C cases[] = {
      {"source refused",
       RefusalCode::HasOrderOrLimit,
       {},
       std::nullopt,
       EditRefusal{RefusalCode::HasOrderOrLimit, std::nullopt}},
      {"dropped", t, {col(100, 1)}, std::nullopt, EditRefusal{RefusalCode::NoSource, "public.t"}},
      {"dropped, no schema",
       EditSource{"t", std::nullopt},
       {col(100, 1)},
       std::nullopt,
       EditRefusal{RefusalCode::NoSource, "t"}},
      {"view", t, {col(100, 1)}, view, EditRefusal{RefusalCode::NotUpdatable, "public.t"}},
      {"other relation", t, {col(100, 1), col(200, 1)}, base, EditRefusal{RefusalCode::ManyRelations, "public.t"}},
      {"computed", t, {expr(), expr()}, base, EditRefusal{RefusalCode::ComputedColumns, "public.t"}},
      {"system column only", t, {col(100, -1)}, base, EditRefusal{RefusalCode::ComputedColumns, "public.t"}},
      {"no key", t, {col(100, 1)}, nokey, EditRefusal{RefusalCode::NoKey, "public.t"}},
      {"key not selected", t, {col(100, 2)}, base, EditRefusal{RefusalCode::KeyNotSelected, "id"}},
      {"two keys missing", t, {col(100, 3)}, twokey, EditRefusal{RefusalCode::KeyNotSelected, "id, name"}},
      {"editable", t, {col(100, 1), col(100, 2)}, base, std::nullopt},
  };
  for (const auto& c : cases) {
    Editability e = assess_postgres_editability(c.source, c.cols, c.facts);
    if (c.refusal) {
      ASSERT_TRUE(read_only(e)) << c.name;
      EXPECT_EQ(*read_only(e), *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(editable(e)) << c.name;
    }
  }
}

TEST(PostgresEditability, ColumnsRequiredAndRefusals) {
  auto f = pg_table();
  f.row_security = true;
  Editability e =
      assess_postgres_editability(EditSource{"t", std::nullopt}, {col(100, 1), expr(), col(100, 3), col(100, 4)}, f);
  const EditableResult* r = editable(e);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->row_security);
  EXPECT_EQ(r->relation, "public.t");
  ASSERT_EQ(r->columns.size(), 3u);
  EXPECT_EQ(r->columns[0].reason, RefusalCode::IdentityAlways);
  EXPECT_EQ(r->columns[1].index, 2u);
  EXPECT_EQ(r->columns[1].reason, RefusalCode::Generated);
  EXPECT_EQ(r->columns[2].reason, RefusalCode::NoColumnPrivilege);
  EXPECT_TRUE(r->required.empty());
  ASSERT_TRUE(r->insert_refusal);
  EXPECT_EQ(*r->insert_refusal, (EditRefusal{RefusalCode::RequiredNotSelected, "name"}));

  // The statement's alias does not rename the column: names come from facts.
  Editability n = assess_postgres_editability(EditSource{"t", std::nullopt}, {col(100, 1), col(100, 2)}, f);
  ASSERT_TRUE(editable(n));
  EXPECT_EQ(editable(n)->columns[1].name, "name");
  EXPECT_TRUE(editable(n)->columns[1].writable);
  EXPECT_EQ(editable(n)->required, (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(editable(n)->insert_refusal);

  auto p = pg_table();
  for (auto& c : p.columns) c.may_insert = false;
  p.may_delete = false;
  Editability q = assess_postgres_editability(EditSource{"t", std::nullopt}, {col(100, 1), col(100, 2)}, p);
  ASSERT_TRUE(editable(q));
  EXPECT_EQ(*editable(q)->insert_refusal, (EditRefusal{RefusalCode::NoInsertPrivilege, "public.t"}));
  EXPECT_EQ(*editable(q)->delete_refusal, (EditRefusal{RefusalCode::NoDeletePrivilege, "public.t"}));

  auto nd = pg_table();
  nd.deletable = false;
  nd.insertable = false;
  Editability z = assess_postgres_editability(EditSource{"t", std::nullopt}, {col(100, 1)}, nd);
  ASSERT_TRUE(editable(z));
  EXPECT_EQ(editable(z)->insert_refusal->code, RefusalCode::NotInsertable);
  EXPECT_EQ(editable(z)->delete_refusal->code, RefusalCode::NotDeletable);
}

TEST(SqlUsages, Cap) {
  EXPECT_EQ(usages_over_cap(500), std::nullopt);
  EXPECT_EQ(usages_over_cap(501), "501 things depend on this object and a list carries 500");
}

TEST(SqlRefusalCodes, WireNames) {
  EXPECT_EQ(refusal_code_name(RefusalCode::NotASelect), "notASelect");
  EXPECT_EQ(refusal_code_name(RefusalCode::DriverCannotSay), "driverCannotSay");
  EXPECT_EQ(refusal_code_name(RefusalCode::RequiredNotSelected), "requiredNotSelected");
}
