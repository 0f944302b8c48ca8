// The check the drivers' tests share for rows wider, once written, than a
// window's socket holds: the chunks a statement yielded are weighed as the
// window is sent them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/json.h"
#include "qv/driver/chunks.h"

namespace qv::driver::testing {

// A chunk's text as the window is sent it.
inline std::size_t chunk_wire_size(const ChunkItem& item) {
  return write_json(to_json(ResultChunk{item.chunk})).size();
}

// The text of one row as it sits among a chunk's rows, with its comma.
inline std::size_t row_wire_size(const Row& row) {
  ChunkItem one;
  one.chunk.rows = {row};
  return chunk_wire_size(one) - chunk_wire_size(ChunkItem{}) + 1;
}

// Every chunk stays within the builder's bound but for the row that took it
// past, there are several, and they hold `rows` rows of `columns` cells,
// each `cell` whole.
inline void expect_wide_rows_bounded(const std::vector<ChunkItem>& chunks, std::size_t rows, std::size_t columns,
                                     const std::string& cell) {
  ASSERT_GT(chunks.size(), 2u);
  ASSERT_FALSE(chunks[0].chunk.rows.empty());
  const std::size_t row = row_wire_size(chunks[0].chunk.rows[0]);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    for (const auto& r : chunks[i].chunk.rows) {
      ASSERT_EQ(r.size(), columns);
      for (const auto& v : r) ASSERT_TRUE(v && *v == cell) << "chunk " << i;
    }
    seen += chunks[i].chunk.rows.size();
    EXPECT_LE(chunk_wire_size(chunks[i]), kChunkWireBytes + row) << "chunk " << i;
  }
  EXPECT_EQ(seen, rows);
}

}  // namespace qv::driver::testing
