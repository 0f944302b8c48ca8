#include "qv/commands/projects.h"

#include "qv/commands/dispatcher.h"
#include "qv/core/history.h"
#include "qv/core/ids.h"
#include "qv/store/projects.h"
#include "qv/store/ui_state.h"
#include "theme_support.h"

namespace qv::commands {

using boost::asio::awaitable;

Result<void, AppError> announce_connections_changed(shell::EventSink& events) {
  return detail::broadcast(events, kConnectionsChanged, Json());
}

Result<std::optional<std::string>, AppError> read_open_project(store::Store& store) {
  return store::read_ui_state(store, store::ui_key::open_project);
}

void register_projects(Dispatcher& d, rt::Runtime& runtime, store::StoreHandle store, shell::EventSink& events) {
  rt::Runtime* rtp = &runtime;
  shell::EventSink* ev = &events;

  d.on_async("list_projects", [rtp, store](Call&) -> awaitable<Answer> {
    auto job = [store] { return store::list_projects(*store); };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    co_return answer(r);
  });

  d.on_async("save_project", [rtp, store](Call& c) -> awaitable<Answer> {
    auto project = c.arg<Project>("project");
    if (!project) co_return Answer::refused(project.error());
    Project p = std::move(*project);
    auto job = [store, p]() mutable -> Result<void, AppError> {
      // The id is made before the lock is taken.
      if (p.id.value.empty()) p.id.value = new_uuid_string();
      return store::upsert_project(*store, p);
    };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    co_return answer(r);
  });

  d.on_async("delete_project", [rtp, store, ev](Call& c) -> awaitable<Answer> {
    auto id = c.arg<ProjectId>("projectId");
    if (!id) co_return Answer::refused(id.error());
    auto job = [store, id = id->value] { return store::delete_project(*store, id); };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    if (!r) co_return answer_error(r.error());
    co_return answer(announce_connections_changed(*ev));
  });

  d.on_async("bind_connection", [rtp, store, ev](Call& c) -> awaitable<Answer> {
    auto conn = c.arg<ConnectionId>("connectionId");
    if (!conn) co_return Answer::refused(conn.error());
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    auto job = [store, conn = conn->value, project = project->value] {
      return store::bind_connection_project(*store, conn, project);
    };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    if (!r) co_return answer_error(r.error());
    co_return answer(announce_connections_changed(*ev));
  });

  d.on_async("set_open_project", [rtp, store, ev](Call& c) -> awaitable<Answer> {
    auto id = c.arg<ProjectId>("projectId");
    if (!id) co_return Answer::refused(id.error());
    std::string value = id->value;
    auto job = [store, value] { return store::write_ui_state(*store, store::ui_key::open_project, value); };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    if (!r) co_return answer_error(r.error());
    co_return answer(detail::broadcast(*ev, kOpenProjectChanged, Json(value)));
  });

  d.on_async("get_open_project", [rtp, store](Call&) -> awaitable<Answer> {
    auto job = [store] { return read_open_project(*store); };
    auto r = co_await detail::blocking(*rtp, std::move(job));
    if (!r) co_return answer_error(r.error());
    co_return Answer::ok(*r ? Json(**r) : Json());
  });
}

}  // namespace qv::commands
