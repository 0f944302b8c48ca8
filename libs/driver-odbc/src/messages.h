// Every sentence the ODBC driver says to a person. Private to this library.
#pragma once

#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::odbc::msg {

inline constexpr std::string_view kODBCDriverManagerKnows =
    "the ODBC driver manager knows no data source and no driver by that name: either the DSN is not "
    "registered on this machine or the driver it names is not installed -- ";
inline constexpr std::string_view kNoODBCDriverManager =
    "no ODBC driver manager could be reached on this machine; it is built into Windows and is unixODBC "
    "elsewhere, and this build does not ship one -- ";
inline constexpr std::string_view kNameTooLongHand = "a name is too long to hand to the ODBC driver";
inline constexpr std::string_view kDiagramDrawnSchema = qv::driver::msg::kDiagramOfSchema;
inline constexpr std::string_view kODBCConnectionOpenedDriver =
    "an ODBC connection is opened by a driver this build does not control, so there is nothing here to hand "
    "a tunnelled stream to";
inline constexpr std::string_view kConnectTaskDidNot = "the connect task did not finish: ";
inline constexpr std::string_view kConnectionClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kStatementTooLongHand = "the statement is too long to hand to the ODBC driver";
inline constexpr std::string_view kStatementWorkerFailed = qv::driver::msg::kWorkerFailed;
// Before the text of a failure the data source had no part in.
inline constexpr char kDriverRefused[] = "the ODBC driver refused this itself, not the data source behind it -- ";
inline constexpr char kDriverManagerRefused[] =
    "the ODBC driver manager refused this itself, not the driver or the data source -- ";
inline constexpr std::string_view kNoRowsAtPath =
    "only a table or a view has rows to open, and this path names neither";

}  // namespace qv::driver::odbc::msg
