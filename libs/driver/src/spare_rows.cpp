#include "qv/driver/spare_rows.h"

#include <mutex>
#include <string>
#include <utility>

namespace qv::driver {

namespace {

struct SpareRows {
  std::mutex lock;
  std::vector<std::vector<Row>> chunks;
  SpareRows() { chunks.reserve(kSpareChunks); }
};

// Never destroyed: a builder may give rows back while the program exits.
SpareRows& spare() {
  static auto* s = new SpareRows;
  return *s;
}

// The capacity a std::string holds without a heap block of its own.
const std::size_t kInlineCapacity = std::string().capacity();

}  // namespace

std::size_t held_bytes(const std::vector<Row>& rows) noexcept {
  std::size_t n = rows.capacity() * sizeof(Row);
  for (const Row& row : rows) {
    n += row.capacity() * sizeof(Cell);
    for (const Cell& cell : row)
      if (cell && cell->capacity() > kInlineCapacity) n += cell->capacity() + 1;
  }
  return n;
}

void give_back_rows(std::vector<Row>&& rows) noexcept {
  if (rows.empty() || held_bytes(rows) > kSpareChunkBytes) return;
  std::vector<Row> kept = std::move(rows);
  {
    SpareRows& s = spare();
    std::lock_guard guard(s.lock);
    if (s.chunks.size() < kSpareChunks) {
      s.chunks.push_back(std::move(kept));
      return;
    }
  }
  // Full: `kept` is freed here, outside the lock.
}

std::vector<Row> reuse_rows() noexcept {
  SpareRows& s = spare();
  std::lock_guard guard(s.lock);
  if (s.chunks.empty()) return {};
  std::vector<Row> rows = std::move(s.chunks.back());
  s.chunks.pop_back();
  return rows;
}

}  // namespace qv::driver
