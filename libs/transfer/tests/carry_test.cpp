// How a copy between two kinds carries the values whose texts differ from
// kind to kind: moments with a zone, truth values, binary values, and the
// refusals of what cannot cross.
#include <gtest/gtest.h>

#include "qv/transfer/carry.h"

using namespace qv;
using namespace qv::transfer;
using driver::BinaryText;
using driver::CopyForms;
using driver::EraForm;
using driver::InstantForm;
using driver::TruthForm;

namespace {

ColumnMeta of_class(ValueClass c) { return ColumnMeta{"c", "t", 0, c, std::nullopt}; }

const CopyForms kPostgres{BinaryText::BackslashHex, true, TruthForm::Words, InstantForm::Utc, EraForm::Suffix, true};
const CopyForms kMaria{BinaryText::BackslashHex, true, TruthForm::Digits, InstantForm::UtcWithoutOffset, EraForm::None};
const CopyForms kDuck{BinaryText::Escapes, true, TruthForm::Words, InstantForm::Utc, EraForm::AfterDate, true};
const CopyForms kSqlite{BinaryText::BackslashHex, true, TruthForm::Digits, InstantForm::UtcWithoutOffset};
const CopyForms kMongo{BinaryText::Subtyped};
const CopyForms kUnknown{};

std::string refusal(const AppError& e) {
  if (const auto* r = std::get_if<AppError::Refused>(&e.value)) return r->message;
  return "(not a refusal)";
}

}  // namespace

TEST(CarryMoments, ZonedTextsAreTheInstantInUtc) {
  using F = ZonedMoment::Found;
  struct Case {
    std::string text;
    F found;
    std::string utc;
  };
  const std::vector<Case> cases = {
      {"2020-01-01 00:07:13.5+00", F::Instant, "2020-01-01 00:07:13.5"},
      {"2020-01-01 00:07:13+02", F::Instant, "2019-12-31 22:07:13"},
      {"2024-02-29 23:30:00.123456-05:30", F::Instant, "2024-03-01 05:00:00.123456"},
      {"1999-12-31T23:59:59Z", F::Instant, "1999-12-31 23:59:59"},
      {"2020-06-01 12:00:00+0530", F::Instant, "2020-06-01 06:30:00"},
      {"1900-01-01 00:00:00+00:09:21", F::Instant, "1899-12-31 23:50:39"},
      {"2020-01-01 00:07:13.5", F::NoZone, ""},
      {"2020-01-01", F::NoZone, ""},
      {"12:00:00+02", F::NoZone, ""},
      {"infinity", F::NoZone, ""},
      {"0044-03-15 12:00:00+00 BC", F::Unreadable, ""},
      {"2021-02-30 00:00:00+00", F::Unreadable, ""},
      {"0001-01-01 00:30:00+01", F::Unreadable, ""},
  };
  for (const auto& c : cases) {
    auto m = read_zoned_moment(c.text);
    EXPECT_EQ(m.found, c.found) << c.text;
    EXPECT_EQ(m.utc, c.utc) << c.text;
  }
}

// An instant goes into a column without a zone as its clock in UTC, so a
// wall clock without a zone going into a column of instants is read as that
// clock in UTC, whatever zone the target's session is in: a round trip gives
// every instant back. A date alone is its midnight there; an era's mark
// stays; a text that is no date and time is the server's to read; a column
// without a zone takes the clock as it is.
TEST(CarryMoments, AWallClockIntoAColumnOfInstantsIsThatClockInUtc) {
  struct Case {
    ValueClass cls;
    CopyForms from, into;
    std::string target;
    DbKind kind;
    std::string text, carried;
    bool read_in_utc;
  };
  const std::vector<Case> cases = {
      {ValueClass::Temporal, kMaria, kPostgres, "timestamp with time zone", DbKind::Postgres, "2024-07-01 12:00:00",
       "2024-07-01 12:00:00+00", false},
      {ValueClass::Temporal, kMaria, kPostgres, "timestamp(3) with time zone", DbKind::Postgres,
       "2024-07-01 12:00:00.5", "2024-07-01 12:00:00.5+00", false},
      {ValueClass::Temporal, kMaria, kPostgres, "timestamptz", DbKind::Postgres, "2024-07-01", "2024-07-01 00:00:00+00",
       false},
      {ValueClass::Text, kSqlite, kPostgres, "timestamp with time zone", DbKind::Postgres, "2024-07-01T12:00:00",
       "2024-07-01 12:00:00+00", false},
      {ValueClass::Text, kSqlite, kPostgres, "timestamp with time zone", DbKind::Postgres, "2024-07-01 12:00:00+02",
       "2024-07-01 10:00:00+00", false},
      {ValueClass::Text, kSqlite, kPostgres, "timestamp with time zone", DbKind::Postgres, "tomorrow", "tomorrow",
       false},
      {ValueClass::Number, kSqlite, kPostgres, "timestamp with time zone", DbKind::Postgres, "1719835200", "1719835200",
       false},
      {ValueClass::Temporal, kDuck, kPostgres, "timestamp without time zone", DbKind::Postgres, "2024-07-01 12:00:00",
       "2024-07-01 12:00:00", false},
      {ValueClass::Text, kSqlite, kPostgres, "timestamp without time zone", DbKind::Postgres, "2024-07-01 12:00:00",
       "2024-07-01 12:00:00", false},
      {ValueClass::Temporal, kPostgres, kDuck, "TIMESTAMP WITH TIME ZONE", DbKind::Duckdb, "2024-07-01 12:00:00",
       "2024-07-01 12:00:00+00", false},
      {ValueClass::Temporal, kPostgres, kDuck, "TIMESTAMP WITH TIME ZONE", DbKind::Duckdb, "0044-03-15 12:00:00 BC",
       "0044-03-15 (BC) 12:00:00+00", false},
      {ValueClass::Temporal, kPostgres, kDuck, "TIMESTAMP WITH TIME ZONE", DbKind::Duckdb, "infinity", "infinity",
       false},
      {ValueClass::Temporal, kPostgres, kDuck, "TIMESTAMP", DbKind::Duckdb, "2024-07-01 08:00:00-04",
       "2024-07-01 12:00:00+00", false},
      // MariaDB's load reads a TIMESTAMP in UTC when a copy says so.
      {ValueClass::Text, kSqlite, kMaria, "timestamp(6)", DbKind::Mysql, "2024-07-01 12:00:00", "2024-07-01 12:00:00",
       true},
      {ValueClass::Text, kSqlite, kMaria, "datetime(6)", DbKind::Mysql, "2024-07-01 12:00:00", "2024-07-01 12:00:00",
       false},
      {ValueClass::Temporal, kPostgres, kMaria, "datetime(6)", DbKind::Mysql, "2024-07-01 08:00:00-04",
       "2024-07-01 12:00:00", true},
  };
  for (const auto& c : cases) {
    const std::string what = c.target + " <- " + c.text;
    auto carrier = ValueCarrier::plan(CarryPlan{{of_class(c.cls)},
                                                {"at"},
                                                {0},
                                                std::nullopt,
                                                std::pair{c.from, c.into},
                                                {c.target},
                                                {column_taking(c.target, c.kind)}});
    ASSERT_TRUE(carrier) << what;
    Row row{c.text};
    auto carried = carrier->carry(row, 1);
    ASSERT_TRUE(carried) << what << ": " << refusal(carried.error());
    EXPECT_EQ(row[0], c.carried) << what;
    EXPECT_EQ(carrier->instants_in_utc(), c.read_in_utc) << what;
  }
}

// A text bound for a column of moments without a zone is read as a load
// reads a file's field there: a numeric offset here, the other zoned forms by
// the target's server; so is a SQLite moment, which is a text too. A moment
// of another kind's moment column, and a text bound for a column of
// instants, cross as before, and no server is asked about them.
TEST(CarryMoments, ATextIntoATimestampWithoutAZoneIsReadAsALoadReadsIt) {
  struct Case {
    ValueClass cls;
    CopyForms from, into;
    bool one_kind;
    std::string target;
    DbKind kind;
    std::string text, carried;
    bool server;
  };
  // SQLite's columns keep whatever they are given.
  CopyForms lite = kSqlite;
  lite.reads_stored_as = true;
  const std::vector<Case> cases = {
      {ValueClass::Text, lite, kPostgres, false, "timestamp without time zone", DbKind::Postgres,
       "2024-07-01 12:00:00 +02:00", "2024-07-01 10:00:00", true},
      {ValueClass::Temporal, lite, kPostgres, false, "timestamp(0) without time zone", DbKind::Postgres,
       "2024-07-01 12:00:00 EST", "2024-07-01 12:00:00 EST", true},
      {ValueClass::Text, kPostgres, kPostgres, true, "timestamp without time zone", DbKind::Postgres,
       "0044-03-15 12:00:00+02 BC", "0044-03-15 10:00:00 BC", true},
      {ValueClass::Text, kPostgres, kDuck, false, "TIMESTAMP", DbKind::Duckdb, "2024-07-01 12:00:00 America/Denver",
       "2024-07-01 12:00:00 America/Denver", true},
      {ValueClass::Text, kPostgres, kMaria, false, "datetime", DbKind::Mysql, "2024-07-01 12:00:00 -0230",
       "2024-07-01 14:30:00", false},
      {ValueClass::Text, kPostgres, kPostgres, false, "time without time zone", DbKind::Postgres, "12:00:00+02",
       "12:00:00+02", false},
      {ValueClass::Temporal, kPostgres, kPostgres, true, "timestamp without time zone", DbKind::Postgres,
       "2024-07-01 12:00:00+02", "2024-07-01 10:00:00+00", false},
      {ValueClass::Temporal, kMaria, kDuck, false, "TIMESTAMP", DbKind::Duckdb, "2024-07-01 12:00:00",
       "2024-07-01 12:00:00", false},
      {ValueClass::Text, lite, kPostgres, false, "timestamp with time zone", DbKind::Postgres, "2024-07-01 12:00:00+02",
       "2024-07-01 10:00:00+00", false},
  };
  for (const auto& c : cases) {
    const std::string what = c.target + " <- " + c.text;
    CarryPlan plan{
        {of_class(c.cls)}, {"at"}, {0}, std::nullopt, std::nullopt, {c.target}, {column_taking(c.target, c.kind)}};
    if (c.one_kind) plan.moments = c.into;
    else plan.kinds = std::pair{c.from, c.into};
    auto carrier = ValueCarrier::plan(std::move(plan));
    ASSERT_TRUE(carrier) << what;
    Row row{c.text};
    auto carried = carrier->carry(row, 1);
    ASSERT_TRUE(carried) << what << ": " << refusal(carried.error());
    EXPECT_EQ(row[0], c.carried) << what;
    EXPECT_EQ(carrier->clocks_in_utc(), std::vector<bool>{c.server}) << what;
  }
  // A zoned moment MariaDB cannot take in UTC is refused by its row.
  auto maria = ValueCarrier::plan(CarryPlan{{of_class(ValueClass::Text)},
                                            {"at"},
                                            {0},
                                            std::nullopt,
                                            std::pair{kPostgres, kMaria},
                                            {"datetime"},
                                            {column_taking("datetime", DbKind::Mysql)}});
  ASSERT_TRUE(maria);
  Row bad{std::string("2021-02-30 00:00:00+02")};
  auto refused = maria->carry(bad, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refusal(refused.error()),
            "row 7: `at` holds \"2021-02-30 00:00:00+02\", a moment that this kind of database can only take in UTC "
            "without its offset, and this one cannot be written so; nothing was written");
}

// An instant before the common era goes as its clock in UTC too, the days
// of its own year counted (44 BC has no 29 February, 45 BC has), its mark
// where the target writes it; one shifted past the first midnight of our era
// loses its mark. Between two PostgreSQL sessions only the moments turn.
TEST(CarryMoments, AnInstantBeforeOurEraIsItsClockInUtc) {
  struct Case {
    bool one_kind;
    CopyForms into;
    std::string target;
    DbKind kind;
    std::string text, carried;
  };
  const std::vector<Case> cases = {
      {false, kDuck, "TIMESTAMP", DbKind::Duckdb, "0044-03-15 07:03:58-04:56:02 BC", "0044-03-15 (BC) 12:00:00+00"},
      {false, kDuck, "TIMESTAMP WITH TIME ZONE", DbKind::Duckdb, "0044-03-01 02:00:00+05 BC",
       "0044-02-28 (BC) 21:00:00+00"},
      {true, kPostgres, "timestamp without time zone", DbKind::Postgres, "0045-03-01 02:00:00+05 BC",
       "0045-02-29 21:00:00+00 BC"},
      {true, kPostgres, "timestamp without time zone", DbKind::Postgres, "0001-12-31 22:00:00-05 BC",
       "0001-01-01 03:00:00+00"},
      {true, kPostgres, "timestamp with time zone", DbKind::Postgres, "0044-03-15 12:00:00 BC",
       "0044-03-15 12:00:00+00 BC"},
      {true, kPostgres, "timestamp with time zone", DbKind::Postgres, "2024-11-03 01:30:00-04",
       "2024-11-03 05:30:00+00"},
  };
  for (const auto& c : cases) {
    const std::string what = c.target + " <- " + c.text;
    CarryPlan plan{{of_class(ValueClass::Temporal)}, {"at"}, {0}, std::nullopt, std::nullopt, {c.target},
                   {column_taking(c.target, c.kind)}};
    if (c.one_kind) plan.moments = c.into;
    else plan.kinds = std::pair{kPostgres, c.into};
    auto carrier = ValueCarrier::plan(std::move(plan));
    ASSERT_TRUE(carrier) << what;
    Row row{c.text};
    auto carried = carrier->carry(row, 1);
    ASSERT_TRUE(carried) << what << ": " << refusal(carried.error());
    EXPECT_EQ(row[0], c.carried) << what;
  }
  // Between two sessions of one kind every other value goes as its text.
  CarryPlan plan{{of_class(ValueClass::Boolean), of_class(ValueClass::Binary)}, {"b", "x"}, {0, 1}};
  plan.moments = kPostgres;
  auto carrier = ValueCarrier::plan(std::move(plan));
  ASSERT_TRUE(carrier);
  Row row{"t", "\\x00ff"};
  ASSERT_TRUE(carrier->carry(row, 1));
  EXPECT_EQ(row, (Row{"t", "\\x00ff"}));
}

TEST(CarryValues, EachClassCrossesInTheTargetsForm) {
  struct Case {
    ValueClass cls;
    CopyForms from, into;
    std::string text, carried;
    bool binary_column;
  };
  const std::vector<Case> cases = {
      {ValueClass::Boolean, kPostgres, kMaria, "t", "1", false},
      {ValueClass::Boolean, kPostgres, kMaria, "f", "0", false},
      {ValueClass::Boolean, kDuck, kPostgres, "true", "true", false},
      {ValueClass::Boolean, kPostgres, kDuck, "f", "false", false},
      {ValueClass::Temporal, kPostgres, kMaria, "2020-01-01 00:07:13.5+00", "2020-01-01 00:07:13.5", false},
      {ValueClass::Temporal, kPostgres, kDuck, "2020-01-01 01:00:00+01", "2020-01-01 00:00:00+00", false},
      {ValueClass::Temporal, kPostgres, kMaria, "2020-01-01 00:07:13", "2020-01-01 00:07:13", false},
      {ValueClass::Temporal, kPostgres, kMaria, "2020-01-01", "2020-01-01", false},
      {ValueClass::Binary, kPostgres, kMaria, "\\xc4ca00", "\\xc4ca00", true},
      {ValueClass::Binary, kPostgres, kMaria, "\\xC4CA", "\\xc4ca", true},
      {ValueClass::Binary, kDuck, kPostgres, "ab\\xC4\\x00\\x5C", "\\x6162c4005c", true},
      {ValueClass::Binary, kDuck, kPostgres, "", "\\x", true},
      // MongoDB's bytes cross without the subtype that says what they are.
      {ValueClass::Binary, kMongo, kPostgres, "Binary(0x4, ABEiM0RVZneImaq7zN3u/w==)",
       "\\x00112233445566778899aabbccddeeff", true},
      {ValueClass::Binary, kMongo, kMaria, "Binary(0x80, /w==)", "\\xff", true},
      {ValueClass::Binary, kMongo, kPostgres, "Binary(0x0, )", "\\x", true},
      // DuckDB marks an era before ours after the date, PostgreSQL after the value.
      {ValueClass::Temporal, kPostgres, kDuck, "0044-03-15 BC", "0044-03-15 (BC)", false},
      {ValueClass::Temporal, kPostgres, kDuck, "0044-03-15 12:00:00 BC", "0044-03-15 (BC) 12:00:00", false},
      {ValueClass::Temporal, kPostgres, kDuck, "0044-03-15 12:00:00+00 BC", "0044-03-15 (BC) 12:00:00+00", false},
      {ValueClass::Temporal, kDuck, kPostgres, "0044-03-15 (BC) 12:00:00", "0044-03-15 12:00:00 BC", false},
      {ValueClass::Temporal, kDuck, kPostgres, "0044-03-15 (BC)", "0044-03-15 BC", false},
      {ValueClass::Json, kPostgres, kMaria, "{\"a\": [1, 2]}", "{\"a\": [1, 2]}", false},
      {ValueClass::Number, kPostgres, kMaria, "-12.50", "-12.50", false},
      {ValueClass::Text, kPostgres, kMaria, "t", "t", false},
      // A target that says nothing of its forms gets the texts as they are.
      {ValueClass::Boolean, kPostgres, kUnknown, "t", "t", false},
      {ValueClass::Temporal, kPostgres, kUnknown, "2020-01-01 00:07:13+02", "2020-01-01 00:07:13+02", false},
  };
  for (const auto& c : cases) {
    auto carrier = ValueCarrier::plan({of_class(c.cls)}, {"v"}, {1}, std::nullopt, c.from, c.into);
    ASSERT_TRUE(carrier) << c.text;
    Row row{std::string("key"), c.text, std::nullopt};
    ASSERT_TRUE(carrier->carry(row, 1)) << c.text;
    EXPECT_EQ(row[1], c.carried) << c.text;
    EXPECT_EQ(row[0], "key");
    EXPECT_EQ(carrier->binary_columns(), std::vector<bool>{c.binary_column}) << c.text;
    Row null_row{std::string("key"), std::nullopt};
    ASSERT_TRUE(carrier->carry(null_row, 2));
    EXPECT_FALSE(null_row[1]);
  }
}

// A relation whose rows carry marker letters says per value how a binary
// value is written, and which values are not stored as binary at all.
TEST(CarryValues, MarkerLettersSayHowEachBinaryValueIsWritten) {
  auto carrier = ValueCarrier::plan({of_class(ValueClass::Binary), of_class(ValueClass::Binary)}, {"b", "x"}, {0, 1}, 2,
                                    kMaria, kPostgres);
  ASSERT_TRUE(carrier);
  Row row{std::string("\\xC4CA"), std::string("00ff"), std::string("bx")};
  ASSERT_TRUE(carrier->carry(row, 1));
  EXPECT_EQ(row[0], "\\xc4ca");
  EXPECT_EQ(row[1], "\\x00ff");
  Row text{std::string("ab"), std::nullopt, std::string("tn")};
  ASSERT_TRUE(carrier->carry(text, 2));
  EXPECT_EQ(text[0], "\\x6162");
}

// DuckDB classes a BIT column as binary, and its text is its bits: they go
// as that text into a kind that reads bits so, as the bytes whose value they
// are into a BIT that keeps bytes (MariaDB's), and are refused by a column
// of bytes, of numbers, or of a kind whose BIT would keep the text's
// characters.
TEST(CarryValues, ABitStringCrossesAsItsBitsOrNotAtAll) {
  struct Case {
    CopyForms into;
    DbKind kind;
    std::string target;
    std::optional<std::string> refused;
  };
  const std::vector<Case> cases = {
      {kPostgres, DbKind::Postgres, "bit varying", std::nullopt},
      {kPostgres, DbKind::Postgres, "bit(8)", std::nullopt},
      {kPostgres, DbKind::Postgres, "text", std::nullopt},
      {kMaria, DbKind::Mysql, "varchar(20)", std::nullopt},
      {kPostgres, DbKind::Postgres, "bytea", "bytea"},
      {kMaria, DbKind::Mysql, "varbinary(8)", "varbinary(8)"},
      {kMaria, DbKind::Mysql, "int", "int"},
      {kPostgres, DbKind::Postgres, "numeric(10,0)", "numeric(10,0)"},
      {kUnknown, DbKind::Sqlite, "BIT", "BIT"},
  };
  for (const auto& c : cases) {
    auto carrier = ValueCarrier::plan(CarryPlan{{ColumnMeta{"b", "BIT", 0, ValueClass::Binary, std::nullopt}},
                                                {"b"},
                                                {0},
                                                std::nullopt,
                                                std::pair{kDuck, c.into},
                                                {c.target},
                                                {column_taking(c.target, c.kind)}});
    ASSERT_TRUE(carrier) << c.target;
    EXPECT_EQ(carrier->binary_columns(), std::vector<bool>{false}) << c.target;
    Row row{std::string("00000101")};
    auto r = carrier->carry(row, 1);
    if (!c.refused) {
      ASSERT_TRUE(r) << c.target << ": " << refusal(r.error());
      EXPECT_EQ(row[0], "00000101") << c.target;
    } else {
      ASSERT_FALSE(r) << c.target;
      EXPECT_EQ(refusal(r.error()),
                "row 1: `b` holds \"00000101\", written as the other kind of database writes it, "
                "which a column of type " +
                    *c.refused +
                    " here cannot read (a text column would keep it as it is); "
                    "nothing was written");
    }
  }
  auto into_maria = ValueCarrier::plan(CarryPlan{{ColumnMeta{"b", "BIT", 0, ValueClass::Binary, std::nullopt}},
                                                 {"b"},
                                                 {0},
                                                 std::nullopt,
                                                 std::pair{kDuck, kMaria},
                                                 {"bit(10)"},
                                                 {column_taking("bit(10)", DbKind::Mysql)}});
  ASSERT_TRUE(into_maria);
  EXPECT_EQ(into_maria->binary_columns(), std::vector<bool>{true});
  for (auto [bits, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"00000101", "\\x05"}, {"0000000000", "\\x00"}, {"1000000001", "\\x0201"}}) {
    Row row{bits};
    ASSERT_TRUE(into_maria->carry(row, 1)) << bits;
    EXPECT_EQ(row[0], bytes) << bits;
  }
  Row wide{std::string("10000000001")};
  auto refused = into_maria->carry(wide, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refusal(refused.error()),
      "row 4: `b` holds 10000000001, which has more digits than this column (bit(10)) keeps; nothing was written");
}

TEST(CarryValues, WhatCannotCrossIsRefusedNamingTheColumn) {
  auto binary = ValueCarrier::plan({of_class(ValueClass::Number), of_class(ValueClass::Binary)}, {"id", "photo"},
                                   {0, 1}, std::nullopt, kPostgres, kUnknown);
  ASSERT_FALSE(binary);
  EXPECT_EQ(refusal(binary.error()),
            "`photo` holds binary values, and a copy cannot write binary values into this kind of database; nothing "
            "was written");

  struct Case {
    ValueClass cls;
    CopyForms from, into;
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {ValueClass::Boolean, kPostgres, kMaria, "maybe",
       "row 1: `v` holds \"maybe\", which is not a truth value as its driver writes one; nothing was written"},
      {ValueClass::Binary, kPostgres, kMaria, "\\xabc",
       "row 1: `v` holds \"\\\\xabc\", which is not a binary value as its driver writes one; nothing was written"},
      {ValueClass::Binary, kDuck, kMaria, "a\\b",
       "row 1: `v` holds \"a\\\\b\", which is not a binary value as its driver writes one; nothing was written"},
      {ValueClass::Binary, kMongo, kMaria, "Binary(0x4, AQI)",
       "row 1: `v` holds \"Binary(0x4, AQI)\", which is not a binary value as its driver writes one; nothing was "
       "written"},
      {ValueClass::Binary, kMongo, kMaria, "\\x0102",
       "row 1: `v` holds \"\\\\x0102\", which is not a binary value as its driver writes one; nothing was written"},
      {ValueClass::Temporal, kPostgres, kMaria, "0044-03-15 BC",
       "row 1: `v` holds \"0044-03-15 BC\", a date before the common era, which this kind of database cannot keep; "
       "nothing was written"},
      {ValueClass::Temporal, kPostgres, kMaria, "0044-03-15 12:00:00+00 BC",
       "row 1: `v` holds \"0044-03-15 12:00:00+00 BC\", a moment that this kind of database can only take in UTC "
       "without its "
       "offset, and this one cannot be written so; nothing was written"},
  };
  for (const auto& c : cases) {
    auto carrier = ValueCarrier::plan({of_class(c.cls)}, {"v"}, {0}, std::nullopt, c.from, c.into);
    ASSERT_TRUE(carrier);
    Row row{c.text};
    auto r = carrier->carry(row, 1);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(refusal(r.error()), c.message);
  }
  // A moment its target keeps with an offset goes as it is when it cannot
  // be read, its era marked as the target marks one.
  auto keeps = ValueCarrier::plan({of_class(ValueClass::Temporal)}, {"v"}, {0}, std::nullopt, kPostgres, kDuck);
  ASSERT_TRUE(keeps);
  Row bc{std::string("0044-03-15 12:00:00+00 BC")};
  ASSERT_TRUE(keeps->carry(bc, 1));
  EXPECT_EQ(bc[0], "0044-03-15 (BC) 12:00:00+00");
  EXPECT_FALSE(keeps->instants_in_utc());
  auto maria = ValueCarrier::plan({of_class(ValueClass::Temporal)}, {"v"}, {0}, std::nullopt, kPostgres, kMaria);
  EXPECT_TRUE(maria->instants_in_utc());
}

TEST(ColumnTakings, DeclaredTypesAsEachCatalogueSpellsThem) {
  using K = ColumnTaking::Kind;
  struct Case {
    std::string declared;
    DbKind kind;
    ColumnTaking want;
  };
  const std::vector<Case> cases = {
      {"numeric(12,4)", DbKind::Postgres, {K::Decimal, 12, 4}},
      {"numeric", DbKind::Postgres, {K::Decimal, 0, 0}},
      {"decimal(12,2) unsigned", DbKind::Mysql, {K::Decimal, 12, 2}},
      {"DECIMAL(38,18)", DbKind::Duckdb, {K::Decimal, 38, 18}},
      {"tinyint(1)", DbKind::Mysql, {K::Boolean}},
      {"tinyint(4)", DbKind::Mysql, {K::Integer}},
      {"bigint(20) unsigned", DbKind::Mysql, {K::Integer}},
      {"double precision", DbKind::Postgres, {K::Double}},
      {"float", DbKind::Mysql, {K::Float}},
      {"integer[]", DbKind::Postgres, {K::Nested}},
      {"INTEGER[]", DbKind::Duckdb, {K::Nested}},
      {"STRUCT(a INTEGER)", DbKind::Duckdb, {K::Nested}},
      {"interval", DbKind::Postgres, {K::Interval}},
      {"character varying(20)", DbKind::Postgres, {K::Text, 0, 0, 20}},
      {"character(3)", DbKind::Postgres, {K::Text, 0, 0, 3}},
      {"varchar(40)", DbKind::Mysql, {K::Text, 0, 0, 40}},
      {"text", DbKind::Postgres, {K::Text}},
      // DuckDB keeps any text whatever length its column names.
      {"VARCHAR(3)", DbKind::Duckdb, {K::Text}},
      {"longtext", DbKind::Mysql, {K::Text}},
      {"money", DbKind::Postgres, {K::Money, 0, 2}},
      {"boolean", DbKind::Sqlite, {K::Boolean}},
      {"decimal(20,6)", DbKind::Sqlite, {}},
      {"geometry", DbKind::Mysql, {}},
      {"timestamp without time zone", DbKind::Postgres, {K::Temporal, 0, 0, 0, 6}},
      {"timestamp(0) with time zone", DbKind::Postgres, {K::Temporal, 0, 0, 0, 0, false, true}},
      {"timestamp with time zone", DbKind::Postgres, {K::Temporal, 0, 0, 0, 6, false, true}},
      {"timestamptz", DbKind::Postgres, {K::Temporal, 0, 0, 0, 6, false, true}},
      {"time with time zone", DbKind::Postgres, {K::Temporal, 0, 0, 0, 6}},
      {"timestamp(6)", DbKind::Mysql, {K::Temporal, 0, 0, 0, 6, false, true}},
      {"TIMESTAMP WITH TIME ZONE", DbKind::Duckdb, {K::Temporal, 0, 0, 0, 6, false, true}},
      {"time(3) without time zone", DbKind::Postgres, {K::Temporal, 0, 0, 0, 3}},
      {"date", DbKind::Postgres, {K::Temporal, 0, 0, 0, -1, true}},
      {"datetime", DbKind::Mysql, {K::Temporal, 0, 0, 0, 0}},
      {"datetime(6)", DbKind::Mysql, {K::Temporal, 0, 0, 0, 6}},
      {"TIMESTAMP", DbKind::Duckdb, {K::Temporal, 0, 0, 0, 6}},
      {"TIMESTAMP_S", DbKind::Duckdb, {K::Temporal, 0, 0, 0, 0}},
      {"TIME_NS", DbKind::Duckdb, {K::Temporal, 0, 0, 0, 9}},
      {"DATE", DbKind::Duckdb, {K::Temporal, 0, 0, 0, -1, true}},
      {"INTERVAL", DbKind::Duckdb, {K::Interval}},
  };
  for (const auto& c : cases) EXPECT_EQ(column_taking(c.declared, c.kind), c.want) << c.declared;
}

// The servers count characters, and cut a text whose excess is blanks.
TEST(ColumnTakings, ATextLongerThanItsColumnKeepsIsNamedByItsCharacters) {
  using K = ColumnTaking::Kind;
  const ColumnTaking three{K::Text, 0, 0, 3};
  struct Case {
    std::string text;
    ColumnTaking taking;
    std::optional<std::size_t> cut;
  };
  const std::vector<Case> cases = {
      {"abc", three, std::nullopt},
      {"äöü", three, std::nullopt},  // six bytes, three characters
      {"ab  ", three, 4},
      {"äöüß", three, 4},
      {"abcdef", {K::Text}, std::nullopt},
      {"abcdef", {K::Decimal, 3, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text_cut(c.text, c.taking), c.cut) << c.text;
}

// The servers round a fraction of a second finer than the column keeps, and
// drop a time of day from a date.
TEST(ColumnTakings, AMomentArrivesWholeOrIsNamedWithWhatItWouldLose) {
  using K = ColumnTaking::Kind;
  using L = MomentLoss;
  const ColumnTaking seconds{K::Temporal, 0, 0, 0, 0}, millis{K::Temporal, 0, 0, 0, 3},
      day{K::Temporal, 0, 0, 0, -1, true};
  struct Case {
    std::string text;
    ColumnTaking taking;
    std::optional<L> lost;
  };
  const std::vector<Case> cases = {
      {"2024-01-02 03:04:05", seconds, std::nullopt},
      {"2024-01-02 03:04:05.000000+02", seconds, std::nullopt},
      {"2024-01-02 03:04:05.5", seconds, L::Fraction},
      {"2024-01-02T03:04:05.123Z", millis, std::nullopt},
      {"2024-01-02 03:04:05.1234", millis, L::Fraction},
      {"03:04:05.000001", seconds, L::Fraction},
      {"0044-03-15 12:00:00.25 BC", millis, std::nullopt},
      {"2024-01-02", day, std::nullopt},
      {"2024-01-02 00:00:00", day, std::nullopt},
      {"2024-01-02 00:00:00.000001", day, L::TimeOfDay},
      {"2024-01-02 12:00:00+00", day, L::TimeOfDay},
      {"infinity", seconds, std::nullopt},
      {"2024-01-02 03:04:05.5", {K::Temporal}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(moment_cut(c.text, c.taking), c.lost) << c.text;
}

TEST(ColumnTakings, ANumberArrivesWithEveryDigitOrIsNamedWithWhatItWouldBecome) {
  using K = ColumnTaking::Kind;
  using V = NumberFit::Verdict;
  struct Case {
    std::string text;
    ColumnTaking taking;
    V verdict;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"1.2345", {K::Decimal, 12, 2}, V::Rounded, "1.23"},
      {"1.2300", {K::Decimal, 12, 2}, V::Fits, ""},
      {"-0.00000000000000000001", {K::Decimal, 38, 18}, V::Rounded, "0.000000000000000000"},
      {"-0.005", {K::Decimal, 12, 2}, V::Rounded, "-0.01"},
      {"99.995", {K::Decimal, 4, 2}, V::TooLarge, ""},
      {"12345678901.5", {K::Decimal, 12, 2}, V::TooLarge, ""},
      {"1e-3", {K::Decimal, 12, 2}, V::Rounded, "0.00"},
      {"12e2", {K::Decimal, 6, 2}, V::Fits, ""},
      {"123456789012345678901234.5", {K::Decimal, 0, 0}, V::Fits, ""},
      {"2.5", {K::Integer}, V::Rounded, "3"},
      {"-7.000", {K::Integer}, V::Fits, ""},
      {"0.1", {K::Double}, V::Fits, ""},
      {"-12345678901234.123456", {K::Double}, V::Rounded, "-12345678901234.123"},
      // Values past 2^53 are the digits they were written with.
      {"-1.7976931348623157e308", {K::Double}, V::Fits, ""},
      {"1e300", {K::Double}, V::Fits, ""},
      {"123456789012345678901234567890", {K::Double}, V::Rounded, "1.2345678901234568e+29"},
      {"16777217", {K::Float}, V::Rounded, "16777216"},
      // A single-precision value written out as the double it holds is that
      // value; a double that no single holds is not.
      {"0.10000000149011612", {K::Float}, V::Fits, ""},
      {"0.1", {K::Float}, V::Fits, ""},
      {"0.30000000000000004", {K::Float}, V::Rounded, "0.3"},
      {"3.4028234663852886e38", {K::Float}, V::Fits, ""},
      // The double nearest it is 2^63, which a single holds too: neither is it.
      {"9223372036854775807", {K::Float}, V::Rounded, "9.223372e+18"},
      {"1e300", {K::Float}, V::TooLarge, ""},
      {"NaN", {K::Decimal, 12, 2}, V::NotANumber, ""},
      {"1234.567", {K::Money, 0, 2}, V::Rounded, "1234.57"},
      {"1.5", {K::Text}, V::Fits, ""},
  };
  for (const auto& c : cases) {
    auto fit = fit_number(c.text, c.taking);
    EXPECT_EQ(fit.verdict, c.verdict) << c.text;
    EXPECT_EQ(fit.kept, c.kept) << c.text;
  }
  EXPECT_EQ(money_number("$1,234.56"), "1234.56");
  EXPECT_EQ(money_number("-$0.07"), "-0.07");
  EXPECT_EQ(money_number("1.234,56 €"), std::nullopt);
}

// Whatever the kinds, a number whose target keeps fewer digits, an array or
// a span of time another kind writes, or money into a number column: the
// first value that would not arrive as it is stops the copy, naming its row.
TEST(CarryValues, AValueThatWouldNotArriveAsItIsNamesItsRow) {
  using K = ColumnTaking::Kind;
  auto meta = [](ValueClass c, std::string type) { return ColumnMeta{"c", std::move(type), 0, c, std::nullopt}; };
  struct Case {
    ColumnMeta source;
    std::string target_type;
    ColumnTaking taking;
    bool cross;
    std::vector<std::string> values;  // rows 1, 2, ...
    std::vector<std::string> carried;
    std::string message;  // empty when every row crosses
  };
  const std::vector<Case> cases = {
      {meta(ValueClass::Number, "numeric"),
       "decimal(12,2)",
       {K::Decimal, 12, 2},
       true,
       {"1.2300", "1.2345"},
       {},
       "row 2: `v` holds 1.2345, which this column (decimal(12,2)) would keep as 1.23; nothing was written"},
      // Two sessions of one kind change nothing else, but round no more quietly.
      {meta(ValueClass::Number, "numeric"),
       "numeric(12,2)",
       {K::Decimal, 12, 2},
       false,
       {"1.5", "-3.125"},
       {},
       "row 2: `v` holds -3.125, which this column (numeric(12,2)) would keep as -3.13; nothing was written"},
      {meta(ValueClass::Number, "numeric"),
       "decimal(4,2)",
       {K::Decimal, 4, 2},
       true,
       {"123.4"},
       {},
       "row 1: `v` holds 123.4, which has more digits than this column (decimal(4,2)) keeps; nothing was written"},
      {meta(ValueClass::Number, "money"),
       "decimal(12,2)",
       {K::Decimal, 12, 2},
       true,
       {"$1,234.56", "-$0.07"},
       {"1234.56", "-0.07"},
       ""},
      {meta(ValueClass::Number, "money"), "money", {K::Money, 0, 2}, false, {"$1,234.56"}, {"$1,234.56"}, ""},
      {meta(ValueClass::Number, "money"), "text", {K::Text}, true, {"$1,234.56"}, {"$1,234.56"}, ""},
      {meta(ValueClass::Other, "int4[]"),
       "INTEGER[]",
       {K::Nested},
       true,
       {"{1,2,3}"},
       {},
       "row 1: `v` holds \"{1,2,3}\", written as the other kind of database writes it, which a column of type "
       "INTEGER[] here cannot read (a text column would keep it as it is); nothing was written"},
      // A number in a column of another class (SQLite's, of any declared
      // type) is held to the digits its numeric target keeps all the same.
      {meta(ValueClass::Text, ""),
       "INTEGER",
       {K::Integer},
       true,
       {"7", "abc", "1.5"},
       {},
       "row 3: `v` holds 1.5, which this column (INTEGER) would keep as 2; nothing was written"},
      {meta(ValueClass::Text, "text"),
       "DOUBLE",
       {K::Double},
       true,
       {"0.30000000000000004", "x"},
       {"0.30000000000000004", "x"},
       ""},
      {meta(ValueClass::Other, "int4[]"), "longtext", {K::Text}, true, {"{1,2,3}"}, {"{1,2,3}"}, ""},
      {meta(ValueClass::Other, "int4[]"), "integer[]", {K::Nested}, false, {"{1,2,3}"}, {"{1,2,3}"}, ""},
      {meta(ValueClass::Other, "interval"),
       "INTERVAL",
       {K::Interval},
       true,
       {"1 day 02:00:00"},
       {},
       "row 1: `v` holds \"1 day 02:00:00\", written as the other kind of database writes it, which a column of "
       "type INTERVAL here cannot read (a text column would keep it as it is); nothing was written"},
  };
  for (const auto& c : cases) {
    CarryPlan p{{c.source}, {"v"}, {0}, std::nullopt, std::nullopt, {c.target_type}, {c.taking}};
    if (c.cross) p.kinds = std::pair{kPostgres, kMaria};
    auto carrier = ValueCarrier::plan(p);
    ASSERT_TRUE(carrier) << c.target_type;
    std::string refused;
    std::vector<std::string> carried;
    for (std::size_t r = 0; r < c.values.size() && refused.empty(); ++r) {
      Row row{c.values[r]};
      auto done = carrier->carry(row, r + 1);
      if (!done) refused = refusal(done.error());
      else carried.push_back(*row[0]);
    }
    EXPECT_EQ(refused, c.message) << c.target_type;
    if (c.message.empty()) EXPECT_EQ(carried, c.carried) << c.target_type;
  }
}

// Two kinds' texts of one value read alike within their class, and two
// values still differ.
TEST(ComparedValues, OneValueInTwoKindsSpellingsReadsAlike) {
  struct Case {
    ValueClass cls;
    std::string a;
    BinaryText a_form;
    std::string b;
    BinaryText b_form;
    bool alike;
  };
  const auto hex = BinaryText::BackslashHex;
  const auto esc = BinaryText::Escapes;
  const std::vector<Case> cases = {
      {ValueClass::Boolean, "t", hex, "1", hex, true},
      {ValueClass::Boolean, "false", hex, "0", hex, true},
      {ValueClass::Boolean, "t", hex, "0", hex, false},
      {ValueClass::Number, "-12.50", hex, "-12.5", hex, true},
      {ValueClass::Number, "0.000001", hex, "1e-6", hex, true},
      {ValueClass::Number, "1.5", hex, "1.51", hex, false},
      {ValueClass::Temporal, "2020-01-01 00:07:13.5+00", hex, "2020-01-01 00:07:13.500000", hex, true},
      {ValueClass::Temporal, "2020-01-01 02:07:13+02", hex, "2020-01-01T00:07:13Z", hex, true},
      {ValueClass::Temporal, "1999-12-31 23:59:59", hex, "1999-12-31 23:59:59.000000", hex, true},
      {ValueClass::Temporal, "0044-03-15 BC", hex, "0044-03-15 (BC)", hex, true},
      {ValueClass::Temporal, "0044-03-15 BC", hex, "0044-03-15", hex, false},
      {ValueClass::Temporal, "12:30:00.10", hex, "12:30:00.1", hex, true},
      {ValueClass::Temporal, "2020-01-01 00:07:13+00", hex, "2020-01-01 00:07:14", hex, false},
      {ValueClass::Binary, "\\x00ff5c27c4", hex, "\\x00FF5C27C4", hex, true},
      {ValueClass::Binary, "\\x00ff5c", hex, "\\x00\\xFF\\x5C", esc, true},
      {ValueClass::Binary, "\\x6162", hex, "ab", esc, true},
      {ValueClass::Binary, "\\x6162", hex, "ac", esc, false},
      {ValueClass::Binary, "\\x010203", hex, "Binary(0x4, AQID)", BinaryText::Subtyped, true},
      {ValueClass::Binary, "\\x010203", hex, "Binary(0x0, AQIE)", BinaryText::Subtyped, false},
      {ValueClass::Json, "{\"a\": [1, \"x,y\"], \"b\": null}", hex, "{\"a\":[1,\"x,y\"],\"b\":null}", hex, true},
      // Numbers as PostgreSQL's jsonb compares them: by value, to the last digit.
      {ValueClass::Json, "{\"a\": 0.12345678901234567890}", hex, "{\"a\": 0.12345678901234567891}", hex, false},
      {ValueClass::Json, "[123456789012345678901]", hex, "[123456789012345678902]", hex, false},
      {ValueClass::Json, "{\"a\": 1.10, \"b\": -0, \"c\": 1E2}", hex, "{\"a\":1.1,\"b\":0,\"c\":100}", hex, true},
      {ValueClass::Json, "[\"\\u00e9\", \"a\\\"b\"]", hex, "[\"\u00e9\",\"a\\\"b\"]", hex, true},
      {ValueClass::Text, "a", hex, "a ", hex, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(comparable_value(c.a, c.cls, c.a_form) == comparable_value(c.b, c.cls, c.b_form), c.alike)
        << c.a << " / " << c.b;
  EXPECT_EQ(compared_class(ValueClass::Boolean, ValueClass::Number), ValueClass::Boolean);
  EXPECT_EQ(compared_class(ValueClass::Number, ValueClass::Text), ValueClass::Number);
  EXPECT_EQ(compared_class(ValueClass::Text, ValueClass::Other), ValueClass::Text);
}
