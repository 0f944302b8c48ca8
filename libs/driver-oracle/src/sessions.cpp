// Server sessions: the list, this connection's own id, and cancelling or
// ending another session by its id and serial number.
#include "connection.h"
#include "qv/driver-oracle/messages.h"
#include "qv/driver/session_address.h"
#include "rows.h"

namespace qv::driver::oracle {

const std::string_view kSessionListSql =
    "select s.sid, s.username, s.program, s.status, s.last_call_et, q.sql_text,\n"
    "            s.serial#\n"
    "      from v$session s\n"
    "      left join v$sql q on q.sql_id = s.sql_id and q.child_number = s.sql_child_number\n"
    "     where s.type = 'USER'\n"
    "     order by s.last_call_et desc";

Result<std::pair<std::uint32_t, std::uint32_t>, AppError> parse_ending_id(std::string_view text) {
  auto fail = [&] { return unknown_session(text, session_noun::kSession); };
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return err(fail());
  auto sid = parse_u32(trim_unicode_space(text.substr(0, comma)));
  auto serial = parse_u32(trim_unicode_space(text.substr(comma + 1)));
  if (!sid || !serial) return err(fail());
  return std::pair{*sid, *serial};
}

Result<void, AppError> refuse_own_session(std::uint32_t sid, std::string_view own_sid,
                                          const std::vector<std::string>& own_ids) {
  std::string s = std::to_string(sid);
  bool own = s == trim_unicode_space(own_sid);
  for (const auto& id : own_ids) own = own || s == trim_unicode_space(id);
  if (own) return err(AppError::connection(std::string(kOwnSession), false));
  return {};
}

ServerSession session_of_row(const CatalogueRow& row, std::string_view own_sid,
                             const std::vector<std::string>& own_ids) {
  auto present = [&](std::size_t i) -> std::optional<std::string> {
    auto c = cell_text(row, i);
    if (c && c->empty()) return std::nullopt;
    return c;
  };
  ServerSession s;
  s.id = cell_text(row, 0).value_or("");
  s.user = present(1);
  s.application = present(2);
  s.state = present(3);
  if (auto secs = cell_text(row, 4)) s.seconds = parse_u32(*secs);
  s.statement = present(5);
  if (auto serial = present(6)) s.ending_id = s.id + "," + *serial;
  std::string_view id = trim_unicode_space(s.id);
  s.mine = id == trim_unicode_space(own_sid);
  for (const auto& own : own_ids) s.mine = s.mine || id == trim_unicode_space(own);
  return s;
}

Answer<std::string> OracleConnection::own_sid(std::shared_ptr<OracleHolder> h) {
  auto rows = co_await catalogue(std::move(h), "select sys_context('userenv','sid') from dual");
  if (!rows) co_return err(std::move(rows.error()));
  if (rows->empty() || (*rows)[0].empty() || !(*rows)[0][0]) co_return std::string();
  co_return *(*rows)[0][0];
}

Answer<std::vector<std::string>> OracleConnection::own_session_ids() {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto rows = co_await catalogue(h, "select sys_context('userenv','sid') from dual");
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<std::string> out;
  if (!rows->empty() && !(*rows)[0].empty() && (*rows)[0][0]) out.emplace_back(trim_unicode_space(*(*rows)[0][0]));
  co_return out;
}

Answer<std::vector<ServerSession>> OracleConnection::server_sessions(std::vector<std::string> own_ids) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto own = co_await own_sid(h);
  if (!own) co_return err(std::move(own.error()));
  auto rows = co_await catalogue(h, std::string(kSessionListSql));
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<ServerSession> out;
  for (const auto& row : *rows) out.push_back(session_of_row(row, *own, own_ids));
  co_return out;
}

Answer<bool> OracleConnection::act_on_session(std::string address, std::vector<std::string> own_ids, bool end) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto id = parse_ending_id(address);
  if (!id) co_return err(std::move(id.error()));
  auto own = co_await own_sid(h);
  if (!own) co_return err(std::move(own.error()));
  if (auto refused = refuse_own_session(id->first, *own, own_ids); !refused) co_return err(std::move(refused.error()));
  std::string sid = std::to_string(id->first), serial = std::to_string(id->second);
  std::string sql = end ? "alter system kill session '" + sid + "," + serial + "'"
                        : "alter system cancel sql '" + sid + ", " + serial + "'";
  auto ran = co_await statement(h, std::move(sql));
  if (!ran) co_return err(std::move(ran.error()));
  co_return true;
}

Answer<bool> OracleConnection::cancel_session(std::string address, std::vector<std::string> own_ids) {
  return act_on_session(std::move(address), std::move(own_ids), false);
}

Answer<bool> OracleConnection::end_session(std::string address, std::vector<std::string> own_ids) {
  return act_on_session(std::move(address), std::move(own_ids), true);
}
}  // namespace qv::driver::oracle
