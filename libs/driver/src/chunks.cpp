#include "qv/driver/chunks.h"

#include <algorithm>
#include <limits>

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
  rows_.reserve(std::min(chunk_rows_, kChunkRows));
  row_.reserve(width_);
}

void ChunkBuilder::add_cell(std::optional<std::string_view> value, bool binary_hex) {
  if (!value) {
    row_.emplace_back(std::nullopt);
    return;
  }
  add_cell(*value, binary_hex, value->size());
}

void ChunkBuilder::add_cell(std::string_view text, bool binary_hex, std::uint64_t counted_bytes) {
  const std::string_view* value = &text;
  bytes_ = add_sat(bytes_, counted_bytes);
  if (!limit_ || value->size() <= *limit_) {
    row_.emplace_back(std::string(*value));
    return;
  }
  std::size_t cut = cut_point(*value, *limit_);
  row_.emplace_back(std::string(value->substr(0, cut)));
  truncated_.push_back(TruncatedCell{clamp32(rows_.size()), clamp32(row_.size() - 1),
                                     reported_size(*value, binary_hex)});
}

void ChunkBuilder::add_owned_cell(std::string text) {
  bytes_ = add_sat(bytes_, text.size());
  if (limit_ && text.size() > *limit_) {
    truncated_.push_back(TruncatedCell{clamp32(rows_.size()), clamp32(row_.size()), clamp32(text.size())});
    text.resize(cut_point(text, *limit_));
  }
  row_.emplace_back(std::move(text));
}

void ChunkBuilder::add_owned_cell(std::string text, std::uint64_t full_size) {
  bytes_ = add_sat(bytes_, text.size());
  if (limit_ && text.size() > *limit_) {
    truncated_.push_back(TruncatedCell{clamp32(rows_.size()), clamp32(row_.size()), clamp32(full_size)});
    text.resize(cut_point(text, *limit_));
  }
  row_.emplace_back(std::move(text));
}

void ChunkBuilder::end_row() {
  rows_.push_back(std::move(row_));
  row_.clear();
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
  item.chunk.rows = std::move(rows_);
  item.chunk.truncated = std::move(truncated_);
  item.bytes = bytes_;
  rows_.clear();
  rows_.reserve(std::min(chunk_rows_, kChunkRows));
  truncated_.clear();
  bytes_ = 0;
  return item;
}

void ChunkBuilder::discard() noexcept {
  rows_.clear();
  row_.clear();
  truncated_.clear();
  bytes_ = 0;
}

}  // namespace qv::driver
