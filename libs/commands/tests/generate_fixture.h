// A window's end of a generate press's progress channel, and the call of
// generate_rows with it.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "qv/commands/dispatcher.h"
#include "qv/commands/records.h"
#include "qv/shell/command_sink.h"
#include "progress_channel.h"

namespace qv::commands::generate_testing {

// The counts cross as decimal text each: rows().
using GenerateProgress = query_testing::RecordingChannel<LoadProgress>;

// One generate_rows call on the dispatcher, answered in full.
inline shell::CallAnswer press_generate(Dispatcher& d, const std::string& window, Json args,
                                        const std::shared_ptr<GenerateProgress>& progress) {
  args.set("onProgress", parse_json(R"({"$channel":1})").value());
  auto opener = shell::ChannelOpener([progress](std::uint64_t) -> std::shared_ptr<shell::Channel> { return progress; });
  std::promise<shell::CallAnswer> answered;
  auto f = answered.get_future();
  d.call(shell::CallContext{window, "generate_rows"}, std::move(args), opener,
         [&answered](shell::CallAnswer a) { answered.set_value(std::move(a)); });
  return f.get();
}

}  // namespace qv::commands::generate_testing
