#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "qv/commands/catalog.h"
#include "qv/commands/command_table.h"

using namespace qv::commands;
using TD = TypeDescription;

namespace {

// Every named type that crosses the command boundary: those the command
// signatures name, then those only their definitions reach.
const std::set<std::string> kBoundaryTypes = {
    "quorvantel_commands::chosen::SaveFilter",
    "quorvantel_commands::compare::CompareScript",
    "quorvantel_commands::copy::CopyProgress",
    "quorvantel_commands::copy::CopyRequest",
    "quorvantel_commands::export::ExportRequest",
    "quorvantel_commands::export::ExportTarget",
    "quorvantel_commands::load::LoadOutcome",
    "quorvantel_commands::load::LoadPreview",
    "quorvantel_commands::load::LoadProgress",
    "quorvantel_commands::load::LoadRequest",
    "quorvantel_commands::script::ScriptsBeside",
    "quorvantel_commands::vcs::ScriptVcs",
    "quorvantel_core::app_info::AppInfo",
    "quorvantel_core::app_info::UpdateOffer",
    "quorvantel_core::bookmark::Bookmark",
    "quorvantel_core::broker::BrokerDraft",
    "quorvantel_core::broker::BrokerSecrets",
    "quorvantel_core::broker::StoredBroker",
    "quorvantel_core::child::ChildSurface",
    "quorvantel_core::compare::Difference",
    "quorvantel_core::compare_rows::RowDifference",
    "quorvantel_core::connection::ConnectionConfig",
    "quorvantel_core::connection::ConnectionDraft",
    "quorvantel_core::connection::ConnectionId",
    "quorvantel_core::connection::DbKind",
    "quorvantel_core::connection::DraftSecrets",
    "quorvantel_core::connection::GivenPassword",
    "quorvantel_core::connection::SecretSlot",
    "quorvantel_core::copy::CopyReport",
    "quorvantel_core::ddl::DdlChange",
    "quorvantel_core::ddl::DdlReport",
    "quorvantel_core::diag::CrashCount",
    "quorvantel_core::diag::LogStatus",
    "quorvantel_core::diagram::Diagram",
    "quorvantel_core::dump::DumpProgress",
    "quorvantel_core::dump::DumpReport",
    "quorvantel_core::edit::EditReport",
    "quorvantel_core::edit::EditSet",
    "quorvantel_core::edit::Editability",
    "quorvantel_core::error::AppError",
    "quorvantel_core::export::ExportProgress",
    "quorvantel_core::export::ExportReport",
    "quorvantel_core::feed::FeedChunk",
    "quorvantel_core::feed::OpenBroker",
    "quorvantel_core::feed::SubscriptionId",
    "quorvantel_core::filter::FilterRule",
    "quorvantel_core::foreign_driver::ForeignDriverStatus",
    "quorvantel_core::frame::FrameAction",
    "quorvantel_core::frame::FrameState",
    "quorvantel_core::history::HistoryEntry",
    "quorvantel_core::history::HistoryFilter",
    "quorvantel_core::history::HistoryOutcome",
    "quorvantel_core::history::HistoryPage",
    "quorvantel_core::history::Project",
    "quorvantel_core::history::ProjectId",
    "quorvantel_core::import::ImportReport",
    "quorvantel_core::import::ImportSource",
    "quorvantel_core::machine::MachineId",
    "quorvantel_core::machine::PairedMachine",
    "quorvantel_core::object_path::ObjectPath",
    "quorvantel_core::plan::QueryPlan",
    "quorvantel_core::query::QueryOutcome",
    "quorvantel_core::query::Reading",
    "quorvantel_core::query::RequestId",
    "quorvantel_core::query::ResultChunk",
    "quorvantel_core::query::RowsWanted",
    "quorvantel_core::script::CaretStatement",
    "quorvantel_core::script_text::Endings",
    "quorvantel_core::script_text::ScriptText",
    "quorvantel_core::secrets::HeldSecret",
    "quorvantel_core::secrets::SecretStoreInfo",
    "quorvantel_core::session::CommitMode",
    "quorvantel_core::session::SessionId",
    "quorvantel_core::session::SessionInfo",
    "quorvantel_core::session::TxCommand",
    "quorvantel_core::session::TxResult",
    "quorvantel_core::session::TxStatus",
    "quorvantel_core::session_list::ServerSession",
    "quorvantel_core::settings::KeywordCase",
    "quorvantel_core::settings::Settings",
    "quorvantel_core::settings::SettingsReport",
    "quorvantel_core::theme::ThemeDocument",
    "quorvantel_core::theme::ThemeReport",
    "quorvantel_core::tree::SchemaOutline",
    "quorvantel_core::tree::SuggestKind",
    "quorvantel_core::tree::TreeNode",
    "quorvantel_core::usage::Usage",
    "quorvantel_generate::rules::GenerateSpec",
    "quorvantel_load::delimited::Dialect",
    "quorvantel_load::delimited::Sheet",
    "quorvantel_load::mapping::ColumnShape",
    "quorvantel_load::mapping::Mapping",
    "quorvantel_load::mapping::Refusal",
    "quorvantel_serve::DeviceId",
    "quorvantel_serve::presence::Someone",
    "quorvantel_serve::sharing::SharingState",
    "quorvantel_commands::script::ScriptBeside",
    "quorvantel_core::broker::BrokerKind",
    "quorvantel_core::broker::Endpoint",
    "quorvantel_core::broker::RegistryConfig",
    "quorvantel_core::capabilities::Capabilities",
    "quorvantel_core::capabilities::Duty",
    "quorvantel_core::capabilities::ResultShape",
    "quorvantel_core::capabilities::ServerVariant",
    "quorvantel_core::compare::Side",
    "quorvantel_core::compare_script::Unwritable",
    "quorvantel_core::connection::Access",
    "quorvantel_core::connection::HostKeyPin",
    "quorvantel_core::connection::HostKeyVerdict",
    "quorvantel_core::connection::TlsMode",
    "quorvantel_core::connection::TunnelAuth",
    "quorvantel_core::connection::TunnelConfig",
    "quorvantel_core::copy::CopyRoute",
    "quorvantel_core::ddl::ClusterNote",
    "quorvantel_core::ddl::Concurrency",
    "quorvantel_core::ddl::Dependents",
    "quorvantel_core::ddl::EnumPlace",
    "quorvantel_core::ddl::Grantable",
    "quorvantel_core::ddl::Identity",
    "quorvantel_core::ddl::IndexColumn",
    "quorvantel_core::ddl::NewColumn",
    "quorvantel_core::ddl::ObjectNote",
    "quorvantel_core::ddl::PartNote",
    "quorvantel_core::ddl::RelationKind",
    "quorvantel_core::ddl::Revoking",
    "quorvantel_core::ddl::RoleAttribute",
    "quorvantel_core::ddl::RoleSetting",
    "quorvantel_core::ddl::SequenceKind",
    "quorvantel_core::ddl::SequenceSetting",
    "quorvantel_core::ddl::TableSetting",
    "quorvantel_core::ddl::TableState",
    "quorvantel_core::diag::CrashReport",
    "quorvantel_core::diag::LogDegradation",
    "quorvantel_core::diag::PanicClass",
    "quorvantel_core::diagram::DiagramColumn",
    "quorvantel_core::diagram::DiagramLink",
    "quorvantel_core::diagram::DiagramTable",
    "quorvantel_core::edit::CellEdit",
    "quorvantel_core::edit::ColumnEdit",
    "quorvantel_core::edit::EditAction",
    "quorvantel_core::edit::EditApplied",
    "quorvantel_core::edit::EditFailure",
    "quorvantel_core::edit::EditFailureKind",
    "quorvantel_core::edit::EditRefusal",
    "quorvantel_core::edit::EditableResult",
    "quorvantel_core::edit::RefusalCode",
    "quorvantel_core::edit::RowEdit",
    "quorvantel_core::export::ExportFormat",
    "quorvantel_core::export::ExportOptions",
    "quorvantel_core::export::LineEnding",
    "quorvantel_core::feed::BodyEncoding",
    "quorvantel_core::feed::FeedBatch",
    "quorvantel_core::feed::FeedEnd",
    "quorvantel_core::feed::FeedHeader",
    "quorvantel_core::feed::FeedMessage",
    "quorvantel_core::feed::FeedPosition",
    "quorvantel_core::feed::FeedStop",
    "quorvantel_core::feed::SchemaFault",
    "quorvantel_core::filter::FilterJoin",
    "quorvantel_core::filter::FilterOp",
    "quorvantel_core::foreign_driver::ForeignLibrary",
    "quorvantel_core::history::HistoryRow",
    "quorvantel_core::import::ImportSkip",
    "quorvantel_core::import::ImportedConnection",
    "quorvantel_core::import::SkipReason",
    "quorvantel_core::plan::PlanNode",
    "quorvantel_core::query::ColumnAddress",
    "quorvantel_core::query::ColumnMeta",
    "quorvantel_core::query::FetchLimitKind",
    "quorvantel_core::query::PageBoundary",
    "quorvantel_core::query::RowChunk",
    "quorvantel_core::query::TruncatedCell",
    "quorvantel_core::query::ValueClass",
    "quorvantel_core::script::StatementClass",
    "quorvantel_core::script::StatementSpan",
    "quorvantel_core::secrets::SecretStoreKind",
    "quorvantel_core::secrets::SecretStorePreference",
    "quorvantel_core::session::TxState",
    "quorvantel_core::settings::Accent",
    "quorvantel_core::settings::ColorScheme",
    "quorvantel_core::settings::ConfirmRuns",
    "quorvantel_core::settings::Language",
    "quorvantel_core::settings::Neutral",
    "quorvantel_core::settings::SettingsDamage",
    "quorvantel_core::settings::SettingsFault",
    "quorvantel_core::settings::Suggestions",
    "quorvantel_core::settings::TreeSort",
    "quorvantel_core::theme::SkippedTheme",
    "quorvantel_core::theme::ThemeSkip",
    "quorvantel_core::tree::ColumnEntry",
    "quorvantel_core::tree::GrantHint",
    "quorvantel_core::tree::NodeBadge",
    "quorvantel_core::tree::NodeKind",
    "quorvantel_core::tree::RelationEntry",
    "quorvantel_core::tree::SchemaEntry",
    "quorvantel_generate::rules::ColumnRule",
    "quorvantel_load::mapping::Blanks",
    "quorvantel_serve::PairedDevice",
    "quorvantel_vcs::NoState",
    "quorvantel_vcs::status::FileState",
};

// Type names of the command table whose records belong to subsystems this
// build does not have yet, with the subsystem each awaits. A name listed here
// that gains its record is simply resolved; a name missing from here that
// does not resolve fails the test.
const std::map<std::string, std::string> kAwaiting = {
    {"DdlChange", "the DDL change model"},
    {"GenerateSpec", "data transfer: generated rows"},
    {"Dialect", "data transfer: loads of delimited files"},
    {"Sheet", "data transfer: loads of delimited files"},
    {"ColumnShape", "data transfer: loads of delimited files"},
    {"Mapping", "data transfer: loads of delimited files"},
    {"Refusal", "data transfer: loads of delimited files"},
    {"LoadRequest", "data transfer: its fields are the load's Dialect and Mapping"},
    {"LoadPreview", "data transfer: its fields are the load's Dialect, Sheet, ColumnShape, Mapping and Refusal"},
    {"DeviceId", "the sharing server"},
    {"Someone", "the sharing server"},
    {"SharingState", "the sharing server"},
};

// Boundary types that only an awaited record reaches, by module: they may
// exist already and still go unreached until that record lands.
const std::map<std::string, std::string> kReachedThroughAwaited = {
    {"quorvantel_core::ddl::", "DdlChange"},
};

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
  ASSERT_EQ(cat.size(), 146u);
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
    {"reveal_themes_folder", ""},
    {"get_settings", ""},
    {"save_settings", "settings"},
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
    {"apply_ddl", "sessionId change"},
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
    {"begin_query", "sessionId"},
    {"execute_query", "sessionId requestId sql wanted onChunk"},
    {"read_rows", "sessionId requestId sql wanted"},
    {"execute_node", "sessionId requestId path onChunk"},
    {"count_rows", "sessionId requestId sql filter"},
    {"explain_query", "sessionId sql analyse"},
    {"ack_chunk", "requestId seq"},
    {"cancel_query", "requestId"},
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
  EXPECT_EQ(ok_side(cat.at("quiet_update_check")), TD::nullable(TD::reference("quorvantel_core::app_info::UpdateOffer")));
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

TEST(Catalog, EveryBoundaryTypeOnceAndNoneWide) {
  const auto& reg = catalogue().reg;
  std::set<std::string> seen;
  for (const auto& e : reg.entries()) {
    EXPECT_TRUE(seen.insert(e.path).second) << "twice: " << e.path;
    if (!e.record) {
      EXPECT_TRUE(e.path == kValueOrErrorPath || e.path == kListPath || e.path == kChannelPath || e.path == kTextPath)
          << e.path;
      continue;
    }
    EXPECT_TRUE(kBoundaryTypes.count(e.path)) << e.path << " crosses the boundary but is not a boundary type";
    auto no_wide = [&](const qv::desc::TypeExpr& t, const std::string& where) {
      std::function<void(const qv::desc::TypeExpr&)> go = [&](const qv::desc::TypeExpr& x) {
        EXPECT_FALSE(x.kind == qv::desc::TypeExpr::Kind::Int && x.width > 32) << where << " is a 64-bit integer";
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

  // Each boundary type is registered, or is a name this build still awaits
  // (directly, or because only an awaited record reaches it).
  std::set<std::string> awaiting_paths;
  for (const auto& [name, path] : reg.unresolved()) {
    EXPECT_TRUE(kAwaiting.count(name)) << name << " (" << path << ") has no record and is not awaited";
    awaiting_paths.insert(path);
  }
  // The components whose subsystems are not built yet register nothing; any
  // other boundary type must be registered, or be a name still awaited.
  for (const auto& p : kBoundaryTypes) {
    if (seen.count(p) || awaiting_paths.count(p)) continue;
    bool later = p.starts_with("quorvantel_load::") || p.starts_with("quorvantel_generate::") ||
                 p.starts_with("quorvantel_serve::");
    for (const auto& [module, awaited] : kReachedThroughAwaited)
      if (p.starts_with(module) && reg.unresolved().count(awaited)) later = true;
    EXPECT_TRUE(later) << p << " crosses the boundary but the catalogue never reaches it";
  }
}
