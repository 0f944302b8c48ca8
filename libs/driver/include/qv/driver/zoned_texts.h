// A load's texts bound for a timestamp without a zone, where a text written
// with a zone keeps its clock in UTC (TableLoadRequest::clocks_in_utc). The
// servers read far more zoned forms than a hand-written reader could follow
// (a zone's name, an abbreviation, an offset after a blank, a date written
// in words), so a driver has its server read each text that is not plainly
// a wall clock, in UTC, and writes the clock in UTC that the server answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/query.h"
#include "qv/driver/driver.h"

namespace qv::driver {

// A date, or a date and a time of day, in digits with nothing after it
// ("2024-07-01", "2024-07-01 12:00", "2024-07-01T12:00:00.5"): no zone,
// so it goes as it is without asking the server.
bool plain_wall_clock(std::string_view text);

// The mark after an instant's clock in UTC that says it is one: "+00".
inline constexpr std::string_view kUtcMark = "+00";
// The clock of a text that is a wall clock followed by kUtcMark, none for
// any other (TableLoadRequest::clocks_in_session).
std::optional<std::string_view> utc_marked_clock(std::string_view text);

// One text of a batch that the server is to read.
struct ZonedText {
  std::size_t row = 0;     // within the batch
  std::size_t column = 0;  // within the load's columns
  std::string_view text;
};

// The texts of a batch in columns marked in `columns`, row by row, that are
// neither absent nor `passed` (by default: plainly a wall clock).
std::vector<ZonedText> texts_to_read(std::span<const Row> rows, const std::vector<bool>& columns,
                                     bool (*passed)(std::string_view) = plain_wall_clock);

// What the server made of one text.
struct ZonedReading {
  enum class Is : std::uint8_t {
    AsItIs,    // no zone (or UTC's own), or no moment at all: the text goes as it is, for the server to judge
    Utc,       // a moment with a zone: `text` is its clock in UTC, in a form the server reads back
    Unplaced,  // a moment the server reads as a wall clock but cannot place in UTC: `text` says why
  };
  Is is = Is::AsItIs;
  std::string text;
};

// A batch's texts as they go: per row and column, the clock in UTC that
// replaces the text, if any.
class ZonedBatch {
 public:
  ZonedBatch() = default;
  ZonedBatch(std::vector<ZonedText> texts, std::vector<ZonedReading> readings);
  // The text to send in place of the row's own, or null for the row's own.
  const std::string* replacement(std::size_t row, std::size_t column) const;
  // The first text the server could not place, in row order, with why;
  // `first_row` is the rows loaded before this batch.
  std::optional<AppError> refusal(const TableLoadRequest& request, std::uint64_t first_row) const;

 private:
  std::vector<ZonedText> texts_;
  std::vector<ZonedReading> readings_;
};

}  // namespace qv::driver
