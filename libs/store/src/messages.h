// Every sentence the store's SQLite layer says to a person: a statement it
// could not prepare and a column it could not read.
#pragma once

#include <string>
#include <string_view>

namespace qv::store::msg {

inline constexpr std::string_view kNoStatement = "the statement text holds no statement";
inline constexpr std::string_view kDatabaseNotOpen = "the database is not open";
inline std::string column_holds(std::string_view column, std::string_view found, std::string_view wanted) {
  return "column `" + std::string(column) + "` holds " + std::string(found) + " where " + std::string(wanted) +
         " was expected";
}
inline std::string no_column_named(std::string_view name) {
  return "no column named `" + std::string(name) + "` in the result";
}
inline std::string column_out_of_range(int col) { return "column index " + std::to_string(col) + " is out of range"; }
inline std::string column_not_utf8(std::string_view column) {
  return "column `" + std::string(column) + "` holds text that is not valid utf-8";
}

}  // namespace qv::store::msg
