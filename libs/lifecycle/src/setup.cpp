#include "qv/lifecycle/setup.h"

#include "qv/lifecycle/answering.h"
#include "qv/commands/answering.h"
#include "qv/serve/sharing.h"
#include "qv/shell/assets.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "qv/diag/usage_events.h"

#include "qv/core/error.h"
#include "qv/session/ssh_tunnels.h"
#include "qv/driver-cassandra/cassandra.h"
#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/driver-elasticsearch/elasticsearch.h"
#include "qv/driver-snowflake/snowflake.h"
#include "qv/driver-hana/hana.h"
#include "qv/driver-trino/trino.h"
#include "qv/driver-postgres/postgres.h"
#include "qv/driver-redis/redis.h"
#include "qv/lifecycle/crash_records.h"
#ifdef QV_HAVE_MYSQL_DRIVER
#include "qv/driver-mysql/mysql.h"
#endif
#include "qv/store/folders.h"
#include "qv/store/projects.h"
#include "qv/store/settings_file.h"
#include "qv/store/ui_state.h"
#ifdef QV_HAVE_SQLITE_DRIVER
#include "qv/driver-sqlite/sqlite.h"
#endif
#ifdef QV_HAVE_DUCKDB_DRIVER
#include "qv/driver-duckdb/duckdb.h"
#endif
#include "qv/driver-flightsql/flightsql.h"
#include "qv/driver-odbc/odbc.h"
#include "qv/driver-oracle/oracle.h"
#ifdef QV_HAVE_MONGO_DRIVER
#include "qv/driver-mongo/mongo.h"
#include "qv/lifecycle/logging.h"
#endif
#ifdef QV_HAVE_MSSQL_DRIVER
#include "qv/driver-mssql/mssql.h"
#endif
#include "qv/catalog/cache.h"
#ifdef QV_HAVE_KAFKA_BROKER
#include "qv/broker_kafka/kafka.h"
#endif
#ifdef QV_HAVE_NATS_BROKER
#include "qv/broker-nats/nats.h"
#endif
#ifdef QV_HAVE_RABBIT_BROKER
#include "qv/broker-rabbit/rabbit.h"
#endif

namespace qv::lifecycle {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

const char* store_kind_name(secrets::SecretStoreKind k) {
  switch (k) {
    case secrets::SecretStoreKind::OperatingSystem: return "OperatingSystem";
    case secrets::SecretStoreKind::EncryptedFile: return "EncryptedFile";
    case secrets::SecretStoreKind::Locked: return "Locked";
  }
  return "Locked";
}

}  // namespace

session::SshTunnelOptions ssh_tunnel_options() {
  session::SshTunnelOptions o;
  // The agent of the desktop session the program was started in; known_hosts
  // is the user's own (HOME), read at each opening, never written.
  if (const char* sock = std::getenv("SSH_AUTH_SOCK"); sock && *sock) o.agent_socket = std::string(sock);
  return o;
}

BuildValues build_values() {
  BuildValues v;
#ifdef QV_CRASH_REPORT_ADDRESS
  v.crash_report_address = QV_CRASH_REPORT_ADDRESS;
#endif
#ifdef QV_USAGE_KEY
  v.usage_key = QV_USAGE_KEY;
#endif
#ifdef QV_UPDATE_MANIFEST_ADDRESS
  v.update_manifest_address = QV_UPDATE_MANIFEST_ADDRESS;
#endif
#ifdef QV_UPDATE_PUBKEY
  v.update_public_key = QV_UPDATE_PUBKEY;
#endif
#ifdef QV_USAGE_URL_EU
  v.usage_url_eu = QV_USAGE_URL_EU;
#endif
#ifdef QV_USAGE_URL_US
  v.usage_url_us = QV_USAGE_URL_US;
#endif
#if defined(QV_TEST_BUILD) && !defined(QV_RELEASE_BUILD)
  // Test builds point every outside service at a local fake.
  auto take = [](const char* name, std::string& into) {
    if (const char* v = std::getenv(name)) into = v;
  };
  take("QUORVANTEL_TEST_USAGE_KEY", v.usage_key);
  if (const char* url = std::getenv("QUORVANTEL_TEST_USAGE_URL")) v.usage_url_eu = v.usage_url_us = url;
  take("QUORVANTEL_TEST_CRASH_ADDRESS", v.crash_report_address);
  take("QUORVANTEL_TEST_UPDATE_ADDRESS", v.update_manifest_address);
  take("QUORVANTEL_TEST_UPDATE_PUBKEY", v.update_public_key);
  if (const char* ca = std::getenv("QUORVANTEL_TEST_CA_FILE")) v.ca_file = std::string(ca);
#endif
  return v;
}

std::optional<std::string> usage_key_of(const BuildValues& b) {
  std::string_view k = trim(b.usage_key);
  if (k.empty()) return std::nullopt;
  return std::string(k);
}

std::optional<CrashTarget> parse_crash_address(std::string_view text) {
  std::string_view s = trim(text);
  std::size_t sep = s.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = s.substr(0, sep);
  std::string_view rest = s.substr(sep + 3);
  std::size_t at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view user = rest.substr(0, at);
  std::string_view host_part = rest.substr(at + 1);
  std::string_view key = user.substr(0, user.find(':'));
  while (!host_part.empty() && host_part.back() == '/') host_part.remove_suffix(1);
  std::size_t slash = host_part.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = host_part.substr(0, slash);
  std::string_view project = host_part.substr(slash + 1);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (key.empty() || host.empty() || project.empty()) return std::nullopt;
  for (char c : project)
    if (c < '0' || c > '9') return std::nullopt;
  CrashTarget t;
  t.envelope = std::string(scheme) + "://" + std::string(host) + "/api/" + std::string(project) + "/envelope/";
  t.key = std::string(key);
  t.dsn = std::string(scheme) + "://" + std::string(key) + "@" + std::string(host) + "/" + std::string(project);
  return t;
}

bool usable_update_address(std::string_view text) {
  std::string_view s = trim(text);
  std::string_view rest;
  if (s.starts_with("https://")) rest = s.substr(8);
  else if (s.starts_with("http://")) rest = s.substr(7);
  else return false;
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return false;
  for (char c : s)
    if (std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

std::shared_ptr<const driver::DriverRegistry> built_drivers(rt::Runtime& runtime) {
  auto reg = std::make_shared<driver::DriverRegistry>();
  reg->install(driver::postgres::make_postgres_driver(runtime));
  reg->install(driver::redis::make_redis_driver(runtime));
  reg->install(driver::clickhouse::make_clickhouse_driver(runtime));
  reg->install(driver::cassandra::make_cassandra_driver(runtime));
  reg->install(driver::elasticsearch::make_elasticsearch_driver(runtime));
  reg->install(driver::snowflake::make_snowflake_driver(runtime));
  reg->install(driver::trino::make_trino_driver(runtime));
  reg->install(driver::hana::make_hana_driver(runtime));
#ifdef QV_HAVE_SQLITE_DRIVER
  reg->install(driver::sqlite::make_sqlite_driver(runtime));
#endif
#ifdef QV_HAVE_MYSQL_DRIVER
  reg->install(driver::mysql::make_mysql_driver(runtime));
#endif
#ifdef QV_HAVE_DUCKDB_DRIVER
  reg->install(driver::duckdb::make_duckdb_driver(runtime));
#endif
  reg->install(driver::oracle::make_oracle_driver(runtime));
#ifdef QV_HAVE_MONGO_DRIVER
  driver::mongo::route_client_log([](int level, std::string_view domain, std::string_view message) {
    // libmongoc numbers its levels from 0 (error) to 6 (trace).
    Level l = level <= 1 ? Level::Error : level == 2 ? Level::Warn : level <= 4 ? Level::Info : Level::Debug;
    log(l, "mongo", message, {{"domain", std::string(domain)}});
  });
  reg->install(driver::mongo::make_mongo_driver(runtime));
#endif
#ifdef QV_HAVE_MSSQL_DRIVER
  reg->install(driver::mssql::make_mssql_driver(runtime));
#endif
  reg->install(driver::odbc::make_odbc_driver(runtime));
  reg->install(driver::flightsql::make_flightsql_driver(runtime));
  return reg;
}

std::shared_ptr<const brokers::BrokerDriverTable> built_broker_drivers([[maybe_unused]] rt::Runtime& runtime) {
  auto table = std::make_shared<brokers::BrokerDriverTable>();
#ifdef QV_HAVE_KAFKA_BROKER
  table->install(broker_kafka::make_kafka_driver(runtime));
#endif
#ifdef QV_HAVE_NATS_BROKER
  table->install(brokers::nats::make_nats_broker_driver(runtime));
#endif
#ifdef QV_HAVE_RABBIT_BROKER
  table->install(brokers::rabbit::make_rabbit_broker_driver(runtime));
#endif
  return table;
}

Result<Services, StartFailure> setup_app(SetupInputs in) {
  Services s;
  s.log_status = in.log_status;
  s.log_folder = in.log_folder;
  s.config_folder = in.config_folder;

  // The store: folder, file, pragmas, the copy before migrating, migrations.
  if (auto made = store::make_private_dirs(in.data_folder); !made.ok())
    return err(StartFailure{display_app_error(AppError::internal(made.error())), StartFailureKind::LocalDatabase});
  auto opened = store::Store::open(in.data_folder);
  if (!opened.ok()) return err(StartFailure{display_app_error(opened.error()), StartFailureKind::LocalDatabase});
  s.store = std::move(opened).value();
  // No session outlives the run that opened it: the statements an earlier
  // run left in an open transaction (a quit, a kill, a crash) were rolled
  // back by their server, and the history says so rather than "pending".
  // A transaction whose commit lost its answer, with nothing to say whether
  // it landed, stays "pending": it may be durable.
  if (auto settled = store::settle_history_left_open(*s.store); !settled.ok())
    log(Level::Warn, "quorvantel", "the history of transactions left open could not be settled",
        {{"error", store::error_message(settled.error())}});
  else if (*settled > 0)
    log(Level::Info, "quorvantel", "history of transactions left open settled as rolled back",
        {{"rows", std::to_string(*settled)}});

  // The settings: the defaults when the file cannot be loaded.
  Settings settings = make_default_settings();
  if (auto loaded = store::load_settings(*s.store, in.config_folder); loaded.ok()) settings = std::move(loaded).value();

  // The secret store.
  const auto preference = settings.secret_store == SecretStorePreference::EncryptedFile
                              ? secrets::SecretStorePreference::EncryptedFile
                              : secrets::SecretStorePreference::PlatformStore;
  s.secrets = std::make_shared<secrets::SecretsHandle>(
      secrets::SecretsHandle::start(preference, in.data_folder, settings.secrets_relock_minutes, in.secrets_options));
  log(Level::Info, "quorvantel", "secret store selected",
      {{"store", store_kind_name(s.secrets->describe_vault().kind)}});

  // The exit gate (lowered) and the unsaved count (zero) are made with the
  // guard; the chosen-path set is the shell's. The consoles' recovery copies
  // lie beside the store, never in the logs' folder.
  s.exit_guard = commands::ExitGuard{};
  s.exit_guard.copies = std::make_shared<commands::ConsoleCopies>(in.data_folder / "recovery");
  s.chosen = in.chosen;
  s.exit_guard.chosen = in.chosen;

  // Sessions (and, once it is built, the catalogue cache over them).
  session::RegistryOptions ro;
  ro.clock = in.clock;
  ro.drivers = in.drivers ? in.drivers : built_drivers(*in.runtime);
  auto tunnel_options = ssh_tunnel_options();
  tunnel_options.clock = in.clock;  // the keepalives run on the program's clock
  ro.tunnels = session::make_ssh_tunnel_opener(*in.runtime, std::move(tunnel_options));
  s.sessions = std::make_shared<session::SessionRegistry>(*in.runtime, std::move(ro));
  s.catalog = std::make_shared<catalog::CatalogCache>(session::structure_reader(s.sessions));
  s.brokers = std::make_shared<brokers::BrokerRegistry>(built_broker_drivers(*in.runtime));
  // Sharing: an empty doorway and an empty listener slot, answered through
  // the one answering object.
  serve::SharingOptions sharing_options;
  sharing_options.clock = in.clock;
  auto answering = std::make_shared<commands::Answering>(commands::AnsweringServices{
      in.runtime, s.sessions, s.catalog, s.store, s.secrets, s.config_folder,
      [](std::string_view target, std::string_view message) { log(Level::Warn, target, message); }});
  s.sharing = std::make_shared<serve::Sharing>(
      *in.runtime, answering, std::make_shared<ShellDoorFiles>(shell::embedded_assets()), std::move(sharing_options));
  answering->name_devices_by(commands::name_from_doorway(s.sharing));

  // Telemetry: what the build can send.
  const bool reports = parse_crash_address(in.build.crash_report_address).has_value();
  // A key without an address for its region cannot send anything.
  const auto key = usage_key_of(in.build);
  const bool counts = key && !diag::usage_endpoint(*key, in.build.usage_url_eu, in.build.usage_url_us).empty();
  s.telemetry = std::make_shared<commands::TelemetryState>(reports, counts);
  s.updates = std::make_shared<commands::UpdateState>(s.store);

  commands::apply_settings(s.settings_holders(), settings);

  s.app_info.version = in.version;
  s.app_info.os = running_os();
  s.app_info.arch = running_arch();
  s.app_info.reports = reports;
  s.app_info.counts = counts;
  s.app_info.updates = usable_update_address(in.build.update_manifest_address);
  s.build = std::move(in.build);
  return s;
}

// ---- the quiet update check's gate --------------------------------------------------------

std::optional<std::uint64_t> parse_check_time(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

QuietCheckDecision decide_quiet_check(store::Store& store, const std::filesystem::path& config_folder,
                                      std::uint64_t now_ms) {
  Settings settings = make_default_settings();
  if (auto loaded = store::load_settings(store, config_folder); loaded.ok()) settings = std::move(loaded).value();
  if (!settings.check_updates) return QuietCheckDecision::SwitchedOff;
  if (auto read = store::read_ui_state(store, kUpdateCheckedKey); read.ok() && read->has_value()) {
    if (auto t = parse_check_time(**read); t && *t <= now_ms && now_ms - *t < kDayMs)
      return QuietCheckDecision::AskedRecently;
  }
  if (!store::write_ui_state(store, kUpdateCheckedKey, std::to_string(now_ms)).ok())
    log(Level::Warn, "quorvantel::updates", "the time of the update check could not be written down");
  return QuietCheckDecision::AskNow;
}

}  // namespace qv::lifecycle
