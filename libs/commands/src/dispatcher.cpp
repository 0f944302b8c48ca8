#include "qv/commands/dispatcher.h"

#include <boost/asio/co_spawn.hpp>

#include "qv/runtime/fault.h"
#include "qv/runtime/runtime.h"
#include "qv/runtime/errors.h"

namespace qv::commands {

namespace {

[[noreturn]] void build_fault(std::string what) { throw rt::Bug(what); }

Answer panicked() { return Answer::error(to_json(AppError::internal(std::string(rt::task_panicked_text)))); }

}  // namespace

Result<std::shared_ptr<shell::Channel>, std::string> Call::channel(std::string_view key) const {
  const Json* v = arg_value(args_, key);
  if (!v) return err(missing_key(key, spec_.name));
  auto ch = channels_.open(*v);
  if (!ch) return err(invalid_args(key, spec_.name, "invalid type: " + desc::unexpected(*v) + ", expected a channel"));
  return ch;
}

Dispatcher::Dispatcher(rt::Runtime& runtime) : runtime_(runtime) {}

void Dispatcher::on_sync(std::string_view name, SyncHandler handler) {
  const CommandSpec* c = find_command(name);
  if (!c) build_fault("no command named " + std::string(name));
  if (!c->sync) build_fault(std::string(name) + " is not answered in place");
  handlers_[c].sync = std::move(handler);
}

void Dispatcher::on_async(std::string_view name, AsyncHandler handler) {
  const CommandSpec* c = find_command(name);
  if (!c) build_fault("no command named " + std::string(name));
  if (c->sync) build_fault(std::string(name) + " is answered in place");
  handlers_[c].async = std::move(handler);
}

void Dispatcher::on_async_in_place(std::string_view name, SyncHandler handler) {
  const CommandSpec* c = find_command(name);
  if (!c) build_fault("no command named " + std::string(name));
  if (c->sync) build_fault(std::string(name) + " is answered in place");
  handlers_[c].sync = std::move(handler);
}

bool Dispatcher::registered(std::string_view name) const {
  const CommandSpec* c = find_command(name);
  return c && handlers_.count(c);
}

void Dispatcher::on_connection_closed(std::function<void(std::uint64_t)> fn) { closed_.push_back(std::move(fn)); }

void Dispatcher::connection_closed(std::uint64_t connection) {
  for (auto& fn : closed_) fn(connection);
}

void Dispatcher::call(const shell::CallContext& ctx, Json args, shell::ChannelOpener channels,
                      std::function<void(Answer)> reply) {
  const CommandSpec* spec = find_command(ctx.command);
  auto it = spec ? handlers_.find(spec) : handlers_.end();
  if (it == handlers_.end()) {
    reply(Answer::refused("Command " + ctx.command + " not found"));
    return;
  }
  auto call = std::make_shared<Call>(*spec, ctx, std::move(args), std::move(channels));
  if (it->second.sync) {
    Answer a;
    try {
      a = it->second.sync(*call);
    } catch (...) {
      rt::report_fault(std::current_exception());
      a = panicked();
    }
    reply(std::move(a));
    return;
  }
  // The task owns the call until it answers; nothing waits for it and
  // nothing cancels it from here.
  AsyncHandler& handler = it->second.async;
  auto task = [](AsyncHandler& h, std::shared_ptr<Call> c,
                 std::function<void(Answer)> reply) -> boost::asio::awaitable<void> {
    Answer a;
    bool failed = false;
    try {
      a = co_await h(*c);
    } catch (...) {
      rt::report_fault(std::current_exception());
      failed = true;
    }
    if (failed) a = panicked();
    reply(std::move(a));
  };
  boost::asio::co_spawn(runtime_.make_strand(), task(handler, std::move(call), std::move(reply)),
                        [](std::exception_ptr e) {
                          if (e) rt::report_fault(e);
                        });
}

}  // namespace qv::commands
