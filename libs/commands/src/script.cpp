#include "qv/commands/script.h"

#include <string>
#include <utility>
#include <vector>

#include "qv/commands/dispatcher.h"
#include "qv/runtime/task.h"
#include "qv/session/text_kinds.h"

namespace qv::commands {

namespace asio = boost::asio;

using session::text_keyword_case;
using session::text_kind;

CaretStatement caret_record(sqltext::CaretStatement s) {
  CaretStatement out;
  out.span = StatementSpan{s.span.start, s.span.end};
  out.class_ = session::record_class(s.statement_class);
  out.changes_schema = s.changes_schema;
  out.text = std::move(s.text);
  return out;
}

namespace {

#define QV_ARG(var, T, key) \
  auto var = c.arg<T>(key); \
  if (!var) co_return Answer::refused(var.error())

Json optional_statement(std::optional<sqltext::CaretStatement> s) {
  return s ? to_json(caret_record(std::move(*s))) : Json();
}

// Runs `job` (answering the command's JSON) on the blocking pool; a job that
// cannot be joined answers the pool's own cancelled / panicked text.
template <class F>
asio::awaitable<Answer> on_pool(rt::Runtime& runtime, F job) {
  auto done = co_await rt::run_blocking(runtime, std::move(job));
  if (!done) co_return answer_error(AppError::internal(std::string(done.error().text())));
  co_return Answer::ok(std::move(*done));
}

}  // namespace

void register_script(Dispatcher& d, rt::Runtime& runtime) {
  rt::Runtime* pool = &runtime;

  d.on_async("statement_at", [pool](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(kind, DbKind, "kind");
    QV_ARG(sql, std::string, "sql");
    QV_ARG(caret, std::uint32_t, "caret");
    auto job = [k = text_kind(*kind), text = std::move(*sql), at = *caret] {
      return optional_statement(sqltext::statement_at(k, text, at));
    };
    co_return co_await on_pool(*pool, std::move(job));
  });

  d.on_async("split_script", [pool](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(kind, DbKind, "kind");
    QV_ARG(sql, std::string, "sql");
    auto job = [k = text_kind(*kind), text = std::move(*sql)] {
      std::vector<CaretStatement> out;
      for (auto& s : sqltext::split_script(k, text)) out.push_back(caret_record(std::move(s)));
      return to_json(out);
    };
    co_return co_await on_pool(*pool, std::move(job));
  });

  d.on_async("format_sql", [pool](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(kind, DbKind, "kind");
    QV_ARG(sql, std::string, "sql");
    QV_ARG(keyword_case, KeywordCase, "keywordCase");
    auto job = [k = text_kind(*kind), text = std::move(*sql), kc = text_keyword_case(*keyword_case)] {
      auto laid = sqltext::lay_out_sql(k, text, kc);
      return laid ? Json(std::move(*laid)) : Json();
    };
    co_return co_await on_pool(*pool, std::move(job));
  });

  d.on_sync("broker_command_at", [](Call& c) -> Answer {
    auto script = c.arg<std::string>("script");
    if (!script) return Answer::refused(script.error());
    auto caret = c.arg<std::uint32_t>("caret");
    if (!caret) return Answer::refused(caret.error());
    return Answer::ok(optional_statement(sqltext::broker_command_at(*script, *caret)));
  });
}

}  // namespace qv::commands
