#include "qv/commands/copy.h"

#include "qv/commands/channels.h"
#include "qv/commands/load_road.h"
#include "qv/shell/command_sink.h"
#include "request_guards.h"

namespace qv::commands {

namespace asio = boost::asio;

session::Answer<CopyReport> run_copy(session::Registry sessions, CopyCall call, transfer::CopyProgressFn progress,
                                     std::uint64_t read_bytes) {
  RequestEnder ender(sessions, call.request);
  const std::string& source = call.ask.source.value;
  const std::string& target = call.ask.target.value;

  auto reads = sessions->session_has_duty(source, Duty::Dump);
  if (!reads) co_return err(reads.error());
  if (!*reads) co_return err(AppError::refused(std::string(kCopyCannotRead)));
  auto writes = sessions->session_has_duty(target, Duty::Load);
  if (!writes) co_return err(writes.error());
  if (!*writes) co_return err(AppError::refused(std::string(kCopyCannotWrite)));
  // Also when the copy stays on one session: its one statement writes.
  auto guarded = co_await guard_before_writing(sessions, target, cancel_of(sessions, call.request));
  if (!guarded) co_return err(guarded.error());

  auto claim = sessions->claim_request(call.request);
  if (!claim) co_return err(claim.error());
  transfer::RelationCopy copy{call.request, source, target, std::move(call.ask.from), std::move(call.ask.into)};
  auto report =
      co_await transfer::transfer_relation(sessions, std::move(copy), claim->cancel, std::move(progress), read_bytes);
  if (auto removed = sessions->remove_request(call.request); !removed) co_return err(removed.error());
  co_return report;
}

void register_copy(Dispatcher& d, session::Registry sessions) {
  d.on_async("copy_relation", [sessions](Call& c) -> asio::awaitable<Answer> {
    auto request = c.arg<RequestId>("requestId");
    if (!request) co_return Answer::refused(request.error());
    auto ask = c.arg<CopyRequest>("ask");
    if (!ask) co_return Answer::refused(ask.error());
    auto channel = c.channel("onProgress");
    if (!channel) co_return Answer::refused(channel.error());
    ChannelEnder ends{*channel};
    auto send = [ch = *channel](std::uint64_t rows) { send_copy_progress(*ch, CopyProgress{rows}); };
    auto report = co_await run_copy(sessions, CopyCall{request->value, std::move(*ask)}, send);
    co_return answer(report);
  });
}

}  // namespace qv::commands
