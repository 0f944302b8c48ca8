#include "qv/store/machines.h"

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
  auto st = guard->prepare(
      "SELECT id, name, at, fingerprint, device_id, paired_at FROM machines ORDER BY paired_at, id");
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

}  // namespace qv::store
