// The dispatcher: maps each admitted call to its command's handler and sees
// that the call is answered exactly once.
//
// Handlers are registered when their subsystem is built; a known name whose
// handler is not registered yet is answered like an unknown one ("Command x
// not found"), never with a made-up answer. Synchronous commands run in place
// on the calling thread; every other command runs as a task on the runtime,
// so an acknowledgement never waits behind the statement it acknowledges.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv/commands/args.h"
#include "qv/commands/command_table.h"
#include "qv/core/error.h"
#include "qv/core/json_secret.h"
#include "qv/shell/command_sink.h"

namespace qv::rt {
class Runtime;
}

namespace qv::commands {

using Answer = shell::CallAnswer;

// One call as its handler sees it.
class Call {
 public:
  Call(const CommandSpec& spec, shell::CallContext ctx, Json args, shell::ChannelOpener channels)
      : spec_(spec), ctx_(std::move(ctx)), args_(std::move(args)), channels_(std::move(channels)) {}
  // The arguments of a command that carries secrets are overwritten as the
  // call goes; its handler overwrites the copies it read of them.
  ~Call() {
    if (spec_.carries_secrets) wipe_json(args_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const CommandSpec& spec() const { return spec_; }
  std::string_view command() const { return spec_.name; }
  // The calling window's label, as the bridge bound it; never the page's word.
  const std::string& window() const { return ctx_.window; }
  // The calling page's socket, as the bridge numbered it.
  std::uint64_t connection() const { return ctx_.connection; }
  const Json& args() const { return args_; }

  // Reads the argument under `key` as T, with the argument reader's refusal
  // text when it is missing (and not optional) or does not read.
  template <class T>
  Result<T, std::string> arg(std::string_view key) const {
    return read_arg<T>(args_, spec_.name, key);
  }

  // Opens the channel the page passed under `key`.
  Result<std::shared_ptr<shell::Channel>, std::string> channel(std::string_view key) const;

 private:
  const CommandSpec& spec_;
  shell::CallContext ctx_;
  Json args_;
  shell::ChannelOpener channels_;
};

// Turns a handler's result into the call's answer.
template <class T>
Answer answer(const Result<T, AppError>& r) {
  if (!r) return Answer::error(to_json(r.error()));
  if constexpr (std::is_void_v<T>) return Answer::ok(Json());
  else return Answer::ok(to_json(*r));
}
inline Answer answer(const Result<void, AppError>& r) {
  if (!r) return Answer::error(to_json(r.error()));
  return Answer::ok(Json());
}
inline Answer answer_error(const AppError& e) { return Answer::error(to_json(e)); }

using SyncHandler = std::function<Answer(Call&)>;
using AsyncHandler = std::function<boost::asio::awaitable<Answer>(Call&)>;

class Dispatcher final : public shell::CommandSink {
 public:
  explicit Dispatcher(rt::Runtime& runtime);

  // Registers a handler. The name must be a command of the table, of the
  // matching sort (answered in place, or a task); a mistake is a bug of the
  // build and throws.
  void on_sync(std::string_view name, SyncHandler handler);
  void on_async(std::string_view name, AsyncHandler handler);
  // A task whose whole work is a short lock that never waits (a result
  // chunk's acknowledgement): answered on the thread that received the call,
  // since a trip to the runtime and back for every chunk would wake one
  // more thread per chunk than the work needs.
  void on_async_in_place(std::string_view name, SyncHandler handler);

  bool registered(std::string_view name) const;

  // Runs `fn` with a page socket's number once that socket has closed.
  // Registered with the handlers, before the first call.
  void on_connection_closed(std::function<void(std::uint64_t)> fn);
  void connection_closed(std::uint64_t connection) override;

  // Answers the call once, through `reply`.
  void call(const shell::CallContext& ctx, Json args, shell::ChannelOpener channels,
            std::function<void(Answer)> reply) override;

 private:
  struct Entry {
    SyncHandler sync;
    AsyncHandler async;
  };
  rt::Runtime& runtime_;
  std::unordered_map<const CommandSpec*, Entry> handlers_;
  std::vector<std::function<void(std::uint64_t)>> closed_;
};

}  // namespace qv::commands
