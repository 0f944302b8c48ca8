// An in-memory secret store and the start of a vault over it in a fresh
// folder for the running test: the base of the command fixtures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/secrets/secrets.h"

namespace qv::commands::testing {

struct MemoryVault final : secrets::SecretStore {
  std::mutex m;
  std::map<std::string, std::string> values;
  std::vector<std::string> log;       // "set KEY", "delete KEY"
  std::optional<std::string> refuse;  // every call fails with this text
  secrets::SecretStoreInfo store_info() const override {
    return {secrets::SecretStoreKind::OperatingSystem, "memory", true, std::nullopt};
  }
  secrets::SecretsStatus set_secret(std::string_view key, const secrets::SecretText& value) override {
    std::lock_guard l(m);
    log.push_back("set " + std::string(key));
    if (refuse) return err(secrets::SecretsError::secrets(*refuse));
    values[std::string(key)] = std::string(value.view());
    return {};
  }
  std::function<void()> before_get;  // runs (outside the lock) before each read
  secrets::SecretsResult<std::optional<secrets::SecretText>> get_secret(std::string_view key) override {
    if (before_get) before_get();
    std::lock_guard l(m);
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::optional<secrets::SecretText>();
    return std::optional<secrets::SecretText>(secrets::SecretText(it->second));
  }
  secrets::SecretsStatus delete_secret(std::string_view key) override {
    std::lock_guard l(m);
    log.push_back("delete " + std::string(key));
    if (refuse) return err(secrets::SecretsError::secrets(*refuse));
    values.erase(std::string(key));
    return {};
  }
  std::vector<std::string> take_log() {
    std::lock_guard l(m);
    return std::exchange(log, {});
  }
  std::optional<std::string> get(const std::string& key) {
    std::lock_guard l(m);
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// A new empty folder named after the running test, under the temp folder;
// made by mkdtemp, so that no other run of the same test shares it.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(test.begin(), test.end(), '/', '_');
  std::string folder = (std::filesystem::temp_directory_path() / (prefix + test + "-XXXXXX")).string();
  if (::mkdtemp(folder.data()) == nullptr) ADD_FAILURE() << "no temporary folder " << folder;
  return folder;
}

// The machine as a newcomer's often is, while it lives: no session bus, so no
// Secret Service for the platform store's probe to find.
struct NoSessionBus {
  std::optional<std::string> old;
  NoSessionBus() {
    if (const char* o = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old = o;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ~NoSessionBus() {
    if (old) setenv("DBUS_SESSION_BUS_ADDRESS", old->c_str(), 1);
  }
  NoSessionBus(const NoSessionBus&) = delete;
  NoSessionBus& operator=(const NoSessionBus&) = delete;
};

// The vault of a test: the platform store preferred, and it is `memory`.
inline secrets::SecretsHandle start_memory_vault(const std::filesystem::path& folder,
                                                 std::shared_ptr<MemoryVault> memory) {
  secrets::SecretsHandle::Options options;
  options.platform_store = [memory]() -> secrets::SecretsResult<std::shared_ptr<secrets::SecretStore>> {
    return std::shared_ptr<secrets::SecretStore>(memory);
  };
  return secrets::SecretsHandle::start(secrets::SecretStorePreference::PlatformStore, folder, 0, options);
}

}  // namespace qv::commands::testing
