// The server's reading of a load's texts bound for a timestamp without a
// zone (qv/driver/zoned_texts.h). Private to this library.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "pq.h"
#include "qv/driver/zoned_texts.h"

namespace qv::driver::postgres {

// Reads each text as PostgreSQL reads it into a timestamptz with the
// session's zone set to UTC, inside a savepoint of the load's transaction
// that is rolled back at once, so the zone (and the output style) the
// person set is theirs again for the insert. A text whose clock in UTC is
// the clock the timestamp itself would keep goes as it is: no zone, UTC's
// own, a word such as now or epoch read alike both ways; one with any
// other zone goes as its clock in UTC. A text the timestamp reads but the
// reading in UTC refuses is unplaced; one that neither reads goes as it is,
// for the insert to refuse. Only a lost connection fails this.
boost::asio::awaitable<Result<std::vector<ZonedReading>, AppError>> read_clocks_in_utc(
    PGconn* c, const std::vector<ZonedText>& texts);

}  // namespace qv::driver::postgres
