#include "qv/commands/tree.h"

#include "qv/catalog/outline.h"
#include "qv/catalog/suggest.h"
#include "qv/catalog/tree_json.h"
#include "qv/runtime/task.h"

namespace qv::commands {

namespace asio = boost::asio;

namespace {

#define QV_ARG(var, T, key) \
  auto var = c.arg<T>(key); \
  if (!var) co_return Answer::refused(var.error())

AppError task_error(const rt::TaskError& e) { return AppError::internal(std::string(e.text())); }

Answer nodes_answer(const qv::Result<std::vector<TreeNode>, AppError>& r) {
  if (!r) return answer_error(r.error());
  return Answer::ok(catalog::write_tree_nodes(*r));
}

}  // namespace

void register_tree(Dispatcher& d, TreeServices s) {
  auto sv = std::make_shared<TreeServices>(std::move(s));

  d.on_async("tree_children", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(path, ObjectPath, "path");
    auto nodes = co_await sv->catalog->cached_children(id->value, std::move(*path));
    co_return nodes_answer(nodes);
  });

  d.on_async("tree_refresh", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(path, ObjectPath, "path");
    auto forgot = sv->catalog->invalidate(id->value, *path);
    if (!forgot) co_return answer_error(forgot.error());
    auto nodes = co_await sv->catalog->cached_children(id->value, std::move(*path));
    co_return nodes_answer(nodes);
  });

  d.on_async("schema_outline", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(warm, std::optional<ObjectPath>, "warm");
    auto schemas = co_await catalog::outline_schemas(*sv->catalog, id->value, std::move(*warm));
    if (!schemas) co_return answer_error(schemas.error());
    co_return Answer::ok(to_json(SchemaOutline{std::move(*schemas)}));
  });

  d.on_async("search_catalog", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(needle, std::string, "needle");
    QV_ARG(limit, std::uint32_t, "limit");
    auto nodes = co_await sv->catalog->search(id->value, std::move(*needle), *limit);
    co_return nodes_answer(nodes);
  });

  d.on_async("suggest_object_name", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(kind, SuggestKind, "kind");
    QV_ARG(message, std::string, "message");
    if (!catalog::asked_name(*kind, *message)) co_return Answer::ok(Json());
    auto cache = sv->catalog;
    // The names come from the cache, which a save of the settings empties.
    co_await catalog::warm_default_schema(*cache, id->value);
    auto job = [cache, session = id->value, k = *kind, m = std::move(*message)] {
      return catalog::closest_name(*cache, session, k, m);
    };
    auto done = co_await rt::run_blocking(*sv->runtime, std::move(job));
    if (!done) co_return answer_error(task_error(done.error()));
    if (!*done) co_return answer_error(done->error());
    co_return Answer::ok(**done ? Json(***done) : Json());
  });

  // Without the sessions (tests of the cache alone) these two stay unregistered.
  if (!sv->sessions) return;

  d.on_async("read_usages", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(path, ObjectPath, "path");
    QV_ARG(column, std::optional<std::string>, "column");
    auto found = co_await session::read_object_usages(sv->sessions, id->value, std::move(*path), std::move(*column));
    co_return answer(found);
  });

  d.on_async("read_type_members", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(path, ObjectPath, "path");
    auto members = co_await session::read_type_members(sv->sessions, id->value, std::move(*path));
    co_return answer(members);
  });
}

}  // namespace qv::commands
