// The driver's pure pieces: cell texts, column types, type names, quoting,
// the catalogue's readings and the plan reader.
#include <gtest/gtest.h>

#include "qv/driver-mssql/mssql.h"

using namespace qv;
using namespace qv::driver::mssql;
using qv::tds::ColumnValue;
using K = qv::tds::ValueKind;
using qv::driver::PlanEstimate;
using qv::driver::QueryPlan;

namespace {

constexpr std::uint32_t kDay20240301 = 738945;  // 2024-03-01 in days since 0001-01-01
constexpr std::int32_t kDay20240301From1900 = 45350;

std::uint64_t nanos(int h, int m, int s, std::uint64_t ns = 0) {
  return ((std::uint64_t(h) * 60 + m) * 60 + s) * 1'000'000'000ull + ns;
}

ColumnValue dt2(std::uint32_t days, std::uint64_t increments, std::uint8_t scale) {
  return ColumnValue::of<K::DateTime2>(tds::DateTime2{tds::Date{days}, tds::Time{increments, scale}});
}

}  // namespace

TEST(MssqlCellText, EveryKindAsTheGridShowsIt) {
  tds::Guid g;
  for (std::uint8_t i = 0; i < 16; ++i) g.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  struct Case {
    const char* what;
    ColumnValue value;
    std::optional<std::string> text;
  };
  std::vector<Case> cases = {
      {"null", ColumnValue::null(K::I32), std::nullopt},
      {"tinyint", tds::value_u8(255), "255"},
      {"smallint", tds::value_i16(-32768), "-32768"},
      {"bigint", tds::value_i64(-9223372036854775807LL - 1), "-9223372036854775808"},
      {"real", ColumnValue::of<K::F32>(2.5f), "2.5"},
      {"float whole", ColumnValue::of<K::F64>(1.0), "1"},
      {"float small", ColumnValue::of<K::F64>(0.0000001), "0.0000001"},
      {"money", ColumnValue::of<K::F64>(123.45), "123.45"},
      {"bit", ColumnValue::of<K::Bit>(true), "1"},
      {"bit off", ColumnValue::of<K::Bit>(false), "0"},
      {"empty text", tds::value_string(std::string()), ""},
      {"guid", ColumnValue::of<K::Guid>(g), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf"},
      {"binary", tds::value_binary(tds::Bytes{0x0A, 0x1B}), "0A1B"},
      {"empty binary", tds::value_binary(tds::Bytes{}), ""},
      {"numeric", tds::value_numeric(tds::Numeric{12345, 2}), "123.45"},
      {"numeric small", tds::value_numeric(tds::Numeric{5, 3}), "0.005"},
      {"numeric negative", tds::value_numeric(tds::Numeric{-5, 3}), "-0.005"},
      {"numeric zeros kept", tds::value_numeric(tds::Numeric{100, 2}), "1.00"},
      {"numeric zero", tds::value_numeric(tds::Numeric{0, 2}), "0.00"},
      {"numeric zero, no scale", tds::value_numeric(tds::Numeric{0, 0}), "0"},
      {"numeric odd scale", tds::value_numeric(tds::Numeric{-1234567, 3}), "-1234.567"},
      {"numeric of 64 bits, scale 19", tds::value_numeric(tds::Numeric{(__int128)18446744073709551615ull, 19}),
       "1.8446744073709551615"},
      {"numeric of 65 bits", tds::value_numeric(tds::Numeric{(__int128)18446744073709551615ull + 1, 1}),
       "1844674407370955161.6"},
      {"numeric scale 20", tds::value_numeric(tds::Numeric{123, 20}), "0.00000000000000000123"},
      {"int digits", tds::value_i32(1000000000), "1000000000"},
      {"int lowest", tds::value_i32(-2147483647 - 1), "-2147483648"},
      {"tinyint zero", tds::value_u8(0), "0"},
      {"smallint two digits", tds::value_i16(-10), "-10"},
      {"numeric 38 digits",
       tds::value_numeric(tds::Numeric{(__int128)99999999999999999ll * 100000000000000000ll * 10000 + 9999, 0}),
       "99999999999999999000000000000000009999"},
      {"xml", ColumnValue::of<K::Xml>(tds::XmlData{"<a/>", nullptr}), "<a/>"},
      {"datetime",
       ColumnValue::of<K::DateTime>(tds::DateTime{kDay20240301From1900, (13 * 3600 + 5 * 60 + 7) * 300 + 4}),
       "2024-03-01 13:05:07.013"},
      {"datetime whole second", ColumnValue::of<K::DateTime>(tds::DateTime{kDay20240301From1900, 300}),
       "2024-03-01 00:00:01"},
      {"datetime 1753", ColumnValue::of<K::DateTime>(tds::DateTime{-53690, 0}), "1753-01-01 00:00:00"},
      {"smalldatetime", ColumnValue::of<K::SmallDateTime>(tds::SmallDateTime{45350, 785}), "2024-03-01 13:05:00"},
      {"smalldatetime past midnight", ColumnValue::of<K::SmallDateTime>(tds::SmallDateTime{45350, 1440}), std::nullopt},
      {"datetime2", dt2(kDay20240301, nanos(13, 5, 7, 123450000) / 100, 7), "2024-03-01 13:05:07.1234500"},
      {"datetime2 whole", dt2(kDay20240301, nanos(13, 5, 7) / 100, 7), "2024-03-01 13:05:07"},
      {"time", ColumnValue::of<K::Time>(tds::Time{nanos(1, 2, 3, 40000000) / 1000000, 3}), "01:02:03.040"},
      {"time trailing zeros", ColumnValue::of<K::Time>(tds::Time{nanos(13, 5, 7, 500000000) / 100, 7}),
       "13:05:07.5000000"},
      {"time of a whole day", ColumnValue::of<K::Time>(tds::Time{86400, 0}), std::nullopt},
      {"time scale 10", ColumnValue::of<K::Time>(tds::Time{1, 10}), std::nullopt},
      {"date zero", ColumnValue::of<K::Date>(tds::Date{0}), "0001-01-01"},
      {"datetimeoffset",
       ColumnValue::of<K::DateTimeOffset>(
           tds::DateTimeOffset{tds::DateTime2{tds::Date{kDay20240301}, tds::Time{10 * 3600, 0}}, 330}),
       "2024-03-01 15:30:00 +05:30"},
      {"datetimeoffset west over midnight",
       ColumnValue::of<K::DateTimeOffset>(
           tds::DateTimeOffset{tds::DateTime2{tds::Date{kDay20240301}, tds::Time{3600, 0}}, -480}),
       "2024-02-29 17:00:00 -08:00"},
      {"datetimeoffset out of range",
       ColumnValue::of<K::DateTimeOffset>(tds::DateTimeOffset{tds::DateTime2{tds::Date{1}, tds::Time{0, 0}}, 1440}),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_text(c.value), c.text) << c.what;
  // The reader writes a row's cells into one scratch text in turn: each
  // text is appended to what is there, and a cell without one adds nothing.
  std::string scratch = "kept|";
  for (const auto& c : cases) {
    const std::string before = scratch;
    EXPECT_EQ(append_cell_text(c.value, scratch), c.text.has_value()) << c.what;
    EXPECT_EQ(scratch, before + c.text.value_or("")) << c.what;
  }
}

TEST(MssqlTypeNames, CatalogueNumbersAsDeclared) {
  struct Case {
    std::string name;
    std::int16_t max_length;
    std::uint8_t precision, scale;
    std::string text;
  };
  std::vector<Case> cases = {
      {"nvarchar", 100, 0, 0, "nvarchar(50)"},
      {"nvarchar", 7, 0, 0, "nvarchar(3)"},
      {"nchar", 2, 0, 0, "nchar(1)"},
      {"varbinary", -1, 0, 0, "varbinary(max)"},
      {"varchar", -1, 0, 0, "varchar(max)"},
      {"char", 10, 0, 0, "char(10)"},
      {"decimal", 9, 18, 2, "decimal(18, 2)"},
      {"numeric", 17, 38, 0, "numeric(38, 0)"},
      {"datetime2", 8, 27, 7, "datetime2(7)"},
      {"time", 3, 8, 0, "time(0)"},
      {"float", 8, 53, 0, "float"},
      {"real", 4, 24, 0, "real"},
      {"datetime", 8, 23, 3, "datetime"},
      {"NVARCHAR", 100, 0, 0, "NVARCHAR"},
      {"Decimal", 9, 18, 2, "Decimal"},
      {"sysname", 256, 0, 0, "sysname"},
      {"", 0, 0, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_type_name(c.name, c.max_length, c.precision, c.scale), c.text) << c.name << " " << c.max_length;
}

TEST(MssqlNames, QuotingAndObjectKinds) {
  EXPECT_EQ(bracket_quote("sales]2024"), "[sales]]2024]");
  EXPECT_EQ(bracket_quote("a]b"), "[a]]b]");
  EXPECT_EQ(unicode_literal("o'brien"), "N'o''brien'");
  EXPECT_EQ(two_part_name("dbo", "orders"), "[dbo].[orders]");
  EXPECT_EQ(like_pattern("a_b"), "N'%a\\_b%'");
  EXPECT_EQ(like_pattern("50%"), "N'%50\\%%'");
  EXPECT_EQ(like_pattern("x[1]\\"), "N'%x\\[1]\\\\%'");
  EXPECT_EQ(like_pattern("it's"), "N'%it''s%'");
  EXPECT_EQ(like_pattern(""), "N'%%'");
  EXPECT_EQ(kind_of_object_type(" U"), NodeKind::Table);
  EXPECT_EQ(kind_of_object_type("U "), NodeKind::Table);
  EXPECT_EQ(kind_of_object_type("V"), NodeKind::View);
  EXPECT_EQ(kind_of_object_type("P"), NodeKind::Procedure);
  EXPECT_EQ(kind_of_object_type("IF"), NodeKind::Function);
  EXPECT_EQ(kind_of_object_type("AF"), NodeKind::Aggregate);
  EXPECT_EQ(kind_of_object_type("TR"), std::nullopt);
  EXPECT_EQ(kind_of_object_type("SO"), std::nullopt);
  EXPECT_EQ(kind_of_object_type(std::nullopt), std::nullopt);
}

TEST(MssqlColumns, TypeTableGivesNamesAndClasses) {
  using T = tds::ResultColumnType;
  EXPECT_EQ(column_type_name(T::Intn), "int");
  EXPECT_EQ(column_type_name(T::Money4), "smallmoney");
  EXPECT_EQ(column_type_name(T::SSVariant), "sql_variant");
  EXPECT_EQ(column_class(T::Guid), ValueClass::Text);
  EXPECT_EQ(column_class(T::BigVarBin), ValueClass::Binary);
  EXPECT_EQ(column_class(T::Bitn), ValueClass::Boolean);
  EXPECT_EQ(column_class(T::DatetimeOffsetn), ValueClass::Temporal);
  EXPECT_EQ(column_class(T::Xml), ValueClass::Other);
}

TEST(MssqlErrors, ServerErrorsAreQueriesAndOpenFailuresAreWorded) {
  tds::TokenError t;
  t.code = 208;
  t.message = "Invalid object name 'nope'.";
  auto q = map_tds_error(tds::TdsError::from_server(t));
  ASSERT_TRUE(std::holds_alternative<AppError::Query>(q.value));
  EXPECT_EQ(std::get<AppError::Query>(q.value).message, "Invalid object name 'nope'.");
  auto io = map_tds_error(tds::TdsError::io(tds::IoKind::ConnectionReset, "reset"));
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(io.value));
  EXPECT_TRUE(std::get<AppError::Connection>(io.value).retriable);

  t.code = 18456;
  t.message = "Login failed for user 'sa'.";
  EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(open_error(tds::TdsError::from_server(t), false).value));
  auto with = open_error(tds::TdsError::from_server(t), true);
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(with.value));
  EXPECT_FALSE(std::get<AppError::Connection>(with.value).retriable);
  auto routed = open_error(tds::TdsError::routing("replica.example", 1444), false);
  EXPECT_EQ(std::get<AppError::Connection>(routed.value).message,
            "the server asked for this connection to be made to replica.example:1444 instead, and this build does not "
            "follow a redirect");
  EXPECT_FALSE(
      std::get<AppError::Connection>(open_error(tds::TdsError::tls("bad certificate"), false).value).retriable);
  // Another stack's words for a refused certificate are not mistaken for one.
  EXPECT_TRUE(std::get<AppError::Connection>(
                  open_error(tds::TdsError::io(tds::IoKind::Other, "invalid peer certificate"), false).value)
                  .retriable);
}

TEST(MssqlPlans, OperatorTreeFromTheShowplan) {
  const std::string analysed = R"(<?xml version="1.0"?>
<ShowPlanXML xmlns="http://schemas.microsoft.com/sqlserver/2004/07/showplan"><BatchSequence><Batch><Statements>
<StmtSimple><QueryPlan>
<RelOp PhysicalOp="Hash Match" EstimateRows="900" EstimatedTotalSubtreeCost="1.5">
  <RunTimeInformation><RunTimeCountersPerThread Thread="0" ActualRows="7" ActualElapsedms="20"/></RunTimeInformation>
  <Hash>
    <RelOp PhysicalOp="Clustered Index Scan" EstimateRows="1000.4" EstimatedTotalSubtreeCost="0.25">
      <RunTimeInformation>
        <RunTimeCountersPerThread Thread="1" ActualRows="600" ActualElapsedms="12"/>
        <RunTimeCountersPerThread Thread="2" ActualRows="400" ActualElapsedms="15"/>
      </RunTimeInformation>
      <IndexScan><Object Database="[shop]" Schema="[dbo]" Table="[Orders]"/></IndexScan>
    </RelOp>
    <RelOp PhysicalOp="Table Scan" EstimateRows="2.5"><TableScan><Object Table="[Lines]"/></TableScan></RelOp>
    <RelOp PhysicalOp="Index Seek" EstimateRows="4">
      <RunTimeInformation><RunTimeCountersPerThread Thread="0" ActualRows="0" ActualExecutions="0"/></RunTimeInformation>
    </RelOp>
  </Hash>
</RelOp></QueryPlan></StmtSimple></Statements></Batch></BatchSequence></ShowPlanXML>)";
  auto plan = plan_of_document(analysed, true);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->executed);
  EXPECT_EQ(plan->root.label, "Hash Match");
  EXPECT_EQ(plan->root.object, std::nullopt);
  EXPECT_EQ(plan->root.rows, "7");
  EXPECT_EQ(plan->root.cost, 1.5);
  ASSERT_EQ(plan->root.children.size(), 3u);
  const auto& scan = plan->root.children[0];
  EXPECT_EQ(scan.object, "Orders");
  EXPECT_EQ(scan.rows, "1000");
  EXPECT_EQ(scan.millis, 15.0);
  // The run measured nothing for this operator: its estimate is not shown as measured.
  const auto& table = plan->root.children[1];
  EXPECT_EQ(table.rows, std::nullopt);
  EXPECT_EQ(table.millis, std::nullopt);
  EXPECT_EQ(table.object, "Lines");
  // Never executed.
  EXPECT_EQ(plan->root.children[2].rows, std::nullopt);
  // Read as a plan that was not run, every operator has its estimate.
  auto estimated = plan_of_document(analysed, false);
  ASSERT_TRUE(estimated);
  EXPECT_EQ(estimated->root.rows, "900");
  EXPECT_EQ(estimated->root.children[0].rows, "1000");
  EXPECT_EQ(estimated->root.children[1].rows, "3");
  EXPECT_EQ(estimated->root.children[2].rows, "4");

  EXPECT_EQ(plan_of_document("<ShowPlanXML><Nothing/></ShowPlanXML>", false), std::nullopt);
  EXPECT_EQ(plan_of_document("<ShowPlanXML", false), std::nullopt);
  auto bare = plan_of_document("<ShowPlanXML><RelOp/></ShowPlanXML>", false);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->root.label, "operator");
  EXPECT_EQ(bare->root.rows, std::nullopt);
}

TEST(MssqlPlans, EstimateCountsRoundOnTheFirstFractionalDigit) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> count;
  };
  for (const Case& c : std::vector<Case>{{"12.5", 13},
                                         {"12.49", 12},
                                         {" +7 ", 7},
                                         {"-1", std::nullopt},
                                         {"1.5E+07", 2},
                                         {"1E+07", std::nullopt},
                                         {"", std::nullopt},
                                         {"18446744073709551615", 18446744073709551615ull},
                                         {"18446744073709551616", std::nullopt}})
    EXPECT_EQ(parse_count(c.text), c.count) << c.text;
  auto e = estimate_of_document(R"(<ShowPlanXML><RelOp EstimateRows="12.5" AvgRowSize="11"/></ShowPlanXML>)");
  EXPECT_EQ(e, (PlanEstimate{13, 11}));
  EXPECT_EQ(estimate_of_document(R"(<ShowPlanXML><RelOp EstimateRows="1E+07" AvgRowSize="11"/></ShowPlanXML>)"),
            std::nullopt);
}
