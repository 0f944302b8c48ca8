// The vault handle: its state, the idle relock, and the access operations and
// command bodies that go through it.
#include <qv/secrets/secrets.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <variant>
#include "messages.h"

namespace qv::secrets {

void wipe_bytes(void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

const char* wire_name(SecretStoreKind k) noexcept {
  switch (k) {
    case SecretStoreKind::OperatingSystem: return "operatingSystem";
    case SecretStoreKind::EncryptedFile: return "encryptedFile";
    case SecretStoreKind::Locked: return "locked";
  }
  return "locked";
}

namespace {
struct Locked {
  std::string reason;
  // Locked since start with no store behind: the file is the chosen store, or
  // the probe found no platform store. Nothing can be held until a file vault
  // is made.
  bool no_store = false;
};
using VaultState = std::variant<std::shared_ptr<SecretStore>, Locked>;
constexpr std::uint64_t kMaxRelockMinutes = 1440;
}  // namespace

struct SecretsHandle::Shared {
  std::filesystem::path secret_file;
  mutable std::shared_mutex state_lock;
  VaultState state;
  std::atomic<std::uint64_t> relock_ms{0};
  mutable std::mutex activity_lock;
  std::chrono::steady_clock::time_point last_activity;
  SteadyClock clock;

  std::chrono::steady_clock::time_point now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
  VaultState copy_state() const {
    std::shared_lock lk(state_lock);
    return state;
  }
};

SecretsHandle SecretsHandle::start(SecretStorePreference preference, const std::filesystem::path& data_folder,
                                   std::uint32_t relock_minutes, Options options) {
  auto s = std::make_shared<Shared>();
  s->secret_file = data_folder / "secrets.bin";
  s->clock = std::move(options.clock);
  if (preference == SecretStorePreference::EncryptedFile) {
    s->state = Locked{kReasonFileChosen, true};
  } else {
    auto opened = options.platform_store ? options.platform_store() : open_platform_store();
    if (opened.ok()) {
      s->state = std::move(opened).value();
    } else {
      auto why = std::move(opened).error();
      s->state = Locked{std::move(why.message), why.no_store};
    }
  }
  s->last_activity = s->now();
  SecretsHandle h(std::move(s));
  h.set_relock_minutes(relock_minutes);
  return h;
}

const std::filesystem::path& SecretsHandle::secret_file() const { return s_->secret_file; }

void SecretsHandle::note_vault_activity() const {
  auto t = s_->now();
  std::lock_guard lk(s_->activity_lock);
  s_->last_activity = t;
}

void SecretsHandle::set_relock_minutes(std::uint32_t minutes) const {
  std::uint64_t m = std::min<std::uint64_t>(minutes, kMaxRelockMinutes);
  s_->relock_ms.store(m * 60000u);
}
std::chrono::milliseconds SecretsHandle::relock_interval() const {
  return std::chrono::milliseconds(s_->relock_ms.load());
}

void SecretsHandle::relock_if_idle() const {
  std::uint64_t interval = s_->relock_ms.load();
  if (interval == 0) return;
  std::chrono::milliseconds elapsed{0};
  {
    std::lock_guard lk(s_->activity_lock);
    auto now = s_->now();
    if (now > s_->last_activity)
      elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - s_->last_activity);
  }
  if (static_cast<std::uint64_t>(elapsed.count()) >= interval) lock_if_a_file(kReasonIdle);
}

void SecretsHandle::lock_if_a_file(const std::string& reason) const {
  VaultState st = s_->copy_state();
  auto* store = std::get_if<std::shared_ptr<SecretStore>>(&st);
  if (store == nullptr) return;  // already locked: keep the earlier reason
  if ((*store)->store_info().kind != SecretStoreKind::EncryptedFile) return;
  std::unique_lock lk(s_->state_lock);
  // Only the store we looked at is replaced; a store installed meanwhile by an
  // unlock stays.
  auto* current = std::get_if<std::shared_ptr<SecretStore>>(&s_->state);
  if (current == nullptr || current->get() != store->get()) return;
  s_->state = Locked{reason};
}

SecretsResult<std::shared_ptr<SecretStore>> SecretsHandle::unlocked_vault() const {
  relock_if_idle();
  VaultState st = s_->copy_state();
  if (auto* l = std::get_if<Locked>(&st)) return qv::err(SecretsError::locked_vault(msg::kSecretsLocked + l->reason));
  return std::get<std::shared_ptr<SecretStore>>(std::move(st));
}

bool SecretsHandle::holds_nothing() const {
  VaultState st = s_->copy_state();
  auto* l = std::get_if<Locked>(&st);
  if (l == nullptr || !l->no_store) return false;
  // Anything at the path (a file, a dangling link) or a path that cannot be
  // asked about (its type is none then) may be a vault.
  std::error_code ec;
  return std::filesystem::symlink_status(s_->secret_file, ec).type() == std::filesystem::file_type::not_found;
}

SecretStoreInfo SecretsHandle::describe_vault() const {
  relock_if_idle();
  VaultState st = s_->copy_state();
  if (auto* l = std::get_if<Locked>(&st)) return SecretStoreInfo{SecretStoreKind::Locked, "", false, l->reason};
  return std::get<std::shared_ptr<SecretStore>>(st)->store_info();
}

SecretsStatus SecretsHandle::install_open_store(std::shared_ptr<SecretStore> store) const {
  note_vault_activity();
  std::unique_lock lk(s_->state_lock);
  s_->state = std::move(store);
  return {};
}

// ---- slots ----------------------------------------------------------------
const char* wire_name(SecretSlot s) noexcept {
  switch (s) {
    case SecretSlot::DatabasePassword: return "databasePassword";
    case SecretSlot::KeyPassphrase: return "keyPassphrase";
    case SecretSlot::JumpPassword: return "jumpPassword";
    case SecretSlot::RegistryPassword: return "registryPassword";
  }
  return "databasePassword";
}

std::optional<SecretSlot> slot_from_wire(std::string_view name) {
  for (SecretSlot s : kAllSlots)
    if (name == wire_name(s)) return s;
  return std::nullopt;
}

std::string slot_key(std::string_view connection_id, SecretSlot slot) {
  std::string k = "conn:";
  k += connection_id;
  switch (slot) {
    case SecretSlot::DatabasePassword: break;
    case SecretSlot::KeyPassphrase: k += ":sshkey"; break;
    case SecretSlot::JumpPassword: k += ":sshpass"; break;
    case SecretSlot::RegistryPassword: k += ":registry"; break;
  }
  return k;
}

std::string machine_key(std::string_view machine_id) { return "machine:" + std::string(machine_id); }

// ---- access operations ------------------------------------------------------
SecretsResult<std::optional<SecretText>> read_secret(const SecretsHandle& h, std::string_view key) {
  auto store = h.unlocked_vault();
  if (!store) return qv::err(std::move(store).error());
  auto r = (*store)->get_secret(key);
  h.note_vault_activity();
  return r;
}

SecretsStatus store_secret(const SecretsHandle& h, std::string_view key, SecretText value) {
  auto store = h.unlocked_vault();
  if (!store) return qv::err(std::move(store).error());
  auto r = (*store)->set_secret(key, value);
  h.note_vault_activity();
  return r;
}

SecretsStatus forget_stored_secret(const SecretsHandle& h, std::string_view key) {
  auto store = h.unlocked_vault();
  if (!store) return qv::err(std::move(store).error());
  auto r = (*store)->delete_secret(key);
  h.note_vault_activity();
  return r;
}

SecretsStatus forget_row_secrets(const SecretsHandle& h, std::string_view row_id) {
  auto held = hold_row_secrets(h, row_id);
  if (!held) return qv::err(std::move(held).error());
  return forget_held_row_secrets(*held);
}

SecretsResult<HeldRowSecrets> hold_row_secrets(const SecretsHandle& h, std::string_view row_id) {
  if (h.holds_nothing()) return HeldRowSecrets{h, nullptr, std::string(row_id)};
  auto store = h.unlocked_vault();
  if (!store) return qv::err(std::move(store).error());
  return HeldRowSecrets{h, std::move(store).value(), std::string(row_id)};
}

SecretsStatus forget_held_row_secrets(const HeldRowSecrets& held) {
  if (!held.store) return {};
  for (SecretSlot slot : kAllSlots) {
    auto r = held.store->delete_secret(slot_key(held.row_id, slot));
    held.handle.note_vault_activity();
    if (!r) return r;
  }
  return {};
}

SecretsStatus forget_unused_secret(const SecretsHandle& h, std::string_view key) {
  if (h.holds_nothing()) return {};
  return forget_stored_secret(h, key);
}

// ---- commands ------------------------------------------------------------
SecretStoreInfo secret_store_info(const SecretsHandle& h) { return h.describe_vault(); }

SecretsResult<SecretStoreInfo> unlock_secrets(const SecretsHandle& h, SecretText master, VaultCosts costs) {
  auto r = unlock_secret_file(h, master, costs);
  master = SecretText();  // wiped as soon as the work is done
  if (!r) return qv::err(std::move(r).error());
  return h.describe_vault();
}

SecretStoreInfo lock_secrets(const SecretsHandle& h) {
  h.lock_if_a_file(kReasonLockedByPerson);
  return h.describe_vault();
}

SecretsResult<std::vector<HeldSecret>> held_secrets(const SecretsHandle& h, const std::vector<SecretRow>& rows) {
  std::vector<HeldSecret> held;
  for (const auto& row : rows) {
    for (SecretSlot slot : kAllSlots) {
      auto v = read_secret(h, slot_key(row.connection_id, slot));
      if (!v) return qv::err(std::move(v).error());
      if (v->has_value()) held.push_back({row.connection_id, row.connection_name, row.broker, slot});
    }
  }
  return held;
}

SecretsStatus forget_secret(const SecretsHandle& h, std::string_view connection_id, SecretSlot slot) {
  return forget_stored_secret(h, slot_key(connection_id, slot));
}

}  // namespace qv::secrets
