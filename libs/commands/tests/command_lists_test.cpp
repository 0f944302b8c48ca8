// The lists the table's fields replace, compared with what the fields make.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "../src/device_args.h"
#include "qv/commands/command_table.h"
#include "qv/serve/routes.h"
#include "qv/shell/grants.h"

using namespace qv::commands;

namespace {

std::set<std::string> where(bool (*keep)(const CommandSpec&)) {
  std::set<std::string> out;
  for (const auto& c : command_table())
    if (keep(c)) out.insert(std::string(c.name));
  return out;
}

}  // namespace

TEST(CommandLists, GrantsAreTheGrantTables) {
  std::set<std::string> names;
  for (const auto& c : command_table()) {
    names.insert(std::string(c.name));
    const bool main = !qv::shell::check_grant("main", c.name);
    const bool child = !qv::shell::check_grant("settings", c.name);
    const auto was = main && child ? qv::shell::Grant::Both
                     : main        ? qv::shell::Grant::Main
                     : child       ? qv::shell::Grant::Child
                                   : qv::shell::Grant::NoWindow;
    EXPECT_EQ(c.grant, was) << c.name;
    EXPECT_EQ(window_grants()(c.name), was) << c.name;
  }
  const auto& old = qv::shell::command_names();
  EXPECT_EQ(std::set<std::string>(old.begin(), old.end()), names);
}

TEST(CommandLists, DevicesAreTheGateAndTheAnswerersLists) {
  std::set<std::string> gate;
  for (auto n : qv::serve::build_device_command_set()) gate.insert(std::string(n));
  EXPECT_EQ(where([](const CommandSpec& c) { return c.device.family != DeviceFamily::None; }), gate);
  // The answerer's families, as its own list had them.
  const std::map<std::string, DeviceFamily> families = {
      {"list_connections", DeviceFamily::Sessions}, {"open_session", DeviceFamily::Sessions},
      {"close_session", DeviceFamily::Sessions},    {"list_sessions", DeviceFamily::Sessions},
      {"tree_children", DeviceFamily::Catalogue},   {"tree_refresh", DeviceFamily::Catalogue},
      {"schema_outline", DeviceFamily::Catalogue},  {"search_catalog", DeviceFamily::Catalogue},
      {"begin_query", DeviceFamily::Queries},       {"read_rows", DeviceFamily::Queries},
      {"count_rows", DeviceFamily::Queries},        {"cancel_query", DeviceFamily::Queries},
      {"statement_at", DeviceFamily::TextTools},    {"statement_parameters", DeviceFamily::TextTools},
      {"split_script", DeviceFamily::TextTools},    {"compose_filter", DeviceFamily::TextTools},
      {"format_sql", DeviceFamily::TextTools},      {"bind_statement", DeviceFamily::TextTools},
  };
  for (const auto& c : command_table()) {
    auto it = families.find(std::string(c.name));
    EXPECT_EQ(c.device.family, it == families.end() ? DeviceFamily::None : it->second) << c.name;
    const auto* record = device::record_of(c.name);
    EXPECT_EQ(c.device.record, record ? record->name : "") << c.name;
  }
}

TEST(CommandLists, MachineWindowsAreThePagesLists) {
  // The command client's lists (ui/src/core/ipc/index.ts) as they were.
  const std::set<std::string> asked = {"list_connections", "open_session", "close_session", "list_sessions",
                                       "tree_children",    "tree_refresh", "schema_outline", "search_catalog",
                                       "begin_query",      "count_rows",   "cancel_query"};
  const std::set<std::string> refused = {
      "save_connection", "delete_connection", "sharing_state",  "start_sharing",     "stop_sharing",
      "offer_pairing",   "withdraw_pairing",  "forget_device",  "look_at_machine",   "list_machines",
      "pair_and_remember", "forget_machine",  "ask_paired_machine", "open_machine_window"};
  std::set<std::string> door = asked;
  door.insert({"statement_at", "statement_parameters", "split_script", "compose_filter", "format_sql",
               "bind_statement"});
  // read_rows was let through beside each list.
  std::set<std::string> asked_or_read = asked, door_or_read = door;
  asked_or_read.insert("read_rows");
  door_or_read.insert("read_rows");
  EXPECT_EQ(where([](const CommandSpec& c) { return c.machine_window == MachineWindow::Asked; }), asked_or_read);
  EXPECT_EQ(where([](const CommandSpec& c) { return c.machine_window == MachineWindow::Refused; }), refused);
  EXPECT_EQ(where([](const CommandSpec& c) { return c.device.family != DeviceFamily::None; }), door_or_read);
}
