// What a window finds again at the next start, kept per project in the local
// store: the bookmark list (read_bookmarks, write_bookmarks), the panel
// layout (get_layout, save_layout) and the open branches of a connection's
// object tree (read_open_nodes, write_open_nodes), and the path of the file
// the console was on (get_open_script, set_open_script). Lists are always
// written whole, so the window that writes last wins.
#pragma once

#include "qv/commands/dispatcher.h"
#include "qv/store/store.h"

namespace qv::shell {
class ChosenFiles;
}

namespace qv::commands {

struct WorkspaceStateServices {
  rt::Runtime* runtime = nullptr;
  store::StoreHandle store;
  // The console's stored path is let back in here, so its file opens after
  // a restart without a dialog.
  shell::ChosenFiles* chosen = nullptr;
};

void register_workspace_state(Dispatcher& d, WorkspaceStateServices services);

}  // namespace qv::commands
