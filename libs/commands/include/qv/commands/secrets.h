// The secret vault's commands: secret_store_info, unlock_secrets,
// lock_secrets, held_secrets and forget_secret. None answers a secret value.
#pragma once

#include "qv/secrets/secrets.h"
#include "qv/store/store.h"

namespace qv::rt {
class Runtime;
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
};

void register_secrets(Dispatcher& d, SecretsServices services);

}  // namespace qv::commands
