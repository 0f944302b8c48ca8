// The value encoder's edge cases: the long forms, the column forms by column
// type, money, dates and times, and sql_variant limits.
#include <gtest/gtest.h>

#include <cmath>

#include "qv/tds/encode.h"

using namespace qv::tds;

namespace {

std::string encoded_hex(ColumnValue v, const TypeInfo* t, std::size_t keep = 64) {
  std::vector<std::uint8_t> b;
  auto r = encode_value(std::move(v), t, b);
  if (!r) return r.error().display();
  std::string s;
  char x[4];
  for (std::size_t i = 0; i < b.size() && i < keep; ++i) {
    std::snprintf(x, sizeof x, "%02X ", b[i]);
    s += x;
  }
  if (b.size() > keep) s += "... " + std::to_string(b.size());
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

ColumnValue f64(double d) { return ColumnValue::of<ValueKind::F64>(d); }
ColumnValue dt2(std::uint32_t days, std::uint64_t inc, std::uint8_t scale) {
  return ColumnValue::of<ValueKind::DateTime2>(DateTime2{Date{days}, Time{inc, scale}});
}

}  // namespace

TEST(TdsEncode, EdgeCases) {
  auto money = TypeInfo::fixed_len(FixedLenType::Money);
  auto small_money = TypeInfo::fixed_len(FixedLenType::Money4);
  auto moneyn = TypeInfo::var_len(VarLenType::Money, 8);
  auto datetimen = TypeInfo::var_len(VarLenType::Datetimen, 8);
  auto dt2_3 = TypeInfo::var_len(VarLenType::Datetime2, 3);
  auto dto_7 = TypeInfo::var_len(VarLenType::DatetimeOffsetn, 7);
  auto varchar_max = TypeInfo::var_len(VarLenType::BigVarChar, 0xFFFF, Collation{0x0409, 0});
  auto varchar_nocoll = TypeInfo::var_len(VarLenType::BigVarChar, 10);
  auto ntext = TypeInfo::var_len(VarLenType::NText, 0x7FFFFFFF);
  auto nvarchar_50 = TypeInfo::var_len(VarLenType::NVarchar, 100);
  auto varbinary_max = TypeInfo::var_len(VarLenType::BigVarBin, 0xFFFF);
  auto numeric_4 = TypeInfo::precision_scale(VarLenType::Numericn, 9, 10, 4);
  auto xml = TypeInfo::xml();
  auto udt = TypeInfo{};
  udt.kind = TypeInfo::Kind::Udt;
  auto variant = TypeInfo::var_len(VarLenType::SSVariant, 8016);
  struct Case {
    ColumnValue v;
    const TypeInfo* t;
    std::string want;
  };
  const Case cases[] = {
      {value_string(std::string(4000, 'a')), nullptr, "E7 40 1F 00 00 00 00 00 40 1F 61 00 61 00 ... 8010"},
      {value_string(std::string(4001, 'a')), nullptr,
       "E7 FF FF 00 00 00 00 00 FE FF FF FF FF FF FF FF 42 1F 00 00 61 00 ... 8026"},
      {value_binary(std::vector<std::uint8_t>(8000, 1)), nullptr, "A5 40 1F 40 1F 01 01 ... 8005"},
      {value_binary(std::vector<std::uint8_t>(8001, 1)), nullptr,
       "A5 FF FF FE FF FF FF FF FF FF FF 41 1F 00 00 01 01 ... 8020"},
      {ColumnValue::of<ValueKind::Xml>(XmlData{}), nullptr, "F1 00 FE FF FF FF FF FF FF FF 00 00 00 00"},
      {value_string(std::string()), &varchar_max, "FE FF FF FF FF FF FF FF 00 00 00 00"},
      {value_string(std::string("x")), &varchar_nocoll, "Protocol error: string column missing collation"},
      {value_string(std::nullopt), &ntext, "00"},
      {value_string(std::nullopt), &nvarchar_50, "FF FF"},
      {value_string(std::string("ab")), &ntext,
       "10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 61 00 62 00"},
      {value_binary(std::vector<std::uint8_t>{}), &varbinary_max, "FE FF FF FF FF FF FF FF 00 00 00 00"},
      {value_binary(std::nullopt), &varbinary_max, "FF FF FF FF FF FF FF FF"},
      {f64(1.23456), &moneyn, "08 00 00 00 00 3A 30 00 00"},
      {f64(-0.00005), &money, "FF FF FF FF FF FF FF FF"},
      {f64(NAN), &money, "BULK UPLOAD input failure: money: value NaN is not finite (NaN/Inf cannot be encoded)"},
      {f64(214748.3648), &small_money,
       "BULK UPLOAD input failure: money: value 214748.3648 is out of range for smallmoney (-214_748.3648 ..= "
       "214_748.3647)"},
      {f64(214748.3647), &small_money, "FF FF FF 7F"},
      {value_numeric(Numeric{123455, 5}), &money, "00 00 00 00 3A 30 00 00"},
      {value_numeric(Numeric{-123455, 5}), &money, "FF FF FF FF C6 CF FF FF"},
      {value_numeric(Numeric{15, 1}), &numeric_4, "05 01 98 3A 00 00"},
      {value_numeric(Numeric{static_cast<__int128>(1) << 120, 0}), &numeric_4,
       "Protocol error: numeric rescale overflow"},
      {dt2(738885, 432000000000ull, 7), &datetimen, "08 EA B0 00 00 00 C1 C5 00"},
      {dt2(693594, 0, 7), &datetimen,
       "Conversion error: invalid datetime, expecting a date not earlier than 1900-01-01 but got 693594 days after "
       "year 1"},
      {dt2(1, 123456789, 7), &dt2_3, "07 39 30 00 00 01 00 00"},
      {ColumnValue::of<ValueKind::DateTimeOffset>(DateTimeOffset{DateTime2{Date{1}, Time{5, 3}}, 60}), &dto_7,
       "09 05 00 00 00 01 00 00 3C 00"},
      {ColumnValue::of<ValueKind::Time>(Time{1, 8}), nullptr, "Protocol error: timen: invalid scale 8"},
      {ColumnValue::of<ValueKind::Time>(Time{1u << 24, 2}), nullptr,
       "Protocol error: time increments 16777216 do not fit the 3-byte field for scale 2"},
      {ColumnValue::of<ValueKind::Date>(Date{0x1000000}), nullptr,
       "Protocol error: date day count 16777216 is out of the 3-byte range"},
      {ColumnValue::of<ValueKind::DateTime>(DateTime{}), nullptr, "6F 08 08 00 00 00 00 00 00 00 00"},
      {value_i32(1), &udt,
       "BULK UPLOAD input failure: invalid data type, expecting Some(Udt(UdtInfo { max_byte_size: 0, db_name: \"\", "
       "schema_name: \"\", type_name: \"\", assembly_qualified_name: \"\" })) but found I32(Some(1))"},
      {value_i32(1), &xml,
       "BULK UPLOAD input failure: invalid data type, expecting Some(Xml { schema: None, size: 18446744073709551614 "
       "}) but found I32(Some(1))"},
      {value_string(std::string(4000, 'a')), &variant, "49 1F 00 00 E7 07 00 00 00 00 00 40 1F 61 00 ... 8013"},
      {value_string(std::string(4001, 'a')), &variant,
       "Conversion error: sql_variant: string of 8002 bytes exceeds the 8000 byte limit"},
      {value_binary(std::vector<std::uint8_t>(8001, 0)), &variant,
       "Conversion error: sql_variant: binary of 8001 bytes exceeds the 8000 byte limit"},
      {ColumnValue::of<ValueKind::Xml>(XmlData{"<a/>", nullptr}), &variant,
       "Conversion error: sql_variant: xml is not a valid sql_variant base type"},
      {ColumnValue::null(ValueKind::Xml), &variant, "00 00 00 00"},
      {ColumnValue::of<ValueKind::Time>(Time{45296789, 3}), &variant, "07 00 00 00 29 01 03 95 2C B3 02"},
      {value_i64(1), &variant, "0A 00 00 00 7F 00 01 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    std::size_t keep = c.want.find("...") != std::string::npos ? c.want.find("...") / 3 : 64;
    EXPECT_EQ(encoded_hex(c.v, c.t, keep), c.want);
  }
  EXPECT_EQ(numeric_precision(5, 1), 2);
  EXPECT_EQ(numeric_length(static_cast<__int128>(1000000000000000000ll), 0), 9);
  EXPECT_EQ(numeric_length(static_cast<__int128>(1000000000000000000ll) * 10, 0), 13);
  std::vector<std::uint8_t> b;
  EXPECT_TRUE(write_b_varchar(std::string(255, 'a'), b));
  EXPECT_EQ(b.size(), 511u);
  EXPECT_EQ(write_b_varchar("\xF0\x9F\x98\x80", b) ? "ok" : "", "ok");
  EXPECT_EQ(write_b_varchar(std::string(256, 'a'), b).error().display(),
            "Protocol error: string is too long for a B_VARCHAR (256 UTF-16 code units, max 255)");
}
