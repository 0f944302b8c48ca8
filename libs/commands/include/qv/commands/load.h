// Loading a delimited file into a table: preview_load (the dialect, the first
// rows, the table's columns, a guessed mapping and its refusals), the
// synchronous load_refusals for a mapping the person edited, and load_rows,
// which reads the file again and sends its rows down the load road.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/catalog/cache.h"
#include "qv/commands/dispatcher.h"
#include "qv/commands/files.h"
#include "qv/commands/records.h"
#include "qv/session/session.h"
#include "qv/commands/messages.h"

namespace qv::shell {
class ChosenFiles;
}

namespace qv::commands {

struct LoadServices {
  rt::Runtime* runtime = nullptr;
  session::Registry sessions;
  std::shared_ptr<catalog::CatalogCache> catalog;
  std::shared_ptr<const shell::ChosenFiles> chosen;
  std::uint64_t read_bytes = LOAD_BYTES;  // the largest file read; tests make it small
};

// The table's columns as the object tree shows them now: names and types,
// NOT NULL from its badge, and every column with a default, since the tree
// carries no default values.
session::Answer<std::vector<ColumnShape>> target_columns(catalog::CatalogCache& catalog, std::string session,
                                                         ObjectPath table);

// The refusals of an edited mapping over the sheet and table the dialog holds.
std::vector<Refusal> load_refusals(const Sheet& sheet, const std::vector<ColumnShape>& table, const Mapping& mapping);

session::Answer<LoadPreview> run_preview_load(LoadServices services, std::string session, ObjectPath path,
                                              std::string file, std::optional<Dialect> dialect);

// The begun request is ended on every way out.
session::Answer<LoadOutcome> run_load_rows(LoadServices services, std::string session, std::string request,
                                           LoadRequest ask, std::function<void(std::uint64_t)> progress);

void register_load(Dispatcher& d, LoadServices services);

}  // namespace qv::commands
