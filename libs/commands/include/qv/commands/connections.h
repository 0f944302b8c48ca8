// The connection commands: save_connection, list_connections,
// delete_connection, create_database and key_needs_passphrase.
#pragma once

#include <string_view>

#include "qv/secrets/secrets.h"
#include "qv/session/session.h"
#include "qv/store/store.h"
#include "qv/commands/messages.h"

namespace qv::rt {
class Runtime;
}
namespace qv::shell {
class EventSink;
class ChosenFiles;
}  // namespace qv::shell

namespace qv::commands {

class Dispatcher;

struct ConnectionServices {
  rt::Runtime& runtime;
  store::StoreHandle store;
  secrets::SecretsHandle vault;
  session::Registry sessions;
  shell::ChosenFiles& chosen;
  shell::EventSink& events;
  // What closing a connection's sessions forgets in the catalogue cache;
  // may be null while no cache is installed.
  session::CatalogForget* catalog = nullptr;
};

void register_connections(Dispatcher& d, ConnectionServices services);

}  // namespace qv::commands
