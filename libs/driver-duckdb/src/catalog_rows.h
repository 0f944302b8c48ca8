// The walk over a catalogue statement's rows that the tree, the structure
// reads and the dump plans share.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"

namespace qv::driver::duckdb {

// Runs a catalogue statement and calls `row` for each row; the first
// failure, of the library or of a row, ends the walk.
template <class F>
Result<void, AppError> each_row(duckdb_connection con, std::string_view sql, const std::vector<Param>& params, F row) {
  auto rows = query_rows(con, sql, params);
  if (!rows) return err(map_duckdb_error(rows.error()));
  for (;;) {
    auto more = rows->next_row();
    if (!more) return err(map_duckdb_error(more.error()));
    if (!*more) return {};
    if (auto r = row(*rows); !r) return err(map_duckdb_error(r.error()));
  }
}

using RowResult = Result<void, Failure>;

inline std::vector<Param> texts(std::initializer_list<std::string> names) {
  std::vector<Param> out;
  for (const auto& n : names) out.emplace_back(n);
  return out;
}

}  // namespace qv::driver::duckdb
