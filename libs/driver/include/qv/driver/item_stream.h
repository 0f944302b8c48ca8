#pragma once
// The result streams of drivers whose statement runs in a task of its own
// (a blocking-pool worker or a reader coroutine) and hands its items over a
// channel, and the stream of a statement that failed before it began.
#include <memory>

#include "qv/driver/driver.h"
#include "qv/runtime/channel.h"

namespace qv::driver {

using StreamItem = Result<ResultItem, AppError>;
using ItemChannel = rt::Channel<StreamItem>;

// Pulls what the statement's task sends, and ends after an error or the end
// item. Dropping the stream closes the channel, which the task learns at its
// next send (and then stops, draining what it must).
std::unique_ptr<ResultStream> channel_stream(std::shared_ptr<ItemChannel> items);

// A stream of one error.
std::unique_ptr<ResultStream> error_stream(AppError e);

}  // namespace qv::driver
