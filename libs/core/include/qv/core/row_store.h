// Rows kept for as long as a comparison needs them, in a form that costs
// little more than their texts: one text holding every cell one after the
// other, and where each cell ends. A row of four short cells held as a list
// of optional strings costs some 300 bytes; here, its texts and 20 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class RowStore {
 public:
  RowStore() = default;

  // Appends a row of cells, each a text or null (SQL NULL).
  void add(const std::vector<std::optional<std::string>>& row);

  std::size_t size() const { return firsts_.empty() ? 0 : firsts_.size() - 1; }
  // How many cells row `r` holds (rows may be of any width).
  std::size_t width(std::size_t r) const { return firsts_[r + 1] - firsts_[r]; }
  // Whether the cell exists and is not null.
  bool has_text(std::size_t r, std::size_t c) const;
  // The cell's text; empty for a null or missing cell (has_text tells them apart).
  std::string_view text(std::size_t r, std::size_t c) const;
  // The cell as a value: none for a null or missing cell.
  std::optional<std::string> value(std::size_t r, std::size_t c) const;

 private:
  static constexpr std::uint64_t kNull = std::uint64_t{1} << 63;
  std::string text_;
  std::vector<std::uint64_t> ends_;    // per cell: where its text ends in text_, kNull added for a null
  std::vector<std::uint32_t> firsts_;  // per row its first cell, and one past the last row
};

}  // namespace qv
