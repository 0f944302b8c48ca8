// The broker console's line reader: every refusal sentence, the first fault
// from left to right winning, and what a good line reads as.
#include <gtest/gtest.h>

#include "qv/commands/broker_console.h"

using namespace qv;
using namespace qv::commands;
using brokers::FeedStart;

namespace {

struct Refusal {
  const char* line;
  const char* why;
};

BrokerCommand tail(std::vector<std::string> path, FeedStart start = FeedStart{FeedStart::Live{}}) {
  return BrokerCommand{BrokerCommand::Tail{ObjectPath{std::move(path)}, start}};
}
BrokerCommand get(std::string source, std::uint32_t count) {
  return BrokerCommand{BrokerCommand::Get{ObjectPath{{std::move(source)}}, count}};
}

}  // namespace

TEST(BrokerConsole, EachRefusalIsWordedExactly) {
  const Refusal cases[] = {
      {"", "a broker command is a verb and what it reads"},
      {" \t\r\n\f ", "a broker command is a verb and what it reads"},
      {"TAIL orders", "this console reads with tail and takes with get"},
      {"peek orders", "this console reads with tail and takes with get"},
      {"\v tail orders", "this console reads with tail and takes with get"},
      {"tail orders payments", "a source is one word, and this line has two"},
      {"get orders --partition 1", "tail takes --partition and --from, and get takes --peek and --count"},
      {"tail orders --peek", "tail takes --partition and --from, and get takes --peek and --count"},
      {"tail orders --", "tail takes --partition and --from, and get takes --peek and --count"},
      {"tail orders --from", "that option needs a value after it"},
      {"get orders --peek --count", "that option needs a value after it"},
      {"tail t --partition -1", "a partition is a number, counted from zero"},
      {"tail t --partition +", "a partition is a number, counted from zero"},
      {"tail t --partition 2147483648", "a partition is a number, counted from zero"},
      {"tail t --partition 1x", "a partition is a number, counted from zero"},
      {"tail t --from last:", "--from takes live, earliest, last:<n> or offset:<n>"},
      {"tail t --from live:", "--from takes live, earliest, last:<n> or offset:<n>"},
      {"tail t --from offset:-1", "--from takes live, earliest, last:<n> or offset:<n>"},
      {"tail t --from last:1:2", "--from takes live, earliest, last:<n> or offset:<n>"},
      {"tail t --from last:4294967296", "--from takes live, earliest, last:<n> or offset:<n>"},
      {"tail t --from offset:18446744073709551616", "--from takes live, earliest, last:<n> or offset:<n>"},
      {"tail t --from Earliest", "--from takes live, earliest, last:<n> or offset:<n>"},
      {"get q --peek --count 101", "a count is a whole number from 1 to 100"},
      {"get q --count 101", "a count is a whole number from 1 to 100"},
      {"get q --peek --count 0", "a count is a whole number from 1 to 100"},
      {"get q --peek --count -3", "a count is a whole number from 1 to 100"},
      {"get q --peek --peek", "that option is given twice and means two different things"},
      {"tail t --partition 1 --partition 1", "that option is given twice and means two different things"},
      {"tail t --from live --from live", "that option is given twice and means two different things"},
      {"tail --from earliest", "name the topic, queue or subject to read"},
      {"get --peek", "name the topic, queue or subject to read"},
      {"get q --count 3", "--count browses and needs --peek; without it a get takes one message and only one"},
      // The first fault from the left decides; later words are not read.
      {"tail a b --partition -1", "a source is one word, and this line has two"},
      {"tail t --peek --partition -1", "tail takes --partition and --from, and get takes --peek and --count"},
      {"tail t --partition -1 a b", "a partition is a number, counted from zero"},
  };
  for (const auto& c : cases) {
    auto r = parse_broker_command(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error(), c.why) << c.line;
  }
}

TEST(BrokerConsole, GoodLinesReadAsTheirCommands) {
  const std::pair<const char*, BrokerCommand> cases[] = {
      {"tail orders", tail({"orders"})},
      {"  tail\torders  ", tail({"orders"})},
      {"tail orders --from earliest", tail({"orders"}, FeedStart{FeedStart::Earliest{}})},
      {"tail t --partition +007", tail({"t", "7"})},
      {"tail t --partition 0 --from last:0", tail({"t", "0"}, FeedStart{FeedStart::Last{0}})},
      {"tail t --from offset:+42", tail({"t"}, FeedStart{FeedStart::Offset{42}})},
      {"tail t --from offset:18446744073709551615", tail({"t"}, FeedStart{FeedStart::Offset{18446744073709551615ull}})},
      {"tail --from live t", tail({"t"})},
      // A one-character word and a word of one hyphen are sources.
      {"tail -", tail({"-"})},
      {"get orders", get("orders", 0)},
      {"get orders --peek", get("orders", 1)},
      {"get orders --peek --count 3", get("orders", 3)},
      {"get --count +100 orders --peek", get("orders", 100)},
  };
  for (const auto& [line, want] : cases) {
    auto r = parse_broker_command(line);
    ASSERT_TRUE(r) << line << ": " << r.error();
    EXPECT_EQ(*r, want) << line;
  }
}

TEST(BrokerConsole, AnOptionValueIsTheNextWordWhateverItLooksLike) {
  // "--from" takes "--partition" as its value, and that value is refused.
  auto r = parse_broker_command("tail t --from --partition");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "--from takes live, earliest, last:<n> or offset:<n>");
}
