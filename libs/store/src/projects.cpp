#include "qv/store/projects.h"

#include <algorithm>

#include "qv/store/history.h"
#include "qv/store/ui_state.h"

namespace qv::store {

namespace {

StoreError fail(std::string text) { return sql_error(std::move(text)); }

StoreResult<void> run_one(sql::Db& db, std::string_view text, std::initializer_list<std::string_view> params) {
  auto st = db.prepare(text);
  if (!st) return err(fail(std::move(st.error())));
  int i = 1;
  for (auto p : params)
    if (auto b = st->bind(i++, p); !b) return err(fail(std::move(b.error())));
  if (auto r = st->run(); !r) return err(fail(std::move(r.error())));
  return {};
}

}  // namespace

StoreResult<std::vector<Project>> list_projects(Store& store) {
  auto guard = lock_store(store);
  auto st = guard->prepare("SELECT id, name FROM projects ORDER BY name");
  if (!st) return err(fail(std::move(st.error())));
  std::vector<Project> out;
  for (;;) {
    auto step = st->step();
    if (!step) return err(fail(std::move(step.error())));
    if (!*step) break;
    auto id = st->text(0);
    if (!id) return err(fail(std::move(id.error())));
    auto name = st->text(1);
    if (!name) return err(fail(std::move(name.error())));
    out.push_back(Project{ProjectId{std::move(*id)}, std::move(*name)});
  }
  return out;
}

StoreResult<void> upsert_project(Store& store, const Project& project) {
  auto guard = lock_store(store);
  return run_one(*guard,
                 "INSERT INTO projects (id, name) VALUES (?1, ?2)\n"
                 "                 ON CONFLICT (id) DO UPDATE SET name = excluded.name",
                 {project.id.value, project.name});
}

StoreResult<void> delete_project(Store& store, std::string_view project_id) {
  if (project_id == "default") return err(internal_error(std::string(default_project_refusal)));
  auto guard = lock_store(store);
  sql::Db& db = *guard;
  if (auto b = db.exec("BEGIN DEFERRED"); !b) return err(fail(std::move(b.error())));
  auto body = [&]() -> StoreResult<void> {
    if (auto r = run_one(db, "UPDATE connections SET project_id = ?1 WHERE project_id = ?2", {"default", project_id});
        !r)
      return r;
    if (auto r = run_one(db, "DELETE FROM projects WHERE id = ?1", {project_id}); !r) return r;
    if (auto c = db.exec("COMMIT"); !c) return err(fail(std::move(c.error())));
    return {};
  }();
  if (!body && !db.autocommit()) (void)db.exec("ROLLBACK");
  return body;
}

StoreResult<void> bind_connection_project(Store& store, std::string_view connection_id, std::string_view project_id) {
  auto guard = lock_store(store);
  return run_one(*guard, "UPDATE connections SET project_id = ?1 WHERE id = ?2", {project_id, connection_id});
}

StoreResult<std::uint64_t> settle_history_outcomes(Store& store, std::string_view tx_id, HistoryOutcome outcome) {
  auto guard = lock_store(store);
  sql::Db& db = *guard;
  auto r = run_one(db, "UPDATE history SET outcome = ?1 WHERE tx_id = ?2 AND outcome = ?3",
                   {outcome_name(outcome), tx_id, "pending"});
  if (!r) return err(std::move(r.error()));
  return static_cast<std::uint64_t>(db.changes());
}

StoreResult<std::uint64_t> settle_history_left_open(Store& store) {
  auto guard = lock_store(store);
  sql::Db& db = *guard;
  auto kept = read_ui_state_locked(db, ui_key::commit_unknown);
  if (!kept) return err(std::move(kept.error()));
  // Rewritten by write_ui_list, so json_each never meets a malformed value.
  const std::string list = write_ui_list(*kept ? parse_ui_list(**kept) : std::vector<std::string>{});
  auto r = run_one(db,
                   "UPDATE history SET outcome = ?1 WHERE outcome = ?2"
                   " AND (tx_id IS NULL OR tx_id NOT IN (SELECT value FROM json_each(?3)))",
                   {outcome_name(HistoryOutcome::RolledBack), "pending", list});
  if (!r) return err(std::move(r.error()));
  const auto settled = static_cast<std::uint64_t>(db.changes());
  if (!*kept) return settled;
  // A kept transaction whose rows are gone (the history cleared) or were
  // settled after all needs keeping no longer.
  auto st = db.prepare(
      "SELECT DISTINCT tx_id FROM history WHERE outcome = ?1 AND tx_id IN (SELECT value FROM json_each(?2))"
      " ORDER BY tx_id");
  if (!st) return err(fail(std::move(st.error())));
  if (auto b = st->bind(1, "pending"); !b) return err(fail(std::move(b.error())));
  if (auto b = st->bind(2, list); !b) return err(fail(std::move(b.error())));
  std::vector<std::string> still;
  for (;;) {
    auto step = st->step();
    if (!step) return err(fail(std::move(step.error())));
    if (!*step) break;
    auto id = st->text(0);
    if (!id) return err(fail(std::move(id.error())));
    still.push_back(std::move(*id));
  }
  if (auto w = write_ui_state_locked(db, ui_key::commit_unknown, write_ui_list(still)); !w)
    return err(std::move(w.error()));
  return settled;
}

StoreResult<std::uint64_t> keep_unknown_commits_open(Store& store, std::string_view connection_id) {
  auto guard = lock_store(store);
  sql::Db& db = *guard;
  auto kept = read_ui_state_locked(db, ui_key::commit_unknown);
  if (!kept) return err(std::move(kept.error()));
  std::vector<std::string> list = *kept ? parse_ui_list(**kept) : std::vector<std::string>{};
  auto st = db.prepare(
      "SELECT DISTINCT tx_id FROM history WHERE connection_id = ?1 AND outcome = ?2 AND tx_id IS NOT NULL"
      " ORDER BY tx_id");
  if (!st) return err(fail(std::move(st.error())));
  if (auto b = st->bind(1, connection_id); !b) return err(fail(std::move(b.error())));
  if (auto b = st->bind(2, "pending"); !b) return err(fail(std::move(b.error())));
  std::uint64_t added = 0;
  for (;;) {
    auto step = st->step();
    if (!step) return err(fail(std::move(step.error())));
    if (!*step) break;
    auto id = st->text(0);
    if (!id) return err(fail(std::move(id.error())));
    if (std::find(list.begin(), list.end(), *id) != list.end()) continue;
    list.push_back(std::move(*id));
    ++added;
  }
  if (added == 0) return added;
  if (auto w = write_ui_state_locked(db, ui_key::commit_unknown, write_ui_list(list)); !w)
    return err(std::move(w.error()));
  return added;
}

StoreResult<std::uint64_t> clear_history_rows(Store& store, const std::optional<std::string>& project_id) {
  auto guard = lock_store(store);
  sql::Db& db = *guard;
  // 1: the rows (the index's delete trigger follows them).
  if (project_id) {
    if (auto r = run_one(db, "DELETE FROM history WHERE project_id = ?1", {*project_id}); !r)
      return err(std::move(r.error()));
  } else {
    if (auto r = run_one(db, "DELETE FROM history", {}); !r) return err(std::move(r.error()));
  }
  auto deleted = static_cast<std::uint64_t>(db.changes());
  // 2-3: the index rebuilt from what remains, the file rewritten.
  if (auto r = db.exec("INSERT INTO history_fts (history_fts) VALUES ('rebuild')"); !r)
    return err(fail(std::move(r.error())));
  if (auto r = db.exec("VACUUM"); !r) return err(fail(std::move(r.error())));
  // 4: secure deletion reaches the main file only through a checkpoint; a
  // log still held by another reader keeps the deleted text on disk.
  auto st = db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!st) return err(fail(std::move(st.error())));
  auto step = st->step();
  if (!step) return err(fail(std::move(step.error())));
  if (!*step) return err(fail("the write-ahead log checkpoint answered no row"));
  auto busy = st->integer(0);
  if (!busy) return err(fail(std::move(busy.error())));
  if (*busy != 0) return err(internal_error(std::string(wal_held_text)));
  return deleted;
}

}  // namespace qv::store
