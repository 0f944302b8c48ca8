#include "qv/cql/result.h"

#include "messages.h"

namespace qv::cql {

namespace {
constexpr std::int32_t kGlobalTableSpec = 0x0001;
constexpr std::int32_t kHasMorePages = 0x0002;
constexpr std::int32_t kNoMetadata = 0x0004;
}  // namespace

Result<ResultMessage, std::string> read_result(std::string body) {
  ResultMessage m;
  WireReader in(body);
  std::int32_t kind = in.i32();
  if (!in.ok()) return err(std::string(msg::kResultWithoutKind));
  if (kind < 1 || kind > 5) return err(msg::result_of_unknown_kind(kind));
  m.kind = static_cast<ResultKind>(kind);
  if (m.kind == ResultKind::SetKeyspace) {
    m.keyspace = std::string(in.string());
    if (!in.ok()) return err(std::string(msg::kKeyspaceSwitchWithoutKeyspace));
    return m;
  }
  if (m.kind != ResultKind::Rows) return m;
  RowsPage& page = m.rows;
  std::int32_t flags = in.i32();
  std::int32_t count = in.i32();
  if (!in.ok() || count < 0) return err(std::string(msg::kBrokenColumnCount));
  if (flags & kHasMorePages) {
    auto state = in.bytes();
    if (!in.ok()) return err(std::string(msg::kBrokenPagingState));
    if (state) page.paging_state = std::string(*state);
  }
  if (flags & kNoMetadata) return err(std::string(msg::kRowsWithoutMetadata));
  std::string ks, table;
  if (flags & kGlobalTableSpec) {
    ks = std::string(in.string());
    table = std::string(in.string());
  }
  // Each column needs at least a name length and a type id.
  if (std::size_t(count) > in.left() / 4) return err(std::string(msg::kMoreColumnsThanHeld));
  page.columns.reserve(std::size_t(count));
  for (std::int32_t i = 0; i < count; ++i) {
    ColumnSpec c;
    if (flags & kGlobalTableSpec) {
      c.keyspace = ks;
      c.table = table;
    } else {
      c.keyspace = std::string(in.string());
      c.table = std::string(in.string());
    }
    c.name = std::string(in.string());
    auto t = read_type(in);
    if (!t || !in.ok()) return err(msg::column_unreadable(i + 1));
    c.type = std::move(*t);
    page.columns.push_back(std::move(c));
  }
  std::int32_t rows = in.i32();
  if (!in.ok() || rows < 0) return err(std::string(msg::kBrokenRowCount));
  std::size_t width = page.columns.size();
  // Every cell carries at least its four length bytes.
  if (width != 0 && std::size_t(rows) > in.left() / 4 / width) return err(std::string(msg::kMoreCellsThanFrame));
  page.row_count = width == 0 ? 0 : std::size_t(rows);
  page.cells.resize(page.row_count * width);
  for (auto& cell : page.cells) {
    std::int32_t n = in.i32();
    if (!in.ok()) return err(std::string(msg::kRowCutShort));
    if (n < 0) continue;
    cell.offset = static_cast<std::uint32_t>(in.position());
    cell.length = n;
    in.raw(std::size_t(n));
    if (!in.ok()) return err(std::string(msg::kCellPastFrame));
  }
  page.body = std::move(body);
  return m;
}

std::optional<std::string> set_keyspace_of(std::string_view body) {
  WireReader in(body);
  if (in.i32() != static_cast<std::int32_t>(ResultKind::SetKeyspace)) return std::nullopt;
  auto ks = in.string();
  if (!in.ok()) return std::nullopt;
  return std::string(ks);
}

std::optional<ServerError> read_error(std::string_view body) {
  WireReader in(body);
  ServerError e;
  e.code = in.i32();
  e.message = std::string(in.string());
  if (!in.ok()) return std::nullopt;
  return e;
}

std::string describe(const ServerError& e) {
  std::string_view name = msg::kAnError;
  switch (e.code) {
    case 0x0000: name = msg::kServerError; break;
    case 0x000A: name = msg::kProtocolError; break;
    case 0x0100: name = msg::kBadCredentials; break;
    case 0x1000: name = msg::kUnavailable; break;
    case 0x1001: name = msg::kOverloaded; break;
    case 0x1002: name = msg::kIsBootstrapping; break;
    case 0x1003: name = msg::kTruncateError; break;
    case 0x1100: name = msg::kWriteTimeout; break;
    case 0x1200: name = msg::kReadTimeout; break;
    case 0x1300: name = msg::kReadFailure; break;
    case 0x1400: name = msg::kFunctionFailure; break;
    case 0x1500: name = msg::kWriteFailure; break;
    case 0x2000: name = msg::kSyntaxError; break;
    case 0x2100: name = msg::kUnauthorized; break;
    case 0x2200: name = msg::kInvalid; break;
    case 0x2300: name = msg::kConfigError; break;
    case 0x2400: name = msg::kAlreadyExists; break;
    case 0x2500: name = msg::kUnprepared; break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(e.code));
  return msg::server_answered(name, code, e.message);
}

std::string rows_result_body(const std::vector<ColumnSpec>& columns,
                             const std::vector<std::vector<std::optional<std::string>>>& rows,
                             const std::optional<std::string>& paging_state) {
  WireWriter w;
  w.i32(static_cast<std::int32_t>(ResultKind::Rows));
  w.i32(paging_state ? kHasMorePages : 0);
  w.i32(static_cast<std::int32_t>(columns.size()));
  if (paging_state) w.bytes(*paging_state);
  for (const auto& c : columns) {
    w.string(c.keyspace);
    w.string(c.table);
    w.string(c.name);
    write_type(w, c.type);
  }
  w.i32(static_cast<std::int32_t>(rows.size()));
  for (const auto& r : rows)
    for (const auto& cell : r) {
      if (cell) w.bytes(std::string_view(*cell));
      else w.bytes(std::nullopt);
    }
  return w.take();
}

std::string error_body(std::int32_t code, std::string_view message) {
  WireWriter w;
  w.i32(code);
  w.string(message);
  return w.take();
}

}  // namespace qv::cql
