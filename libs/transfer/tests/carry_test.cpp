// How a copy between two kinds carries the values whose texts differ from
// kind to kind: moments with a zone, truth values, binary values, and the
// refusals of what cannot cross.
#include <gtest/gtest.h>

#include "qv/transfer/carry.h"

using namespace qv;
using namespace qv::transfer;
using driver::BinaryText;
using driver::CopyForms;
using driver::InstantForm;
using driver::TruthForm;

namespace {

ColumnMeta of_class(ValueClass c) { return ColumnMeta{"c", "t", 0, c, std::nullopt}; }

const CopyForms kPostgres{BinaryText::BackslashHex, true, TruthForm::Words, InstantForm::Utc};
const CopyForms kMaria{BinaryText::BackslashHex, true, TruthForm::Digits, InstantForm::UtcWithoutOffset};
const CopyForms kDuck{BinaryText::Escapes, true, TruthForm::Words, InstantForm::Utc};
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
    ASSERT_TRUE(carrier->carry(row)) << c.text;
    EXPECT_EQ(row[1], c.carried) << c.text;
    EXPECT_EQ(row[0], "key");
    EXPECT_EQ(carrier->binary_columns(), std::vector<bool>{c.binary_column}) << c.text;
    Row null_row{std::string("key"), std::nullopt};
    ASSERT_TRUE(carrier->carry(null_row));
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
  ASSERT_TRUE(carrier->carry(row));
  EXPECT_EQ(row[0], "\\xc4ca");
  EXPECT_EQ(row[1], "\\x00ff");
  Row text{std::string("ab"), std::nullopt, std::string("tn")};
  ASSERT_TRUE(carrier->carry(text));
  EXPECT_EQ(text[0], "\\x6162");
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
       "`v` holds \"maybe\", which is not a truth value as its driver writes one; nothing was written"},
      {ValueClass::Binary, kPostgres, kMaria, "\\xabc",
       "`v` holds \"\\\\xabc\", which is not a binary value as its driver writes one; nothing was written"},
      {ValueClass::Binary, kDuck, kMaria, "a\\b",
       "`v` holds \"a\\\\b\", which is not a binary value as its driver writes one; nothing was written"},
      {ValueClass::Temporal, kPostgres, kMaria, "0044-03-15 12:00:00+00 BC",
       "`v` holds \"0044-03-15 12:00:00+00 BC\", a moment that this kind of database can only take in UTC without its "
       "offset, and this one cannot be written so; nothing was written"},
  };
  for (const auto& c : cases) {
    auto carrier = ValueCarrier::plan({of_class(c.cls)}, {"v"}, {0}, std::nullopt, c.from, c.into);
    ASSERT_TRUE(carrier);
    Row row{c.text};
    auto r = carrier->carry(row);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(refusal(r.error()), c.message);
  }
  // A moment its target keeps with an offset goes as it is when it cannot be read.
  auto keeps = ValueCarrier::plan({of_class(ValueClass::Temporal)}, {"v"}, {0}, std::nullopt, kPostgres, kDuck);
  ASSERT_TRUE(keeps);
  Row bc{std::string("0044-03-15 12:00:00+00 BC")};
  ASSERT_TRUE(keeps->carry(bc));
  EXPECT_EQ(bc[0], "0044-03-15 12:00:00+00 BC");
  EXPECT_FALSE(keeps->instants_in_utc());
  auto maria = ValueCarrier::plan({of_class(ValueClass::Temporal)}, {"v"}, {0}, std::nullopt, kPostgres, kMaria);
  EXPECT_TRUE(maria->instants_in_utc());
}
