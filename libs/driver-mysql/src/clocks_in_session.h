// A load's texts bound for a column of instants (a TIMESTAMP) that the
// session's own zone reads (TableLoadRequest::clocks_in_session), while the
// load itself runs in UTC so that a zoned text's instant arrives whole,
// even in the hour a zone's clock goes back and reads twice. Private to
// this library.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "qv/core/query.h"
#include "qv/driver/zoned_texts.h"

namespace qv::driver::mysql {

// The texts of a batch in the columns marked in `columns` that are neither
// absent nor marked as an instant in UTC already, row by row.
std::vector<ZonedText> clocks_to_read(std::span<const Row> rows, const std::vector<bool>& columns);

// Reads every text as the server reads it in `zone` (the session's own, set
// for the reading and then set back to UTC), as a TIMESTAMP column of a
// statement in that zone would take it: a moment the server reads cleanly
// as its clock in UTC (ZonedReading::Is::Utc); the zero date, and a text
// the server reads only by dropping what follows it (a zone's name, a
// word), as they are, for the insert, which runs strict, to judge; and as
// unplaced, with why, a moment whose instant in that zone lies outside what
// a TIMESTAMP keeps, and a clock that zone skips when its clocks go forward
// (which names no instant there, and which the server's own reading would
// move on by the hour skipped), unless `skipped_move_on`, which takes the
// server's reading of such a clock.
boost::asio::awaitable<Result<std::vector<ZonedReading>, ClientFailure>> read_clocks_in_session(
    client::Connection& c, const std::vector<ZonedText>& texts, std::string_view zone, bool skipped_move_on = false);

// The clock in UTC of seconds since 1970 as the server writes them
// ("1719815400.250000"), without the fraction's trailing zeros; none for
// any other text.
std::optional<std::string> utc_clock_of_seconds(std::string_view seconds);

}  // namespace qv::driver::mysql
