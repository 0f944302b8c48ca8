// The body of a statement as chunks: lines are read as they complete, rows
// gather until a piece has brought 500 or more, and the columns travel with
// the first chunk.
#include <limits>

#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/driver/chunks.h"

namespace qv::driver::clickhouse {

namespace {
std::uint32_t clamp32(std::size_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace

ChunkReader::ChunkReader(std::string request_id, bool whole_cells, std::optional<std::string> exception_tag)
    : request_id_(std::move(request_id)), whole_(whole_cells), scan_(std::move(exception_tag)) {}

std::optional<ReadFailure> ChunkReader::read_line(std::string_view raw) {
  std::string line = utf8_lossy(raw);
  while (!line.empty() && http::is_blank(line.back())) line.pop_back();
  if (line.empty()) return std::nullopt;
  if (scan_.look(line)) {
    if (auto text = scan_.found()) {
      http::Error e{http::ErrorKind::ServerException, *text};
      return ReadFailure{classify_clickhouse_error(e)};
    }
    return std::nullopt;
  }
  auto values = parse_json_row(line);
  if (!values) {
    std::string text = std::string(kNotTheFormat) + values.error();
    // A first line that is no row of names is most often the answer to a
    // statement that chose its own output format.
    if (stage_ == 0) text += kOwnFormat;
    return ReadFailure{AppError::internal(std::move(text))};
  }
  if (stage_ == 0) {
    names_.clear();
    for (auto& v : *values) names_.push_back(v.kind == JsonValue::Kind::String ? v.text : std::string());
    stage_ = 1;
    return std::nullopt;
  }
  if (stage_ == 1) {
    std::vector<ColumnMeta> cols;
    std::size_t n = std::min(names_.size(), values->size());
    for (std::size_t k = 0; k < n; ++k) {
      ColumnMeta c;
      c.name = std::move(names_[k]);
      c.type_name = (*values)[k].kind == JsonValue::Kind::String ? (*values)[k].text : std::string();
      c.type_oid = 0;
      c.class_ = clickhouse_value_class(c.type_name);
      cols.push_back(std::move(c));
    }
    names_.clear();
    columns_ = std::move(cols);
    stage_ = 2;
    return std::nullopt;
  }
  Row row;
  row.reserve(values->size());
  for (std::size_t k = 0; k < values->size(); ++k) {
    auto& v = (*values)[k];
    std::optional<std::string> cell =
        v.kind == JsonValue::Kind::String ? std::optional<std::string>(std::move(v.text)) : json_cell_text(v);
    if (cell) {
      bytes_ = add_sat(bytes_, cell->size());
      if (!whole_ && cell->size() > kDisplayLimit) {
        truncated_.push_back(TruncatedCell{clamp32(rows_.size()), clamp32(k), clamp32(cell->size())});
        cell->resize(cut_point(*cell, kDisplayLimit));
      }
    }
    row.push_back(std::move(cell));
  }
  rows_.push_back(std::move(row));
  return std::nullopt;
}

std::variant<std::monostate, ChunkItem, ReadFailure> ChunkReader::feed(std::string_view piece) {
  // Only the new piece can hold a new line feed: the pending text before it
  // was searched when it came, and a long line must not be searched again
  // with every piece.
  std::size_t in_piece = piece.rfind('\n');
  if (in_piece == std::string_view::npos) {
    buffer_.append(piece);
    return std::monostate{};
  }
  std::size_t last = buffer_.size() + in_piece;
  buffer_.append(piece);
  std::string_view whole(buffer_.data(), last + 1);
  std::size_t start = 0;
  while (start < whole.size()) {
    std::size_t nl = whole.find('\n', start);
    if (auto f = read_line(whole.substr(start, nl - start))) {
      rows_.clear();
      truncated_.clear();
      return std::move(*f);
    }
    start = nl + 1;
  }
  buffer_.erase(0, last + 1);
  if (rows_.size() >= kChunkRowsCh) return take();
  return std::monostate{};
}

std::variant<std::vector<ResultItem>, ReadFailure> ChunkReader::finish() {
  // Text after the last line feed is read as a last line.
  if (!buffer_.empty()) {
    std::string rest = std::move(buffer_);
    buffer_.clear();
    if (auto f = read_line(rest)) return std::move(*f);
  }
  if (auto text = scan_.at_end()) {
    http::Error e{http::ErrorKind::ServerException, *text};
    return ReadFailure{classify_clickhouse_error(e)};
  }
  std::vector<ResultItem> items;
  // A last chunk for rows still pending, or for columns no chunk carried
  // yet (a result with columns and no rows still shows its columns).
  if (!rows_.empty() || (stage_ > 0 && seq_ == 0)) items.emplace_back(take());
  items.emplace_back(EndItem{});
  return items;
}

ChunkItem ChunkReader::take() {
  ChunkItem item;
  item.chunk.request_id = RequestId{request_id_};
  item.chunk.seq = seq_;
  if (seq_ != std::numeric_limits<std::uint32_t>::max()) ++seq_;
  if (columns_) {
    item.chunk.columns = std::move(*columns_);
    columns_.reset();
  } else if (stage_ == 1 && seq_ == 1) {
    // The names came and the types never did: the columns are none.
    item.chunk.columns = std::vector<ColumnMeta>{};
  }
  item.chunk.rows = std::move(rows_);
  item.chunk.truncated = std::move(truncated_);
  rows_.clear();
  truncated_.clear();
  item.bytes = bytes_;
  bytes_ = 0;
  return item;
}

}  // namespace qv::driver::clickhouse
