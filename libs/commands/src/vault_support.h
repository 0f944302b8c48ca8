// What the commands that reach the secret vault share: the interface's slot
// names as the vault's.
#pragma once

#include "qv/core/connection.h"
#include "qv/secrets/secrets.h"

namespace qv::commands::detail {

inline secrets::SecretSlot vault_slot(SecretSlot s) {
  switch (s) {
    case SecretSlot::DatabasePassword: return secrets::SecretSlot::DatabasePassword;
    case SecretSlot::KeyPassphrase: return secrets::SecretSlot::KeyPassphrase;
    case SecretSlot::JumpPassword: return secrets::SecretSlot::JumpPassword;
    case SecretSlot::RegistryPassword: return secrets::SecretSlot::RegistryPassword;
  }
  return secrets::SecretSlot::RegistryPassword;
}

}  // namespace qv::commands::detail
