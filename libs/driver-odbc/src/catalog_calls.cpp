// The catalogue functions, each on a statement handle of its own.
#include "catalog_calls.h"

#include "catalog_rules.h"
#include "messages.h"

namespace qv::driver::odbc {

AppError too_long() { return AppError::query(std::string(msg::kNameTooLongHand)); }

Result<bool, AppError> alloc(SQLHDBC dbc, Stmt& s) {
  if (!succeeded(api().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s.h))) {
    s.h = SQL_NULL_HSTMT;
    return err(query_error_from_odbc(failure_of(SQL_HANDLE_DBC, dbc, "SQLAllocHandle")));
  }
  return true;
}

Result<Rows, AppError> read_text_columns(SQLHSTMT h, std::initializer_list<SQLUSMALLINT> cols) {
  Rows rows;
  std::vector<SQLWCHAR> buf(512);
  for (;;) {
    SQLRETURN r = api().SQLFetch(h);
    if (r == SQL_NO_DATA) break;
    if (!succeeded(r)) return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, h, "SQLFetch")));
    std::vector<std::string> row;
    for (SQLUSMALLINT c : cols) {
      std::u16string acc;
      for (;;) {
        SQLLEN ind = 0;
        SQLRETURN g =
            api().SQLGetData(h, c, SQL_C_WCHAR, buf.data(), static_cast<SQLLEN>(buf.size() * sizeof(SQLWCHAR)), &ind);
        if (g == SQL_NO_DATA || ind == SQL_NULL_DATA) break;
        if (!succeeded(g)) return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, h, "SQLGetData")));
        std::size_t room = buf.size() - 1;
        bool more = g == SQL_SUCCESS_WITH_INFO &&
                    (ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) / sizeof(SQLWCHAR) > room);
        if (!more) {
          acc.append(reinterpret_cast<const char16_t*>(buf.data()),
                     std::min(static_cast<std::size_t>(ind) / sizeof(SQLWCHAR), room));
          break;
        }
        acc.append(reinterpret_cast<const char16_t*>(buf.data()), room);
        buf.resize(buf.size() * 2);
      }
      row.push_back(from_utf16(reinterpret_cast<const SQLWCHAR*>(acc.data()), acc.size()));
    }
    rows.push_back(std::move(row));
  }
  api().SQLCloseCursor(h);
  return rows;
}

Result<Rows, AppError> list_tables(SQLHDBC dbc, std::string_view catalog, std::string_view schema,
                                   std::string_view types, std::initializer_list<SQLUSMALLINT> cols) {
  Arg c(catalog), s(schema), t(types);
  if (!c.fits() || !s.fits()) return err(too_long());
  Stmt st;
  if (auto a = alloc(dbc, st); !a) return err(std::move(a.error()));
  if (!succeeded(api().SQLTablesW(st.h, c.ptr(), c.len(), s.ptr(), s.len(), nullptr, 0, t.ptr(), t.len())))
    return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, st.h, "SQLTables")));
  return read_text_columns(st.h, cols);
}

Result<std::vector<std::string>, AppError> primary_key_columns(SQLHDBC dbc, std::string_view catalog,
                                                               std::string_view schema, std::string_view table) {
  Arg c(catalog), s(schema), t(table);
  if (!c.fits() || !s.fits() || !t.fits()) return err(too_long());
  Stmt st;
  if (auto a = alloc(dbc, st); !a) return err(std::move(a.error()));
  if (!succeeded(api().SQLPrimaryKeysW(st.h, c.ptr(), c.len(), s.ptr(), s.len(), t.ptr(), t.len())))
    return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, st.h, "SQLPrimaryKeys")));
  auto rows = read_text_columns(st.h, {4});
  if (!rows) return err(std::move(rows.error()));
  std::vector<std::string> out;
  for (auto& r : *rows) out.push_back(std::move(r[0]));
  return out;
}

Result<Rows, AppError> table_columns(SQLHDBC dbc, std::string_view catalog, std::string_view schema,
                                     std::string_view table) {
  Arg c(catalog), s(escape_search_pattern(schema)), t(escape_search_pattern(table));
  if (!c.fits() || !s.fits() || !t.fits()) return err(too_long());
  Stmt st;
  if (auto a = alloc(dbc, st); !a) return err(std::move(a.error()));
  if (!succeeded(api().SQLColumnsW(st.h, c.ptr(), c.len(), s.ptr(), s.len(), t.ptr(), t.len(), nullptr, 0)))
    return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, st.h, "SQLColumns")));
  return read_text_columns(st.h, {4, 6, 11});
}

bool not_null(const std::string& nullable) {
  auto v = small_integer(nullable);
  return v && *v == SQL_NO_NULLS;
}

}  // namespace qv::driver::odbc
