// The secret vault's commands: secret_store_info, unlock_secrets,
// lock_secrets, held_secrets and forget_secret. None answers a secret value.
// Opening, making and locking the vault are announced to every window.
#pragma once

#include "qv/secrets/secrets.h"
#include "qv/store/store.h"

namespace qv::rt {
class Runtime;
}
namespace qv::shell {
class EventSink;
}

namespace qv::commands {

class Dispatcher;

struct SecretsServices {
  rt::Runtime& runtime;
  store::StoreHandle store;  // held_secrets reads the saved rows from it
  secrets::SecretsHandle vault;
  // The costs of a vault made by unlock_secrets when there is no file yet;
  // tests lower them.
  secrets::VaultCosts new_vault_costs = secrets::kNewVaultCosts;
  // Told "secrets-changed" with the new description whenever a window opens,
  // makes or locks the vault, so that every other window draws the state the
  // vault is in; none in tests of the commands alone.
  shell::EventSink* events = nullptr;
};

inline constexpr const char* kSecretsChanged = "secrets-changed";

void register_secrets(Dispatcher& d, SecretsServices services);

}  // namespace qv::commands
