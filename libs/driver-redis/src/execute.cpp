// The statement's road: console lines on the console socket, split into the
// one list of arguments that the statement classes judge and this driver
// sends; one key of the tree read by its type, within fixed limits, on the
// catalogue socket; and the stream of a reply's chunks.
#include "connection.h"
#include "qv/driver-redis/messages.h"
#include "qv/driver/chunks.h"
#include "qv/core/ascii_case.h"
#include "qv/core/statement.h"
#include "qv/driver/refusal.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/redis_line.h"

namespace qv::driver::redis {

using resp3::Kind;
using resp3::Value;

namespace {

constexpr const char* kStringEnd = "65536";  // bytes 0 to 65536: one past the cell cap shows the cut
constexpr const char* kLastElement = "9999";
constexpr const char* kEntryCount = "10000";
constexpr std::size_t kSetMembers = 10000;
constexpr std::size_t kHashItems = 20000;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Pages of SSCAN or HSCAN until the cursor returns to 0 or the limit is met.
Answer<std::vector<std::string>> scan_collect(resp3::Connection& c, std::string command, const std::string& key,
                                              std::size_t limit) {
  std::vector<std::string> items;
  std::string cursor = "0";
  for (;;) {
    auto page = co_await c.command({command, key, cursor, "COUNT", "500"});
    if (!page) co_return err(query_error(page.error()));
    const Value& v = *page;
    if (v.kind != Kind::Array || v.items.size() != 2 || !v.items[0].string_text() || v.items[1].kind != Kind::Array)
      co_return err(AppError::query(unexpected_reply(command, kNotCursorAndList)));
    for (const auto& item : v.items[1].items) {
      if (!item.string_text()) co_return err(AppError::query(unexpected_reply(command, kItemNotString)));
      items.push_back(*item.string_text());
    }
    cursor = *v.items[0].string_text();
    if (cursor == "0" || items.size() >= limit) break;
  }
  if (items.size() > limit) items.resize(limit);
  co_return items;
}

// The key's type as TYPE answers it ("string", "list", ..., "none").
Answer<std::string> key_type(resp3::Connection& c, const std::string& key) {
  auto reply = co_await c.command({"TYPE", key});
  if (!reply) co_return err(query_error(reply.error()));
  co_return reply->string_text() ? *reply->string_text() : cell_text(*reply);
}

// A command's refusal of a key that holds another type than it reads.
bool of_wrong_type(const AppError& e) {
  const auto* q = std::get_if<AppError::Query>(&e.value);
  return q && q->message.starts_with("WRONGTYPE");
}

// The value of a key of the type given, within the reading's limits.
Answer<Value> read_typed(resp3::Connection& c, const std::string& key, const std::string& type) {
  if (type == "string" || type == "list" || type == "zset" || type == "stream") {
    resp3::Args args = type == "string" ? resp3::Args{"GETRANGE", key, "0", kStringEnd}
                       : type == "list" ? resp3::Args{"LRANGE", key, "0", kLastElement}
                       : type == "zset" ? resp3::Args{"ZRANGE", key, "0", kLastElement, "WITHSCORES"}
                                        : resp3::Args{"XRANGE", key, "-", "+", "COUNT", kEntryCount};
    auto r = co_await c.command(std::move(args));
    if (!r) co_return err(query_error(r.error()));
    co_return (type == "zset" || type == "stream") ? pair_up_reply(std::move(*r)) : std::move(*r);
  }
  if (type == "set" || type == "hash") {
    bool set = type == "set";
    auto items = co_await scan_collect(c, set ? "SSCAN" : "HSCAN", key, set ? kSetMembers : kHashItems);
    if (!items) co_return err(std::move(items).error());
    std::vector<Value> list;
    list.reserve(items->size());
    for (auto& s : *items) list.push_back(Value::of_bulk(std::move(s)));
    // A hash's items go two by two; an odd last item has no value to pair.
    if (!set && list.size() % 2 == 1) list.pop_back();
    co_return Value::of_list(set ? Kind::Set : Kind::Map, std::move(list));
  }
  if (type == "none") co_return Value::null();
  co_return err(AppError::internal(unread_type(type)));
}

}  // namespace

Value pair_up_reply(Value reply) {
  if (reply.kind != Kind::Array || reply.items.empty()) return reply;
  for (const auto& e : reply.items)
    if (e.kind != Kind::Array || e.items.size() != 2) return reply;
  std::vector<Value> flat;
  flat.reserve(reply.items.size() * 2);
  for (auto& e : reply.items) {
    flat.push_back(std::move(e.items[0]));
    flat.push_back(std::move(e.items[1]));
  }
  return Value::of_list(Kind::Map, std::move(flat));
}

namespace {

// A command no connection sends, refused with the reason.
std::optional<AppError> unsendable_refusal(const std::vector<std::string>& args) {
  using sqltext::Unsendable;
  switch (sqltext::unsendable(args)) {
    case Unsendable::None: return std::nullopt;
    case Unsendable::RepliesSilenced: return AppError::refused(std::string(kRepliesSilenced));
    case Unsendable::LogsOut: return AppError::refused(std::string(kLogsOut));
    case Unsendable::Closes: return AppError::refused(std::string(kCloses));
    case Unsendable::Streams: return AppError::refused(text::ascii_upper(args[0]) + std::string(kStreamsTail));
    case Unsendable::OlderProtocol: return AppError::refused(std::string(kOlderProtocol));
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::string>, AppError> split_console_line(std::string_view line) {
  auto args = sqltext::redis_arguments(line);
  if (!args) return err(AppError::query(std::string(kUnclosedQuote)));
  return std::move(*args);
}

Answer<std::unique_ptr<ResultStream>> RedisConnection::execute_query(const StatementRequest& request) {
  if (const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value))
    return run_line(request.request_id, reading_of(*sql, DbKind::Redis), request.whole_values, request.cancel);
  return read_key(request.request_id, std::get<StatementSource::Node>(request.source.value).path, request.whole_values);
}

Answer<std::unique_ptr<ResultStream>> RedisConnection::run_line(std::string request_id,
                                                                std::shared_ptr<const sqltext::ConsoleStatement> line,
                                                                bool whole, rt::CancelSignal cancel) {
  if (closed_) co_return err(connection_closed());
  std::optional<resp3::Connection> handle;
  {
    // The lock covers only the clone: a slow command never holds it.
    auto g = co_await console_.lock.lock();
    if (!g) co_return err(AppError::cancelled());
    if (!console_.connection) co_return err(connection_closed());
    {
      std::lock_guard l(facts_);
      if (console_gone_) co_return err(*console_gone_);
    }
    handle = *console_.connection;
  }
  // The very list the statement classes judged: the name already in the
  // form it is sent in, the rest as exact bytes.
  if (!line->arguments) co_return err(AppError::query(std::string(kUnclosedQuote)));
  const std::vector<std::string>& args = *line->arguments;
  if (args.empty()) co_return result_stream(ReplyTable{}, std::move(request_id), whole);
  if (auto refused = unsendable_refusal(args)) co_return err(std::move(*refused));
  const std::string name = lower_ascii(args[0]);
  // A transaction begun before the connection was marked read-only may hold
  // writes the server has queued: EXEC would run them. DISCARD still lets
  // them go.
  const bool ends = name == "exec" || name == "discard";
  if (name == "exec" && marked_read_only_ && queued_write_)
    co_return err(AppError::refused(std::string(kReadOnlyRefusal)));
  // Counted before it is sent, so that a reply lost to a cancel still counts;
  // a line the server would not queue makes it abort the EXEC anyway.
  if (in_multi_ && !ends && name != "multi" && line->statement_class != sqltext::StatementClass::Read)
    queued_write_ = true;
  // A command the server blocks on waits as long as it asks; every other
  // has the response time-out.
  Result<Value, AppError> reply = err(AppError::cancelled());
  if (auto wait = co_await wait_of(args)) {
    reply = co_await blocked_reply(*handle, args, *wait, std::move(cancel));
  } else {
    auto plain = co_await handle->command(args);
    if (plain) reply = std::move(*plain);
    else reply = err(query_error(plain.error()));
  }
  if (!reply) co_return err(std::move(reply).error());
  follow_database(name, args, *reply);
  if (name == "multi") {
    if (const std::string* ok = reply->string_text(); ok && reply->kind != Kind::Error && *ok == "OK") {
      in_multi_ = true;
      queued_write_ = false;
    }
  } else if (ends) {
    // Each ends the transaction, an EXEC the server aborts included.
    in_multi_ = false;
    queued_write_ = false;
  }
  co_return result_stream(reply_table(std::move(*reply)), std::move(request_id), whole);
}

void RedisConnection::follow_database(const std::string& name, const std::vector<std::string>& args,
                                      const Value& reply) {
  auto is = [&](const Value& v, std::string_view word) {
    const std::string* t = v.string_text();
    return v.kind != Kind::Error && t && *t == word;
  };
  std::lock_guard l(facts_);
  if (name == "multi") {
    queued_lines_ = 0;
    queued_selects_.clear();
    return;
  }
  if (name == "exec" || name == "discard") {
    // EXEC answers each queued line in its place; an aborted one answers
    // no list, and nothing in it ran.
    if (name == "exec" && reply.kind == Kind::Array)
      for (const auto& [at, db] : queued_selects_)
        if (at < reply.items.size() && is(reply.items[at], "OK")) console_database_ = db;
    queued_lines_ = 0;
    queued_selects_.clear();
    return;
  }
  const bool queued = in_multi_ && is(reply, "QUEUED");
  if (name == "select" && args.size() == 2) {
    if (auto db = database_of_segment("db" + args[1])) {
      if (queued) queued_selects_.emplace_back(queued_lines_, *db);
      else if (is(reply, "OK")) console_database_ = *db;
    }
  }
  if (queued) ++queued_lines_;
}

Answer<std::unique_ptr<ResultStream>> RedisConnection::read_key(std::string request_id, ObjectPath path, bool whole) {
  auto g = co_await lock_catalogue();
  if (!g) co_return err(std::move(g).error());
  const auto& segs = path.value;
  std::optional<std::int64_t> db = segs.size() == 2 ? database_of_segment(segs[0]) : std::nullopt;
  std::optional<std::string> key = db ? key_from_segment(segs[1]) : std::nullopt;
  if (!db || !key) co_return err(AppError::internal(std::string(kPathShape)));
  resp3::Connection c = *catalogue_.connection;

  auto selected = co_await c.command({"SELECT", std::to_string(*db)});
  if (!selected) co_return err(query_error(selected.error()));
  // TYPE and the reading are two commands, and another client may change
  // the key between them: the reading would then be empty (a key gone) or
  // refused as of the wrong type. So the type is asked again after the
  // value, and a reading stands only when both answers agree; else the key
  // is read once more by its new type, and a key that changes again is said
  // to have changed rather than shown in a shape it no longer has.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto type = co_await key_type(c, *key);
    if (!type) co_return err(std::move(type).error());
    if (key_typed_) key_typed_(*key);
    auto value = co_await read_typed(c, *key, *type);
    if (!value && !of_wrong_type(value.error())) co_return err(std::move(value).error());
    auto again = co_await key_type(c, *key);
    if (!again) co_return err(std::move(again).error());
    if (value && *again == *type) {
      g->unlock();
      co_return result_stream(reply_table(std::move(*value)), std::move(request_id), whole);
    }
  }
  co_return err(AppError::query(std::string(kKeyKeptChanging)));
}

namespace {

// The whole reply is in memory before the stream exists: it holds no
// connection and no lock, and dropping it part-way needs no work.
class TableStream final : public ResultStream {
 public:
  TableStream(ReplyTable table, std::string request_id, bool whole)
      : rows_(std::move(table.rows)),
        builder_(std::move(request_id), std::move(table.columns),
                 whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit)) {}

  boost::asio::awaitable<std::optional<Result<ResultItem, AppError>>> next() override {
    if (ended_) co_return std::nullopt;
    while (next_row_ < rows_.size() && !builder_.full()) {
      // The row's texts move into the chunk.
      for (auto& c : rows_[next_row_]) {
        if (c) builder_.add_owned_cell(std::move(*c));
        else builder_.add_cell(std::nullopt);
      }
      builder_.end_row();
      rows_[next_row_].clear();
      ++next_row_;
    }
    if (builder_.rows() > 0) co_return Result<ResultItem, AppError>(ResultItem(builder_.take()));
    ended_ = true;
    co_return Result<ResultItem, AppError>(ResultItem(EndItem{}));
  }

 private:
  std::vector<Row> rows_;
  std::size_t next_row_ = 0;
  ChunkBuilder builder_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ResultStream> result_stream(ReplyTable table, std::string request_id, bool whole_values) {
  return std::make_unique<TableStream>(std::move(table), std::move(request_id), whole_values);
}

}  // namespace qv::driver::redis
