#include "qv/commands/channels.h"

#include "qv/session/chunk_json.h"
#include "qv/shell/command_sink.h"
#include "qv/commands/messages.h"

namespace qv::commands {

namespace {

template <class T>
void send_or_drop(shell::Channel& channel, const T& record) {
  if (channel.closed()) return;
  channel.send(to_json(record));
}

}  // namespace

AppError channel_failure(const shell::Channel& channel, std::string_view prefix) {
  auto why = channel.refusal();
  return AppError::internal(std::string(prefix) + (why ? *why : std::string(broker_text::kWindowChannelClosed)));
}

Result<void, AppError> send_result_chunk(shell::Channel& channel, const ResultChunk& chunk) {
  if (channel.closed() || !channel.send(session::chunk_json(chunk)))
    return err(channel_failure(channel, msg::kResultChannelPrefix));
  return {};
}

Result<void, AppError> send_feed_chunk(shell::Channel& channel, const FeedChunk& chunk) {
  if (channel.closed() || !channel.send(to_json(chunk)))
    return err(channel_failure(channel, broker_text::kFeedChannelPrefix));
  return {};
}

void send_dump_progress(shell::Channel& channel, const DumpProgress& progress) { send_or_drop(channel, progress); }
void send_export_progress(shell::Channel& channel, const ExportProgress& progress) { send_or_drop(channel, progress); }
void send_copy_progress(shell::Channel& channel, const CopyProgress& progress) { send_or_drop(channel, progress); }
void send_load_progress(shell::Channel& channel, const LoadProgress& progress) { send_or_drop(channel, progress); }

}  // namespace qv::commands
