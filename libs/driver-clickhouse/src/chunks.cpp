// The body of a statement as chunks: lines are read as they complete, rows
// gather until a piece has filled the chunk (500 rows, or the chunk's bound
// in bytes as the window is sent them; a piece is at most 64 KiB, so a
// chunk passes its bound by at most one piece's rows), and the columns
// travel with the first chunk. A row's values are read from the line straight into the
// chunk's cells (read_json_row_into); a line that road does not take is read
// as a tree, which also words what is wrong with it.
#include "qv/core/json.h"
#include "qv/driver-clickhouse/clickhouse.h"

namespace qv::driver::clickhouse {

ChunkReader::ChunkReader(std::string request_id, bool whole_cells, std::optional<std::string> exception_tag)
    : request_id_(std::move(request_id)), whole_(whole_cells), scan_(std::move(exception_tag)) {}

ChunkBuilder& ChunkReader::rows() {
  // Made at the types line; made without columns when a body ends after its
  // names (the columns are then none).
  if (!rows_)
    rows_.emplace(request_id_, std::vector<ColumnMeta>{},
                  whole_ ? std::nullopt : std::optional<std::size_t>(kDisplayLimit), kChunkRowsCh);
  return *rows_;
}

std::optional<ReadFailure> ChunkReader::read_line(std::string_view raw) {
  while (!raw.empty() && http::is_blank(raw.back())) raw.remove_suffix(1);
  if (raw.empty()) return std::nullopt;
  // A row is read where it lies. Any other line, and a row that road does
  // not take (one that is not UTF-8 as it stands, or no row at all), is
  // read repaired through the exception scan and the tree, which also
  // words what is wrong with it.
  const bool tried = stage_ == 2 && raw.front() == '[' && scan_.idle();
  if (tried && read_json_row_into(raw, *rows_)) return std::nullopt;
  // Repairing puts a character where a byte was, never a blank, so the end
  // of the line is the same either way.
  std::string_view line = raw;
  if (!is_valid_utf8(raw)) {
    repaired_ = utf8_lossy(raw);
    line = repaired_;
  }
  if (scan_.look(line)) {
    if (auto text = scan_.found()) {
      http::Error e{http::ErrorKind::ServerException, *text};
      return ReadFailure{classify_clickhouse_error(e)};
    }
    return std::nullopt;
  }
  if (stage_ == 2 && !(tried && line.data() == raw.data()) && read_json_row_into(line, *rows_)) return std::nullopt;
  auto values = parse_json_row(line);
  // A line that is no JSON array, the first line of a statement that names
  // its own output format among them, ends the result with the reader's
  // account of where it broke.
  if (!values) return ReadFailure{AppError::internal(std::string(kNotTheFormat) + values.error())};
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
    rows_.emplace(request_id_, std::move(cols), whole_ ? std::nullopt : std::optional<std::size_t>(kDisplayLimit),
                  kChunkRowsCh);
    stage_ = 2;
    return std::nullopt;
  }
  // A row the direct road did not take, though the tree reads it.
  for (auto& v : *values) {
    if (v.kind == JsonValue::Kind::String) rows_->add_owned_cell(std::move(v.text));
    else if (auto text = json_cell_text(v)) rows_->add_owned_cell(std::move(*text));
    else rows_->add_cell(std::nullopt);
  }
  rows_->end_row();
  return std::nullopt;
}

std::optional<ReadFailure> ChunkReader::read_lines(std::string_view lines) {
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t nl = lines.find('\n', start);
    if (nl == std::string_view::npos) nl = lines.size();
    if (auto f = read_line(lines.substr(start, nl - start))) {
      if (rows_) rows_->discard();
      return f;
    }
    start = nl + 1;
  }
  return std::nullopt;
}

std::variant<std::monostate, ChunkItem, ReadFailure> ChunkReader::feed(std::string_view piece) {
  // Only the new piece can hold a new line feed: the pending text before it
  // was searched when it came, and a long line must not be searched again
  // with every piece.
  const std::size_t last = piece.rfind('\n');
  if (last == std::string_view::npos) {
    buffer_.append(piece);
    return std::monostate{};
  }
  std::size_t start = 0;
  if (!buffer_.empty()) {
    // The line begun in an earlier piece ends at this piece's first line feed.
    const std::size_t first = piece.find('\n');
    buffer_.append(piece.substr(0, first));
    auto f = read_lines(buffer_);
    buffer_.clear();
    if (f) return std::move(*f);
    start = first + 1;
  }
  if (start <= last)
    if (auto f = read_lines(piece.substr(start, last - start))) return std::move(*f);
  buffer_.assign(piece.substr(last + 1));
  if (rows_ && rows_->full()) return rows_->take();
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
  // yet (a result with columns and no rows still shows its columns; one
  // whose types line never came shows none).
  if (stage_ == 1 || (rows_ && rows_->due_at_end())) items.emplace_back(rows().take());
  items.emplace_back(EndItem{});
  return items;
}

ValueClass clickhouse_value_class(std::string_view type_name) {
  std::string_view t = http::trim_blanks(type_name);
  for (bool again = true; again;) {
    again = false;
    for (std::string_view wrapper : {"Nullable(", "LowCardinality(", "SimpleAggregateFunction("}) {
      if (t.starts_with(wrapper)) {
        t.remove_prefix(wrapper.size());
        while (!t.empty() && t.back() == ')') t.remove_suffix(1);
        t = http::trim_blanks(t);
        again = true;
        break;
      }
    }
  }
  static const std::pair<std::string_view, ValueClass> table[] = {
      {"Bool", ValueClass::Boolean},     {"JSON", ValueClass::Json},         {"Date", ValueClass::Temporal},
      {"Time", ValueClass::Temporal},    {"Interval", ValueClass::Temporal}, {"String", ValueClass::Text},
      {"FixedString", ValueClass::Text}, {"UUID", ValueClass::Text},         {"Enum", ValueClass::Text},
      {"IPv", ValueClass::Text},         {"Int", ValueClass::Number},        {"UInt", ValueClass::Number},
      {"Float", ValueClass::Number},     {"Decimal", ValueClass::Number}};
  for (auto& [prefix, cls] : table)
    if (t.starts_with(prefix)) return cls;
  return ValueClass::Other;
}

}  // namespace qv::driver::clickhouse
