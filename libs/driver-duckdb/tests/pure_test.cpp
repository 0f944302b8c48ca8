// The driver's pure pieces: cell texts, type names, names in SQL, search
// patterns, index pieces and plans read from JSON.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qv/driver-duckdb/duckdb.h"

namespace {

using namespace qv;
using namespace qv::driver::duckdb;

TEST(DuckdbCellText, DatesTimesAndTimestamps) {
  EXPECT_EQ(date_cell(0), "1970-01-01");
  EXPECT_EQ(date_cell(2147483647), "infinity");
  EXPECT_EQ(date_cell(-2147483647), "-infinity");
  // 0000-03-01 in the proleptic calendar: the year before year 1.
  EXPECT_EQ(date_cell(-719468), "0001-03-01 (BC)");
  EXPECT_EQ(render_date(-719528), "0001-01-01 (BC)");
  EXPECT_EQ(render_date(3789130), "12344-04-15");
  EXPECT_EQ(render_date(2932896), "9999-12-31");
  EXPECT_EQ(render_date(200000000), "549551-05-28");
  EXPECT_EQ(date_cell(2147483646), "5881580-07-10");
  EXPECT_EQ(date_cell(-2147483646), "5877642-06-25 (BC)");

  EXPECT_EQ(timestamp_cell(TimeUnit::Nano, 1, false), "1970-01-01 00:00:00.000000001");
  EXPECT_EQ(timestamp_cell(TimeUnit::Second, -1, false), "1969-12-31 23:59:59");
  EXPECT_EQ(timestamp_cell(TimeUnit::Micro, 1705314600123000, false), "2024-01-15 10:30:00.123");
  // A zoned value is the instant in UTC with its offset, the far years too.
  EXPECT_EQ(timestamp_cell(TimeUnit::Micro, 1705311000000000, true), "2024-01-15 09:30:00+00");
  EXPECT_EQ(timestamp_cell(TimeUnit::Micro, 1705311000123456, true), "2024-01-15 09:30:00.123456+00");
  EXPECT_EQ(timestamp_cell(TimeUnit::Micro, -1, true), "1969-12-31 23:59:59.999999+00");
  EXPECT_EQ(timestamp_cell(TimeUnit::Micro, std::numeric_limits<std::int64_t>::max(), true), "infinity");
  EXPECT_EQ(timestamp_cell(TimeUnit::Micro, 9000000000000000000LL, true), "287168-08-24 16:00:00+00");
  EXPECT_EQ(timestamp_cell(TimeUnit::Micro, std::numeric_limits<std::int64_t>::max(), false), "infinity");
  EXPECT_EQ(timestamp_cell(TimeUnit::Micro, -std::numeric_limits<std::int64_t>::max(), false), "-infinity");
  EXPECT_EQ(timestamp_cell(TimeUnit::Second, 9000000000000LL, false), "287168-08-24 16:00:00");

  EXPECT_EQ(time_cell(TimeUnit::Micro, 86400000000LL, false), "24:00:00");
  EXPECT_EQ(time_cell(TimeUnit::Micro, 86400000001LL, false), "86400000001us");
  EXPECT_EQ(time_cell(TimeUnit::Nano, 45296123456789LL, false), "12:34:56.123456789");
  EXPECT_EQ(time_cell(TimeUnit::Second, 5, true), "5s");
  EXPECT_EQ(render_fraction(500, 3), ".5");
  EXPECT_EQ(render_fraction(120, 6), ".00012");
  EXPECT_EQ(render_fraction(5, 9), ".000000005");
  EXPECT_EQ(render_fraction(0, 9), "");
}

// The last date written is kept for the next cell: a run of days read one
// after another, repeated, changed, a far year between two near ones and
// across the edges of four-digit years, reads as each day alone.
TEST(DuckdbCellText, DaysInARowReadAsEachAlone) {
  struct Case {
    std::int64_t days;
    std::optional<std::string> text;
  };
  const std::vector<Case> run = {{19737, "2024-01-15"},        {19737, "2024-01-15"},   {19738, "2024-01-16"},
                                 {200000000, "549551-05-28"},  {19738, "2024-01-16"},   {-719162, "0001-01-01"},
                                 {-719528, "0001-01-01 (BC)"}, {-719162, "0001-01-01"}, {2932896, "9999-12-31"},
                                 {2932897, "10000-01-01"},     {2932896, "9999-12-31"}, {0, "1970-01-01"}};
  for (const auto& k : run) EXPECT_EQ(render_date(k.days), k.text) << k.days;
  // A timestamp a second before and after midnight, then the first again.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(timestamp_cell(TimeUnit::Second, 1705363199, false), "2024-01-15 23:59:59");
    EXPECT_EQ(timestamp_cell(TimeUnit::Second, 1705363200, false), "2024-01-16 00:00:00");
  }
  EXPECT_EQ(timestamp_cell(TimeUnit::Milli, -62135596800000LL, false), "0001-01-01 00:00:00");
}

TEST(DuckdbCellText, IntervalsNumbersAndBytes) {
  EXPECT_EQ(render_interval(14, 3, 3723500000000LL), "1 year 2 months 3 days 01:02:03.5");
  EXPECT_EQ(render_interval(0, 0, 0), "00:00:00");
  EXPECT_EQ(render_interval(1, 0, 0), "1 month");
  EXPECT_EQ(render_interval(0, -1, 0), "-1 day");
  EXPECT_EQ(render_interval(-14, 0, 0), "-1 year -2 months");
  EXPECT_EQ(render_interval(0, 0, -5400000000000LL), "-01:30:00");
  EXPECT_EQ(render_interval(0, 0, 108000000000000LL), "30:00:00");

  EXPECT_EQ(decimal_text(12345, 2), "123.45");
  EXPECT_EQ(decimal_text(5, 3), "0.005");
  EXPECT_EQ(decimal_text(-5, 3), "-0.005");
  EXPECT_EQ(decimal_text(0, 2), "0.00");
  EXPECT_EQ(decimal_text(42, 0), "42");
  __int128 big = static_cast<__int128>(1) << 126;
  EXPECT_EQ(integer_text(-big), "-85070591730234615865843651857942052864");
  EXPECT_EQ(unsigned_text(~static_cast<unsigned __int128>(0)), "340282366920938463463374607431768211455");

  EXPECT_EQ(double_text(1.0), "1");
  EXPECT_EQ(double_text(0.1), "0.1");
  EXPECT_EQ(double_text(1e20), "100000000000000000000");
  EXPECT_EQ(double_text(1e-7), "0.0000001");
  EXPECT_EQ(double_text(-0.0), "-0");
  EXPECT_EQ(double_text(1e300), "1" + std::string(300, '0'));
  EXPECT_EQ(double_text(123.456), "123.456");
  EXPECT_EQ(double_text(std::nan("")), "NaN");
  EXPECT_EQ(double_text(-INFINITY), "-inf");
  EXPECT_EQ(float_text(0.1f), "0.1");

  EXPECT_EQ(blob_text("\xDE\xAD"), "\\xdead");
  EXPECT_EQ(blob_text(""), "\\x");
}

// Whole numbers and sixteenths are written from their digits; every text must
// still be the shortest round-trip one in plain form, which the standard
// library's fixed form gives for any value below 2^63 (above, it writes
// every digit of the exact value).
TEST(DuckdbCellText, DoublesWrittenFromTheirDigitsReadAsTheShortestText) {
  const auto shortest_fixed = [](double v) {
    char b[400];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
    return std::string(b, r.ptr);
  };
  std::vector<double> values = {1,
                                -1,
                                0.5,
                                0.0625,
                                -0.9375,
                                1.25,
                                1234567.25,
                                1e6,
                                1e11,
                                1e11 + 0.5,
                                1e11 - 0.0625,
                                99999999999.9375,
                                1e14,
                                999999999999999,
                                1e15,
                                1e15 + 2,
                                4503599627370495.5,
                                9007199254740993.0,
                                562949953421311.9375,
                                std::ldexp(1.0, -4),
                                std::ldexp(1.0, -5),
                                std::ldexp(1.0, 49) - 0.0625,
                                std::numeric_limits<double>::denorm_min()};
  for (std::int64_t i = -4000; i <= 4000; ++i) values.push_back(static_cast<double>(i) / 16);
  std::mt19937_64 random(87);
  for (int i = 0; i < 20000; ++i) {
    const int scale = static_cast<int>(random() % 48);
    values.push_back(std::ldexp(static_cast<double>(random() >> (random() % 64)), -(scale % 8)) *
                     (random() % 2 ? 1 : -1));
    values.push_back(static_cast<double>(random() % 100'000'000) * 1.25 / (1 << (scale % 6)));
  }
  for (double v : values) {
    if (v == 0) continue;
    EXPECT_EQ(double_text(v), shortest_fixed(v)) << v;
    std::string appended = "x";
    append_double_text(appended, v);
    EXPECT_EQ(appended, "x" + shortest_fixed(v)) << v;
  }
}

TEST(DuckdbCellText, IntegersAppendedAsTheirDigits) {
  for (std::int64_t v : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                         std::int64_t{0}, std::int64_t{-1}, std::int64_t{9}, std::int64_t{10}, std::int64_t{-99},
                         std::int64_t{100}, std::int64_t{1000000007}, std::int64_t{-123456789012345}}) {
    std::string out = "x";
    append_integer_text(out, v);
    EXPECT_EQ(out, "x" + std::to_string(v));
  }
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{10000000000000000000ull},
                          std::numeric_limits<std::uint64_t>::max()}) {
    std::string out;
    append_unsigned_text(out, v);
    EXPECT_EQ(out, std::to_string(v));
  }
}

TEST(DuckdbCellText, NestedValues) {
  using C = CellValue;
  C list{C::List{{C{C::Integer{1}}, C{C::Null{}}, C{C::Integer{3}}}}};
  EXPECT_EQ(render_cell(list, false), "[1, NULL, 3]");
  EXPECT_EQ(render_cell(C{C::List{}}, false), "[]");
  C st{C::Struct{{"a", "b"}, {C{C::Integer{1}}, C{C::Null{}}}}};
  EXPECT_EQ(render_cell(st, false), "{a: 1, b: NULL}");
  C map{C::Map{{C{C::Text{"k"}}}, {C{C::Integer{2}}}}};
  EXPECT_EQ(render_cell(map, false), "{k=2}");
  C texts{C::List{{C{C::Text{"a"}}, C{C::Text{"b"}}, C{C::Text{"c, d"}}}}};
  EXPECT_EQ(render_cell(texts, false), "[a, b, c, d]");
  EXPECT_EQ(render_cell(C{C::Union{std::make_shared<C>(C{C::Null{}})}}, false), "NULL");
  EXPECT_FALSE(render_cell(C{C::Null{}}, false).has_value());
  // A zoned column shows every timestamp in it as the instant in UTC, nested ones too.
  C zoned{C::Struct{{"t"}, {C{C::Timestamp{TimeUnit::Micro, 0}}}}};
  EXPECT_EQ(render_cell(zoned, true), "{t: 1970-01-01 00:00:00+00}");
  EXPECT_EQ(render_cell(zoned, false), "{t: 1970-01-01 00:00:00}");

  EXPECT_EQ(names_of(texts), (std::vector<std::string>{"a", "b", "c, d"}));
  EXPECT_EQ(names_of(C{C::Text{"x"}}), std::vector<std::string>{"x"});
  EXPECT_TRUE(names_of(list).empty());
  EXPECT_TRUE(names_of(C{C::Null{}}).empty());
}

TEST(DuckdbTypes, NamesAndClasses) {
  struct Case {
    int id;
    const char* name;
    ValueClass cls;
  } cases[] = {{1, "BOOLEAN", ValueClass::Boolean},
               {32, "UHUGEINT", ValueClass::Number},
               {11, "DOUBLE", ValueClass::Number},
               {31, "TIMESTAMP WITH TIME ZONE", ValueClass::Temporal},
               {39, "TIME_NS", ValueClass::Temporal},
               {15, "INTERVAL", ValueClass::Temporal},
               {18, "BLOB", ValueClass::Binary},
               {29, "BIT", ValueClass::Binary},
               {40, "GEOMETRY", ValueClass::Binary},
               {27, "UUID", ValueClass::Text},
               {23, "ENUM", ValueClass::Text},
               {37, "VARCHAR", ValueClass::Text},
               {24, "LIST", ValueClass::Other},
               {35, "BIGNUM", ValueClass::Other},
               {36, "NULL", ValueClass::Other},
               {41, "VARIANT", ValueClass::Other},
               {34, "UNKNOWN", ValueClass::Other},
               {0, "UNKNOWN", ValueClass::Other},
               {42, "TIMESTAMPTZ_NS", ValueClass::Temporal},
               {43, "UNKNOWN", ValueClass::Other}};
  for (const auto& c : cases) {
    EXPECT_EQ(type_name_of(c.id), c.name) << c.id;
    EXPECT_EQ(value_class_of(type_name_of(c.id)), c.cls) << c.id;
  }
  EXPECT_EQ(type_name_of(19, 18, 3), "DECIMAL(18,3)");
  EXPECT_EQ(value_class_of("DECIMAL(18,3)"), ValueClass::Number);
  EXPECT_EQ(value_class_of("REAL"), ValueClass::Number);
}

TEST(DuckdbNames, QuotingPatternsPiecesAndCreateTexts) {
  EXPECT_EQ(quoted_path({"main", "sales", "a\"b"}), "\"main\".\"sales\".\"a\"\"b\"");
  EXPECT_EQ(search_pattern("A_B"), "%a!_b%");
  EXPECT_EQ(search_pattern("50%!"), "%50!%!!%");
  EXPECT_EQ(search_pattern(""), "%%");
  EXPECT_EQ(search_pattern("ÄÖ"), "%äö%");
  // The full mapping: one capital may become two lower-case characters.
  EXPECT_EQ(search_pattern("\xC4\xB0"), "%i\xCC\x87%");

  EXPECT_EQ(index_pieces("[a, b]"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(index_pieces("[lower(a)]"), std::vector<std::string>{"lower(a)"});
  EXPECT_EQ(index_pieces("[f(a, b)]"), (std::vector<std::string>{"f(a", "b)"}));
  EXPECT_TRUE(index_pieces("[]").empty());
  EXPECT_EQ(index_pieces("[[x]]"), std::vector<std::string>{"x"});

  EXPECT_EQ(trim_create("CREATE TABLE t(a INTEGER);\n"), "CREATE TABLE t(a INTEGER)");
  EXPECT_EQ(trim_create("x; ;"), "x; ");
  EXPECT_EQ(trim_create("  y;;"), "  y");
}

TEST(DuckdbPlans, ReadFromJson) {
  auto p = plan_of_json(
      R"([{"name":"PROJECTION","extra_info":{"Estimated Cardinality":"3"},"children":[{"name":"SEQ_SCAN ","extra_info":{"Table":"t"},"children":[]}]}])",
      false);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->root.label, "PROJECTION");
  EXPECT_EQ(p->root.rows, "3");
  EXPECT_FALSE(p->root.millis);
  EXPECT_FALSE(p->root.cost);
  ASSERT_EQ(p->root.children.size(), 1u);
  EXPECT_EQ(p->root.children[0].object, "t");
  EXPECT_FALSE(p->executed);

  auto a = plan_of_json(
      R"({"children":[{"operator_name":"TABLE_SCAN","operator_timing":0.0025,"operator_cardinality":100,"children":[{"operator_type":"X","operator_timing":"0.5","operator_cardinality":"+007"},{"operator_timing":"soon","operator_cardinality":-1,"extra_info":{"Estimated Cardinality":"9"}},{"name":7,"operator_cardinality":2.5},5]}]})",
      true);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->executed);
  EXPECT_EQ(a->root.label, "TABLE_SCAN");
  EXPECT_DOUBLE_EQ(*a->root.millis, 2.5);
  EXPECT_EQ(a->root.rows, "100");
  ASSERT_EQ(a->root.children.size(), 4u);
  EXPECT_EQ(a->root.children[0].rows, "7");
  EXPECT_DOUBLE_EQ(*a->root.children[0].millis, 500);
  EXPECT_EQ(a->root.children[1].label, "unknown");
  EXPECT_FALSE(a->root.children[1].millis);
  // The estimate beside an unreadable count is not shown as measured.
  EXPECT_EQ(a->root.children[1].rows, std::nullopt);
  EXPECT_EQ(a->root.children[2].label, "7");
  EXPECT_FALSE(a->root.children[2].rows);
  EXPECT_EQ(a->root.children[3].label, "unknown");

  // DuckDB 2's analysed form: the operators under "operator", each with its
  // "type", "timing" and "intermediate_rows".
  auto two = plan_of_json(
      R"({"io":{},"operator":[{"type":"RESULT_COLLECTOR","timing":0.0,"intermediate_rows":0,"children":[{"type":"TABLE_SCAN","timing":0.0025,"intermediate_rows":94,"extra_info":{"Table":"memory.main.t"}},{"type":"FILTER","timing":"x","intermediate_rows":"+007","extra_info":{"Estimated Cardinality":"20"}}]}],"query":{"total_time":0.1}})",
      true);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->root.label, "RESULT_COLLECTOR");
  EXPECT_EQ(two->root.rows, "0");
  ASSERT_EQ(two->root.children.size(), 2u);
  EXPECT_EQ(two->root.children[0].label, "TABLE_SCAN");
  EXPECT_EQ(two->root.children[0].object, "memory.main.t");
  EXPECT_EQ(two->root.children[0].rows, "94");
  EXPECT_DOUBLE_EQ(*two->root.children[0].millis, 2.5);
  EXPECT_EQ(two->root.children[1].rows, "7");
  EXPECT_FALSE(two->root.children[1].millis);

  for (auto [doc, analyse] : {std::pair{"{}", false}, std::pair{"[]", false}, std::pair{"[{}]", true},
                              std::pair{R"({"children":[]})", true}, std::pair{R"({"operator":[]})", true}}) {
    auto e = plan_of_json(doc, analyse);
    ASSERT_FALSE(e.ok()) << doc;
    EXPECT_EQ(display_app_error(e.error()), "internal: the plan document held no node");
  }
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto d = plan_of_json(deep, false);
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(display_app_error(d.error()).starts_with("internal: the plan was not JSON: "));
  EXPECT_FALSE(plan_of_json("[{}] x", false).ok());
}

}  // namespace
