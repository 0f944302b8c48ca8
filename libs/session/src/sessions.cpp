// Opening, listing and closing sessions; the connect path with its time
// bounds; the reads that go through a session's catalogue connection.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "messages.h"
#include "qv/core/wipe.h"
#include "qv/session/text_kinds.h"
#include "race.h"
#include "qv/core/capabilities.h"
#include "qv/core/connection_check.h"
#include "qv/secrets/app_error.h"
#include "qv/secrets/secrets.h"
#include "qv/session/session.h"
#include "qv/runtime/memory.h"
#include "qv/session/wire.h"
#include "qv/sqltext/classify.h"
#include "qv/store/blocking.h"
#include "qv/store/connections.h"
#include "qv/store/log.h"
#include "qv/store/ui_state.h"

namespace qv::session {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

void log(store::LogLevel level, std::string_view target, std::string_view message,
         std::vector<std::pair<std::string, std::string>> fields = {}) {
  store::log_event(store::LogEvent{level, std::string(target), std::string(message), std::move(fields)});
}

AppError task_error(const rt::TaskError& e) { return AppError::internal(std::string(e.text())); }

// Reads one vault key on the blocking pool.
Answer<std::optional<secrets::SecretText>> read_vault(Registry registry,
                                                      std::shared_ptr<const secrets::SecretsHandle> h,
                                                      std::string key) {
  if (!h) co_return std::optional<secrets::SecretText>{};
  auto job = [h, key] { return secrets::read_secret(*h, key); };
  auto done = co_await rt::run_blocking(registry->runtime(), std::move(job));
  if (!done) co_return err(task_error(done.error()));
  if (!*done) co_return err(secrets::to_app_error(done->error()));
  co_return std::move(**done);
}

class TunnelRedialer final : public driver::Redialer {
 public:
  TunnelRedialer(std::shared_ptr<Tunnel> t, std::string host, std::uint16_t port)
      : tunnel_(std::move(t)), host_(std::move(host)), port_(port) {}
  driver::Answer<std::unique_ptr<driver::TunnelStream>> redial() override {
    auto tunnel = tunnel_;
    co_return co_await tunnel->open_stream(host_, port_);
  }
  std::optional<std::string> tunnel_ended_because() const override { return tunnel_->ended_because(); }

 private:
  std::shared_ptr<Tunnel> tunnel_;
  std::string host_;
  std::uint16_t port_;
};

bool two_handles(const ConnectionConfig& c) { return !is_file_kind(c.kind) && !c.share_one_connection; }

}  // namespace

AppError mask_error_passwords(AppError e) {
  std::visit(
      [](auto& v) {
        if constexpr (requires { v.message; }) v.message = mask_connection_string_password(v.message);
      },
      e.value);
  return e;
}

AppError connect_timeout_error(std::chrono::seconds timeout) {
  return AppError::connection("the server did not answer within " + std::to_string(timeout.count()) + " seconds", true);
}

// ---- the connect path ---------------------------------------------------------------------------------

Answer<std::shared_ptr<Tunnel>> open_connection_tunnel(Registry registry, const ConnectionConfig& config,
                                                       TunnelSecrets secrets) {
  if (!config.tunnel) co_return std::shared_ptr<Tunnel>{};
  if (is_file_kind(config.kind)) co_return err(AppError::tunnel(std::string(msg::file_tunnel)));
  TunnelOpener* opener = registry->tunnels();
  if (!opener) co_return err(AppError::tunnel(std::string(msg::no_tunnels)));
  // Bounded like the other connect steps; a jump host still opening when
  // the bound passes is closed by the opener when it arrives.
  rt::Clock& clock = registry->clock();
  const std::chrono::seconds timeout(registry->connect_timeout_secs());
  auto opening = opener->open_tunnel(*config.tunnel, std::move(secrets.jump_password),
                                     std::move(secrets.key_passphrase), config.host_key);
  auto raced = co_await race_deadline(clock, clock.steady_now() + timeout + kConnectGrace, std::move(opening));
  if (!raced) co_return err(connect_timeout_error(timeout));
  co_return std::move(*raced);
}

Answer<std::unique_ptr<driver::DriverConnection>> open_driver_connection(
    Registry registry, std::shared_ptr<const ConnectionConfig> config, std::shared_ptr<Tunnel> tunnel,
    std::string application_name, std::optional<secrets::SecretText> password, bool meta, bool confined) {
  rt::Clock& clock = registry->clock();
  const std::chrono::seconds timeout(registry->connect_timeout_secs());
  std::optional<driver::Transport> transport;
  if (tunnel) {
    auto raced = co_await race_deadline(clock, clock.steady_now() + timeout + kConnectGrace,
                                        tunnel->open_stream(config->host, config->port));
    if (!raced) co_return err(connect_timeout_error(timeout));
    auto& stream = *raced;
    if (!stream) co_return err(stream.error());
    transport.emplace();
    transport->stream = std::move(*stream);
    transport->redialer = std::make_shared<TunnelRedialer>(tunnel, config->host, config->port);
  }
  driver::ConnectRequest request;
  request.connect_timeout = timeout;
  request.config = config;
  request.application_name = std::move(application_name);
  request.password = std::move(password);
  request.meta = meta;
  request.confined = confined;
  const driver::DatabaseDriver& drv = registry->drivers().driver_for(config->kind);
  auto raced = co_await race_deadline(clock, clock.steady_now() + timeout + kConnectGrace,
                                      drv.open_connection(request, std::move(transport)));
  if (!raced) co_return err(connect_timeout_error(timeout));
  // A driver's or a server's words may quote the connection string or the
  // database it was given, password and all.
  if (!*raced) co_return err(mask_error_passwords(std::move(raced->error())));
  co_return std::move(*raced);
}

// ---- closing ----------------------------------------------------------------------------------------------

boost::asio::awaitable<void> close_session_connection(rt::Clock& clock, SharedHandle handle) {
  // A statement left running on the connection lets go of it at once, and
  // it is that statement's task that is waited for, not the connection's
  // lock: a read queued behind the statement would take the lock first.
  handle->closing.cancel();
  const Steady deadline = clock.steady_now() + kCloseWait;
  if (auto left = handle->left()) {
    // A wait the deadline cancels answers false.
    auto ended = co_await race_deadline(clock, deadline, left->ended.wait());
    if (!ended || !*ended) {
      log(store::LogLevel::Warn, target::session, msg::close_held);
      co_return;
    }
    if (handle->cut_off) co_return;
  }
  auto raced = co_await race_deadline(clock, deadline, handle->lock.lock());
  if (raced && *raced) {
    auto guard = std::move(**raced);
    // Given up halfway through a statement: nothing more is said on it, and
    // it goes with its handle.
    if (handle->cut_off) co_return;
    co_await handle->conn->close();
    co_return;
  }
  log(store::LogLevel::Warn, target::session, msg::close_held);
}

namespace {

// Ends the server sessions `ids` on a short connection of their own, opened
// with `reopen` and closed again; answers the first failure, if any.
boost::asio::awaitable<std::optional<AppError>> end_on_short_connection(Registry registry, SessionReopener reopen,
                                                                        std::vector<std::string> ids) {
  auto opened = co_await reopen(registry);
  if (!opened) co_return std::move(opened.error());
  auto conn = std::move(*opened);
  std::optional<AppError> failure;
  for (auto& id : ids) {
    auto ended = co_await conn->end_session(std::move(id), {});
    if (!ended && !failure) failure = std::move(ended.error());
  }
  co_await conn->close();
  co_return failure;
}

// A session closing while a statement still holds its working connection
// (one left running, or one whose cancel the closing raised just now): the
// statement's server session is ended, where the kind can end one, so that
// the server stops it and rolls its transaction back now rather than once
// the statement has run its course for a client that is gone, if ever (a
// statement that takes its cancel and runs on never asks the client
// anything). With two connections the catalogue connection says it; a
// session of one connection has nothing else to speak on and opens a short
// connection of its own to the same server. Bounded like the closing of a
// connection.
boost::asio::awaitable<void> end_held_statement(Registry registry, const SessionEntry& entry, bool held) {
  if (entry.own_server_ids.empty()) co_return;
  if (!entry.info.capabilities.has(Duty::EndSession)) co_return;
  if (!held) co_return;
  rt::Clock& clock = registry->clock();
  if (entry.work_handle == entry.meta_handle) {
    if (!entry.reopen) co_return;
    const Steady deadline = clock.steady_now() + kCloseWait;
    auto ending = end_on_short_connection(registry, entry.reopen, entry.own_ids());
    auto ended = co_await race_deadline(clock, deadline, std::move(ending));
    // An opening cut short by the deadline may still answer, with whatever
    // its cut-off steps make of it: the deadline is what is reported.
    if (!ended || clock.steady_now() >= deadline) log(store::LogLevel::Warn, target::session, msg::close_end_held);
    else if (*ended)
      log(store::LogLevel::Warn, target::session, msg::close_end_held_failed,
          {{"error", display_app_error(mask_error_passwords(std::move(**ended)))}});
    co_return;
  }
  auto end_all = [](SharedHandle meta, std::vector<std::string> ids) -> boost::asio::awaitable<bool> {
    auto guard = co_await meta->lock.lock();
    if (!guard) co_return false;
    (void)co_await meta->conn->settle();
    for (auto& id : ids) (void)co_await meta->conn->end_session(std::move(id), {});
    co_return true;
  };
  auto ending = end_all(entry.meta_handle, entry.own_ids());
  auto ended = co_await race_deadline(clock, clock.steady_now() + kCloseWait, std::move(ending));
  if (!ended || !*ended) log(store::LogLevel::Warn, target::session, msg::close_end_held);
}

}  // namespace

Answer<void> close_sessions(Registry registry, std::string session) {
  std::vector<rt::CancelSignal> signals;
  bool claimed = false;  // a statement of the session's was running
  // The connections are told first that their session closes, then what
  // runs or waits on them is cancelled: what waited for a connection is
  // refused as such rather than as cancelled, and nothing is sent on it.
  // Whether a statement holds the working connection is read before: told
  // of the close, one left running lets go of it at once, and one still
  // running answers at once, its request gone with its answer.
  bool left_running = false, locked = false;
  {
    auto g = registry->lock_requests();
    if (!g) co_return err(g.error());
    for (const auto& [id, r] : **g)
      if (r.session == session && r.claimed) claimed = true;
  }
  {
    auto g = registry->lock_sessions();
    if (!g) co_return err(g.error());
    if (auto it = (*g)->find(session); it != (*g)->end()) {
      if (const auto& work = it->second.work_handle) {
        left_running = work->left() != nullptr;
        locked = work->lock.is_locked();
        work->closing.cancel();
      }
      if (it->second.meta_handle) it->second.meta_handle->closing.cancel();
    }
  }
  {
    auto g = registry->lock_requests();
    if (!g) co_return err(g.error());
    for (auto it = (*g)->begin(); it != (*g)->end();) {
      if (it->second.session != session) {
        ++it;
        continue;
      }
      signals.push_back(it->second.cancel);
      if (!it->second.claimed) {
        it->second.acknowledged->close();
        it = (*g)->erase(it);
      } else {
        claimed = true;
        ++it;
      }
    }
  }
  for (auto& s : signals) s.cancel();
  std::optional<SessionEntry> entry;
  {
    auto g = registry->lock_sessions();
    if (!g) co_return err(g.error());
    auto it = (*g)->find(session);
    if (it != (*g)->end()) {
      entry = std::move(it->second);
      (*g)->erase(it);
    }
  }
  if (!entry) {
    log(store::LogLevel::Debug, target::session, msg::close_gone, {{"id", session}});
    co_return Done{};
  }
  rt::Clock& clock = registry->clock();
  // Told first that its session closes, a statement left running is given
  // up, and says so, before its server session is ended under it.
  co_await end_held_statement(registry, *entry, left_running || (claimed && locked));
  if (entry->work_handle == entry->meta_handle) {
    co_await close_session_connection(clock, entry->work_handle);
  } else {
    co_await (close_session_connection(clock, entry->work_handle) &&
              close_session_connection(clock, entry->meta_handle));
  }
  if (entry->tunnel) co_await entry->tunnel->disconnect();
  // What the session's connections, catalogue reads and results held is
  // free now; the allocator keeps it unless asked.
  entry.reset();
  rt::give_back_memory(registry->runtime());
  co_return Done{};
}

Answer<void> close_open_session(Registry registry, CatalogForget* cache, std::string session) {
  if (cache) {
    auto forgot = cache->forget_connection_catalog(session);
    if (!forgot) co_return err(forgot.error());
  }
  co_return co_await close_sessions(registry, session);
}

Answer<std::vector<SessionInfo>> list_open_sessions(Registry registry) {
  auto job = [registry]() -> qv::Result<std::vector<SessionInfo>, AppError> {
    auto g = registry->lock_sessions();
    if (!g) return err(g.error());
    std::vector<SessionInfo> out;
    for (auto& [id, e] : **g) out.push_back(e.info);
    return out;
  };
  auto done = co_await rt::run_blocking(registry->runtime(), std::move(job));
  if (!done) co_return err(task_error(done.error()));
  co_return std::move(*done);
}

// ---- recent connections ---------------------------------------------------------------------------------------

qv::Result<void, AppError> note_recent_connection(store::Store& store, const std::string& connection_id) {
  auto r = store::push_recent(store, store::ui_key::recent_connections, connection_id);
  if (!r) return err(r.error());
  return Done{};
}

// ---- opening ------------------------------------------------------------------------------------------------------

namespace {

// What a failed open has to undo, in order.
struct OpenAttempt {
  std::shared_ptr<Tunnel> tunnel;
  SharedHandle work;
  SharedHandle meta;
};

Answer<SessionInfo> open_body(Registry registry, OpenServices services, std::string connection_id,
                              std::optional<secrets::SecretText> given, bool force_read_only, bool for_device,
                              OpenAttempt& at) {
  auto load = [id = connection_id](store::Store& s) { return store::load_connection(s, id); };
  auto loaded = co_await store::on_store(registry->runtime(), services.store, std::move(load));
  if (!loaded) co_return err(loaded.error());
  auto config = std::make_shared<ConnectionConfig>(std::move(*loaded));
  if (force_read_only) config->access = Access::ReadOnly;
  const std::string& id = config->id.value;

  std::optional<secrets::SecretText> password;
  if (given) {
    password = *given;
  } else if (!is_file_kind(config->kind)) {
    auto stored =
        co_await read_vault(registry, services.secrets, secrets::slot_key(id, secrets::SecretSlot::DatabasePassword));
    if (!stored) co_return err(stored.error());
    password = std::move(*stored);
  }
  TunnelSecrets tunnel_secrets;
  if (config->tunnel) {
    const auto& auth = config->tunnel->auth.value;
    if (std::holds_alternative<TunnelAuth::Password>(auth)) {
      auto s =
          co_await read_vault(registry, services.secrets, secrets::slot_key(id, secrets::SecretSlot::JumpPassword));
      if (!s) co_return err(s.error());
      tunnel_secrets.jump_password = std::move(*s);
    } else if (auto* key = std::get_if<TunnelAuth::KeyFile>(&auth)) {
      if (registry->tunnels()) {
        // Reads the key file: blocking work.
        auto check = [registry, path = key->path] { return registry->tunnels()->key_file_is_encrypted(path); };
        auto checked = co_await rt::run_blocking(registry->runtime(), std::move(check));
        if (!checked) co_return err(task_error(checked.error()));
        auto& encrypted = *checked;
        if (!encrypted) co_return err(encrypted.error());
        if (*encrypted) {
          auto s = co_await read_vault(registry, services.secrets,
                                       secrets::slot_key(id, secrets::SecretSlot::KeyPassphrase));
          if (!s) co_return err(s.error());
          tunnel_secrets.key_passphrase = std::move(*s);
        }
      }
    }
  }

  auto tunnel = co_await open_connection_tunnel(registry, *config, std::move(tunnel_secrets));
  if (!tunnel) co_return err(tunnel.error());
  at.tunnel = *tunnel;

  auto work =
      co_await open_driver_connection(registry, config, at.tunnel, "quorvantel work", password, false, for_device);
  if (!work) co_return err(work.error());
  at.work = std::make_shared<ConnectionHandle>(std::move(*work));
  if (two_handles(*config)) {
    auto meta =
        co_await open_driver_connection(registry, config, at.tunnel, "quorvantel meta", password, true, for_device);
    if (!meta) {
      if (auto held = co_await hold(at.work)) co_await (*held)->close();
      co_return err(meta.error());
    }
    at.meta = std::make_shared<ConnectionHandle>(std::move(*meta));
  } else {
    at.meta = at.work;
  }

  // Asked on either shape: a session of one connection needs its server
  // session's id as much, to end it at the close behind a statement that
  // still holds that connection. Only that ending needs it there, so a
  // session of one connection whose kind cannot name it opens without it,
  // as it always did.
  std::vector<std::string> own_ids;
  {
    auto held = co_await hold(at.work);
    if (!held) co_return err(held.error());
    if ((*held)->capabilities().has(driver::Duty::Sessions)) {
      auto ids = co_await (*held)->own_session_ids();
      if (ids) {
        own_ids = std::move(*ids);
      } else if (at.meta != at.work) {
        held->guard.unlock();
        rt::Clock& clock = registry->clock();
        co_await (close_session_connection(clock, at.work) && close_session_connection(clock, at.meta));
        co_return err(ids.error());
      }
    }
  }

  SessionEntry entry;
  {
    auto held = co_await hold(at.work);
    if (!held) co_return err(held.error());
    entry.info.capabilities = to_core((*held)->capabilities());
    entry.info.variant = to_core((*held)->variant());
    entry.info.release = (*held)->release();
  }
  entry.info.id = SessionId{new_uuid_string()};
  entry.info.connection_id = config->id;
  entry.info.connection_name = config->name;
  entry.info.production = config->production;
  entry.info.access = config->access;
  entry.info.commit_mode =
      config->production || registry->manual_commit_by_default() ? CommitMode::Manual : CommitMode::Auto;
  entry.info.shares_one_connection = at.work == at.meta;
  entry.own_server_ids = std::move(own_ids);
  entry.last_used = registry->clock().steady_now();
  entry.work_handle = at.work;
  entry.meta_handle = at.meta;
  entry.tunnel = at.tunnel;
  entry.kind = config->kind;
  if (at.work == at.meta && !entry.own_server_ids.empty() && entry.info.capabilities.has(Duty::EndSession)) {
    // The session's own password, kept in its zeroing holder for as long as
    // the session is open, never logged; the configuration as this session
    // was opened with it (read-only forced or not).
    std::shared_ptr<const secrets::SecretText> kept;
    if (password) kept = std::make_shared<const secrets::SecretText>(*password);
    entry.reopen = [config = std::shared_ptr<const ConnectionConfig>(config), tunnel = at.tunnel, kept,
                    for_device](Registry registry) {
      std::optional<secrets::SecretText> given;
      if (kept) given.emplace(*kept);
      return open_driver_connection(std::move(registry), config, tunnel, "quorvantel close", std::move(given), true,
                                    for_device);
    };
  }
  SessionInfo info = entry.info;
  auto inserted = registry->insert_session(info.id.value, std::move(entry));
  if (!inserted) {
    // Released without the closing steps.
    at = OpenAttempt{};
    co_return err(inserted.error());
  }
  at = OpenAttempt{};
  // The read-only mark saved while this session was opening (after the
  // reading above, before the session was listed) found no session to mark:
  // it is read again now that the session is listed.
  if (info.access != Access::ReadOnly) {
    auto reload = [id = connection_id](store::Store& s) { return store::load_connection(s, id); };
    auto again = co_await store::on_store(registry->runtime(), services.store, std::move(reload));
    if (again && again->access == Access::ReadOnly) {
      // A poisoned registry fails every later lookup of the session anyway.
      if (registry->mark_connection_read_only(connection_id)) info.access = Access::ReadOnly;
    }
  }
  co_return info;
}

}  // namespace

Answer<SessionInfo> open_database_session(Registry registry, OpenServices services, std::string connection_id,
                                          std::optional<GivenPassword> given, bool force_read_only, bool for_device) {
  std::optional<secrets::SecretText> typed;
  bool remember = false;
  if (given) {
    typed.emplace(given->password);
    remember = given->remember;
    wipe_string(given->password);
    given.reset();
  }
  OpenAttempt at;
  auto opened = co_await open_body(registry, services, connection_id, typed, force_read_only, for_device, at);
  if (!opened) {
    if (at.tunnel) co_await at.tunnel->disconnect();
    at = OpenAttempt{};
    if (typed)
      if (auto* pn = std::get_if<AppError::PasswordNeeded>(&opened.error().value))
        co_return err(AppError::connection(std::string(msg::refused_password) + pn->message, false));
    co_return err(opened.error());
  }
  if (typed && remember) {
    auto h = services.secrets;
    auto key = secrets::slot_key(opened->connection_id.value, secrets::SecretSlot::DatabasePassword);
    auto job = [h, key, secret = std::move(*typed)]() mutable -> qv::Result<void, AppError> {
      if (!h) return err(AppError::secrets("secrets are locked: no vault"));
      auto r = secrets::store_secret(*h, key, std::move(secret));
      if (!r) return err(secrets::to_app_error(r.error()));
      return Done{};
    };
    auto stored = co_await rt::run_blocking(registry->runtime(), std::move(job));
    std::optional<AppError> failure;
    if (!stored) failure = task_error(stored.error());
    else if (!*stored) failure = stored->error();
    if (failure) {
      (void)co_await close_sessions(registry, opened->id.value);
      co_return err(std::move(*failure));
    }
  }
  typed.reset();
  if (services.store) {
    auto note = [id = opened->connection_id.value](store::Store& s) { return note_recent_connection(s, id); };
    (void)co_await store::on_store(registry->runtime(), services.store, std::move(note));
  }
  co_return std::move(*opened);
}

Answer<void> test_connection_config(Registry registry, ConnectionConfig config,
                                    std::optional<secrets::SecretText> password, TunnelSecrets tunnel_secrets) {
  auto shared = std::make_shared<const ConnectionConfig>(std::move(config));
  auto tunnel = co_await open_connection_tunnel(registry, *shared, std::move(tunnel_secrets));
  if (!tunnel) co_return err(tunnel.error());
  auto conn = co_await open_driver_connection(registry, shared, *tunnel, "quorvantel test", std::move(password), false);
  if (conn) co_await (*conn)->close();
  if (*tunnel) co_await (*tunnel)->disconnect();
  if (!conn) co_return err(conn.error());
  co_return Done{};
}

// ---- reads through the catalogue connection ----------------------------------------------------------------------

namespace {

class RegistryReader final : public StructureReader {
 public:
  explicit RegistryReader(Registry r) : registry_(std::move(r)) {}
  Answer<std::vector<driver::TreeNode>> read_tree_level(std::string session, driver::ObjectPath path) override {
    auto handle = registry_->find_session(session);
    if (!handle) co_return err(handle.error());
    log(store::LogLevel::Debug, target::structure, msg::tree_level, {{"depth", std::to_string(path.value.size())}});
    auto held = co_await hold(std::move(*handle));
    if (!held) co_return err(held.error());
    co_return co_await (*held)->children(std::move(path), registry_->show_system_objects());
  }
  Answer<std::vector<driver::OutlineRelation>> read_outline(std::string session, driver::ObjectPath schema) override {
    auto handle = registry_->find_session(session);
    if (!handle) co_return err(handle.error());
    auto held = co_await hold(std::move(*handle));
    if (!held) co_return err(held.error());
    co_return co_await (*held)->outline(std::move(schema));
  }
  Answer<std::vector<driver::TreeNode>> search_object_names(std::string session, std::string needle,
                                                            std::uint32_t limit) override {
    auto handle = registry_->find_session(session);
    if (!handle) co_return err(handle.error());
    auto held = co_await hold(std::move(*handle));
    if (!held) co_return err(held.error());
    co_return co_await (*held)->search(std::move(needle), limit);
  }

 private:
  Registry registry_;
};

Answer<bool> act_on_server_session(Registry registry, std::string session, std::string address, Duty duty,
                                   std::string_view refusal, bool end) {
  auto has = registry->session_has_duty(session, duty);
  if (!has) co_return err(has.error());
  if (!*has) co_return err(AppError::refused(std::string(refusal)));
  auto read_only = registry->session_is_read_only(session);
  if (!read_only) co_return err(read_only.error());
  if (*read_only) co_return err(refuse_read_only());
  auto found = registry->find_session_with_own_ids(session);
  if (!found) co_return err(found.error());
  auto held = co_await hold(std::move(found->first));
  if (!held) co_return err(held.error());
  if (end) co_return co_await (*held)->end_session(std::move(address), std::move(found->second));
  co_return co_await (*held)->cancel_session(std::move(address), std::move(found->second));
}

}  // namespace

std::shared_ptr<StructureReader> structure_reader(Registry registry) {
  return std::make_shared<RegistryReader>(std::move(registry));
}

Answer<std::vector<driver::ServerSession>> read_server_sessions(Registry registry, std::string session) {
  auto has = registry->session_has_duty(session, Duty::Sessions);
  if (!has) co_return err(has.error());
  if (!*has) co_return err(AppError::refused(std::string(msg::no_sessions_duty)));
  auto found = registry->find_session_with_own_ids(session);
  if (!found) co_return err(found.error());
  auto held = co_await hold(std::move(found->first));
  if (!held) co_return err(held.error());
  auto rows = co_await (*held)->server_sessions(std::move(found->second));
  if (!rows) co_return err(rows.error());
  if (rows->size() > kServerSessionListLimit)
    co_return err(AppError::internal(std::to_string(rows->size()) +
                                     " connections are open on this server and a list carries " +
                                     std::to_string(kServerSessionListLimit)));
  co_return std::move(*rows);
}

Answer<bool> cancel_server_session(Registry registry, std::string session, std::string address) {
  co_return co_await act_on_server_session(registry, std::move(session), std::move(address), Duty::CancelSession,
                                           msg::no_cancel_session_duty, false);
}

Answer<bool> end_server_session(Registry registry, std::string session, std::string address) {
  co_return co_await act_on_server_session(registry, std::move(session), std::move(address), Duty::EndSession,
                                           msg::no_end_session_duty, true);
}

Answer<driver::QueryPlan> explain_statement(Registry registry, std::string session, std::string sql, bool analyse) {
  if (auto zero = refuse_zero_byte({sql})) co_return err(std::move(*zero));
  if (analyse) {
    auto read_only = registry->session_is_read_only(session);
    if (!read_only) co_return err(read_only.error());
    if (*read_only) {
      auto kind = registry->session_dialect(session);
      if (!kind) co_return err(kind.error());
      if (sqltext::statement_kind(text_kind(*kind), sql) != sqltext::StatementClass::Read)
        co_return err(refuse_read_only());
    }
  }
  auto handle = registry->find_work_session(session);
  if (!handle) co_return err(handle.error());
  auto held = co_await hold(std::move(*handle));
  if (!held) co_return err(held.error());
  co_return co_await (*held)->explain(std::move(sql), analyse);
}

Answer<std::vector<driver::Usage>> read_object_usages(Registry registry, std::string session, driver::ObjectPath path,
                                                      std::optional<std::string> column) {
  auto has = registry->session_has_duty(session, Duty::Usages);
  if (!has) co_return err(has.error());
  if (!*has) co_return err(AppError::refused(std::string(*duty_refusal(Duty::Usages))));
  auto handle = registry->find_session(session);
  if (!handle) co_return err(handle.error());
  auto held = co_await hold(std::move(*handle));
  if (!held) co_return err(held.error());
  auto found = co_await (*held)->usages(std::move(path), std::move(column));
  if (!found) co_return err(found.error());
  if (found->size() > kUsageListLimit)
    co_return err(AppError::internal(std::to_string(found->size()) +
                                     " things depend on this object and a list carries " +
                                     std::to_string(kUsageListLimit)));
  co_return std::move(*found);
}

Answer<std::vector<std::string>> read_type_members(Registry registry, std::string session, driver::ObjectPath path) {
  auto handle = registry->find_session(session);
  if (!handle) co_return err(handle.error());
  auto held = co_await hold(std::move(*handle));
  if (!held) co_return err(held.error());
  co_return co_await (*held)->type_members(std::move(path));
}

}  // namespace qv::session
