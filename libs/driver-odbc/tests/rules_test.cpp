// The pure pieces: the connection string, failure texts and their errors,
// UTF-16 decoding and the catalogue rules.
#include <gtest/gtest.h>

#include "calls.h"
#include "catalog_rules.h"
#include "qv/driver-odbc/odbc.h"

namespace {

using namespace qv;
using namespace qv::driver::odbc;

TEST(OdbcConnectionString, BuildsFromDatabaseUserAndPassword) {
  struct Case {
    std::string database, user;
    std::optional<std::string> password;
    std::string want;
  };
  const Case cases[] = {
      {"Sales", "ann", std::nullopt, "DSN=Sales;UID=ann;"},
      {"Sales", "", std::nullopt, "DSN=Sales;"},
      {"Sales", "", "", "DSN=Sales;PWD={};"},
      {"Sales", "ann", "p}w;d", "DSN=Sales;UID=ann;PWD={p}}w;d};"},
      // A user name that would misread bare is braced.
      {"Sales", "a;b", std::nullopt, "DSN=Sales;UID={a;b};"},
      {"Sales", "a}b", std::nullopt, "DSN=Sales;UID={a}}b};"},
      {"Sales", " ann", std::nullopt, "DSN=Sales;UID={ ann};"},
      {"Sales", "ann ", std::nullopt, "DSN=Sales;UID={ann };"},
      {"Sales", "a{b", std::nullopt, "DSN=Sales;UID={a{b};"},
      // A whole string keeps its own entries, in any case, and gets its ";".
      {"Driver={X};Server=h", "ann", "s", "Driver={X};Server=h;UID=ann;PWD={s};"},
      {"Driver={X};uid=bob;", "ann", "s", "Driver={X};uid=bob;PWD={s};"},
      {"Driver={X};User ID=bob;Password=q;", "ann", "s", "Driver={X};User ID=bob;Password=q;"},
      {"Driver={X};PWD={q};", "", "s", "Driver={X};PWD={q};"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> pw;
    if (c.password) pw = *c.password;
    EXPECT_EQ(build_connection_string(c.database, c.user, pw), c.want) << c.database << " / " << c.user;
  }
}

TEST(OdbcFailure, TextMasksPasswordsAndErrorsFollowTheState) {
  Failure f{"SQLDriverConnect", "08001", 101, "could not connect with PWD={se;cret} and password=abc;x"};
  std::string text = odbc_error_text(f);
  EXPECT_EQ(
      text.rfind("ODBC emitted an error calling 'SQLDriverConnect':\nState: 08001, Native error: 101, Message: ", 0),
      0u)
      << text;
  EXPECT_EQ(text.find("se;cret"), std::string::npos);
  EXPECT_EQ(text.find("abc"), std::string::npos);

  auto retriable = [](const AppError& e) {
    auto* c = std::get_if<AppError::Connection>(&e.value);
    return c && c->retriable;
  };
  EXPECT_TRUE(retriable(connect_error(f)));
  f.state = "HYT00";
  EXPECT_TRUE(retriable(connect_error(f)));
  f.state = "28000";
  EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(connect_error(f).value));
  f.state = "IM002";
  auto im = connect_error(f);
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(im.value));
  EXPECT_FALSE(retriable(im));
  EXPECT_NE(std::get<AppError::Connection>(im.value).message.find("knows no data source and no driver by that name"),
            std::string::npos);
  f.state = std::nullopt;
  auto none = connect_error(f);
  EXPECT_FALSE(retriable(none));
  EXPECT_NE(std::get<AppError::Connection>(none.value).message.find("No Diagnostics available"), std::string::npos);

  Failure q{"SQLExecDirect", "42P01", 7, "no such table"};
  auto qe = query_error_from_odbc(q);
  ASSERT_TRUE(std::holds_alternative<AppError::Query>(qe.value));
  EXPECT_EQ(std::get<AppError::Query>(qe.value).sqlstate, std::optional<std::string>("42P01"));
}

// The records are the drivers' own, as they left them here (the MariaDB,
// PostgreSQL and SQLite drivers and unixODBC) or as their makers document them.
TEST(OdbcFailure, WhoRaisedARecordIsReadFromItsCallAndPrefix) {
  const SourceFacts maria{"MariaDB", "10.11.000019"};
  const SourceFacts sqlite{"SQLite", "3.39.3"};
  const SourceFacts postgres{"PostgreSQL", "15.14"};
  const SourceFacts mssql{"Microsoft SQL Server", "15.00.2000"};
  using R = RaisedBy;
  struct Case {
    std::string_view function, message;
    const SourceFacts& facts;
    RaisedBy want;
    std::string_view state = "HY000";
  };
  const Case cases[] = {
      {"SQLExecDirect", "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Table 'qv_test.nosuch' doesn't exist", maria,
       R::DataSource},
      {"SQLExecDirect", "[ma-3.1.15]Can't connect to server on '127.0.0.1' (115)", maria, R::Driver},
      // The driver names the server in the failures of its own conversions too.
      {"SQLGetData", "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Ansi to Unicode conversion error occurred", maria,
       R::Driver},
      {"SQLFetch", "[unixODBC][Driver Manager]Function sequence error", maria, R::DriverManager},
      {"SQLGetData", "[unixODBC][Driver Manager]Invalid string or buffer length", postgres, R::DriverManager},
      {"SQLExecDirect", "ERROR: relation \"nosuch\" does not exist;\nError while executing the query", postgres,
       R::DataSource},
      {"SQLExecDirect", "[unixODBC]ERROR: relation \"nosuch\" does not exist", postgres, R::DataSource},
      {"SQLExecDirect", "[SQLite]no such table: nosuch (1)", sqlite, R::DataSource},
      {"SQLExecDirect", "[Microsoft][ODBC Driver 17 for SQL Server][SQL Server]Invalid object name 'x'.", mssql,
       R::DataSource},
      {"SQLExecDirect", "[Microsoft][ODBC Driver 17 for SQL Server]Query timeout expired", mssql, R::Driver},
      {"SQLExecDirect", "[FreeTDS][SQL Server]Invalid object name 'x'.", mssql, R::DataSource},
      // A record that names nobody: its state tells a condition of the call
      // level interface itself (dynamic SQL, class 07; the driver's own HY
      // conditions) from the data source's, which passes its own state or
      // the general HY000 on.
      {"SQLExecDirect", "Parameters exist but IPD isn't set. Please call SQLDescribeParam()", postgres, R::Driver,
       "07002"},
      {"SQLExecDirect", "Query timeout expired", postgres, R::Driver, "HYT00"},
      {"SQLExecDirect", "ERROR: relation \"nosuch\" does not exist", postgres, R::DataSource, "42P01"},
      {"SQLExecDirect", "ERROR: out of memory", postgres, R::DataSource, "53200"},
      {"SQLExecDirect", "server closed the connection unexpectedly", postgres, R::DataSource, "08S01"},
      // A data source named in the record keeps it, whatever the state.
      {"SQLExecDirect", "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Out of memory", maria, R::DataSource, "HY001"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(raised_by(c.function, c.message, c.facts, c.state), c.want) << c.message << " (" << c.state << ")";

  // The driver's and the manager's refusals say so before their text; the data source's is its text alone.
  Failure mine{"SQLGetData", "HY000", 84, "conversion failed", RaisedBy::Driver};
  auto text = [](const Failure& f) { return std::get<AppError::Query>(query_error_from_odbc(f).value).message; };
  EXPECT_EQ(text(mine).rfind("the ODBC driver refused this itself, not the data source behind it -- ODBC emitted", 0),
            0u);
  EXPECT_EQ(std::get<AppError::Query>(query_error_from_odbc(mine).value).sqlstate, std::optional<std::string>("HY000"));
  mine.raised = RaisedBy::DriverManager;
  EXPECT_EQ(text(mine).rfind("the ODBC driver manager refused this itself", 0), 0u);
  mine.raised = RaisedBy::DataSource;
  EXPECT_EQ(text(mine).rfind("ODBC emitted an error calling 'SQLGetData'", 0), 0u);

  // A link that failed under the statement, or is no longer open, is the
  // connection's failure, worth trying again.
  for (const Failure& link : {
           Failure{"SQLExecDirect", "08S01", 26, "server closed the connection unexpectedly", RaisedBy::DataSource},
           Failure{"SQLExecDirect", "08003", 0, "Connection not open", RaisedBy::DriverManager},
           Failure{"SQLEndTran", "08007", 0, "Connection failure during transaction", RaisedBy::Driver},
       })
    EXPECT_EQ(query_error_from_odbc(link),
              AppError::connection("ODBC emitted an error calling '" + link.function + "':\nState: " + *link.state +
                                       ", Native error: " + std::to_string(link.native) + ", Message: " + link.message,
                                   true))
        << *link.state;
}

TEST(OdbcUtf16, RoundTripsAndReplacesUnpairedSurrogates) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  std::u16string w = to_utf16(text);
  EXPECT_EQ(w.size(), 5u);
  EXPECT_EQ(from_utf16(reinterpret_cast<const SQLWCHAR*>(w.data()), w.size()), text);
  const SQLWCHAR lone[] = {u'x', 0xD800, u'y', 0xDC00};
  EXPECT_EQ(from_utf16(lone, 4), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(OdbcCatalogRules, TableTypesEscapesAndNullable) {
  EXPECT_EQ(node_kind_for_table_type(" view "), NodeKind::View);
  EXPECT_EQ(node_kind_for_table_type("SYNONYM"), NodeKind::ForeignTable);
  EXPECT_EQ(node_kind_for_table_type("alias"), NodeKind::ForeignTable);
  EXPECT_EQ(node_kind_for_table_type("SYSTEM TABLE"), NodeKind::Table);
  EXPECT_EQ(node_kind_for_table_type(""), NodeKind::Table);
  EXPECT_EQ(escape_search_pattern("a_b%c\\d"), "a\\_b\\%c\\\\d");

  struct Case {
    const char* text;
    std::optional<std::int16_t> want;
  };
  const Case cases[] = {{"0", 0},
                        {"00", 0},
                        {"+0", 0},
                        {"-0", 0},
                        {" 0 ", 0},
                        {"1", 1},
                        {"2", 2},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"no", std::nullopt},
                        {"99999", std::nullopt},
                        {"-32768", -32768},
                        {"32768", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(small_integer(c.text), c.want) << "'" << c.text << "'";
}

TEST(OdbcCatalogRules, ForeignKeyRowsBecomeOneLinkPerKey) {
  // A two-column key whose rows come with KEY_SEQ 2 first.
  auto l = links_of("s.lines", {{"fk", "b", "s.o", "y", 2}, {"fk", "a", "s.o", "x", 1}});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].from_columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(l[0].to_columns, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(l[0].from, "s.lines");
  EXPECT_EQ(l[0].to, "s.o");

  // Named keys in name order.
  l = links_of("s.t", {{"fk_b", "c1", "s.b", "id", 1}, {"fk_a", "c2", "s.a", "id", 1}});
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].name, "fk_a");
  EXPECT_EQ(l[1].name, "fk_b");

  // Keys without names: a new one starts where KEY_SEQ stops rising or the
  // target changes.
  l = links_of(
      "s.t",
      {{"", "a1", "s.a", "x", 1}, {"", "a2", "s.a", "y", 2}, {"", "b1", "s.a", "x", 1}, {"", "c1", "s.c", "x", 2}});
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].from_columns, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(l[1].from_columns, (std::vector<std::string>{"b1"}));
  EXPECT_EQ(l[2].to, "s.c");
}

}  // namespace
