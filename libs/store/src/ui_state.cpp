#include "qv/store/ui_state.h"

#include <algorithm>

#include "qv/core/json.h"

namespace qv::store {

namespace ui_key {
std::string layout(std::string_view id) { return "layout:" + std::string(id); }
std::string script(std::string_view id) { return "script:" + std::string(id); }
std::string bookmarks(std::string_view id) { return "bookmarks:" + std::string(id); }
std::string tree_open(std::string_view project_id, std::string_view connection_id) {
  return "tree.open:" + std::string(project_id) + ":" + std::string(connection_id);
}
}  // namespace ui_key

StoreResult<std::optional<std::string>> read_ui_state_locked(sql::Db& db, std::string_view key) {
  auto st = db.prepare("SELECT value FROM ui_state WHERE key = ?1");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, key); !b) return err(sql_error(std::move(b.error())));
  auto row = st->step();
  if (!row) return err(sql_error(std::move(row.error())));
  if (!*row) return std::optional<std::string>();
  auto v = st->text(0);
  if (!v) return err(sql_error(std::move(v.error())));
  return std::optional<std::string>(std::move(*v));
}

StoreResult<void> write_ui_state_locked(sql::Db& db, std::string_view key, std::string_view value) {
  auto st = db.prepare(
      "INSERT INTO ui_state (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, key); !b) return err(sql_error(std::move(b.error())));
  if (auto b = st->bind(2, value); !b) return err(sql_error(std::move(b.error())));
  if (auto r = st->run(); !r) return err(sql_error(std::move(r.error())));
  return {};
}

StoreResult<std::optional<std::string>> read_ui_state(Store& store, std::string_view key) {
  auto guard = lock_store(store);
  return read_ui_state_locked(*guard, key);
}

StoreResult<void> write_ui_state(Store& store, std::string_view key, std::string_view value) {
  auto guard = lock_store(store);
  return write_ui_state_locked(*guard, key, value);
}

std::vector<std::string> parse_ui_list(std::string_view value) {
  auto parsed = parse_json(value);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const Json& e : parsed->as_array()) {
    if (!e.is_string()) return {};
    out.push_back(e.as_string());
  }
  return out;
}

std::string write_ui_list(const std::vector<std::string>& list) {
  JsonArray a;
  a.reserve(list.size());
  for (const auto& s : list) a.emplace_back(s);
  return write_json(Json(std::move(a)));
}

StoreResult<std::vector<std::string>> read_ui_list(Store& store, std::string_view key) {
  auto v = read_ui_state(store, key);
  if (!v) return err(std::move(v.error()));
  if (!*v) return std::vector<std::string>{};
  return parse_ui_list(**v);
}

StoreResult<std::vector<std::string>> update_ui_list(Store& store, std::string_view key,
                                                     const std::function<void(std::vector<std::string>&)>& change) {
  auto guard = lock_store(store);
  auto v = read_ui_state_locked(*guard, key);
  if (!v) return err(std::move(v.error()));
  std::vector<std::string> list = *v ? parse_ui_list(**v) : std::vector<std::string>{};
  change(list);
  if (auto w = write_ui_state_locked(*guard, key, write_ui_list(list)); !w) return err(std::move(w.error()));
  return list;
}

StoreResult<std::vector<std::string>> push_recent(Store& store, std::string_view key, std::string_view entry) {
  return update_ui_list(store, key, [&](std::vector<std::string>& list) {
    std::erase(list, std::string(entry));
    list.insert(list.begin(), std::string(entry));
    if (list.size() > recent_list_limit) list.resize(recent_list_limit);
  });
}

StoreResult<std::vector<std::string>> append_unique(Store& store, std::string_view key, std::string_view entry) {
  return update_ui_list(store, key, [&](std::vector<std::string>& list) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.emplace_back(entry);
  });
}

}  // namespace qv::store
