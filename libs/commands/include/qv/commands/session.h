// The session and server-session commands: open_session, list_sessions,
// close_session, set_commit_mode, read_sessions, cancel_server_session,
// end_server_session, confirm_host_key and test_connection.
#pragma once

#include <filesystem>
#include <memory>

#include "qv/commands/dispatcher.h"
#include "qv/session/session.h"

namespace qv::store {
class Store;
}
namespace qv::secrets {
class SecretsHandle;
}
namespace qv::shell {
class ChosenFiles;
}

namespace qv::commands {

// The service objects the session and query commands take.
struct SessionServices {
  rt::Runtime* runtime = nullptr;
  session::Registry sessions;
  std::shared_ptr<store::Store> store;
  std::filesystem::path settings_folder;  // where settings.json lives
  std::shared_ptr<const secrets::SecretsHandle> secrets;
  std::shared_ptr<session::CatalogForget> catalog;  // may be null until the cache exists
  std::shared_ptr<const shell::ChosenFiles> chosen;
};

void register_session(Dispatcher& d, SessionServices services);

}  // namespace qv::commands
