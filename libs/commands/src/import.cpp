#include "qv/commands/import.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "qv/commands/dispatcher.h"
#include "qv/commands/files.h"
#include "qv/commands/projects.h"
#include "qv/core/connection_check.h"
#include "qv/store/connections.h"
#include "qv/transfer/connection_list.h"
#include "theme_support.h"

namespace qv::commands {

using boost::asio::awaitable;

namespace {

// The jump-host file beside a DataGrip list: its path, when the list's path
// has a folder at all.
std::optional<std::string> jump_host_path(const std::string& list) {
  auto slash = list.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  return list.substr(0, slash + 1) + std::string(transfer::kJumpHostFile);
}

// The folders a DataGrip list names by macro: $PROJECT_DIR$ is the project
// the list's ".idea" folder belongs to (none when the list lies elsewhere:
// then nothing says which project it was), $USER_HOME$ the person's home.
transfer::PathMacros macros_of(const std::string& list) {
  transfer::PathMacros m;
  auto slash = list.find_last_of('/');
  if (slash != std::string::npos) {
    std::string folder = list.substr(0, slash);
    auto up = folder.find_last_of('/');
    if (up != std::string::npos && folder.substr(up + 1) == ".idea")
      m.project_dir = up == 0 ? "/" : folder.substr(0, up);
  }
  if (const char* home = std::getenv("HOME"); home && *home) m.user_home = std::string(home);
  return m;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<ImportReport, AppError> run_import(const std::string& path, const std::string& project, store::Store& store,
                                          ImportSource source) {
  auto list = read_import_file(path);
  if (!list) return err(std::move(list.error()));
  std::optional<std::string> jump_hosts;
  if (source == ImportSource::DataGrip) {
    // A folder of that name, or nothing there, means no jump hosts.
    if (auto beside = jump_host_path(path); beside && is_regular_file(*beside)) {
      auto read = read_import_file(*beside);
      if (!read) return err(std::move(read.error()));
      jump_hosts = std::move(*read);
    }
  }
  auto report = transfer::read_connection_list(
      source, *list, jump_hosts ? std::optional<std::string_view>(*jump_hosts) : std::nullopt,
      source == ImportSource::DataGrip ? macros_of(path) : transfer::PathMacros{});
  if (!report) return err(std::move(report.error()));
  for (const auto& c : report->connections) {
    // Always a fresh identifier: the other tool's is never used.
    auto saved = store::save_connection_row(store, into_config(transfer::import_draft(c, ProjectId{project})));
    if (!saved) return err(std::move(saved.error()));
  }
  return std::move(*report);
}

void register_import(Dispatcher& d, ImportServices services) {
  auto s = std::make_shared<ImportServices>(services);
  d.on_async("import_connections", [s](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    auto source = c.arg<ImportSource>("source");
    if (!source) co_return Answer::refused(source.error());
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    if (auto chosen = require_chosen_file(s->chosen, *path); !chosen) co_return answer_error(chosen.error());
    auto job = [store = s->store, p = *path, project = project->value, src = *source] {
      return run_import(p, project, *store, src);
    };
    auto report = co_await detail::blocking(s->runtime, std::move(job));
    if (!report) co_return answer_error(report.error());
    if (!report->connections.empty())
      if (auto told = announce_connections_changed(s->events); !told) co_return answer_error(told.error());
    co_return Answer::ok(to_json(*report));
  });
}

}  // namespace qv::commands
