// Statements: the query supervisor takes the connection's lock and runs the
// query task on the blocking pool, which prepares and runs the statement,
// streams a select's rows in chunks (500 rows, or the shared builder's
// bound in bytes) over a channel of four items,
// and then commits as the statement's first words say. A cancel breaks the
// client call the statement is inside.
#include <boost/asio/post.hpp>

#include "connection.h"
#include "qv/core/text_util.h"
#include "qv/driver/chunks.h"
#include "qv/driver/item_stream.h"

namespace qv::driver::oracle {

// ---- the transaction word rule ---------------------------------------------------------------

namespace {

// The first `most` words of the text, split at Unicode white space.
std::vector<std::string> first_words(std::string_view s, std::size_t most) {
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  while (i < s.size() && words.size() < most) {
    std::size_t at = i;
    char32_t c = text::next_scalar(s, i);
    if (text::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
      continue;
    }
    word.append(s.substr(at, i - at));
  }
  if (!word.empty() && words.size() < most) words.push_back(std::move(word));
  for (auto& w : words)
    for (auto& ch : w) ch = text::ascii_lower(ch);
  return words;
}

}  // namespace

WordEffect transaction_words(std::string_view sql) {
  auto words = first_words(sql, 2);
  std::string_view first = words.empty() ? std::string_view() : std::string_view(words[0]);
  std::string_view second = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
  if (first == "commit") return {WordEffect::Flag::Cleared, false};
  if (first == "rollback" && second != "to") return {WordEffect::Flag::Cleared, false};
  if (first == "set" && second == "transaction") return {WordEffect::Flag::Set, false};
  return {WordEffect::Flag::Unchanged, true};
}

namespace {

constexpr std::string_view kByPath =
    "this driver reads a node's rows from the statement its catalog names for it, and was asked for one by path "
    "instead; a caller that reached this asked without looking";

struct QueryArgs {
  std::shared_ptr<OracleHolder> holder;
  std::shared_ptr<ItemChannel> ch;
  std::string sql;
  std::string request_id;
  rt::CancelSignal cancel;
  bool whole = false;
  std::uint64_t statement = 0;
};

// Makes one client call of the statement, with the break allowed while it
// runs. An ORA-01013 that this statement did not ask for is the owed end of
// an earlier statement's break: the call is made once more.
template <class F>
auto in_call(QueryArgs& a, F call) -> decltype(call()) {
  using R = decltype(call());
  auto cancelled_here = [] {
    return R(err(ClientError::oracle(1013, "ORA-01013: user requested cancel of current operation")));
  };
  if (!a.holder->enter_call(a.statement, a.cancel)) return cancelled_here();
  auto r = call();
  auto is_break = [](const R& x) {
    return !x && x.error().kind == ClientError::Kind::Oracle && x.error().code == 1013;
  };
  if (is_break(r) && a.holder->break_owed.exchange(false) && !a.cancel.is_cancelled()) r = call();
  if (is_break(r)) a.holder->break_owed = false;
  a.holder->leave_call();
  return r;
}

enum class Streamed { Finished, ReceiverGone };

Result<Streamed, AppError> stream_rows(QueryArgs& a, Statement& stmt) {
  // Made at the first row with the columns the client describes then, so a
  // result without rows gives one chunk without them.
  std::optional<ChunkBuilder> chunk;
  const std::optional<std::size_t> limit = a.whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit);
  std::vector<ColumnInfo> info;
  auto send = [&](ChunkItem item) { return a.ch->send_blocking(StreamItem(ResultItem(std::move(item)))).ok(); };
  for (;;) {
    auto row = in_call(a, [&] { return stmt.fetch(); });
    if (!row) return err(client_error_to_app_error(row.error()));
    if (!*row) {
      ChunkItem last;
      if (chunk) last = chunk->take();
      else last.chunk.request_id = RequestId{a.request_id};
      return send(std::move(last)) ? Streamed::Finished : Streamed::ReceiverGone;
    }
    if (!chunk) {
      auto got = in_call(a, [&] { return stmt.query_info(); });
      if (!got) return err(client_error_to_app_error(got.error()));
      info = std::move(*got);
      std::vector<ColumnMeta> columns;
      for (const auto& c : info) {
        ColumnMeta m;
        m.name = c.name;
        m.type_name = type_name_of(c);
        m.type_oid = 0;
        m.class_ = class_of(c.type);
        columns.push_back(std::move(m));
      }
      chunk.emplace(a.request_id, std::move(columns), limit, kFetchRows);
    }
    const auto& values = **row;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].is_null() || i >= info.size()) {
        chunk->add_cell(std::nullopt);
        continue;
      }
      auto text = value_text(info[i], values[i]);
      if (!text) {
        chunk->discard();
        return err(client_error_to_app_error(text.error()));
      }
      chunk->add_owned_cell(std::move(*text));
    }
    chunk->end_row();
    if (chunk->full() && !send(chunk->take())) return Streamed::ReceiverGone;
  }
}

// The query task: answers the affected-row count or the statement's error.
Result<std::optional<std::uint64_t>, AppError> query_task(QueryArgs& a) {
  a.holder->settle_left_over();
  if (a.cancel.is_cancelled()) return err(AppError::cancelled());
  Connection& conn = *a.holder->client;
  auto prepared = in_call(a, [&] { return conn.prepare(a.sql); });
  if (!prepared) return err(client_error_to_app_error(prepared.error()));
  Statement& stmt = **prepared;
  bool query = stmt.type() == StatementType::Select;
  if (auto f = stmt.set_fetch_array_size(kFetchRows); !f) return err(client_error_to_app_error(f.error()));
  if (auto ran = in_call(a, [&] { return stmt.execute(); }); !ran) return err(client_error_to_app_error(ran.error()));
  std::optional<std::uint64_t> affected;
  if (query) {
    auto streamed = stream_rows(a, stmt);
    if (!streamed) return err(std::move(streamed.error()));
  } else {
    auto count = stmt.row_count();
    if (!count) return err(client_error_to_app_error(count.error()));
    affected = *count;
  }
  prepared->reset();
  WordEffect words = transaction_words(a.sql);
  if (words.flag == WordEffect::Flag::Cleared) a.holder->explicit_tx = false;
  if (words.flag == WordEffect::Flag::Set) a.holder->explicit_tx = true;
  if (words.commit_when_clear && !a.holder->explicit_tx) {
    // The commit is this statement's own last call: a cancel raised before
    // it still leaves the statement's work uncommitted.
    auto c = in_call(a, [&] { return conn.commit(); });
    if (!c) return err(client_error_to_app_error(c.error()));
  }
  return affected;
}

boost::asio::awaitable<void> supervise(rt::Runtime& rt, QueryArgs a) {
  auto ch = a.ch;
  {
    StreamItem last = err(task_failure("query", rt::task_cancelled_text));
    auto guard = co_await a.holder->lock.lock();
    if (guard) {
      a.statement = ++a.holder->statements;
      // The watcher: a break is asked on the blocking pool, and only reaches
      // a call that this statement is inside.
      auto watch = a.cancel.on_cancel([&rt, weak = std::weak_ptr<OracleHolder>(a.holder), statement = a.statement] {
        boost::asio::post(rt.blocking_executor(), [weak, statement] {
          if (auto h = weak.lock()) h->break_if_running(statement);
        });
      });
      auto job = [a]() mutable { return query_task(a); };
      // The task waits on the consumer while it holds its thread.
      auto done = co_await rt::run_statement_blocking(rt, std::move(job));
      watch.reset();
      if (!done) last = err(task_failure("query", done.error().text()));
      else if (!*done) last = err(std::move(done->error()));
      else last = ResultItem(EndItem{**done});
    }
    // The lock is held until the last item is in the channel.
    (void)co_await ch->send(std::move(last));
  }
  ch->close();
}

}  // namespace

Answer<std::unique_ptr<ResultStream>> OracleConnection::execute_query(const StatementRequest& request) {
  auto h = open_holder();
  if (!h) co_return err(AppError::connection(std::string(kClosed), false));
  const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
  if (!sql) co_return std::unique_ptr<ResultStream>(error_stream(AppError::internal(std::string(kByPath))));
  auto ch = std::make_shared<ItemChannel>(kChannelItems);
  QueryArgs args{std::move(h), ch, sql->text, request.request_id, request.cancel, request.whole_values, 0};
  rt::spawn(rt_, supervise(rt_, std::move(args)));
  co_return std::unique_ptr<ResultStream>(channel_stream(std::move(ch)));
}

}  // namespace qv::driver::oracle
