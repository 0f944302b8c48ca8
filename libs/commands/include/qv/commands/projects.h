// The project commands (list_projects, save_project, delete_project,
// bind_connection), the open project (set_open_project, get_open_project)
// and the one announcement of a changed connection list.
#pragma once

#include <optional>
#include <string>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/store/store.h"

namespace qv::rt {
class Runtime;
}
namespace qv::shell {
class EventSink;
}

namespace qv::commands {

class Dispatcher;

inline constexpr const char* kConnectionsChanged = "connections-changed";
inline constexpr const char* kSessionsChanged = "sessions-changed";
inline constexpr const char* kOpenProjectChanged = "open-project-changed";

// Broadcasts "connections-changed" (payload null) to every window; a shell
// failure answers Internal with its text.
Result<void, AppError> announce_connections_changed(shell::EventSink& events);

// The stored open project (blocking; for the answering of paired machines too).
Result<std::optional<std::string>, AppError> read_open_project(store::Store& store);

void register_projects(Dispatcher& d, rt::Runtime& runtime, store::StoreHandle store, shell::EventSink& events);

}  // namespace qv::commands
