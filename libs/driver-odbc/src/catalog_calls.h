// The catalogue functions the tree, the search and the diagram call:
// their text arguments, the statement handle they run on, and the rows they
// answer as text. Private to this library.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "calls.h"

namespace qv::driver::odbc {

using Rows = std::vector<std::vector<std::string>>;

// A text argument of a catalogue function: the empty text goes as a null
// pointer, which means "no restriction".
struct Arg {
  std::u16string w;
  bool null;
  explicit Arg(std::string_view s) : w(to_utf16(s)), null(s.empty()) {}
  SQLWCHAR* ptr() { return null ? nullptr : reinterpret_cast<SQLWCHAR*>(w.data()); }
  SQLSMALLINT len() const { return null ? 0 : static_cast<SQLSMALLINT>(w.size()); }
  bool fits() const { return w.size() <= 32767; }
};

struct Stmt {
  SQLHSTMT h = SQL_NULL_HSTMT;
  ~Stmt() {
    if (h) api().SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

AppError too_long();
Result<bool, AppError> alloc(SQLHDBC dbc, Stmt& s);
// Every row of the open result, the listed columns as text (NULL as "").
Result<Rows, AppError> read_text_columns(SQLHSTMT h, std::initializer_list<SQLUSMALLINT> cols);
Result<Rows, AppError> list_tables(SQLHDBC dbc, std::string_view catalog, std::string_view schema,
                                   std::string_view types, std::initializer_list<SQLUSMALLINT> cols);
Result<std::vector<std::string>, AppError> primary_key_columns(SQLHDBC dbc, std::string_view catalog,
                                                               std::string_view schema, std::string_view table);
// COLUMN_NAME, TYPE_NAME and NULLABLE of every column of one table.
Result<Rows, AppError> table_columns(SQLHDBC dbc, std::string_view catalog, std::string_view schema,
                                     std::string_view table);
bool not_null(const std::string& nullable);

}  // namespace qv::driver::odbc
