#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/driver/load_rows.h"

using namespace qv;
using namespace qv::driver;

namespace {

Row numbered_row(std::size_t n) { return Row{Cell{std::to_string(n)}}; }

// The batches a LoadRows hands out, as the numbers in their rows, drained
// until it gives an empty batch.
std::vector<std::vector<std::string>> drained_batches(LoadRows& rows) {
  std::vector<std::vector<std::string>> out;
  for (auto batch = rows.next(); !batch.empty(); batch = rows.next()) {
    auto& b = out.emplace_back();
    for (const Row& r : batch) b.push_back(r.at(0).value_or("NULL"));
  }
  return out;
}

using Batches = std::vector<std::vector<std::string>>;

}  // namespace

TEST(LoadRows, HeldRowsAndSourceRowsComeInTheSameBatches) {
  struct Case {
    std::size_t rows;
    std::uint64_t batch;
    Batches expected;
  };
  const std::vector<Case> cases = {
      {0, 2, {}},
      {1, 0, {{"0"}}},  // 0 is taken as 1
      {5, 2, {{"0", "1"}, {"2", "3"}, {"4"}}},
      {4, 2, {{"0", "1"}, {"2", "3"}}},
      {3, 10, {{"0", "1", "2"}}},
  };
  for (const auto& c : cases) {
    TableLoadRequest held;
    held.batch_rows = c.batch;
    for (std::size_t i = 0; i < c.rows; ++i) held.rows.push_back(numbered_row(i));
    LoadRows from_vector(held);
    EXPECT_EQ(drained_batches(from_vector), c.expected) << c.rows << " rows by " << c.batch;

    TableLoadRequest sourced;
    sourced.batch_rows = c.batch;
    auto made = std::make_shared<std::size_t>(0);
    sourced.source = [made, total = c.rows](std::vector<Row>& out, std::size_t most) -> Result<void, AppError> {
      for (std::size_t k = 0; k < most && *made < total; ++k) out.push_back(numbered_row((*made)++));
      return {};
    };
    LoadRows from_source(sourced);
    EXPECT_EQ(drained_batches(from_source), c.expected) << c.rows << " rows by " << c.batch << " from a source";
  }
}

TEST(LoadRows, SourceIsAskedForOneBatchAtATimeAndNotAgainAfterItsEnd) {
  TableLoadRequest r;
  r.batch_rows = 3;
  std::vector<std::size_t> asked;
  std::size_t made = 0;
  r.source = [&](std::vector<Row>& out, std::size_t most) -> Result<void, AppError> {
    asked.push_back(most);
    EXPECT_TRUE(out.empty());
    for (std::size_t k = 0; k < most && made < 4; ++k) out.push_back(numbered_row(made++));
    return {};
  };
  LoadRows rows(r);
  EXPECT_EQ(rows.next().size(), 3u);
  EXPECT_EQ(made, 3u);  // nothing made ahead of the batch asked for
  EXPECT_EQ(rows.next().size(), 1u);
  EXPECT_TRUE(rows.next().empty());
  EXPECT_TRUE(rows.next().empty());
  EXPECT_EQ(asked, (std::vector<std::size_t>{3, 3, 3}));
}

TEST(LoadRows, ServerCapReplacesTheRequestedBatchSize) {
  TableLoadRequest r;
  r.batch_rows = 1000;
  for (std::size_t i = 0; i < 5; ++i) r.rows.push_back(numbered_row(i));
  LoadRows rows(r, 2);
  EXPECT_EQ(rows.batch_rows(), 2u);
  EXPECT_EQ(drained_batches(rows), (Batches{{"0", "1"}, {"2", "3"}, {"4"}}));
}

TEST(LoadRows, RowsBeyondWhatWasAskedAreKeptForTheNextBatches) {
  // Nothing a source gives is dropped, and no batch exceeds the size the
  // driver's statement was made for.
  TableLoadRequest r;
  r.batch_rows = 2;
  bool given = false;
  r.source = [&](std::vector<Row>& out, std::size_t) -> Result<void, AppError> {
    if (given) return {};
    given = true;
    for (std::size_t i = 0; i < 5; ++i) out.push_back(numbered_row(i));
    return {};
  };
  LoadRows rows(r);
  EXPECT_EQ(drained_batches(rows), (Batches{{"0", "1"}, {"2", "3"}, {"4"}}));
  EXPECT_FALSE(rows.failure());
}

TEST(LoadRows, ASourceThatFailsEndsTheRowsWithItsError) {
  // Rows given in the failing call are not handed out, and the source is
  // not asked again.
  TableLoadRequest r;
  r.batch_rows = 2;
  int calls = 0;
  r.source = [&](std::vector<Row>& out, std::size_t most) -> Result<void, AppError> {
    ++calls;
    for (std::size_t k = 0; k < most; ++k) out.push_back(numbered_row(k));
    if (calls == 2) return err(AppError::internal("row 3 has 1 fields where the header has 2"));
    return {};
  };
  LoadRows rows(r);
  EXPECT_EQ(drained_batches(rows), (Batches{{"0", "1"}}));
  EXPECT_TRUE(rows.next().empty());
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(rows.failure());
  EXPECT_EQ(*rows.failure(), AppError::internal("row 3 has 1 fields where the header has 2"));
}
