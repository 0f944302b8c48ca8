#include <gtest/gtest.h>

#include "qv/session/chunk_json.h"

namespace qv::session {
namespace {

ColumnMeta column(std::string name, std::optional<ColumnAddress> origin) {
  ColumnMeta m;
  m.name = std::move(name);
  m.type_name = "text";
  m.type_oid = 25;
  m.class_ = ValueClass::Text;
  m.origin = std::move(origin);
  return m;
}

// The direct builder must give exactly what the generic record writer gives,
// down to number kinds and repaired text; the text writer, which a stream
// sends without any document, the same bytes.
TEST(ChunkJson, SameValueAsTheRecordWriter) {
  struct Case {
    const char* what;
    RowChunk chunk;
  };
  RowChunk first;
  first.request_id = RequestId{"req-1"};
  first.columns = std::vector<ColumnMeta>{column("a", ColumnAddress{ColumnAddress::Numbered{16384, 2}}),
                                          column("b", ColumnAddress{ColumnAddress::Named{"s", "t", "c"}}),
                                          column("c\xC3\xA9", std::nullopt)};
  first.rows = {{std::string("1"), std::nullopt, std::string("")},
                {std::string("quote \" slash \\ tab \t nl \n \x01"), std::string("\xE2\x82\xAC ok"),
                 std::string("bad \xFF \xC3 \xED\xA0\x80 \xF0\x9F\x98 end")}};
  first.truncated = {{1, 2, 70000}, {0, 0, 4294967295u}};
  RowChunk later;
  later.request_id = RequestId{"req-1"};
  later.seq = 4294967295u;
  later.rows = {{std::nullopt}, {}};
  // Plain cells written through the room made for them, between cells
  // that widen six times (control characters) or need a UTF-8 check.
  RowChunk mixed;
  mixed.request_id = RequestId{"req-2"};
  for (int i = 0; i < 60; ++i) {
    Row r;
    r.push_back(std::string("plain text number ") + std::to_string(i));
    if (i % 3 == 0) r.push_back(std::string(40, '\x01'));
    if (i % 4 == 1) r.push_back(std::string("caf\xC3\xA9 \"quoted\""));
    r.push_back(std::nullopt);
    r.push_back(std::string(i, 'x'));
    mixed.rows.push_back(std::move(r));
  }
  RowChunk empty;
  empty.request_id = RequestId{""};
  empty.columns = std::vector<ColumnMeta>{};
  const Case cases[] = {{"first chunk with columns, cuts and odd text", first},
                        {"later chunk without columns", later},
                        {"escapes among many plain cells", mixed},
                        {"no columns and no rows", empty}};
  Reading whole;
  for (const auto& c : cases) whole.chunks.push_back(ResultChunk{c.chunk});
  whole.outcome.request_id = RequestId{"req-1"};
  whole.outcome.rows = 4;
  whole.outcome.affected = "4";
  whole.outcome.limit = FetchLimitKind::Rows;
  whole.outcome.more = PageBoundary::Keyed;
  whole.outcome.notices = {"a \"notice\""};
  for (const Reading& r : {whole, Reading{}}) {
    EXPECT_EQ(sorted_reading_text(r), write_sorted_json(to_json(r)));
    EXPECT_TRUE(is_written_form(sorted_reading_text(r), 127));
  }
  for (const auto& c : cases) {
    ResultChunk chunk{c.chunk};
    Json direct = chunk_json(chunk);
    EXPECT_EQ(write_json(direct), to_json_text(chunk)) << c.what;
    EXPECT_TRUE(direct == to_json(chunk)) << c.what;
    ResultChunk taken = chunk;
    EXPECT_TRUE(chunk_json(std::move(taken)) == direct) << c.what;
    EXPECT_EQ(chunk_json_text(chunk), to_json_text(chunk)) << c.what;
    std::string appended = "{\"channel\":1,\"message\":";
    write_chunk_json(chunk, appended);
    EXPECT_EQ(appended, "{\"channel\":1,\"message\":" + to_json_text(chunk)) << c.what;
    // Sorted, as another machine is answered: the document writer's bytes,
    // and a text the device can hand on as it came.
    std::string sorted = "[";
    write_sorted_chunk_json(chunk, sorted);
    EXPECT_EQ(sorted, "[" + write_sorted_json(to_json(chunk))) << c.what;
    EXPECT_TRUE(is_written_form(sorted.substr(1), 127)) << c.what;
  }
}

}  // namespace
}  // namespace qv::session
