#include "qv/commands/recent.h"

#include "qv/commands/files.h"
#include "qv/commands/workspace.h"
#include "qv/shell/dialogs.h"
#include "qv/store/blocking.h"

namespace qv::commands {

void register_recent(Dispatcher& d, RecentServices services) {
  auto sv = std::make_shared<RecentServices>(std::move(services));
  // Only the order of ids: a connection deleted since is dropped by the
  // window, which holds every connection it may show.
  d.on_async("recent_connections", [sv](Call&) -> boost::asio::awaitable<Answer> {
    auto load = [](store::Store& st) { return load_recent_connections(st); };
    auto ids = co_await store::on_store(*sv->runtime, sv->store, std::move(load));
    co_return answer(ids);
  });

  d.on_async("recent_scripts", [sv](Call&) -> boost::asio::awaitable<Answer> {
    auto load = [](store::Store& st) { return load_recent_scripts(st); };
    auto paths = co_await store::on_store(*sv->runtime, sv->store, std::move(load));
    if (paths && sv->chosen)
      for (const auto& p : *paths) remember_chosen_file(*sv->chosen, p);
    co_return answer(paths);
  });
}

}  // namespace qv::commands
