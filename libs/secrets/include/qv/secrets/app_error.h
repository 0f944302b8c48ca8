// The vault's failures as the program's error: Secrets stays Secrets, an
// internal failure (a poisoned lock) is Internal; the text is kept.
#pragma once

#include <qv/core/error.h>
#include <qv/secrets/secrets.h>

namespace qv::secrets {

inline AppError to_app_error(const SecretsError& e) {
  return e.kind == SecretsError::Kind::Secrets ? AppError::secrets(e.message) : AppError::internal(e.message);
}

}  // namespace qv::secrets
