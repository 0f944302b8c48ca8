// A command-level fixture: the dispatcher in-process on a real runtime, a
// real local store in a temp folder, a vault over an in-memory store, a
// session registry, and a sink that records every broadcast.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/commands/connections.h"
#include "qv/commands/dispatcher.h"
#include "qv/commands/edit.h"
#include "qv/commands/history.h"
#include "qv/commands/projects.h"
#include "qv/commands/transaction.h"
#include "qv/runtime/runtime.h"
#include "qv/secrets/secrets.h"
#include "qv/session/session.h"
#include "qv/shell/command_sink.h"
#include "qv/shell/dialogs.h"
#include "qv/store/store.h"

namespace qv::commands::testing {

struct RecordingSink final : shell::EventSink {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;  // event, payload as JSON text
  bool fail = false;
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard l(m);
    if (fail) throw std::runtime_error("the windows are gone");
    events.emplace_back(std::string(event), write_json(payload));
  }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard l(m);
    return std::exchange(events, {});
  }
};

struct MemoryVault final : secrets::SecretStore {
  std::mutex m;
  std::map<std::string, std::string> values;
  std::vector<std::string> log;  // "set KEY", "delete KEY"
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
  secrets::SecretsResult<std::optional<secrets::SecretText>> get_secret(std::string_view key) override {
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

struct ThemeTest : ::testing::Test {
  rt::Runtime runtime{{2, 2}};
  Dispatcher d{runtime};
  std::filesystem::path folder;
  store::StoreHandle store;
  std::shared_ptr<MemoryVault> memory = std::make_shared<MemoryVault>();
  std::optional<secrets::SecretsHandle> vault;
  std::shared_ptr<driver::DriverRegistry> drivers = std::make_shared<driver::DriverRegistry>();
  session::Registry sessions;
  shell::ChosenFiles chosen;
  RecordingSink sink;

  void SetUp() override {
    runtime.start();
    folder = std::filesystem::temp_directory_path() /
             ("qv-commands-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto opened = store::Store::open(folder);
    ASSERT_TRUE(opened) << write_json(to_json(opened.error()));
    store = *opened;
    secrets::SecretsHandle::Options options;
    auto mem = memory;
    options.platform_store = [mem]() -> secrets::SecretsResult<std::shared_ptr<secrets::SecretStore>> {
      return std::shared_ptr<secrets::SecretStore>(mem);
    };
    vault = secrets::SecretsHandle::start(secrets::SecretStorePreference::PlatformStore, folder, 0, options);
    install_drivers();
    sessions = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{nullptr, drivers, nullptr});
    register_connections(d, ConnectionServices{runtime, store, *vault, sessions, chosen, sink, nullptr});
    register_projects(d, runtime, store, sink);
    register_history(d, runtime, store);
    register_edit(d, sessions);
    register_transaction(d, sessions);
  }
  virtual void install_drivers() {}
  void TearDown() override {
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  Answer call(const std::string& cmd, const std::string& args, const std::string& window = "main") {
    auto parsed = parse_json(args);
    EXPECT_TRUE(parsed) << args;
    std::promise<Answer> p;
    auto f = p.get_future();
    d.call(shell::CallContext{window, cmd}, parsed ? *parsed : Json::object(), {},
           [&](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
  // The value of a successful call, as JSON text; fails the test otherwise.
  std::string ok(const std::string& cmd, const std::string& args, const std::string& window = "main") {
    Answer a = call(cmd, args, window);
    EXPECT_EQ(a.kind, Answer::Kind::Ok) << cmd << ": " << a.refusal << write_json(a.value);
    return write_json(a.value);
  }
  // The AppError of a failed call, as JSON text.
  std::string error(const std::string& cmd, const std::string& args, const std::string& window = "main") {
    Answer a = call(cmd, args, window);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << cmd << ": " << a.refusal << write_json(a.value);
    return write_json(a.value);
  }
};

inline std::string app_error(std::string_view kind, std::string_view message) {
  return write_json(shell::CallAnswer::app_error(kind, message));
}

}  // namespace qv::commands::testing
