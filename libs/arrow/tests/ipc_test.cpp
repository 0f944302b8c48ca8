// The IPC stream reader on streams written by apache-arrow (the fixtures
// beside this file, see write-fixtures.js): every value of every fixture as
// the display formatter renders it, then truncated and corrupted streams,
// which must fail with the right fault and never read outside the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "qv/arrow/cells.h"
#include "qv/arrow/display.h"
#include "qv/arrow/ipc.h"

namespace {

using namespace qv::arrow;
using Cells = std::vector<std::vector<std::optional<std::string>>>;
const std::nullopt_t null = std::nullopt;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QV_ARROW_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

// Every column's cells, batch after batch, by column.
Cells columns_of(const IpcStream& stream) {
  Cells out(stream.schema->children.size());
  for (const auto& batch : stream.batches)
    for (std::size_t c = 0; c < batch.columns().size(); ++c)
      for (std::int64_t r = 0; r < batch.rows(); ++r) out[c].push_back(display_text(batch.columns()[c], r));
  return out;
}

Cells decode(const std::string& name) {
  auto stream = read_ipc_stream(fixture(name));
  EXPECT_TRUE(stream) << name << ": " << (stream ? "" : stream.error().description);
  return stream ? columns_of(*stream) : Cells{};
}

TEST(ArrowIpc, BasicColumnsInEveryFramingAndCompression) {
  Cells want{{"1", "2", null, "-4"},
             {"a", "h\xC3\xA9llo", null, ""},
             {"1.5", "0.1", null, "1e+300"},
             {"true", "false", null, "true"},
             {"red", "blue", "red", null}};
  for (auto name : {"basic.arrows", "basic-legacy.arrows", "basic-zstd.arrows", "basic-lz4.arrows"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decode(name), want);
  }
  auto stream = read_ipc_stream(fixture("basic.arrows"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->schema->children[4].name, "colour");
  EXPECT_TRUE(stream->schema->children[4].dictionary);
}

TEST(ArrowIpc, DatesTimesAndTimestampsByUnitAndZone) {
  Cells want{{"1970-01-01", "2024-01-01", "1969-12-31", null},
             {"00:00:00.000", "12:34:56.789", null, "23:59:59.999"},
             {"00:00:00.000000", "12:34:56.000001", null, "00:00:00.000001"},
             {"1970-01-01 00:00:00.000", "2023-11-14 22:13:20.123", null, "1969-12-31 23:59:59.999"},
             {"1970-01-01 00:00:00.000Z", "2023-11-14 22:13:20.123Z", null, "1969-12-31 23:59:59.999Z"},
             {"1970-01-01 00:00:00.000000000", "2023-11-14 22:13:20.123456789", null, "1969-12-31 23:59:59.999999999"}};
  EXPECT_EQ(decode("temporal.arrows"), want);
}

TEST(ArrowIpc, DecimalsWithTheirScale) {
  Cells want{{"123.45", "-123.45", "0.05", null, "-0.05", "0.00", "1701411834604692317316873037158841057.27"},
             {"12.345", "-12.345", "0.005", null, "-0.005", "0.000", "170141183460469231731687303715884105.727"}};
  EXPECT_EQ(decode("decimal.arrows"), want);
}

TEST(ArrowIpc, ListsStructsMapsAndBinary) {
  Cells want{{"[1, 2]", "[]", null, "[3, null]"},
             {"{a: 1, b: \"x\"}", "{a: null, b: \"y\\\"z\"}", null, "{a: 4, b: null}"},
             {"{\"k1\": 1, \"k2\": 2}", "{}", null, "{\"k\": null}"},
             {"0001AB", "", null, "FF"}};
  EXPECT_EQ(decode("nested.arrows"), want);
  EXPECT_EQ(decode("nested-zstd.arrows"), want);
}

TEST(ArrowIpc, CompressedBuffersOfBothCodecs) {
  Cells want(2);
  for (int i = 0; i < 2000; ++i) {
    want[0].push_back(std::to_string(i % 3));
    want[1].push_back(i % 2 ? "same text" : "other");
  }
  EXPECT_EQ(decode("repeat-zstd.arrows"), want);
  EXPECT_EQ(decode("repeat-lz4.arrows"), want);
}

TEST(ArrowIpc, DictionaryDeltasExtendTheValues) {
  Cells want{{"x", "y", "x", "y", "z", null}};
  EXPECT_EQ(decode("dictionary-delta.arrows"), want);
}

TEST(ArrowIpc, ATypeWithoutADisplayIsReadPast) {
  auto stream = read_ipc_stream(fixture("unsupported.arrows"));
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->batches.size(), 1u);
  const auto& columns = stream->batches[0].columns();
  EXPECT_FALSE(displayable(columns[0].field()));
  EXPECT_TRUE(displayable(columns[1].field()));
  EXPECT_EQ(columns_of(*stream)[1], (std::vector<std::optional<std::string>>{"1", "2", "3"}));
}

// Streams as Arrow's own writer makes them (write-fixtures.js): two
// columns sharing one dictionary, timestamps in a named zone, and the view
// types named by their Arrow names wherever a reader meets them.
TEST(ArrowIpc, SharedDictionariesReadForEveryColumnThatNamesThem) {
  EXPECT_EQ(decode("shared-dictionary.arrows"), (Cells{{"north", "south", "east"}, {"east", null, "south"}}));
  auto stream = read_ipc_stream(fixture("shared-dictionary.arrows"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->schema->children[0].dictionary, stream->schema->children[1].dictionary);
}

TEST(ArrowIpc, NamedZonesAreTheInstantInUtc) {
  EXPECT_EQ(decode("zones.arrows"), (Cells{{"1970-01-01 00:00:00.000Z", "2023-11-14 22:13:20.123Z", null},
                                           {"1970-01-01 00:00:00.000Z", "2023-11-14 22:13:20.123Z", null},
                                           {"1970-01-01 05:30:00.000+05:30", "2023-11-15 03:43:20.123+05:30", null}}));
  auto stream = read_ipc_stream(fixture("zones.arrows"));
  ASSERT_TRUE(stream);
  const auto& columns = stream->batches.at(0).columns();
  const std::vector<std::vector<std::optional<std::string>>> cells = {
      {"1970-01-01T00:00:00Z", "2023-11-14T22:13:20.123Z", null},
      {"1970-01-01T00:00:00Z", "2023-11-14T22:13:20.123Z", null},
      {"1970-01-01T05:30:00+05:30", "2023-11-15T03:43:20.123+05:30", null}};
  for (std::size_t c = 0; c < cells.size(); ++c) {
    auto f = CellFormatter::make(columns[c]);
    ASSERT_TRUE(f) << f.error();
    for (std::int64_t r = 0; r < 3; ++r) EXPECT_EQ(f->text(r), cells[c][static_cast<std::size_t>(r)]) << c << "," << r;
  }
  EXPECT_EQ(arrow_type_text(columns[0].field()), "Timestamp(ms, \"US/Eastern\")");
}

TEST(ArrowIpc, TypesThisBuildDoesNotReadAreNamedAsArrowNamesThem) {
  auto stream = read_ipc_stream(fixture("views.arrows"));
  ASSERT_TRUE(stream);
  const auto& columns = stream->batches.at(0).columns();
  EXPECT_EQ(arrow_type_text(columns[0].field()), "BinaryView");
  EXPECT_EQ(arrow_type_text(columns[1].field()), "Utf8View");
  auto refused = CellFormatter::make(columns[0]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the Arrow type BinaryView is not one this build reads");
  EXPECT_EQ(columns_of(*stream)[2], (std::vector<std::optional<std::string>>{"1"}));
}

TEST(ArrowIpc, WhatIsNoStreamAtAll) {
  for (std::string bytes : {std::string(), std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 8),
                            std::string("hello world"), std::string("\xFF\xFF\xFF\xFF\x10\x00\x00\x00", 8)}) {
    auto r = read_ipc_stream(bytes);
    ASSERT_FALSE(r) << bytes.size();
    EXPECT_EQ(r.error().fault, IpcFault::NotAStream);
    EXPECT_FALSE(r.error().description.empty());
  }
}

// Every prefix of a stream and every single corrupted byte: either a stream
// (a prefix may end on a message's boundary) or the right fault, and never
// a read outside the bytes (the address sanitizer's builds check that).
TEST(ArrowIpc, TruncatedAndCorruptedStreamsFailCleanly) {
  for (auto name : {"basic.arrows", "nested-zstd.arrows", "basic-lz4.arrows", "dictionary-delta.arrows"}) {
    SCOPED_TRACE(name);
    const std::string bytes = fixture(name);
    auto whole = read_ipc_stream(bytes);
    ASSERT_TRUE(whole);
    std::size_t schema_end = 0;
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      // The copy has exactly n bytes, so a read past them is a heap overflow.
      std::unique_ptr<char[]> cut(new char[n ? n : 1]);
      std::memcpy(cut.get(), bytes.data(), n);
      auto r = read_ipc_stream(std::string_view(cut.get(), n));
      if (r) {
        if (!schema_end) schema_end = n;
        continue;
      }
      if (schema_end) EXPECT_EQ(r.error().fault, IpcFault::BadBatch) << n;
      else EXPECT_EQ(r.error().fault, IpcFault::NotAStream) << n;
    }
    EXPECT_GT(schema_end, 0u);
    std::size_t failures = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      std::string bad = bytes;
      bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      auto r = read_ipc_stream(bad);
      if (!r) {
        ++failures;
        continue;
      }
      // A change the reader cannot see (a value's bytes) still renders.
      for (const auto& batch : r->batches)
        for (const auto& column : batch.columns())
          for (std::int64_t row = 0; row < batch.rows(); ++row)
            if (displayable(column.field())) (void)display_text(column, row);
    }
    EXPECT_GT(failures, 0u);
  }
}

TEST(ArrowIpc, ABatchThatLiesAboutItsBuffersIsABadBatch) {
  for (auto name : {"basic.arrows", "repeat-zstd.arrows"}) {
    std::string bytes = fixture(name);
    auto good = read_ipc_stream(bytes);
    ASSERT_TRUE(good);
    // Raising every byte that equals the first batch's body length by a lot
    // makes some length or offset point past the body; whichever the reader
    // meets first, the failure is the batch's.
    std::size_t bad_batches = 0;
    for (std::size_t at = 8; at + 8 <= bytes.size(); ++at) {
      std::string bad = bytes;
      std::int64_t huge = std::int64_t(1) << 40;
      std::memcpy(bad.data() + at, &huge, 8);
      auto r = read_ipc_stream(bad);
      if (!r && r.error().fault == IpcFault::BadBatch) ++bad_batches;
    }
    EXPECT_GT(bad_batches, 0u) << name;
  }
}

// Found by fuzzing: a dictionary of a type with no buffers declares a length
// of about 2^43 and then a delta, whose joined copy would have been allocated
// before its type was refused. It is refused as a bad batch with nothing
// allocated for it.
TEST(ArrowIpc, ADictionaryDeltaPastTheStreamsBudgetIsRefusedBeforeAllocating) {
  auto r = read_ipc_stream(fixture("hostile-dictionary-delta.arrows"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fault, IpcFault::BadBatch) << r.error().description;
}

}  // namespace
