// The platform store: the Secret Service (GNOME Keyring, KeePassXC, ...)
// reached through libsecret. GLib headers stay in this file.
#include <qv/secrets/secrets.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>
#include "messages.h"

namespace qv::secrets {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.quorvantel.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

constexpr const char* kService = "quorvantel";
constexpr const char* kUnavailable = msg::kPlatformStoreUnavailable;

std::string take_error(GError*& e) {
  std::string m = e && e->message ? e->message : "unknown failure";
  if (e) g_error_free(e);
  e = nullptr;
  return m;
}

struct Unref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};

class PlatformSecretStore final : public SecretStore {
 public:
  PlatformSecretStore(std::string vendor, bool persistent) : vendor_(std::move(vendor)), persistent_(persistent) {}

  SecretStoreInfo store_info() const override {
    return SecretStoreInfo{SecretStoreKind::OperatingSystem, vendor_, persistent_, std::nullopt};
  }

  SecretsStatus set_secret(std::string_view key, const SecretText& value) override {
    std::lock_guard gate(gate_);
    std::string k(key);
    std::string label = std::string(kService) + " " + k;
    GError* e = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                             &e, "service", kService, "username", k.c_str(), nullptr);
    if (!ok || e) return qv::err(SecretsError::secrets(take_error(e)));
    return {};
  }

  SecretsResult<std::optional<SecretText>> get_secret(std::string_view key) override {
    std::lock_guard gate(gate_);
    std::string k(key);
    GError* e = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &e, "service", kService, "username", k.c_str(), nullptr);
    if (e) {
      if (pw) secret_password_free(pw);
      return qv::err(SecretsError::secrets(take_error(e)));
    }
    if (!pw) return std::optional<SecretText>{};
    SecretText v{std::string_view(pw)};
    secret_password_free(pw);  // wipes libsecret's copy
    return std::optional<SecretText>{std::move(v)};
  }

  SecretsStatus delete_secret(std::string_view key) override {
    std::lock_guard gate(gate_);
    std::string k(key);
    GError* e = nullptr;
    (void)secret_password_clear_sync(schema(), nullptr, &e, "service", kService, "username", k.c_str(), nullptr);
    if (e) return qv::err(SecretsError::secrets(take_error(e)));
    return {};  // nothing removed is success too
  }

 private:
  std::mutex gate_;  // one platform call at a time
  std::string vendor_;
  bool persistent_;
};

GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply, int timeout_ms, GError** e) {
  return g_dbus_connection_call_sync(c, dest, path, iface, method, args, G_VARIANT_TYPE(reply),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, e);
}

}  // namespace

std::string vendor_from(std::string_view text) {
  auto comma = text.find(',');
  std::string v(text.substr(0, comma));
  const char* ws = " \t\n\r\f\v";
  auto b = v.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = v.find_last_not_of(ws);
  return v.substr(b, e - b + 1);
}

SecretsResult<std::shared_ptr<SecretStore>> open_platform_store() {
  // No bus address means no service. GLib must never autolaunch a bus: under a
  // display that starts a keyring which asks for a password and blocks.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr == nullptr || *addr == '\0')
    return qv::err(SecretsError::absent_store(std::string(kUnavailable) + msg::kThereNoSessionBus));
  GError* e = nullptr;
  std::unique_ptr<GDBusConnection, Unref> bus(g_dbus_connection_new_for_address_sync(
      addr,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e));
  if (!bus)
    return qv::err(SecretsError::secrets(std::string(kUnavailable) + msg::kSessionBusCannotReached + take_error(e)));
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  bool present = false;
  if (GVariant* r = call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)", 500, &e)) {
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    present = owned;
  } else {
    return qv::err(SecretsError::secrets(std::string(kUnavailable) + msg::kSessionBusDidNot + take_error(e)));
  }
  if (!present) {
    if (GVariant* r = call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", nullptr, "(as)", 500, &e)) {
      GVariantIter* it = nullptr;
      const gchar* name = nullptr;
      g_variant_get(r, "(as)", &it);
      while (g_variant_iter_loop(it, "&s", &name))
        if (g_strcmp0(name, "org.freedesktop.secrets") == 0) present = true;
      g_variant_iter_free(it);
      g_variant_unref(r);
    } else {
      take_error(e);
    }
  }
  // Found absent, as a bus that cannot be reached or a service that does not
  // answer is not: there may be a keyring behind those.
  if (!present) return qv::err(SecretsError::absent_store(std::string(kUnavailable) + msg::kNoSecretServiceRuns));

  // The default keyring must exist and be open: anything else would make the
  // service prompt, which blocks without a person to answer.
  std::string collection;
  {
    GVariant* r = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &e);
    if (!r)
      return qv::err(SecretsError::secrets(std::string(kUnavailable) + msg::kSecretServiceDidNot + take_error(e)));
    const gchar* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    collection = path ? path : "/";
    g_variant_unref(r);
  }
  if (collection == "/") return qv::err(SecretsError::secrets(std::string(kUnavailable) + msg::kSecretServiceHasNo));
  {
    GVariant* r = call(bus.get(), "org.freedesktop.secrets", collection.c_str(), "org.freedesktop.DBus.Properties",
                       "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)", 1000, &e);
    if (!r)
      return qv::err(SecretsError::secrets(std::string(kUnavailable) + msg::kSecretServiceDidNot + take_error(e)));
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    gboolean locked = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(v) : TRUE;
    if (v) g_variant_unref(v);
    g_variant_unref(r);
    if (locked) return qv::err(SecretsError::secrets(std::string(kUnavailable) + msg::kDefaultKeyringLocked));
  }
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  bool persistent = collection != "/org/freedesktop/secrets/collection/session";
  return std::shared_ptr<SecretStore>(std::make_shared<PlatformSecretStore>(vendor_from("Secret Service"), persistent));
}

}  // namespace qv::secrets
