#include "qv/commands/sharing.h"

#include "qv/serve/sharing.h"

namespace qv::commands {

using boost::asio::awaitable;

void register_sharing(Dispatcher& d, std::shared_ptr<serve::Sharing> sharing) {
  auto s = std::move(sharing);
  d.on_async("start_sharing", [s](Call& c) -> awaitable<Answer> {
    auto port = c.arg<std::uint16_t>("port");
    if (!port) co_return Answer::refused(port.error());
    auto started = co_await s->start(*port);
    if (!started) co_return answer_error(started.error());
    co_return Answer::ok(serve::to_json(*started));
  });
  d.on_async("stop_sharing",
             [s](Call&) -> awaitable<Answer> { co_return Answer::ok(serve::to_json(co_await s->stop())); });
  d.on_async("sharing_state",
             [s](Call&) -> awaitable<Answer> { co_return Answer::ok(serve::to_json(co_await s->state())); });
  d.on_async("offer_pairing",
             [s](Call&) -> awaitable<Answer> { co_return Answer::ok(serve::to_json(co_await s->offer())); });
  d.on_async("withdraw_pairing",
             [s](Call&) -> awaitable<Answer> { co_return Answer::ok(serve::to_json(co_await s->withdraw())); });
  d.on_async("forget_device", [s](Call& c) -> awaitable<Answer> {
    auto device = c.arg<std::string>("device");
    if (!device) co_return Answer::refused(device.error());
    co_return Answer::ok(serve::to_json(co_await s->forget(serve::DeviceId{std::move(*device)})));
  });
  d.on_async("allow_device_to_write", [s](Call& c) -> awaitable<Answer> {
    auto device = c.arg<std::string>("device");
    if (!device) co_return Answer::refused(device.error());
    auto allowed = c.arg<bool>("allowed");
    if (!allowed) co_return Answer::refused(allowed.error());
    co_return Answer::ok(serve::to_json(co_await s->allow(serve::DeviceId{std::move(*device)}, *allowed)));
  });
  d.on_async("who_is_here",
             [s](Call&) -> awaitable<Answer> { co_return Answer::ok(serve::to_json(co_await s->who_is_here())); });
}

}  // namespace qv::commands
