#include "qv/core/secret_store.h"

namespace qv {
namespace {

std::string_view suffix(SecretSlot slot) {
  switch (slot) {
    case SecretSlot::DatabasePassword: return "";
    case SecretSlot::KeyPassphrase: return ":sshkey";
    case SecretSlot::JumpPassword: return ":sshpass";
    case SecretSlot::RegistryPassword: return ":registry";
  }
  return "";
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string secret_key(const ConnectionId& id, SecretSlot slot) {
  return "conn:" + id.value + std::string(suffix(slot));
}

std::optional<SlotKey> parse_secret_key(std::string_view key) {
  constexpr std::string_view prefix = "conn:";
  if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
  key.remove_prefix(prefix.size());
  // The identifier is a UUID, which holds no colon.
  auto colon = key.find(':');
  std::string_view id = key.substr(0, colon);
  std::string_view rest = colon == std::string_view::npos ? std::string_view{} : key.substr(colon);
  if (id.empty()) return std::nullopt;
  for (SecretSlot s : kSecretSlotsAll)
    if (rest == suffix(s)) return SlotKey{ConnectionId{std::string(id)}, s};
  return std::nullopt;
}

SecretStoreInfo SecretStoreInfo::operating_system(std::string_view description, bool persistent) {
  std::string_view v = description.substr(0, description.find(','));
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  return SecretStoreInfo{SecretStoreKind::OperatingSystem, std::string(v), persistent, std::nullopt};
}

SecretStoreInfo SecretStoreInfo::locked(std::string reason) {
  return SecretStoreInfo{SecretStoreKind::Locked, "", false, std::move(reason)};
}

}  // namespace qv
