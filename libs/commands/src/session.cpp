#include "qv/commands/session.h"

#include "qv/commands/files.h"
#include "qv/core/connection_check.h"
#include "qv/session/wire.h"
#include "qv/shell/dialogs.h"
#include "qv/store/blocking.h"
#include "qv/store/store.h"
#include "qv/commands/messages.h"
#include "typed_secrets.h"

namespace qv::commands {

namespace asio = boost::asio;

namespace {

#define QV_ARG(var, T, key) \
  auto var = c.arg<T>(key); \
  if (!var) co_return Answer::refused(var.error())

Json server_sessions_json(const std::vector<driver::ServerSession>& rows) {
  std::vector<ServerSession> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(session::to_core(r));
  return to_json(out);
}

}  // namespace

void register_session(Dispatcher& d, SessionServices s) {
  auto sv = std::make_shared<SessionServices>(std::move(s));

  d.on_async("open_session", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, ConnectionId, "connectionId");
    QV_ARG(given, std::optional<GivenPassword>, "given");
    auto leave_given = detail::wipe_on_leave(given);
    session::OpenServices services{sv->store, sv->secrets};
    auto opened =
        co_await session::open_database_session(sv->sessions, services, id->value, detail::handed_on(*given), false);
    co_return answer(opened);
  });

  d.on_async("list_sessions", [sv](Call&) -> asio::awaitable<Answer> {
    auto list = co_await session::list_open_sessions(sv->sessions);
    co_return answer(list);
  });

  d.on_async("close_session", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    auto closed = co_await session::close_open_session(sv->sessions, sv->catalog.get(), id->value);
    co_return answer(closed);
  });

  d.on_sync("set_commit_mode", [sv](Call& c) -> Answer {
    auto id = c.arg<SessionId>("sessionId");
    if (!id) return Answer::refused(id.error());
    auto mode = c.arg<CommitMode>("mode");
    if (!mode) return Answer::refused(mode.error());
    return answer(sv->sessions->set_commit_mode(id->value, *mode));
  });

  d.on_async("read_sessions", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    auto rows = co_await session::read_server_sessions(sv->sessions, id->value);
    if (!rows) co_return answer_error(rows.error());
    co_return Answer::ok(server_sessions_json(*rows));
  });

  d.on_async("cancel_server_session", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(address, std::string, "address");
    auto done = co_await session::cancel_server_session(sv->sessions, id->value, std::move(*address));
    co_return answer(done);
  });

  d.on_async("end_server_session", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(address, std::string, "address");
    auto done = co_await session::end_server_session(sv->sessions, id->value, std::move(*address));
    co_return answer(done);
  });

  d.on_async("confirm_host_key", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, ConnectionId, "connectionId");
    QV_ARG(fingerprint, std::string, "fingerprint");
    QV_ARG(algorithm, std::string, "algorithm");
    if (fingerprint->size() != 50 || fingerprint->rfind("SHA256:", 0) != 0 || algorithm->empty())
      co_return answer_error(AppError::connection(std::string(msg::kNotAFingerprint), false));
    auto write = [id = id->value, pin = *fingerprint + " " + *algorithm](store::Store& st) -> store::StoreResult<void> {
      auto guard = st.lock();
      auto stmt = guard->prepare("UPDATE connections SET host_key = ?2 WHERE id = ?1");
      if (!stmt) return err(AppError::internal(stmt.error()));
      if (auto b = stmt->bind(1, id); !b) return err(AppError::internal(b.error()));
      if (auto b = stmt->bind(2, pin); !b) return err(AppError::internal(b.error()));
      if (auto r = stmt->run(); !r) return err(AppError::internal(r.error()));
      if (guard->changes() == 0) return err(AppError::connection(std::string(msg::kNotInStore), false));
      return {};
    };
    auto done = co_await store::on_store(*sv->runtime, sv->store, std::move(write));
    co_return answer(done);
  });

  d.on_async("test_connection", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(draft, ConnectionDraft, "draft");
    auto leave_draft = detail::wipe_on_leave(draft);
    QV_ARG(secrets, DraftSecrets, "secrets");
    auto leave_secrets = detail::wipe_on_leave(secrets);
    if (is_file_kind(draft->kind) && c.window() != "connections") {
      if (!sv->chosen) co_return answer_error(AppError::refused(std::string(kNotChosen)));
      auto chosen = require_chosen_file(*sv->chosen, draft->database);
      if (!chosen) co_return answer_error(chosen.error());
    }
    ConnectionConfig config = into_config(std::move(*draft));
    auto leave_config = detail::wipe_on_leave(config);
    if (auto fault = check_shape(config))
      co_return answer_error(AppError::connection(std::string(message(*fault)), false));
    std::optional<secrets::SecretText> password;
    if (secrets->password) password.emplace(*secrets->password);
    session::TunnelSecrets tunnel;
    if (secrets->key_passphrase) tunnel.key_passphrase.emplace(*secrets->key_passphrase);
    if (secrets->tunnel_password) tunnel.jump_password.emplace(*secrets->tunnel_password);
    auto tested = co_await session::test_connection_config(sv->sessions, std::move(config), std::move(password),
                                                           std::move(tunnel));
    co_return answer(tested);
  });
}

}  // namespace qv::commands
