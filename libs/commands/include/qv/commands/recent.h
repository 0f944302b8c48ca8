// The recent lists: recent_connections answers the ids of the connections
// opened most recently, newest first (open_session puts each opened
// connection at the head); recent_scripts the paths of the scripts read or
// written most recently, each let back into the chosen paths so that a
// script of an earlier run opens again from the list without a dialog.
#pragma once

#include "qv/commands/dispatcher.h"
#include "qv/store/store.h"

namespace qv::shell {
class ChosenFiles;
}

namespace qv::commands {

struct RecentServices {
  rt::Runtime* runtime = nullptr;
  store::StoreHandle store;
  shell::ChosenFiles* chosen = nullptr;
};

void register_recent(Dispatcher& d, RecentServices services);

}  // namespace qv::commands
