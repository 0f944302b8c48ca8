// What every part of the ODBC driver shares: the process's environment, the
// shared connection handle behind its lock with what the driver said of its
// data source, the wording of a failed call and who raised it, and the UTF-16
// conversions of the wide-character interface. Private to this library.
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
  decltype(&::SQLGetInfoW) SQLGetInfoW = &::SQLGetInfoW;
};
OdbcApi& api();

// What the driver says of its data source, asked once when it connects.
struct SourceFacts {
  std::string dbms_name;     // SQL_DBMS_NAME ("MariaDB", "SQLite")
  std::string dbms_version;  // SQL_DBMS_VER
  // SQL_IDENTIFIER_QUOTE_CHAR: "`" for MariaDB, a blank where names are not quoted.
  std::string identifier_quote = "\"";
  // Whether the source files relations under schemas (SQL_SCHEMA_USAGE not
  // 0); a source that has none refuses to list them.
  bool has_schemas = true;
};

// Asks the connected handle; a fact the driver does not answer keeps its default.
SourceFacts read_source_facts(SQLHDBC dbc);

// While alive, failures read on this thread are told apart by the facts of
// this data source: every call of an operation's task runs on one thread.
class SpeakingTo {
 public:
  explicit SpeakingTo(const SourceFacts& facts);
  ~SpeakingTo();
  SpeakingTo(const SpeakingTo&) = delete;
  SpeakingTo& operator=(const SpeakingTo&) = delete;

 private:
  const SourceFacts* before_;
};

// The facts of the data source this thread speaks to; empty ones outside an
// operation's task (while connecting).
const SourceFacts& speaking_to();

// Who raised a diagnostic record.
enum class RaisedBy { DataSource, Driver, DriverManager };

// A record with a bracketed component that says "Driver Manager" before
// its text is the manager's (unixODBC's "[unixODBC][Driver Manager]"). One
// left by a call that never reaches the data source (reading a value already
// fetched, describing a result, a statement handle's set-up) is the
// driver's, whatever its prefix: MariaDB's driver names the server in its
// own conversion failures too. Otherwise the components before the text
// ("[vendor][component][data source]") tell: a third one, or a last one
// naming the data source by its DBMS name or version, is the data source's;
// one or two that do not are the driver speaking for itself (MariaDB's
// "[ma-3.1.15]" alone). A record without components (the PostgreSQL
// driver's) is told by its `state`: a dynamic SQL error (class 07, such as
// 07002 for a parameter marker nothing is bound to) or a condition of the
// call level interface other than the general HY000 is the driver's; any
// other is the data source's, as nothing says otherwise.
RaisedBy raised_by(std::string_view function, std::string_view message, const SourceFacts& facts,
                   std::string_view state = {});

// A failed call and the first diagnostic record it left, if any.
struct Failure {
  std::string function;  // the call's name without its "W"
  std::optional<std::string> state;
  SQLINTEGER native = 0;
  std::string message;
  RaisedBy raised = RaisedBy::DataSource;
};

// Reads the first diagnostic record of `handle` after `function` failed,
// and who raised it by the facts of the data source this thread speaks to.
Failure failure_of(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view function);
// The failure as text, every password in it masked.
std::string odbc_error_text(const Failure& f);
// A failed call of an open connection's operation: the text, after a
// sentence saying so when the driver or its manager raised it; a failed or
// closed link (08S01, 08003, 08007) is the connection's failure, retriable.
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
  explicit SharedConnection(SQLHDBC dbc, SourceFacts facts = {}) : dbc_(dbc), facts_(std::move(facts)) {}
  ~SharedConnection();
  SharedConnection(const SharedConnection&) = delete;
  SharedConnection& operator=(const SharedConnection&) = delete;
  SQLHDBC dbc() const { return dbc_; }
  const SourceFacts& facts() const { return facts_; }
  std::mutex& lock() { return lock_; }

 private:
  SQLHDBC dbc_;
  SourceFacts facts_;
  std::mutex lock_;
};

std::u16string to_utf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string from_utf16(const SQLWCHAR* p, std::size_t n);

inline bool succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

}  // namespace qv::driver::odbc
