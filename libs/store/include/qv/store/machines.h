// Paired machine rows: the machines this window has paired with.
#pragma once

#include <vector>

#include "qv/core/machine.h"
#include "qv/store/store.h"

namespace qv::store {

// Every paired machine, oldest pairing first (ties by id).
StoreResult<std::vector<PairedMachine>> load_machines(Store& store);

// Writes the row under its id: a new one, or the same id's five other
// columns replaced. The token never comes here: it lives in the vault.
StoreResult<void> upsert_machine(Store& store, const PairedMachine& machine);
// Removes the row of that id; no such row is no failure.
StoreResult<void> delete_machine(Store& store, const MachineId& id);

// Reads one row by column name (id, name, at, fingerprint, device_id, paired_at).
sql::SqlResult<PairedMachine> read_machine_row(const sql::Stmt& row);

}  // namespace qv::store
