#include "qv/commands/secrets.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "qv/commands/dispatcher.h"
#include "qv/core/secret_store.h"
#include "qv/secrets/app_error.h"
#include "typed_secrets.h"
#include "qv/store/brokers.h"
#include "qv/store/connections.h"
#include "theme_support.h"
#include "vault_support.h"
#include "qv/commands/messages.h"

namespace qv::commands {

using boost::asio::awaitable;

namespace {

SecretStoreKind core_kind(secrets::SecretStoreKind k) {
  switch (k) {
    case secrets::SecretStoreKind::OperatingSystem: return SecretStoreKind::OperatingSystem;
    case secrets::SecretStoreKind::EncryptedFile: return SecretStoreKind::EncryptedFile;
    case secrets::SecretStoreKind::Locked: return SecretStoreKind::Locked;
  }
  return SecretStoreKind::Locked;
}

SecretSlot core_slot(secrets::SecretSlot s) {
  switch (s) {
    case secrets::SecretSlot::DatabasePassword: return SecretSlot::DatabasePassword;
    case secrets::SecretSlot::KeyPassphrase: return SecretSlot::KeyPassphrase;
    case secrets::SecretSlot::JumpPassword: return SecretSlot::JumpPassword;
    case secrets::SecretSlot::RegistryPassword: return SecretSlot::RegistryPassword;
  }
  return SecretSlot::RegistryPassword;
}

// The description on the wire, with whether the file vault exists yet, so
// that the window knows before the first press whether the password typed
// opens a vault or makes one. BLOCKING (asks the file system).
SecretStoreInfo to_core(const secrets::SecretStoreInfo& i, const secrets::SecretsHandle& vault) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(vault.secret_file(), ec) && !ec;
  return SecretStoreInfo{core_kind(i.kind), i.vendor, i.persistent, i.reason, exists};
}

// Every saved connection, then every saved broker, in the store's order.
store::StoreResult<std::vector<secrets::SecretRow>> saved_rows(store::Store& st) {
  auto connections = store::list_connections(st);
  if (!connections) return err(connections.error());
  auto brokers = store::load_brokers(st);
  if (!brokers) return err(brokers.error());
  std::vector<secrets::SecretRow> rows;
  rows.reserve(connections->size() + brokers->size());
  for (const auto& c : *connections) rows.push_back({c.id.value, c.name, false});
  for (const auto& b : *brokers) rows.push_back({b.id.value, b.name, true});
  return rows;
}

// Tells every window the vault's new state. The window that asked has its
// answer either way, so a failed announcement does not fail the command:
// the others still ask again when they come to the front.
void announce(const SecretsServices& s, const SecretStoreInfo& info) {
  if (s.events) (void)detail::broadcast(*s.events, kSecretsChanged, to_json(info));
}

// A description on the blocking pool: asking may first lock an idle vault.
template <class F>
awaitable<Result<SecretStoreInfo, AppError>> describe_after(rt::Runtime& runtime, secrets::SecretsHandle vault,
                                                            F step) {
  auto job = [step = std::move(step), vault = std::move(vault)]() -> Result<SecretStoreInfo, AppError> {
    return to_core(step(), vault);
  };
  co_return co_await detail::blocking(runtime, std::move(job));
}

}  // namespace

void register_secrets(Dispatcher& d, SecretsServices services) {
  auto s = std::make_shared<SecretsServices>(std::move(services));

  d.on_async("secret_store_info", [s](Call&) -> awaitable<Answer> {
    auto step = [vault = s->vault] { return secrets::secret_store_info(vault); };
    co_return answer(co_await describe_after(s->runtime, s->vault, std::move(step)));
  });

  d.on_async("lock_secrets", [s](Call&) -> awaitable<Answer> {
    auto step = [vault = s->vault] { return secrets::lock_secrets(vault); };
    auto r = co_await describe_after(s->runtime, s->vault, std::move(step));
    if (r) announce(*s, *r);
    co_return answer(r);
  });

  d.on_async("unlock_secrets", [s](Call& c) -> awaitable<Answer> {
    auto typed = c.arg<std::string>("master");
    if (!typed) co_return Answer::refused(typed.error());
    auto leave_typed = detail::wipe_on_leave(typed);
    auto again = c.arg<std::optional<std::string>>("again");
    if (!again) co_return Answer::refused(again.error());
    auto leave_again = detail::wipe_on_leave(again);
    // Only the zeroing holders keep the typed passwords past this point.
    secrets::SecretText master(*typed);
    detail::wipe_typed(*typed);
    std::optional<secrets::SecretText> repeated;
    if (*again) {
      repeated.emplace(**again);
      detail::wipe_typed(*again);
    }
    auto job = [vault = s->vault, costs = s->new_vault_costs, master = std::move(master),
                repeated = std::move(repeated)]() mutable -> Result<SecretStoreInfo, AppError> {
      // A new vault is made from the first password typed: a slip of the
      // finger there would lock every secret away for good, so making one
      // takes the same password typed twice.
      std::error_code ec;
      if (!std::filesystem::exists(vault.secret_file(), ec) && !ec) {
        if (!repeated) return err(AppError::refused(std::string(msg::kNoVaultYet)));
        if (repeated->view() != master.view()) return err(AppError::refused(std::string(msg::kTypingsDiffer)));
      }
      auto r = secrets::unlock_secrets(vault, std::move(master), costs);
      if (!r) return err(secrets::to_app_error(r.error()));
      return to_core(*r, vault);
    };
    auto r = co_await detail::blocking(s->runtime, std::move(job));
    if (r) announce(*s, *r);
    co_return answer(r);
  });

  d.on_async("held_secrets", [s](Call&) -> awaitable<Answer> {
    auto job = [store = s->store, vault = s->vault]() -> Result<std::vector<HeldSecret>, AppError> {
      auto rows = saved_rows(*store);
      if (!rows) return err(rows.error());
      auto held = secrets::held_secrets(vault, *rows);
      if (!held) return err(secrets::to_app_error(held.error()));
      std::vector<HeldSecret> out;
      out.reserve(held->size());
      for (auto& h : *held)
        out.push_back(
            {ConnectionId{std::move(h.connection_id)}, std::move(h.connection_name), h.broker, core_slot(h.slot)});
      return out;
    };
    auto r = co_await detail::blocking(s->runtime, std::move(job));
    co_return answer(r);
  });

  d.on_async("forget_secret", [s](Call& c) -> awaitable<Answer> {
    auto id = c.arg<ConnectionId>("connectionId");
    if (!id) co_return Answer::refused(id.error());
    auto slot = c.arg<SecretSlot>("slot");
    if (!slot) co_return Answer::refused(slot.error());
    auto job = [vault = s->vault, id = id->value, slot = detail::vault_slot(*slot)]() -> Result<void, AppError> {
      auto r = secrets::forget_secret(vault, id, slot);
      if (!r) return err(secrets::to_app_error(r.error()));
      return {};
    };
    auto r = co_await detail::blocking(s->runtime, std::move(job));
    co_return answer(r);
  });
}

}  // namespace qv::commands
