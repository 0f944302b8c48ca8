// The driver object and opening: the connection string built from the saved
// connection, and the connect calls.
#include <algorithm>
#include <cctype>
#include <limits>

#include "connection.h"
#include "qv/driver-odbc/odbc.h"
#include "qv/driver/capabilities.h"
#include "messages.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::odbc {

namespace {

// "{value}" with every "}" doubled: the braced form keeps ";" and blanks.
std::string braced(std::string_view v) {
  std::string s = "{";
  for (char c : v) {
    s.push_back(c);
    if (c == '}') s.push_back('}');
  }
  s.push_back('}');
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Some drivers (PostgreSQL's among them) take a braced user name literally,
// braces included, so a name goes bare unless the bare form would misread.
std::string user_value(std::string_view v) {
  bool needs = v.find_first_of(";{}") != std::string_view::npos || is_blank(v.front()) || is_blank(v.back());
  return needs ? braced(v) : std::string(v);
}

}  // namespace

std::string build_connection_string(std::string_view database, std::string_view username,
                                    std::optional<std::string_view> password) {
  std::string s;
  if (database.find('=') != std::string_view::npos) {
    s.assign(database);
    if (s.empty() || s.back() != ';') s.push_back(';');
  } else {
    s.append("DSN=").append(database).append(";");
  }
  // Keys are looked for in the typed part only, anywhere in it, in any case.
  const std::string lower = qv::text::ascii_lower(s);
  auto has = [&](std::string_view k) { return lower.find(k) != std::string::npos; };
  if (!username.empty() && !has("uid=") && !has("user id=")) s.append("UID=").append(user_value(username)).append(";");
  if (password && !has("pwd=") && !has("password=")) s.append("PWD=").append(braced(*password)).append(";");
  return s;
}

namespace {

// A connected handle, or the failure of the first call that failed; the
// handle is released on failure.
Result<std::shared_ptr<SharedConnection>, AppError> connect(SQLHENV env, const std::string& text,
                                                            SQLUINTEGER login_timeout) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  {
    std::lock_guard l(environment_lock());
    if (!succeeded(api().SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
      return err(connect_error(failure_of(SQL_HANDLE_ENV, env, "SQLAllocHandle")));
  }
  auto fail = [&](std::string_view function) {
    AppError e = connect_error(failure_of(SQL_HANDLE_DBC, dbc, function));
    api().SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return e;
  };
  if (!succeeded(api().SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                                          reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(login_timeout)),
                                          SQL_IS_UINTEGER)))
    return err(fail("SQLSetConnectAttr"));
  std::u16string wide = to_utf16(text);
  SQLSMALLINT len = static_cast<SQLSMALLINT>(std::min<std::size_t>(wide.size(), 32767));
  if (wide.size() > 32767) return err(fail("SQLDriverConnect"));
  SQLRETURN r = api().SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()), len, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
  if (!succeeded(r)) return err(fail("SQLDriverConnect"));
  return std::make_shared<SharedConnection>(dbc, read_source_facts(dbc));
}

}  // namespace

std::shared_ptr<DatabaseDriver> make_odbc_driver(rt::Runtime& runtime) {
  return make_driver(DbKind::Odbc, [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
    return open_odbc(runtime, request, std::move(transport));
  });
}

Answer<std::unique_ptr<DriverConnection>> open_odbc(rt::Runtime& rt, const ConnectRequest& request,
                                                    std::optional<Transport> transport) {
  if (transport) {
    transport.reset();
    co_return err(AppError::tunnel(std::string(msg::kODBCConnectionOpenedDriver)));
  }
  std::string database = request.config ? request.config->database : std::string();
  std::string username = request.config ? request.config->username : std::string();
  std::optional<std::string_view> password;
  if (request.password) password = request.password->view();
  std::string text = build_connection_string(database, username, password);
  auto env = odbc_environment();
  if (!env) co_return err(std::move(env.error()));
  auto secs = request.connect_timeout.count();
  SQLUINTEGER login_timeout =
      secs < 0 ? 0 : static_cast<SQLUINTEGER>(std::min<std::int64_t>(secs, std::numeric_limits<std::uint32_t>::max()));
  // An open given up while this runs leaves the handle to its answer, which
  // disconnects it when dropped.
  auto job = [env = *env, text = std::move(text), login_timeout] { return connect(env, text, login_timeout); };
  auto done = co_await rt::run_blocking(rt, std::move(job));
  if (!done) co_return err(AppError::internal(std::string(msg::kConnectTaskDidNot) + std::string(done.error().text())));
  if (!*done) co_return err(std::move(done->error()));
  co_return std::unique_ptr<DriverConnection>(std::make_unique<OdbcConnection>(rt, std::move(**done)));
}

}  // namespace qv::driver::odbc
