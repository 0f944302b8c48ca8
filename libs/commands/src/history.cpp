#include "qv/commands/history.h"

#include "qv/commands/dispatcher.h"
#include "qv/core/history.h"
#include "qv/store/history.h"
#include "qv/store/projects.h"
#include "theme_support.h"

namespace qv::commands {

using boost::asio::awaitable;

void register_history(Dispatcher& d, rt::Runtime& runtime, store::StoreHandle store) {
  rt::Runtime* rtp = &runtime;

  d.on_async("remember_statement", [rtp, store](Call& c) -> awaitable<Answer> {
    auto entry = c.arg<HistoryEntry>("entry");
    if (!entry) co_return Answer::refused(entry.error());
    auto job = [store, e = std::move(*entry)]() mutable { return store::record_history_entry(*store, std::move(e)); };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    if (!r) co_return answer_error(r.error());
    co_return Answer::ok(*r ? Json(**r) : Json());
  });

  d.on_async("settle_transaction", [rtp, store](Call& c) -> awaitable<Answer> {
    auto tx = c.arg<std::string>("txId");
    if (!tx) co_return Answer::refused(tx.error());
    auto outcome = c.arg<HistoryOutcome>("outcome");
    if (!outcome) co_return Answer::refused(outcome.error());
    auto job = [store, tx = std::move(*tx), o = *outcome] { return store::settle_history_outcomes(*store, tx, o); };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    if (!r) co_return answer_error(r.error());
    co_return Answer::ok(Json(saturate_u32(*r)));
  });

  d.on_async("clear_history", [rtp, store](Call& c) -> awaitable<Answer> {
    auto project = c.arg<std::optional<ProjectId>>("projectId");
    if (!project) co_return Answer::refused(project.error());
    std::optional<std::string> id;
    if (*project) id = (*project)->value;
    auto job = [store, id] { return store::clear_history_rows(*store, id); };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    if (!r) co_return answer_error(r.error());
    co_return Answer::ok(Json(saturate_u32(*r)));
  });

  d.on_async("history_page", [rtp, store](Call& c) -> awaitable<Answer> {
    auto filter = c.arg<HistoryFilter>("filter");
    if (!filter) co_return Answer::refused(filter.error());
    auto job = [store, f = std::move(*filter)] { return store::read_history_page(*store, f); };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    co_return answer(r);
  });
}

}  // namespace qv::commands
