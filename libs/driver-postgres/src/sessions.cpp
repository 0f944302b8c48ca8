// Server sessions: the server's backends listed, this window's own found,
// and another backend cancelled or ended by its address.
#include <charconv>
#include <limits>

#include "connection.h"
#include "qv/driver-postgres/catalog.h"
#include "qv/driver-postgres/messages.h"
#include "qv/driver/refusal.h"
#include "qv/driver/session_address.h"
#include "digits.h"

namespace qv::driver::postgres {

std::optional<std::int32_t> read_backend_address(std::string_view a) {
  if (a.empty()) return std::nullopt;
  bool neg = false;
  std::size_t i = 0;
  if (a[0] == '+' || a[0] == '-') {
    neg = a[0] == '-';
    i = 1;
  }
  if (i == a.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < a.size(); ++i) {
    if (!is_digit(a[i])) return std::nullopt;
    v = v * 10 + (a[i] - '0');
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (neg) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// These run on the session's own connection, whose search path the
// database's owner may set to a schema of theirs before pg_catalog: every
// function, operator and relation is named in pg_catalog.
Answer<std::int32_t> PostgresConnection::own_pid() {
  auto r = co_await pq::exec(conn_.get(), "select pg_catalog.pg_backend_pid()");
  if (!r.ok()) co_return err(r.error());
  auto v = pq::cell(r->get(), 0, 0);
  co_return v ? static_cast<std::int32_t>(std::stol(*v)) : 0;
}

namespace {
bool lists_sessions(PostgresFlavour f) { return f == PostgresFlavour::postgres || f == PostgresFlavour::yugabyte; }
std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}
}  // namespace

Answer<std::vector<ServerSession>> PostgresConnection::server_sessions(std::vector<std::string> own_ids) {
  if (!lists_sessions(flavour_)) co_return err(refuse(phrase::kWhoElseIsConnected));
  if (auto e = co_await ready()) co_return err(*e);
  auto pid = co_await own_pid();
  if (!pid.ok()) co_return err(pid.error());
  auto r = co_await pq::exec(
      conn_.get(),
      "select pid, usename, application_name, datname, state,\n"
      "           extract(epoch from (pg_catalog.now() operator(pg_catalog.-) state_change))::int as seconds,\n"
      "           query\n"
      "      from pg_catalog.pg_stat_activity\n"
      "     where backend_type operator(pg_catalog.=) 'client backend'\n"
      "     order by state_change desc nulls last");
  if (!r.ok()) co_return err(r.error());
  std::vector<ServerSession> out;
  for (int i = 0; i < PQntuples(r->get()); ++i) {
    ServerSession s;
    s.id = pq::cell(r->get(), i, 0).value_or("0");
    s.user = non_empty(pq::cell(r->get(), i, 1));
    s.application = non_empty(pq::cell(r->get(), i, 2));
    s.database = non_empty(pq::cell(r->get(), i, 3));
    s.state = non_empty(pq::cell(r->get(), i, 4));
    if (auto secs = pq::cell(r->get(), i, 5)) {
      long v = std::stol(*secs);
      s.seconds = static_cast<std::uint32_t>(v < 0 ? 0 : v);  // a state changed after the listing began
    }
    s.statement = non_empty(pq::cell(r->get(), i, 6));
    s.mine = s.id == std::to_string(*pid) || std::find(own_ids.begin(), own_ids.end(), s.id) != own_ids.end();
    s.ending_id = s.id;
    out.push_back(std::move(s));
  }
  co_return out;
}

Answer<std::vector<std::string>> PostgresConnection::own_session_ids() {
  if (!lists_sessions(flavour_)) co_return err(refuse(phrase::kWhoElseIsConnected));
  if (auto e = co_await ready()) co_return err(*e);
  auto r = co_await pq::exec(conn_.get(), "select pg_backend_pid()");
  if (!r.ok()) co_return err(r.error());
  std::vector<std::string> out;
  if (auto v = pq::cell(r->get(), 0, 0)) out.push_back(*v);
  co_return out;
}

namespace {
std::string quoted_address(std::string_view a) {
  std::string out = "\"";
  for (unsigned char ch : a) {
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(ch));
    } else if (ch < 0x20 || ch == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
      out += buf;
    } else {
      out.push_back(static_cast<char>(ch));
    }
  }
  return out + "\"";
}
}  // namespace

namespace {
Answer<bool> signal_backend(PostgresConnection& self, PGconn* c, std::string address, std::vector<std::string> own,
                            const char* statement, Answer<std::int32_t> pid_task) {
  auto number = read_backend_address(address);
  if (!number) co_return err(unknown_session(quoted_address(address), session_noun::kBackend));
  auto pid = co_await std::move(pid_task);
  if (!pid.ok()) co_return err(pid.error());
  std::string canonical = std::to_string(*number);
  if (*number == *pid || std::find(own.begin(), own.end(), canonical) != own.end())
    co_return err(AppError::connection(std::string(kWindowOwnConnectionsClosing), false));
  auto r = co_await pq::exec(c, statement, pq::params(canonical));
  if (!r.ok()) co_return err(r.error());
  co_return pq::cell(r->get(), 0, 0) == std::string("t");
}
}  // namespace

Answer<bool> PostgresConnection::cancel_session(std::string address, std::vector<std::string> own_ids) {
  if (auto e = co_await ready()) co_return err(*e);
  co_return co_await signal_backend(*this, conn_.get(), std::move(address), std::move(own_ids),
                                    "select pg_catalog.pg_cancel_backend($1::int4)", own_pid());
}

Answer<bool> PostgresConnection::end_session(std::string address, std::vector<std::string> own_ids) {
  if (auto e = co_await ready()) co_return err(*e);
  co_return co_await signal_backend(*this, conn_.get(), std::move(address), std::move(own_ids),
                                    "select pg_catalog.pg_terminate_backend($1::int4)", own_pid());
}

}  // namespace qv::driver::postgres
