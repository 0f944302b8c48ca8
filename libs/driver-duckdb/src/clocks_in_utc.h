// The database's reading of a load's texts bound for a timestamp without a
// zone (qv/driver/zoned_texts.h). Private to this library.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library.h"
#include "qv/driver/zoned_texts.h"

namespace qv::driver::duckdb {

// The session's zone, where the ICU extension is loaded and gives it one;
// none without it, where a timestamp with a zone is read and written in UTC.
Result<std::optional<std::string>, Failure> session_zone(duckdb_connection con);

// Reads each text as DuckDB casts it into a TIMESTAMPTZ with the session's
// zone set to UTC (and set back at once): a text whose clock in UTC is the
// clock the TIMESTAMP itself would keep goes as it is, one with any other
// zone as its clock in UTC (to the nanosecond for a column whose type is
// in `nanoseconds`). A text the TIMESTAMP reads while the zoned cast does
// not (a zone DuckDB does not know, and every zone's name without ICU, since
// the TIMESTAMP drops whatever follows the time of day) is unplaced, with
// DuckDB's own words; one that neither reads goes as it is, for the insert
// to refuse.
Result<std::vector<ZonedReading>, Failure> read_clocks_in_utc(duckdb_connection con,
                                                              const std::vector<ZonedText>& texts,
                                                              const std::optional<std::string>& zone,
                                                              const std::vector<bool>& nanoseconds);

}  // namespace qv::driver::duckdb
