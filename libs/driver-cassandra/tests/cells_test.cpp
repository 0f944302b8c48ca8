// Cell texts and type names, one table of cases over every kind of value.
#include <gtest/gtest.h>

#include <cstring>

#include "qv/driver-cassandra/cassandra.h"

namespace {

using namespace qv::driver::cassandra;
using qv::cql::Type;
using qv::cql::TypeKind;
using qv::cql::Value;
using qv::cql::ValueKind;

Value integer(ValueKind k, std::int64_t i) {
  Value v;
  v.kind = k;
  v.integer = i;
  return v;
}
Value bytes(ValueKind k, std::string b) {
  Value v;
  v.kind = k;
  v.bytes = std::move(b);
  return v;
}
Value real(ValueKind k, double d) {
  Value v;
  v.kind = k;
  v.real = d;
  return v;
}
Value decimal(std::string unscaled, std::int32_t scale) {
  Value v = bytes(ValueKind::Decimal, std::move(unscaled));
  v.integer = scale;
  return v;
}
Value duration(std::int32_t m, std::int32_t d, std::int64_t n) {
  Value v = integer(ValueKind::Duration, n);
  v.months = m;
  v.days = d;
  return v;
}
Value with(ValueKind k, std::vector<Value> items) {
  Value v;
  v.kind = k;
  v.items = std::move(items);
  return v;
}
Value text(std::string s) { return bytes(ValueKind::Text, std::move(s)); }
Value inet6(std::initializer_list<unsigned> groups) {
  std::string b;
  for (unsigned g : groups) {
    b.push_back(static_cast<char>(g >> 8));
    b.push_back(static_cast<char>(g & 0xff));
  }
  return bytes(ValueKind::Inet, b);
}
Type t(TypeKind k, std::vector<Type> params = {}) {
  Type x;
  x.kind = k;
  x.params = std::move(params);
  return x;
}

struct Case {
  const char* what;
  Value value;
  std::string text;
};

TEST(CassandraRender, EveryKindRendersByItsFixedRule) {
  Value udt = with(ValueKind::Udt, {text("Main"), integer(ValueKind::Int, 12), Value{}});
  udt.field_names = {"street", "number", "flat"};
  Value mapped = with(ValueKind::Map, {text("x"), integer(ValueKind::Int, 1), text("y"), integer(ValueKind::Int, 2)});
  const Case cases[] = {
      {"text in a cell", text("it's"), "it's"},
      {"text in a list", with(ValueKind::List, {text("a"), text("b'c")}), "['a', 'b''c']"},
      {"empty text in a set", with(ValueKind::Set, {text("")}), "{''}"},
      {"set of sets",
       with(ValueKind::Set, {with(ValueKind::Set, {integer(ValueKind::Int, 1), integer(ValueKind::Int, 2)}),
                             with(ValueKind::Set, {integer(ValueKind::Int, 3)})}),
       "{{1, 2}, {3}}"},
      {"map", mapped, "{'x': 1, 'y': 2}"},
      {"tuple with a null", with(ValueKind::Tuple, {integer(ValueKind::Int, 1), Value{}}), "(1, null)"},
      {"empty tuple", with(ValueKind::Tuple, {}), "()"},
      {"user-defined type", udt, "{street: 'Main', number: 12, flat: null}"},
      {"boolean", integer(ValueKind::Boolean, 1), "true"},
      {"empty blob", bytes(ValueKind::Blob, ""), "0x"},
      {"blob", bytes(ValueKind::Blob, "\xca\xfe"), "0xCAFE"},
      {"smallest tinyint", integer(ValueKind::TinyInt, -128), "-128"},
      {"varint of no bytes", bytes(ValueKind::Varint, ""), "0"},
      {"varint ff", bytes(ValueKind::Varint, "\xff"), "-1"},
      {"varint 00 80", bytes(ValueKind::Varint, std::string("\x00\x80", 2)), "128"},
      {"varint beyond 64 bits", bytes(ValueKind::Varint, std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9)),
       "18446744073709551616"},
      {"decimal 1.50", decimal(std::string("\x00\x96", 2), 2), "1.50"},
      {"decimal 0.005", decimal("\x05", 3), "0.005"},
      {"decimal 0.00", decimal(std::string("\x00", 1), 2), "0.00"},
      {"decimal negative scale", decimal("\x0c", -3), "12E3"},
      {"decimal negative", decimal("\xfb", 3), "-0.005"},
      {"double 0.1+0.2", real(ValueKind::Double, 0.1 + 0.2), "0.30000000000000004"},
      {"float 0.1", real(ValueKind::Float, 0.1f), "0.1"},
      {"double whole", real(ValueKind::Double, 3.0), "3"},
      {"double 1e21", real(ValueKind::Double, 1e21), "1000000000000000000000"},
      {"double 1e-7", real(ValueKind::Double, 1e-7), "0.0000001"},
      {"negative zero", real(ValueKind::Double, -0.0), "-0"},
      {"not a number", real(ValueKind::Double, std::nan("")), "NaN"},
      {"minus infinity", real(ValueKind::Float, -INFINITY), "-inf"},
      {"date epoch", integer(ValueKind::Date, 1LL << 31), "1970-01-01"},
      {"date 0", integer(ValueKind::Date, 0), "-5877641-06-23"},
      {"date max", integer(ValueKind::Date, 4294967295LL), "5881580-07-11"},
      {"date year 0", integer(ValueKind::Date, 2146764180LL), "0000-03-01"},
      {"date 2024", integer(ValueKind::Date, (1LL << 31) + 19844), "2024-05-01"},
      {"timestamp 0", integer(ValueKind::Timestamp, 0), "1970-01-01 00:00:00+0000"},
      {"timestamp 1", integer(ValueKind::Timestamp, 1), "1970-01-01 00:00:00.001+0000"},
      {"timestamp 1500", integer(ValueKind::Timestamp, 1500), "1970-01-01 00:00:01.5+0000"},
      {"timestamp -1", integer(ValueKind::Timestamp, -1), "1969-12-31 23:59:59.999+0000"},
      {"timestamp 2024", integer(ValueKind::Timestamp, 1714547289500LL), "2024-05-01 07:08:09.5+0000"},
      {"time 0", integer(ValueKind::Time, 0), "00:00:00"},
      {"time 1", integer(ValueKind::Time, 1), "00:00:00.000000001"},
      {"time fraction", integer(ValueKind::Time, 49500000123000LL), "13:45:00.000123"},
      {"zero duration", duration(0, 0, 0), "0ns"},
      {"duration months and nanos", duration(1, 0, 5), "1mo5ns"},
      {"duration all", duration(1, 2, 3), "1mo2d3ns"},
      {"negative days", duration(0, -3, 0), "-3d"},
      {"uuid",
       bytes(ValueKind::Uuid, std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16)),
       "12345678-9abc-def0-0123-456789abcdef"},
      {"ipv4", bytes(ValueKind::Inet, std::string("\x0a\x00\x00\x01", 4)), "10.0.0.1"},
      {"ipv6 short run", inet6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {"ipv6 first of equal runs", inet6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {"ipv6 lone zero", inet6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      {"ipv6 all zero", inet6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {"ipv4 mapped", inet6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}), "::ffff:10.0.0.1"},
      {"empty value", Value{ValueKind::Empty}, ""},
      {"vector of floats",
       with(ValueKind::Vector, {real(ValueKind::Float, 0.5f), real(ValueKind::Float, 1.0f),
                                real(ValueKind::Float, 1e16f), real(ValueKind::Float, 1e-5f)}),
       "Vector([Float(0.5), Float(1.0), Float(1e16), Float(1e-5)])"},
      {"vector of three floats",
       with(ValueKind::Vector,
            {real(ValueKind::Float, 0.1f), real(ValueKind::Float, 0.2f), real(ValueKind::Float, 0.3f)}),
       "Vector([Float(0.1), Float(0.2), Float(0.3)])"},
      {"vector of ints and text", with(ValueKind::Vector, {integer(ValueKind::Int, 3), text("a\"b")}),
       "Vector([Int(3), Text(\"a\\\"b\")])"},
  };
  for (const auto& c : cases) EXPECT_EQ(cql_value_text(c.value), c.text) << c.what;
}

TEST(CassandraRender, TypeNamesHideFrozenAndKeyspace) {
  Type udt = t(TypeKind::Udt, {t(TypeKind::Text)});
  udt.keyspace = "ks";
  udt.name = "address";
  Type vec = t(TypeKind::Vector, {t(TypeKind::Float)});
  vec.dimension = 3;
  const std::pair<Type, std::string> cases[] = {
      {t(TypeKind::Text), "text"},
      {t(TypeKind::Timeuuid), "timeuuid"},
      {t(TypeKind::List, {t(TypeKind::Int)}), "list<int>"},
      {t(TypeKind::Map, {t(TypeKind::Text), t(TypeKind::Set, {t(TypeKind::Uuid)})}), "map<text, set<uuid>>"},
      {t(TypeKind::Tuple, {t(TypeKind::Int), t(TypeKind::Text)}), "tuple<int, text>"},
      {vec, "vector<float, 3>"},
      {udt, "address"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(cql_type_text(type), name);
  EXPECT_EQ(value_class_of(t(TypeKind::Varint)), qv::ValueClass::Number);
  EXPECT_EQ(value_class_of(t(TypeKind::Time)), qv::ValueClass::Temporal);
  EXPECT_EQ(value_class_of(t(TypeKind::Duration)), qv::ValueClass::Other);
  EXPECT_EQ(value_class_of(t(TypeKind::Blob)), qv::ValueClass::Binary);
  EXPECT_EQ(value_class_of(vec), qv::ValueClass::Other);
}

TEST(CassandraRender, FractionsDropTrailingZeros) {
  EXPECT_EQ(fraction_text(0, 3), "");
  EXPECT_EQ(fraction_text(120000000, 3), ".12");
  EXPECT_EQ(fraction_text(500, 9), ".0000005");
}

}  // namespace
