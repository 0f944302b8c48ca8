// The platform store on a real Secret Service: a throw-away session bus with
// gnome-keyring, started by the test. And its absence, reported fast.
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace qv::secrets;
using qvtest::Child;
using qvtest::TempDir;

namespace {
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(const char* n, const char* v) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    if (v) setenv(n, v, 1); else unsetenv(n);
  }
  ~EnvGuard() {
    if (old) setenv(name.c_str(), old->c_str(), 1); else unsetenv(name.c_str());
  }
};
}  // namespace

TEST(PlatformStore, NoSessionBusIsReportedAtOnce) {
  for (const char* addr : {static_cast<const char*>(nullptr), "", "disabled:", "unix:path=/nonexistent/bus"}) {
    SCOPED_TRACE(addr ? addr : "(unset)");
    EnvGuard g("DBUS_SESSION_BUS_ADDRESS", addr);
    TempDir tmp("platform");
    auto t0 = std::chrono::steady_clock::now();
    auto h = SecretsHandle::start(SecretStorePreference::PlatformStore, tmp.path);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(500));
    auto info = h.describe_vault();
    EXPECT_EQ(SecretStoreKind::Locked, info.kind);
    EXPECT_EQ(0u, info.reason.value_or("").rfind("the platform secret store is unavailable: ", 0)) << *info.reason;
    // The encrypted file still serves.
    ASSERT_TRUE(unlock_secrets(h, SecretText("pw"), VaultCosts{64, 1, 1}).ok());
    EXPECT_EQ(SecretStoreKind::EncryptedFile, h.describe_vault().kind);
  }
}

TEST(PlatformStore, StoresReadsAndForgetsInAThrowAwayKeyring) {
  if (qvtest::run("command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
    GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
  TempDir tmp("keyring");
  auto home = tmp.path / "home";
  auto run = tmp.path / "run";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  std::string bus = "unix:path=" + (tmp.path / "bus").string();
  Child dbus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus});
  for (int i = 0; i < 200 && !std::filesystem::exists(tmp.path / "bus"); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(tmp.path / "bus"));
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus};
  Child keyring({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, true);
  ASSERT_EQ(4, write(keyring.stdin_fd, "pass", 4));
  keyring.close_stdin();

  EnvGuard g("DBUS_SESSION_BUS_ADDRESS", bus.c_str());
  std::shared_ptr<SecretStore> store;
  for (int i = 0; i < 400 && !store; ++i) {
    auto s = open_platform_store();
    if (s.ok()) store = *s; else usleep(50000);
  }
  ASSERT_TRUE(store) << open_platform_store().error().message;
  EXPECT_EQ((SecretStoreInfo{SecretStoreKind::OperatingSystem, "Secret Service", true, std::nullopt}), store->store_info());

  EXPECT_FALSE(store->get_secret("conn:abc").value().has_value());
  ASSERT_TRUE(store->set_secret("conn:abc", SecretText("s3cr3t é")).ok());
  ASSERT_TRUE(store->set_secret("conn:abc:sshkey", SecretText("other")).ok());
  ASSERT_TRUE(store->set_secret("conn:abc", SecretText("replaced")).ok());
  EXPECT_EQ("replaced", store->get_secret("conn:abc").value()->view());
  EXPECT_EQ("other", store->get_secret("conn:abc:sshkey").value()->view());
  ASSERT_TRUE(store->delete_secret("conn:abc").ok());
  EXPECT_FALSE(store->get_secret("conn:abc").value().has_value());
  EXPECT_TRUE(store->delete_secret("conn:abc").ok());
  EXPECT_EQ("other", store->get_secret("conn:abc:sshkey").value()->view());

  // Through the handle, as start-up makes it.
  auto h = SecretsHandle::start(SecretStorePreference::PlatformStore, tmp.path);
  EXPECT_EQ(SecretStoreKind::OperatingSystem, secret_store_info(h).kind);
  ASSERT_TRUE(store_secret(h, "machine:m1", SecretText("tok")).ok());
  EXPECT_EQ("tok", read_secret(h, "machine:m1").value()->view());
  EXPECT_TRUE(forget_stored_secret(h, "machine:m1").ok());
}
