#include <gtest/gtest.h>

#include <string>

#include "bench_process.h"

using namespace std::chrono_literals;

// What a client printed is counted as it came, so that a read cut short
// (an error after some rows) counts short.
TEST(ChildDrain, CountsLinesAndThoseThatBeginWithTheMark) {
  struct Case {
    std::string output;
    char mark;
    std::uint64_t lines, marked;
    std::string last;
  };
  const std::string wide_row = "[" + std::string(100000, 'x') + "]";
  const Case cases[] = {
      {"", '[', 0, 0, ""},
      {"[\"id\"]\n[\"UInt64\"]\n[\"1\"]\n[\"2\"]\n\n200 10 0.1\n", '[', 6, 4, "200 10 0.1"},
      {"[\"id\"]\n[\"UInt64\"]\n[\"1\"]\nCode: 241. DB::Exception: too much\n\n200 10 0.1\n", '[', 6, 3, "200 10 0.1"},
      {wide_row + "\n" + wide_row + "\nend\n", '[', 3, 2, "end"},
      {"id\tname\n1\ta\n2\tb\n", '\0', 3, 0, "2\tb"},
  };
  for (const auto& c : cases) {
    // One argument may hold at most 128 KiB, so the output is passed in halves.
    const auto half = c.output.size() / 2;
    qv::bench::Child child({"/usr/bin/printf", "%s%s", c.output.substr(0, half), c.output.substr(half)});
    ASSERT_TRUE(child.started());
    const auto s = child.drain(c.mark);
    EXPECT_EQ(child.wait_for(30s), 0);
    EXPECT_EQ(s.lines, c.lines) << c.output.substr(0, 40);
    EXPECT_EQ(s.marked, c.marked) << c.output.substr(0, 40);
    EXPECT_EQ(s.last, c.last) << c.output.substr(0, 40);
    EXPECT_EQ(s.first.has_value(), !c.output.empty());
  }
}
