#include "qv/commands/brokers.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/brokers/schema_registry.h"
#include "qv/brokers/messages.h"
#include "qv/commands/broker_console.h"
#include "qv/commands/messages.h"
#include "qv/commands/dispatcher.h"
#include "qv/commands/feed_pump.h"
#include "qv/commands/feed_render.h"
#include "qv/core/broker.h"
#include "qv/core/connection_check.h"
#include "qv/core/saved_broker.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/secrets/app_error.h"
#include "qv/secrets/secret_text.h"
#include "qv/store/blocking.h"
#include "qv/store/brokers.h"
#include "qv/store/settings_file.h"
#include "theme_support.h"
#include "vault_support.h"

namespace qv::commands {

namespace asio = boost::asio;
using asio::awaitable;
namespace text = broker_text;

std::chrono::seconds broker_connect_bound(std::uint32_t secs) {
  if (secs == 0) return std::chrono::seconds(1);
  return std::chrono::seconds(std::min<std::uint32_t>(secs, 300));
}

namespace {

#define QV_ARG(var, T, key) \
  auto var = c.arg<T>(key); \
  if (!var) co_return Answer::refused(var.error())

using Svc = std::shared_ptr<BrokerServices>;
using detail::vault_forget;
using detail::vault_store;

constexpr std::array<SecretSlot, 4> kSlotOrder{SecretSlot::DatabasePassword, SecretSlot::KeyPassphrase,
                                               SecretSlot::JumpPassword, SecretSlot::RegistryPassword};

// A typed password, out of the form's plain text and into a buffer that is
// wiped when let go; the plain text is overwritten at once.
std::optional<secrets::SecretText> take_secret(std::optional<std::string>& typed) {
  if (!typed) return std::nullopt;
  secrets::SecretText s(*typed);
  typed->resize(typed->capacity());
  std::fill(typed->begin(), typed->end(), '\0');
  typed.reset();
  return s;
}

void wipe(BrokerSecrets& given) {
  (void)take_secret(given.password);
  (void)take_secret(given.registry_password);
}

awaitable<Result<std::optional<secrets::SecretText>, AppError>> vault_read(rt::Runtime& runtime,
                                                                           secrets::SecretsHandle vault,
                                                                           std::string key) {
  auto job = [vault, key = std::move(key)]() -> Result<std::optional<secrets::SecretText>, AppError> {
    auto r = secrets::read_secret(vault, key);
    if (!r) return err(secrets::to_app_error(r.error()));
    return std::move(*r);
  };
  co_return co_await detail::blocking(runtime, std::move(job));
}

std::string key_of(const std::string& id, SecretSlot slot) { return secrets::slot_key(id, detail::vault_slot(slot)); }

awaitable<Result<Settings, AppError>> settings_of(const BrokerServices& s) {
  auto load = [folder = s.settings_folder](store::Store& st) { return store::load_settings(st, folder); };
  co_return co_await store::on_store(*s.runtime, s.store, std::move(load));
}

// The stored broker and the settings, with a missing or unrepresentable
// row worded for a person opening it.
struct OpenRow {
  BrokerConfig config;
  Settings settings;
};

awaitable<Result<OpenRow, AppError>> read_open_broker_row(const BrokerServices& s, std::string id) {
  auto read = [id](store::Store& st) -> store::StoreResult<BrokerConfig> {
    auto row = store::read_broker_row(st, id);
    if (!row) return err(std::move(row.error()));
    switch (row->state) {
      case store::BrokerRow::State::Missing: return err(AppError::connection(text::no_broker_with_id(id), false));
      case store::BrokerRow::State::Unrepresentable:
        return err(AppError::connection(text::needs_missing_client(id), false));
      case store::BrokerRow::State::Found: break;
    }
    return std::move(*row->config);
  };
  auto config = co_await store::on_store(*s.runtime, s.store, std::move(read));
  if (!config) co_return err(std::move(config.error()));
  auto settings = co_await settings_of(s);
  if (!settings) co_return err(std::move(settings.error()));
  co_return OpenRow{std::move(*config), std::move(*settings)};
}

awaitable<Answer> open_broker(Svc s, Call& c) {
  QV_ARG(conn, ConnectionId, "connectionId");
  const std::string id = conn->value;
  // 1.
  auto row = co_await read_open_broker_row(*s, id);
  if (!row) co_return answer_error(row.error());
  auto config = std::make_shared<BrokerConfig>(std::move(row->config));
  // 2-3. The passwords come from the vault only.
  std::optional<secrets::SecretText> password, registry_password;
  if (!config->username.empty()) {
    auto read = co_await vault_read(*s->runtime, s->vault, key_of(id, SecretSlot::DatabasePassword));
    if (!read) co_return answer_error(read.error());
    password = std::move(*read);
  }
  if (config->registry && !config->registry->username.empty()) {
    auto read = co_await vault_read(*s->runtime, s->vault, key_of(id, SecretSlot::RegistryPassword));
    if (!read) co_return answer_error(read.error());
    registry_password = std::move(*read);
  }
  // 4.
  const auto bound = broker_connect_bound(row->settings.connect_timeout_secs);
  // 5. Already open: the recorded answer, nothing opened.
  {
    auto g = s->registry->lock_broker_registry();
    if (!g) co_return answer_error(g.error());
    auto it = (*g)->find(id);
    if (it != (*g)->end()) co_return Answer::ok(to_json(it->second.info));
  }
  // 6.
  if (config->tunnel) co_return answer_error(AppError::tunnel(std::string(text::kNoJumpHost)));
  // 7.
  auto cache = brokers::open_schema_registry(*s->runtime, config->registry, registry_password, config->tls);
  registry_password.reset();
  if (!cache) co_return answer_error(cache.error());
  // 8.
  auto driver = s->registry->drivers().broker_driver_for(config->kind);
  if (!driver) co_return answer_error(driver.error());
  // 9.
  brokers::BrokerConnectParams params;
  params.password = std::move(password);
  params.config = config;
  params.connect_timeout = bound;
  auto connected = co_await (*driver)->connect_broker(params, std::nullopt);
  params.password.reset();
  if (!connected) co_return answer_error(connected.error());
  std::shared_ptr<brokers::BrokerConnection> connection = std::move(*connected);
  // 10.
  const auto caps = connection->capabilities();
  OpenBroker info{config->id,
                  config->name,
                  config->kind,
                  config->production,
                  caps.slow_consumer_drops,
                  caps.has(brokers::BrokerDuty::Topology)};
  // 11.
  std::optional<OpenBroker> existing;
  std::optional<AppError> poisoned;
  {
    auto g = s->registry->lock_broker_registry();
    if (!g) {
      poisoned = g.error();
    } else if (auto it = (*g)->find(id); it != (*g)->end()) {
      existing = it->second.info;
    } else {
      (*g)->emplace(id, brokers::OpenBrokerEntry{info, {}, connection, *cache});
    }
  }
  if (poisoned) {
    // The client just opened is let go without being recorded.
    co_await connection->close();
    co_return answer_error(*poisoned);
  }
  if (existing) {
    // Another open of the same broker finished first: one client per broker.
    co_await connection->close();
    co_return Answer::ok(to_json(*existing));
  }
  co_return Answer::ok(to_json(info));
}

awaitable<Answer> close_broker(Svc s, Call& c) {
  QV_ARG(conn, ConnectionId, "connectionId");
  auto closed = co_await s->registry->close_broker_connection(conn->value);
  co_return answer(closed);
}

awaitable<Answer> broker_children(Svc s, Call& c) {
  QV_ARG(conn, ConnectionId, "connectionId");
  QV_ARG(path, ObjectPath, "path");
  auto connection = s->registry->find_open_broker(conn->value);
  if (!connection) co_return answer_error(connection.error());
  if (!(*connection)->capabilities().has(brokers::BrokerDuty::Topology)) co_return Answer::ok(Json::array());
  auto children = co_await (*connection)->children(std::move(*path));
  co_return answer(children);
}

awaitable<Answer> feed_lag(Svc s, Call& c) {
  QV_ARG(conn, ConnectionId, "connectionId");
  QV_ARG(sub, SubscriptionId, "subscriptionId");
  auto connection = s->registry->find_open_broker(conn->value);
  if (!connection) co_return answer_error(connection.error());
  if (!(*connection)->capabilities().has(brokers::BrokerDuty::Lag)) co_return Answer::ok(Json());
  auto lag = co_await (*connection)->lag(std::move(*sub));
  if (!lag) co_return answer_error(lag.error());
  if (!*lag) co_return Answer::ok(Json());
  co_return Answer::ok(Json(std::to_string(**lag)));
}

awaitable<Answer> unsubscribe_feed(Svc s, Call& c) {
  QV_ARG(conn, ConnectionId, "connectionId");
  QV_ARG(sub, SubscriptionId, "subscriptionId");
  std::optional<brokers::FeedRecord> record;
  std::shared_ptr<brokers::BrokerConnection> connection;
  {
    auto g = s->registry->lock_broker_registry();
    if (!g) co_return answer_error(g.error());
    auto it = (*g)->find(conn->value);
    if (it == (*g)->end()) co_return Answer::ok(Json());
    auto& records = it->second.feed_records;
    brokers::prune_finished_feeds(records);
    auto found = std::find_if(records.begin(), records.end(),
                              [&](const brokers::FeedRecord& r) { return r.subscription_id == *sub; });
    if (found == records.end()) co_return Answer::ok(Json());
    // Written before the record leaves the registry, under its lock: a
    // close_broker that comes next no longer sees this feed and marks it
    // nothing, but its close ends the feed, and the task must then read who
    // asked, not find the mark still unset and report a failure.
    found->stop_mark.set(brokers::FeedStopMark::kUnsubscribed);
    record = std::move(*found);
    records.erase(found);
    connection = it->second.connection;
  }
  co_await connection->unsubscribe(std::move(*sub));
  co_return Answer::ok(Json());
}

// The feed task: marks its handle finished however it ends (an abort
// included), so that the next prune drops its record.
awaitable<void> feed_task(FeedTask task, rt::Clock& clock, brokers::FeedTaskHandle handle) {
  struct MarkOnLeave {
    brokers::FeedTaskHandle h;
    ~MarkOnLeave() { h.mark_finished(); }
  } mark{handle};
  co_await run_feed_pump(std::move(task), clock);
}

awaitable<Answer> open_tail(Svc s, const std::string& id, BrokerCommand::Tail tail,
                            std::shared_ptr<shell::Channel> channel) {
  // The sink ends the channel when the last holder lets it go: at once when
  // the tail fails to open, after the last chunk when it ran.
  auto sink = std::make_shared<ChannelFeedSink>(std::move(channel));
  // 1.
  auto connection = s->registry->find_open_broker(id);
  if (!connection) co_return answer_error(connection.error());
  // 2.
  SubscriptionId sub{new_uuid_string()};
  brokers::FeedStopMark mark;
  // 3.
  auto feed = co_await (*connection)->subscribe(tail.start, sub, std::move(tail.path));
  if (!feed) co_return answer_error(feed.error());
  // 4.
  auto cache = s->registry->find_open_broker_handle(id);
  if (!cache) {
    co_await (*connection)->unsubscribe(sub);
    co_return answer_error(cache.error());
  }
  // 5.
  brokers::FeedTaskHandle handle;
  FeedTask task{sub, std::move(*feed), std::move(sink), mark, *connection, *cache};
  rt::spawn(*s->runtime, feed_task(std::move(task), *s->clock, handle), handle.abort_signal());
  // 6.
  std::optional<AppError> failed;
  {
    auto g = s->registry->lock_broker_registry();
    if (!g) {
      failed = g.error();
    } else {
      auto it = (*g)->find(id);
      if (it == (*g)->end()) {
        failed = AppError::internal(std::string(brokers::kNotOpenText));
      } else {
        brokers::prune_finished_feeds(it->second.feed_records);
        it->second.feed_records.push_back(brokers::FeedRecord{sub, mark, handle});
      }
    }
  }
  if (failed) {
    handle.abort();
    co_await (*connection)->unsubscribe(sub);
    co_return answer_error(*failed);
  }
  // 7.
  co_return Answer::ok(to_json(sub));
}

awaitable<Answer> read_once(Svc s, const std::string& id, BrokerCommand::Get get,
                            std::shared_ptr<shell::Channel> channel) {
  ChannelFeedSink sink(std::move(channel));
  auto connection = s->registry->find_open_broker(id);
  if (!connection) co_return answer_error(connection.error());
  // The schema cache is found before anything is taken off the queue: a
  // close in between then refuses the get instead of losing what it took.
  auto cache = s->registry->find_open_broker_handle(id);
  if (!cache) co_return answer_error(cache.error());
  auto read = co_await (*connection)->get(std::move(get.path), get.count);
  if (!read) co_return answer_error(read.error());
  SubscriptionId sub{new_uuid_string()};
  const FeedStop stop = read->empty() ? FeedStop::Empty : get.count == 0 ? FeedStop::Taken : FeedStop::Peeked;
  if (!read->empty()) {
    auto rendered = co_await render_feed_messages(std::move(*read), **cache);
    auto sent = co_await sink.send(FeedChunk{FeedBatch{sub, std::move(rendered)}});
    if (!sent) co_return answer_error(sent.error());
  }
  auto ended = co_await sink.send(FeedChunk{FeedEnd{sub, stop, std::nullopt}});
  if (!ended) co_return answer_error(ended.error());
  co_return Answer::ok(to_json(sub));
}

awaitable<Answer> subscribe_feed(Svc s, Call& c) {
  QV_ARG(conn, ConnectionId, "connectionId");
  QV_ARG(line, std::string, "command");
  auto channel = c.channel("onMessage");
  if (!channel) co_return Answer::refused(channel.error());
  auto command = parse_broker_command(*line);
  if (!command) {
    (*channel)->end();
    co_return answer_error(AppError::internal(command.error()));
  }
  if (auto* tail = std::get_if<BrokerCommand::Tail>(&command->value))
    co_return co_await open_tail(s, conn->value, std::move(*tail), std::move(*channel));
  co_return co_await read_once(s, conn->value, std::get<BrokerCommand::Get>(std::move(command->value)),
                               std::move(*channel));
}

// Whether the draft still addresses the stored row in every way a password
// is bound to: a test never sends a stored password to a host or a user the
// form has changed.
bool same_destination(const BrokerConfig& draft, const BrokerConfig& stored) {
  return draft.kind == stored.kind && draft.endpoints == stored.endpoints &&
         draft.virtual_host == stored.virtual_host && draft.username == stored.username && draft.tls == stored.tls;
}

awaitable<Answer> test_broker(Svc s, Call& c) {
  // 1.
  QV_ARG(draft, BrokerDraft, "draft");
  auto given = c.arg<BrokerSecrets>("given");
  if (!given) co_return Answer::refused(given.error());
  // 2.
  std::optional<secrets::SecretText> password = take_secret(given->password);
  wipe(*given);
  const std::optional<ConnectionId> named = draft->id;
  // 3-4.
  auto config = std::make_shared<BrokerConfig>(into_config(std::move(*draft), std::nullopt));
  if (auto fault = check_shape(*config))
    co_return answer_error(AppError::connection(std::string(message(*fault)), false));
  // 5.
  auto settings = co_await settings_of(*s);
  if (!settings) co_return answer_error(settings.error());
  // 6. The stored password only for the row's own destination.
  if (!password && named && !config->username.empty()) {
    auto read = [id = named->value](store::Store& st) { return store::read_broker_row(st, id); };
    auto row = co_await store::on_store(*s->runtime, s->store, std::move(read));
    if (!row) co_return answer_error(row.error());
    if (row->state == store::BrokerRow::State::Found && same_destination(*config, *row->config)) {
      auto stored = co_await vault_read(*s->runtime, s->vault, key_of(named->value, SecretSlot::DatabasePassword));
      if (!stored) co_return answer_error(stored.error());
      password = std::move(*stored);
    }
  }
  // 7.
  auto driver = s->registry->drivers().broker_driver_for(config->kind);
  if (!driver) co_return answer_error(driver.error());
  // 8.
  brokers::BrokerConnectParams params;
  params.password = std::move(password);
  params.config = config;
  params.connect_timeout = broker_connect_bound(settings->connect_timeout_secs);
  auto connected = co_await (*driver)->connect_broker(params, std::nullopt);
  params.password.reset();
  if (!connected) co_return answer_error(connected.error());
  // 9.
  co_await (*connected)->close();
  co_return Answer::ok(Json());
}

awaitable<Answer> list_brokers(Svc s, Call&) {
  auto load = [](store::Store& st) -> store::StoreResult<std::vector<StoredBroker>> {
    auto all = store::load_brokers(st);
    if (!all) return err(std::move(all.error()));
    std::vector<StoredBroker> out;
    out.reserve(all->size());
    for (auto& b : *all) out.push_back(broker_for_listing(std::move(b)));
    return out;
  };
  auto listed = co_await store::on_store(*s->runtime, s->store, std::move(load));
  co_return answer(listed);
}

awaitable<Answer> save_broker(Svc s, Call& c) {
  // 1.
  QV_ARG(draft, BrokerDraft, "draft");
  auto given = c.arg<BrokerSecrets>("given");
  if (!given) co_return Answer::refused(given.error());
  struct WipeOnLeave {
    BrokerSecrets& g;
    ~WipeOnLeave() { wipe(g); }
  } wiped{*given};
  const bool is_new = !draft->id.has_value();
  // 2-5 on a blocking worker: the stored record, the record to write, its
  // shape and the write.
  auto write = [d = std::move(*draft)](store::Store& st) mutable -> store::StoreResult<BrokerConfig> {
    std::optional<BrokerConfig> stored;
    if (d.id) {
      auto all = store::load_brokers(st);
      if (!all) return err(std::move(all.error()));
      for (auto& b : *all)
        if (b.id.value == d.id->value) stored = std::move(b);
    }
    BrokerConfig config = into_config(std::move(d), stored);
    if (auto fault = check_shape(config)) return err(AppError::connection(std::string(message(*fault)), false));
    if (auto r = store::save_broker_row(st, config); !r) return err(std::move(r.error()));
    return config;
  };
  auto written = co_await store::on_store(*s->runtime, s->store, std::move(write));
  if (!written) co_return answer_error(written.error());
  // 6. The secrets after the row, one slot at a time.
  const std::string& id = written->id.value;
  for (SecretSlot slot : kSlotOrder) {
    Result<void, AppError> r;
    switch (settle_broker_slot(*written, *given, slot)) {
      case SlotSettlement::Keep: continue;
      case SlotSettlement::Overwrite: {
        auto value =
            slot == SecretSlot::RegistryPassword ? take_secret(given->registry_password) : take_secret(given->password);
        if (!value) continue;
        r = co_await vault_store(*s->runtime, s->vault, key_of(id, slot), std::move(*value));
        break;
      }
      case SlotSettlement::Erase:
        // A broker this save created has nothing stored to forget.
        if (is_new) continue;
        r = co_await detail::vault_forget_unused(*s->runtime, s->vault, key_of(id, slot));
        break;
    }
    if (!r) {
      // A new broker is undone whole when the vault failed (locked, above
      // all): the form still holds it without an id, and saving it again
      // once the vault is open would leave a second row beside this one.
      if (is_new) {
        for (SecretSlot each : kSlotOrder) (void)co_await vault_forget(*s->runtime, s->vault, key_of(id, each));
        auto undo = [id](store::Store& st) { return store::delete_broker_row(st, id); };
        (void)co_await store::on_store(*s->runtime, s->store, std::move(undo));
      }
      co_return answer_error(r.error());
    }
  }
  // 7.
  co_return Answer::ok(to_json(broker_for_listing(std::move(*written))));
}

awaitable<Answer> delete_broker(Svc s, Call& c) {
  QV_ARG(conn, ConnectionId, "connectionId");
  const std::string id = conn->value;
  // What can refuse goes first, so that a refusal (a locked vault above all)
  // leaves the broker as it was: its client open, its feeds running. The
  // registry's lock, whose fault would refuse the close.
  if (auto guard = s->registry->lock_broker_registry(); !guard) co_return answer_error(guard.error());
  // The secrets.
  if (auto r = co_await detail::vault_forget_row(*s->runtime, s->vault, id); !r) co_return answer_error(r.error());
  // Then its client and feeds, so nothing keeps delivering for a row that is
  // about to go.
  auto closed = co_await s->registry->close_broker_connection(id);
  if (!closed) co_return answer_error(closed.error());
  // The row.
  auto remove = [id](store::Store& st) { return store::delete_broker_row(st, id); };
  auto removed = co_await store::on_store(*s->runtime, s->store, std::move(remove));
  co_return answer(removed);
}

template <class F>
AsyncHandler with(Svc s, F body) {
  return [s = std::move(s), body](Call& c) -> awaitable<Answer> { co_return co_await body(s, c); };
}

}  // namespace

void register_brokers(Dispatcher& d, BrokerServices services) {
  if (!services.clock) services.clock = &rt::system_clock();
  auto s = std::make_shared<BrokerServices>(std::move(services));
  d.on_async("open_broker", with(s, open_broker));
  d.on_async("close_broker", with(s, close_broker));
  d.on_async("broker_children", with(s, broker_children));
  d.on_async("feed_lag", with(s, feed_lag));
  d.on_async("unsubscribe_feed", with(s, unsubscribe_feed));
  d.on_async("subscribe_feed", with(s, subscribe_feed));
  d.on_async("test_broker", with(s, test_broker));
  d.on_async("save_broker", with(s, save_broker));
  d.on_async("delete_broker", with(s, delete_broker));
  d.on_async("list_brokers", with(s, list_brokers));
}

}  // namespace qv::commands
