// Writers of the messages that travel on a request's own channel: result
// chunks and feed chunks (a refused send is the caller's error) and progress
// records (a tick that cannot be delivered is dropped without a word).
#pragma once

#include "qv/commands/records.h"
#include "qv/core/error.h"
#include "qv/core/export_report.h"
#include "qv/core/feed.h"
#include "qv/core/query.h"
#include "qv/core/result.h"

#include <string_view>

namespace qv::shell {
class Channel;
}

namespace qv::commands {

// Why a channel took no more: Internal with `prefix` and the bridge's
// sentence of a message too large for the window's socket, or that the
// window's channel is closed.
AppError channel_failure(const shell::Channel& channel, std::string_view prefix);

// Internal "result channel: ..." when the window's channel is gone.
Result<void, AppError> send_result_chunk(shell::Channel& channel, const ResultChunk& chunk);
// Internal "feed channel: ..." when the window's channel is gone.
Result<void, AppError> send_feed_chunk(shell::Channel& channel, const FeedChunk& chunk);

void send_dump_progress(shell::Channel& channel, const DumpProgress& progress);
void send_export_progress(shell::Channel& channel, const ExportProgress& progress);
void send_copy_progress(shell::Channel& channel, const CopyProgress& progress);
void send_load_progress(shell::Channel& channel, const LoadProgress& progress);

}  // namespace qv::commands
