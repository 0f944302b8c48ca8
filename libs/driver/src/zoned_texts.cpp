#include "qv/driver/zoned_texts.h"

#include <algorithm>

#include "qv/driver/messages.h"

namespace qv::driver {

namespace {

bool digits(std::string_view t, std::size_t at, std::size_t n) {
  if (at + n > t.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

}  // namespace

bool plain_wall_clock(std::string_view t) {
  if (!(digits(t, 0, 4) && t.size() >= 10 && t[4] == '-' && digits(t, 5, 2) && t[7] == '-' && digits(t, 8, 2)))
    return false;
  if (t.size() == 10) return true;
  // The time of day: HH:MM, then :SS, then a fraction.
  if (!((t[10] == ' ' || t[10] == 'T') && digits(t, 11, 2) && t.size() >= 16 && t[13] == ':' && digits(t, 14, 2)))
    return false;
  std::size_t at = 16;
  if (at == t.size()) return true;
  if (!(t[at] == ':' && digits(t, at + 1, 2))) return false;
  at += 3;
  if (at == t.size()) return true;
  if (t[at] != '.') return false;
  std::size_t from = ++at;
  while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
  return at > from && at == t.size();
}

std::optional<std::string_view> utc_marked_clock(std::string_view text) {
  if (!text.ends_with(kUtcMark)) return std::nullopt;
  text.remove_suffix(kUtcMark.size());
  if (!plain_wall_clock(text)) return std::nullopt;
  return text;
}

std::vector<ZonedText> texts_to_read(std::span<const Row> rows, const std::vector<bool>& columns,
                                     bool (*passed)(std::string_view)) {
  std::vector<ZonedText> out;
  if (std::find(columns.begin(), columns.end(), true) == columns.end()) return out;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t k = 0; k < rows[r].size() && k < columns.size(); ++k)
      if (columns[k] && rows[r][k] && !passed(*rows[r][k])) out.push_back({r, k, *rows[r][k]});
  return out;
}

ZonedBatch::ZonedBatch(std::vector<ZonedText> texts, std::vector<ZonedReading> readings)
    : texts_(std::move(texts)), readings_(std::move(readings)) {
  readings_.resize(texts_.size());
}

const std::string* ZonedBatch::replacement(std::size_t row, std::size_t column) const {
  // The texts are in row order, then column order.
  auto at = std::lower_bound(texts_.begin(), texts_.end(), std::pair{row, column},
                             [](const ZonedText& t, const std::pair<std::size_t, std::size_t>& key) {
                               return std::pair{t.row, t.column} < key;
                             });
  if (at == texts_.end() || at->row != row || at->column != column) return nullptr;
  const ZonedReading& reading = readings_[static_cast<std::size_t>(at - texts_.begin())];
  return reading.is == ZonedReading::Is::Utc ? &reading.text : nullptr;
}

std::optional<AppError> ZonedBatch::refusal(const TableLoadRequest& request, std::uint64_t first_row) const {
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (readings_[i].is != ZonedReading::Is::Unplaced) continue;
    const ZonedText& t = texts_[i];
    const std::uint64_t row = first_row + t.row + 1;
    if (request.unplaced_moment) return request.unplaced_moment(row, t.column, t.text, readings_[i].text);
    return AppError::refused(msg::unplaced_moment(
        row, t.column < request.columns.size() ? request.columns[t.column] : "", readings_[i].text));
  }
  return std::nullopt;
}

}  // namespace qv::driver
