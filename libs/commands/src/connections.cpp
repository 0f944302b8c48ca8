#include "qv/commands/connections.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qv/commands/dispatcher.h"
#include "qv/commands/projects.h"
#include "qv/core/connection.h"
#include "qv/core/connection_check.h"
#include "qv/secrets/app_error.h"
#include "qv/shell/dialogs.h"
#include "qv/store/connections.h"
#include "qv/tunnel/tunnel.h"
#include "theme_support.h"
#include "typed_secrets.h"
#include "vault_support.h"
#include "qv/commands/messages.h"

namespace qv::commands {

using boost::asio::awaitable;

namespace {

using detail::vault_forget;
using detail::vault_slot;
using detail::vault_store;

constexpr std::array<SecretSlot, 4> kSlotOrder{SecretSlot::DatabasePassword, SecretSlot::KeyPassphrase,
                                               SecretSlot::JumpPassword, SecretSlot::RegistryPassword};

// The typed text for a slot, where the form put it (never a copy of it).
const std::optional<std::string>& given_for(const DraftSecrets& s, SecretSlot slot) {
  static const std::optional<std::string> none;
  switch (slot) {
    case SecretSlot::DatabasePassword: return s.password;
    case SecretSlot::KeyPassphrase: return s.key_passphrase;
    case SecretSlot::JumpPassword: return s.tunnel_password;
    case SecretSlot::RegistryPassword: return none;
  }
  return none;
}

bool tunnel_uses_password(const ConnectionConfig& c) {
  return c.tunnel && std::holds_alternative<TunnelAuth::Password>(c.tunnel->auth.value);
}

awaitable<Answer> save_connection(ConnectionServices& s, Call& c) {
  auto draft = c.arg<ConnectionDraft>("draft");
  if (!draft) co_return Answer::refused(draft.error());
  auto leave_draft = detail::wipe_on_leave(draft);
  auto given = c.arg<DraftSecrets>("secrets");
  if (!given) co_return Answer::refused(given.error());
  auto leave_given = detail::wipe_on_leave(given);

  // 1. A file path from any window but the connection form must come out of
  // the program's own dialogs.
  if (is_file_kind(draft->kind) && c.window() != "connections") {
    if (auto refusal = s.chosen.require(draft->database)) co_return Answer::error(std::move(*refusal));
  }
  // 2-3.
  const bool is_new = !draft->id.has_value();
  ConnectionConfig config = into_config(std::move(*draft));
  auto leave_config = detail::wipe_on_leave(config);

  // 4. A new password tunnel needs its password; an existing one keeps the stored one.
  if (tunnel_uses_password(config)) {
    const auto& jump = given->tunnel_password;
    if ((jump && jump->empty()) || (!jump && is_new))
      co_return answer_error(AppError::connection(std::string(msg::kJumpPasswordNeeded), false));
  }
  // A connection string with a password attribute, or a URL with one in its
  // user part (typed into the database field or the host field alike), would
  // put the password in the clear into the local store; it belongs in the
  // vault.
  if ((config.kind == DbKind::Odbc && connection_string_has_password(config.database)) ||
      url_has_password(config.database) || url_has_password(config.host))
    co_return answer_error(AppError::connection(std::string(kPasswordInConnectionString), false));

  // 5. The row.
  {
    auto job = [store = s.store, config] { return store::save_connection_row(*store, config); };
    auto written = co_await detail::blocking(s.runtime, std::move(job));
    if (!written) co_return answer_error(written.error());
  }

  // The mark is the person's word that nothing more is written over this
  // connection, so it holds for the sessions already open on it too (a
  // device's with leave to write among them); their statements are judged
  // as a read-only session's from now on. Taking the mark off waits for the
  // next session, which opens without the server's read-only mode.
  const std::string& id = config.id.value;
  std::size_t marked = 0;
  if (!is_new && config.access == Access::ReadOnly) {
    auto raised = s.sessions->mark_connection_read_only(id);
    if (!raised) co_return answer_error(raised.error());
    marked = *raised;
  }

  // 6. The secrets, one slot at a time in slot order.
  std::optional<AppError> failure;
  for (SecretSlot slot : kSlotOrder) {
    std::string key = secrets::slot_key(id, vault_slot(slot));
    Result<void, AppError> r;
    if (config.can_read(slot)) {
      const auto& value = given_for(*given, slot);
      if (!value) continue;
      r = co_await vault_store(s.runtime, s.vault, std::move(key), secrets::SecretText(*value));
    } else {
      if (is_new) continue;
      r = co_await detail::vault_forget_unused(s.runtime, s.vault, std::move(key));
    }
    if (!r) {
      failure = std::move(r.error());
      break;
    }
  }
  // 7. A new connection is undone whole when the vault failed.
  if (failure && is_new) {
    for (SecretSlot slot : kSlotOrder)
      (void)co_await vault_forget(s.runtime, s.vault, secrets::slot_key(id, vault_slot(slot)));
    auto job = [store = s.store, id] { return store::delete_connection_row(*store, id); };
    (void)co_await detail::blocking(s.runtime, std::move(job));
  }
  // 8. The table changed either way.
  if (auto told = announce_connections_changed(s.events); !told) co_return answer_error(told.error());
  if (marked > 0)
    if (auto told = detail::broadcast(s.events, kSessionsChanged, Json()); !told) co_return answer_error(told.error());
  if (failure) co_return answer_error(*failure);
  // 9.
  co_return Answer::ok(to_json(config));
}

awaitable<Answer> delete_connection(ConnectionServices& s, Call& c) {
  auto conn = c.arg<ConnectionId>("connectionId");
  if (!conn) co_return Answer::refused(conn.error());
  const std::string id = conn->value;

  // 1. The sessions on it, collected under the registry's lock.
  std::vector<std::string> open;
  {
    auto guard = s.sessions->lock_sessions();
    if (!guard) co_return answer_error(guard.error());
    for (const auto& [sid, entry] : **guard)
      if (entry.info.connection_id.value == id) open.push_back(sid);
  }
  // What can refuse is asked before anything is undone, so that a refusal (a
  // locked vault above all) leaves the person's sessions open, their
  // transactions with them: where the connection may hold secrets the vault
  // must be open, and the store it is open with is taken for step 4.
  auto held = co_await detail::vault_hold_row(s.runtime, s.vault, id);
  if (!held) co_return answer_error(held.error());
  // 2. Closed one at a time.
  for (const auto& sid : open) {
    auto closed = co_await session::close_sessions(s.sessions, sid);
    if (!closed) co_return answer_error(closed.error());
  }
  // 3. Their catalogue.
  if (s.catalog)
    for (const auto& sid : open)
      if (auto r = s.catalog->forget_connection_catalog(sid); !r) co_return answer_error(r.error());
  // 4. Every slot the connection could ever have written, whatever its kind
  // now (an earlier shape may have left one that a save could not forget),
  // on the store taken above.
  if (auto r = co_await detail::vault_forget_held(s.runtime, std::move(*held)); !r) co_return answer_error(r.error());
  // 5. The row.
  {
    auto job = [store = s.store, id] { return store::delete_connection_row(*store, id); };
    auto r = co_await detail::blocking(s.runtime, std::move(job));
    if (!r) co_return answer_error(r.error());
  }
  // 6-7.
  if (auto told = announce_connections_changed(s.events); !told) co_return answer_error(told.error());
  if (!open.empty())
    if (auto told = detail::broadcast(s.events, kSessionsChanged, Json()); !told) co_return answer_error(told.error());
  co_return Answer::ok(Json());
}

awaitable<Answer> create_database(ConnectionServices& s, Call& c) {
  auto path = c.arg<std::string>("path");
  if (!path) co_return Answer::refused(path.error());
  if (auto refusal = s.chosen.require(*path)) co_return Answer::error(std::move(*refusal));
  auto driver = s.sessions->drivers().shared_driver_for(DbKind::Sqlite);
  auto made = co_await driver->create_file(*path);
  co_return answer(made);
}

awaitable<Answer> key_needs_passphrase(ConnectionServices& s, Call& c) {
  auto path = c.arg<std::string>("path");
  if (!path) co_return Answer::refused(path.error());
  auto job = [p = std::move(*path)]() -> Result<bool, AppError> {
    auto r = tunnel::key_file_is_encrypted(p);
    if (!r) return err(AppError::tunnel(r.error().message));
    return *r;
  };
  auto r = co_await detail::blocking(s.runtime, std::move(job));
  if (!r) co_return answer_error(r.error());
  co_return Answer::ok(Json(*r));
}

}  // namespace

void register_connections(Dispatcher& d, ConnectionServices services) {
  auto s = std::make_shared<ConnectionServices>(std::move(services));
  d.on_async("save_connection", [s](Call& c) { return save_connection(*s, c); });
  d.on_async("list_connections", [s](Call&) -> awaitable<Answer> {
    auto job = [store = s->store] { return store::list_connections(*store); };
    auto r = co_await detail::blocking(s->runtime, std::move(job));
    co_return answer(r);
  });
  d.on_async("delete_connection", [s](Call& c) { return delete_connection(*s, c); });
  d.on_async("create_database", [s](Call& c) { return create_database(*s, c); });
  d.on_async("key_needs_passphrase", [s](Call& c) { return key_needs_passphrase(*s, c); });
}

}  // namespace qv::commands
