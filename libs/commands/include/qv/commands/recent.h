// The recent-connection list: recent_connections answers the ids of the
// connections opened most recently, newest first (open_session puts each
// opened connection at the head).
#pragma once

#include "qv/commands/dispatcher.h"
#include "qv/store/store.h"

namespace qv::commands {

struct RecentServices {
  rt::Runtime* runtime = nullptr;
  store::StoreHandle store;
};

void register_recent(Dispatcher& d, RecentServices services);

}  // namespace qv::commands
