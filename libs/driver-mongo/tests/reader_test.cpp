// The console reader: exactly one command document in Extended JSON, or the
// one message with the line and column where the text stopped being one.
#include <gtest/gtest.h>

#include "cells.h"
#include "command_document.h"

namespace {

using qv::driver::mongo::parse_command_document;

std::string reader_message(std::string_view text) {
  auto r = parse_command_document(text);
  if (r) return "ok";
  const auto* q = std::get_if<qv::AppError::Query>(&r.error().value);
  if (!q) return "not a query error";
  EXPECT_FALSE(q->sqlstate);
  EXPECT_FALSE(q->position);
  return q->message;
}

std::string at(int line, int column) {
  return "this console takes one command document, and the text is not one (line " + std::to_string(line) +
         ", column " + std::to_string(column) + ")";
}

TEST(MongoReader, RefusedTextsNameWhereReadingStopped) {
  struct Case {
    std::string text;
    std::string want;
  };
  std::string deep;
  for (int i = 0; i < 127; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 127; ++i) deep += "}";
  std::string too_deep = "{\"a\":" + deep + "}";
  const Case cases[] = {
      {"", at(1, 0)},
      {"db.orders.find()", at(1, 1)},
      {"{'ping': 1}", at(1, 2)},
      {"{ping: 1}", at(1, 2)},
      {"{\"ping\": 1} {\"ping\": 1}", at(1, 13)},
      {"{\"ping\": 1}  {\"ping\": 1}", at(1, 14)},
      {"{\"a\": 1,}", at(1, 9)},
      {"[{\"ping\": 1}]", at(0, 0)},
      {"{\"$oid\": \"0123456789abcdef01234567\"}", at(0, 0)},
      {"{\"ping\": 1,\n \"x\": ", at(2, 6)},
      {"{\"find\": \"a\", \"filter\": {\"_id\": {\"$oid\": \"xyz\"}}}", at(1, 49)},
      {"{\"a\": NaN}", at(1, 7)},
      // A key's 1 past the signed range, or below it, is no key.
      {"{\"k\": [{\"$minKey\": 14444444444444444444}]}", at(1, 42)},
      {"{\"k\": {\"$maxKey\": -1}}", at(1, 22)},
      {"{\"a\": 1} // c", at(1, 10)},
      {deep, "ok"},
      {too_deep, at(1, 5 * 127 + 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_message(c.text), c.want) << c.text.substr(0, 60);
}

TEST(MongoReader, ExtendedJsonWrappersBecomeTheirTypes) {
  auto doc = parse_command_document(
      "\n\n  {\"count\": \"orders\", \"query\": {\"_id\": {\"$oid\": \"0123456789abcdef01234567\"},"
      " \"at\": {\"$date\": \"2024-05-06T07:08:09.250Z\"}, \"at2\": {\"$date\": {\"$numberLong\": \"1714979289000\"}},"
      " \"n\": {\"$numberLong\": \"9007199254740993\"}, \"i\": 5, \"big\": 5000000000, \"d\": 2.5,"
      " \"dec\": {\"$numberDecimal\": \"1.50\"}, \"b\": {\"$binary\": {\"base64\": \"AQID\", \"subType\": \"04\"}},"
      " \"u\": {\"$uuid\": \"00112233-4455-6677-8899-aabbccddeeff\"}, \"t\": {\"$timestamp\": {\"t\": 7, \"i\": 2}},"
      " \"r\": {\"$regularExpression\": {\"pattern\": \"a.c\", \"options\": \"i\"}}, \"mn\": {\"$minKey\": 1},"
      " \"nd\": {\"$numberDouble\": \"-Infinity\"}}}\n\n");
  ASSERT_TRUE(doc) << std::get<qv::AppError::Query>(doc.error().value).message;
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init(&it, doc->get()));
  ASSERT_TRUE(bson_iter_next(&it));
  EXPECT_STREQ(bson_iter_key(&it), "count");  // written order kept
  ASSERT_TRUE(bson_iter_next(&it));
  EXPECT_STREQ(bson_iter_key(&it), "query");
  struct Want {
    const char* key;
    bson_type_t type;
    const char* text;
  };
  const Want wants[] = {
      {"_id", BSON_TYPE_OID, "ObjectId(\"0123456789abcdef01234567\")"},
      {"at", BSON_TYPE_DATE_TIME, "DateTime(\"2024-05-06 7:08:09.25 +00:00:00\")"},
      {"at2", BSON_TYPE_DATE_TIME, "DateTime(\"2024-05-06 7:08:09.0 +00:00:00\")"},
      {"n", BSON_TYPE_INT64, "9007199254740993"},
      {"i", BSON_TYPE_INT32, "5"},
      {"big", BSON_TYPE_INT64, "5000000000"},
      {"d", BSON_TYPE_DOUBLE, "2.5"},
      {"dec", BSON_TYPE_DECIMAL128, "1.50"},
      {"b", BSON_TYPE_BINARY, "Binary(0x4, AQID)"},
      {"u", BSON_TYPE_BINARY, "Binary(0x4, ABEiM0RVZneImaq7zN3u/w==)"},
      {"t", BSON_TYPE_TIMESTAMP, "Timestamp(7, 2)"},
      {"r", BSON_TYPE_REGEX, "/a.c/i"},
      {"mn", BSON_TYPE_MINKEY, "MinKey"},
      {"nd", BSON_TYPE_DOUBLE, "-inf"},
  };
  bson_iter_t q;
  ASSERT_TRUE(bson_iter_recurse(&it, &q));
  for (const auto& w : wants) {
    ASSERT_TRUE(bson_iter_next(&q)) << w.key;
    EXPECT_STREQ(bson_iter_key(&q), w.key);
    EXPECT_EQ(bson_iter_type(&q), w.type) << w.key;
    EXPECT_EQ(qv::driver::mongo::cell_text(q), w.text) << w.key;
  }
  EXPECT_FALSE(bson_iter_next(&q));
}

}  // namespace
