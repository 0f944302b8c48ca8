// The byte forms without a socket: variable-length integers, type
// descriptions as they arrive (custom classes included), value decoding and
// the result reader's length checks.
#include <gtest/gtest.h>

#include "qv/cql/result.h"
#include "qv/cql/types.h"
#include "qv/cql/wire.h"

namespace {

using namespace qv::cql;

std::string be32(std::int32_t v) {
  WireWriter w;
  w.i32(v);
  return w.take();
}

TEST(CqlCodec, VariableLengthIntegersRoundTripAtEveryWidth) {
  for (std::int64_t v : std::vector<std::int64_t>{0, 1, -1, 63, -64, 64, 8191, -8192, std::int64_t(1) << 40,
                                                  -(std::int64_t(1) << 55), INT64_MAX, INT64_MIN}) {
    std::string out;
    write_signed_vint(out, v);
    std::string_view in = out;
    auto back = read_signed_vint(in);
    ASSERT_TRUE(back) << v;
    EXPECT_EQ(*back, v);
    EXPECT_TRUE(in.empty()) << v;
  }
  // A first byte that promises more bytes than there are.
  std::string_view cut("\xc0\x01", 2);
  EXPECT_FALSE(read_unsigned_vint(cut));
}

TEST(CqlCodec, CustomClassesBecomeDurationVectorAndCollections) {
  Type d = type_of_class("org.apache.cassandra.db.marshal.DurationType");
  EXPECT_EQ(d.kind, TypeKind::Duration);
  Type v = type_of_class("org.apache.cassandra.db.marshal.VectorType(org.apache.cassandra.db.marshal.FloatType, 3)");
  ASSERT_EQ(v.kind, TypeKind::Vector);
  EXPECT_EQ(v.dimension, 3);
  EXPECT_EQ(v.params.at(0).kind, TypeKind::Float);
  Type m = type_of_class(
      "org.apache.cassandra.db.marshal.MapType(org.apache.cassandra.db.marshal.UTF8Type,"
      "org.apache.cassandra.db.marshal.FrozenType(org.apache.cassandra.db.marshal.SetType("
      "org.apache.cassandra.db.marshal.UUIDType)))");
  ASSERT_EQ(m.kind, TypeKind::Map);
  EXPECT_EQ(m.params.at(1).kind, TypeKind::Set);
  EXPECT_EQ(m.params.at(1).params.at(0).kind, TypeKind::Uuid);
  EXPECT_EQ(type_of_class("com.example.Strange").kind, TypeKind::Custom);
  // Written and read back through the option form.
  WireWriter w;
  write_type(w, v);
  std::string bytes = w.take();
  WireReader r(bytes);
  auto back = read_type(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, TypeKind::Vector);
  EXPECT_EQ(back->dimension, 3);
}

TEST(CqlCodec, ValuesDecodeAndRefuseWrongWidths) {
  Type i;
  i.kind = TypeKind::Int;
  EXPECT_EQ(decode_value(i, be32(-7))->integer, -7);
  EXPECT_EQ(decode_value(i, "")->kind, ValueKind::Empty);
  EXPECT_FALSE(decode_value(i, "abc"));
  Type list;
  list.kind = TypeKind::List;
  list.params = {i};
  // A count larger than the bytes could hold is refused before anything is reserved.
  EXPECT_FALSE(decode_value(list, be32(0x7fffffff)));
  std::string two = be32(2) + be32(4) + be32(1) + be32(4) + be32(2);
  auto l = decode_value(list, two);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->items.size(), 2u);
  EXPECT_EQ(l->items[1].integer, 2);
  // A tuple that stops early: its missing member has no value.
  Type tuple;
  tuple.kind = TypeKind::Tuple;
  tuple.params = {i, i};
  auto t = decode_value(tuple, be32(4) + be32(9));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->items[1].kind, ValueKind::Null);
  // A vector of variable-length elements carries a length before each.
  Type vec;
  vec.kind = TypeKind::Vector;
  vec.dimension = 2;
  Type text;
  text.kind = TypeKind::Text;
  vec.params = {text};
  auto v = decode_value(vec, std::string("\x01"
                                         "a"
                                         "\x02"
                                         "bc",
                                         5));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->items[1].bytes, "bc");
  EXPECT_FALSE(decode_value(vec, std::string("\x05"
                                             "a",
                                             2)));
}

TEST(CqlCodec, ResultReaderChecksEveryLengthAgainstTheFrame) {
  ColumnSpec c{"ks", "t", "a", Type{}};
  c.type.kind = TypeKind::Int;
  std::string body = rows_result_body({c}, {{be32(1)}, {std::nullopt}}, std::string("state"));
  auto r = read_result(body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows.row_count, 2u);
  EXPECT_EQ(r->rows.paging_state, "state");
  EXPECT_FALSE(r->rows.cell(1, 0));
  // Every cut of the body is refused, never read past.
  for (std::size_t n = 0; n < body.size(); ++n) EXPECT_FALSE(read_result(body.substr(0, n))) << n;
  // A row count far beyond the frame.
  std::string huge = body.substr(0, body.size() - 4 - 4 - 4);
  huge.resize(huge.size() - 4);
  huge += be32(0x7fffffff);
  EXPECT_FALSE(read_result(huge));
}

TEST(CqlCodec, ServerErrorsAreWordedWithTheirCode) {
  auto e = read_error(error_body(0x2000, "line 1:0 no viable alternative"));
  ASSERT_TRUE(e);
  EXPECT_EQ(describe(*e), "the server answered syntax error (0x2000): line 1:0 no viable alternative");
  EXPECT_FALSE(read_error(std::string("\x00\x00", 2)));
}

}  // namespace
