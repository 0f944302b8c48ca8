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
  const std::string cells[] = {"plain",
                               "",
                               "quote \" and back\\slash",
                               "tab\tline\nfeed\r",
                               std::string("nul\0x", 5),
                               "\x01\x1f control",
                               "é 日本 𝄞",
                               "slash / and <script>",
                               "\xe2\x80\xa8 separators \xe2\x80\xa9"};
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

// A plain answer's value handed on as it came prints what parsing the whole
// message and writing its value again prints, over values of every kind.
TEST(ChannelLine, APlainAnswerHandedOnAsItCamePrintsWhatItsParseWouldPrint) {
  qv::Json page = qv::Json::object();
  page.push("outcome", qv::parse_json(R"({"rows":2,"elapsedMs":1.25,"affected":null,"notices":[]})").value());
  page.push("chunks",
            qv::parse_json(R"([{"shape":"rows","data":{"rows":[["1","name \"1\"\\"],[null,"\u00e9\u2028\u0001"]]}}])")
                .value());
  const qv::Json values[] = {
      qv::Json(),
      qv::Json(true),
      qv::Json(0),
      qv::Json(-9223372036854775807LL - 1),
      qv::Json(18446744073709551615ULL),
      qv::Json(1.0),
      qv::Json(1e300),
      qv::Json(-0.1),
      qv::Json(std::string("nul\0x", 5)),
      qv::Json("tab\t</script>"),
      qv::Json::array(),
      qv::Json::object(),
      qv::parse_json(R"({"b":1,"a":[{"z":null,"y":{}}]})").value(),
      qv::Json(qv::write_json(page)),
      page,
  };
  for (const auto& v : values) {
    const std::string value = qv::write_json(v);
    SCOPED_TRACE(value);
    const std::string text = R"({"id":1,"ok":)" + value + "}";
    auto plain = qv::shell::read_plain_answer(text, 1);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, value);
    auto parsed = qv::parse_json(text);
    ASSERT_TRUE(parsed.ok());
    qv::Json printed = qv::Json::object();
    printed.push("status", "ok");
    printed.push("data", *parsed->find("ok"));
    EXPECT_EQ(qv::write_json(printed), R"({"status":"ok","data":)" + std::string(*plain) + "}");
  }
  for (const char* other :
       {R"({"id":2,"ok":null})", R"({"id":1,"err":"no"})", R"({"id":01,"ok":1})", R"({"id":1,"ok":})",
        R"({"id":1,"ok":1)", R"({ "id":1,"ok":1})", R"({"ok":1,"id":1})", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(qv::shell::read_plain_answer(other, 1));
  }
}

}  // namespace
