// The sessions panel: the server's client connections, this connection's
// own id, and stopping or disconnecting another connection. An id from the
// caller reaches SQL only as a number this driver rendered itself.
#include <charconv>

#include "connection.h"
#include "messages.h"
#include "qv/driver/session_address.h"

namespace qv::driver::hana {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kOwnIdProbe = "select to_varchar(current_connection) from dummy";
constexpr std::string_view kSessionList =
    "select c.CONNECTION_ID, c.USER_NAME, c.CLIENT_HOST, c.CURRENT_SCHEMA_NAME,\n"
    "           c.CONNECTION_STATUS, c.IDLE_TIME, s.STATEMENT_STRING\n"
    "      from SYS.M_CONNECTIONS c\n"
    "      left join SYS.M_ACTIVE_STATEMENTS s on s.CONNECTION_ID = c.CONNECTION_ID\n"
    "     where c.CONNECTION_TYPE = 'Remote'\n"
    "     order by c.IDLE_TIME desc";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> cell_at(const CellRow& row, std::size_t i) { return i < row.size() ? row[i] : std::nullopt; }

std::optional<std::string> present(const CellRow& row, std::size_t i) {
  auto c = cell_at(row, i);
  if (!c || trimmed(*c).empty()) return std::nullopt;
  return c;
}

std::optional<std::uint32_t> seconds_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string quoted_for_message(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20 || u == 0x7f) {
      out += "\\u{";
      if (u >= 16) out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
      out += "}";
    } else out.push_back(c);
  }
  return out + "\"";
}

std::optional<std::int64_t> signed_id(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::string text = (negative ? "-" : "") + std::string(s);
  std::int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

asio::awaitable<Result<std::string, AppError>> own_id(const std::shared_ptr<HanaShared>& shared) {
  auto rows = co_await query_rows(shared, std::string(kOwnIdProbe));
  if (!rows) co_return err(std::move(rows).error());
  if (rows->empty()) co_return std::string();
  co_return cell_at(rows->front(), 0).value_or("");
}

bool is_own(const std::string& id, const std::string& own, const std::vector<std::string>& own_ids) {
  std::string t = trimmed(id);
  if (t == trimmed(own)) return true;
  for (const auto& o : own_ids)
    if (t == trimmed(o)) return true;
  return false;
}

asio::awaitable<Result<bool, AppError>> signal_session(std::shared_ptr<HanaShared> shared, std::string ending_id,
                                                       std::vector<std::string> own_ids, std::string_view verb) {
  auto number = signed_id(ending_id);
  if (!number) co_return err(unknown_session(quoted_for_message(ending_id), session_noun::kConnection));
  auto own = co_await own_id(shared);
  if (!own) co_return err(std::move(own).error());
  std::string rendered = std::to_string(*number);
  if (is_own(rendered, *own, own_ids)) co_return err(AppError::connection(std::string(msg::kOwnConnection), false));
  auto done = co_await shared->client->execute("alter system " + std::string(verb) + " session '" + rendered + "'");
  if (!done) co_return err(hana_error(done.error()));
  for (const auto& v : *done) {
    if (std::holds_alternative<std::shared_ptr<wire::ResultSet>>(v))
      co_return err(hana_error(wire::ClientFailure{wire::FailureKind::Other, std::string(msg::kNotACommand), {}, {}}));
    if (auto* c = std::get_if<wire::AffectedCounts>(&v))
      for (auto n : c->counts)
        if (n > 0)
          co_return err(
              hana_error(wire::ClientFailure{wire::FailureKind::Other, std::string(msg::kNotACommand), {}, {}}));
  }
  co_return true;
}

}  // namespace

Answer<std::vector<std::string>> HanaConnection::own_session_ids() {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  auto rows = co_await query_rows(shared, std::string(kOwnIdProbe));
  if (!rows) co_return err(std::move(rows).error());
  if (rows->empty()) co_return std::vector<std::string>{};
  auto cell = cell_at(rows->front(), 0);
  if (!cell) co_return std::vector<std::string>{};
  co_return std::vector<std::string>{trimmed(*cell)};
}

Answer<std::vector<ServerSession>> HanaConnection::server_sessions(std::vector<std::string> own_ids) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  auto own = co_await own_id(shared);
  if (!own) co_return err(std::move(own).error());
  auto rows = co_await query_rows(shared, std::string(kSessionList));
  if (!rows) co_return err(std::move(rows).error());
  std::vector<ServerSession> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    ServerSession s;
    auto id = cell_at(row, 0);
    s.id = id && !trimmed(*id).empty() ? *id : std::string();
    s.user = present(row, 1);
    s.application = present(row, 2);
    s.database = present(row, 3);
    s.state = present(row, 4);
    s.seconds = seconds_of(present(row, 5));
    s.statement = present(row, 6);
    s.mine = is_own(s.id, *own, own_ids);
    s.ending_id = s.id;
    out.push_back(std::move(s));
  }
  co_return out;
}

Answer<bool> HanaConnection::cancel_session(std::string address, std::vector<std::string> own_ids) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  co_return co_await signal_session(std::move(shared), std::move(address), std::move(own_ids), "cancel");
}

Answer<bool> HanaConnection::end_session(std::string address, std::vector<std::string> own_ids) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  co_return co_await signal_session(std::move(shared), std::move(address), std::move(own_ids), "disconnect");
}

}  // namespace qv::driver::hana
