#include "qv/driver/chunks.h"

#include <algorithm>
#include <limits>

#include "qv/core/json.h"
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

// What a chunk's text holds around its rows at most: the shape, the keys,
// a sequence number of ten digits, the rows' outer brackets, and the
// channel's envelope of its id and index the bridge writes around it.
constexpr std::uint64_t kChunkFrame = 192;
// One cut cell's record at its longest: {"row":…,"column":…,"bytes":…}
// with three numbers of ten digits, and its comma.
constexpr std::uint64_t kCutRecord = 60;
// A column's description beside its texts: the keys, its type's number,
// its class and the keys of an origin.
constexpr std::uint64_t kColumnFrame = 160;

std::uint64_t columns_wire(const std::vector<ColumnMeta>& columns) {
  std::uint64_t n = 2;
  for (const auto& c : columns) {
    n += kColumnFrame + json_string_size(c.name) + json_string_size(c.type_name);
    if (c.origin)
      if (const auto* named = std::get_if<ColumnAddress::Named>(&c.origin->value))
        n += json_string_size(named->schema) + json_string_size(named->table) + json_string_size(named->column);
  }
  return n;
}

// A row as written: its brackets, each cell quoted and escaped or null,
// the commas between them, and the comma before it.
std::uint64_t row_wire(const Row& row) {
  std::uint64_t n = 3 + (row.empty() ? 0 : row.size() - 1);
  for (const auto& cell : row) n += cell ? json_string_size(*cell) : 4;
  return n;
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
                           std::optional<std::size_t> display_limit, std::size_t chunk_rows, std::size_t wire_bytes)
    : request_id_(std::move(request_id)),
      columns_(std::move(columns)),
      limit_(display_limit),
      chunk_rows_(chunk_rows == 0 ? 1 : chunk_rows),
      width_(columns_.size()),
      wire_bound_(wire_bytes),
      columns_frame_(columns_wire(columns_)) {
  row_.reserve(width_);
  start_frame();
}

void ChunkBuilder::start_frame() noexcept {
  frame_ = kChunkFrame + json_string_size(request_id_) + (columns_taken_ ? 0 : columns_frame_);
  wire_ = 0;
  weighed_ = 0;
  weighed_bytes_ = bytes_;
  unweighed_ = 0;
  heavy_ = false;
  aim();
}

void ChunkBuilder::aim() noexcept {
  const std::uint64_t taken = wire_ + frame_;
  const std::uint64_t room = taken < wire_bound_ ? (wire_bound_ - taken) / 6 : 0;
  trigger_ = weighed_bytes_ + room;
}

void ChunkBuilder::weigh() noexcept {
  for (; weighed_ < filled_; ++weighed_) wire_ += row_wire(rows_[weighed_]);
  // The row being built, if any, is weighed with the rows after it.
  weighed_bytes_ = row_start_bytes_;
  unweighed_ = 0;
  if (wire_ + frame_ > wire_bound_) heavy_ = true;
  aim();
}

void ChunkBuilder::note_cut(std::uint32_t column, std::uint32_t bytes) {
  truncated_.push_back(TruncatedCell{clamp32(filled_), column, bytes});
  frame_ += kCutRecord;
  aim();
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
  // A binary value counted by its length is written as its longer hex text.
  if (text.size() > counted_bytes) unweighed_ += text.size() - counted_bytes;
  Cell& cell = next_cell();
  if (!limit_ || text.size() <= *limit_) {
    put_text(cell, text);
    return;
  }
  put_text(cell, text.substr(0, cut_point(text, *limit_)));
  note_cut(clamp32(column_ - 1), reported_size(text, binary_hex));
}

void ChunkBuilder::add_owned_cell(std::string text) {
  const std::size_t size = text.size();
  add_owned_cell(std::move(text), size);
}

void ChunkBuilder::add_owned_cell(std::string text, std::uint64_t full_size) {
  bytes_ = add_sat(bytes_, text.size());
  Cell& cell = next_cell();
  if (limit_ && text.size() > *limit_) {
    note_cut(clamp32(column_ - 1), clamp32(full_size));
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
    note_cut(clamp32(column_ - 1), reported_size(*cell, false));
    cell->resize(cut_point(*cell, *limit_));
  }
}

void ChunkBuilder::end_other_row() {
  row_.resize(column_);
  unweighed_ += column_ + 1;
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
  if (may_pass_bound()) weigh();
}

void ChunkBuilder::abandon_row() noexcept {
  column_ = 0;
  // unweighed_ keeps what the row added: more than is there only weighs
  // the chunk sooner.
  bytes_ = row_start_bytes_;
  while (!truncated_.empty() && truncated_.back().row == clamp32(filled_)) {
    truncated_.pop_back();
    frame_ -= kCutRecord;
  }
  aim();
}

void ChunkBuilder::name_columns(std::vector<ColumnMeta> columns) {
  if (columns_taken_ || !columns_.empty()) return;
  columns_ = std::move(columns);
  width_ = columns_.size();
  row_.reserve(width_);
  frame_ -= columns_frame_;
  columns_frame_ = columns_wire(columns_);
  frame_ += columns_frame_;
  aim();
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
  // A row begun before the take goes into the next chunk, and its texts
  // so far with it.
  const std::uint64_t begun = bytes_ - row_start_bytes_;
  bytes_ = 0;
  row_start_bytes_ = 0;
  start_frame();
  unweighed_ = begun;
  return item;
}

void ChunkBuilder::discard() noexcept {
  filled_ = 0;
  column_ = 0;
  truncated_.clear();
  bytes_ = 0;
  row_start_bytes_ = 0;
  start_frame();
}

}  // namespace qv::driver
