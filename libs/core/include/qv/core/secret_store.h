// What the interface is told about the secret store: which store protects
// the passwords, which secrets are held (never their values), and the
// logical keys of one connection's secrets.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "qv/core/connection.h"
#include "qv/core/describe.h"
#include "qv/core/ids.h"

namespace qv {

// Every slot, in the order saving settles them.
inline constexpr std::array<SecretSlot, 4> kSecretSlotsAll = {SecretSlot::DatabasePassword, SecretSlot::KeyPassphrase,
                                                              SecretSlot::JumpPassword, SecretSlot::RegistryPassword};

// The key a slot of a row lives under in the secret store: "conn:{uuid}",
// "conn:{uuid}:sshkey", "conn:{uuid}:sshpass", "conn:{uuid}:registry".
std::string secret_key(const ConnectionId& id, SecretSlot slot);

// The row and slot a key names, or nothing for a key that is no slot (a
// paired machine's "machine:..." token among them).
struct SlotKey {
  ConnectionId id;
  SecretSlot slot;
};
std::optional<SlotKey> parse_secret_key(std::string_view key);

struct HeldSecret {
  ConnectionId connection_id;
  std::string connection_name;
  bool broker = false;
  SecretSlot slot = SecretSlot::DatabasePassword;
  friend bool operator==(const HeldSecret&, const HeldSecret&) = default;
};

}  // namespace qv

QV_RECORD(qv::HeldSecret, "quorvantel_core::secrets",
          "One secret this machine holds, named by what it is for and never by its value, length or a hint.",
          QV_F(connection_id, "The row the secret belongs to: a saved database connection or broker."),
          QV_F(connection_name, "What that row is called; empty for a row without a name."),
          QV_F(broker, "True when the row is a broker rather than a database connection."),
          QV_F(slot, "Which of the row's secrets this is."));

#include "qv/core/settings_report.h"

namespace qv {

struct SecretStoreInfo {
  SecretStoreKind kind = SecretStoreKind::Locked;
  std::string vendor;
  bool persistent = false;
  std::optional<std::string> reason;  // with Locked alone
  // Whether the encrypted file vault exists: a master password typed while
  // locked opens it; without one, the first password typed makes a vault,
  // which the window asks for twice before the first press.
  bool vault_exists = false;
  friend bool operator==(const SecretStoreInfo&, const SecretStoreInfo&) = default;

  // The platform's own store: its vendor is the part of the store's own
  // description before the first comma, trimmed.
  static SecretStoreInfo operating_system(std::string_view description, bool persistent);
  static SecretStoreInfo locked(std::string reason);
};

}  // namespace qv

QV_RECORD(qv::SecretStoreInfo, "quorvantel_core::secrets",
          "Which store protects the passwords, stated rather than fallen back to quietly.",
          QV_F(kind, "Which store is in use."),
          QV_F(vendor, "The store's own name without any web address; empty when locked."),
          QV_F(persistent, "True only when a stored secret outlives the process."),
          QV_F(reason, "Why there is no store, when `kind` is locked; null otherwise."),
          QV_F(vault_exists,
               "True when the encrypted file vault exists, so a master password opens it; false when the "
               "first one typed makes a new vault (asked twice).",
               qv::desc::Default));
