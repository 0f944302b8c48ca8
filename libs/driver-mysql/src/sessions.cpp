// The sessions panel: everyone connected, this window's own connections, and
// stopping or closing somebody else's. The only value ever written into a
// statement is a thread id read back as a number.
#include <charconv>

#include "connection.h"
#include "qv/driver/refusal.h"
#include "messages.h"
#include "qv/driver/session_address.h"

namespace qv::driver::mysql {

namespace {
std::optional<std::uint64_t> number(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t out = 0;
  auto r = std::from_chars(v->data(), v->data() + v->size(), out);
  if (r.ec != std::errc() || r.ptr != v->data() + v->size()) return std::nullopt;
  return out;
}
std::optional<std::string> present(const CatalogRow& row, std::size_t i) {
  if (i >= row.size() || !row[i] || row[i]->empty()) return std::nullopt;
  return row[i];
}
std::optional<std::uint64_t> first_number(const CatalogRows& rows) {
  if (rows.rows.empty() || rows.rows.front().empty()) return std::nullopt;
  return number(rows.rows.front().front());
}
constexpr std::string_view kOwnConnection =
    "this is one of this window's own connections, and closing it from here would drop the window rather than "
    "disconnect it";
}  // namespace

Result<std::uint64_t, AppError> parse_thread_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t out = 0;
  bool ok = !digits.empty();
  for (char c : digits)
    if (c < '0' || c > '9') ok = false;
  if (ok) {
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    ok = r.ec == std::errc() && r.ptr == digits.data() + digits.size();
  }
  if (!ok) return err(unknown_session(text, session_noun::kThread));
  return out;
}

bool is_own_thread(std::uint64_t id, std::uint64_t asking, const std::vector<std::string>& own_ids) {
  if (id == asking) return true;
  std::string text = std::to_string(id);
  for (const auto& own : own_ids)
    if (own == text) return true;
  return false;
}

std::string privilege_statement() {
  return "select count(*)\n"
         "      from information_schema.user_privileges\n"
         "     where grantee = concat(char(39), substring_index(current_user(), '@', 1),\n"
         "                            char(39), '@', char(39), substring_index(current_user(), '@', -1),\n"
         "                            char(39))\n"
         "       and privilege_type = 'PROCESS'";
}

std::string processlist_statement() {
  return "select ID, USER, DB, COMMAND, TIME, STATE, INFO\n"
         "      from information_schema.processlist\n"
         "     where COMMAND <> 'Daemon'\n"
         "     order by TIME desc";
}

ServerSession session_of_row(const CatalogRow& row, std::uint64_t asking, const std::vector<std::string>& own_ids) {
  ServerSession s;
  std::uint64_t id = number(row.empty() ? std::nullopt : row[0]).value_or(0);
  s.id = std::to_string(id);
  s.user = present(row, 1);
  s.database = present(row, 2);
  s.state = present(row, 3);
  if (auto t = number(row.size() > 4 ? row[4] : std::nullopt); t && *t <= 0xFFFFFFFFull)
    s.seconds = static_cast<std::uint32_t>(*t);
  s.statement = present(row, 6);
  s.mine = is_own_thread(id, asking, own_ids);
  s.ending_id = s.id;
  return s;
}

Answer<std::vector<ServerSession>> MysqlConnection::server_sessions(std::vector<std::string> own_ids) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto& c = held->c();
  auto count = co_await c.query_all(privilege_statement());
  if (!count) co_return err(app_error(count.error()));
  auto n = first_number(CatalogRows{std::move(count->rows)});
  if (!n || *n == 0) co_return err(AppError::internal(std::string(msg::kAccountHasNoPROCESS)));
  auto me = co_await c.query_all("select connection_id()");
  if (!me) co_return err(app_error(me.error()));
  std::uint64_t asking = first_number(CatalogRows{std::move(me->rows)}).value_or(0);
  auto list = co_await c.query_all(processlist_statement());
  if (!list) co_return err(app_error(list.error()));
  std::vector<ServerSession> out;
  out.reserve(list->rows.size());
  for (const auto& row : list->rows) out.push_back(session_of_row(row, asking, own_ids));
  co_return out;
}

Answer<std::vector<std::string>> MysqlConnection::own_session_ids() {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto me = co_await held->c().query_all("select connection_id()");
  if (!me) co_return err(app_error(me.error()));
  std::vector<std::string> out;
  if (auto id = first_number(CatalogRows{std::move(me->rows)})) out.push_back(std::to_string(*id));
  co_return out;
}

Answer<bool> MysqlConnection::kill(std::string address, std::vector<std::string> own_ids, std::string_view verb) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto id = parse_thread_id(address);
  if (!id) co_return err(std::move(id).error());
  auto& c = held->c();
  auto me = co_await c.query_all("select connection_id()");
  if (!me) co_return err(app_error(me.error()));
  std::uint64_t asking = first_number(CatalogRows{std::move(me->rows)}).value_or(0);
  if (is_own_thread(*id, asking, own_ids)) co_return err(AppError::connection(std::string(kOwnConnection), false));
  auto done = co_await c.execute(std::string(verb) + " " + std::to_string(*id));
  if (!done) co_return err(app_error(done.error()));
  co_return true;
}

Answer<bool> MysqlConnection::cancel_session(std::string address, std::vector<std::string> own_ids) {
  return kill(std::move(address), std::move(own_ids), "kill query");
}

Answer<bool> MysqlConnection::end_session(std::string address, std::vector<std::string> own_ids) {
  return kill(std::move(address), std::move(own_ids), "kill connection");
}

}  // namespace qv::driver::mysql
