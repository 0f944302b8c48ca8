// DuckDB type ids newer than the C header this driver is compiled against;
// the library it loads already reports them.
#pragma once

namespace qv::driver::duckdb {

inline constexpr int kTypeGeometry = 40;
inline constexpr int kTypeVariant = 41;
// DuckDB 2's TIMESTAMPTZ_NS: an instant counted in nanoseconds.
inline constexpr int kTypeTimestampTzNs = 42;

}  // namespace qv::driver::duckdb
