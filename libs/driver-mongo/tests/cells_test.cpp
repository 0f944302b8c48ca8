// Documents as rows: columns in the order first met, descriptions by the
// types found, cell texts by fixed rules, and the cursor a reply carries.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "cells.h"
#include "command_document.h"

namespace {

using namespace qv::driver::mongo;

BsonPtr json_doc(const char* text) {
  auto d = parse_command_document(text);
  EXPECT_TRUE(d) << text;
  return d ? std::move(*d) : new_bson();
}

std::string text_of_only_field(const bson_t* doc) {
  bson_iter_t it;
  EXPECT_TRUE(bson_iter_init(&it, doc) && bson_iter_next(&it));
  return cell_text(it);
}

TEST(MongoCells, TextsOfEveryType) {
  struct Case {
    const char* name;
    std::function<void(bson_t*)> put;
    std::string_view text;
  };
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
  const std::uint8_t bytes[] = {1, 2, 3};
  bson_decimal128_t dec;
  bson_decimal128_from_string("1.0E+3", &dec);
  bson_decimal128_t small;
  bson_decimal128_from_string("0.0000001", &small);
  const Case cases[] = {
      {"double whole", [](bson_t* b) { BSON_APPEND_DOUBLE(b, "v", 3.0); }, "3"},
      {"double half", [](bson_t* b) { BSON_APPEND_DOUBLE(b, "v", 2.5); }, "2.5"},
      {"double tenth", [](bson_t* b) { BSON_APPEND_DOUBLE(b, "v", 0.1); }, "0.1"},
      {"double large", [](bson_t* b) { BSON_APPEND_DOUBLE(b, "v", 1e21); }, "1000000000000000000000"},
      {"negative zero", [](bson_t* b) { BSON_APPEND_DOUBLE(b, "v", -0.0); }, "-0"},
      {"nan", [](bson_t* b) { BSON_APPEND_DOUBLE(b, "v", std::nan("")); }, "NaN"},
      {"inf", [](bson_t* b) { BSON_APPEND_DOUBLE(b, "v", std::numeric_limits<double>::infinity()); }, "inf"},
      {"string", [](bson_t* b) { BSON_APPEND_UTF8(b, "v", "say \"hi\""); }, "say \"hi\""},
      // The server keeps a string's bytes unchecked: one that is not UTF-8
      // is shown by its bytes rather than with its odd bytes replaced.
      {"string not UTF-8", [](bson_t* b) { bson_append_utf8(b, "v", 1, "a\xff\xc3", 3); }, "\\x61ffc3"},
      {"string with NUL", [](bson_t* b) { bson_append_utf8(b, "v", 1, "a\0b", 3); }, std::string_view("a\0b", 3)},
      {"string in an array, not UTF-8",
       [](bson_t* b) {
         bson_t list;
         bson_append_array_begin(b, "v", 1, &list);
         bson_append_utf8(&list, "0", 1, "ok", 2);
         bson_append_utf8(&list, "1", 1, "\xed\xa0\x80", 3);
         bson_append_array_end(b, &list);
       },
       "[\"ok\", \\xeda080]"},
      {"name in a document, not UTF-8",
       [](bson_t* b) {
         bson_t inner;
         bson_append_document_begin(b, "v", 1, &inner);
         bson_append_int32(&inner, "k\xff", 2, 1);
         bson_append_document_end(b, &inner);
       },
       "{ \"k\\xff\": 1 }"},
      {"bool", [](bson_t* b) { BSON_APPEND_BOOL(b, "v", false); }, "false"},
      {"null", [](bson_t* b) { BSON_APPEND_NULL(b, "v"); }, "null"},
      {"regex", [](bson_t* b) { BSON_APPEND_REGEX(b, "v", "a.c", "i"); }, "/a.c/i"},
      {"code", [](bson_t* b) { BSON_APPEND_CODE(b, "v", "return 1"); }, "return 1"},
      {"int32", [](bson_t* b) { BSON_APPEND_INT32(b, "v", -7); }, "-7"},
      {"int64", [](bson_t* b) { BSON_APPEND_INT64(b, "v", 3); }, "3"},
      {"timestamp", [](bson_t* b) { BSON_APPEND_TIMESTAMP(b, "v", 4294967295u, 1); }, "Timestamp(4294967295, 1)"},
      {"binary", [&](bson_t* b) { BSON_APPEND_BINARY(b, "v", BSON_SUBTYPE_UUID, bytes, 3); }, "Binary(0x4, AQID)"},
      {"binary 0x80", [&](bson_t* b) { BSON_APPEND_BINARY(b, "v", BSON_SUBTYPE_USER, bytes, 1); },
       "Binary(0x80, AQ==)"},
      {"binary 0x0, empty", [&](bson_t* b) { BSON_APPEND_BINARY(b, "v", BSON_SUBTYPE_BINARY, bytes, 0); },
       "Binary(0x0, )"},
      {"oid", [&](bson_t* b) { BSON_APPEND_OID(b, "v", &oid); }, "ObjectId(\"0123456789abcdef01234567\")"},
      {"date", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", 1714979289000); },
       "DateTime(\"2024-05-06 7:08:09.0 +00:00:00\")"},
      {"date 250ms", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", 1714979289250); },
       "DateTime(\"2024-05-06 7:08:09.25 +00:00:00\")"},
      {"date 100ms, an afternoon", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", 1714999999100); },
       "DateTime(\"2024-05-06 12:53:19.1 +00:00:00\")"},
      {"date before 1970", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", -1); },
       "DateTime(\"1969-12-31 23:59:59.999 +00:00:00\")"},
      // Year 0 is 1 BC; the years before it carry a minus sign.
      {"date in year 0", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", -62135596800001); },
       "DateTime(\"0000-12-31 23:59:59.999 +00:00:00\")"},
      {"date before year 0", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", -63517780800000); },
       "DateTime(\"-0043-03-15 12:00:00.0 +00:00:00\")"},
      {"date in year 9999", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", 253402300799999); },
       "DateTime(\"9999-12-31 23:59:59.999 +00:00:00\")"},
      {"date in year -9999", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", -377705116800000); },
       "DateTime(\"-9999-01-01 0:00:00.0 +00:00:00\")"},
      // Past those years, the milliseconds themselves.
      {"date in year 10000", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", 253402300800000); },
       "DateTime(\"253402300800000\")"},
      {"date in year -10000", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", -377705116800001); },
       "DateTime(\"-377705116800001\")"},
      {"date at the last millisecond", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", INT64_MAX); },
       "DateTime(\"9223372036854775807\")"},
      {"date at the first millisecond", [](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", INT64_MIN); },
       "DateTime(\"-9223372036854775808\")"},
      {"symbol", [](bson_t* b) { BSON_APPEND_SYMBOL(b, "v", "s"); }, "Symbol(\"s\")"},
      {"decimal", [&](bson_t* b) { BSON_APPEND_DECIMAL128(b, "v", &dec); }, "1.0E+3"},
      {"decimal small", [&](bson_t* b) { BSON_APPEND_DECIMAL128(b, "v", &small); }, "1E-7"},
      {"undefined", [](bson_t* b) { BSON_APPEND_UNDEFINED(b, "v"); }, "undefined"},
      {"max", [](bson_t* b) { BSON_APPEND_MAXKEY(b, "v"); }, "MaxKey"},
      {"min", [](bson_t* b) { BSON_APPEND_MINKEY(b, "v"); }, "MinKey"},
      {"dbpointer", [&](bson_t* b) { BSON_APPEND_DBPOINTER(b, "v", "shop.orders", &oid); },
       "DbPointer(shop.orders, 0123456789abcdef01234567)"},
  };
  for (const auto& c : cases) {
    BsonPtr doc = new_bson();
    c.put(doc.get());
    EXPECT_EQ(text_of_only_field(doc.get()), c.text) << c.name;
  }
}

TEST(MongoCells, NestedTextsQuoteStringsAndSpaceBraces) {
  BsonPtr d = json_doc(R"({"v": {"a": 1, "b": "x", "c": [1, 2, "x\"y"], "e": {}, "f": []}})");
  EXPECT_EQ(text_of_only_field(d.get()), R"({ "a": 1, "b": "x", "c": [1, 2, "x\"y"], "e": {}, "f": [] })");
  // Between quotes a string and a name are escaped as JSON escapes them, so
  // a quote inside cannot end them early; a name's byte that is not UTF-8
  // stays \xHH, told apart from a backslash of the name itself.
  BsonPtr escaped = json_doc(R"({"v": {"q\"k": "a\\b\n\t\u0001", "l": ["\"", "\\"]}})");
  EXPECT_EQ(text_of_only_field(escaped.get()), R"({ "q\"k": "a\\b\n\t\u0001", "l": ["\"", "\\"] })");
  BsonPtr names = new_bson();
  bson_t named;
  bson_append_document_begin(names.get(), "v", 1, &named);
  bson_append_int32(&named, "k\xff", 2, 1);
  bson_append_int32(&named, "k\\xff", 5, 2);
  bson_append_document_end(names.get(), &named);
  EXPECT_EQ(text_of_only_field(names.get()), R"({ "k\xff": 1, "k\\xff": 2 })");
  // A date and bytes inside a document or an array are written as in a
  // cell of their own.
  BsonPtr inner = json_doc(
      R"({"v": {"at": {"$date": "2024-03-10T02:30:00Z"}, "b": {"$binary": {"base64": "AAEC/wA=", "subType": "00"}},)"
      R"( "l": [{"$date": {"$numberLong": "-1"}}, {"$binary": {"base64": "AQID", "subType": "80"}}]}})");
  EXPECT_EQ(text_of_only_field(inner.get()),
            R"({ "at": DateTime("2024-03-10 2:30:00.0 +00:00:00"), "b": Binary(0x0, AAEC/wA=), )"
            R"("l": [DateTime("1969-12-31 23:59:59.999 +00:00:00"), Binary(0x80, AQID)] })");
  BsonPtr key = json_doc(R"({"_id": 1, "name": "text"})");
  EXPECT_EQ(one_line_document(key.get()), R"({ "_id": 1, "name": "text" })");
}

TEST(MongoCells, ColumnsRowsAndDescriptions) {
  BsonPtr reply = json_doc(R"({"cursor": {"firstBatch": [
      {"_id": 1, "a": null, "d": {"$date": "2024-01-01T00:00:00Z"}, "m": 1, "s": "x"},
      {"b": "two", "_id": {"$numberLong": "2"}, "d": {"$date": "2024-01-02T00:00:00Z"}, "m": null, "s": "y"},
      7],
      "id": {"$numberLong": "0"}, "ns": "shop.orders"}, "ok": 1})");
  auto batch = cursor_batch(reply.get());
  ASSERT_TRUE(batch);
  auto names = document_columns(*batch);
  EXPECT_EQ(names, (std::vector<std::string>{"_id", "a", "d", "m", "s", "b"}));
  auto cols = describe_columns(*batch, names);
  struct Want {
    const char* type;
    qv::ValueClass cls;
  };
  const Want wants[] = {{"mixed", qv::ValueClass::Number},  {"null", qv::ValueClass::Other},
                        {"date", qv::ValueClass::Temporal}, {"mixed", qv::ValueClass::Other},
                        {"string", qv::ValueClass::Text},   {"string", qv::ValueClass::Text}};
  for (std::size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(cols[i].type_name, wants[i].type) << names[i];
    EXPECT_EQ(cols[i].class_, wants[i].cls) << names[i];
  }
  EXPECT_EQ(describe_column("value", {}).type_name, "bson");
  auto rows = document_rows(*batch, names);
  ASSERT_EQ(rows.size(), 3u);
  using C = qv::Cell;
  EXPECT_EQ(rows[0],
            (qv::Row{C("1"), C("null"), C("DateTime(\"2024-01-01 0:00:00.0 +00:00:00\")"), C("1"), C("x"), C()}));
  EXPECT_EQ(rows[1][1], C());
  EXPECT_EQ(rows[1][5], C("two"));
  EXPECT_EQ(rows[2], (qv::Row{C("7"), C(), C(), C(), C(), C()}));
  EXPECT_FALSE(cursor_continuation(reply.get()));
}

// The server keeps every field of a name given twice (the wire format allows
// it); a column per occurrence shows each value, the n-th field of a name in
// the n-th column of that name, whatever the order of the other fields.
TEST(MongoCells, ANameGivenTwiceKeepsEveryValue) {
  auto doc = [](std::function<void(bson_t*)> put) {
    BsonPtr d = new_bson();
    put(d.get());
    return d;
  };
  std::vector<BsonPtr> docs;
  docs.push_back(doc([](bson_t* b) {
    BSON_APPEND_INT32(b, "a", 1);
    BSON_APPEND_UTF8(b, "b", "x");
    BSON_APPEND_UTF8(b, "a", "two");
  }));
  docs.push_back(doc([](bson_t* b) {
    BSON_APPEND_UTF8(b, "b", "y");
    BSON_APPEND_INT64(b, "a", 9007199254740993);
  }));
  docs.push_back(doc([](bson_t* b) {
    BSON_APPEND_INT32(b, "a", 1);
    BSON_APPEND_INT32(b, "a", 2);
    BSON_APPEND_INT32(b, "a", 3);
  }));
  docs.push_back(doc([](bson_t* b) {
    BSON_APPEND_UTF8(b, "b", "z");
    BSON_APPEND_INT32(b, "a", 7);
    BSON_APPEND_INT32(b, "a", 8);
  }));
  BsonPtr holder = new_bson();
  bson_t list;
  BSON_APPEND_ARRAY_BEGIN(holder.get(), "v", &list);
  for (std::size_t i = 0; i < docs.size(); ++i) BSON_APPEND_DOCUMENT(&list, std::to_string(i).c_str(), docs[i].get());
  bson_append_array_end(holder.get(), &list);
  bson_iter_t it, item;
  ASSERT_TRUE(bson_iter_init_find(&it, holder.get(), "v") && bson_iter_recurse(&it, &item));
  Batch batch;
  while (bson_iter_next(&item)) batch.push_back(item);

  auto names = document_columns(batch);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a", "a"}));
  auto cols = describe_columns(batch, names);
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[0].type_name, "mixed");
  EXPECT_EQ(cols[0].class_, qv::ValueClass::Number);
  EXPECT_EQ(cols[2].type_name, "mixed");
  EXPECT_EQ(cols[2].class_, qv::ValueClass::Other);
  EXPECT_EQ(cols[3].type_name, "int");
  using C = qv::Cell;
  EXPECT_EQ(document_rows(batch, names), (std::vector<qv::Row>{{C("1"), C("x"), C("two"), C()},
                                                               {C("9007199254740993"), C("y"), C(), C()},
                                                               {C("1"), C(), C("2"), C("3")},
                                                               {C("7"), C("z"), C("8"), C()}}));
}

TEST(MongoCells, CursorsFoundAndFollowed) {
  struct Case {
    const char* reply;
    std::optional<std::string> collection;
  };
  const Case cases[] = {
      {R"({"cursor": {"id": {"$numberLong": "5"}, "ns": "sales.system.views", "firstBatch": []}})", "system.views"},
      {R"({"cursor": {"id": {"$numberLong": "0"}, "ns": "sales.x", "firstBatch": []}})", std::nullopt},
      {R"({"cursor": {"id": 5, "ns": "sales.x", "firstBatch": []}})", std::nullopt},
      {R"({"cursor": {"id": {"$numberLong": "5"}, "ns": "sales", "firstBatch": []}})", std::nullopt},
  };
  for (const auto& c : cases) {
    BsonPtr r = json_doc(c.reply);
    auto next = cursor_continuation(r.get());
    EXPECT_EQ(next ? std::optional<std::string>(next->collection) : std::nullopt, c.collection) << c.reply;
  }
  EXPECT_FALSE(cursor_batch(json_doc(R"({"cursor": {"firstBatch": 1}})").get()));
  EXPECT_EQ(cursor_batch(json_doc(R"({"cursor": {"nextBatch": [1, 2]}})").get())->size(), 2u);
  BsonPtr ping = new_bson();
  BSON_APPEND_DOUBLE(ping.get(), "ok", 1.0);
  EXPECT_EQ(field_value_rows(ping.get()), (std::vector<qv::Row>{{qv::Cell("ok"), qv::Cell("1")}}));
}

}  // namespace
