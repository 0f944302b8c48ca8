// The reading half of the load library: what a delimited file is made of
// (Dialect), the guess of its delimiter, the cutting of its text into
// records, and the file as a grid of named columns (Sheet).
//
// The preview works on the file's whole content held in one buffer: a
// SheetView's cells are views into that buffer (only a quoted field that
// had to be put together from pieces is kept beside it). A load reads the
// same records by the same rules through a SheetStream, which holds only a
// window of the file, so its memory does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/error.h"
#include "qv/core/query.h"
#include "qv/core/result.h"

namespace qv {

struct Dialect {
  std::uint8_t delimiter = 44;
  std::uint8_t quote = 34;
  bool has_header = true;
  friend bool operator==(const Dialect&, const Dialect&) = default;
};

struct Sheet {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  friend bool operator==(const Sheet&, const Sheet&) = default;
};

// A field of the header cut at the display limit: its column and the full
// size it had, as a result's cut cell is recorded.
struct TruncatedName {
  std::uint32_t column = 0;
  std::uint32_t bytes = 0;
  friend bool operator==(const TruncatedName&, const TruncatedName&) = default;
};

}  // namespace qv

namespace qv::transfer {

inline constexpr std::size_t kPreviewRows = 50;
// The most a preview's names and cells take as the window's answer writes
// them (a control byte as six): the preview is one answer, and fifty rows of
// wide fields each at the display limit would be more than the window's
// socket has room for, where a result's rows go a chunk at a time.
inline constexpr std::size_t kPreviewBytes = 4u << 20;
inline constexpr std::size_t kGuessLines = 20;
inline constexpr std::string_view kNotText = "that file is not text this application can read";
inline constexpr std::string_view kNotAscii = "a delimiter or quote has to be an ASCII character";

// A sheet as a window is shown it: every field longer than the display
// limit cut on a character boundary, fields cut further where all of them
// together would be more than the window's answer holds, and where each cut
// was made.
struct ShownSheet {
  Sheet sheet;
  std::vector<TruncatedCell> truncated;          // row: the index within sheet.rows
  std::vector<TruncatedName> truncated_columns;  // the header's names
};

// The file read: column names and the cells of every row, row after row,
// each row exactly as wide as the columns. The views (names and cells
// alike, so that a header of one huge field is not copied) point into the
// text given to read_sheet_view (which must outlive this) or into
// `assembled`.
struct SheetView {
  std::vector<std::string_view> columns;
  std::vector<std::string_view> cells;
  std::size_t row_count = 0;
  // Quoted fields with doubled quotes or trailing text, and the names of
  // columns numbered by position.
  std::deque<std::string> assembled;

  std::size_t width() const { return columns.size(); }
  std::string_view cell(std::size_t row, std::size_t column) const { return cells[row * width() + column]; }
  // Every field whole.
  Sheet to_sheet() const;
  // Every field of more than `limit` bytes cut, with its record: only the
  // cut texts are copied, never a whole field past the limit. Where the
  // fields so cut would still take more than `budget` bytes as JSON writes
  // them, the longest are cut to an equal share of it (never below a few
  // dozen bytes), so that the short ones stay whole.
  ShownSheet shown(std::size_t limit, std::size_t budget = std::numeric_limits<std::size_t>::max()) const;
};

// How often `candidate` stands outside double quotes on each of the first
// lines, when that count is the same and not zero on all of them.
std::optional<std::uint64_t> consistent_delimiter_count(std::string_view text, std::uint8_t candidate);

// The delimiter of the highest consistent count among comma, semicolon,
// tab and bar (a tie to the later one), else the comma; quote " and a header.
Dialect guess_dialect(std::string_view bytes);

// Where the next record of a text begins.
struct RecordCursor {
  std::string_view text;
  Dialect dialect;
  std::size_t position = 0;
  bool unclosed = false;  // a quoted field ran to the end of the text without its closing quote
};

// Whether a field of a record was written as two quotes, the empty text
// given in so many words, rather than left empty between its delimiters.
// The field's view alone says it (it is not a view into the file), so the
// cells need no mark beside them.
bool is_quoted_empty(std::string_view field);

// The next record's fields, or none at the end of the text. A field that
// could not stay a view of the text is put into `assembled`.
std::optional<std::vector<std::string_view>> next_record(RecordCursor& cursor, std::deque<std::string>& assembled);

// Refused (kNotAscii) when the delimiter or the quote is 128 or more: such
// a byte can sit inside a multi-byte character, and a reading must never
// split one.
Result<void, AppError> check_dialect(const Dialect& dialect);

// The text as a sheet: with `preview`, at most kPreviewRows rows. Fails with
// kNotText for bytes that are not UTF-8, with "row {} has {} fields where
// the header has {}" (the record's number in the file, counted from 1) for a
// record of another width, and with "row {} opens a quoted field that the
// file never closes" for a quote that runs to the end of the text.
Result<SheetView, AppError> read_sheet_view(std::string_view bytes, const Dialect& dialect, bool preview);

// What reading a whole file found besides its cells.
struct SheetShape {
  std::vector<std::string> columns;
  std::size_t row_count = 0;
};
// The whole text read as read_sheet_view reads it (the same header, blank
// lines and refusals) without keeping the cells: each row's fields go to
// `take` as the row is read, as views that last only for that call. A load
// turns them into its own values at once, and the file's cells never exist
// all at the same time beside those values.
Result<SheetShape, AppError> read_sheet_records(std::string_view bytes, const Dialect& dialect,
                                                const std::function<void(std::span<const std::string_view>)>& take);
// At least as many as the rows of the text (its line feeds, and one more).
std::size_t record_bound(std::string_view bytes);
Result<Sheet, AppError> read_sheet(std::string_view bytes, const Dialect& dialect, bool preview);

// Where a streamed reading takes its bytes: up to `room` bytes into `into`,
// answering how many, 0 at the end of the text.
using ReadBytes = std::function<Result<std::size_t, AppError>(char* into, std::size_t room)>;

// A text read row by row by the rules of read_sheet_view (the same header,
// byte-order mark, blank lines, record numbers and refusals), holding only a
// window of it: the record being cut and what was read after it. A load
// reads its file so, whatever the file's size. The bytes are checked as
// UTF-8 as they are read, each block up to its last line feed.
class SheetStream {
 public:
  // Bytes are read `block` at a time, or more where a record is longer.
  SheetStream(ReadBytes read, Dialect dialect, std::size_t block = 1 << 20);

  // Reads up to the first row: the header, or the width of the first record.
  // The stream may be moved after, not while a row's views are in use.
  Result<void, AppError> start();
  // The header's fields, or the columns named by position.
  const std::vector<std::string>& columns() const { return columns_; }

  // The next row's fields, as views that last until the next call; false at
  // the end. Fails as read_sheet_view does: kNotText for bytes that are not
  // UTF-8, the width error or the unclosed quote naming the record, or the
  // error of the read. After a record's error the reading goes on with the
  // next record.
  Result<bool, AppError> next(std::vector<std::string_view>& fields);
  // Whether the error next() answered last was a record's own.
  bool misfit() const { return misfit_; }

 private:
  enum class Cut : std::uint8_t { Row, Blank, End };
  Result<Cut, AppError> cut(std::vector<std::string_view>& fields);
  Result<void, AppError> fill();

  ReadBytes read_;
  Dialect dialect_;
  std::size_t block_;
  std::string buffer_;  // the window: [begin_, size) is what is not cut yet
  std::size_t begin_ = 0;
  std::size_t checked_ = 0;  // the bytes before this are known to be UTF-8
  bool ended_ = false;       // the read answered its end
  std::size_t want_ = 0;     // what the next fill reads at least
  std::deque<std::string> assembled_;
  std::vector<std::string> columns_;
  std::size_t last_ = 0;    // where the record cut last began
  std::size_t record_ = 0;  // the number of the record cut last, from 1
  bool misfit_ = false;
};

// A whole text read through `stream` (not yet started) without keeping a
// row: the header and the number of rows, or the error read_sheet_view
// fails with. Bytes that are not UTF-8 anywhere refuse the text before any
// other record's error, as a reading of the whole text at once does.
Result<SheetShape, AppError> check_sheet(SheetStream& stream);

}  // namespace qv::transfer

QV_RECORD_OPTS(qv::Dialect, "quorvantel_load::delimited",
               "What the file is made of. Every member is shown to the person with the guess filled in, because a file read with the wrong delimiter looks like a file with one enormous column.",
               qv::desc::opts().positional(),
               QV_F(delimiter, ""),
               QV_F(quote, "The byte that quotes a field holding the delimiter, a line break or itself; doubled "
                           "inside a quoted field to stand for itself."),
               QV_F(has_header, ""));

QV_RECORD_OPTS(qv::Sheet, "quorvantel_load::delimited", "", qv::desc::opts().positional(),
               QV_F(columns, "The header's fields; without a header the columns are named by position, \"1\", "
                             "\"2\" and so on, because a nameless column cannot be mapped."),
               QV_F(rows, ""));

QV_RECORD(qv::TruncatedName, "quorvantel_load::delimited", "A name of the file's header cut at the display limit.",
          QV_F(column, "The column's index."), QV_F(bytes, "The full size the name had before the cut."));
