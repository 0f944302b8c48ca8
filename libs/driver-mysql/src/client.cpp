#include "client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

#include "qv/core/json.h"

namespace qv::driver::mysql::client {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

ClientFailure failure_of(MYSQL* m) {
  ClientFailure f;
  f.code = mysql_errno(m);
  const char* st = mysql_sqlstate(m);
  f.sqlstate = st ? st : "HY000";
  const char* e = mysql_error(m);
  f.message = e ? e : "";
  if (f.code == 0) {
    f.code = 2000;
    if (f.message.empty()) f.message = "the client stopped without saying why";
  }
  return f;
}

ClientFailure failure_of(MYSQL_STMT* s) {
  ClientFailure f;
  f.code = mysql_stmt_errno(s);
  const char* st = mysql_stmt_sqlstate(s);
  f.sqlstate = st ? st : "HY000";
  const char* e = mysql_stmt_error(s);
  f.message = e ? e : "";
  if (f.code == 0) {
    f.code = 2000;
    if (f.message.empty()) f.message = "the client stopped without saying why";
  }
  return f;
}

ColumnFacts column_facts(const MYSQL_FIELD& f) {
  ColumnFacts c;
  auto text = [](const char* p, unsigned int n) { return p ? repair_utf8(std::string_view(p, n)) : std::string(); };
  c.origin.name = text(f.name, f.name_length);
  c.origin.schema = text(f.db, f.db_length);
  c.origin.table = text(f.org_table, f.org_table_length);
  c.origin.column = text(f.org_name, f.org_name_length);
  c.type = static_cast<std::uint32_t>(f.type);
  c.flags = f.flags;
  c.charset = f.charsetnr;
  return c;
}

// The socket the waits watch: a duplicate of libmariadb's descriptor, made
// once per socket, so that Asio's registration never closes the library's own.
// The socket is known by its inode, not by its number: while connecting,
// libmariadb closes a refused socket and opens the next address's, which
// the kernel may give the same number.
struct Connection::Waiter {
  int source = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<asio::posix::stream_descriptor> sd;
};

Connection::Connection(MYSQL* m) : m_(m), waiter_(std::make_unique<Waiter>()) {}

Connection::~Connection() {
  waiter_.reset();
  if (!m_) return;
  my_socket fd = mysql_get_socket(m_);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (busy_) {
    if (fd >= 0) ::close(fd);
    return;
  }
  mysql_close(m_);
}

bool Connection::in_transaction() const { return transaction_open().value_or(false); }

std::optional<bool> Connection::transaction_open() const {
  unsigned int status = 0;
  if (!m_ || mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return std::nullopt;
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

bool Connection::link_lost() const {
  // 2006 gone away, 2013 lost during a call, 2055 lost with the system's reason.
  const unsigned e = m_ ? mysql_errno(m_) : 0;
  return e == 2006 || e == 2013 || e == 2055;
}

asio::awaitable<void> Connection::refresh_status_after_error() {
  if (!m_ || busy_ || mysql_errno(m_) == 0 || link_lost()) co_return;
  (void)co_await execute("do 0");
}

asio::awaitable<void> Connection::confirm_open_transaction() {
  if (!m_ || busy_ || link_lost() || transaction_open() != true) co_return;
  // With nothing in flight the server has nothing to say, so a socket that
  // can be read or has hung up means it ended the session (a kill, its idle
  // time-out). Only then is a statement sent, to meet the loss: one sent at
  // every look would set ROW_COUNT() between the person's statements and
  // keep the server's idle time-outs from ever running out.
  const my_socket fd = mysql_get_socket(m_);
  if (fd < 0) co_return;
  pollfd watch{fd, POLLIN, 0};
  if (::poll(&watch, 1, 0) <= 0) co_return;
  (void)co_await execute("do 0");
}

bool Connection::reads_backslash_escapes() const {
  unsigned int status = 0;
  if (!m_ || mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
  return (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
}

asio::awaitable<std::optional<int>> Connection::wait(int status, std::optional<Clock::time_point> deadline) {
  auto ex = co_await asio::this_coro::executor;
  // Whether the deadline waited for is libmariadb's own (its time-out is then
  // reported to it) rather than the caller's (the call is abandoned).
  bool library_deadline = false;
  if (status & MYSQL_WAIT_TIMEOUT) {
    auto lib = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m_));
    if (!deadline || lib < *deadline) {
      deadline = lib;
      library_deadline = true;
    }
  }
  int fd = static_cast<int>(mysql_get_socket(m_));
  bool want_io = (status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT)) != 0;
  if (!want_io || fd < 0) {
    // Only a timer: libmariadb asked to be woken after its own time-out.
    if (!deadline) co_return MYSQL_WAIT_TIMEOUT;
    asio::steady_timer t(ex, *deadline);
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return library_deadline ? std::optional<int>(MYSQL_WAIT_TIMEOUT) : std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) co_return std::nullopt;
  if (waiter_->source != fd || waiter_->device != st.st_dev || waiter_->inode != st.st_ino || !waiter_->sd) {
    waiter_->sd.reset();
    int own = ::dup(fd);
    if (own < 0) co_return std::nullopt;
    waiter_->sd.emplace(ex, own);
    waiter_->source = fd;
    waiter_->device = st.st_dev;
    waiter_->inode = st.st_ino;
  }
  auto& sd = *waiter_->sd;
  auto kind = (status & MYSQL_WAIT_WRITE) ? asio::posix::stream_descriptor::wait_write
                                          : asio::posix::stream_descriptor::wait_read;
  int ready = (status & MYSQL_WAIT_WRITE) ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ;
  boost::system::error_code ec;
  if (!deadline) {
    co_await sd.async_wait(kind, asio::redirect_error(asio::use_awaitable, ec));
    // A failed wait is handed back as ready: the library's own read or write
    // then meets the broken socket and says so.
    co_return ready;
  }
  asio::steady_timer t(ex, *deadline);
  auto which = co_await (sd.async_wait(kind, asio::redirect_error(asio::use_awaitable, ec)) ||
                         t.async_wait(asio::use_awaitable));
  if (which.index() == 0) co_return ready;
  if (library_deadline) co_return MYSQL_WAIT_TIMEOUT;
  co_return std::nullopt;
}

asio::awaitable<std::optional<Result<void, ClientFailure>>> Connection::connect(const char* host, const char* user,
                                                                                const char* password, const char* db,
                                                                                unsigned port, unsigned long flags,
                                                                                Clock::time_point deadline) {
  MYSQL* ret = nullptr;
  int status = mysql_real_connect_start(&ret, m_, host, user, password, db, port, nullptr, flags);
  bool done = co_await drive(
      status, [&](int ready) { return mysql_real_connect_cont(&ret, m_, ready); }, deadline);
  if (!done) co_return std::nullopt;
  // A fresh socket after the handshake: the waits watch it from here on.
  waiter_->sd.reset();
  waiter_->source = -1;
  if (!ret) co_return Result<void, ClientFailure>(err(failure_of(m_)));
  one_statement_per_text_ = (flags & CLIENT_MULTI_STATEMENTS) == 0;
  co_return Result<void, ClientFailure>{};
}

Io<void> Connection::take_one_statement_per_text() {
  int rc = 0;
  int status = mysql_set_server_option_start(&rc, m_, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
  co_await drive(status, [&](int ready) { return mysql_set_server_option_cont(&rc, m_, ready); });
  if (rc != 0) co_return err(failure_of(m_));
  one_statement_per_text_ = true;
  co_return Result<void, ClientFailure>{};
}

Io<void> Connection::take_several_statements_per_text() {
  int rc = 0;
  int status = mysql_set_server_option_start(&rc, m_, MYSQL_OPTION_MULTI_STATEMENTS_ON);
  co_await drive(status, [&](int ready) { return mysql_set_server_option_cont(&rc, m_, ready); });
  if (rc != 0) co_return err(failure_of(m_));
  one_statement_per_text_ = false;
  co_return Result<void, ClientFailure>{};
}

Io<void> Connection::send_query(std::string_view sql) {
  int rc = 0;
  int status = mysql_real_query_start(&rc, m_, sql.data(), sql.size());
  co_await drive(status, [&](int ready) { return mysql_real_query_cont(&rc, m_, ready); });
  if (rc != 0) co_return err(failure_of(m_));
  co_return Result<void, ClientFailure>{};
}

asio::awaitable<MYSQL_ROW> Connection::fetch_row(MYSQL_RES* res) {
  MYSQL_ROW row = nullptr;
  int status = mysql_fetch_row_start(&row, res);
  if (status != 0) co_await drive(status, [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
  co_return row;
}

asio::awaitable<std::optional<ClientFailure>> Connection::drain_results(MYSQL_RES* current) {
  if (current) {
    int status = mysql_free_result_start(current);
    co_await drive(status, [&](int ready) { return mysql_free_result_cont(current, ready); });
  }
  while (mysql_more_results(m_)) {
    int rc = 0;
    int status = mysql_next_result_start(&rc, m_);
    co_await drive(status, [&](int ready) { return mysql_next_result_cont(&rc, m_, ready); });
    // A later statement failed: nothing more follows it, and the text as a
    // whole did not succeed.
    if (rc != 0) co_return failure_of(m_);
    if (MYSQL_RES* r = mysql_use_result(m_)) {
      int s2 = mysql_free_result_start(r);
      co_await drive(s2, [&](int ready) { return mysql_free_result_cont(r, ready); });
    }
  }
  co_return std::nullopt;
}

Io<TextRows> Connection::query_all(std::string_view sql) {
  auto sent = co_await send_query(sql);
  if (!sent) co_return err(std::move(sent).error());
  TextRows out;
  MYSQL_RES* res = mysql_use_result(m_);
  if (!res) {
    if (mysql_field_count(m_) != 0) {
      auto f = failure_of(m_);
      co_await drain_results(nullptr);
      co_return err(f);
    }
    if (auto later = co_await drain_results(nullptr)) co_return err(std::move(*later));
    co_return out;
  }
  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  for (unsigned i = 0; i < n; ++i) out.columns.push_back(column_facts(fields[i]));
  for (;;) {
    MYSQL_ROW row = co_await fetch_row(res);
    if (!row) break;
    unsigned long* len = mysql_fetch_lengths(res);
    CatalogRow r;
    r.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      if (!row[i]) r.emplace_back();
      else
        r.emplace_back(
            value_text(std::string(row[i], len[i]), column_value_class(out.columns[i].type, out.columns[i].charset)));
    }
    out.rows.push_back(std::move(r));
  }
  if (mysql_errno(m_) != 0) {
    auto f = failure_of(m_);
    co_await drain_results(res);
    co_return err(f);
  }
  if (auto later = co_await drain_results(res)) co_return err(std::move(*later));
  co_return out;
}

Io<void> Connection::execute(std::string_view sql) {
  auto sent = co_await send_query(sql);
  if (!sent) co_return err(std::move(sent).error());
  MYSQL_RES* res = mysql_use_result(m_);
  if (auto later = co_await drain_results(res)) co_return err(std::move(*later));
  co_return Result<void, ClientFailure>{};
}

asio::awaitable<void> Connection::close_statement(MYSQL_STMT* s) {
  my_bool rc = 0;
  int status = mysql_stmt_close_start(&rc, s);
  co_await drive(status, [&](int ready) { return mysql_stmt_close_cont(&rc, s, ready); });
}

namespace {
// One result column's binding: integers as 64 bits, floats as themselves,
// dates and spans as MYSQL_TIME, everything else as bytes.
struct Slot {
  enum class Form { Signed, Unsigned, Float, Double, DateTime, Span, Bytes } form = Form::Bytes;
  long long i = 0;
  float f = 0;
  double d = 0;
  MYSQL_TIME t{};
  std::string bytes;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

Slot::Form form_of(const ColumnFacts& c) {
  switch (c.type) {
    // clang-format off
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24: case MYSQL_TYPE_YEAR:
      // clang-format on
      return (c.flags & UNSIGNED_FLAG) ? Slot::Form::Unsigned : Slot::Form::Signed;
    case MYSQL_TYPE_FLOAT: return Slot::Form::Float;
    case MYSQL_TYPE_DOUBLE: return Slot::Form::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_NEWDATE: return Slot::Form::DateTime;
    case MYSQL_TYPE_TIME: return Slot::Form::Span;
    default: return Slot::Form::Bytes;
  }
}

ClientValue value_of(const Slot& s) {
  if (s.is_null) return NullValue{};
  switch (s.form) {
    case Slot::Form::Signed: return static_cast<std::int64_t>(s.i);
    case Slot::Form::Unsigned: return static_cast<std::uint64_t>(static_cast<unsigned long long>(s.i));
    case Slot::Form::Float: return s.f;
    case Slot::Form::Double: return s.d;
    case Slot::Form::DateTime:
      return DateTimeValue{static_cast<std::uint16_t>(s.t.year),       static_cast<std::uint8_t>(s.t.month),
                           static_cast<std::uint8_t>(s.t.day),         static_cast<std::uint8_t>(s.t.hour),
                           static_cast<std::uint8_t>(s.t.minute),      static_cast<std::uint8_t>(s.t.second),
                           static_cast<std::uint32_t>(s.t.second_part)};
    case Slot::Form::Span: {
      // libmariadb gives a span's whole hours (up to 838) with no days.
      TimeSpanValue v;
      v.negative = s.t.neg != 0;
      v.days = s.t.day + s.t.hour / 24;
      v.hours = static_cast<std::uint8_t>(s.t.hour % 24);
      v.minutes = static_cast<std::uint8_t>(s.t.minute);
      v.seconds = static_cast<std::uint8_t>(s.t.second);
      v.micros = static_cast<std::uint32_t>(s.t.second_part);
      return v;
    }
    case Slot::Form::Bytes: return std::string(s.bytes.data(), std::min<std::size_t>(s.length, s.bytes.size()));
  }
  return NullValue{};
}
}  // namespace

Io<MYSQL_STMT*> Connection::prepare_statement(std::string_view sql) {
  MYSQL_STMT* s = mysql_stmt_init(m_);
  if (!s) co_return err(failure_of(m_));
  int rc = 0;
  int status = mysql_stmt_prepare_start(&rc, s, sql.data(), sql.size());
  co_await drive(status, [&](int ready) { return mysql_stmt_prepare_cont(&rc, s, ready); });
  if (rc != 0) {
    auto f = failure_of(s);
    co_await close_statement(s);
    co_return err(f);
  }
  co_return s;
}

Io<std::vector<ColumnFacts>> Connection::describe(std::string_view sql) {
  auto prepared = co_await prepare_statement(sql);
  if (!prepared) co_return err(prepared.error());
  MYSQL_STMT* s = *prepared;
  std::vector<ColumnFacts> cols;
  if (MYSQL_RES* meta = mysql_stmt_result_metadata(s)) {
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    for (unsigned i = 0; i < n; ++i) cols.push_back(column_facts(fields[i]));
    mysql_free_result(meta);
  }
  co_await close_statement(s);
  co_return cols;
}

namespace {
// The bindings of text parameters: a value as its bytes, none as NULL.
// `lengths` and `nulls` must outlive the binding's use.
void bind_texts(const std::vector<Param>& values, std::vector<MYSQL_BIND>& params, std::vector<unsigned long>& lengths,
                std::vector<my_bool>& nulls) {
  params.assign(values.size(), MYSQL_BIND{});
  lengths.assign(values.size(), 0);
  nulls.assign(values.size(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    params[i].buffer_type = MYSQL_TYPE_STRING;
    if (values[i]) {
      params[i].buffer = const_cast<char*>(values[i]->data());
      lengths[i] = values[i]->size();
      params[i].buffer_length = lengths[i];
      params[i].length = &lengths[i];
    } else {
      nulls[i] = 1;
      params[i].buffer_type = MYSQL_TYPE_NULL;
    }
    params[i].is_null = &nulls[i];
  }
}
}  // namespace

Io<KeptStatement> Connection::prepare_kept(std::string_view sql) {
  auto prepared = co_await prepare_statement(sql);
  if (!prepared) co_return err(prepared.error());
  KeptStatement k;
  k.stmt = *prepared;
  co_return k;
}

Result<void, ClientFailure> Connection::bind_kept(KeptStatement& k, const std::vector<Param>& values) {
  bind_texts(values, k.binds, k.lengths, k.nulls);
  if (!values.empty() && mysql_stmt_bind_param(k.stmt, k.binds.data())) return err(failure_of(k.stmt));
  return {};
}

asio::awaitable<void> Connection::close_kept(KeptStatement& k) {
  if (!k.stmt) co_return;
  co_await close_statement(k.stmt);
  k.stmt = nullptr;
}

Io<StatementAnswer> Connection::run_prepared(std::string_view sql, const std::vector<Param>& values) {
  auto prepared = co_await prepare_statement(sql);
  if (!prepared) co_return err(prepared.error());
  MYSQL_STMT* s = *prepared;
  int rc = 0;
  int status = 0;
  std::vector<MYSQL_BIND> params;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  bind_texts(values, params, lengths, nulls);
  if (!values.empty() && mysql_stmt_bind_param(s, params.data())) {
    auto f = failure_of(s);
    co_await close_statement(s);
    co_return err(f);
  }
  status = mysql_stmt_execute_start(&rc, s);
  co_await drive(status, [&](int ready) { return mysql_stmt_execute_cont(&rc, s, ready); });
  if (rc != 0) {
    auto f = failure_of(s);
    co_await close_statement(s);
    co_return err(f);
  }
  StatementAnswer out;
  MYSQL_RES* meta = mysql_stmt_result_metadata(s);
  if (meta) {
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    for (unsigned i = 0; i < n; ++i) out.columns.push_back(column_facts(fields[i]));
    mysql_free_result(meta);
    status = mysql_stmt_store_result_start(&rc, s);
    co_await drive(status, [&](int ready) { return mysql_stmt_store_result_cont(&rc, s, ready); });
    if (rc != 0) {
      auto f = failure_of(s);
      co_await close_statement(s);
      co_return err(f);
    }
    std::vector<Slot> slots(n);
    std::vector<MYSQL_BIND> binds(n);
    for (unsigned i = 0; i < n; ++i) {
      Slot& sl = slots[i];
      sl.form = form_of(out.columns[i]);
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      b.is_null = &sl.is_null;
      b.length = &sl.length;
      b.error = &sl.error;
      switch (sl.form) {
        case Slot::Form::Signed:
        case Slot::Form::Unsigned:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &sl.i;
          b.is_unsigned = sl.form == Slot::Form::Unsigned;
          break;
        case Slot::Form::Float:
          b.buffer_type = MYSQL_TYPE_FLOAT;
          b.buffer = &sl.f;
          break;
        case Slot::Form::Double:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &sl.d;
          break;
        case Slot::Form::DateTime:
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &sl.t;
          break;
        case Slot::Form::Span:
          b.buffer_type = MYSQL_TYPE_TIME;
          b.buffer = &sl.t;
          break;
        case Slot::Form::Bytes:
          sl.bytes.resize(256);
          b.buffer_type = MYSQL_TYPE_BLOB;
          b.buffer = sl.bytes.data();
          b.buffer_length = sl.bytes.size();
          break;
      }
    }
    if (n > 0 && mysql_stmt_bind_result(s, binds.data())) {
      auto f = failure_of(s);
      co_await close_statement(s);
      co_return err(f);
    }
    for (;;) {
      int fr = mysql_stmt_fetch(s);  // the rows were stored: no network here
      if (fr == MYSQL_NO_DATA) break;
      if (fr == 1) {
        auto f = failure_of(s);
        co_await close_statement(s);
        co_return err(f);
      }
      CatalogRow row;
      row.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        Slot& sl = slots[i];
        if (sl.form == Slot::Form::Bytes && !sl.is_null && sl.length > sl.bytes.size()) {
          // A value longer than the buffer: fetched again whole.
          std::string whole(sl.length, '\0');
          MYSQL_BIND one;
          std::memset(&one, 0, sizeof one);
          unsigned long got = 0;
          one.buffer_type = MYSQL_TYPE_BLOB;
          one.buffer = whole.data();
          one.buffer_length = whole.size();
          one.length = &got;
          if (mysql_stmt_fetch_column(s, &one, i, 0) != 0) {
            // The buffer would stay zero bytes: a value the server never sent.
            auto f = failure_of(s);
            co_await close_statement(s);
            co_return err(f);
          }
          row.push_back(value_text(ClientValue{std::move(whole)},
                                   column_value_class(out.columns[i].type, out.columns[i].charset)));
          continue;
        }
        row.push_back(value_text(value_of(sl), column_value_class(out.columns[i].type, out.columns[i].charset)));
      }
      out.rows.push_back(std::move(row));
    }
  }
  out.affected = mysql_stmt_affected_rows(s);
  if (out.affected == static_cast<std::uint64_t>(-1)) out.affected = 0;
  out.insert_id = mysql_stmt_insert_id(s);
  co_await close_statement(s);
  co_return out;
}

asio::awaitable<void> Connection::close_gracefully() {
  if (!m_ || busy_) co_return;
  MYSQL* m = m_;
  int status = mysql_close_start(m);
  // A goodbye that cannot be sent within a few seconds is not waited for.
  // The handle stays in m_ while it is driven: the waits read its socket.
  bool done = co_await drive(
      status, [&](int ready) { return mysql_close_cont(m, ready); }, Clock::now() + std::chrono::seconds(5));
  m_ = nullptr;
  waiter_.reset();
  if (!done) {
    // The goodbye stays suspended: only the socket is closed.
    my_socket fd = mysql_get_socket(m);
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
}

}  // namespace qv::driver::mysql::client
