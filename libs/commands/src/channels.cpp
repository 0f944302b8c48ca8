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

Result<void, AppError> send_result_chunk(shell::Channel& channel, const ResultChunk& chunk) {
  if (channel.closed() || !channel.send(session::chunk_json(chunk)))
    return err(
        AppError::internal(std::string(msg::kResultChannelPrefix) + std::string(broker_text::kWindowChannelClosed)));
  return {};
}

Result<void, AppError> send_feed_chunk(shell::Channel& channel, const FeedChunk& chunk) {
  if (channel.closed() || !channel.send(to_json(chunk)))
    return err(AppError::internal(std::string(broker_text::kFeedChannelPrefix) +
                                  std::string(broker_text::kWindowChannelClosed)));
  return {};
}

void send_dump_progress(shell::Channel& channel, const DumpProgress& progress) { send_or_drop(channel, progress); }
void send_export_progress(shell::Channel& channel, const ExportProgress& progress) { send_or_drop(channel, progress); }
void send_copy_progress(shell::Channel& channel, const CopyProgress& progress) { send_or_drop(channel, progress); }
void send_load_progress(shell::Channel& channel, const LoadProgress& progress) { send_or_drop(channel, progress); }

}  // namespace qv::commands
