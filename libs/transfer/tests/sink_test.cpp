// The buffered sink counts only bytes handed on to the file, and a write
// that does not fit goes out in order, straight through when it is large.
#include <gtest/gtest.h>

#include "qv/transfer/sink.h"

using namespace qv::transfer;

namespace {

class FailingSink final : public ByteSink {
 public:
  Written write(std::string_view) override { return qv::err(OutputError{OutputErrorKind::Io, "disk full"}); }
};

// Records each write it receives, so the buffering is visible.
class RecordingSink final : public ByteSink {
 public:
  Written write(std::string_view b) override {
    writes.emplace_back(b);
    return {};
  }
  std::vector<std::string> writes;
};

}  // namespace

TEST(BufferedSinkTest, CountsOnlyWhatReachedTheFile) {
  RecordingSink file;
  BufferedSink sink(file);
  ASSERT_TRUE(sink.write("abc"));
  EXPECT_EQ(sink.bytes(), 0u);
  EXPECT_TRUE(file.writes.empty());
  std::string fill(BufferedSink::kCapacity - 3, 'x');
  ASSERT_TRUE(sink.write(fill));  // exactly fills the buffer
  EXPECT_EQ(sink.bytes(), 0u);
  ASSERT_TRUE(sink.write("y"));  // does not fit: the full buffer goes out first
  ASSERT_EQ(file.writes.size(), 1u);
  EXPECT_EQ(file.writes[0], "abc" + fill);
  EXPECT_EQ(sink.bytes(), BufferedSink::kCapacity);
  std::string big(BufferedSink::kCapacity, 'z');
  ASSERT_TRUE(sink.write(big));  // flushes "y", then goes straight through
  ASSERT_EQ(file.writes.size(), 3u);
  EXPECT_EQ(file.writes[1], "y");
  EXPECT_EQ(file.writes[2], big);
  EXPECT_EQ(sink.pending(), 0u);
  ASSERT_TRUE(sink.write("tail"));
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(file.writes.back(), "tail");
  EXPECT_EQ(sink.bytes(), 2 * BufferedSink::kCapacity + 1 + 4);
}

TEST(BufferedSinkTest, AFailedFileWriteIsPassedOnAndNotCounted) {
  FailingSink file;
  BufferedSink sink(file);
  ASSERT_TRUE(sink.write("small"));
  auto f = sink.flush();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, "disk full");
  EXPECT_EQ(sink.bytes(), 0u);
  auto big = sink.write(std::string(BufferedSink::kCapacity * 2, 'a'));
  ASSERT_FALSE(big);
  EXPECT_EQ(sink.bytes(), 0u);
}
