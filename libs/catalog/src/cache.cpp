#include "qv/catalog/cache.h"

namespace qv::catalog {

namespace {

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

AppError poisoned() { return AppError::internal(std::string(kPoisoned)); }

}  // namespace

CatalogCache::CatalogCache(std::shared_ptr<session::StructureReader> source) : source_(std::move(source)) {}

template <class F>
auto CatalogCache::with_state(F&& f) -> qv::Result<decltype(f(std::declval<State&>())), AppError> {
  auto locked = state_.lock();
  if (locked.poisoned) return err(poisoned());
  if constexpr (std::is_void_v<decltype(f(std::declval<State&>()))>) {
    f(*locked.guard);
    return {};
  } else {
    return f(*locked.guard);
  }
}

std::optional<ObjectPath> CatalogCache::batch_for(const ObjectPath& path) {
  const auto& p = path.value;
  auto folder = [](const std::string& s) { return s == "tables" || s == "views"; };
  if (p.size() == 4 && folder(p[1]) && p[3] == "columns") return ObjectPath{{p[0]}};
  if (p.size() == 5 && folder(p[2]) && p[4] == "columns") return ObjectPath{{p[0], p[1]}};
  return std::nullopt;
}

Answer<std::vector<TreeNode>> CatalogCache::cached_children(std::string session, ObjectPath path) {
  Key key{session, path.value};
  // 1-2: a hit answers a copy; a miss notes the generation.
  auto first = with_state([&](State& s) -> std::pair<std::optional<std::vector<TreeNode>>, std::uint64_t> {
    auto it = s.levels.find(key);
    if (it != s.levels.end()) return {it->second, s.generation};
    return {std::nullopt, s.generation};
  });
  if (!first) co_return err(first.error());
  if (first->first) co_return std::move(*first->first);
  const std::uint64_t generation = first->second;

  // 3-5: a columns level of a table or view reads the schema's outline once.
  if (auto schema = batch_for(path)) {
    Key mark{session, schema->value};
    auto is_warm = with_state([&](State& s) { return s.warmed.count(mark) > 0; });
    if (!is_warm) co_return err(is_warm.error());
    if (!*is_warm) {
      auto levels = co_await source_->read_outline(session, *schema);
      if (!levels) co_return err(levels.error());
      auto stored = with_state([&](State& s) {
        if (s.generation != generation) return;
        for (auto& level : *levels) s.levels[Key{session, std::move(level.path.value)}] = std::move(level.nodes);
        s.warmed.insert(mark);
      });
      if (!stored) co_return err(stored.error());
    }
    auto again = with_state([&](State& s) -> std::optional<std::vector<TreeNode>> {
      auto it = s.levels.find(key);
      if (it == s.levels.end()) return std::nullopt;
      return it->second;
    });
    if (!again) co_return err(again.error());
    if (*again) co_return std::move(**again);
  }

  // 6: the level by itself.
  auto nodes = co_await source_->read_tree_level(session, path);
  if (!nodes) co_return err(nodes.error());
  auto stored = with_state([&](State& s) {
    if (s.generation == generation) s.levels[key] = *nodes;
  });
  if (!stored) co_return err(stored.error());
  co_return std::move(*nodes);
}

Answer<std::vector<TreeNode>> CatalogCache::search(std::string session, std::string needle, std::uint32_t limit) {
  co_return co_await source_->search_object_names(std::move(session), std::move(needle), limit);
}

qv::Result<void, AppError> CatalogCache::invalidate(const std::string& session, const ObjectPath& path) {
  return with_state([&](State& s) {
    Key from{session, path.value};
    for (auto it = s.levels.lower_bound(from); it != s.levels.end();) {
      if (it->first.first != session || !starts_with(it->first.second, path.value)) break;
      it = s.levels.erase(it);
    }
    for (auto it = s.warmed.lower_bound(from); it != s.warmed.end();) {
      if (it->first != session || !starts_with(it->second, path.value)) break;
      it = s.warmed.erase(it);
    }
    ++s.generation;
  });
}

qv::Result<void, AppError> CatalogCache::forget_session(const std::string& session) {
  return invalidate(session, ObjectPath{});
}

qv::Result<void, AppError> CatalogCache::forget_all() {
  return with_state([](State& s) {
    s.levels.clear();
    s.warmed.clear();
    ++s.generation;
  });
}

qv::Result<std::vector<CachedEntry>, AppError> CatalogCache::collect_cached_entries(const std::string& session) {
  return with_state([&](State& s) {
    std::vector<CachedEntry> out;
    for (auto it = s.levels.lower_bound(Key{session, {}}); it != s.levels.end() && it->first.first == session; ++it)
      out.push_back(CachedEntry{ObjectPath{it->first.second}, it->second});
    return out;
  });
}

void CatalogCache::run_locked_for_test(const std::function<void()>& fn) {
  auto locked = state_.lock();
  fn();
}

}  // namespace qv::catalog
