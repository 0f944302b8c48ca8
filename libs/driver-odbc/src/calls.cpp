// The environment, the shared connection, failure texts and UTF-16.
#include "calls.h"

#include <vector>

#include "qv/core/connection_check.h"
#include "qv/core/text_util.h"
#include "messages.h"

namespace qv::driver::odbc {

static_assert(sizeof(SQLWCHAR) == 2, "the wide-character interface is read as UTF-16");

OdbcApi& api() {
  static OdbcApi table;
  return table;
}

Failure failure_of(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view function) {
  Failure f;
  f.function.assign(function);
  if (!handle) return f;
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  std::vector<SQLWCHAR> msg(1024);
  SQLSMALLINT len = 0;
  SQLRETURN r = api().SQLGetDiagRecW(handle_type, handle, 1, state, &native, msg.data(),
                                     static_cast<SQLSMALLINT>(msg.size()), &len);
  if (r == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(msg.size())) {
    msg.resize(static_cast<std::size_t>(len) + 1);
    r = api().SQLGetDiagRecW(handle_type, handle, 1, state, &native, msg.data(), static_cast<SQLSMALLINT>(msg.size()),
                             &len);
  }
  if (!succeeded(r)) return f;
  f.state = from_utf16(state, 5);
  f.native = native;
  std::size_t n = std::min<std::size_t>(len < 0 ? 0 : static_cast<std::size_t>(len), msg.size() - 1);
  f.message = from_utf16(msg.data(), n);
  f.raised = raised_by(f.function, f.message, speaking_to(), *f.state);
  return f;
}

std::string odbc_error_text(const Failure& f) {
  std::string s;
  if (f.state) {
    s = "ODBC emitted an error calling '" + f.function + "':\nState: " + *f.state +
        ", Native error: " + std::to_string(f.native) + ", Message: " + f.message;
  } else {
    s = "No Diagnostics available. The ODBC function call to " + f.function +
        " returned an error. Sadly neither the ODBC driver manager, nor the driver were polite enough to leave a "
        "diagnostic record specifying what exactly went wrong.";
  }
  return mask_connection_string_password(s);
}

AppError query_error_from_odbc(const Failure& f) {
  std::string text = odbc_error_text(f);
  // The link to the data source failed or is no longer open: the
  // connection's failure, not a refusal of the statement, and a new
  // connection may well get through.
  if (f.state && (*f.state == "08S01" || *f.state == "08003" || *f.state == "08007"))
    return AppError::connection(std::move(text), true);
  if (f.raised == RaisedBy::Driver) text.insert(0, msg::kDriverRefused);
  else if (f.raised == RaisedBy::DriverManager) text.insert(0, msg::kDriverManagerRefused);
  return AppError::query(std::move(text), f.state);
}

AppError connect_error(const Failure& f) {
  std::string text = odbc_error_text(f);
  std::string_view st = f.state ? std::string_view(*f.state) : std::string_view();
  if (st == "28000") return AppError::password_needed(std::move(text));
  if (st == "IM002") return AppError::connection(std::string(msg::kODBCDriverManagerKnows) + text, false);
  bool retriable = st == "08001" || st == "08S01" || st == "HYT00" || st == "HYT01";
  return AppError::connection(std::move(text), retriable);
}

namespace {
std::mutex env_made_m;
SQLHENV env_handle = SQL_NULL_HENV;
}  // namespace

std::mutex& environment_lock() {
  static std::mutex m;
  return m;
}

Result<SQLHENV, AppError> odbc_environment() {
  std::lock_guard l(env_made_m);
  if (env_handle != SQL_NULL_HENV) return env_handle;
  auto refused = [](const Failure& f) {
    return AppError::connection(std::string(msg::kNoODBCDriverManager) + odbc_error_text(f), false);
  };
  SQLHENV env = SQL_NULL_HENV;
  if (!succeeded(api().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    return err(refused(failure_of(SQL_HANDLE_ENV, env, "SQLAllocHandle")));
  }
  if (!succeeded(api().SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0))) {
    Failure f = failure_of(SQL_HANDLE_ENV, env, "SQLSetEnvAttr");
    api().SQLFreeHandle(SQL_HANDLE_ENV, env);
    return err(refused(f));
  }
  env_handle = env;
  return env_handle;
}

SharedConnection::~SharedConnection() {
  std::lock_guard l(lock_);
  SQLRETURN r = api().SQLDisconnect(dbc_);
  if (!succeeded(r)) {
    // A driver refuses to disconnect inside a transaction: the transaction
    // is thrown away, as a closed connection promises, and it is tried again.
    Failure f = failure_of(SQL_HANDLE_DBC, dbc_, "SQLDisconnect");
    if (f.state && *f.state == "25000") {
      api().SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      api().SQLDisconnect(dbc_);
    }
  }
  api().SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
      len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      bool ok = i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 0x2) ok = false;
        else cp = (cp << 6) | (d & 0x3F);
      }
      if (!ok) {
        cp = 0xFFFD;
        len = 1;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string from_utf16(const SQLWCHAR* p, std::size_t n) {
  std::string out;
  out.reserve(n);
  auto put = [&](char32_t cp) { qv::text::append_utf8(out, cp); };
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = p[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (p[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

}  // namespace qv::driver::odbc
