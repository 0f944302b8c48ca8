// The diagram commands: read_diagram answers a schema's tables and foreign
// keys as structure, each key that leaves the schema ending on a stub box;
// export_diagram writes the picture the window drew to a file the person
// chose, through a part file beside it.
#pragma once

#include <memory>

#include "qv/commands/dispatcher.h"
#include "qv/session/session.h"

namespace qv::shell {
class ChosenFiles;
}

namespace qv::commands {

struct DiagramServices {
  rt::Runtime* runtime = nullptr;  // the blocking pool the file is written on
  session::Registry sessions;
  std::shared_ptr<const shell::ChosenFiles> chosen;
};

void register_diagram(Dispatcher& d, DiagramServices services);

}  // namespace qv::commands
