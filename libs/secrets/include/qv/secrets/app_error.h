// The vault's failures as the program's error: Secrets stays Secrets, an
// internal failure (a poisoned lock) is Internal; the text is kept, and so is
// the mark of a locked vault.
#pragma once

#include <qv/core/error.h>
#include <qv/secrets/secrets.h>

namespace qv::secrets {

inline AppError to_app_error(const SecretsError& e) {
  if (e.kind == SecretsError::Kind::Internal) return AppError::internal(e.message);
  return e.locked ? AppError::secrets_locked(e.message) : AppError::secrets(e.message);
}

}  // namespace qv::secrets
