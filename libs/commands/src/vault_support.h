// What the commands that reach the secret vault share: the vault's failures
// as the program's error, and the interface's slot names as the vault's.
#pragma once

#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/secrets/secrets.h"

namespace qv::commands::detail {

inline AppError from_vault(const secrets::SecretsError& e) {
  return e.kind == secrets::SecretsError::Kind::Secrets ? AppError::secrets(e.message)
                                                        : AppError::internal(e.message);
}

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
