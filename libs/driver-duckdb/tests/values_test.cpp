// Every kind of value through real statements: the type name and class of
// its column and the text of its cell.
#include "fixture.h"
#include "../src/library.h"

namespace {

using namespace qvt_duck;

class DuckdbValues : public DuckTest {};

TEST_F(DuckdbValues, EveryKindHasItsTypeNameAndText) {
  auto& c = open(make_db("values.duckdb", "create type mood as enum ('sad', 'ok')"));
  struct Case {
    const char* expr;
    const char* type;
    ValueClass cls;
    Cell text;
  };
  const Case cases[] = {
      {"true", "BOOLEAN", ValueClass::Boolean, "true"},
      {"(-5)::tinyint", "TINYINT", ValueClass::Number, "-5"},
      {"300::smallint", "SMALLINT", ValueClass::Number, "300"},
      {"(-2147483648)::integer", "INTEGER", ValueClass::Number, "-2147483648"},
      {"9223372036854775807::bigint", "BIGINT", ValueClass::Number, "9223372036854775807"},
      {"255::utinyint", "UTINYINT", ValueClass::Number, "255"},
      {"65535::usmallint", "USMALLINT", ValueClass::Number, "65535"},
      {"4294967295::uinteger", "UINTEGER", ValueClass::Number, "4294967295"},
      {"18446744073709551615::ubigint", "UBIGINT", ValueClass::Number, "18446744073709551615"},
      {"-170141183460469231731687303715884105727::hugeint", "HUGEINT", ValueClass::Number,
       "-170141183460469231731687303715884105727"},
      {"340282366920938463463374607431768211455::uhugeint", "UHUGEINT", ValueClass::Number,
       "340282366920938463463374607431768211455"},
      {"-0.05::decimal(5,2)", "DECIMAL(5,2)", ValueClass::Number, "-0.05"},
      {"42::decimal(18,0)", "DECIMAL(18,0)", ValueClass::Number, "42"},
      {"123456.789::decimal(18,3)", "DECIMAL(18,3)", ValueClass::Number, "123456.789"},
      {"12345678901234567890123456789012345678::decimal(38,0)", "DECIMAL(38,0)", ValueClass::Number,
       "12345678901234567890123456789012345678"},
      {"0.1::float", "FLOAT", ValueClass::Number, "0.1"},
      {"1e300::double", "DOUBLE", ValueClass::Number, "1" + std::string(300, '0')},
      {"'nan'::double", "DOUBLE", ValueClass::Number, "NaN"},
      {"'2024-01-15 10:30:00.123'::timestamp", "TIMESTAMP", ValueClass::Temporal, "2024-01-15 10:30:00.123"},
      {"'1969-12-31 23:59:59'::timestamp_s", "TIMESTAMP_S", ValueClass::Temporal, "1969-12-31 23:59:59"},
      {"'2000-01-01 00:00:00.5'::timestamp_ms", "TIMESTAMP_MS", ValueClass::Temporal, "2000-01-01 00:00:00.5"},
      {"make_timestamp_ns(1)", "TIMESTAMP_NS", ValueClass::Temporal, "1970-01-01 00:00:00.000000001"},
      {"'infinity'::timestamp", "TIMESTAMP", ValueClass::Temporal, "infinity"},
      {"'1970-01-01 00:00:01+00'::timestamptz", "TIMESTAMP WITH TIME ZONE", ValueClass::Temporal,
       "1970-01-01 00:00:01+00"},
      {"'2024-01-15 10:30:00.25+01'::timestamptz", "TIMESTAMP WITH TIME ZONE", ValueClass::Temporal,
       "2024-01-15 09:30:00.25+00"},
      {"'12:00:00+00'::timetz", "TIME WITH TIME ZONE", ValueClass::Temporal, "12:00:00+00"},
      // An instant counted in nanoseconds keeps its offset as the others do.
      {"'2024-01-15 10:30:00.123456789+01'::TIMESTAMPTZ_NS", "TIMESTAMPTZ_NS", ValueClass::Temporal,
       "2024-01-15 09:30:00.123456789+00"},
      {"['1970-01-01 00:00:00.5+00'::TIMESTAMPTZ_NS, NULL]", "LIST", ValueClass::Other,
       "[1970-01-01 00:00:00.5+00, NULL]"},
      {"'0001-03-01 (BC)'::date", "DATE", ValueClass::Temporal, "0001-03-01 (BC)"},
      {"'infinity'::date", "DATE", ValueClass::Temporal, "infinity"},
      {"'24:00:00'::time", "TIME", ValueClass::Temporal, "24:00:00"},
      {"'12:34:56.123456789'::TIME_NS", "TIME_NS", ValueClass::Temporal, "12:34:56.123456789"},
      {"interval '14 months 3 days 01:02:03.5'", "INTERVAL", ValueClass::Temporal, "1 year 2 months 3 days 01:02:03.5"},
      {"interval '-90 minutes'", "INTERVAL", ValueClass::Temporal, "-01:30:00"},
      {"'héllo'", "VARCHAR", ValueClass::Text, "héllo"},
      {"''", "VARCHAR", ValueClass::Text, ""},
      {"'\\xDE\\xAD'::blob", "BLOB", ValueClass::Binary, "\\xdead"},
      {"''::blob", "BLOB", ValueClass::Binary, "\\x"},
      {"'101'::bit", "BIT", ValueClass::Binary, "101"},
      {"'6ba7b810-9dad-11d1-80b4-00c04fd430c8'::uuid", "UUID", ValueClass::Text,
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"'ok'::mood", "ENUM", ValueClass::Text, "ok"},
      // A nested type is named by its kind alone; its text carries the members.
      {"[1, NULL, 3]", "LIST", ValueClass::Other, "[1, NULL, 3]"},
      {"[]::integer[]", "LIST", ValueClass::Other, "[]"},
      {"['a', 'b', 'c, d']", "LIST", ValueClass::Other, "[a, b, c, d]"},
      {"['2024-01-01'::date]", "LIST", ValueClass::Other, "[2024-01-01]"},
      {"[1, 2]::integer[2]", "ARRAY", ValueClass::Other, "[1, 2]"},
      {"{'a': 1, 'b': 'x'}", "STRUCT", ValueClass::Other, "{a: 1, b: x}"},
      {"{'Big Name': [1.5]}", "STRUCT", ValueClass::Other, "{Big Name: [1.5]}"},
      {"map {'k': 2}", "MAP", ValueClass::Other, "{k=2}"},
      {"union_value(n := 7)::union(n integer, t varchar)", "UNION", ValueClass::Other, "7"},
      {"{'t': '1970-01-01 00:00:00+00'::timestamptz, 'p': '1970-01-01'::timestamp}", "STRUCT", ValueClass::Other,
       "{t: 1970-01-01 00:00:00+00, p: 1970-01-01 00:00:00}"},
      // A zoned time keeps its offset wherever it is nested.
      {"{'a': 1, 'b': '12:00:00+05'::timetz}", "STRUCT", ValueClass::Other, "{a: 1, b: 12:00:00+05}"},
      {"map {'01:00:00-02'::timetz: ['00:00:00+15:59:59'::timetz, NULL]}", "MAP", ValueClass::Other,
       "{01:00:00-02=[00:00:00+15:59:59, NULL]}"},
      {"union_value(t := '12:00:00-05'::timetz)::union(n integer, t timetz)", "UNION", ValueClass::Other,
       "12:00:00-05"},
      {"['12:00:00+05'::timetz, '13:00:00.25+01:30'::timetz]::timetz[2]", "ARRAY", ValueClass::Other,
       "[12:00:00+05, 13:00:00.25+01:30]"},
      // DuckDB quotes the members of a struct in its own text; the grid does not.
      {"{'d': '5881580-07-10'::date}", "STRUCT", ValueClass::Other, "{d: 5881580-07-10}"},
      {"NULL::integer", "INTEGER", ValueClass::Number, std::nullopt},
  };
  for (const auto& k : cases) {
    auto o = query(c, std::string("select ") + k.expr);
    ASSERT_FALSE(o.error) << k.expr << ": " << message_of(*o.error);
    ASSERT_EQ(o.rows(), 1u) << k.expr;
    EXPECT_EQ(o.columns()[0].type_name, k.type) << k.expr;
    EXPECT_EQ(o.columns()[0].class_, k.cls) << k.expr;
    EXPECT_EQ(o.columns()[0].type_oid, 0u);
    EXPECT_EQ(o.row(0)[0], k.text) << k.expr;
  }
}

// DuckDB's own text of each value (the cast to VARCHAR through the same
// library) is the reference wherever the grid's form is DuckDB's: every
// date and timestamp DuckDB holds, the far years and BC included, intervals
// of mixed signs, the widest integers and decimals, nested values holding them.
TEST_F(DuckdbValues, ValuesReadAsDuckdbsOwnText) {
  auto& c = open(make_db("own_text.duckdb"));
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  auto own_text = [&](const std::string& expr) -> std::string {
    duckdb_result r;
    std::string q = "select (" + expr + ")::varchar";
    if (duckdb_query(con, q.c_str(), &r) != DuckDBSuccess) {
      std::string e = duckdb_result_error(&r);
      duckdb_destroy_result(&r);
      return "error: " + e;
    }
    char* v = duckdb_value_varchar(&r, 0, 0);
    std::string out = v ? v : "NULL";
    duckdb_free(v);
    duckdb_destroy_result(&r);
    return out;
  };
  const char* exprs[] = {
      "'294247-01-01'::date",
      "'5881580-07-10'::date",
      "'5877642-06-25 (BC)'::date",
      "date '1970-01-01' + 200000000",
      "'1000-01-01 (BC)'::date",
      "'294247-01-10 04:00:54.775806'::timestamp",
      "'290309-12-22 (BC) 00:00:00'::timestamp",
      "'12345-06-07 08:09:10.5'::timestamp",
      "'0001-01-01 (BC)'::timestamp_s",
      "'99999-12-31 23:59:59.999'::timestamp_ms",
      "'1677-09-22 00:00:00'::timestamp_ns",
      "'2262-04-11 23:47:16.854775806'::timestamp_ns",
      "'-infinity'::timestamp_ns",
      "['294247-01-01'::date, NULL]",
      "interval '1 month -1 day -3 hours'",
      "to_months(-1) + to_days(5) + to_microseconds(-1)",
      "interval '-178956970 years -8 months'",
      "interval '-3 hours -0.5 seconds'",
      "[interval '-1 day', NULL]",
      "(-170141183460469231731687303715884105727::hugeint - 1)",
      "340282366920938463463374607431768211455::uhugeint",
      "-99999999999999999999999999999999999999::decimal(38,0)",
      "-9999999999999999999999999999.9999999999::decimal(38,10)",
      "union_value(u := 340282366920938463463374607431768211455::uhugeint)::union(h hugeint, u uhugeint)",
      "'80000000-0000-0000-0000-000000000000'::uuid",
      "0.1::double + 0.2::double",
      "'12:00:00+05'::timetz",
      "'23:59:59.999999-15:59:59'::timetz",
      "'00:00:00.5+15:59'::timetz",
      "'24:00:00-00:30'::timetz",
      // A bit string is its bits, however many bytes and padding hold them.
      "'1'::bit",
      "'00000000'::bit",
      "'111111111'::bit",
      "'0101010101010101010101010101010101010101010101010101010101010101'::bit",
      "['101'::bit, NULL, '0'::bit]",
      "union_value(b := '0110'::bit)::union(n integer, b bit)",
  };
  for (const char* e : exprs) {
    auto o = query(c, std::string("select ") + e);
    ASSERT_FALSE(o.error) << e << ": " << message_of(*o.error);
    ASSERT_EQ(o.rows(), 1u) << e;
    EXPECT_EQ(o.row(0)[0], own_text(e)) << e;
  }

  // A column of zoned times over several chunks, NULLs among them, and one
  // time repeated on every row: each row keeps its own offset.
  const std::string columns[] = {
      "select case when i % 7 = 0 then null else format('{:02d}:{:02d}:00.{:06d}{}{:02d}:{:02d}', i % 24, i % 60, "
      "i * 37 % 1000000, case when i % 2 = 0 then '+' else '-' end, i % 16, i * 15 % 60)::timetz end "
      "from range(5000) t(i) order by i",
      "select '12:00:00+05'::timetz from range(5000)",
      "select case when i % 5 = 0 then null else list_transform(range(i % 4), lambda x: case when x = 2 then null else "
      "format('{:02d}:00:00-{:02d}', x, i % 15)::timetz end) end from range(5000) t(i) order by i",
  };
  for (const auto& many : columns) {
    auto o = query(c, many);
    ASSERT_FALSE(o.error) << message_of(*o.error);
    std::vector<Cell> cells;
    for (const auto& ch : o.chunks)
      for (const auto& row : ch.chunk.rows) cells.push_back(row[0]);
    ASSERT_EQ(cells.size(), 5000u);
    duckdb_result r;
    ASSERT_EQ(duckdb_query(con, ("select v::varchar from (" + many + ") t(v)").c_str(), &r), DuckDBSuccess);
    for (idx_t i = 0; i < 5000; ++i) {
      char* v = duckdb_value_varchar(&r, 0, i);
      // DuckDB quotes the items of a list of zoned times; the grid does not.
      std::string own = v ? v : "";
      std::erase(own, '\'');
      EXPECT_EQ(cells[i], v ? Cell(own) : Cell()) << many << ", row " << i;
      duckdb_free(v);
    }
    duckdb_destroy_result(&r);
  }
  duckdb_disconnect(&con);
  duckdb_close(&db);
}

// A zone set on the session changes how DuckDB writes an instant, never
// which instant the grid shows: still the instant in UTC with its offset.
TEST_F(DuckdbValues, AnInstantIsTheSameUnderAnotherTimeZone) {
  auto& c = open(make_db("zone.duckdb"));
  auto set = query(c, "set TimeZone = 'Asia/Kathmandu'");
  ASSERT_FALSE(set.error) << message_of(*set.error);
  auto own = query(c, "select '2024-01-15 10:30:00+00'::timestamptz::varchar");
  ASSERT_FALSE(own.error) << message_of(*own.error);
  EXPECT_EQ(own.row(0)[0], "2024-01-15 16:15:00+05:45");
  auto o = query(c,
                 "select '2024-01-15 10:30:00+00'::timestamptz, ['1900-01-01 00:00:00+00'::timestamptz], "
                 "'2024-01-15 10:30:00'::timestamp, '12:00:00+05'::timetz, "
                 "'2024-01-15 10:30:00.000000001+00'::TIMESTAMPTZ_NS");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  EXPECT_EQ(o.row(0), (Row{"2024-01-15 10:30:00+00", "[1900-01-01 00:00:00+00]", "2024-01-15 10:30:00", "12:00:00+05",
                           "2024-01-15 10:30:00.000000001+00"}));
}

TEST_F(DuckdbValues, TheMixedRowOfOneStatement) {
  auto& c = open(make_db("mixed.duckdb"));
  auto o = query(c,
                 "select interval '14 months 3 days 01:02:03.5', '0001-03-01 (BC)'::date, "
                 "'12:34:56.123456789'::TIME_NS, [1, NULL, 3], map {'k': 2}, '\\xDE\\xAD'::blob, 1e300::double");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  std::vector<std::string> types;
  for (const auto& m : o.columns()) types.push_back(m.type_name);
  EXPECT_EQ(types, (std::vector<std::string>{"INTERVAL", "DATE", "TIME_NS", "LIST", "MAP", "BLOB", "DOUBLE"}));
  EXPECT_EQ(o.row(0), (Row{"1 year 2 months 3 days 01:02:03.5", "0001-03-01 (BC)", "12:34:56.123456789", "[1, NULL, 3]",
                           "{k=2}", "\\xdead", "1" + std::string(300, '0')}));
}

// The columns of a table of each nested kind, nested in one another too, are
// named by their kind alone, and their cells keep the members' text.
TEST_F(DuckdbValues, NestedColumnsAreNamedByTheirKind) {
  auto& c =
      open(make_db("nested.duckdb",
                   "create table nest (l integer[], s struct(a integer, \"B c\" varchar[]), m map(varchar, "
                   "decimal(5,2)), u union(n integer, t varchar), a varchar[2], ls struct(x date)[], "
                   "am map(integer, integer[])[1]); insert into nest values ([1, 2], {'a': 1, 'B c': ['x']}, "
                   "map {'k': 1.50}, union_value(t := 'y'), ['p', NULL], [{'x': '2024-05-06'}], [map {1: [2]}])"));
  auto o = query(c, "select * from nest");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  std::vector<std::pair<std::string, ValueClass>> described;
  for (const auto& m : o.columns()) described.emplace_back(m.type_name, m.class_);
  using V = ValueClass;
  EXPECT_EQ(described, (std::vector<std::pair<std::string, ValueClass>>{{"LIST", V::Other},
                                                                        {"STRUCT", V::Other},
                                                                        {"MAP", V::Other},
                                                                        {"UNION", V::Other},
                                                                        {"ARRAY", V::Other},
                                                                        {"LIST", V::Other},
                                                                        {"ARRAY", V::Other}}));
  EXPECT_EQ(o.row(0),
            (Row{"[1, 2]", "{a: 1, B c: [x]}", "{k=1.50}", "y", "[p, NULL]", "[{x: 2024-05-06}]", "[{1=[2]}]"}));
}

TEST_F(DuckdbValues, GeometryIsBinaryAndAVariantIsRefused) {
  auto& c = open(make_db("geo.duckdb"));
  auto g = query(c, "select 'POINT (1 2)'::GEOMETRY");
  ASSERT_FALSE(g.error) << message_of(*g.error);
  EXPECT_EQ(g.columns()[0].type_name, "GEOMETRY");
  EXPECT_EQ(g.columns()[0].class_, ValueClass::Binary);
  ASSERT_TRUE(g.row(0)[0].has_value());
  EXPECT_TRUE(g.row(0)[0]->starts_with("\\x01")) << *g.row(0)[0];  // well-known binary, little-endian

  // DuckDB gives a VARIANT as the bytes of its encoding: the statement ends
  // with a refusal naming the column, never with those bytes as its value,
  // whether the VARIANT is the column or is nested in it.
  for (const char* expr : {"1::VARIANT", "[{'a': 'x'::VARIANT}]", "map {1: NULL::VARIANT}"}) {
    auto v = query(c, std::string("select 2 as n, ") + expr + " as \"v w\"");
    ASSERT_TRUE(v.error) << expr;
    EXPECT_EQ(message_of(*v.error),
              "query failed: the column \"v w\" holds a VARIANT, whose values DuckDB hands over only as the bytes of "
              "their encoding; cast it to VARCHAR to read it")
        << expr;
    EXPECT_TRUE(v.chunks.empty()) << expr;
  }
  // Cast as the refusal says, it reads as DuckDB's own text.
  EXPECT_EQ(scalar(c, "select {'a': [1, 2]}::VARIANT::varchar"), Cell("{'a': [1, 2]}"));
}

// The catalogue's typed reading of a cell, beside the grid's: a zoned time
// keeps its offset there too, wherever it is nested, over a chunk of rows.
TEST_F(DuckdbValues, TheTypedReadingKeepsAZonedTimesOffset) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  const std::pair<const char*, const char*> cases[] = {
      {"'12:00:00+05'::timetz", "12:00:00+05"},
      {"'23:59:59.999999-15:59:59'::timetz", "23:59:59.999999-15:59:59"},
      {"{'a': 1, 'b': '12:00:00+05'::timetz}", "{a: 1, b: 12:00:00+05}"},
      {"map {'01:00:00-02'::timetz: ['00:00:00+15:59:59'::timetz, NULL]}", "{01:00:00-02=[00:00:00+15:59:59, NULL]}"},
      {"union_value(t := '12:00:00-05'::timetz)::union(n integer, t timetz)", "12:00:00-05"},
      {"['12:00:00+05'::timetz, '13:00:00.25+01:30'::timetz]::timetz[2]", "[12:00:00+05, 13:00:00.25+01:30]"},
      {"'12:00:00'::time", "12:00:00"},
  };
  for (const auto& [expr, text] : cases) {
    // Three rows of one chunk: each row reads the offsets of its own.
    auto rows = query_rows(con, std::string("select ") + expr + " from range(3)", {});
    ASSERT_TRUE(rows) << expr << ": " << rows.error();
    std::vector<std::optional<std::string>> read;
    for (;;) {
      auto more = rows->next_row();
      ASSERT_TRUE(more) << expr << ": " << more.error();
      if (!*more) break;
      auto v = rows->value_at(0);
      ASSERT_TRUE(v) << expr << ": " << v.error();
      read.push_back(render_cell(*v, rows->hint(0).zoned));
    }
    EXPECT_EQ(read, (std::vector<std::optional<std::string>>{text, text, text})) << expr;
  }
  duckdb_disconnect(&con);
  duckdb_close(&db);
}

}  // namespace
