// The front of a channel message read without parsing it, and the promise
// that lets a client print such a message as it came: the compact writer's
// text, parsed and written again, is the same text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qv/core/json.h"
#include "qv/shell/channel_line.h"

using qv::shell::ChannelLine;
using qv::shell::read_channel_line;

namespace {

struct LineCase {
  const char* text;
  bool read;  // read at all
  std::uint64_t channel;
  bool end;
  std::optional<std::uint32_t> seq;
};

TEST(ChannelLine, ReadsTheChannelTheEndAndAChunksSeq) {
  const LineCase cases[] = {
      {R"({"channel":3,"index":0,"message":{"shape":"rows","data":{"requestId":"r1","seq":0,"columns":null,"rows":[],"truncated":[]}}})",
       true, 3, false, 0u},
      {R"({"channel":12,"index":40,"message":{"shape":"rows","data":{"requestId":"a\"b\\","seq":4294967295,"rows":[]}}})",
       true, 12, false, 4294967295u},
      {R"({"channel":7,"index":3,"end":true})", true, 7, true, std::nullopt},
      // Other messages on a channel: their channel, no seq.
      {R"({"channel":2,"index":1,"message":{"n":2}})", true, 2, false, std::nullopt},
      {R"({"channel":2,"index":1,"message":{"shape":"rows","data":{"seq":1,"requestId":"r"}}})", true, 2, false,
       std::nullopt},
      // Anything not in the writer's exact form is left to a full parse.
      {R"({"id":1,"ok":null})", false, 0, false, std::nullopt},
      {R"({ "channel":3,"index":0,"end":true})", false, 0, false, std::nullopt},
      {R"({"channel":03,"index":0,"end":true})", false, 0, false, std::nullopt},
      {R"({"channel":-3,"index":0,"end":true})", false, 0, false, std::nullopt},
      {R"({"channel":3,"index":0,"end":true}x)", false, 0, false, std::nullopt},
      {R"({"channel":3,"index":0,"end":false})", false, 0, false, std::nullopt},
      {R"({"channel":3,"index":0,"message":{"shape":"rows","data":{"requestId":"r","seq":4294967296}}})", false, 0,
       false, std::nullopt},
      {R"({"channel":3,"index":0,"message":{"shape":"rows","data":{"requestId":"r","seq":x}}})", false, 0, false,
       std::nullopt},
      {R"({"channel":3,"index":0,"message":{"shape":"rows","data":{"requestId":"r)", false, 0, false, std::nullopt},
      {R"({"channel":18446744073709551616,"index":0,"end":true})", false, 0, false, std::nullopt},
      {"", false, 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto line = read_channel_line(c.text);
    ASSERT_EQ(line.has_value(), c.read);
    if (!line) continue;
    EXPECT_EQ(line->channel, c.channel);
    EXPECT_EQ(line->end, c.end);
    EXPECT_EQ(line->seq, c.seq);
  }
}

TEST(ChannelLine, TheWritersTextParsedAndWrittenAgainIsTheSameText) {
  const std::string cells[] = {"plain", "", "quote \" and back\\slash", "tab\tline\nfeed\r", std::string("nul\0x", 5),
                               "\x01\x1f control", "é 日本 𝄞", "slash / and <script>", "\xe2\x80\xa8 separators \xe2\x80\xa9"};
  qv::Json rows = qv::Json::array();
  for (const auto& c : cells) {
    qv::Json row = qv::Json::array();
    row.push_back(qv::Json(c));
    row.push_back(qv::Json());
    rows.push_back(std::move(row));
  }
  qv::Json data = qv::Json::object();
  data.push("requestId", "0b5c\"id");
  data.push("seq", 9);
  data.push("columns", qv::Json());
  data.push("rows", std::move(rows));
  data.push("truncated", qv::Json::array());
  qv::Json chunk = qv::Json::object();
  chunk.push("shape", "rows");
  chunk.push("data", std::move(data));
  const std::string text = R"({"channel":5,"index":9,"message":)" + qv::write_json(chunk) + "}";

  auto parsed = qv::parse_json(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(qv::write_json(*parsed), text);
  auto line = read_channel_line(text);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->channel, 5u);
  EXPECT_EQ(line->seq, 9u);
}

}  // namespace
