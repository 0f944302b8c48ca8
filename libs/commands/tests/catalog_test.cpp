#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "qv/commands/catalog.h"
#include "qv/commands/command_table.h"

using namespace qv::commands;
using TD = TypeDescription;

namespace {

struct Catalogue {
  TypeRegistry reg;
  std::vector<CommandDescription> list = command_catalog(reg);
  const CommandDescription& at(std::string_view name) const {
    for (const auto& c : list)
      if (c.name == name) return c;
    throw std::out_of_range(std::string(name));
  }
};

const Catalogue& catalogue() {
  static const Catalogue c;
  return c;
}

void walk(const TD& t, const std::function<void(const TD&)>& fn) {
  fn(t);
  for (const auto& [n, g] : t.generics) walk(g, fn);
  for (const auto& i : t.items) walk(i, fn);
}

const TD& ok_side(const CommandDescription& c) {
  EXPECT_EQ(c.result.kind, TD::Kind::Reference) << c.name;
  EXPECT_EQ(c.result.name, kValueOrErrorPath) << c.name;
  EXPECT_EQ(c.result.generics.size(), 2u) << c.name;
  return c.result.generics.at(0).second;
}

}  // namespace

TEST(Catalog, EntriesFollowTheTableInOrder) {
  const auto& cat = catalogue().list;
  auto table = command_table();
  ASSERT_EQ(cat.size(), 151u);
  EXPECT_EQ(cat.front().name, "app_info");
  EXPECT_EQ(cat.back().name, "open_machine_window");
  for (std::size_t i = 0; i < cat.size(); ++i) {
    const auto& c = cat[i];
    EXPECT_EQ(c.name, table[i].name);
    EXPECT_EQ(c.asynchronous, !table[i].sync) << c.name;
    EXPECT_FALSE(c.deprecation) << c.name;
    EXPECT_FALSE(c.doc.empty()) << c.name;
    ASSERT_EQ(c.arguments.size(), table[i].args.size()) << c.name;
    for (std::size_t a = 0; a < c.arguments.size(); ++a) {
      EXPECT_EQ(c.arguments[a].name, table[i].args[a].name) << c.name;
      // The wire key is the lower camelCase of the parameter's name.
      EXPECT_EQ(c.arguments[a].key, qv::desc::camel_field(c.arguments[a].name)) << c.name;
    }
  }
}

// The interface's binding of each command, in catalogue order: its name and
// the wire keys of its arguments in the order the binding takes them.
TEST(Catalog, ArgumentKeysFollowTheBindings) {
  const std::pair<const char*, const char*> bindings[] = {
      {"app_info", ""},
      {"quiet_update_check", ""},
      {"check_for_updates", ""},
      {"install_update", ""},
      {"list_themes", ""},
      {"create_theme", "theme"},
      {"font_families", ""},
      {"reveal_themes_folder", ""},
      {"get_settings", ""},
      {"save_settings", "settings fields"},
      {"default_settings", ""},
      {"settings_report", ""},
      {"export_settings", "path"},
      {"import_settings", "path"},
      {"reveal_settings_folder", ""},
      {"open_settings_file", ""},
      {"read_bookmarks", "projectId"},
      {"write_bookmarks", "projectId bookmarks"},
      {"get_layout", "projectId"},
      {"save_layout", "projectId layout"},
      {"get_open_script", "projectId"},
      {"set_open_script", "projectId path"},
      {"recent_connections", ""},
      {"recent_scripts", ""},
      {"read_open_nodes", "projectId connectionId"},
      {"write_open_nodes", "projectId connectionId paths"},
      {"statement_parameters", "sql kind"},
      {"bind_statement", "kind sql values"},
      {"pick_open_path", ""},
      {"pick_save_path", "suggested filters"},
      {"read_script", "path"},
      {"read_scripts_beside", "path"},
      {"write_script", "path text bom endings"},
      {"preview_load", "sessionId path file dialect"},
      {"load_refusals", "sheet table mapping"},
      {"load_rows", "sessionId requestId ask onProgress"},
      {"copy_relation", "requestId ask onProgress"},
      {"sample_rows", "spec"},
      {"generate_rows", "sessionId requestId path columns spec onProgress"},
      {"script_state", "path"},
      {"script_diff", "path"},
      {"commit_script", "path message"},
      {"trust_repository", "path"},
      {"compose_filter", "kind rules"},
      {"preview_ddl", "sessionId change"},
      {"apply_ddl", "sessionId requestId change"},
      {"read_diagram", "sessionId path"},
      {"export_diagram", "file svg"},
      {"compare_schemas", "leftSession leftPath rightSession rightPath"},
      {"compare_script", "leftSession leftPath rightSession rightPath"},
      {"compare_relation_rows", "requestId leftSession leftPath rightSession rightPath"},
      {"get_open_project", ""},
      {"set_open_project", "projectId"},
      {"list_connections", ""},
      {"save_connection", "draft secrets"},
      {"delete_connection", "connectionId"},
      {"key_needs_passphrase", "path"},
      {"create_database", "path"},
      {"secret_store_info", ""},
      {"unlock_secrets", "master again"},
      {"lock_secrets", ""},
      {"held_secrets", ""},
      {"forget_secret", "connectionId slot"},
      {"open_session", "connectionId given"},
      {"close_session", "sessionId"},
      {"set_commit_mode", "sessionId mode"},
      {"list_sessions", ""},
      {"test_connection", "draft secrets"},
      {"confirm_host_key", "connectionId fingerprint algorithm"},
      {"confirm_exit", ""},
      {"mark_unsaved", "count"},
      {"unsaved_elsewhere", ""},
      {"keep_console_copy", "page projectId path text savedDigest"},
      {"take_console_copy", "projectId"},
      {"begin_query", "sessionId"},
      {"execute_query", "sessionId requestId sql wanted onChunk"},
      {"read_rows", "sessionId requestId sql wanted"},
      {"execute_node", "sessionId requestId path onChunk"},
      {"count_rows", "sessionId requestId sql filter"},
      {"explain_query", "sessionId sql analyse"},
      {"ack_chunk", "requestId seq"},
      {"cancel_query", "requestId"},
      {"wait_stopped_statement", "sessionId requestId"},
      {"statement_at", "kind sql caret"},
      {"split_script", "kind sql"},
      {"format_sql", "kind sql keywordCase"},
      {"read_usages", "sessionId path column"},
      {"read_type_members", "sessionId path"},
      {"read_sessions", "sessionId"},
      {"cancel_server_session", "sessionId address"},
      {"end_server_session", "sessionId address"},
      {"list_brokers", ""},
      {"save_broker", "draft given"},
      {"delete_broker", "connectionId"},
      {"test_broker", "draft given"},
      {"open_broker", "connectionId"},
      {"close_broker", "connectionId"},
      {"subscribe_feed", "connectionId command onMessage"},
      {"unsubscribe_feed", "connectionId subscriptionId"},
      {"feed_lag", "connectionId subscriptionId"},
      {"broker_children", "connectionId path"},
      {"broker_command_at", "script caret"},
      {"tree_children", "sessionId path"},
      {"tree_refresh", "sessionId path"},
      {"schema_outline", "sessionId warm"},
      {"suggest_object_name", "sessionId kind message"},
      {"search_catalog", "sessionId needle limit"},
      {"export_result", "sessionId requestId asked target onProgress"},
      {"dump_objects", "sessionId requestId path file onProgress"},
      {"import_connections", "path source projectId"},
      {"tx_status", "sessionId"},
      {"database_size", "sessionId"},
      {"run_transaction", "sessionId command"},
      {"result_editability", "sessionId sql"},
      {"preview_edits", "sessionId sql set"},
      {"apply_edits", "sessionId sql set"},
      {"history_page", "filter"},
      {"remember_statement", "entry"},
      {"settle_transaction", "txId outcome"},
      {"clear_history", "projectId"},
      {"list_projects", ""},
      {"save_project", "project"},
      {"delete_project", "projectId"},
      {"bind_connection", "connectionId projectId"},
      {"log_status", ""},
      {"reveal_log_folder", ""},
      {"open_problem_report", "subject body"},
      {"note_command", "id"},
      {"note_fault", "place"},
      {"crash_reports", ""},
      {"clear_crash_reports", ""},
      {"foreign_drivers", ""},
      {"start_sharing", "port"},
      {"stop_sharing", ""},
      {"sharing_state", ""},
      {"offer_pairing", ""},
      {"withdraw_pairing", ""},
      {"forget_device", "device"},
      {"who_is_here", ""},
      {"allow_device_to_write", "device allowed"},
      {"look_at_machine", "at"},
      {"list_machines", ""},
      {"pair_and_remember", "at fingerprint code name called"},
      {"forget_machine", "machine"},
      {"ask_paired_machine", "machine cmd args"},
      {"greet_machine", "machine"},
      {"who_is_reading", "machine"},
      {"frame_action", "action"},
      {"frame_state", ""},
      {"open_child_window", "surface title page"},
      {"open_machine_window", "machine"},
  };
  const auto& cat = catalogue().list;
  ASSERT_EQ(std::size(bindings), cat.size());
  for (std::size_t i = 0; i < cat.size(); ++i) {
    EXPECT_EQ(cat[i].name, bindings[i].first);
    std::string keys;
    for (const auto& a : cat[i].arguments) keys += (keys.empty() ? "" : " ") + a.key;
    EXPECT_EQ(keys, bindings[i].second) << cat[i].name;
  }
}

TEST(Catalog, ArgumentsAndResultsOfTheGroups) {
  const auto& cat = catalogue();
  for (const char* none : {"default_settings", "app_info", "list_themes", "get_settings"})
    EXPECT_TRUE(cat.at(none).arguments.empty()) << none;

  // The two answers with no error side.
  EXPECT_EQ(cat.at("default_settings").result, TD::reference("quorvantel_core::settings::Settings"));
  EXPECT_EQ(cat.at("load_refusals").result, TD::list(TD::reference("quorvantel_load::mapping::Refusal")));

  for (const char* nothing : {"install_update", "save_settings", "write_bookmarks", "ack_chunk", "close_session"})
    EXPECT_TRUE(ok_side(cat.at(nothing)).is_nothing()) << nothing;
  for (const auto& c : cat.list) {
    if (c.name == "default_settings" || c.name == "load_refusals") continue;
    ok_side(c);
    EXPECT_EQ(c.result.generics.at(0).first, "T");
    EXPECT_EQ(c.result.generics.at(1), (std::pair<std::string, TD>{"E", TD::reference(std::string(kAppErrorPath))}))
        << c.name;
  }

  const TD text = TD::primitive("text");
  EXPECT_EQ(ok_side(cat.at("app_info")), TD::reference("quorvantel_core::app_info::AppInfo"));
  EXPECT_EQ(ok_side(cat.at("quiet_update_check")),
            TD::nullable(TD::reference("quorvantel_core::app_info::UpdateOffer")));
  EXPECT_EQ(ok_side(cat.at("compose_filter")), text);
  EXPECT_EQ(ok_side(cat.at("get_layout")), TD::nullable(text));
  EXPECT_EQ(ok_side(cat.at("statement_parameters")), TD::list(text));
  EXPECT_EQ(ok_side(cat.at("sample_rows")), TD::list(TD::list(TD::nullable(text))));
  EXPECT_EQ(ok_side(cat.at("clear_history")), TD::primitive("u32"));
  EXPECT_EQ(ok_side(cat.at("key_needs_passphrase")), TD::primitive("bool"));
  EXPECT_EQ(ok_side(cat.at("read_bookmarks")), TD::list(TD::reference("quorvantel_core::bookmark::Bookmark")));

  const auto& bind = cat.at("bind_statement");
  ASSERT_EQ(bind.arguments.size(), 3u);
  EXPECT_EQ(bind.arguments[0].type, TD::reference("quorvantel_core::connection::DbKind"));
  EXPECT_EQ(bind.arguments[2].type, TD::list(TD::tuple({text, TD::nullable(text)})));

  const auto& compose = cat.at("compose_filter");
  EXPECT_EQ(compose.arguments[1].type, TD::list(TD::reference("quorvantel_core::filter::FilterRule")));
  EXPECT_EQ(cat.at("start_sharing").arguments.at(0).type, TD::primitive("u16"));
  EXPECT_EQ(cat.at("schema_outline").arguments.at(1).type,
            TD::nullable(TD::reference("quorvantel_core::object_path::ObjectPath")));
  const auto& wb = cat.at("write_bookmarks");
  EXPECT_EQ(wb.arguments.at(0).key, "projectId");
  EXPECT_EQ(wb.arguments.at(0).name, "project_id");
}

TEST(Catalog, NoServiceParameterIsAnArgument) {
  for (const auto& c : catalogue().list)
    for (const auto& a : c.arguments)
      for (const char* svc : {"app", "window", "info", "store", "sessions", "vault", "catalog", "chosen", "brokers",
                              "sharing", "updates", "usage", "log", "crashes", "held", "gate"})
        EXPECT_NE(a.name, svc) << c.name;
}

TEST(Catalog, ChannelsTextAndContainers) {
  std::map<std::string, std::set<std::string>> channels;
  for (const auto& c : catalogue().list) {
    for (const auto& a : c.arguments)
      walk(a.type, [&](const TD& t) {
        if (t.kind == TD::Kind::Reference && t.name == kChannelPath) {
          ASSERT_EQ(t.generics.size(), 1u);
          EXPECT_EQ(t.generics[0].first, "TSend");
          channels[t.generics[0].second.name].insert(c.name);
        }
      });
    auto no_text_reference = [&](const TD& t) {
      EXPECT_FALSE(t.kind == TD::Kind::Reference && (t.name == kTextPath || t.name == kListPath)) << c.name;
    };
    for (const auto& a : c.arguments) walk(a.type, no_text_reference);
    walk(c.result, no_text_reference);
  }
  const std::map<std::string, std::set<std::string>> expected = {
      {"quorvantel_core::query::ResultChunk", {"execute_query", "execute_node"}},
      {"quorvantel_core::feed::FeedChunk", {"subscribe_feed"}},
      {"quorvantel_commands::load::LoadProgress", {"load_rows", "generate_rows"}},
      {"quorvantel_commands::copy::CopyProgress", {"copy_relation"}},
      {"quorvantel_core::export::ExportProgress", {"export_result"}},
      {"quorvantel_core::dump::DumpProgress", {"dump_objects"}},
  };
  EXPECT_EQ(channels, expected);
}

TEST(Catalog, EveryBoundaryTypeOnceResolvedAndNoneWide) {
  const auto& reg = catalogue().reg;
  std::set<std::string> seen;
  for (const auto& e : reg.entries()) {
    EXPECT_TRUE(seen.insert(e.path).second) << "twice: " << e.path;
    if (!e.record) {
      EXPECT_TRUE(e.path == kValueOrErrorPath || e.path == kListPath || e.path == kChannelPath || e.path == kTextPath)
          << e.path;
      continue;
    }
    // A record of ours, entered under its own listing's path.
    EXPECT_TRUE(e.path.starts_with("quorvantel_")) << e.path;
    EXPECT_EQ(e.record->full_path(), e.path);
    EXPECT_EQ(qv::desc::global_registry().find(e.path), e.record) << e.path;
    auto no_wide = [&](const qv::desc::TypeExpr& t, const std::string& where) {
      std::function<void(const qv::desc::TypeExpr&)> go = [&](const qv::desc::TypeExpr& x) {
        EXPECT_FALSE(x.kind == qv::desc::TypeExpr::Kind::Int && x.width > 32) << where << " is a 64-bit integer";
        // Every named type a record reaches is entered too.
        if (x.kind == qv::desc::TypeExpr::Kind::Ref) EXPECT_TRUE(reg.find(x.path)) << where << " reaches " << x.path;
        for (const auto& a : x.args) go(a);
      };
      go(t);
    };
    for (const auto& f : e.record->fields) no_wide(f.type, e.path + "." + f.name);
    for (const auto& v : e.record->variants) {
      no_wide(v.unnamed, e.path + "::" + v.name);
      for (const auto& f : v.fields) no_wide(f.type, e.path + "::" + v.name + "." + f.name);
    }
  }
  for (const char* generic : {kValueOrErrorPath.data(), kListPath.data(), kChannelPath.data(), kTextPath.data()})
    EXPECT_TRUE(reg.find(generic)) << generic;
  EXPECT_EQ(reg.find(kValueOrErrorPath)->generics, (std::vector<std::string>{"T", "E"}));
  EXPECT_EQ(reg.find(kChannelPath)->generics, (std::vector<std::string>{"TSend"}));

  // Every type the command table names resolves to a listing, and no record
  // refers to a type without one.
  for (const auto& c : command_table()) {
    auto named = [&](std::string_view type) {
      std::string word;
      for (char ch : std::string(type) + "<") {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
          word += ch;
          continue;
        }
        if (!word.empty() && std::isupper(static_cast<unsigned char>(word[0]))) {
          auto path = path_of_type_name(word);
          EXPECT_TRUE(path && reg.find(*path)) << c.name << " names " << word << ", which no listing describes";
        }
        word.clear();
      }
    };
    for (const auto& a : c.args) named(a.type);
    named(c.result);
  }
  EXPECT_TRUE(reg.unresolved().empty()) << reg.unresolved().begin()->first;
  EXPECT_FALSE(path_of_type_name("NoSuchRecord"));
}
