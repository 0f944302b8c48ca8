#include <gtest/gtest.h>

#include <set>

#include "qv/commands/catalog.h"
#include "qv/commands/command_table.h"
#include "qv/shell/grants.h"

using namespace qv::commands;

TEST(CommandTable, NamesOrderAndLookup) {
  auto t = command_table();
  ASSERT_EQ(t.size(), 151u);
  EXPECT_EQ(t.front().name, "app_info");
  EXPECT_EQ(t.back().name, "open_machine_window");
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].index, i + 1) << t[i].name;
    EXPECT_TRUE(names.insert(t[i].name).second) << "twice: " << t[i].name;
    EXPECT_GE(t[i].name.size(), kShortestCommandName) << t[i].name;
    EXPECT_LE(t[i].name.size(), kLongestCommandName) << t[i].name;
    EXPECT_EQ(find_command(t[i].name), &t[i]);
  }
}

// The grants the bridge is handed know every command of the table and
// nothing else, and the catalogue has an entry for each, in table order.
// (That each has a handler is checked where every handler is registered:
// libs/lifecycle's setup tests.)
TEST(CommandTable, EveryCommandHasAGrantAndACatalogueEntry) {
  const auto grants = window_grants();
  for (const auto& c : command_table()) EXPECT_EQ(grants(c.name), c.grant) << c.name << " has no grant";
  for (const char* stranger : {"", "app_infos", "plugin:event|listen", "test_channel", "Open_session"})
    EXPECT_EQ(grants(stranger), std::nullopt) << stranger;

  TypeRegistry reg;
  auto catalogue = command_catalog(reg);
  ASSERT_EQ(catalogue.size(), command_table().size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) EXPECT_EQ(catalogue[i].name, command_table()[i].name);
}

TEST(CommandTable, LookupIsExact) {
  for (const char* name : {"App_Info", "", "app_inf", "app_info ", "quiet_update_check_now_please", "APP_INFO"})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(CommandTable, SynchronousCommandsAndShapes) {
  std::set<std::string_view> sync;
  for (const auto& c : command_table())
    if (c.sync) sync.insert(c.name);
  EXPECT_EQ(sync, (std::set<std::string_view>{"app_info", "default_settings", "statement_parameters", "bind_statement",
                                              "load_refusals", "sample_rows", "compose_filter", "set_commit_mode",
                                              "broker_command_at"}));
  EXPECT_TRUE(find_command("default_settings")->args.empty());
  EXPECT_TRUE(find_command("default_settings")->services.empty() ||
              find_command("default_settings")->services[0] == Service::None);
  for (const char* none : {"install_update", "save_settings", "write_bookmarks"})
    EXPECT_EQ(find_command(none)->result, "()") << none;
  EXPECT_TRUE(find_command("default_settings")->bare);
  EXPECT_TRUE(find_command("load_refusals")->bare);
  // No service object is ever an argument.
  for (const auto& c : command_table())
    for (const auto& a : c.args)
      for (const char* svc : {"store", "window", "gate", "held", "sessions", "app"}) EXPECT_NE(a.name, svc) << c.name;
  const auto* q = find_command("execute_query");
  ASSERT_EQ(q->args.size(), 5u);
  EXPECT_EQ(q->args[4].key, "onChunk");
  EXPECT_EQ(q->args[4].name, "on_chunk");
  EXPECT_EQ(q->args[4].type, "channel<ResultChunk>");
}
