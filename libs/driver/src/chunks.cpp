#include "qv/driver/chunks.h"

#include <algorithm>
#include <limits>

#include "qv/driver/spare_rows.h"

namespace qv::driver {

namespace {
std::uint32_t clamp32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace

std::size_t cut_point(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // Walk back from the byte just past the limit to the first byte that
  // starts a character: everything before it fits.
  for (std::size_t i = limit + 1; i-- > 0;) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 || b > 0xBF) return i;
  }
  return 0;
}

std::uint32_t reported_size(std::string_view text, bool binary_hex) {
  if (binary_hex && text.size() >= 2 && text[0] == '\\' && text[1] == 'x') return clamp32((text.size() - 2) / 2);
  return clamp32(text.size());
}

ChunkBuilder::ChunkBuilder(std::string request_id, std::vector<ColumnMeta> columns,
                           std::optional<std::size_t> display_limit, std::size_t chunk_rows)
    : request_id_(std::move(request_id)),
      columns_(std::move(columns)),
      limit_(display_limit),
      chunk_rows_(chunk_rows == 0 ? 1 : chunk_rows),
      width_(columns_.size()) {
  row_.reserve(width_);
}

void ChunkBuilder::start_rows() {
  rows_ = reuse_rows();
  if (rows_.capacity() == 0) rows_.reserve(std::min(chunk_rows_, kChunkRows));
  filled_ = 0;
}

Cell& ChunkBuilder::next_cell() {
  if (column_ < row_.size()) return row_[column_++];
  ++column_;
  return row_.emplace_back();
}

namespace {
// Writes `text` into the cell, reusing the capacity of the text it held.
void put_text(Cell& cell, std::string_view text) {
  if (cell) cell->assign(text);
  else cell.emplace(text);
}
}  // namespace

void ChunkBuilder::add_cell(std::optional<std::string_view> value, bool binary_hex) {
  if (!value) {
    next_cell().reset();
    return;
  }
  add_cell(*value, binary_hex, value->size());
}

void ChunkBuilder::add_cell(std::string_view text, bool binary_hex, std::uint64_t counted_bytes) {
  bytes_ = add_sat(bytes_, counted_bytes);
  Cell& cell = next_cell();
  if (!limit_ || text.size() <= *limit_) {
    put_text(cell, text);
    return;
  }
  put_text(cell, text.substr(0, cut_point(text, *limit_)));
  truncated_.push_back(TruncatedCell{clamp32(filled_), clamp32(column_ - 1), reported_size(text, binary_hex)});
}

void ChunkBuilder::add_owned_cell(std::string text) {
  const std::size_t size = text.size();
  add_owned_cell(std::move(text), size);
}

void ChunkBuilder::add_owned_cell(std::string text, std::uint64_t full_size) {
  bytes_ = add_sat(bytes_, text.size());
  Cell& cell = next_cell();
  if (limit_ && text.size() > *limit_) {
    truncated_.push_back(TruncatedCell{clamp32(filled_), clamp32(column_ - 1), clamp32(full_size)});
    text.resize(cut_point(text, *limit_));
  }
  // A copy into storage already held costs less than trading blocks with
  // the allocator; a text the cell cannot hold is taken as it is.
  if (cell && cell->capacity() >= text.size()) cell->assign(text);
  else cell = std::move(text);
}

std::string& ChunkBuilder::new_text_cell() {
  Cell& cell = next_cell();
  if (cell) cell->clear();
  else cell.emplace();
  return *cell;
}

// The rest of end_text_cell: a NULL, a cut, or a count that saturates.
void ChunkBuilder::finish_text_cell(bool present) {
  Cell& cell = row_[column_ - 1];
  if (!present) {
    cell.reset();
    return;
  }
  bytes_ = add_sat(bytes_, cell->size());
  if (limit_ && cell->size() > *limit_) {
    truncated_.push_back(TruncatedCell{clamp32(filled_), clamp32(column_ - 1), reported_size(*cell, false)});
    cell->resize(cut_point(*cell, *limit_));
  }
}

void ChunkBuilder::end_other_row() {
  row_.resize(column_);
  column_ = 0;
  // A chunk's storage is fetched when its first row ends, not when the
  // chunk before it is taken: by then the consumer has mostly written that
  // chunk out and given its storage back, so the stream keeps refilling the
  // one storage it has just read, still in the core's cache, instead of
  // cycling through two or more.
  if (rows_.capacity() == 0) start_rows();
  if (filled_ < rows_.size()) {
    std::swap(row_, rows_[filled_]);
  } else {
    rows_.push_back(std::move(row_));
    row_ = Row();
    row_.reserve(width_);
  }
  ++filled_;
  row_start_bytes_ = bytes_;
}

void ChunkBuilder::abandon_row() noexcept {
  column_ = 0;
  bytes_ = row_start_bytes_;
  while (!truncated_.empty() && truncated_.back().row == clamp32(filled_)) truncated_.pop_back();
}

void ChunkBuilder::name_columns(std::vector<ColumnMeta> columns) {
  if (columns_taken_ || !columns_.empty()) return;
  columns_ = std::move(columns);
  width_ = columns_.size();
  row_.reserve(width_);
}

ChunkItem ChunkBuilder::take() {
  ChunkItem item;
  item.chunk.request_id = RequestId{request_id_};
  item.chunk.seq = seq_;
  if (seq_ != std::numeric_limits<std::uint32_t>::max()) ++seq_;
  if (!columns_taken_) {
    item.chunk.columns = std::move(columns_);
    columns_taken_ = true;
  }
  rows_.resize(filled_);
  item.chunk.rows = std::exchange(rows_, {});
  item.chunk.truncated = std::move(truncated_);
  item.bytes = bytes_;
  filled_ = 0;
  truncated_.clear();
  bytes_ = 0;
  row_start_bytes_ = 0;
  return item;
}

void ChunkBuilder::discard() noexcept {
  filled_ = 0;
  column_ = 0;
  truncated_.clear();
  bytes_ = 0;
  row_start_bytes_ = 0;
}

}  // namespace qv::driver
