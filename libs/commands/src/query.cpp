#include "qv/commands/query.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qv/driver/spare_rows.h"
#include "qv/session/chunk_json.h"
#include "qv/session/wire.h"
#include "qv/store/blocking.h"
#include "qv/store/settings_file.h"
#include "qv/commands/channels.h"
#include "qv/commands/messages.h"
#include "commit_unknown.h"

namespace qv::commands {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

#define QV_ARG(var, T, key) \
  auto var = c.arg<T>(key); \
  if (!var) co_return Answer::refused(var.error())

// The sink of execute_query and execute_node: each chunk as one JSON message
// on the window's channel, waiting (without holding a thread) while the
// window's send queue is full.
class ChannelSink final : public session::ChunkSink {
 public:
  explicit ChannelSink(std::shared_ptr<shell::Channel> ch) : ch_(std::move(ch)) {}
  session::Answer<void> send(ResultChunk chunk, rt::CancelSignal give_up) override {
    // Written once, straight into the text that becomes the frame; the
    // rows' storage then goes back to be filled by a later chunk.
    std::string message = session::chunk_json_text(chunk);
    // The window may stop reading its socket altogether: a stop then ends
    // the wait for room once its moment has passed.
    if (auto* rows = std::get_if<RowChunk>(&chunk.value)) driver::give_back_rows(std::move(rows->rows));
    for (;;) {
      if (ch_->try_send_text(message)) co_return session::Done{};
      // A chunk too large for the window's socket never goes: the call is
      // told so, and the socket's other calls and channels go on.
      if (ch_->closed() || ch_->refusal()) co_return err(channel_failure(*ch_, msg::kResultChannelPrefix));
      rt::CancelSignal writable;
      ch_->when_writable([writable] { writable.cancel(); });
      if (give_up.is_cancelled()) co_return err(AppError::cancelled());
      (void)co_await (writable.wait() || give_up.wait());
      if (give_up.is_cancelled() && !writable.is_cancelled()) co_return err(AppError::cancelled());
    }
  }
  // The window's socket closed: its page, or the page a reload put in its
  // place, has no receiver for this channel.
  void when_unreachable(std::function<void()> fn) override { ch_->on_close(std::move(fn)); }

 private:
  std::shared_ptr<shell::Channel> ch_;
};

// Ends a statement's channel when its handler leaves, before the answer goes
// out: the window releases the channel on the end marker, and a caller that
// waits for every channel to end (qv-call) would otherwise wait forever.
struct EndOnLeave {
  std::shared_ptr<shell::Channel> ch;
  ~EndOnLeave() { ch->end(); }
};

asio::awaitable<Result<session::FetchLimits, AppError>> limits_of(const SessionServices& sv) {
  auto load = [folder = sv.settings_folder](store::Store& st) { return store::load_settings(st, folder); };
  auto settings = co_await store::on_store(*sv.runtime, sv.store, std::move(load));
  if (!settings) co_return err(settings.error());
  co_return session::fetch_limits(*settings);
}

}  // namespace

void register_query(Dispatcher& d, SessionServices s) {
  auto sv = std::make_shared<SessionServices>(std::move(s));

  d.on_async("begin_query", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    auto begun = co_await session::register_query_request(sv->sessions, id->value);
    co_return answer(begun);
  });

  d.on_async("execute_query", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(session, SessionId, "sessionId");
    QV_ARG(request, RequestId, "requestId");
    QV_ARG(sql, std::string, "sql");
    QV_ARG(wanted, RowsWanted, "wanted");
    auto channel = c.channel("onChunk");
    if (!channel) co_return Answer::refused(channel.error());
    EndOnLeave ends{*channel};
    auto limits = co_await limits_of(*sv);
    if (!limits) co_return answer_error(limits.error());
    auto sink = std::make_shared<ChannelSink>(*channel);
    // Any statement may be a typed commit; the lookup is one map find.
    const auto connection = detail::connection_of(*sv->sessions, session->value);
    const bool prepares = detail::prepares_transaction(*sql);
    auto outcome = co_await session::run_statement(std::move(*sql), std::move(*wanted), sv->sessions, session->value,
                                                   request->value, sink, *limits);
    if (!outcome && connection && detail::commit_fate_unknown(outcome.error()))
      co_await detail::keep_unknown_commit_open(*sv->runtime, sv->store, *connection);
    // A prepared transaction outlives the session: the server keeps it, so
    // the next start must not settle its statements as rolled back.
    else if (outcome && connection && prepares)
      co_await detail::keep_unknown_commit_open(*sv->runtime, sv->store, *connection,
                                                "a transaction was prepared, but the history could not keep it open");
    co_return answer(outcome);
  });

  d.on_async("read_rows", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(session, SessionId, "sessionId");
    QV_ARG(request, RequestId, "requestId");
    QV_ARG(sql, std::string, "sql");
    QV_ARG(wanted, RowsWanted, "wanted");
    auto limits = co_await limits_of(*sv);
    if (!limits) co_return answer_error(limits.error());
    auto reading = co_await session::read_node_rows(sv->sessions, session->value, request->value, std::move(*sql),
                                                    std::move(*wanted), *limits);
    co_return answer(reading);
  });

  d.on_async("execute_node", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(session, SessionId, "sessionId");
    QV_ARG(request, RequestId, "requestId");
    QV_ARG(path, ObjectPath, "path");
    auto channel = c.channel("onChunk");
    if (!channel) co_return Answer::refused(channel.error());
    EndOnLeave ends{*channel};
    auto limits = co_await limits_of(*sv);
    if (!limits) co_return answer_error(limits.error());
    auto sink = std::make_shared<ChannelSink>(*channel);
    driver::StatementSource target{driver::StatementSource::Node{std::move(*path)}};
    auto outcome = co_await session::pump_results(sv->sessions, session->value, request->value, std::move(target), sink,
                                                  *limits, session::RunFacts{});
    co_return answer(outcome);
  });

  d.on_async("count_rows", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(session, SessionId, "sessionId");
    QV_ARG(request, RequestId, "requestId");
    QV_ARG(sql, std::string, "sql");
    QV_ARG(filter, std::optional<std::string>, "filter");
    auto n = co_await session::count_statement_rows(sv->sessions, session->value, request->value, std::move(*sql),
                                                    std::move(*filter));
    co_return answer(n);
  });

  d.on_async("explain_query", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(session, SessionId, "sessionId");
    QV_ARG(sql, std::string, "sql");
    QV_ARG(analyse, bool, "analyse");
    auto plan = co_await session::explain_statement(sv->sessions, session->value, std::move(*sql), *analyse);
    if (!plan) co_return answer_error(plan.error());
    co_return Answer::ok(to_json(session::to_core(*plan)));
  });

  // Raising the request's mark is a short lock, answered where the call
  // arrives: one wake-up (the pump's) for every chunk.
  d.on_async_in_place("ack_chunk", [sv](Call& c) -> Answer {
    auto request = c.arg<RequestId>("requestId");
    if (!request) return Answer::refused(request.error());
    auto seq = c.arg<std::uint32_t>("seq");
    if (!seq) return Answer::refused(seq.error());
    return answer(sv->sessions->acknowledge_chunk(request->value, *seq));
  });

  d.on_async("cancel_query", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(request, RequestId, "requestId");
    auto done = co_await session::cancel_request(sv->sessions, request->value);
    co_return answer(done);
  });

  d.on_async("wait_stopped_statement", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(request, std::optional<RequestId>, "requestId");
    std::optional<std::string> asked;
    if (*request) asked = (*request)->value;
    auto told = co_await session::wait_for_stopped_statement(sv->sessions, id->value, std::move(asked));
    if (!told) co_return answer_error(told.error());
    co_return Answer::ok(to_json(*told));
  });
}

}  // namespace qv::commands
