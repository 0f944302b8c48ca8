// The secret vault: where every password, pass phrase and machine token lives.
//
// One SecretsHandle per process. Behind it stands at most one SecretStore: the
// platform store (the Secret Service through libsecret) or the encrypted file
// "secrets.bin" opened with a master password. Nothing here answers a secret to
// the interface; the command functions at the end answer descriptions only.
//
// Every function that may block (the platform store, file I/O, key derivation)
// is marked BLOCKING and must run on the blocking pool.
#pragma once

#include <qv/core/result.h>
#include <qv/secrets/secret_text.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::secrets {

// ---- errors -------------------------------------------------------------
// The failures of this library; each maps one to one onto the program's error
// variant of the same name (Secrets or Internal) with `message` as its text.
struct SecretsError {
  enum class Kind { Secrets, Internal };
  Kind kind = Kind::Secrets;
  std::string message;
  // The vault refused because no store is open ("secrets are locked: ..."),
  // which a master password mends; callers tell this refusal by the mark,
  // never by its words.
  bool locked = false;
  // The platform store's probe found that there is none (no session bus, no
  // Secret Service on it), as against one it could not reach or use: nothing
  // can be held there.
  bool no_store = false;
  static SecretsError secrets(std::string m) { return {Kind::Secrets, std::move(m)}; }
  static SecretsError internal(std::string m) { return {Kind::Internal, std::move(m)}; }
  static SecretsError locked_vault(std::string m) { return {Kind::Secrets, std::move(m), true}; }
  static SecretsError absent_store(std::string m) { return {Kind::Secrets, std::move(m), false, true}; }
  friend bool operator==(const SecretsError&, const SecretsError&) = default;
};

template <class T>
using SecretsResult = qv::Result<T, SecretsError>;
using SecretsStatus = qv::Result<void, SecretsError>;

// ---- descriptions -----------------------------------------------------
enum class SecretStoreKind { OperatingSystem, EncryptedFile, Locked };
const char* wire_name(SecretStoreKind k) noexcept;  // "operatingSystem", ...

struct SecretStoreInfo {
  SecretStoreKind kind = SecretStoreKind::Locked;
  std::string vendor;
  bool persistent = false;
  std::optional<std::string> reason;
  friend bool operator==(const SecretStoreInfo&, const SecretStoreInfo&) = default;
};

enum class SecretStorePreference { PlatformStore, EncryptedFile };

// ---- stores -----------------------------------------------------------
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretStoreInfo store_info() const = 0;                                         // no I/O
  virtual SecretsStatus set_secret(std::string_view key, const SecretText& value) = 0;    // BLOCKING
  virtual SecretsResult<std::optional<SecretText>> get_secret(std::string_view key) = 0;  // BLOCKING
  virtual SecretsStatus delete_secret(std::string_view key) = 0;                          // BLOCKING
};

// The three Argon2id costs of a file vault.
struct VaultCosts {
  std::uint32_t m_cost = 65536;  // KiB
  std::uint32_t t_cost = 3;      // passes
  std::uint32_t p_cost = 1;      // lanes
  friend bool operator==(const VaultCosts&, const VaultCosts&) = default;
};
// The costs every new vault made by unlock_secrets gets.
inline constexpr VaultCosts kNewVaultCosts{65536, 3, 1};

// Upper bounds on costs read from a file: a damaged or hostile file must not
// make the program take unbounded memory, threads or time.
inline constexpr std::uint32_t kMaxMemoryCostKiB = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t kMaxLanes = 64;
inline constexpr std::uint32_t kMaxTimeCost = 64;

// Lock reasons.
inline constexpr const char* kReasonFileChosen =
    "the encrypted file is the chosen store and no master password has been given yet";
inline constexpr const char* kReasonIdle = "the secrets were locked after the time set for an idle vault";
inline constexpr const char* kReasonLockedByPerson = "the secrets were locked from the settings window";

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The vault. A copy is a reference to the same shared state.
class SecretsHandle {
 public:
  struct Options {
    // Test seam: the steady clock used for the idle relock.
    SteadyClock clock;
    // Test seam: replaces the platform store (nullptr keeps the real probe).
    std::function<SecretsResult<std::shared_ptr<SecretStore>>()> platform_store;
  };

  // Makes the handle. `relock_minutes` is the person's secretsRelockMinutes
  // (clamped to 0..1440), in force from the start. With the platform store
  // chosen it probes the Secret Service (BLOCKING for at most ~1.5 s when a
  // bus answers slowly; immediate without a session bus).
  static SecretsHandle start(SecretStorePreference preference, const std::filesystem::path& data_folder,
                             std::uint32_t relock_minutes = 0, Options options = {});

  const std::filesystem::path& secret_file() const;

  void note_vault_activity() const;
  void relock_if_idle() const;
  // Locks with `reason` only when the open store is the encrypted file.
  void lock_if_a_file(const std::string& reason) const;
  // The open store, or Secrets "secrets are locked: {reason}", marked locked.
  SecretsResult<std::shared_ptr<SecretStore>> unlocked_vault() const;
  SecretStoreInfo describe_vault() const;
  // True when no store exists at all, so nothing can be held anywhere: the
  // vault is locked since start, the chosen store being the encrypted file or
  // a platform store the probe found absent, and no secret file has been made.
  // A file vault locked after use, or a platform store that could not be
  // reached or is locked, may hold secrets, and answers false. BLOCKING (asks
  // the file system).
  bool holds_nothing() const;

  // secretsRelockMinutes (0..1440; larger values are clamped); 0 never locks.
  void set_relock_minutes(std::uint32_t minutes) const;
  std::chrono::milliseconds relock_interval() const;

  // Replaces the state with an open store (used by unlock_secret_file).
  SecretsStatus install_open_store(std::shared_ptr<SecretStore> store) const;

  struct Shared;
  explicit SecretsHandle(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<Shared> s_;
};

// ---- the encrypted file ------------------------------------------------
// Opens the file at handle.secret_file() with the master password, or makes a
// new empty vault there with `new_vault_costs` when no file exists; on success
// the handle is open with the file store. A failure leaves the handle as it was.
// BLOCKING (file I/O and Argon2id).
SecretsStatus unlock_secret_file(const SecretsHandle& handle, const SecretText& master,
                                 VaultCosts new_vault_costs = kNewVaultCosts);

// Argon2id v0x13, 32-byte output, with the cost rules and caps. BLOCKING.
SecretsResult<SecretBytes<32>> derive_file_key(std::string_view password, const unsigned char salt[16],
                                               VaultCosts costs);

// ---- the platform store ------------------------------------------------
// Probes the Secret Service and answers a store, or the reason there is none.
// Never autolaunches a bus. BLOCKING (bounded: 500 ms + 1 s timeouts).
SecretsResult<std::shared_ptr<SecretStore>> open_platform_store();

// Vendor text as a store reports it: the part before the first comma, trimmed.
std::string vendor_from(std::string_view text);

// ---- slots, access operations and commands --------------------------------
enum class SecretSlot { DatabasePassword, KeyPassphrase, JumpPassword, RegistryPassword };
inline constexpr std::array<SecretSlot, 4> kAllSlots{SecretSlot::DatabasePassword, SecretSlot::KeyPassphrase,
                                                     SecretSlot::JumpPassword, SecretSlot::RegistryPassword};
const char* wire_name(SecretSlot s) noexcept;  // "databasePassword", ...
std::optional<SecretSlot> slot_from_wire(std::string_view name);
std::string slot_key(std::string_view connection_id, SecretSlot slot);  // "conn:{id}[:sshkey|:sshpass|:registry]"
std::string machine_key(std::string_view machine_id);                   // "machine:{id}"

// Access operations: check the vault, run the store call, count it as use.
// BLOCKING: call them on the blocking pool.
SecretsResult<std::optional<SecretText>> read_secret(const SecretsHandle& h, std::string_view key);
SecretsStatus store_secret(const SecretsHandle& h, std::string_view key, SecretText value);
SecretsStatus forget_stored_secret(const SecretsHandle& h, std::string_view key);
// Forgets every slot of a saved row (a connection or a broker), in slot order;
// the first failure ends it. Where no store exists at all (holds_nothing),
// nothing can be held, so nothing is asked and that is success.
SecretsStatus forget_row_secrets(const SecretsHandle& h, std::string_view row_id);
// A saved row's slots taken in hand before other work of a delete is undone:
// the open store is taken at once, so that a lock coming in between (the
// person's, or the idle one) cannot refuse the forgetting after that work is
// done; an operation that took the store finishes on it. No store is taken
// where none exists at all (holds_nothing): nothing can be held.
struct HeldRowSecrets {
  SecretsHandle handle;
  std::shared_ptr<SecretStore> store;  // null: nothing can be held
  std::string row_id;
};
// Fails as unlocked_vault does: a locked vault answers its refusal, marked
// locked. BLOCKING (asks the file system).
SecretsResult<HeldRowSecrets> hold_row_secrets(const SecretsHandle& h, std::string_view row_id);
// Forgets every slot of the held row on the store taken, in slot order; the
// first failure ends it. Each call counts as use of the vault. BLOCKING.
SecretsStatus forget_held_row_secrets(const HeldRowSecrets& held);
// Forgets a slot that a saved row's shape no longer uses. Where no store
// exists at all (holds_nothing) nothing can be held there, so nothing is asked
// and that is success; anywhere else as forget_stored_secret. BLOCKING.
SecretsStatus forget_unused_secret(const SecretsHandle& h, std::string_view key);

// One saved row whose slots held_secrets asks (connections first, then brokers).
struct SecretRow {
  std::string connection_id;
  std::string connection_name;
  bool broker = false;
};
struct HeldSecret {
  std::string connection_id;
  std::string connection_name;
  bool broker = false;
  SecretSlot slot = SecretSlot::DatabasePassword;
  friend bool operator==(const HeldSecret&, const HeldSecret&) = default;
};

// The command bodies (each BLOCKING; the dispatcher runs them on the pool).
// secret_store_info: no arguments; answers the description (never fails).
SecretStoreInfo secret_store_info(const SecretsHandle& h);
// unlock_secrets {master}: opens or makes the file vault with the new-vault costs.
SecretsResult<SecretStoreInfo> unlock_secrets(const SecretsHandle& h, SecretText master,
                                              VaultCosts new_vault_costs = kNewVaultCosts);
// lock_secrets: locks an open file vault; answers the description.
SecretStoreInfo lock_secrets(const SecretsHandle& h);
// held_secrets: `rows` is every saved connection then every saved broker, in
// the local store's order; answers the slots that hold something.
SecretsResult<std::vector<HeldSecret>> held_secrets(const SecretsHandle& h, const std::vector<SecretRow>& rows);
// forget_secret {connectionId, slot}: answers nothing (JSON null).
SecretsStatus forget_secret(const SecretsHandle& h, std::string_view connection_id, SecretSlot slot);

}  // namespace qv::secrets
