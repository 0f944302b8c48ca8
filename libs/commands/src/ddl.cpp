#include "qv/commands/ddl.h"

#include <set>
#include <type_traits>

#include "qv/store/log.h"

namespace qv::commands {

namespace asio = boost::asio;

namespace {

#define QV_ARG(var, T, key) \
  auto var = c.arg<T>(key); \
  if (!var) co_return Answer::refused(var.error())

using D = DdlChange;

template <class V>
constexpr bool outside_schemas =
    std::is_same_v<V, D::CreateExtension> || std::is_same_v<V, D::SetExtensionSchema> ||
    std::is_same_v<V, D::UpdateExtension> || std::is_same_v<V, D::RemoveExtension> ||
    std::is_same_v<V, D::CommentOnCluster> || std::is_same_v<V, D::CommentOnSchema> ||
    std::is_same_v<V, D::CreateSchema> || std::is_same_v<V, D::RemoveSchema> || std::is_same_v<V, D::RenameSchema> ||
    std::is_same_v<V, D::CreateRole> || std::is_same_v<V, D::AlterRole> || std::is_same_v<V, D::RenameRole> ||
    std::is_same_v<V, D::RemoveRole> || std::is_same_v<V, D::RemoveTablespace> ||
    std::is_same_v<V, D::RenameTablespace> || std::is_same_v<V, D::RemoveForeignServer> ||
    std::is_same_v<V, D::RenameForeignServer>;

// The one name of a change outside every schema.
template <class V>
const std::string& own_name(const V& v) {
  if constexpr (requires { v.extension; }) return v.extension;
  else if constexpr (requires { v.role; }) return v.role;
  else if constexpr (requires { v.tablespace; }) return v.tablespace;
  else if constexpr (requires { v.server; }) return v.server;
  else if constexpr (std::is_same_v<V, D::CommentOnCluster>) return v.name;
  else return v.schema;
}

// The object a change inside a schema is about.
template <class V>
const std::string& object_name(const V& v) {
  if constexpr (requires { v.table; }) return v.table;
  else if constexpr (requires { v.sequence; }) return v.sequence;
  else if constexpr (requires { v.relation; }) return v.relation;
  else if constexpr (requires { v.index; }) return v.index;
  else if constexpr (requires { v.routine; }) return v.routine;
  else return v.name;
}

}  // namespace

ObjectPath change_node_path(const DdlChange& change) {
  return std::visit(
      [](const auto& v) -> ObjectPath {
        using V = std::decay_t<decltype(v)>;
        if constexpr (outside_schemas<V>) return ObjectPath{{own_name(v), own_name(v)}};
        else return ObjectPath{{v.schema, object_name(v)}};
      },
      change.value);
}

qv::Result<void, AppError> forget_changed_node(catalog::CatalogCache& cache, const std::string& session,
                                               const DdlChange& change) {
  auto path = change_node_path(change);
  if (auto r = cache.invalidate(session, path); !r) return r;
  bool outside = std::visit([](const auto& v) { return outside_schemas<std::decay_t<decltype(v)>>; }, change.value);
  auto cached = cache.collect_cached_entries(session);
  if (!cached) return err(cached.error());
  // A grant is listed under its role as well as beside its table.
  const std::string* grantee = std::visit(
      [](const auto& v) -> const std::string* {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, D::AddGrant> || std::is_same_v<V, D::RevokeGrant>) return &v.role;
        else return nullptr;
      },
      change.value);
  std::set<std::vector<std::string>> wider;
  for (const auto& entry : *cached) {
    const auto& p = entry.path.value;
    if (outside && !p.empty()) wider.insert({p[0]});
    if (!outside && p.size() >= 2 && p[1] == path.value[0]) wider.insert({p[0], p[1]});
    if (grantee && p.size() >= 3 && p[1] == "roles" && p[2] == *grantee) wider.insert({p[0], p[1], p[2]});
  }
  for (const auto& p : wider)
    if (auto r = cache.invalidate(session, ObjectPath{p}); !r) return r;
  return {};
}

void register_ddl(Dispatcher& d, DdlServices s) {
  auto sv = std::make_shared<DdlServices>(std::move(s));

  d.on_async("preview_ddl", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(change, DdlChange, "change");
    auto statements = co_await session::preview_structure_change(sv->sessions, id->value, std::move(*change));
    co_return answer(statements);
  });

  d.on_async("apply_ddl", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(request, RequestId, "requestId");
    QV_ARG(change, DdlChange, "change");
    // Only a change that went through changes what the tree should show, and
    // it is forgotten as the change lands, also when that is after the
    // person stopped it. The change has run by then: a cache that cannot
    // forget must not make it look failed, or the person applies it a
    // second time.
    auto forget = [catalog = sv->catalog, session = id->value, changed = *change] {
      if (auto forgot = forget_changed_node(*catalog, session, changed); !forgot)
        store::log_event(store::LogEvent{store::LogLevel::Warn,
                                         "quorvantel_commands::ddl",
                                         "a structure change went through, but the tree's cache could not forget it",
                                         {{"error", display_app_error(forgot.error())}}});
    };
    auto report = co_await session::apply_structure_change(sv->sessions, id->value, request->value, std::move(*change),
                                                           std::move(forget));
    co_return answer(report);
  });
}

#undef QV_ARG

}  // namespace qv::commands
