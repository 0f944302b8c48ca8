// The settings document from a window's side: reading it (get_settings),
// replacing it (save_settings, import_settings), what the file said that
// this build could not use (settings_report), a byte copy (export_settings),
// and the file and its folder in the file manager (open_settings_file,
// reveal_settings_folder). "settings.json" is the one complete record; the
// running program holds only the values it hands to its components.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv/commands/app_state.h"
#include "qv/commands/dispatcher.h"
#include "qv/core/settings.h"
#include "qv/store/store.h"

namespace qv::catalog {
class CatalogCache;
}
namespace qv::shell {
class ChosenFiles;
class EventSink;
}  // namespace qv::shell

namespace qv::commands {

// The most bytes an imported settings file may hold (a file of exactly this
// size is read).
inline constexpr std::size_t kSettingsImportLimit = 1048576;

struct SettingsServices {
  rt::Runtime* runtime = nullptr;
  store::StoreHandle store;
  std::filesystem::path folder;  // where "settings.json" lives
  SettingsHolders holders;
  std::shared_ptr<catalog::CatalogCache> catalog;
  shell::ChosenFiles* chosen = nullptr;
  shell::EventSink* events = nullptr;
  // Held from the write of the document through the announcement (from the
  // read, for a save of named members), so two replacements at once leave the
  // file and the last announcement agreeing and neither undoes the other.
  std::shared_ptr<std::mutex> in_force = std::make_shared<std::mutex>();
};

// Writes the document, hands its values to the holders, empties the
// catalogue cache and only then announces "settings-changed" with the whole
// document. Blocking: call it on the blocking pool.
Result<void, AppError> put_settings_in_force(const SettingsServices& sv, const Settings& settings);

// The same for a window's change of a few members: the document on disk
// with the members named in `members` taken from `changed`, the rest of
// `changed` ignored. A window's copy may be older than another window's
// save; writing it whole would put that save's values back. Blocking.
Result<void, AppError> put_members_in_force(const SettingsServices& sv, const Settings& changed,
                                            const std::vector<std::string>& members);

void register_settings(Dispatcher& d, SettingsServices services);

}  // namespace qv::commands
