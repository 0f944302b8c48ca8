#include "qv/store/machines.h"

#include <cstdint>

namespace qv::store {

sql::SqlResult<PairedMachine> read_machine_row(const sql::Stmt& row) {
  PairedMachine m;
  for (auto [name, field] : {std::pair<const char*, std::string*>{"id", &m.id.value},
                             {"name", &m.name},
                             {"at", &m.at},
                             {"fingerprint", &m.fingerprint},
                             {"device_id", &m.device_id}}) {
    auto v = row.text(std::string_view(name));
    if (!v) return err(std::move(v.error()));
    *field = std::move(*v);
  }
  auto at = row.integer(std::string_view("paired_at"));
  if (!at) return err(std::move(at.error()));
  // The record's time is unsigned: a time before 1970 reads as 0.
  m.paired_at = *at < 0 ? 0 : static_cast<std::uint64_t>(*at);
  return m;
}

StoreResult<std::vector<PairedMachine>> load_machines(Store& store) {
  auto guard = lock_store(store);
  auto st =
      guard->prepare("SELECT id, name, at, fingerprint, device_id, paired_at FROM machines ORDER BY paired_at, id");
  if (!st) return err(sql_error(std::move(st.error())));
  std::vector<PairedMachine> out;
  for (;;) {
    auto step = st->step();
    if (!step) return err(sql_error(std::move(step.error())));
    if (!*step) break;
    auto m = read_machine_row(*st);
    if (!m) return err(sql_error(std::move(m.error())));
    out.push_back(std::move(*m));
  }
  return out;
}

StoreResult<void> upsert_machine(Store& store, const PairedMachine& machine) {
  auto guard = lock_store(store);
  auto st = guard->prepare(
      "INSERT INTO machines (id, name, at, fingerprint, device_id, paired_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, at = excluded.at, fingerprint = excluded.fingerprint, "
      "device_id = excluded.device_id, paired_at = excluded.paired_at");
  if (!st) return err(sql_error(std::move(st.error())));
  int i = 1;
  for (std::string_view text :
       {std::string_view(machine.id.value), std::string_view(machine.name), std::string_view(machine.at),
        std::string_view(machine.fingerprint), std::string_view(machine.device_id)})
    if (auto b = st->bind(i++, text); !b) return err(sql_error(std::move(b.error())));
  // The column is signed; a time past its range is kept as the largest it holds.
  const auto at = machine.paired_at > static_cast<std::uint64_t>(INT64_MAX)
                      ? INT64_MAX
                      : static_cast<std::int64_t>(machine.paired_at);
  if (auto b = st->bind(6, at); !b) return err(sql_error(std::move(b.error())));
  if (auto r = st->run(); !r) return err(sql_error(std::move(r.error())));
  return {};
}

StoreResult<void> delete_machine(Store& store, const MachineId& id) {
  auto guard = lock_store(store);
  auto st = guard->prepare("DELETE FROM machines WHERE id = ?1");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, id.value); !b) return err(sql_error(std::move(b.error())));
  if (auto r = st->run(); !r) return err(sql_error(std::move(r.error())));
  return {};
}

}  // namespace qv::store
