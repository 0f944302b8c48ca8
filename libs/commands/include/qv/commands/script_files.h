// A console's script on disk: read_script (the file as editor text with its
// byte-order mark and line endings), write_script (the text back with the
// facts it arrived with) and read_scripts_beside (the other scripts of its
// folder, for a rename to say where else a name is written).
//
// Only paths chosen in the program's own dialogs are touched; the file work
// runs on the blocking pool; no answer carries a path or a script's text
// beyond the one asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qv/commands/dispatcher.h"
#include "qv/commands/records.h"
#include "qv/core/script_text.h"
#include "qv/store/store.h"

namespace qv::shell {
class ChosenFiles;
}

namespace qv::commands {

// The most scripts read_scripts_beside reads from one folder.
inline constexpr std::size_t MOST_SCRIPTS = 200;

// The editor's text as the bytes of the file: CR LF endings put back when the
// file had them (a CR LF already there stays one), the mark in front when it
// had one; Lf and Mixed text is written as it stands.
std::string encode_script_text(std::string_view text, bool bom, Endings endings);

// Blocking bodies of the commands, after the chosen-path check.
Result<ScriptText, AppError> read_script_at(std::string_view path);
// Writes through a part file of its own: concurrent writes to one target
// take turns, and the new file keeps the permission bits of the one it
// replaces.
Result<void, AppError> write_script_at(std::string_view path, std::string_view bytes);
Result<ScriptsBeside, AppError> read_scripts_beside_at(std::string_view path, std::size_t most = MOST_SCRIPTS);

struct ScriptFileServices {
  rt::Runtime* runtime = nullptr;
  store::StoreHandle store;
  shell::ChosenFiles* chosen = nullptr;
};

void register_script_files(Dispatcher& d, ScriptFileServices services);

}  // namespace qv::commands
