// The chunk builder every row-shaped driver shares: rows are gathered into
// chunks of at most 500, overlong cells are cut on a character boundary and
// recorded, and each chunk counts the full bytes of its values for the
// engine's byte limit. A chunk is full at 500 rows, or once its rows take
// more than kChunkWireBytes as the window is sent them (JSON escapes
// counted: a control byte is six), so that no chunk comes near what a
// window's socket holds; a driver ends a chunk when full() says so, never
// by a count of its own. Drivers apply no row or byte limit of their own.
// Each chunk is filled into the storage of a chunk given back earlier
// (spare_rows.h) when one waits, overwriting its cells in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/driver/driver.h"

namespace qv::driver {

inline constexpr std::size_t kChunkRows = 500;
inline constexpr std::size_t kDisplayLimit = 65536;
// A thirty-second of the 256 MiB a window's socket may hold unsent: a chunk
// ends by the first row that takes it past this, and a row of cut cells
// is at most its columns times 65536 escaped bytes.
inline constexpr std::size_t kChunkWireBytes = std::size_t{8} << 20;

// The longest prefix of `text` of at most `limit` bytes that ends on a UTF-8
// character boundary (the empty text when none does).
std::size_t cut_point(std::string_view text, std::size_t limit);

// The size a cut cell reports: for a binary column in the server's hex form
// ("\x" and two digits a byte) the binary length, else the text's length;
// kept within 32 bits.
std::uint32_t reported_size(std::string_view text, bool binary_hex);

class ChunkBuilder {
 public:
  // `display_limit` none: whole values, nothing is ever cut.
  ChunkBuilder(std::string request_id, std::vector<ColumnMeta> columns,
               std::optional<std::size_t> display_limit = kDisplayLimit, std::size_t chunk_rows = kChunkRows,
               std::size_t wire_bytes = kChunkWireBytes);

  // Adds one cell of the row being built; `binary_hex` marks a column whose
  // values are the hex form of binary data.
  void add_cell(std::optional<std::string_view> value, bool binary_hex = false);
  // The same, counting `counted_bytes` toward the chunk's bytes instead of
  // the text's length (a driver that renders binary values as hex counts the
  // binary length).
  void add_cell(std::string_view value, bool binary_hex, std::uint64_t counted_bytes);
  // The same for a text the caller gives up: copied into the cell's
  // storage when that holds it already, else kept without a copy.
  void add_owned_cell(std::string text);
  // The same, a cut reporting `full_size` (the length of a binary value
  // whose text is its hexadecimal form) instead of the text's length.
  void add_owned_cell(std::string text, std::uint64_t full_size);
  // The next cell's text, emptied but keeping its storage, for a driver to
  // write the cell's text straight into instead of through a text of its
  // own; end_text_cell then counts and cuts it as add_cell does, or makes
  // the cell NULL when `present` is false.
  // Both are written here for the common case (a cell held from an earlier
  // chunk, a text within the limit): they run for every cell of a result.
  std::string& text_cell() {
    if (column_ < row_.size()) {
      Cell& cell = row_[column_++];
      if (cell) {
        cell->clear();
        return *cell;
      }
      return cell.emplace();
    }
    return new_text_cell();
  }
  // The next cell's storage with the text an earlier chunk left in it, for
  // a driver that writes the whole text over it (resizing only when the
  // length differs, so a column's texts of one length are written with no
  // fill); end_text_cell then counts and cuts it.
  std::string& kept_text_cell() {
    if (column_ < row_.size()) {
      Cell& cell = row_[column_++];
      return cell ? *cell : cell.emplace();
    }
    return new_text_cell();
  }
  void end_text_cell(bool present = true) {
    const Cell& cell = row_[column_ - 1];
    if (present && (!limit_ || cell->size() <= *limit_) && bytes_ <= kNoCount - cell->size()) {
      bytes_ += cell->size();
      return;
    }
    finish_text_cell(present);
  }
  // Written here for the common case (a row as wide as the storage it
  // fills, given back by an earlier chunk): it runs for every row, and is
  // kept inline in the drivers' loops, which the compiler would otherwise
  // call out to once the bound's test made it longer.
  [[gnu::always_inline]] void end_row() {
    if (filled_ < rows_.size() && column_ == row_.size()) {
      unweighed_ += column_ + 1;
      column_ = 0;
      std::swap(row_, rows_[filled_]);
      ++filled_;
      row_start_bytes_ = bytes_;
      if (may_pass_bound()) weigh();
      return;
    }
    end_other_row();
  }
  // Drops the cells of the row being built, with their bytes and cut
  // records, for a driver that finds a row unreadable part way through it
  // and reads it again another way.
  void abandon_row() noexcept;

  std::size_t rows() const noexcept { return filled_; }
  // 500 rows, or rows past the chunk's bound in bytes as written.
  bool full() const noexcept { return filled_ >= chunk_rows_ || heavy_; }
  // The rows have passed the chunk's bound in bytes. A driver whose chunks
  // end at a page's or a record batch's end once full() holds there ends
  // one inside a page or a batch too when this holds, so that a page of
  // wide rows never makes a chunk larger than a window's socket takes.
  bool past_bytes() const noexcept { return heavy_; }
  // The rows the chunk being filled has room for before it is full.
  std::size_t room() const noexcept { return full() ? 0 : chunk_rows_ - filled_; }
  // Whether a chunk is due at the end of the answer: rows wait, or the
  // columns have not been handed out yet (a result with columns always
  // yields at least one chunk).
  bool due_at_end() const noexcept { return filled_ != 0 || !columns_taken_; }
  // Gives the columns to a builder made without any, as long as no chunk
  // has been taken: for a protocol whose first page may name no columns and
  // a later one name them. Otherwise the columns already set stand.
  void name_columns(std::vector<ColumnMeta> columns);
  // Takes the chunk gathered so far; the next starts empty with the next seq.
  ChunkItem take();
  // Drops the rows and cut records of the chunk being filled.
  void discard() noexcept;

 private:
  // The next cell of the row being built, holding whatever text an earlier
  // chunk left in it.
  Cell& next_cell();
  void start_rows();
  std::string& new_text_cell();
  void finish_text_cell(bool present);
  void end_other_row();
  // Whether the rows not weighed yet may take the chunk past its bound,
  // each of their bytes, cells and rows counted as six (a byte's widest
  // escape; a cell's quotes and comma, or its null; a row's brackets):
  // true only for chunks of megabytes, so a chunk of ordinary rows is never
  // scanned twice. The bytes counted for the engine stand for the texts
  // (they are the texts' full sizes, or more), so a cell costs nothing more.
  bool may_pass_bound() const noexcept { return bytes_ + unweighed_ > trigger_; }
  // Counts the rows not weighed yet as they will be written, and marks the
  // chunk full when they take it past its bound.
  void weigh() noexcept;
  // Sets the count may_pass_bound() compares with, from the room the
  // weighed rows and the frame leave.
  void aim() noexcept;
  void note_cut(std::uint32_t column, std::uint32_t bytes);
  void start_frame() noexcept;
  static constexpr std::uint64_t kNoCount = std::numeric_limits<std::uint64_t>::max();

  std::string request_id_;
  std::vector<ColumnMeta> columns_;
  bool columns_taken_ = false;
  std::optional<std::size_t> limit_;
  std::size_t chunk_rows_;
  std::size_t width_;  // cells a row holds, reserved up front
  std::uint32_t seq_ = 0;
  // rows_[0, filled_) are this chunk's; any after them are storage given
  // back with it, swapped into row_ one by one as rows end.
  std::vector<Row> rows_;
  std::size_t filled_ = 0;
  Row row_;  // cells [0, column_) are the row being built
  std::size_t column_ = 0;
  std::vector<TruncatedCell> truncated_;
  std::uint64_t bytes_ = 0;
  std::uint64_t row_start_bytes_ = 0;  // bytes_ before the row being built
  // The chunk's size as written: wire_ holds that of rows [0, weighed_)
  // exactly; frame_ is what surrounds the rows (the request's id, the
  // columns on the first chunk, the cut cells' records, the channel's
  // envelope). What came since the last weighing is bytes_ past
  // weighed_bytes_ plus unweighed_: a count for each cell and row, and the
  // text of a cell whose counted bytes are fewer than its text's.
  std::size_t wire_bound_;
  std::uint64_t wire_ = 0;
  std::size_t weighed_ = 0;
  std::uint64_t weighed_bytes_ = 0;
  std::uint64_t unweighed_ = 0;
  std::uint64_t trigger_ = 0;
  std::uint64_t frame_ = 0;
  std::uint64_t columns_frame_ = 0;
  bool heavy_ = false;
};

}  // namespace qv::driver
