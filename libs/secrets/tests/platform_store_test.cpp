// The platform store on a real Secret Service: a throw-away session bus with
// gnome-keyring, started by the test. And its absence, reported fast.
#include <qv/secrets/secrets.h>
#include <qv/testing/test_support.h>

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
    if (v) setenv(n, v, 1);
    else unsetenv(n);
  }
  ~EnvGuard() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

template <class Pred>
bool wait_until(Pred done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20000);
  }
  return true;
}
// A bus of our own, listening at `bus`, with no service folders: the stock
// session bus would start the system's keyring by activation the moment the
// store is probed, and that one (no password, the real home folder) may win
// the service name before ours, leaving a Secret Service without a default
// keyring.
Child own_bus(const std::filesystem::path& folder, const std::string& bus) {
  qvtest::write_file(folder / "bus.conf",
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>" +
                         bus +
                         "</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  return Child({"dbus-daemon", "--config-file=" + (folder / "bus.conf").string(), "--nofork", "--nopidfile"});
}
}  // namespace

// The probe tells a platform store found absent (nothing can be held there)
// from one it only could not reach: a bus address that leads nowhere, or a
// service that does not answer, may stand for a keyring that is there.
TEST(PlatformStore, AbsenceIsToldFromAStoreNotReached) {
  for (auto [addr, absent] :
       {std::pair<const char*, bool>{nullptr, true}, {"", true}, {"unix:path=/nonexistent/bus", false}}) {
    SCOPED_TRACE(addr ? addr : "(unset)");
    EnvGuard g("DBUS_SESSION_BUS_ADDRESS", addr);
    auto probed = open_platform_store();
    ASSERT_FALSE(probed.ok());
    EXPECT_EQ(absent, probed.error().no_store) << probed.error().message;
    EXPECT_FALSE(probed.error().locked);
  }
  if (qvtest::run("command -v dbus-daemon >/dev/null") != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  // A bus on which no Secret Service runs, and none can be started.
  TempDir tmp("bus");
  std::string bus = "unix:path=" + (tmp.path / "bus").string();
  Child dbus = own_bus(tmp.path, bus);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(tmp.path / "bus"); }, std::chrono::seconds(30)));
  EnvGuard g("DBUS_SESSION_BUS_ADDRESS", bus.c_str());
  auto probed = open_platform_store();
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ("the platform secret store is unavailable: no Secret Service runs on the session bus",
            probed.error().message);
  EXPECT_TRUE(probed.error().no_store);
}

TEST(PlatformStore, NoSessionBusIsReportedAtOnce) {
  for (const char* addr : {static_cast<const char*>(nullptr), "", "disabled:", "unix:path=/nonexistent/bus"}) {
    SCOPED_TRACE(addr ? addr : "(unset)");
    EnvGuard g("DBUS_SESSION_BUS_ADDRESS", addr);
    TempDir tmp("platform");
    auto t0 = std::chrono::steady_clock::now();
    auto h = SecretsHandle::start(SecretStorePreference::PlatformStore, tmp.path);
    auto took = std::chrono::steady_clock::now() - t0;
    // What tells a refusal apart from a wait for D-Bus's own 25 s call
    // timeout; how much sooner it comes is the machine's business.
    EXPECT_LT(took, std::chrono::seconds(20));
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
  Child dbus = own_bus(tmp.path, bus);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(tmp.path / "bus"); }, std::chrono::seconds(30)));
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus};
  Child keyring({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, true);
  ASSERT_EQ(4, write(keyring.stdin_fd, "pass", 4));
  keyring.close_stdin();

  EnvGuard g("DBUS_SESSION_BUS_ADDRESS", bus.c_str());
  // Until the daemon owns the name with its login keyring made and open (the
  // only reason the probe refuses on this bus); slow on a loaded machine.
  std::shared_ptr<SecretStore> store;
  std::string why;
  wait_until(
      [&] {
        auto s = open_platform_store();
        if (s.ok()) store = *s;
        else why = s.error().message;
        return store != nullptr;
      },
      std::chrono::seconds(90));
  ASSERT_TRUE(store) << why;
  EXPECT_EQ((SecretStoreInfo{SecretStoreKind::OperatingSystem, "Secret Service", true, std::nullopt}),
            store->store_info());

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
