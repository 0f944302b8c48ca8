// The interface-state table: a small key/value store of what the windows and
// the workspace find again at the next start. Values are opaque text; list
// keys hold a compact JSON array of strings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/store/store.h"

namespace qv::store {

namespace ui_key {
inline constexpr std::string_view open_project = "open_project";
inline constexpr std::string_view legacy_layout = "layout";
inline constexpr std::string_view recent_scripts = "recent.scripts";
inline constexpr std::string_view recent_connections = "recent.connections";
inline constexpr std::string_view update_checked_at = "update_checked_at";
inline constexpr std::string_view vcs_trusted = "vcs.trusted";
inline constexpr std::string_view commit_unknown = "history.commit_unknown";
std::string layout(std::string_view project_id);     // "layout:" + id
std::string script(std::string_view project_id);     // "script:" + id
std::string bookmarks(std::string_view project_id);  // "bookmarks:" + id
std::string tree_open(std::string_view project_id, std::string_view connection_id);
}  // namespace ui_key

inline constexpr std::size_t recent_list_limit = 5;

// The value under the key, or none when the key has no row.
StoreResult<std::optional<std::string>> read_ui_state(Store& store, std::string_view key);
// Inserts the row, or replaces its value.
StoreResult<void> write_ui_state(Store& store, std::string_view key, std::string_view value);

// The same on a connection whose lock the caller holds.
StoreResult<std::optional<std::string>> read_ui_state_locked(sql::Db& db, std::string_view key);
StoreResult<void> write_ui_state_locked(sql::Db& db, std::string_view key, std::string_view value);

// A list value: a JSON array of strings, or the empty list for a missing row
// or a value that is not one.
std::vector<std::string> parse_ui_list(std::string_view value);
std::string write_ui_list(const std::vector<std::string>& list);

StoreResult<std::vector<std::string>> read_ui_list(Store& store, std::string_view key);

// Reads the list, changes it and writes it back whole under one hold of the
// store lock, so that two updates at the same moment both keep their entry.
// Answers the list as written.
StoreResult<std::vector<std::string>> update_ui_list(Store& store, std::string_view key,
                                                     const std::function<void(std::vector<std::string>&)>& change);

// Puts the entry first, drops every other equal entry, cuts to five
// (recent.scripts, recent.connections).
StoreResult<std::vector<std::string>> push_recent(Store& store, std::string_view key, std::string_view entry);
// Appends the entry when it is not there yet (vcs.trusted).
StoreResult<std::vector<std::string>> append_unique(Store& store, std::string_view key, std::string_view entry);

}  // namespace qv::store
