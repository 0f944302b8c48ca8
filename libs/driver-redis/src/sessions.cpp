// The server's client list as sessions, and ending another client.
#include <limits>

#include "connection.h"
#include "qv/driver-redis/messages.h"

namespace qv::driver::redis {

std::optional<std::string> client_list_field(std::string_view line, std::string_view key) {
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t sp = line.find(' ', start);
    std::string_view token = line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start);
    start = sp == std::string_view::npos ? line.size() + 1 : sp + 1;
    auto eq = token.find('=');
    if (eq == std::string_view::npos) continue;
    if (token.substr(0, eq) != key) continue;
    std::string_view value = token.substr(eq + 1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

namespace {

std::optional<std::uint32_t> read_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return std::uint32_t(v);
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
  for (const auto& x : list)
    if (x == id) return true;
  return false;
}

}  // namespace

std::vector<ServerSession> sessions_from_client_list(std::string_view text, const std::vector<std::string>& own) {
  std::vector<ServerSession> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool blank = true;
    for (char c : line) blank &= (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v');
    if (blank) continue;
    ServerSession s;
    s.id = client_list_field(line, "id").value_or(std::string());
    s.user = client_list_field(line, "user");
    s.application = client_list_field(line, "name");
    s.database = client_list_field(line, "db");
    s.seconds = read_seconds(client_list_field(line, "idle"));
    s.statement = client_list_field(line, "cmd");
    s.mine = !s.id.empty() && contains(own, s.id);
    s.ending_id = s.id;
    out.push_back(std::move(s));
  }
  return out;
}

Answer<std::vector<ServerSession>> RedisConnection::server_sessions(std::vector<std::string> caller_ids) {
  auto g = co_await lock_catalogue();
  if (!g) co_return err(std::move(g).error());
  std::vector<std::string> own = own_ids();
  own.insert(own.end(), caller_ids.begin(), caller_ids.end());
  resp3::Connection c = *catalogue_.connection;
  auto reply = co_await c.command({"CLIENT", "LIST"});
  if (!reply) co_return err(query_error(reply.error()));
  if (!reply->string_text()) co_return err(AppError::query(unexpected_reply("CLIENT LIST", kNotText)));
  co_return sessions_from_client_list(*reply->string_text(), own);
}

Answer<std::vector<std::string>> RedisConnection::own_session_ids() { co_return own_ids(); }

Answer<bool> RedisConnection::end_session(std::string target, std::vector<std::string> caller_ids) {
  auto g = co_await lock_catalogue();
  if (!g) co_return err(std::move(g).error());
  if (contains(own_ids(), target) || contains(caller_ids, target))
    co_return err(AppError::connection(std::string(kOwnSocket), false));
  resp3::Connection c = *catalogue_.connection;
  auto reply = co_await c.command({"CLIENT", "KILL", "ID", target});
  if (!reply) co_return err(query_error(reply.error()));
  if (reply->kind != resp3::Kind::Integer) co_return err(AppError::query(unexpected_reply("CLIENT KILL", kNotNumber)));
  co_return reply->integer > 0;
}

}  // namespace qv::driver::redis
