// import_connections: another tool's connection list, chosen in the
// program's own open dialog, saved into one project as new connections.
// Only configuration crosses: no password of the file is read or stored.
#pragma once

#include <string>

#include "qv/core/error.h"
#include "qv/core/import_report.h"
#include "qv/core/result.h"
#include "qv/core/workspace.h"
#include "qv/store/store.h"

namespace qv::rt {
class Runtime;
}
namespace qv::shell {
class EventSink;
class ChosenFiles;
}  // namespace qv::shell

namespace qv::commands {

class Dispatcher;

struct ImportServices {
  rt::Runtime& runtime;
  store::StoreHandle store;
  const shell::ChosenFiles& chosen;
  shell::EventSink& events;
};

// The blocking part: reads the list (and, for DataGrip, the jump-host file
// beside it), sorts it and saves every importable entry, one row at a time.
// The first failed save ends it; rows saved before it stay.
Result<ImportReport, AppError> run_import(const std::string& path, const std::string& project, store::Store& store,
                                          ImportSource source);

void register_import(Dispatcher& d, ImportServices services);

}  // namespace qv::commands
