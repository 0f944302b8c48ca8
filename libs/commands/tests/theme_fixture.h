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
#include "memory_vault.h"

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
    folder = fresh_test_folder("qv-commands-");
    auto opened = store::Store::open(folder);
    ASSERT_TRUE(opened) << write_json(to_json(opened.error()));
    store = *opened;
    vault = start_memory_vault(folder, memory);
    install_drivers();
    sessions = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{nullptr, drivers, nullptr});
    register_connections(d, ConnectionServices{runtime, store, *vault, sessions, chosen, sink, nullptr});
    register_projects(d, runtime, store, sink);
    register_history(d, runtime, store);
    register_edit(d, sessions);
    register_transaction(d, sessions, &sink);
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
