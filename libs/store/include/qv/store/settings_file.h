// The settings file "settings.json" in the configuration folder: loading it
// with its fall-backs (and the one-time move out of the store's legacy
// `settings` row), and writing it through "settings.json.new" and a rename.
// A file that cannot be read is never written over; members this build does
// not know are kept.
#pragma once

#include <filesystem>
#include <string_view>

#include "qv/core/json.h"
#include "qv/core/settings.h"
#include "qv/store/store.h"

namespace qv::store {

inline constexpr const char* settings_file_name = "settings.json";
inline constexpr const char* settings_temp_name = "settings.json.new";
// Where the text of a legacy row that is no settings document is kept
// ("settings.legacy-2.json" and so on when taken; never overwritten).
inline constexpr const char* settings_legacy_name = "settings.legacy.json";

inline constexpr const char* settings_unreadable_save_text =
    "the settings file cannot be read, so nothing has been written over it: repair the file and "
    "this will save again";

// The settings in force: the file's, the legacy row's (moved into the file),
// or the defaults. Reads the file on every call.
StoreResult<Settings> load_settings(Store& store, const std::filesystem::path& settings_folder);

// Writes the whole document, keeping the unknown members of the file it
// replaces; refuses when that file cannot be read.
StoreResult<void> write_settings_file(const std::filesystem::path& settings_folder, const Settings& settings);

// The settings of a document's bytes; damage and refused members are logged.
Settings settings_from_text(std::string_view bytes);

// Renders and replaces the file (temporary file, flushed, then renamed).
StoreResult<void> write_settings_document(const std::filesystem::path& path, const Settings& settings,
                                          const JsonObject& kept);

StoreResult<void> delete_legacy_settings_row(Store& store);

}  // namespace qv::store
