#include "qv/commands/answering.h"

#include <algorithm>

#include "device_args.h"
#include "qv/commands/messages.h"
#include "qv/catalog/cache.h"
#include "qv/commands/builtin.h"
#include "qv/commands/command_table.h"
#include "qv/commands/projects.h"
#include "qv/commands/script.h"
#include "qv/commands/tree.h"
#include "qv/core/connection_check.h"
#include "qv/core/ids.h"
#include "qv/runtime/reply.h"
#include "qv/session/chunk_json.h"
#include "qv/serve/routes.h"
#include "qv/serve/sharing.h"
#include "qv/store/blocking.h"
#include "qv/store/connections.h"
#include "qv/store/history.h"
#include "qv/store/settings_file.h"
#include "theme_support.h"

namespace qv::commands {

namespace asio = boost::asio;
namespace m = machines_msg;

namespace {

using Family = DeviceFamily;

// The command table says which commands a device may ask for and how each
// is answered.
std::optional<Family> family_of(std::string_view name) {
  const CommandSpec* c = find_command(name);
  if (!c || c->device.family == Family::None) return std::nullopt;
  return c->device.family;
}

AppError bad_arguments(std::string_view cmd, std::string_view reason) {
  return AppError::internal(std::string(cmd) + std::string(m::kBadArguments) + std::string(reason));
}

const Json& field(const Json& record, std::string_view key) {
  static const Json null;
  const Json* v = record.find(key);
  return v ? *v : null;
}

std::string text_of(const Json& record, std::string_view key) { return field(record, key).as_string(); }

std::optional<std::string> optional_text(const Json& record, std::string_view key) {
  const Json& v = field(record, key);
  if (v.is_string()) return v.as_string();
  return std::nullopt;
}

// A connection as a device sees it: the password of an ODBC string, or of a
// URL typed into any kind's database or host field, masked (a row saved
// before such passwords were refused may still hold one).
ConnectionConfig for_device(ConnectionConfig c) {
  c.host = mask_connection_string_password(c.host);
  c.database = mask_connection_string_password(c.database);
  return c;
}

}  // namespace

namespace {

asio::awaitable<std::optional<std::string>> paired_name(std::weak_ptr<serve::Sharing> weak, serve::DeviceId id) {
  auto sharing = weak.lock();
  if (!sharing) co_return std::nullopt;
  auto doorway = sharing->routes().doorway;
  if (!doorway) co_return std::nullopt;
  std::vector<serve::PairedDevice> devices;
  {
    auto guard = co_await doorway->lock.lock();
    if (!guard) co_return std::nullopt;
    devices = doorway->doorway.list_paired_devices();
  }
  for (auto& d : devices)
    if (d.id == id) co_return std::move(d.name);
  co_return std::nullopt;
}

}  // namespace

DeviceNamer name_from_doorway(std::weak_ptr<serve::Sharing> sharing) {
  return [sharing](serve::DeviceId id) { return paired_name(sharing, std::move(id)); };
}

bool Answering::may_ask(std::string_view cmd) const { return family_of(cmd).has_value(); }

Answering::Answering(AnsweringServices services) : sv_(std::move(services)) {
  local_ = std::make_unique<Dispatcher>(*sv_.runtime);
  register_tree(*local_, TreeServices{sv_.runtime, sv_.catalog, nullptr});
  register_script(*local_, *sv_.runtime);
  register_builtin(*local_);
}

void Answering::name_devices_by(DeviceNamer namer) {
  std::lock_guard lock(namer_mutex_);
  namer_ = std::move(namer);
}

Result<void, AppError> Answering::check_session_owner(const serve::DeviceId& device, const std::string& session) {
  std::lock_guard lock(holdings_mutex_);
  auto it = holdings_.find(device);
  if (it == holdings_.end() || !it->second.sessions.contains(session))
    return err(AppError::refused(std::string(m::kNotDevicesSession)));
  return {};
}

std::uint64_t Answering::let_go_count(const serve::DeviceId& device) {
  std::lock_guard lock(let_go_mutex_);
  auto it = let_go_counts_.find(device);
  return it == let_go_counts_.end() ? 0 : it->second;
}

asio::awaitable<Result<serve::Answered, AppError>> Answering::answer(serve::DeviceId device, bool may_write,
                                                                     std::string cmd, Json args) {
  auto family = family_of(cmd);
  if (!family) co_return err(AppError::refused(cmd + std::string(m::kNotForDevices)));
  if (*family == Family::Queries) co_return co_await answer_queries(device, cmd, args);
  Result<Json, AppError> document = *family == Family::Sessions
                                        ? co_await answer_sessions(device, may_write, cmd, args)
                                        : co_await answer_locally(device, *family == Family::Catalogue, cmd, args);
  if (!document) co_return err(std::move(document).error());
  co_return serve::Answered{std::move(*document)};
}

asio::awaitable<Result<Json, AppError>> Answering::answer_locally(const serve::DeviceId& device, bool catalogue,
                                                                  const std::string& cmd, const Json& args) {
  auto record = device::read_record(*device::record_of(cmd), args);
  if (!record) co_return err(bad_arguments(cmd, record.error()));
  if (catalogue)
    if (auto own = check_session_owner(device, text_of(*record, "sessionId")); !own) co_return err(own.error());
  co_return co_await run_local(cmd, std::move(*record));
}

asio::awaitable<Result<Json, AppError>> Answering::run_local(const std::string& cmd, Json args) {
  auto [sender, receiver] = rt::make_reply<Answer>();
  auto send = std::make_shared<rt::ReplySender<Answer>>(std::move(sender));
  local_->call(shell::CallContext{"device", cmd}, std::move(args), {}, [send](Answer a) { send->send(std::move(a)); });
  auto got = co_await receiver.receive();
  if (!got) co_return err(AppError::internal(std::string(msg::kBackgroundTaskWasCancelled)));
  Answer& a = *got;
  switch (a.kind) {
    case Answer::Kind::Ok: co_return std::move(a.value);
    case Answer::Kind::Refusal: co_return err(bad_arguments(cmd, a.refusal));
    case Answer::Kind::Error: {
      auto e = from_json<AppError>(a.value);
      if (!e) co_return err(AppError::internal(cmd + std::string(m::kUnwritable) + e.error()));
      co_return err(std::move(*e));
    }
  }
  co_return Json();
}

asio::awaitable<Result<Json, AppError>> Answering::answer_sessions(const serve::DeviceId& device, bool may_write,
                                                                   const std::string& cmd, const Json& args) {
  if (cmd == "list_connections") {
    auto job = [store = sv_.store] { return store::list_connections(*store); };
    auto saved = co_await detail::blocking(*sv_.runtime, std::move(job));
    if (!saved) co_return err(saved.error());
    JsonArray out;
    for (auto& c : *saved)
      if (!c.production) out.push_back(to_json(for_device(std::move(c))));
    co_return Json(std::move(out));
  }
  if (cmd == "list_sessions") {
    std::set<std::string> own;
    {
      std::lock_guard lock(holdings_mutex_);
      if (auto it = holdings_.find(device); it != holdings_.end()) own = it->second.sessions;
    }
    auto open = co_await session::list_open_sessions(sv_.sessions);
    if (!open) co_return err(open.error());
    JsonArray out;
    for (const auto& s : *open)
      if (own.contains(s.id.value)) out.push_back(to_json(s));
    co_return Json(std::move(out));
  }
  auto record = device::read_record(*device::record_of(cmd), args);
  if (!record) co_return err(bad_arguments(cmd, record.error()));
  if (cmd == "close_session") {
    const std::string id = text_of(*record, "sessionId");
    if (auto own = check_session_owner(device, id); !own) co_return err(own.error());
    auto closed = co_await session::close_open_session(sv_.sessions, sv_.catalog.get(), id);
    if (!closed) co_return err(closed.error());
    std::lock_guard lock(holdings_mutex_);
    if (auto it = holdings_.find(device); it != holdings_.end()) {
      it->second.sessions.erase(id);
      it->second.readings.erase(id);
    }
    co_return Json();
  }
  // open_session
  const std::string connection = text_of(*record, "connectionId");
  auto job = [store = sv_.store] { return store::list_connections(*store); };
  auto saved = co_await detail::blocking(*sv_.runtime, std::move(job));
  if (!saved) co_return err(saved.error());
  for (const auto& c : *saved)
    if (c.id.value == connection && c.production) co_return err(AppError::refused(std::string(m::kProduction)));
  const std::uint64_t before = let_go_count(device);
  session::OpenServices services{sv_.store, sv_.secrets};
  auto opened =
      co_await session::open_database_session(sv_.sessions, services, connection, std::nullopt, !may_write, true);
  if (!opened) co_return err(opened.error());
  bool kept = false;
  {
    std::lock_guard counts(let_go_mutex_);
    auto it = let_go_counts_.find(device);
    const std::uint64_t now = it == let_go_counts_.end() ? 0 : it->second;
    if (now == before) {
      std::lock_guard lock(holdings_mutex_);
      holdings_[device].sessions.insert(opened->id.value);
      kept = true;
    }
  }
  if (!kept) {
    (void)co_await session::close_open_session(sv_.sessions, sv_.catalog.get(), opened->id.value);
    co_return err(AppError::refused(std::string(m::kLetGoWhileOpening)));
  }
  co_return to_json(*opened);
}

asio::awaitable<Result<serve::Answered, AppError>> Answering::answer_queries(const serve::DeviceId& device,
                                                                             const std::string& cmd, const Json& args) {
  auto record = device::read_record(*device::record_of(cmd), args);
  if (!record) co_return err(bad_arguments(cmd, record.error()));
  if (cmd == "cancel_query") {
    const std::string request = text_of(*record, "requestId");
    bool own = false;
    {
      std::lock_guard lock(holdings_mutex_);
      if (auto it = holdings_.find(device); it != holdings_.end())
        for (const auto& [session, reading] : it->second.readings)
          if (reading == request) own = true;
    }
    if (!own) co_return err(AppError::refused(std::string(m::kNotDevicesReading)));
    auto done = co_await session::cancel_request(sv_.sessions, request);
    if (!done) co_return err(done.error());
    co_return serve::Answered{Json()};
  }
  const std::string session = text_of(*record, "sessionId");
  if (auto own = check_session_owner(device, session); !own) co_return err(own.error());
  if (cmd == "begin_query") {
    auto begun = co_await session::register_query_request(sv_.sessions, session);
    if (!begun) co_return err(begun.error());
    {
      std::lock_guard lock(holdings_mutex_);
      holdings_[device].readings[session] = *begun;
    }
    co_return serve::Answered{Json(*begun)};
  }
  if (cmd == "count_rows") {
    auto n = co_await session::count_statement_rows(sv_.sessions, session, text_of(*record, "requestId"),
                                                    text_of(*record, "sql"), optional_text(*record, "filter"));
    if (!n) co_return err(n.error());
    co_return serve::Answered{*n ? Json(**n) : Json()};
  }
  // read_rows
  const Json& wanted_json = field(*record, "wanted");
  RowsWanted wanted;
  wanted.offset = static_cast<std::uint32_t>(field(wanted_json, "offset").as_uint());
  wanted.filter = optional_text(wanted_json, "filter");
  wanted.sort = optional_text(wanted_json, "sort");
  auto load = [folder = sv_.settings_folder](store::Store& st) { return store::load_settings(st, folder); };
  auto settings = co_await store::on_store(*sv_.runtime, sv_.store, std::move(load));
  if (!settings) co_return err(settings.error());
  const std::string sql = text_of(*record, "sql");
  auto reading = co_await session::read_node_rows(sv_.sessions, session, text_of(*record, "requestId"), sql,
                                                  std::move(wanted), session::fetch_limits(*settings));
  co_await write_history(device, session, sql, reading);
  if (!reading) co_return err(reading.error());
  co_return serve::Answered{serve::WrittenJson{session::sorted_reading_text(*reading)}};
}

asio::awaitable<void> Answering::write_history(const serve::DeviceId& device, const std::string& session,
                                               const std::string& sql, const Result<Reading, AppError>& reading) {
  auto open = co_await session::list_open_sessions(sv_.sessions);
  if (!open) co_return;
  auto it = std::find_if(open->begin(), open->end(), [&](const SessionInfo& s) { return s.id.value == session; });
  if (it == open->end()) co_return;
  HistoryEntry entry;
  entry.connection_id = it->connection_id;
  entry.statement = sql;
  if (reading) {
    entry.outcome = HistoryOutcome::Executed;
    entry.rows = reading->outcome.rows;
    if (reading->outcome.affected) {
      char* end = nullptr;
      const auto& text = *reading->outcome.affected;
      unsigned long long n = std::strtoull(text.c_str(), &end, 10);
      if (end && *end == '\0' && !text.empty()) entry.affected = n;
    }
    entry.elapsed_ms = reading->outcome.elapsed_ms;
  } else {
    entry.outcome = HistoryOutcome::Failed;
    if (const auto* q = std::get_if<AppError::Query>(&reading.error().value)) entry.error_code = q->sqlstate;
  }
  DeviceNamer namer;
  {
    std::lock_guard lock(namer_mutex_);
    namer = namer_;
  }
  std::optional<std::string> name;
  if (namer) name = co_await namer(device);
  entry.device = name ? *name : device.value;
  auto job = [store = sv_.store, entry = std::move(entry)]() mutable -> Result<std::optional<std::string>, AppError> {
    auto project = read_open_project(*store);
    entry.project_id = project && *project ? ProjectId{**project} : default_project_id();
    return store::record_history_entry(*store, std::move(entry));
  };
  auto written = co_await detail::blocking(*sv_.runtime, std::move(job));
  if (!written && sv_.warn) sv_.warn("quorvantel::answering", m::kJournalMissed);
}

asio::awaitable<void> Answering::let_go(serve::DeviceId device) {
  {
    std::lock_guard lock(let_go_mutex_);
    ++let_go_counts_[device];
  }
  DeviceHoldings gone;
  {
    std::lock_guard lock(holdings_mutex_);
    if (auto it = holdings_.find(device); it != holdings_.end()) {
      gone = std::move(it->second);
      holdings_.erase(it);
    }
  }
  for (const auto& s : gone.sessions) (void)co_await session::close_open_session(sv_.sessions, sv_.catalog.get(), s);
}

asio::awaitable<std::vector<std::string>> Answering::device_holdings(serve::DeviceId device) {
  std::set<std::string> own;
  {
    std::lock_guard lock(holdings_mutex_);
    if (auto it = holdings_.find(device); it != holdings_.end()) own = it->second.sessions;
  }
  std::vector<std::string> names;
  if (own.empty()) co_return names;
  auto open = co_await session::list_open_sessions(sv_.sessions);
  if (!open) co_return names;
  for (const auto& s : *open)
    if (own.contains(s.id.value)) names.push_back(s.connection_name);
  std::sort(names.begin(), names.end());
  co_return names;
}

asio::awaitable<std::vector<std::string>> Answering::host_holdings() {
  std::set<std::string> devices;
  {
    std::lock_guard lock(holdings_mutex_);
    for (const auto& [id, h] : holdings_) devices.insert(h.sessions.begin(), h.sessions.end());
  }
  std::vector<std::string> names;
  auto open = co_await session::list_open_sessions(sv_.sessions);
  if (!open) co_return names;
  for (const auto& s : *open)
    if (!devices.contains(s.id.value) && !s.production) names.push_back(s.connection_name);
  std::sort(names.begin(), names.end());
  co_return names;
}

}  // namespace qv::commands
