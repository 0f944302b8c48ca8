// Statements: a worker of the blocking pool takes the connection's lock,
// runs the text once, reads its first result set a row at a time (binary
// columns as bytes, shown as "\x" and hexadecimal digits as the other kinds
// show bytes, every other column as text) and hands chunks of 500 rows over a
// queue of four items. A cancel is seen before each fetch; no call into the
// driver is ever interrupted.
#include <boost/asio/post.hpp>

#include <vector>

#include "connection.h"
#include "qv/driver/chunks.h"
#include "qv/driver/hex_text.h"
#include "qv/driver/item_stream.h"
#include "qv/driver/sql_names.h"
#include "qv/runtime/channel.h"
#include "messages.h"

namespace qv::driver::odbc {

namespace {

using Item = StreamItem;

struct StatementArgs {
  std::shared_ptr<SharedConnection> shared;
  std::shared_ptr<ItemChannel> ch;
  std::string sql;
  std::string request_id;
  rt::CancelSignal cancel;
  bool whole = false;
};

struct Stmt {
  SQLHSTMT h = SQL_NULL_HSTMT;
  ~Stmt() {
    if (h) api().SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

AppError stmt_error(SQLHSTMT h, std::string_view function) {
  return query_error_from_odbc(failure_of(SQL_HANDLE_STMT, h, function));
}

Result<SQLLEN, AppError> numeric_attribute(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field) {
  SQLLEN v = 0;
  if (!succeeded(api().SQLColAttributeW(h, col, field, nullptr, 0, nullptr, &v)))
    return err(stmt_error(h, "SQLColAttribute"));
  return v;
}

Result<std::string, AppError> column_name(SQLHSTMT h, SQLUSMALLINT col) {
  std::vector<SQLWCHAR> buf(1024);
  for (;;) {
    SQLSMALLINT bytes = 0;
    SQLRETURN r = api().SQLColAttributeW(h, col, SQL_DESC_NAME, buf.data(),
                                         static_cast<SQLSMALLINT>(buf.size() * sizeof(SQLWCHAR)), &bytes, nullptr);
    if (!succeeded(r)) return err(stmt_error(h, "SQLColAttribute"));
    std::size_t units = bytes < 0 ? 0 : static_cast<std::size_t>(bytes) / sizeof(SQLWCHAR);
    if (units < buf.size()) return from_utf16(buf.data(), units);
    buf.resize(units + 1);
  }
}

bool binary_type(SQLLEN type) { return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY; }
bool character_type(SQLLEN type) {
  return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
         type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

Result<ColumnMeta, AppError> describe_column(SQLHSTMT h, SQLUSMALLINT col) {
  auto type = numeric_attribute(h, col, SQL_DESC_CONCISE_TYPE);
  if (!type) return err(std::move(type.error()));
  if (character_type(*type)) {
    // The two types agree for every type but dates and intervals; SQLite's
    // driver calls a blob column's concise type a character one and says
    // what it is in the other, as SQLDescribeCol does. A driver that does not
    // answer keeps the concise type.
    SQLLEN verbose = 0;
    if (succeeded(api().SQLColAttributeW(h, col, SQL_DESC_TYPE, nullptr, 0, nullptr, &verbose)) && binary_type(verbose))
      type = verbose;
  }
  ColumnMeta m;
  m.type_oid = 0;
  auto sized = [&](const char* name, SQLUSMALLINT field) -> Result<std::string, AppError> {
    auto n = numeric_attribute(h, col, field);
    if (!n) return err(std::move(n.error()));
    if (*n <= 0) return std::string(name);
    return std::string(name) + "(" + std::to_string(*n) + ")";
  };
  auto precise = [&](const char* name, bool with_scale, bool small) -> Result<std::string, AppError> {
    auto p = numeric_attribute(h, col, SQL_DESC_PRECISION);
    if (!p) return err(std::move(p.error()));
    std::string s =
        std::string(name) + "(" +
        (small ? std::to_string(static_cast<std::int16_t>(*p)) : std::to_string(static_cast<std::uint64_t>(*p)));
    if (with_scale) {
      auto sc = numeric_attribute(h, col, SQL_DESC_SCALE);
      if (!sc) return err(std::move(sc.error()));
      s += "," + std::to_string(static_cast<std::int16_t>(*sc));
    }
    return s + ")";
  };
  Result<std::string, AppError> name = std::string();
  ValueClass cls = ValueClass::Other;
  switch (*type) {
    case SQL_UNKNOWN_TYPE: name = std::string("Unknown"); break;
    case SQL_CHAR:
      name = sized("Char", SQL_DESC_DISPLAY_SIZE);
      cls = ValueClass::Text;
      break;
    case SQL_NUMERIC:
      name = precise("Numeric", true, false);
      cls = ValueClass::Number;
      break;
    case SQL_DECIMAL:
      name = precise("Decimal", true, false);
      cls = ValueClass::Number;
      break;
    case SQL_INTEGER:
      name = std::string("Integer");
      cls = ValueClass::Number;
      break;
    case SQL_SMALLINT:
      name = std::string("SmallInt");
      cls = ValueClass::Number;
      break;
    case SQL_FLOAT:
      name = precise("Float", false, false);
      cls = ValueClass::Number;
      break;
    case SQL_REAL:
      name = std::string("Real");
      cls = ValueClass::Number;
      break;
    case SQL_DOUBLE:
      name = std::string("Double");
      cls = ValueClass::Number;
      break;
    case SQL_VARCHAR:
      name = sized("Varchar", SQL_DESC_DISPLAY_SIZE);
      cls = ValueClass::Text;
      break;
    case SQL_TYPE_DATE:
      name = std::string("Date");
      cls = ValueClass::Temporal;
      break;
    case SQL_TYPE_TIME:
      name = precise("Time", false, true);
      cls = ValueClass::Temporal;
      break;
    case SQL_TYPE_TIMESTAMP:
      name = precise("Timestamp", false, true);
      cls = ValueClass::Temporal;
      break;
    case SQL_LONGVARCHAR:
      name = sized("LongVarchar", SQL_DESC_DISPLAY_SIZE);
      cls = ValueClass::Text;
      break;
    case SQL_BINARY:
      name = sized("Binary", SQL_DESC_OCTET_LENGTH);
      cls = ValueClass::Binary;
      break;
    case SQL_VARBINARY:
      name = sized("Varbinary", SQL_DESC_OCTET_LENGTH);
      cls = ValueClass::Binary;
      break;
    case SQL_LONGVARBINARY:
      name = sized("LongVarbinary", SQL_DESC_OCTET_LENGTH);
      cls = ValueClass::Binary;
      break;
    case SQL_BIGINT:
      name = std::string("BigInt");
      cls = ValueClass::Number;
      break;
    case SQL_TINYINT:
      name = std::string("TinyInt");
      cls = ValueClass::Number;
      break;
    case SQL_BIT:
      name = std::string("Bit");
      cls = ValueClass::Boolean;
      break;
    case SQL_WCHAR:
      name = sized("WChar", SQL_DESC_DISPLAY_SIZE);
      cls = ValueClass::Text;
      break;
    case SQL_WVARCHAR:
      name = sized("WVarchar", SQL_DESC_DISPLAY_SIZE);
      cls = ValueClass::Text;
      break;
    case SQL_WLONGVARCHAR:
      name = sized("WLongVarchar", SQL_DESC_DISPLAY_SIZE);
      cls = ValueClass::Text;
      break;
    default: {
      // Some drivers answer the name of such a column only once it has been
      // described in full.
      SQLWCHAR ignored[256];
      SQLSMALLINT len = 0, data_type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!succeeded(api().SQLDescribeColW(h, col, ignored, 256, &len, &data_type, &size, &digits, &nullable)))
        return err(stmt_error(h, "SQLDescribeCol"));
      name = "Other(" + std::to_string(static_cast<std::int16_t>(*type)) + ")";
    }
  }
  if (!name) return err(std::move(name.error()));
  m.type_name = std::move(*name);
  m.class_ = cls;
  auto n = column_name(h, col);
  if (!n) return err(std::move(n.error()));
  m.name = std::move(*n);
  return m;
}

// Reads one cell whole into `out`; false for SQL NULL.
Result<bool, AppError> read_cell(SQLHSTMT h, SQLUSMALLINT col, std::vector<SQLWCHAR>& buf, std::u16string& acc) {
  acc.clear();
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN r =
        api().SQLGetData(h, col, SQL_C_WCHAR, buf.data(), static_cast<SQLLEN>(buf.size() * sizeof(SQLWCHAR)), &ind);
    if (r == SQL_NO_DATA) return true;
    if (!succeeded(r)) return err(stmt_error(h, "SQLGetData"));
    if (ind == SQL_NULL_DATA) return false;
    std::size_t room = buf.size() - 1;  // one unit goes to the terminator
    bool more =
        r == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) / sizeof(SQLWCHAR) > room);
    if (!more) {
      std::size_t units = static_cast<std::size_t>(ind) / sizeof(SQLWCHAR);
      acc.append(reinterpret_cast<const char16_t*>(buf.data()), std::min(units, room));
      return true;
    }
    acc.append(reinterpret_cast<const char16_t*>(buf.data()), room);
    std::size_t want =
        ind == SQL_NO_TOTAL ? buf.size() * 2 : static_cast<std::size_t>(ind) / sizeof(SQLWCHAR) - room + 1;
    if (want > buf.size()) buf.resize(want);
  }
}

// Reads one binary cell whole into `out` as its bytes; false for SQL NULL.
// Read as text, a driver hands over what its own conversion makes of the
// bytes: MariaDB's stops at the first zero byte or fails the statement.
Result<bool, AppError> read_bytes(SQLHSTMT h, SQLUSMALLINT col, std::vector<char>& buf, std::string& out) {
  out.clear();
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN r = api().SQLGetData(h, col, SQL_C_BINARY, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
    if (r == SQL_NO_DATA) return true;
    if (!succeeded(r)) return err(stmt_error(h, "SQLGetData"));
    if (ind == SQL_NULL_DATA) return false;
    bool more = r == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) > buf.size());
    if (!more) {
      out.append(buf.data(), std::min(static_cast<std::size_t>(ind), buf.size()));
      return true;
    }
    out.append(buf.data(), buf.size());
    std::size_t want = ind == SQL_NO_TOTAL ? buf.size() * 2 : static_cast<std::size_t>(ind) - buf.size();
    if (want > buf.size()) buf.resize(want);
  }
}

// What ends a statement's stream: its end or its error, or nothing when the
// reader dropped the stream. It is sent only once the statement's handle is
// freed and the connection's lock let go.
using LastItem = std::optional<Item>;

// Reads the open result set into the queue; nothing when it was read
// through, else what ends the stream.
std::optional<LastItem> read_result_set(SQLHSTMT h, SQLSMALLINT width, StatementArgs& a) {
  auto send = [&](Item e) { return static_cast<bool>(a.ch->send_blocking(std::move(e))); };
  struct CloseCursor {
    SQLHSTMT h;
    ~CloseCursor() { api().SQLCloseCursor(h); }
  } closer{h};
  std::vector<ColumnMeta> columns;
  std::vector<bool> binary;
  for (SQLSMALLINT c = 1; c <= width; ++c) {
    auto m = describe_column(h, static_cast<SQLUSMALLINT>(c));
    if (!m) return LastItem(err(std::move(m.error())));
    binary.push_back(m->class_ == ValueClass::Binary);
    columns.push_back(std::move(*m));
  }
  std::optional<std::size_t> limit;
  if (!a.whole) limit = kDisplayLimit;
  ChunkBuilder chunk(a.request_id, std::move(columns), limit);
  std::vector<SQLWCHAR> buf(4096);
  std::u16string acc;
  std::vector<char> byte_buf(8192);
  std::string bytes, hex;
  for (;;) {
    if (a.cancel.is_cancelled()) return LastItem(err(AppError::cancelled()));
    SQLRETURN r = api().SQLFetch(h);
    if (r == SQL_NO_DATA) break;
    if (!succeeded(r)) return LastItem(err(stmt_error(h, "SQLFetch")));
    for (SQLSMALLINT c = 1; c <= width; ++c) {
      const auto col = static_cast<SQLUSMALLINT>(c);
      if (binary[static_cast<std::size_t>(c - 1)]) {
        // The bytes count as themselves toward the byte limit, and a cut
        // one reports its length in bytes.
        auto got = read_bytes(h, col, byte_buf, bytes);
        if (!got) return LastItem(err(std::move(got.error())));
        if (!*got) {
          chunk.add_cell(std::nullopt);
          continue;
        }
        hex.assign("\\x");
        append_hex(hex, bytes, HexCase::Lower);
        chunk.add_cell(hex, true, bytes.size());
        continue;
      }
      auto got = read_cell(h, col, buf, acc);
      if (!got) return LastItem(err(std::move(got.error())));
      if (*got) chunk.add_owned_cell(from_utf16(reinterpret_cast<const SQLWCHAR*>(acc.data()), acc.size()));
      else chunk.add_cell(std::nullopt);
    }
    chunk.end_row();
    if (chunk.full() && !send(ResultItem(chunk.take()))) return LastItem();
  }
  // A result always ends with a chunk, empty when the rows were a multiple of 500.
  if (!send(ResultItem(chunk.take()))) return LastItem();
  return std::nullopt;
}

// Runs the statement, queueing its chunks, and answers what ends its stream;
// the handle and the lock go on return, before that is sent.
LastItem run_statement(StatementArgs& a) {
  std::lock_guard held(a.shared->lock());
  SpeakingTo speaking(a.shared->facts());
  if (a.cancel.is_cancelled()) return Item(err(AppError::cancelled()));
  Stmt s;
  SQLHDBC dbc = a.shared->dbc();
  if (!succeeded(api().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s.h))) {
    s.h = SQL_NULL_HSTMT;
    return Item(err(query_error_from_odbc(failure_of(SQL_HANDLE_DBC, dbc, "SQLAllocHandle"))));
  }
  std::u16string wide = to_utf16(a.sql);
  if (wide.size() > static_cast<std::size_t>(std::numeric_limits<SQLINTEGER>::max()))
    return Item(err(AppError::query(std::string(msg::kStatementTooLongHand))));
  if (!succeeded(api().SQLFreeStmt(s.h, SQL_RESET_PARAMS))) return Item(err(stmt_error(s.h, "SQLFreeStmt")));
  if (!succeeded(api().SQLSetStmtAttrW(s.h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0))) {
    Failure f = failure_of(SQL_HANDLE_STMT, s.h, "SQLSetStmtAttr");
    // Drivers that know no parameter sets run the statement once all the same.
    if (!f.state || *f.state != "HY092") return Item(err(query_error_from_odbc(f)));
  }
  SQLRETURN r =
      api().SQLExecDirectW(s.h, reinterpret_cast<SQLWCHAR*>(wide.data()), static_cast<SQLINTEGER>(wide.size()));
  if (!succeeded(r) && r != SQL_NO_DATA) return Item(err(stmt_error(s.h, "SQLExecDirect")));
  SQLSMALLINT width = 0;
  if (!succeeded(api().SQLNumResultCols(s.h, &width))) return Item(err(stmt_error(s.h, "SQLNumResultCols")));
  if (width > 0) {
    if (auto stopped = read_result_set(s.h, width, a)) return std::move(*stopped);
  }
  EndItem end;
  SQLLEN count = -1;
  if (succeeded(api().SQLRowCount(s.h, &count)) && count >= 0) end.affected = static_cast<std::uint64_t>(count);
  return Item(ResultItem(end));
}

}  // namespace

Answer<std::unique_ptr<ResultStream>> OdbcConnection::execute_query(const StatementRequest& request) {
  auto shared = share();
  if (closed_ || !shared) co_return err(AppError::connection(std::string(msg::kConnectionClosed), false));
  std::string text;
  if (const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value)) {
    text = sql->text;
  } else {
    // A relation asked for by its path (a bookmark, a diagram's table) is
    // read as the tree's node names it.
    const auto& path = std::get<StatementSource::Node>(request.source.value).path.value;
    if (path.size() != 3 || path[2].empty())
      co_return std::unique_ptr<ResultStream>(error_stream(AppError::refused(std::string(msg::kNoRowsAtPath))));
    text = "select * from " + quote_three_part_name(path[0], path[1], path[2], shared->facts().identifier_quote);
  }
  auto ch = std::make_shared<ItemChannel>(kQueueItems);
  StatementArgs args{std::move(shared), ch, std::move(text), request.request_id, request.cancel, request.whole_values};
  // Nobody waits for the worker: it reports only through the queue, and a
  // dropped stream stops it at its next send.
  boost::asio::post(rt_.statement_executor(), [args = std::move(args)]() mutable {
    auto ch = args.ch;
    LastItem last;
    try {
      last = run_statement(args);
    } catch (const std::exception& e) {
      last = Item(err(AppError::internal(std::string(msg::kStatementWorkerFailed) + ": " + e.what())));
    } catch (...) {
      last = Item(err(AppError::internal(std::string(msg::kStatementWorkerFailed))));
    }
    // The handle's share goes before the stream ends, so a caller who saw
    // the end and closes the connection disconnects it at once.
    args.shared.reset();
    if (last) (void)ch->send_blocking(std::move(*last));
    ch->close();
  });
  co_return std::unique_ptr<ResultStream>(channel_stream(std::move(ch)));
}

}  // namespace qv::driver::odbc
