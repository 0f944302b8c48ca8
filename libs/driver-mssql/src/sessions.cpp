// Who else is connected, and ending their connections. The numbers a caller hands in are its other connections' own
// session numbers: those rows are marked as the person's own, and ending
// one of them is refused, since it would drop the window's own connection.
#include <charconv>

#include "connection.h"
#include "qv/driver/session_address.h"

namespace qv::driver::mssql {

namespace {

std::optional<std::string> meaningful(std::optional<std::string> s) {
  if (!s) return std::nullopt;
  // Unicode white space in UTF-8: ASCII blanks, NEL, NBSP, U+1680, U+2000..U+200A,
  // U+2028, U+2029, U+202F, U+205F and U+3000.
  std::string_view t = *s;
  std::size_t i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
      continue;
    }
    if (t.substr(i, 2) == "\xC2\x85" || t.substr(i, 2) == "\xC2\xA0") {
      i += 2;
      continue;
    }
    if (t.substr(i, 3) == "\xE1\x9A\x80" || t.substr(i, 3) == "\xE2\x80\xA8" || t.substr(i, 3) == "\xE2\x80\xA9" ||
        t.substr(i, 3) == "\xE2\x80\xAF" || t.substr(i, 3) == "\xE2\x81\x9F" || t.substr(i, 3) == "\xE3\x80\x80") {
      i += 3;
      continue;
    }
    if (t.size() >= i + 3 && t.substr(i, 2) == "\xE2\x80" && static_cast<unsigned char>(t[i + 2]) >= 0x80 &&
        static_cast<unsigned char>(t[i + 2]) <= 0x8A) {
      i += 3;
      continue;
    }
    return s;
  }
  return std::nullopt;
}

std::optional<std::int64_t> named_int(const tds::ResultRow& row, std::string_view name) {
  auto i = tds::column_index(row, name);
  if (!i) return std::nullopt;
  return read_i64_cell(row, *i);
}

// The asking connection's own session number.
Answer<std::optional<std::int64_t>> own_number(tds::TdsClient& client) {
  auto rows = co_await run_rows(client, sql::kOwnSpid);
  if (!rows) co_return err(std::move(rows.error()));
  if (rows->empty()) co_return std::optional<std::int64_t>{};
  co_return named_int(rows->front(), "spid");
}

bool listed(const std::vector<std::string>& own, std::int64_t n) {
  std::string text = std::to_string(n);
  return std::find(own.begin(), own.end(), text) != own.end();
}

}  // namespace

Answer<std::vector<std::string>> MssqlConnection::own_session_ids() {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  auto n = co_await own_number(held->client());
  if (!n) co_return err(std::move(n.error()));
  std::vector<std::string> out;
  if (*n) out.push_back(std::to_string(**n));
  co_return out;
}

Answer<std::vector<ServerSession>> MssqlConnection::server_sessions(std::vector<std::string> own_ids) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  auto granted = co_await run_rows(held->client(), sql::kViewServerState);
  if (!granted) co_return err(std::move(granted.error()));
  if (granted->empty() || named_int(granted->front(), "granted").value_or(0) == 0)
    co_return err(AppError::internal(std::string(kNoViewServerState)));
  auto mine = co_await own_number(held->client());
  if (!mine) co_return err(std::move(mine.error()));
  auto rows = co_await run_rows(held->client(), sql::kSessions);
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<ServerSession> out;
  for (const auto& row : *rows) {
    ServerSession s;
    std::int64_t id = named_int(row, "id").value_or(0);
    s.id = std::to_string(id);
    s.user = meaningful(read_text_cell(row, 1));
    s.application = meaningful(read_text_cell(row, 2));
    s.database = meaningful(read_text_cell(row, 3));
    s.state = meaningful(read_text_cell(row, 4));
    if (auto secs = named_int(row, "seconds"); secs && *secs >= 0 && *secs <= UINT32_MAX)
      s.seconds = static_cast<std::uint32_t>(*secs);
    s.statement = meaningful(read_text_cell(row, 6));
    s.mine = id == mine->value_or(0) || listed(own_ids, id);
    s.ending_id = s.id;
    out.push_back(std::move(s));
  }
  co_return out;
}

Answer<bool> MssqlConnection::end_session(std::string address, std::vector<std::string> own_ids) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  std::string_view digits = address;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::int64_t magnitude = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  std::int64_t n = negative ? -magnitude : magnitude;
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || n < INT32_MIN || n > INT32_MAX)
    co_return err(unknown_session(address, session_noun::kSession));
  auto mine = co_await own_number(held->client());
  if (!mine) co_return err(std::move(mine.error()));
  if (n == mine->value_or(0) || listed(own_ids, n))
    co_return err(AppError::connection(std::string(kOwnConnection), false));
  auto killed = co_await run_rows(held->client(), "kill " + std::to_string(n));
  if (!killed) co_return err(std::move(killed.error()));
  co_return true;
}

}  // namespace qv::driver::mssql
