#include "qv/transfer/load_delimited.h"

#include <algorithm>
#include <array>
#include <limits>

#include "qv/core/json.h"
#include "qv/driver/chunks.h"

namespace qv::transfer {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kReturn = '\r';
constexpr char kDoubleQuote = '"';
constexpr std::array<std::uint8_t, 4> kCandidates = {44, 59, 9, 124};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool blank_line_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  if (text[at] == kLineFeed) return true;
  return text[at] == kReturn && at + 1 < text.size() && text[at + 1] == kLineFeed;
}

// What a field written as two quotes is handed out as: empty, but not a
// view into the file, so that it stays told apart from a field with nothing
// between its delimiters.
constexpr std::string_view kQuotedEmpty{"\"\"", 0};

AppError unclosed_error(std::size_t record) {
  return AppError::internal("row " + std::to_string(record) + " opens a quoted field that the file never closes");
}

AppError width_error(std::size_t record, std::size_t fields, std::size_t columns) {
  return AppError::internal("row " + std::to_string(record) + " has " + std::to_string(fields) +
                            " fields where the header has " + std::to_string(columns));
}

// A field that begins with the quote: up to the closing quote, a doubled
// quote standing for one, then whatever stands before the next delimiter or
// line end appended as it is. Stays a view of the text unless it had a
// doubled quote or trailing bytes.
std::string_view quoted_field(RecordCursor& c, std::deque<std::string>& assembled) {
  const std::string_view t = c.text;
  const char quote = static_cast<char>(c.dialect.quote);
  const char delimiter = static_cast<char>(c.dialect.delimiter);
  std::size_t pos = c.position + 1;
  const std::size_t inner = pos;
  std::string* built = nullptr;
  std::size_t piece = pos;  // start of the part not yet copied into `built`
  bool closed = false;
  while (pos < t.size()) {
    if (t[pos] != quote) {
      ++pos;
      continue;
    }
    if (pos + 1 < t.size() && t[pos + 1] == quote) {
      if (!built) built = &assembled.emplace_back();
      built->append(t.substr(piece, pos + 1 - piece));  // up to and including one quote
      pos += 2;
      piece = pos;
      continue;
    }
    closed = true;
    break;
  }
  std::string_view body = t.substr(piece, pos - piece);
  if (!closed) {
    c.unclosed = true;
    c.position = t.size();
    if (!built) return t.substr(inner);
    built->append(body);
    return *built;
  }
  ++pos;  // past the closing quote
  std::size_t tail = pos;
  while (pos < t.size() && t[pos] != delimiter && t[pos] != kLineFeed) ++pos;
  std::size_t tail_end = pos;
  if (pos < t.size() && t[pos] == kLineFeed && tail_end > tail && t[tail_end - 1] == kReturn) --tail_end;
  c.position = pos;
  if (!built && tail_end == tail) return body.empty() ? kQuotedEmpty : body;
  if (!built) built = &assembled.emplace_back();
  built->append(body);
  built->append(t.substr(tail, tail_end - tail));
  return *built;
}

std::string_view plain_field(RecordCursor& c) {
  const std::string_view t = c.text;
  const char delimiter = static_cast<char>(c.dialect.delimiter);
  std::size_t start = c.position, pos = start;
  while (pos < t.size() && t[pos] != delimiter && t[pos] != kLineFeed) ++pos;
  std::size_t end = pos;
  if (pos < t.size() && t[pos] == kLineFeed && end > start && t[end - 1] == kReturn) --end;
  c.position = pos;
  return t.substr(start, end - start);
}

}  // namespace

bool is_quoted_empty(std::string_view field) { return field.empty() && field.data() == kQuotedEmpty.data(); }

Sheet SheetView::to_sheet() const { return shown(std::numeric_limits<std::size_t>::max()).sheet; }

namespace {

// A text's size in JSON, quotes left out. A sheet's text is UTF-8 already
// (the reading refuses a file that is not), so no byte is written as
// U+FFFD and each byte takes what json_byte_size says.
std::size_t json_size(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += json_byte_size(static_cast<unsigned char>(c));
  return n;
}

// The longest start of `text`, on a character boundary, that JSON writes in
// at most `most` bytes.
std::size_t json_cut_point(std::string_view text, std::size_t most) {
  std::size_t written = 0, i = 0;
  for (; i < text.size(); ++i) {
    const std::size_t b = json_byte_size(static_cast<unsigned char>(text[i]));
    if (written + b > most) break;
    written += b;
  }
  return driver::cut_point(text, i);
}

// A field's quotes and the comma after it.
constexpr std::uint64_t kFieldFrame = 3;
// A share is never so small that a cut field shows nothing a person could read.
constexpr std::size_t kShortestShare = 64;

// The share of `budget` each field may take as JSON when the fields of
// these sizes do not all fit it: the short ones whole, and the rest an equal
// part of what is left. None when every field fits as it is.
std::optional<std::size_t> equal_share(std::vector<std::size_t> sizes, std::uint64_t budget) {
  std::uint64_t total = 0;
  for (auto size : sizes) total += size + kFieldFrame;
  if (total <= budget) return std::nullopt;
  std::sort(sizes.begin(), sizes.end());
  const std::uint64_t frames = kFieldFrame * sizes.size();
  std::uint64_t left = budget > frames ? budget - frames : 0;
  std::uint64_t longer = sizes.size();  // not zero: the whole did not fit
  for (auto size : sizes) {
    if (size * longer > left) break;
    left -= size;
    --longer;
  }
  return std::max<std::size_t>(kShortestShare, static_cast<std::size_t>(left / longer));
}

}  // namespace

ShownSheet SheetView::shown(std::size_t limit, std::size_t budget) const {
  // Each field as far as the display limit, and what JSON makes of that.
  auto within_limit = [limit](std::string_view field) { return field.substr(0, driver::cut_point(field, limit)); };
  std::optional<std::size_t> share;
  if (budget != std::numeric_limits<std::size_t>::max()) {
    std::vector<std::size_t> sizes;
    sizes.reserve(columns.size() + row_count * width());
    for (auto name : columns) sizes.push_back(json_size(within_limit(name)));
    for (std::size_t i = 0; i < row_count * width(); ++i) sizes.push_back(json_size(within_limit(cells[i])));
    share = equal_share(std::move(sizes), budget);
  }
  ShownSheet out;
  // The field's text as shown; its full size when that is not all of it.
  auto kept = [&](std::string_view field, std::vector<std::string>& into) -> std::optional<std::uint32_t> {
    std::string_view text = within_limit(field);
    if (share) text = text.substr(0, json_cut_point(text, *share));
    into.emplace_back(text);
    if (text.size() == field.size()) return std::nullopt;
    return saturate_u32(field.size());
  };
  auto& sheet = out.sheet;
  sheet.columns.reserve(width());
  for (std::size_t k = 0; k < width(); ++k)
    if (auto full = kept(columns[k], sheet.columns))
      out.truncated_columns.push_back(TruncatedName{saturate_u32(k), *full});
  sheet.rows.reserve(row_count);
  for (std::size_t r = 0; r < row_count; ++r) {
    auto& row = sheet.rows.emplace_back();
    row.reserve(width());
    for (std::size_t k = 0; k < width(); ++k)
      if (auto full = kept(cell(r, k), row))
        out.truncated.push_back(TruncatedCell{saturate_u32(r), saturate_u32(k), *full});
  }
  return out;
}

std::optional<std::uint64_t> consistent_delimiter_count(std::string_view text, std::uint8_t candidate) {
  if (text.empty()) return std::nullopt;
  std::vector<std::uint64_t> lines{0};
  bool inside = false;
  const char mark = static_cast<char>(candidate);
  for (char b : text) {
    if (b == kDoubleQuote) {
      inside = !inside;
    } else if (b == mark) {
      if (!inside) ++lines.back();
    } else if (b == kLineFeed && !inside) {
      if (lines.size() == kGuessLines) break;
      lines.push_back(0);
    }
  }
  if (lines.size() > 1 && lines.back() == 0) lines.pop_back();
  if (lines.front() == 0) return std::nullopt;
  for (auto n : lines)
    if (n != lines.front()) return std::nullopt;
  return lines.front();
}

Dialect guess_dialect(std::string_view bytes) {
  Dialect d{44, 34, true};
  if (!is_valid_utf8(bytes)) return d;
  std::optional<std::uint64_t> best;
  for (auto candidate : kCandidates) {
    auto count = consistent_delimiter_count(bytes, candidate);
    if (count && (!best || *count >= *best)) {
      best = count;
      d.delimiter = candidate;
    }
  }
  return d;
}

namespace {

// The next record's fields into `fields` (emptied first), false at the end of
// the text: one vector serves every record of a large file.
bool next_record_into(RecordCursor& c, std::deque<std::string>& assembled, std::vector<std::string_view>& fields) {
  fields.clear();
  if (c.position >= c.text.size()) return false;
  const char quote = static_cast<char>(c.dialect.quote);
  const char delimiter = static_cast<char>(c.dialect.delimiter);
  for (;;) {
    bool quoted = c.position < c.text.size() && c.text[c.position] == quote;
    fields.push_back(quoted ? quoted_field(c, assembled) : plain_field(c));
    if (c.position >= c.text.size()) break;
    char at = c.text[c.position];
    ++c.position;
    if (at == delimiter) continue;
    break;  // a line feed ends the record
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string_view>> next_record(RecordCursor& c, std::deque<std::string>& assembled) {
  std::vector<std::string_view> fields;
  if (!next_record_into(c, assembled, fields)) return std::nullopt;
  return fields;
}

Result<void, AppError> check_dialect(const Dialect& dialect) {
  if (dialect.delimiter >= 128 || dialect.quote >= 128) return err(AppError::refused(std::string(kNotAscii)));
  return {};
}

namespace {

// The text cut into records: the header (or numbered columns), blank lines
// skipped where a blank cannot be a one-column row, every record as wide as
// the header, at most `most_rows` records handed to `take`. A field's view
// lasts until `assembled` is cleared.
template <class Named, class Take>
Result<SheetShape, AppError> cut_sheet(std::string_view bytes, const Dialect& dialect, std::size_t most_rows,
                                       std::deque<std::string>& assembled, Named&& named, Take&& take) {
  if (auto ok = check_dialect(dialect); !ok) return err(ok.error());
  if (!is_valid_utf8(bytes)) return err(AppError::internal(std::string(kNotText)));
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  SheetShape shape;
  RecordCursor cursor{bytes, dialect, 0};
  std::vector<std::string_view> fields;
  if (!next_record_into(cursor, assembled, fields)) return shape;
  // A quote that never closes takes the rest of the file into one field:
  // whatever was meant after it is lost, so nothing of it is loaded.
  if (cursor.unclosed) return err(unclosed_error(1));
  const std::size_t width = fields.size();
  if (dialect.has_header) {
    named(std::span<const std::string_view>(fields));
  } else {
    for (std::size_t k = 1; k <= fields.size(); ++k) shape.columns.push_back(std::to_string(k));
    if (most_rows == 0) return shape;
    take(std::span<const std::string_view>(fields), bytes);
    shape.row_count = 1;
  }
  std::size_t record = 1;
  for (;;) {
    if (shape.row_count >= most_rows) break;
    bool blank = blank_line_at(bytes, cursor.position);
    if (!next_record_into(cursor, assembled, fields)) break;
    ++record;
    if (cursor.unclosed) return err(unclosed_error(record));
    if (blank && width >= 2) continue;
    if (fields.size() != width) return err(width_error(record, fields.size(), width));
    take(std::span<const std::string_view>(fields), bytes);
    ++shape.row_count;
  }
  return shape;
}

// An upper bound of the records in a text: its line feeds, and one more.
std::size_t most_records(std::string_view bytes) {
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), kLineFeed)) + 1;
}

}  // namespace

Result<SheetView, AppError> read_sheet_view(std::string_view bytes, const Dialect& dialect, bool preview) {
  SheetView sheet;
  auto shape = cut_sheet(
      bytes, dialect, preview ? kPreviewRows : std::numeric_limits<std::size_t>::max(), sheet.assembled,
      [&](std::span<const std::string_view> names) { sheet.columns.assign(names.begin(), names.end()); },
      [&](std::span<const std::string_view> fields, std::string_view text) {
        // Room for a cell of every line: a whole file's cells grown by doubling would be
        // copied, and fresh memory touched, again and again.
        if (!preview && sheet.cells.empty()) sheet.cells.reserve(most_records(text) * fields.size());
        sheet.cells.insert(sheet.cells.end(), fields.begin(), fields.end());
      });
  if (!shape) return err(shape.error());
  for (auto& name : shape->columns) sheet.columns.push_back(sheet.assembled.emplace_back(std::move(name)));
  sheet.row_count = shape->row_count;
  return sheet;
}

Result<SheetShape, AppError> read_sheet_records(std::string_view bytes, const Dialect& dialect,
                                                const std::function<void(std::span<const std::string_view>)>& take) {
  // A record's assembled fields are dropped once it is taken: the whole
  // file's would otherwise stay until the end.
  std::deque<std::string> assembled;
  std::vector<std::string> names;
  auto shape = cut_sheet(
      bytes, dialect, std::numeric_limits<std::size_t>::max(), assembled,
      [&](std::span<const std::string_view> header) { names.assign(header.begin(), header.end()); },
      [&](std::span<const std::string_view> fields, std::string_view) {
        take(fields);
        assembled.clear();
      });
  if (shape && dialect.has_header) shape->columns = std::move(names);
  return shape;
}

std::size_t record_bound(std::string_view bytes) { return most_records(bytes); }

Result<Sheet, AppError> read_sheet(std::string_view bytes, const Dialect& dialect, bool preview) {
  auto view = read_sheet_view(bytes, dialect, preview);
  if (!view) return err(view.error());
  return view->to_sheet();
}

// ---- A text read a window at a time ---------------------------------------------

SheetStream::SheetStream(ReadBytes read, Dialect dialect, std::size_t block)
    : read_(std::move(read)), dialect_(dialect), block_(std::max<std::size_t>(block, 2)), want_(block_) {}

Result<void, AppError> SheetStream::fill() {
  // What was cut is dropped first, so the window holds the record being
  // cut and what follows it, not the text read before.
  if (begin_ > 0) {
    buffer_.erase(0, begin_);
    checked_ -= std::min(checked_, begin_);
    begin_ = 0;
  }
  const std::size_t have = buffer_.size();
  buffer_.resize(have + want_);
  std::size_t got = 0;
  while (got == 0) {
    auto n = read_(buffer_.data() + have, want_);
    if (!n) {
      buffer_.resize(have);
      return err(n.error());
    }
    if (*n == 0) {
      ended_ = true;
      break;
    }
    got = *n;
  }
  buffer_.resize(have + got);
  // A record longer than what was read asks for more each time, so that a
  // long one is cut again a few times rather than once a block.
  want_ = std::max(block_, buffer_.size());
  // Up to the last line feed a block's bytes end a character (a line feed is
  // never inside one); at the end of the text, all of them.
  std::string_view fresh(buffer_.data() + checked_, buffer_.size() - checked_);
  std::size_t upto = ended_ ? fresh.size() : fresh.rfind(kLineFeed) + 1;  // npos + 1 is 0
  if (!is_valid_utf8(fresh.substr(0, upto))) return err(AppError::internal(std::string(kNotText)));
  checked_ += upto;
  return {};
}

Result<SheetStream::Cut, AppError> SheetStream::cut(std::vector<std::string_view>& fields) {
  for (;;) {
    std::string_view window(buffer_.data() + begin_, buffer_.size() - begin_);
    // A blank line is told by up to two bytes (CR LF).
    if (!ended_ && window.size() < 2) {
      if (auto ok = fill(); !ok) return err(ok.error());
      continue;
    }
    const std::size_t kept = assembled_.size();
    RecordCursor cursor{window, dialect_, 0};
    const bool blank = blank_line_at(window, 0);
    if (!next_record_into(cursor, assembled_, fields)) return Cut::End;
    // A record is whole once a line feed ends it inside the window, or at
    // the end of the text; otherwise it is cut again with more read.
    if (cursor.position >= window.size() && !ended_) {
      assembled_.resize(kept);
      if (auto ok = fill(); !ok) return err(ok.error());
      continue;
    }
    last_ = begin_;
    begin_ += cursor.position;
    ++record_;
    // A quote that never closes takes the rest of the file into one field
    // (only at the end of the text is it known not to close).
    if (cursor.unclosed) {
      misfit_ = true;
      return err(unclosed_error(record_));
    }
    return blank ? Cut::Blank : Cut::Row;
  }
}

Result<void, AppError> SheetStream::start() {
  if (auto ok = check_dialect(dialect_); !ok) return err(ok.error());
  while (!ended_ && buffer_.size() < kByteOrderMark.size())
    if (auto ok = fill(); !ok) return err(ok.error());
  if (std::string_view(buffer_).starts_with(kByteOrderMark)) begin_ = kByteOrderMark.size();
  std::vector<std::string_view> fields;
  auto first = cut(fields);
  if (!first) return err(first.error());
  if (*first == Cut::End) return {};
  if (dialect_.has_header) {
    columns_.assign(fields.begin(), fields.end());
  } else {
    for (std::size_t k = 1; k <= fields.size(); ++k) columns_.push_back(std::to_string(k));
    // The first record is the first row: it is cut again by the first next().
    begin_ = last_;
    --record_;
  }
  return {};
}

Result<bool, AppError> SheetStream::next(std::vector<std::string_view>& fields) {
  misfit_ = false;
  // The last record's assembled fields are done with.
  assembled_.clear();
  for (;;) {
    auto got = cut(fields);
    if (!got) return err(got.error());
    if (*got == Cut::End) return false;
    if (*got == Cut::Blank && columns_.size() >= 2) continue;
    if (fields.size() != columns_.size()) {
      misfit_ = true;
      return err(width_error(record_, fields.size(), columns_.size()));
    }
    return true;
  }
}

Result<SheetShape, AppError> check_sheet(SheetStream& stream) {
  if (auto ok = stream.start(); !ok) return err(ok.error());
  SheetShape shape{stream.columns(), 0};
  std::optional<AppError> first;
  std::vector<std::string_view> fields;
  for (;;) {
    auto row = stream.next(fields);
    if (!row) {
      // A record's own error (its width, a quote never closed) is the answer
      // unless the rest of the text is not text or cannot be read, as when
      // the whole was read first.
      if (!stream.misfit()) return err(row.error());
      if (!first) first = row.error();
      continue;
    }
    if (!*row) break;
    ++shape.row_count;
  }
  if (first) return err(std::move(*first));
  return shape;
}

}  // namespace qv::transfer
