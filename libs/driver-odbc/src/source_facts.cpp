// What the driver says of its data source, the data source this thread's
// calls speak to, and who raised a diagnostic record by those facts.
#include <vector>

#include "calls.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::odbc {

namespace {

thread_local const SourceFacts* current = nullptr;

std::optional<std::string> info_text(SQLHDBC dbc, SQLUSMALLINT what) {
  std::vector<SQLWCHAR> buf(256);
  for (;;) {
    SQLSMALLINT bytes = 0;
    SQLRETURN r =
        api().SQLGetInfoW(dbc, what, buf.data(), static_cast<SQLSMALLINT>(buf.size() * sizeof(SQLWCHAR)), &bytes);
    if (!succeeded(r)) return std::nullopt;
    std::size_t units = bytes < 0 ? 0 : static_cast<std::size_t>(bytes) / sizeof(SQLWCHAR);
    if (units < buf.size()) return from_utf16(buf.data(), units);
    if (buf.size() >= 16384) return std::nullopt;
    buf.resize(units + 1);
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a component names the data source: it holds the DBMS name or
// version ("10.11.6-MariaDB-0+deb12u1" holds "MariaDB"), or the name holds it
// ("Microsoft SQL Server" holds FreeTDS's "SQL Server").
bool names_source(std::string_view component, const SourceFacts& facts) {
  const std::string c = text::ascii_lower(trim(component));
  const std::string name = text::ascii_lower(trim(facts.dbms_name));
  const std::string version = text::ascii_lower(trim(facts.dbms_version));
  if (c.empty()) return false;
  if (name.size() >= 2 && c.find(name) != std::string::npos) return true;
  if (version.size() >= 2 && c.find(version) != std::string::npos) return true;
  return c.size() >= 3 && name.find(c) != std::string::npos;
}

}  // namespace

SourceFacts read_source_facts(SQLHDBC dbc) {
  SourceFacts f;
  if (auto v = info_text(dbc, SQL_DBMS_NAME)) f.dbms_name = std::move(*v);
  if (auto v = info_text(dbc, SQL_DBMS_VER)) f.dbms_version = std::move(*v);
  if (auto v = info_text(dbc, SQL_IDENTIFIER_QUOTE_CHAR); v && !v->empty()) f.identifier_quote = std::move(*v);
  SQLUINTEGER usage = 0;
  if (succeeded(api().SQLGetInfoW(dbc, SQL_SCHEMA_USAGE, &usage, sizeof usage, nullptr))) f.has_schemas = usage != 0;
  return f;
}

SpeakingTo::SpeakingTo(const SourceFacts& facts) : before_(current) { current = &facts; }
SpeakingTo::~SpeakingTo() { current = before_; }

const SourceFacts& speaking_to() {
  static const SourceFacts none;
  return current ? *current : none;
}

RaisedBy raised_by(std::string_view function, std::string_view message, const SourceFacts& facts,
                   std::string_view state) {
  std::vector<std::string_view> components;
  std::string_view rest = message;
  while (rest.starts_with('[')) {
    auto end = rest.find(']');
    if (end == std::string_view::npos) break;
    components.push_back(rest.substr(1, end - 1));
    rest.remove_prefix(end + 1);
  }
  for (auto c : components)
    if (text::ascii_lower(trim(c)).ends_with("driver manager")) return RaisedBy::DriverManager;
  static constexpr std::string_view kLocal[] = {"SQLGetData",       "SQLColAttribute", "SQLDescribeCol",
                                                "SQLNumResultCols", "SQLAllocHandle",  "SQLFreeStmt",
                                                "SQLSetStmtAttr"};
  for (auto local : kLocal)
    if (function == local) return RaisedBy::Driver;
  // unixODBC's own name before a driver's text is the manager passing it on.
  if (!components.empty() && text::ascii_lower(trim(components.front())) == "unixodbc")
    components.erase(components.begin());
  if (components.empty()) {
    // The states ODBC keeps for its own conditions, which no data source's
    // error carries through a driver that names nobody.
    const bool interface_own =
        state.size() == 5 && (state.starts_with("07") || (state.starts_with("HY") && state != "HY000"));
    return interface_own ? RaisedBy::Driver : RaisedBy::DataSource;
  }
  if (components.size() >= 3 || names_source(components.back(), facts)) return RaisedBy::DataSource;
  return RaisedBy::Driver;
}

}  // namespace qv::driver::odbc
