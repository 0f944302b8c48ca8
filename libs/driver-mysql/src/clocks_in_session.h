// A load's texts bound for a column of instants (a TIMESTAMP) that the
// session's own zone reads (TableLoadRequest::clocks_in_session), while the
// load itself runs in UTC so that a zoned text's instant arrives whole,
// even in the hour a zone's clock goes back and reads twice. Private to
// this library.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "qv/core/query.h"

namespace qv::driver::mysql {

// One text of a batch that the server is to read in the session's zone.
struct SessionClock {
  std::size_t row = 0;     // within the batch
  std::size_t column = 0;  // within the load's columns
  std::string_view text;
};

// The texts of a batch in the columns marked in `columns` that are neither
// absent nor marked as an instant in UTC already, row by row.
std::vector<SessionClock> clocks_to_read(std::span<const Row> rows, const std::vector<bool>& columns);

// What the server made of one text in the session's zone.
struct SessionReading {
  enum class Is : std::uint8_t {
    AsItIs,      // no moment the server reads cleanly, or the zero date: it goes as it is, for the insert to judge
    Utc,         // `text` is the clock in UTC of the instant the session's zone reads
    OutOfRange,  // a moment, but one whose instant in that zone lies outside what a TIMESTAMP keeps
  };
  Is is = Is::AsItIs;
  std::string text;
};

// Reads every text as the server reads it in `zone` (the session's own, set
// for the reading and then set back to UTC), as a TIMESTAMP column of a
// statement in that zone would take it.
boost::asio::awaitable<Result<std::vector<SessionReading>, ClientFailure>> read_clocks_in_session(
    client::Connection& c, const std::vector<SessionClock>& texts, std::string_view zone);

// The clock in UTC of seconds since 1970 as the server writes them
// ("1719815400.250000"), without the fraction's trailing zeros; none for
// any other text.
std::optional<std::string> utc_clock_of_seconds(std::string_view seconds);

}  // namespace qv::driver::mysql
