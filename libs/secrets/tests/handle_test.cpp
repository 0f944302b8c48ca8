// The vault handle: states, reasons, the idle relock, access and commands.
#include <qv/secrets/secrets.h>
#include "cheap_costs.h"
#include <qv/testing/test_support.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using namespace qv::secrets;
using namespace std::chrono_literals;
using qvtest::TempDir;

namespace {

using qv::secrets::test_costs::kCheap;

struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1h);
  SteadyClock fn() const {
    auto n = now;
    return [n] { return *n; };
  }
  void advance(std::chrono::milliseconds d) { *now += d; }
};

// A platform store stand-in kept in memory.
class MemoryStore : public SecretStore {
 public:
  SecretStoreInfo store_info() const override { return {SecretStoreKind::OperatingSystem, "Test Keyring", true, {}}; }
  SecretsStatus set_secret(std::string_view k, const SecretText& v) override {
    m_.insert_or_assign(std::string(k), v);
    return {};
  }
  SecretsResult<std::optional<SecretText>> get_secret(std::string_view k) override {
    auto it = m_.find(std::string(k));
    if (it == m_.end()) return std::optional<SecretText>{};
    return std::optional<SecretText>{it->second};
  }
  SecretsStatus delete_secret(std::string_view k) override {
    m_.erase(std::string(k));
    return {};
  }

 private:
  std::map<std::string, SecretText> m_;
};

SecretsHandle::Options with(const FakeClock& c, bool platform = false) {
  SecretsHandle::Options o;
  o.clock = c.fn();
  if (platform)
    o.platform_store = []() -> SecretsResult<std::shared_ptr<SecretStore>> { return std::make_shared<MemoryStore>(); };
  return o;
}

const std::string kLockedPrefix = "secrets are locked: ";

}  // namespace

TEST(SecretsHandle, IdleRelockAtTheInterval) {
  struct Case {
    const char* name;
    std::uint32_t minutes;
    std::chrono::milliseconds idle;
    bool locks;
  };
  const Case cases[] = {
      {"zero never locks", 0, 1000h, false},     {"one minute, a millisecond short", 1, 59999ms, false},
      {"one minute, exactly", 1, 60000ms, true}, {"one minute, long past", 1, 48h, true},
      {"a day, exactly", 1440, 1440min, true},   {"beyond a day is clamped to a day", 5000, 1440min, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp("handle");
    FakeClock clock;
    // The person's minutes are in force from the start.
    auto h = SecretsHandle::start(SecretStorePreference::EncryptedFile, tmp.path, c.minutes, with(clock));
    ASSERT_TRUE(unlock_secret_file(h, SecretText("pw"), kCheap).ok());
    clock.advance(c.idle);
    auto store = h.unlocked_vault();
    if (c.locks) {
      ASSERT_FALSE(store.ok());
      EXPECT_EQ(kLockedPrefix + kReasonIdle, store.error().message);
      EXPECT_EQ(SecretsError::Kind::Secrets, store.error().kind);
    } else {
      EXPECT_TRUE(store.ok());
    }
  }
}

TEST(SecretsHandle, DescriptionAfterTheIntervalLocksAndEarlierReasonsStay) {
  TempDir tmp("handle");
  FakeClock clock;
  auto h = SecretsHandle::start(SecretStorePreference::EncryptedFile, tmp.path, 0, with(clock));
  EXPECT_EQ((SecretStoreInfo{SecretStoreKind::Locked, "", false, std::string(kReasonFileChosen)}),
            secret_store_info(h));
  // Locking a locked vault keeps the start-up reason, twice over.
  EXPECT_EQ(std::string(kReasonFileChosen), lock_secrets(h).reason.value_or(""));
  EXPECT_EQ(std::string(kReasonFileChosen), lock_secrets(h).reason.value_or(""));

  auto opened = unlock_secrets(h, SecretText("pw"), kCheap);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((SecretStoreInfo{SecretStoreKind::EncryptedFile, "encrypted file", true, std::nullopt}), *opened);
  h.set_relock_minutes(2);
  clock.advance(2min);
  EXPECT_EQ((SecretStoreInfo{SecretStoreKind::Locked, "", false, std::string(kReasonIdle)}), secret_store_info(h));
  EXPECT_EQ(std::string(kReasonIdle), lock_secrets(h).reason.value_or(""));

  ASSERT_TRUE(unlock_secrets(h, SecretText("pw")).ok());
  EXPECT_EQ(std::string(kReasonLockedByPerson), lock_secrets(h).reason.value_or(""));
  EXPECT_EQ(std::string(kReasonLockedByPerson), lock_secrets(h).reason.value_or(""));
  // A wrong password leaves a locked vault with its reason ...
  EXPECT_EQ("wrong master password, or the secret file is damaged",
            unlock_secrets(h, SecretText("no")).error().message);
  EXPECT_EQ(std::string(kReasonLockedByPerson), secret_store_info(h).reason.value_or(""));
  // ... and an open one open.
  ASSERT_TRUE(unlock_secrets(h, SecretText("pw")).ok());
  EXPECT_FALSE(unlock_secrets(h, SecretText("no")).ok());
  EXPECT_EQ(SecretStoreKind::EncryptedFile, secret_store_info(h).kind);
}

TEST(SecretsHandle, RefusedAccessDoesNotCountAsUse) {
  TempDir tmp("handle");
  FakeClock clock;
  auto h = SecretsHandle::start(SecretStorePreference::EncryptedFile, tmp.path, 1, with(clock));
  ASSERT_TRUE(unlock_secrets(h, SecretText("pw"), kCheap).ok());
  clock.advance(40s);
  ASSERT_TRUE(store_secret(h, "conn:a", SecretText("v")).ok());  // use: the minute starts again
  clock.advance(40s);
  ASSERT_TRUE(read_secret(h, "conn:a").ok());
  clock.advance(60s);
  EXPECT_EQ(kLockedPrefix + kReasonIdle, read_secret(h, "conn:a").error().message);
  // Unlocking again counts as activity; the refused read above did not move it.
  ASSERT_TRUE(unlock_secrets(h, SecretText("pw")).ok());
  clock.advance(59s);
  EXPECT_EQ("v", read_secret(h, "conn:a").value()->view());
}

TEST(SecretsHandle, PlatformStoreStaysOpenAndAnUnlockReplacesIt) {
  TempDir tmp("handle");
  FakeClock clock;
  auto h = SecretsHandle::start(SecretStorePreference::PlatformStore, tmp.path, 1, with(clock, true));
  EXPECT_EQ(SecretStoreKind::OperatingSystem, secret_store_info(h).kind);
  clock.advance(10min);
  EXPECT_EQ(SecretStoreKind::OperatingSystem, lock_secrets(h).kind);
  ASSERT_TRUE(store_secret(h, "conn:p", SecretText("in platform")).ok());
  EXPECT_FALSE(read_secret(h, "conn:never").value().has_value());
  EXPECT_TRUE(forget_stored_secret(h, "conn:never").ok());

  ASSERT_TRUE(unlock_secrets(h, SecretText("pw"), kCheap).ok());
  EXPECT_EQ(SecretStoreKind::EncryptedFile, secret_store_info(h).kind);
  // Nothing was copied: the platform's secret is not in the file.
  EXPECT_FALSE(read_secret(h, "conn:p").value().has_value());
}

TEST(SecretsHandle, PlatformFailureAtStartLeavesTheFileUsable) {
  TempDir tmp("handle");
  SecretsHandle::Options o;
  o.platform_store = []() -> SecretsResult<std::shared_ptr<SecretStore>> {
    return qv::err(SecretsError::secrets("no keyring here"));
  };
  auto h = SecretsHandle::start(SecretStorePreference::PlatformStore, tmp.path, 0, o);
  EXPECT_EQ((SecretStoreInfo{SecretStoreKind::Locked, "", false, std::string("no keyring here")}),
            secret_store_info(h));
  ASSERT_TRUE(unlock_secrets(h, SecretText("pw"), kCheap).ok());
  EXPECT_TRUE(store_secret(h, "conn:a", SecretText("v")).ok());
}

// Nothing can be held only where no store exists at all: the vault locked
// since start with no platform store found and no secret file made. Then a
// row's secrets are forgotten without asking; anywhere else the locked vault
// refuses, marked locked.
TEST(SecretsHandle, HoldsNothingOnlyWhereNoStoreExists) {
  using Probe = std::function<SecretsResult<std::shared_ptr<SecretStore>>()>;
  const Probe absent = [] { return qv::err(SecretsError::absent_store("no Secret Service")); };
  const Probe unreachable = [] { return qv::err(SecretsError::secrets("the session bus did not answer")); };
  const Probe open = []() -> SecretsResult<std::shared_ptr<SecretStore>> { return std::make_shared<MemoryStore>(); };
  struct Case {
    const char* what;
    SecretStorePreference preference;
    Probe probe;
    bool file_made;  // in an earlier run
    bool nothing;
  };
  const auto file = SecretStorePreference::EncryptedFile;
  const auto platform = SecretStorePreference::PlatformStore;
  const std::vector<Case> cases = {
      {"the file chosen, none made", file, nullptr, false, true},
      {"the file chosen and made", file, nullptr, true, false},
      {"no platform store, no file", platform, absent, false, true},
      {"no platform store, a file made", platform, absent, true, false},
      {"a platform store not reached", platform, unreachable, false, false},
      {"the platform store open", platform, open, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp("handle");
    if (c.file_made) ASSERT_TRUE(unlock_secrets(SecretsHandle::start(file, tmp.path), SecretText("pw"), kCheap).ok());
    SecretsHandle::Options o;
    o.platform_store = c.probe;
    auto h = SecretsHandle::start(c.preference, tmp.path, 0, o);
    EXPECT_EQ(c.nothing, h.holds_nothing());
    // A delete's forgetting of a row, and a save's of a slot its shape no longer uses, alike.
    for (auto forgot : {forget_row_secrets(h, "abc"), forget_unused_secret(h, "conn:abc:sshpass")}) {
      if (c.nothing || h.describe_vault().kind != SecretStoreKind::Locked) {
        EXPECT_TRUE(forgot.ok());
      } else {
        ASSERT_FALSE(forgot.ok());
        EXPECT_TRUE(forgot.error().locked);
        EXPECT_EQ(0u, forgot.error().message.rfind(kLockedPrefix, 0)) << forgot.error().message;
      }
    }
    EXPECT_EQ(c.file_made, std::filesystem::exists(h.secret_file())) << "nothing is made on the way";
  }
  // A file vault locked after use stays one that may hold secrets.
  TempDir tmp("handle");
  auto h = SecretsHandle::start(file, tmp.path);
  ASSERT_TRUE(unlock_secrets(h, SecretText("pw"), kCheap).ok());
  lock_secrets(h);
  EXPECT_FALSE(h.holds_nothing());
  EXPECT_TRUE(forget_row_secrets(h, "abc").error().locked);
  EXPECT_TRUE(forget_unused_secret(h, "conn:abc:sshpass").error().locked);
}

TEST(SecretsCommands, HeldSecretsReportsSlotsWithoutValues) {
  TempDir tmp("handle");
  auto h = SecretsHandle::start(SecretStorePreference::EncryptedFile, tmp.path);
  // No rows: an empty list without asking the locked vault.
  EXPECT_TRUE(held_secrets(h, {}).value().empty());
  std::vector<SecretRow> rows = {{"c1", "Orders", false}, {"b1", "Events", true}, {"c2", "Empty", false}};
  auto locked = held_secrets(h, rows);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ("secrets are locked: the encrypted file is the chosen store and no master password has been given yet",
            locked.error().message);
  EXPECT_EQ(SecretsError::Kind::Secrets, locked.error().kind);

  ASSERT_TRUE(unlock_secrets(h, SecretText("pw"), kCheap).ok());
  ASSERT_TRUE(store_secret(h, slot_key("c1", SecretSlot::DatabasePassword), SecretText("a")).ok());
  ASSERT_TRUE(store_secret(h, slot_key("c1", SecretSlot::JumpPassword), SecretText("stale")).ok());
  ASSERT_TRUE(store_secret(h, slot_key("b1", SecretSlot::RegistryPassword), SecretText("r")).ok());
  ASSERT_TRUE(store_secret(h, machine_key("m1"), SecretText("token")).ok());
  std::vector<HeldSecret> want = {{"c1", "Orders", false, SecretSlot::DatabasePassword},
                                  {"c1", "Orders", false, SecretSlot::JumpPassword},
                                  {"b1", "Events", true, SecretSlot::RegistryPassword}};
  EXPECT_EQ(want, held_secrets(h, rows).value());

  EXPECT_TRUE(forget_secret(h, "c1", SecretSlot::JumpPassword).ok());
  EXPECT_TRUE(forget_secret(h, "c2", SecretSlot::KeyPassphrase).ok());  // holds nothing: still fine
  want.erase(want.begin() + 1);
  EXPECT_EQ(want, held_secrets(h, rows).value());

  lock_secrets(h);
  EXPECT_EQ(kLockedPrefix + kReasonLockedByPerson,
            forget_secret(h, "c1", SecretSlot::DatabasePassword).error().message);
}

TEST(SecretsCommands, SlotKeysAndWireNames) {
  EXPECT_EQ("conn:u-1", slot_key("u-1", SecretSlot::DatabasePassword));
  EXPECT_EQ("conn:u-1:sshkey", slot_key("u-1", SecretSlot::KeyPassphrase));
  EXPECT_EQ("conn:u-1:sshpass", slot_key("u-1", SecretSlot::JumpPassword));
  EXPECT_EQ("conn:u-1:registry", slot_key("u-1", SecretSlot::RegistryPassword));
  EXPECT_EQ("machine:m", machine_key("m"));
  for (SecretSlot s : kAllSlots) EXPECT_EQ(s, slot_from_wire(wire_name(s)));
  EXPECT_FALSE(slot_from_wire("DatabasePassword").has_value());
  EXPECT_EQ("Windows Credential Manager", vendor_from("Windows Credential Manager, somewhere"));
  EXPECT_EQ("GNOME Keyring", vendor_from(" \tGNOME Keyring \n"));
}

TEST(SecretText, WipesItsBufferAndKeepsItsText) {
  SecretText a("hunter2");
  SecretText b = a;
  SecretText c = std::move(a);
  EXPECT_EQ("hunter2", b.view());
  EXPECT_EQ("hunter2", c.view());
  EXPECT_TRUE(a.empty());
  EXPECT_STREQ("hunter2", c.c_str());
}
