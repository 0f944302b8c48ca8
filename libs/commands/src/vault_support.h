// What the commands that reach the secret vault share: the interface's slot
// names as the vault's, and the vault's writes on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>

#include "qv/core/connection.h"
#include "qv/secrets/app_error.h"
#include "qv/secrets/secret_text.h"
#include "qv/secrets/secrets.h"
#include "theme_support.h"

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

inline boost::asio::awaitable<Result<void, AppError>> vault_store(rt::Runtime& runtime, secrets::SecretsHandle vault,
                                                                  std::string key, secrets::SecretText value) {
  auto job = [vault, key = std::move(key), value = std::move(value)]() mutable -> Result<void, AppError> {
    auto r = secrets::store_secret(vault, key, std::move(value));
    if (!r) return err(secrets::to_app_error(r.error()));
    return {};
  };
  co_return co_await blocking(runtime, std::move(job));
}

// Forgetting a key that holds nothing is no failure.
inline boost::asio::awaitable<Result<void, AppError>> vault_forget(rt::Runtime& runtime, secrets::SecretsHandle vault,
                                                                   std::string key) {
  auto job = [vault, key = std::move(key)]() -> Result<void, AppError> {
    auto r = secrets::forget_stored_secret(vault, key);
    if (!r) return err(secrets::to_app_error(r.error()));
    return {};
  };
  co_return co_await blocking(runtime, std::move(job));
}

// Every slot a saved row could ever have written, in slot order. Where no
// secret store exists at all nothing can be held, and nothing is asked.
inline boost::asio::awaitable<Result<void, AppError>> vault_forget_row(rt::Runtime& runtime,
                                                                       secrets::SecretsHandle vault, std::string id) {
  auto job = [vault, id = std::move(id)]() -> Result<void, AppError> {
    auto r = secrets::forget_row_secrets(vault, id);
    if (!r) return err(secrets::to_app_error(r.error()));
    return {};
  };
  co_return co_await blocking(runtime, std::move(job));
}

// A slot the saved shape no longer uses. Where no secret store exists at all
// nothing can be held there, and nothing is asked: a save on a machine with
// no store goes on.
inline boost::asio::awaitable<Result<void, AppError>> vault_forget_unused(rt::Runtime& runtime,
                                                                          secrets::SecretsHandle vault,
                                                                          std::string key) {
  auto job = [vault, key = std::move(key)]() -> Result<void, AppError> {
    auto r = secrets::forget_unused_secret(vault, key);
    if (!r) return err(secrets::to_app_error(r.error()));
    return {};
  };
  co_return co_await blocking(runtime, std::move(job));
}

// A row's slots taken in hand (the open store, or nothing where no store
// exists), so that a delete learns of a locked vault before it undoes
// anything, and a lock in between cannot refuse it afterwards.
inline boost::asio::awaitable<Result<secrets::HeldRowSecrets, AppError>> vault_hold_row(rt::Runtime& runtime,
                                                                                        secrets::SecretsHandle vault,
                                                                                        std::string id) {
  auto job = [vault, id = std::move(id)]() -> Result<secrets::HeldRowSecrets, AppError> {
    auto r = secrets::hold_row_secrets(vault, id);
    if (!r) return err(secrets::to_app_error(r.error()));
    return std::move(r).value();
  };
  co_return co_await blocking(runtime, std::move(job));
}

inline boost::asio::awaitable<Result<void, AppError>> vault_forget_held(rt::Runtime& runtime,
                                                                        secrets::HeldRowSecrets held) {
  auto job = [held = std::move(held)]() -> Result<void, AppError> {
    auto r = secrets::forget_held_row_secrets(held);
    if (!r) return err(secrets::to_app_error(r.error()));
    return {};
  };
  co_return co_await blocking(runtime, std::move(job));
}

}  // namespace qv::commands::detail
