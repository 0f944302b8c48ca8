// The driver's pure pieces: cell texts of every value kind, column
// descriptions, and the conversion of client failures into errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv/driver-hana/hana.h"

namespace {

using namespace qv::driver::hana;
namespace w = qv::hana;

TEST(HanaValues, NumbersAsTheGridShowsThem) {
  const std::pair<w::Value, const char*> cases[] = {
      {w::Value(std::uint8_t{255}), "255"},
      {w::Value(std::int16_t{-32768}), "-32768"},
      {w::Value(std::int64_t{INT64_MIN}), "-9223372036854775808"},
      {w::Value(w::Decimal{false, "5", 3}), "0.005"},
      {w::Value(w::Decimal{false, "12", -3}), "12000"},
      {w::Value(w::Decimal{true, "150", 2}), "-1.50"},
      {w::Value(w::Decimal{false, "12345", 2}), "123.45"},
      {w::Value(0.1), "0.1"},
      {w::Value(1e21), "1000000000000000000000"},
      {w::Value(2.0), "2"},
      {w::Value(-0.0), "-0"},
      {w::Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {w::Value(-std::numeric_limits<double>::infinity()), "-inf"},
      {w::Value(0.1f), "0.1"},
      {w::Value(true), "true"},
      {w::Value(false), "false"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(plain_cell(v), std::optional<std::string>(text)) << text;
}

TEST(HanaValues, TextsBytesAndNulls) {
  EXPECT_EQ(plain_cell(w::Value{}), std::nullopt);
  EXPECT_EQ(plain_cell(w::Value(w::Text{""})), std::optional<std::string>(""));
  EXPECT_EQ(plain_cell(w::Value(w::Bytes{"\x0a\xff"})), std::optional<std::string>("0x0AFF"));
  EXPECT_EQ(plain_cell(w::Value(w::Bytes{""})), std::optional<std::string>("0x"));
  EXPECT_EQ(plain_cell(w::Value(w::CharBytes{"\xff\xfe"})), std::optional<std::string>("0xFFFE"));
  EXPECT_EQ(plain_cell(w::Value(w::Unreadable{})),
            std::optional<std::string>("<a value this build has no reader for>"));
}

TEST(HanaValues, DatesAndTimes) {
  const std::int64_t days = 738888;  // 2024-01-02
  EXPECT_EQ(day_date_text(days), "2024-01-02");
  EXPECT_EQ(second_time_text(11045), "03:04:05");
  EXPECT_EQ(second_date_text(days * 86400 + 11045), "2024-01-02T03:04:05");
  EXPECT_EQ(long_date_text(days * 864000000000 + 110451234567), "2024-01-02T03:04:05.1234567");
  EXPECT_EQ(long_date_text(0), "0001-01-01T00:00:00.0000000");
  // The Julian calendar holds before 1582-10-15: the day before it is 1582-10-04.
  std::int64_t reform = 2299161 - 1721424;
  EXPECT_EQ(day_date_text(reform), "1582-10-15");
  EXPECT_EQ(day_date_text(reform - 1), "1582-10-04");
  EXPECT_EQ(day_date_text(0), "0001-01-01");
}

TEST(HanaValues, ColumnDescriptions) {
  std::vector<w::FieldMeta> fields(4);
  fields[0] = {w::TypeCode::VarBinary, 0, 0, 0, std::string("B"), std::string("S"), std::string("T"),
               std::string("B_COL")};
  fields[1] = {w::TypeCode::SecondDate, 0, 0, 0, std::string("D"), std::string("S"), std::string(""), std::string("D")};
  fields[2] = {w::TypeCode::Fixed8, 2, 0, 0, std::nullopt, std::string("S"), std::string("T"), std::nullopt};
  fields[3] = {w::TypeCode::NClob, 0, 0, 0, std::string("N"), std::nullopt, std::string("T"), std::string("N")};
  auto cols = describe_columns(fields);
  EXPECT_EQ(cols[0].type_name, "VARBINARY");
  EXPECT_EQ(cols[0].class_, qv::ValueClass::Other);
  EXPECT_EQ(cols[0].origin, (qv::ColumnAddress{qv::ColumnAddress::Named{"S", "T", "B_COL"}}));
  EXPECT_EQ(cols[1].class_, qv::ValueClass::Temporal);
  EXPECT_EQ(cols[1].origin, std::nullopt);  // an empty table name
  EXPECT_EQ(cols[2].name, "");
  EXPECT_EQ(cols[2].class_, qv::ValueClass::Number);
  EXPECT_EQ(cols[2].origin, (qv::ColumnAddress{qv::ColumnAddress::Named{"S", "T", ""}}));
  EXPECT_EQ(cols[3].origin, std::nullopt);
  for (const auto& c : cols) EXPECT_EQ(c.type_oid, 0u);
}

TEST(HanaValues, SqlStates) {
  EXPECT_EQ(sql_state_of(std::string("42S02\0\0", 7)), std::optional<std::string>("42S02"));
  EXPECT_EQ(sql_state_of(" HY000 "), std::optional<std::string>("HY000"));
  EXPECT_EQ(sql_state_of("4200"), std::nullopt);
  EXPECT_EQ(sql_state_of("42\xff"
                         "00"),
            std::nullopt);
}

TEST(HanaValues, ClientFailuresAsErrors) {
  w::ClientFailure cancelled{w::FailureKind::Server, "x", w::ServerError{139, 0, 1, "HY008", "cancelled"}, {}};
  EXPECT_TRUE(std::holds_alternative<qv::AppError::Cancelled>(hana_error(cancelled).value));

  w::ClientFailure server{w::FailureKind::Server,
                          "x",
                          w::ServerError{260, -1, 1, std::string("42S22", 5), "see https://bob:pw@host/doc"},
                          {}};
  auto q = std::get<qv::AppError::Query>(hana_error(server).value);
  EXPECT_EQ(q.message, "see https://host/doc");
  EXPECT_EQ(q.sqlstate, std::optional<std::string>("42S22"));
  EXPECT_EQ(q.position, std::nullopt);

  w::ClientFailure login{w::FailureKind::Login, "authentication failed", {}, {}};
  EXPECT_TRUE(std::holds_alternative<qv::AppError::PasswordNeeded>(connect_error(login).value));
  w::ClientFailure params{w::FailureKind::Parameters, "no port was given", {}, {}};
  EXPECT_FALSE(std::get<qv::AppError::Connection>(connect_error(params).value).retriable);
  w::ClientFailure other{w::FailureKind::Other, "refused at //u:p@h:1/x@y", {}, {}};
  auto c = std::get<qv::AppError::Connection>(connect_error(other).value);
  EXPECT_TRUE(c.retriable);
  EXPECT_EQ(c.message, "refused at //h:1/x@y");
}

}  // namespace
