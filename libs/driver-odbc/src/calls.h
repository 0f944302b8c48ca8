// What every part of the ODBC driver shares: the process's environment, the
// shared connection handle behind its lock, the wording of a failed call and
// the UTF-16 conversions of the wide-character interface. Private to this
// library.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/result.h"

namespace qv::driver::odbc {

// Every call into the driver manager goes through this table, so that the
// tests can stand a scripted driver in for states no real driver produces.
struct OdbcApi {
  decltype(&::SQLAllocHandle) SQLAllocHandle = &::SQLAllocHandle;
  decltype(&::SQLSetEnvAttr) SQLSetEnvAttr = &::SQLSetEnvAttr;
  decltype(&::SQLSetConnectAttrW) SQLSetConnectAttrW = &::SQLSetConnectAttrW;
  decltype(&::SQLDriverConnectW) SQLDriverConnectW = &::SQLDriverConnectW;
  decltype(&::SQLGetDiagRecW) SQLGetDiagRecW = &::SQLGetDiagRecW;
  decltype(&::SQLDisconnect) SQLDisconnect = &::SQLDisconnect;
  decltype(&::SQLEndTran) SQLEndTran = &::SQLEndTran;
  decltype(&::SQLFreeHandle) SQLFreeHandle = &::SQLFreeHandle;
  decltype(&::SQLFreeStmt) SQLFreeStmt = &::SQLFreeStmt;
  decltype(&::SQLSetStmtAttrW) SQLSetStmtAttrW = &::SQLSetStmtAttrW;
  decltype(&::SQLExecDirectW) SQLExecDirectW = &::SQLExecDirectW;
  decltype(&::SQLNumResultCols) SQLNumResultCols = &::SQLNumResultCols;
  decltype(&::SQLColAttributeW) SQLColAttributeW = &::SQLColAttributeW;
  decltype(&::SQLDescribeColW) SQLDescribeColW = &::SQLDescribeColW;
  decltype(&::SQLFetch) SQLFetch = &::SQLFetch;
  decltype(&::SQLGetData) SQLGetData = &::SQLGetData;
  decltype(&::SQLCloseCursor) SQLCloseCursor = &::SQLCloseCursor;
  decltype(&::SQLRowCount) SQLRowCount = &::SQLRowCount;
  decltype(&::SQLTablesW) SQLTablesW = &::SQLTablesW;
  decltype(&::SQLPrimaryKeysW) SQLPrimaryKeysW = &::SQLPrimaryKeysW;
  decltype(&::SQLColumnsW) SQLColumnsW = &::SQLColumnsW;
  decltype(&::SQLForeignKeysW) SQLForeignKeysW = &::SQLForeignKeysW;
};
OdbcApi& api();

// A failed call and the first diagnostic record it left, if any.
struct Failure {
  std::string function;  // the call's name without its "W"
  std::optional<std::string> state;
  SQLINTEGER native = 0;
  std::string message;
};

// Reads the first diagnostic record of `handle` after `function` failed.
Failure failure_of(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view function);
// The failure as text, every password in it masked.
std::string odbc_error_text(const Failure& f);
AppError query_error_from_odbc(const Failure& f);
// The failure of a connect, by its state.
AppError connect_error(const Failure& f);

// The process's one environment (ODBC 3.80), made at the first need and kept.
Result<SQLHENV, AppError> odbc_environment();
// Serialises the allocation of connection handles from the environment.
std::mutex& environment_lock();

// One connected handle. The lock is taken by whoever calls on the handle; the
// last share disconnects, rolling back a transaction a driver keeps open.
class SharedConnection {
 public:
  explicit SharedConnection(SQLHDBC dbc) : dbc_(dbc) {}
  ~SharedConnection();
  SharedConnection(const SharedConnection&) = delete;
  SharedConnection& operator=(const SharedConnection&) = delete;
  SQLHDBC dbc() const { return dbc_; }
  std::mutex& lock() { return lock_; }

 private:
  SQLHDBC dbc_;
  std::mutex lock_;
};

std::u16string to_utf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string from_utf16(const SQLWCHAR* p, std::size_t n);

inline bool succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

}  // namespace qv::driver::odbc
