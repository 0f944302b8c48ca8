// What the file commands share through the local store: the recent scripts
// and connections, the repositories a person let git run in, and the
// settings document written on demand.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/commands/records.h"
#include "qv/core/error.h"
#include "qv/core/result.h"

namespace qv::store {
class Store;
}

namespace qv::commands {

// ---- Recent scripts and connections ("recent.scripts", "recent.connections")

Result<std::vector<std::string>, AppError> load_recent_scripts(store::Store& store);
Result<std::vector<std::string>, AppError> load_recent_connections(store::Store& store);
// Puts the path at the head of the recent scripts: newest first, no text
// twice, at most five.
Result<void, AppError> remember_recent_script(store::Store& store, std::string_view path);

// ---- Git consent ("vcs.trusted") -------------------------------------------------

// The nearest folder, going up from the file's folder, that holds ".git".
std::optional<std::string> find_repository_root(std::string_view file);
// The trust list; an unreadable or damaged value, or a store failure, reads
// as the empty list.
std::vector<std::string> load_trusted_repositories(store::Store& store);
// The repository's folder when the person trusted it, else the reason.
Result<std::string, NoState> trusted_repository_of(store::Store& store, std::string_view file);
// Refused, with the sentence of the reason.
AppError git_refusal(NoState reason);
// Adds the file's repository to the trust list (once); refuses a file in no
// repository.
Result<std::string, AppError> trust_repository_of(store::Store& store, std::string_view file);

// ---- The settings document on demand ---------------------------------------------

// The path of "settings.json" in the folder; when there is none, the
// settings in force are written there first. An existing document is never
// rewritten.
Result<std::filesystem::path, AppError> document_of(store::Store& store, const std::filesystem::path& folder);

}  // namespace qv::commands
