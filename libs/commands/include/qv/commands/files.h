// A person's files: the check that a path was chosen in the program's own
// dialog, the shape checks and read limits of each kind of file, the scripts
// beside an open one, and writing through a part file beside the target.
//
// Every function here answers AppError values whose messages never name the
// path. All of them block: call them on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/json.h"
#include "qv/core/result.h"
#include "qv/commands/messages.h"

namespace qv::shell {
class ChosenFiles;
}

namespace qv::commands {

// ---- Paths chosen in the program's own dialogs -------------------------------
// The registry is the shell's (the dialogs fill it); these are the checks the
// file commands make before touching a file.

// Adds the path (recent scripts, the console's remembered script).
void remember_chosen_file(shell::ChosenFiles& chosen, std::string path);
// Nothing when the path was chosen in this run, byte for byte; else Refused.
Result<void, AppError> require_chosen_file(const shell::ChosenFiles& chosen, std::string_view path);

// ---- Path checks and read limits -------------------------------------------

inline constexpr std::uint64_t MOST_BYTES = 8388608;    // a script in the editor
inline constexpr std::uint64_t LOAD_BYTES = 268435456;  // a delimited file for a load
inline constexpr std::uint64_t IMPORT_BYTES = 4194304;  // a connection list for an import

bool is_absolute_path(std::string_view path);

// The script check: absolute, and not a directory.
Result<std::string, AppError> checked_path(std::string_view path);
// The whole script, at most MOST_BYTES; a missing file is NoFile.
Result<std::string, AppError> read_script_file(std::string_view path);
// The whole delimited file of a load, at most LOAD_BYTES.
Result<std::string, AppError> read_load_file(std::string_view path);
// The same under another bound (tests of the refusal use a small one).
Result<std::string, AppError> read_load_file(std::string_view path, std::uint64_t most);
// The delimited file of a load opened to be read a block at a time, with
// the refusals of read_load_file (a file that grows past `most` while it is
// read fails that read with the same sentence). Each call fills up to the
// room given and answers how many bytes, 0 at the end.
using LoadFileReader = std::function<Result<std::size_t, AppError>(char* into, std::size_t room)>;
Result<LoadFileReader, AppError> open_load_file(std::string_view path, std::uint64_t most);
// The whole connection list of an import, at most IMPORT_BYTES.
Result<std::string, AppError> read_import_file(std::string_view path);
// The check of every path a file is written to.
Result<std::string, AppError> check_export_path(std::string_view path);

// The names (never paths) of the other `.sql` files of one folder listing, in
// the listing's order: extension "sql" in any letter case, not the open
// script's own name, not a dot-file without another dot.
std::vector<std::string> next_scripts_beside(const std::vector<std::string>& listing, std::string_view own_name);
// Lists the folder of `script` (not recursively) and answers the scripts
// beside it, sorted by name; an unreadable folder answers an error.
Result<std::vector<std::string>, AppError> list_scripts_beside(std::string_view script);

// ---- Writing through a part file ----------------------------------------------

inline constexpr std::string_view kPartSuffix = ".quorvantel-part";

std::string part_path_beside(std::string_view target);

// A streamed write in progress: the target, its part file and the open
// descriptor (write only). Closing and removing on failure is the writer's.
struct PartFile {
  std::string target;
  std::string part;
  int fd = -1;
  // Whether this one holds the part name among the writes in progress; the
  // name is given back when the file is abandoned or goes (after its rename).
  bool held = false;
  PartFile() = default;
  PartFile(PartFile&& o) noexcept;
  PartFile& operator=(PartFile&& o) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();  // closes the descriptor if still open (removes nothing) and gives the name back
  // Writes the whole buffer (an interrupted write is repeated).
  Result<void, AppError> write(std::string_view bytes);
  // Flushes what was written to the disk, so that the rename that follows
  // never puts a file whose bytes are still only in memory over the target.
  Result<void, AppError> sync();
  Result<void, AppError> close();
  // Closes and removes the part file (a cancelled or failed write).
  void abandon();
};

// Checks the target and creates its part file new, exclusively and without
// following a link planted at the part name; a stale part file is removed
// and the create tried once more. A target this process is writing already
// is refused, its part file left to the write that made it.
Result<PartFile, AppError> open_export_file(std::string_view target);
// Renames the closed part file over the target; on failure removes the part.
Result<void, AppError> finish_export_file(PartFile&& file);
// Checks the target, writes the buffer into a part file, flushes it to disk
// and renames it over the target. On any failure the part file is removed
// and the target is left as it was.
Result<void, AppError> write_file_whole(std::string_view target, std::string_view bytes);

// Makes a write past the process's file size limit (RLIMIT_FSIZE) fail as a
// write, with EFBIG, instead of ending the whole program by SIGXFSZ: an
// export or dump that outgrows the limit then fails like a full disk, its
// part file removed and every other window's work still there. Called once
// at start, before any thread.
void fail_writes_past_size_limit();

// Tests only: replaces the rename that puts a part file in place (answering
// the previous one), so that a failing rename can be staged.
using RenameFn = int (*)(const char* from, const char* to);
RenameFn set_rename_for_tests(RenameFn fn);

// ---- Shared error texts --------------------------------------------------------

// The error of a blocking task that ended without an answer.
AppError background_task_error(bool panicked);
// An error of the shell, with the shell's own text.
AppError internal_error_from_shell(std::string_view text);

// The name of the kind of an input/output failure ("NotFound",
// "PermissionDenied", ...): what a refusal may say about a failed file
// operation, since it may not name the path.
std::string_view io_error_kind(int error_number);
// Internal "the theme: " and the kind of the failure.
AppError theme_file_error(int error_number);
// Shows a file or folder in the platform's file manager through the desktop
// opener (xdg-open), watching it for a moment: an opener that found no
// program to hand the target to ends at once with a failing status, which
// is a failure here too. A refusal is `fixed` followed by the kind of the
// failure, never the target. BLOCKING for up to that moment.
Result<void, AppError> show_with_desktop_opener(std::string_view fixed, const std::filesystem::path& target);
// Internal with the JSON reader's own message (which carries the line and
// column where it stopped).
AppError internal_error_from_json(const JsonParseError& e);

}  // namespace qv::commands
