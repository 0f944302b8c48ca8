#include "qv/core/row_store.h"

namespace qv {

void RowStore::add(const std::vector<std::optional<std::string>>& row) {
  if (firsts_.empty()) firsts_.push_back(0);
  for (const auto& cell : row) {
    if (cell) text_.append(*cell);
    ends_.push_back(text_.size() | (cell ? 0 : kNull));
  }
  firsts_.push_back(static_cast<std::uint32_t>(ends_.size()));
}

bool RowStore::has_text(std::size_t r, std::size_t c) const {
  return c < width(r) && (ends_[firsts_[r] + c] & kNull) == 0;
}

std::string_view RowStore::text(std::size_t r, std::size_t c) const {
  if (!has_text(r, c)) return {};
  const std::size_t k = firsts_[r] + c;
  const std::size_t end = ends_[k];
  const std::size_t start = k == 0 ? 0 : (ends_[k - 1] & ~kNull);
  return std::string_view(text_).substr(start, end - start);
}

std::optional<std::string> RowStore::value(std::size_t r, std::size_t c) const {
  if (!has_text(r, c)) return std::nullopt;
  return std::string(text(r, c));
}

}  // namespace qv
