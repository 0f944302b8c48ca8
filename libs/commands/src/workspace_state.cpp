#include "qv/commands/workspace_state.h"

#include <optional>
#include <string>
#include <vector>

#include "qv/commands/files.h"
#include "qv/core/bookmark.h"
#include "qv/core/object_path.h"
#include "qv/store/blocking.h"
#include "qv/shell/dialogs.h"
#include "qv/store/ui_state.h"

namespace qv::commands {

namespace {

using boost::asio::awaitable;

// A stored list that does not read as the expected JSON array is answered as
// the empty list: a damaged row must not lock the person out of their
// bookmarks. Its text is first kept under the key with ".damaged" after it, so
// the next write, which replaces the row, loses nothing that could be read back
// by hand.
template <class T>
awaitable<Answer> read_list(const WorkspaceStateServices& sv, std::string key) {
  auto read = [key](store::Store& st) -> store::StoreResult<std::vector<T>> {
    auto v = store::read_ui_state(st, key);
    if (!v) return err(v.error());
    if (!*v) return std::vector<T>{};
    auto parsed = from_json_text<std::vector<T>>(**v);
    if (parsed) return std::move(*parsed);
    auto kept = store::write_ui_state(st, key + ".damaged", **v);
    if (!kept) return err(kept.error());
    return std::vector<T>{};
  };
  auto r = co_await store::on_store(*sv.runtime, sv.store, std::move(read));
  co_return answer(r);
}

awaitable<Answer> write_value(const WorkspaceStateServices& sv, std::string key, std::string value) {
  auto write = [key, value](store::Store& st) { return store::write_ui_state(st, key, value); };
  auto r = co_await store::on_store(*sv.runtime, sv.store, std::move(write));
  co_return answer(r);
}

}  // namespace

void register_workspace_state(Dispatcher& d, WorkspaceStateServices services) {
  auto sv = std::make_shared<WorkspaceStateServices>(std::move(services));

  d.on_async("read_bookmarks", [sv](Call& c) -> awaitable<Answer> {
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    co_return co_await read_list<Bookmark>(*sv, store::ui_key::bookmarks(project->value));
  });

  d.on_async("write_bookmarks", [sv](Call& c) -> awaitable<Answer> {
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    auto list = c.arg<std::vector<Bookmark>>("bookmarks");
    if (!list) co_return Answer::refused(list.error());
    co_return co_await write_value(*sv, store::ui_key::bookmarks(project->value), to_json_text(*list));
  });

  d.on_async("get_layout", [sv](Call& c) -> awaitable<Answer> {
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    std::string id = project->value;
    // The layout from before layouts were kept per project belongs to the
    // default project only, and only while it has none of its own.
    auto read = [id](store::Store& st) -> store::StoreResult<std::optional<std::string>> {
      auto own = store::read_ui_state(st, store::ui_key::layout(id));
      if (!own || *own || id != "default") return own;
      return store::read_ui_state(st, store::ui_key::legacy_layout);
    };
    auto r = co_await store::on_store(*sv->runtime, sv->store, std::move(read));
    if (!r) co_return answer_error(r.error());
    co_return Answer::ok(*r ? Json(**r) : Json());
  });

  d.on_async("save_layout", [sv](Call& c) -> awaitable<Answer> {
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    auto layout = c.arg<std::string>("layout");
    if (!layout) co_return Answer::refused(layout.error());
    co_return co_await write_value(*sv, store::ui_key::layout(project->value), *layout);
  });

  // Only the path is kept, never the script's text: the file on disk is what
  // the console shows next time, edits made elsewhere included.
  d.on_async("set_open_script", [sv](Call& c) -> awaitable<Answer> {
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    if (!path->empty()) {
      if (!sv->chosen) co_return answer_error(AppError::refused(std::string(kNotChosen)));
      if (auto chosen = require_chosen_file(*sv->chosen, *path); !chosen) co_return answer_error(chosen.error());
    }
    co_return co_await write_value(*sv, store::ui_key::script(project->value), *path);
  });

  d.on_async("get_open_script", [sv](Call& c) -> awaitable<Answer> {
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    auto read = [key = store::ui_key::script(project->value)](store::Store& st) {
      return store::read_ui_state(st, key);
    };
    auto r = co_await store::on_store(*sv->runtime, sv->store, std::move(read));
    if (!r) co_return answer_error(r.error());
    if (!*r || (*r)->empty()) co_return Answer::ok(Json());
    if (sv->chosen) remember_chosen_file(*sv->chosen, **r);
    co_return Answer::ok(Json(**r));
  });

  d.on_async("read_open_nodes", [sv](Call& c) -> awaitable<Answer> {
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    auto conn = c.arg<ConnectionId>("connectionId");
    if (!conn) co_return Answer::refused(conn.error());
    co_return co_await read_list<ObjectPath>(*sv, store::ui_key::tree_open(project->value, conn->value));
  });

  d.on_async("write_open_nodes", [sv](Call& c) -> awaitable<Answer> {
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    auto conn = c.arg<ConnectionId>("connectionId");
    if (!conn) co_return Answer::refused(conn.error());
    auto paths = c.arg<std::vector<ObjectPath>>("paths");
    if (!paths) co_return Answer::refused(paths.error());
    co_return co_await write_value(*sv, store::ui_key::tree_open(project->value, conn->value), to_json_text(*paths));
  });
}

}  // namespace qv::commands
