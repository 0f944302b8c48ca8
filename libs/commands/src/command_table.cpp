// The table of every command the windows can call, in catalogue order: one
// entry per command with its name, whether it is answered in place, its
// arguments (wire key, parameter name, type), its answer, the service objects
// its handler takes, which windows may call it, whether a paired device may
// ask for it and what a paired machine's window does with it, and its doc
// text. The dispatcher, the typed catalogue, the shell's grant check, the
// sharing server's gate, the answering of devices and the interface's
// generated command functions and command lists all read this one table, so
// that a command is added here and nowhere else. The compiler counts each
// entry's arguments and services, numbers the entries, and refuses an entry
// that breaks the checks at the end of this file.
#include "qv/commands/command_table.h"

#include <array>
#include <initializer_list>
#include <optional>

namespace qv::commands {

namespace {

using S = Service;
using G = shell::Grant;
using D = DeviceFamily;
using M = MachineWindow;

// One command as it is written below. An entry that names no arguments or
// no services takes none.
struct Entry {
  std::string_view name;
  bool sync = false;  // answered in place by the dispatcher
  std::initializer_list<ArgSpec> args = {};
  std::string_view result;
  bool bare = false;  // answered without the value-or-error wrapper
  std::initializer_list<Service> services = {};
  std::optional<shell::Grant> grant;  // every entry names its grant
  DeviceUse device = {};              // a device may not ask for it
  MachineWindow machine_window = MachineWindow::Here;
  // Its calls carry a typed secret (a password, a pass phrase).
  bool carries_secrets = false;
  std::string_view doc;
};

constexpr Entry kEntries[] = {
    {.name = "app_info",
     .sync = true,
     .result = "AppInfo",
     .services = {S::Info},
     .grant = G::Both,
     .doc = " `AppInfo`: the facts of this build that the windows need: its version, operating"
            " system and processor architecture, and whether it carries a crash-report key, a"
            " usage-count key and an update address, so that a window offers only what can work"
            " (without an update address the window says that updates are not available).\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "quiet_update_check",
     .result = "optional<UpdateOffer>",
     .services = {S::App, S::Updates},
     .grant = G::Both,
     .doc = " optional `UpdateOffer`: the newer release the update site names, or none.\n"
            " the quiet check, which the main window asks for a little after it is up and then"
            " once an hour.\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "check_for_updates",
     .result = "optional<UpdateOffer>",
     .services = {S::App, S::Updates},
     .grant = G::Both,
     .doc = " optional `UpdateOffer`: the newer release, or none.\n"
            " the check a person asks for.\n\n"
            " # Errors\n\n"
            " refused in a build that carries no update address; a connection error when the"
            " update site could not be asked."},
    {.name = "install_update",
     .result = "()",
     .services = {S::App, S::Updates},
     .grant = G::Both,
     .doc = " nothing.\n"
            " installs the release that the last check found and kept in the update state.\n\n"
            " # Errors\n\n"
            " refused when no check found a release; the updater's own words when the download"
            " fails or does not verify."},
    {.name = "list_themes",
     .result = "ThemeReport",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " `ThemeReport`: every theme in the themes directory, and the files in it that are"
            " not themes, each with the reason (the reading of the folder: its owner).\n"
            " the themes directory is made when it is missing, so that an empty themes folder"
            " beside the database shows a person where themes go. The directory is read when"
            " asked and never watched: nothing notices a file that is added while the program"
            " runs. The settings window asks again each time it opens, so the loop is: write the"
            " file, open the settings.\n\n"
            " # Errors\n\n"
            " fails only when the themes directory cannot be made. A directory that cannot be"
            " listed is no failure: the answer is an empty report, so that a person whose themes"
            " are unreachable still gets a settings window."},
    {.name = "create_theme",
     .args = {{"theme", "theme", "ThemeDocument"}},
     .result = "text",
     .services = {S::Store},
     .grant = G::Child,
     .doc = " text: the theme's name as written, made unique against the themes folder.\n"
            " the document is composed by the interface, because what a role resolves to is a"
            " fact of the interface's style sheet; the native side checks every value as a"
            " colour before any file exists, so a document that could break out of a style"
            " declaration is refused before it is written. The file name is made on the native"
            " side and never handed in: \"theme-1.json\", \"theme-2.json\" and so on, so that no"
            " text from the interface reaches a path. The theme's own name is the person's, made"
            " unique against the names already in the folder (two files under one name make a"
            " duplicate that cannot be chosen), so pressing the button twice makes two themes"
            " that can both be chosen.\n\n"
            " # Errors\n\n"
            " the name is empty or longer than 64 characters; a value is not a colour; the"
            " directory cannot be made or written; 1000 names in a row are taken. The refusal"
            " carries no path."},
    {.name = "font_families",
     .result = "list<text>",
     .grant = G::Child,
     .doc = " list of text: the font families this machine's font configuration lists, each"
            " once, in the order of their names.\n"
            " the settings window offers them to the font boxes: a family the interface is drawn in"
            " is among them, where a test of known names drawn on a canvas finds only the names it"
            " knows. A machine whose font configuration cannot be read answers an empty list.\n\n"
            " # Errors\n\n"
            " none: an unreadable font configuration is an empty list."},
    {.name = "reveal_themes_folder",
     .result = "()",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " nothing.\n"
            " opens the themes directory in the platform's file manager, making it first, and"
            " answers nothing about where it is: the data folder carries the person's account"
            " name. The path never crosses to the interface; the file manager is started as a"
            " process by the native side, so no window needs a permission for it.\n\n"
            " # Errors\n\n"
            " the directory cannot be made or the file manager could not be started. The refusal"
            " carries the kind of the I/O error and nothing else, so it cannot name the"
            " directory."},
    {.name = "get_settings",
     .result = "Settings",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " `Settings`: the settings in force.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be read."},
    {.name = "save_settings",
     .args = {{"settings", "settings", "Settings"}, {"fields", "fields", "optional<list<text>>"}},
     .result = "()",
     .services = {S::App, S::Store, S::Sessions, S::Secrets, S::Catalog, S::Usage},
     .grant = G::Both,
     .doc = " nothing.\n"
            " writes the settings first and then tells every window (\"settings-changed\");"
            " announcing before the write would repaint windows with a value the store might"
            " still refuse. A failed announcement fails the command: the settings are stored"
            " either way, and the refusal tells the person that the other windows were not told."
            " The session registry is told as well, in the same order: the connect time-out"
            " (`connectTimeoutSecs`) bounds every connection the registry opens, and the"
            " registry gets it from this command rather than reading the store itself. The"
            " registry is told on every save, whether or not the value changed.\n"
            " `settings` is always a whole document, read strictly. Without `fields` it is"
            " written as sent: restoring the defaults and the like. With `fields`, the names of"
            " the members the window changed, only those members are taken from it into the"
            " document on disk, read and written under one lock, and the rest of it is ignored:"
            " a window's copy may be older than another window's save it has not heard of yet,"
            " and writing that copy whole would silently put the other window's values back."
            " The announcement carries the document as written.\n\n"
            " # Errors\n\n"
            " the local store cannot be written, or the windows could not be told. A name in"
            " `fields` that is no member of the settings is refused before anything is written."},
    {.name = "default_settings",
     .sync = true,
     .result = "Settings",
     .bare = true,
     .grant = G::Child,
     .doc = " `Settings` (bare, without the value-or-error wrapper): the settings this build"
            " ships.\n"
            " the way back from a value a person regrets. The defaults are answered by the"
            " native side and never restated in the interface, so there is one place where each"
            " default is decided. The command reads nothing and writes nothing; a window that"
            " restores the defaults sends the answer to `save_settings`, which announces it like"
            " any other write.\n\n"
            " # Errors\n\n"
            " none."},
    {.name = "settings_report",
     .result = "SettingsReport",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " `SettingsReport`: what the settings file says that this build did not obey.\n"
            " the only way a window learns of a settings file that would not parse or of fields"
            " that were thrown away. Asked when wanted and never announced: the settings window"
            " asks when it opens and again after a save is refused. The report carries field"
            " names, a fault and an offset, never a value out of the document and never the"
            " file's path.\n\n"
            " # Errors\n\n"
            " never fails. A file that cannot be read is the answer, not a failure."},
    {.name = "export_settings",
     .args = {{"path", "path", "text"}},
     .result = "()",
     .services = {S::Store, S::Chosen},
     .grant = G::Both,
     .doc = " nothing.\n"
            " copies the settings document, never a rendering of `Settings`, so keys that this"
            " build does not know stay in the copy. Where no document exists yet (nobody has"
            " changed a setting), it is written first from the settings in force. The path must"
            " be one chosen in the program's own dialog (`require_chosen_file`, its owner).\n\n"
            " # Errors\n\n"
            " the document is missing and cannot be written, or the copy fails. The refusal"
            " names neither path."},
    {.name = "import_settings",
     .args = {{"path", "path", "text"}},
     .result = "SettingsReport",
     .services = {S::App, S::Store, S::Sessions, S::Secrets, S::Catalog, S::Chosen},
     .grant = G::Both,
     .doc = " `SettingsReport`: the report on the file that was named, not on this machine's own"
            " file.\n"
            " a document that does not parse is reported and nothing is written. A document that"
            " parses is written whole, and every field it carried that this build cannot use is"
            " named in the report. Keys unknown to this build stay with the file they came from;"
            " this machine's own unknown keys are kept. The write takes the same road as"
            " `save_settings`: every window and the session registry are told. The path must be"
            " one chosen in the program's own dialog (`require_chosen_file`, its owner).\n\n"
            " # Errors\n\n"
            " the file cannot be read at all, or the write or the announcement fails. A document"
            " that parses badly is the answer, not a failure. The refusal names no path."},
    {.name = "reveal_settings_folder",
     .result = "()",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " nothing.\n"
            " opens the folder that holds \"settings.json\" in the platform's file manager and"
            " answers nothing about where it is, for the same reason as"
            " `reveal_themes_folder`.\n\n"
            " # Errors\n\n"
            " the file manager could not be started. The refusal carries the kind of the I/O"
            " error and nothing else."},
    {.name = "open_settings_file",
     .result = "()",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " nothing.\n"
            " opens \"settings.json\" itself in its default program. Where there is no document"
            " yet, it is first written from the settings in force, by the same writer a save"
            " uses, so the file that opens says exactly what the window says.\n\n"
            " # Errors\n\n"
            " the document is missing and cannot be written, or the file could not be opened."
            " The refusal carries the kind of the I/O error and nothing else."},
    {.name = "read_bookmarks",
     .args = {{"projectId", "project_id", "ProjectId"}},
     .result = "list<Bookmark>",
     .services = {S::Store},
     .grant = G::Main,
     .doc = " list of `Bookmark`: the project's bookmarks.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be read."},
    {.name = "write_bookmarks",
     .args = {{"projectId", "project_id", "ProjectId"}, {"bookmarks", "bookmarks", "list<Bookmark>"}},
     .result = "()",
     .services = {S::Store},
     .grant = G::Main,
     .doc = " nothing.\n"
            " always the whole list, never a single bookmark: a write is the list as that window"
            " last saw it, so the window that writes last replaces the list whole and two"
            " windows never merge halves.\n\n"
            " # Errors\n\n"
            " the list cannot be written down, or the local database cannot be written."},
    {.name = "get_layout",
     .args = {{"projectId", "project_id", "ProjectId"}},
     .result = "optional<text>",
     .services = {S::Store},
     .grant = G::Main,
     .doc = " optional text: the project's saved layout, or none.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be read."},
    {.name = "save_layout",
     .args = {{"projectId", "project_id", "ProjectId"}, {"layout", "layout", "text"}},
     .result = "()",
     .services = {S::Store},
     .grant = G::Main,
     .doc = " nothing.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be written."},
    {.name = "get_open_script",
     .args = {{"projectId", "project_id", "ProjectId"}},
     .result = "optional<text>",
     .services = {S::Store, S::Chosen},
     .grant = G::Main,
     .doc = " optional text: the path of the \".sql\" file the project's console was on.\n"
            " only the path, never the script's text: the text belongs in the person's file, so"
            " what the console shows after a restart is what is on disk at that moment, edits"
            " made outside the program included. The path answered is put into `ChosenPaths`"
            " (`remember_chosen_file`, its owner), so the interface may read that file in this"
            " run. None for a project whose console was on no file and for one whose row was"
            " never written.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be read."},
    {.name = "set_open_script",
     .args = {{"projectId", "project_id", "ProjectId"}, {"path", "path", "text"}},
     .result = "()",
     .services = {S::Store, S::Chosen},
     .grant = G::Main,
     .doc = " nothing.\n"
            " text rather than an optional, so that there is one way of saying that there is no"
            " file on the wire, and one row either way. A path that is not empty must be one"
            " chosen in the program's own dialogs (`require_chosen_file`, its owner).\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be written."},
    {.name = "recent_connections",
     .result = "list<ConnectionId>",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " list of `ConnectionId`: the connections used most recently, newest first, at most"
            " five.\n"
            " only the order of identifiers, never the connections' records: a connection may"
            " have been deleted since, and the interface, which already holds every connection"
            " it may show, drops an identifier it no longer knows.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be read."},
    {.name = "recent_scripts",
     .result = "list<text>",
     .services = {S::Store, S::Chosen},
     .grant = G::Both,
     .doc = " list of text: the paths of the scripts opened most recently, newest first, at most"
            " five.\n"
            " only the paths, nothing about the files behind them: a file deleted or moved since"
            " is still listed, and opening it gets the answer `read_script` gives. The paths"
            " answered are put into `ChosenPaths` (`remember_chosen_file`, its owner), so a"
            " script opened in an earlier run can be opened again from the list. A path is the"
            " person's own data, so none is logged.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be read."},
    {.name = "read_open_nodes",
     .args = {{"projectId", "project_id", "ProjectId"}, {"connectionId", "connection_id", "ConnectionId"}},
     .result = "list<ObjectPath>",
     .services = {S::Store},
     .grant = G::Main,
     .doc = " list of `ObjectPath`: the branches of the connection's object tree that were"
            " open.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be read."},
    {.name = "write_open_nodes",
     .args = {{"projectId", "project_id", "ProjectId"},
              {"connectionId", "connection_id", "ConnectionId"},
              {"paths", "paths", "list<ObjectPath>"}},
     .result = "()",
     .services = {S::Store},
     .grant = G::Main,
     .doc = " nothing.\n"
            " the whole list on every write, as with `write_bookmarks`: the branches as that"
            " window last drew them, so the window that writes last replaces the list whole.\n\n"
            " # Errors\n\n"
            " the list cannot be written down, or the local database cannot be written."},
    {.name = "statement_parameters",
     .sync = true,
     .args = {{"sql", "sql", "text"}, {"kind", "kind", "optional<DbKind>"}},
     .result = "list<text>",
     .grant = G::Main,
     .device = {D::TextTools, "Statement"},
     .doc = " list of text: the names of the parameters the statement asks for, in the order in"
            " which each name is first written. With `kind`, the statement is read in that"
            " kind's language: a kind without a SQL grammar (Redis, MongoDB) asks for none, and"
            " the data lines of a PostgreSQL COPY ... FROM STDIN are data; without it, the"
            " statement is read as SQL.\n"
            " synchronous, unlike `statement_at` beside it: that command runs the full SQL"
            " parser, measured at 24.7 ms on a 420 KB buffer, and so hands its work to the"
            " blocking pool, while this one walks the same bytes once without allocating. It"
            " follows the shape of `app_info`. One of the eighteen operations a paired machine"
            " may ask for.\n\n"
            " # Errors\n\n"
            " never fails. The answer has the value-or-`AppError` shape all the same, because"
            " the boundary is generated, and a command that cannot fail is still called through"
            " the same fallible client."},
    {.name = "bind_statement",
     .sync = true,
     .args = {{"kind", "kind", "DbKind"},
              {"sql", "sql", "text"},
              {"values", "values", "list<pair<text,optional<text>>>"}},
     .result = "text",
     .grant = G::Main,
     .device = {D::TextTools, "Binding"},
     .doc = " text: the statement with the answers written into it, each quoted the way the"
            " named server reads it.\n"
            " the quoting is done by the program and not by the interface, and that is the"
            " reason the command exists: quoting is a property of the server, and a rule kept in"
            " the interface would be a second one to keep in step with the four drivers that"
            " already quote a literal. One of the eighteen operations a paired machine may ask"
            " for.\n\n"
            " # Errors\n\n"
            " never fails, for the reason given at `statement_parameters`."},
    {.name = "pick_open_path",
     .result = "optional<text>",
     .services = {S::Chosen, S::Window},
     .grant = G::Both,
     .doc = " optional text: the picked path; none when the person cancels.\n"
            " shows the open dialog over the window that asked.\n\n"
            " # Errors\n\n"
            " fails if the picked path cannot be read back as a name (text)."},
    {.name = "pick_save_path",
     .args = {{"suggested", "suggested", "text"}, {"filters", "filters", "list<SaveFilter>"}},
     .result = "optional<text>",
     .services = {S::Chosen, S::Window},
     .grant = G::Both,
     .doc = " optional text: the chosen path; none when the person cancels.\n"
            " shows the save dialog over the window that asked, proposing `suggested` under"
            " `filters`.\n\n"
            " # Errors\n\n"
            " fails if the picked path cannot be read back as a name (text)."},
    {.name = "read_script",
     .args = {{"path", "path", "text"}},
     .result = "ScriptText",
     .services = {S::Store, S::Chosen},
     .grant = G::Main,
     .doc = " `ScriptText`: the file as text the editor can hold, with the two facts needed to"
            " write it back the way it came (whether it carried a byte-order mark, and its line"
            " endings).\n"
            " the local store takes part only to remember the path among the recent scripts, and"
            " only once the file has been read. The recent-scripts menu is five files that were"
            " really there; recording before the read would put a path nobody can open into it."
            " A failure to write that row is not a failure to open the file: the text is"
            " answered all the same.\n\n"
            " # Errors\n\n"
            " fails when the path does not pass the path check, when the file is larger than the"
            " program edits (`MOST_BYTES`, 8 MiB), when it cannot be read, or when it is not"
            " UTF-8. No error message carries the path."},
    {.name = "read_scripts_beside",
     .args = {{"path", "path", "text"}},
     .result = "ScriptsBeside",
     .services = {S::Chosen},
     .grant = G::Main,
     .doc = " `ScriptsBeside`: every `.sql` file in that file's folder, those that could be read"
            " and, by name, those that could not.\n"
            " the folder is the parent of `path`, so the command needs no picker, no setting and"
            " no new permission; it applies the same two guards as `read_script` (`checked_path`"
            " and `MOST_BYTES`). It exists so that a rename can say where else a name is"
            " written. A file that cannot be read (not UTF-8, or larger than the program edits)"
            " is named in the answer rather than dropped: `read_script` would refuse it too, and"
            " a person can open it to see that refusal, whereas a shorter list of usages with"
            " nothing on screen saying so must not happen.\n\n"
            " # Errors\n\n"
            " fails when the path does not pass the path check, when the folder cannot be"
            " listed, and when it holds more than `MOST_SCRIPTS` (200) scripts, which is refused"
            " rather than answered with the first two hundred. No error message carries the path."},
    {.name = "write_script",
     .args = {{"path", "path", "text"},
              {"text", "text", "text"},
              {"bom", "bom", "bool"},
              {"endings", "endings", "Endings"}},
     .result = "()",
     .services = {S::Store, S::Chosen},
     .grant = G::Main,
     .doc = " nothing.\n"
            " writes the editor's text back with the mark and the endings the file arrived with."
            " The two facts come from the caller because they came from the file: decoding"
            " answered them when the file was opened, and a save that worked them out again from"
            " the edited text would put back what the editing did rather than what the file was."
            " The path is remembered among the recent scripts after the file was written, for"
            " `read_script`'s reason and with its rule: a file somebody saved is one they are"
            " working in, and a row that failed to write is not a save that failed.\n\n"
            " # Errors\n\n"
            " fails when the path does not pass the path check or the file cannot be written. No"
            " error message carries the path."},
    {.name = "preview_load",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"path", "path", "ObjectPath"},
              {"file", "file", "text"},
              {"dialect", "dialect", "optional<Dialect>"}},
     .result = "LoadPreview",
     .services = {S::Catalog, S::Chosen},
     .grant = G::Main,
     .doc = " `LoadPreview`: the file, the table and every reason the two do not fit.\n"
            " answers all of that before anything is written.\n\n"
            " # Errors\n\n"
            " fails when the file's path does not pass the path check, when the file cannot be"
            " read or is not text, or when the table's columns cannot be read."},
    {.name = "load_refusals",
     .sync = true,
     .args = {{"sheet", "sheet", "Sheet"}, {"table", "table", "list<ColumnShape>"}, {"mapping", "mapping", "Mapping"}},
     .result = "list<Refusal>",
     .bare = true,
     .grant = G::Main,
     .doc = " list of `Refusal`, not wrapped: this entry's result has no error branch.\n"
            " every reason a file and a table do not fit, for a mapping somebody has edited."
            " `preview_load` answers these once, for the mapping it guessed; the window then"
            " lets a person change which file column fills which table column, and refusals"
            " carried in the preview stood still meanwhile (measured in the running window: a"
            " mapping corrected by hand kept a refusal already answered and the button stayed"
            " disabled, and a mapping broken by hand grew none, so the first word of it came"
            " from the server after the press). The command reaches no session and reads no"
            " file, which is what lets the window ask it on every change: the sheet and the"
            " table are already in the preview the caller was handed, so the command applies the"
            " refusal rules (`refusals`) to what the caller already holds, and the rules stay in"
            " one place; writing them again in the interface is how two answers to one question"
            " start to differ. Synchronous for `sample_rows`' reason: it awaits nothing, and an"
            " asynchronous command would claim work it does not do.\n\n"
            " # Errors\n\n"
            " none; the doc text has no errors section."},
    {.name = "load_rows",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"requestId", "request_id", "RequestId"},
              {"ask", "ask", "LoadRequest"},
              {"onProgress", "on_progress", "channel<LoadProgress>"}},
     .result = "LoadOutcome",
     .services = {S::Sessions, S::Catalog, S::Chosen},
     .grant = G::Main,
     .doc = " `LoadOutcome`: what the finished load did.\n"
            " the rows go into the table all or nothing. The file is read again rather than"
            " carried over from the preview: a preview holds fifty rows, and a person may have"
            " edited the file between looking at it and pressing.\n\n"
            " # Errors\n\n"
            " fails when the file's path does not pass the path check, the file cannot be read"
            " or is not text, the mapping does not fit the table, or the server refuses a batch."
            " Nothing is written in any of those cases."},
    {.name = "copy_relation",
     .args = {{"requestId", "request_id", "RequestId"},
              {"ask", "ask", "CopyRequest"},
              {"onProgress", "on_progress", "channel<CopyProgress>"}},
     .result = "CopyReport",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " `CopyReport`: what the copy did.\n"
            " one relation's rows into another.\n\n"
            " # Errors\n\n"
            " fails if either session is unknown, if the source cannot report a relation or the"
            " target cannot take rows, if either path names anything but one relation, if the"
            " two share no column, if the source holds more than a copy can keep in memory, or"
            " if a server refuses. The target is untouched in every one of those cases."},
    {.name = "sample_rows",
     .sync = true,
     .args = {{"spec", "spec", "GenerateSpec"}},
     .result = "list<list<optional<text>>>",
     .grant = G::Main,
     .doc = " list of rows, each a list of optional text (one cell per rule, each text or"
            " none).\n"
            " ten rows, for a person to look at before writing a hundred thousand. They are the"
            " first ten of the load and not ten of their own: generation seeds once and draws in"
            " order, so a ten-row run is a prefix of a longer run with the same seed, which is"
            " why the sample is the same function as the load rather than a second one that"
            " would drift. Synchronous, and not by oversight: the command awaits nothing, and"
            " making it asynchronous to satisfy a lint would claim work it does not do.\n\n"
            " # Errors\n\n"
            " fails on a bound that is not a whole number, which is a form half filled in; it is"
            " the same refusal the load itself would give, arriving before the press instead of"
            " after it."},
    {.name = "generate_rows",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"requestId", "request_id", "RequestId"},
              {"path", "path", "ObjectPath"},
              {"columns", "columns", "list<text>"},
              {"spec", "spec", "GenerateSpec"},
              {"onProgress", "on_progress", "channel<LoadProgress>"}},
     .result = "LoadOutcome",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " `LoadOutcome`: what the finished load did.\n"
            " the rows are generated and loaded.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if the driver does not answer the duty `Load`"
            " (`Duty`), if the spec does not carry one rule per column, if more rows were asked"
            " for than one press may write (1,000,000), or if the server refuses a batch."
            " Nothing is written in any of those cases: the load is one transaction."},
    {.name = "script_state",
     .args = {{"path", "path", "text"}},
     .result = "ScriptVcs",
     .services = {S::Store, S::Chosen},
     .grant = G::Main,
     .doc = " `ScriptVcs`: what the version-control mark draws: the file's state, or the reason"
            " there is none, or neither when the file does not differ from the last commit.\n"
            " what git says about this file.\n\n"
            " # Errors\n\n"
            " fails only where the path does not pass the path check (relative, or a folder)."
            " Everything git itself refuses arrives in the answer as a reason (`absent`),"
            " because a reason shown before the press is not a failure."},
    {.name = "script_diff",
     .args = {{"path", "path", "text"}},
     .result = "text",
     .services = {S::Store, S::Chosen},
     .grant = G::Main,
     .doc = " text: the unified diff of what a commit of this file takes against the last commit: a"
            " file git does not track yet, and any file of a repository with no commit yet, whole as"
            " new.\n\n"
            " # Errors\n\n"
            " fails where the path does not pass the path check, and where there is no git or no"
            " repository. That is an error here although it is a reason in `script_state`,"
            " because a person only reaches this command after the mark has told them there is"
            " something to see."},
    {.name = "commit_script",
     .args = {{"path", "path", "text"}, {"message", "message", "text"}},
     .result = "()",
     .services = {S::Store, S::Chosen},
     .grant = G::Main,
     .doc = " nothing.\n"
            " stages this one file and commits it.\n\n"
            " # Errors\n\n"
            " fails where the path does not pass the path check, where the message is empty, and"
            " where git refuses (an unconfigured identity, a merge in progress, a hook that says"
            " no)."},
    {.name = "trust_repository",
     .args = {{"path", "path", "text"}},
     .result = "()",
     .services = {S::Store, S::Chosen},
     .grant = G::Main,
     .doc = " nothing.\n"
            " lets git run in the repository this file is in, from now on and across restarts."
            " It is the answer to the reason `Untrusted` and the only way that reason changes."
            " The consent is stored for the repository's folder, so every file in the repository"
            " can be read by git once a person has said so for one of them.\n\n"
            " # Errors\n\n"
            " fails where the path was not handed out by the program's dialogs or does not pass"
            " the path check, where the file is in no repository, and where the local database"
            " cannot be written."},
    {.name = "compose_filter",
     .sync = true,
     .args = {{"kind", "kind", "DbKind"}, {"rules", "rules", "list<FilterRule>"}},
     .result = "text",
     .grant = G::Main,
     .device = {D::TextTools, "Composing"},
     .doc = " text: the rows as one condition, quoted for this engine; the empty text where the"
            " program has no SQL dialect for the kind, and where there are no rows.\n"
            " one of the eighteen operations a paired machine may ask for. The command belongs"
            " with the commands that ask the SQL grammar rather than a server and take no"
            " service state (`split_script` and the others beside it); it is the fourth of them."
            " It is synchronous and does not use the blocking pool, unlike the three around it:"
            " those tokenize a buffer that can be 420 KB, measured at 24.7 ms, while this one"
            " formats a handful of strings and never parses (the parsing of what it writes"
            " happens later, on a statement somebody has committed with the filter). It answers"
            " the empty text and not none: the text lands in the interface's WHERE field, which"
            " already reads the empty text as no condition, and two spellings of nothing on one"
            " wire is one too many.\n\n"
            " # Errors\n\n"
            " never fails. A kind with no dialect and an empty list of rules both mean no"
            " condition, which is an answer rather than a failure."},
    {.name = "preview_ddl",
     .args = {{"sessionId", "session_id", "SessionId"}, {"change", "change", "DdlChange"}},
     .result = "list<text>",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " list of text: the statements this change would send, one per element.\n"
            " the text the change would send; nothing is executed.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if this driver changes no structure, or if this"
            " particular change is one the driver cannot make; the window draws that refusal"
            " where the text would have been."},
    {.name = "apply_ddl",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"requestId", "request_id", "RequestId"},
              {"change", "change", "DdlChange"}},
     .result = "DdlReport",
     .services = {S::Sessions, S::Catalog},
     .grant = G::Main,
     .doc = " `DdlReport`: what happened, and the one thing about it a person cannot read off"
            " the text.\n"
            " the same text as `preview_ddl`, executed on the session's working connection"
            " inside whatever transaction is open there, after which the catalogue node it"
            " changed is forgotten. It runs a request begun with `begin_query`, as a console"
            " statement does, and `cancel_query` stops it: while it waits for the connection it"
            " answers Cancelled at once with nothing sent, and while the server runs it (a lock"
            " another session holds, say) the server is asked to stop it. The stop waits a"
            " moment for the server's own answer: a change the server made in that moment"
            " answers with its report, never as cancelled; past it the change answers Cancelled"
            " and runs on on its connection, and `wait_stopped_statement` with the request says"
            " how it ended (the node is forgotten then if it went through). Closing the session"
            " ends a change still running on the server, so none lands afterwards.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if this driver changes no structure, if the"
            " connection is read-only, if the server refuses the change, if it was stopped"
            " (Cancelled), or if the session was closed while it waited for its connection."},
    {.name = "read_diagram",
     .args = {{"sessionId", "session_id", "SessionId"}, {"path", "path", "ObjectPath"}},
     .result = "Diagram",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " `Diagram`: the tables of the schema and the keys between them, as structure.\n"
            " the answer is completed before it is sent, so its `tables` is the whole list of"
            " boxes to draw: a key that points out of the schema gets a stub table at its far"
            " end rather than a line ending on nothing.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if this driver declares no relationships between"
            " tables, if the catalogue cannot be read, or if the schema holds more tables than"
            " one diagram may carry (200)."},
    {.name = "export_diagram",
     .args = {{"file", "file", "text"}, {"svg", "svg", "text"}},
     .result = "()",
     .services = {S::Chosen},
     .grant = G::Both,
     .doc = " nothing.\n"
            " writes the picture on screen to a file."},
    {.name = "compare_schemas",
     .args = {{"leftSession", "left_session", "SessionId"},
              {"leftPath", "left_path", "ObjectPath"},
              {"rightSession", "right_session", "SessionId"},
              {"rightPath", "right_path", "ObjectPath"}},
     .result = "list<Difference>",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " list of `Difference`: everything that differs between the two schemas.\n"
            " the two sides are read concurrently: they are usually two connections with nothing"
            " to serialise, and read in sequence a comparison of two large schemas would cost"
            " the sum of the two reads rather than the longer one. Two sides in one session are"
            " allowed and need no special case (one schema against another in the same database"
            " is a comparison a person wants); the two reads then queue on that session's own"
            " metadata connection rather than racing on it.\n\n"
            " # Errors\n\n"
            " fails if either session is unknown, if either driver reads no snapshot, if either"
            " catalogue cannot be read, or if the two schemas differ in more places than one"
            " answer carries (5,000)."},
    {.name = "compare_script",
     .args = {{"leftSession", "left_session", "SessionId"},
              {"leftPath", "left_path", "ObjectPath"},
              {"rightSession", "right_session", "SessionId"},
              {"rightPath", "right_path", "ObjectPath"}},
     .result = "CompareScript",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " `CompareScript`: the statements that would make the right schema look like the"
            " left, and the differences that have no statement."},
    {.name = "compare_relation_rows",
     .args = {{"requestId", "request_id", "RequestId"},
              {"leftSession", "left_session", "SessionId"},
              {"leftPath", "left_path", "ObjectPath"},
              {"rightSession", "right_session", "SessionId"},
              {"rightPath", "right_path", "ObjectPath"}},
     .result = "list<RowDifference>",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " list of `RowDifference`: what differs between the rows of the two relations.\n\n"
            " # Errors\n\n"
            " fails if either session is unknown, if either driver cannot read a relation's"
            " rows, if either path names anything but one relation, if the left relation has no"
            " key the server will name, if either side holds more than a comparison can keep in"
            " memory, if the two cannot be compared at all, or if they differ in more places"
            " than one answer carries (5,000)."},
    {.name = "get_open_project",
     .result = "optional<ProjectId>",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " optional `ProjectId`: the project the windows have open, or none.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be read."},
    {.name = "set_open_project",
     .args = {{"projectId", "project_id", "ProjectId"}},
     .result = "()",
     .services = {S::App, S::Store},
     .grant = G::Both,
     .doc = " nothing.\n"
            " writes the row and then tells every window, in that order and for `save_settings`'"
            " reason: an announcement ahead of the write would move windows to a project the"
            " database went on to refuse, and the next start would disagree with all of them. A"
            " failed announcement is reported rather than swallowed, as `save_settings` does:"
            " the row is in the store either way, so the switch survives a restart, and what the"
            " failure reports is that the other windows were not told, which is what the"
            " announcement exists to fix and the one thing nothing on screen could otherwise"
            " show.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be written, or if the windows could not be told."},
    {.name = "list_connections",
     .result = "list<ConnectionConfig>",
     .services = {S::Store},
     .grant = G::Both,
     .device = {D::Sessions},
     .machine_window = M::Asked,
     .doc = " list of `ConnectionConfig`: every saved connection.\n"
            " one of the eighteen operations a paired machine may ask for.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be read."},
    {.name = "save_connection",
     .args = {{"draft", "draft", "ConnectionDraft"}, {"secrets", "secrets", "DraftSecrets"}},
     .result = "ConnectionConfig",
     .services = {S::App, S::Window, S::Store, S::Vault, S::Chosen},
     .grant = G::Both,
     .machine_window = M::Refused,
     .carries_secrets = true,
     .doc = " `ConnectionConfig`: the configuration as stored.\n"
            " the three secrets go under three logical keys, not one. Through this command the"
            " key file's passphrase and the jump host's password get a writer; `open_session`"
            " reads them under their own keys, and without a writer a tunnel authenticating by"
            " either could not be created, however good the form. The order is fixed: the"
            " connection row is written first, then the secrets, then every window is told"
            " (\"connections-changed\"). A window told before the write could draw a connection"
            " that the local database then refuses; a window told before the secrets would be"
            " told about a row for which the person is about to see a refusal.\n\n"
            " # Errors\n\n"
            " fails if a file database's path was neither typed in the connections window nor"
            " handed out by this application; if the configuration's shape is impossible for its"
            " kind; if the local database cannot be written; if the secret store rejects any of"
            " the three values; or if the windows could not be told."},
    {.name = "delete_connection",
     .args = {{"connectionId", "connection_id", "ConnectionId"}},
     .result = "()",
     .services = {S::App, S::Store, S::Secrets, S::Sessions, S::Catalog},
     .grant = G::Both,
     .machine_window = M::Refused,
     .doc = " nothing.\n"
            " the connection's open sessions are closed first, the same rule that"
            " `delete_broker` follows for its broker client: a session left open on an erased"
            " row would go on naming it in the window strip and taking statements, with no row"
            " in any tree from which to disconnect it. Then its secrets and its row are deleted,"
            " and the row that is gone is announced to every window (\"connections-changed\","
            " and \"sessions-changed\" for the sessions that closed), so that no other window"
            " keeps the connection in its list and opens a session against a row that nothing"
            " could save again.\n\n"
            " # Errors\n\n"
            " fails if the secret store or the local database rejects the delete, or if the"
            " windows could not be told."},
    {.name = "key_needs_passphrase",
     .args = {{"path", "path", "text"}},
     .result = "bool",
     .grant = G::Both,
     .doc = " boolean: true when the key file is encrypted and so needs a passphrase.\n"
            " asked before anybody is asked for a passphrase, so that a form never asks for"
            " something the key does not want. The answer comes from trying to open the key file"
            " without a passphrase, a check measured at 0.0737 ms; fully loading the key would"
            " answer the same question in 293 ms and would need a phrase to try. The path is the"
            " person's own data: it is read here and never logged, and the error this command"
            " answers with carries no path either.\n\n"
            " # Errors\n\n"
            " fails if the file cannot be read or is not a private key at all. That is why the"
            " answer can fail instead of being a bare boolean: that the file is not a key has to"
            " reach the person, and false would send them looking for a passphrase box that is"
            " never shown."},
    {.name = "create_database",
     .args = {{"path", "path", "text"}},
     .result = "()",
     .services = {S::Chosen, S::Sessions},
     .grant = G::Main,
     .doc = " nothing.\n"
            " the one command that makes a database rather than opening one. The SQLite driver"
            " opens its files without the create flag, so a connection pointed at a path where"
            " nothing exists is refused; naming a file that does not exist yet and calling this"
            " command is how a person gets a new database. It writes no connection: the"
            " interface creates the file and then saves a connection to it through"
            " `save_connection`, the only writer of a connection row, so there is one single"
            " place that decides what a file connection looks like. The path is the person's own"
            " data: it is never logged, and no refusal carries it.\n\n"
            " # Errors\n\n"
            " fails if anything already exists at the path (an existing database is never"
            " overwritten) or if the file cannot be created there."},
    {.name = "secret_store_info",
     .result = "SecretStoreInfo",
     .services = {S::Secrets},
     .grant = G::Both,
     .doc = " `SecretStoreInfo`: which store protects the secrets, and its state.\n\n"
            " # Errors\n\n"
            " never fails; the answer still has the value-or-error shape, so that every command"
            " answers in one shape."},
    {.name = "unlock_secrets",
     .args = {{"master", "master", "text"}, {"again", "again", "optional<text>"}},
     .result = "SecretStoreInfo",
     .services = {S::Secrets},
     .grant = G::Both,
     .carries_secrets = true,
     .doc = " `SecretStoreInfo`: the store's state after unlocking.\n\n"
            " # Errors\n\n"
            " fails on a wrong master password or a damaged secret file, and refuses to make a"
            " vault where there is none yet unless `again` repeats the master password, so that"
            " a mistyped first password cannot lock every secret away."},
    {.name = "lock_secrets",
     .result = "SecretStoreInfo",
     .services = {S::Secrets},
     .grant = G::Child,
     .doc = " `SecretStoreInfo`: what the secret store's handle says about itself after the"
            " command, so that the window draws the real state instead of assuming the press"
            " took effect.\n"
            " shuts the vault at once without closing any window: what a person walking away"
            " from the desk wants and the idle re-lock (`secretsRelockMinutes`) cannot give,"
            " since its shortest interval is still a wait. A platform store (the operating"
            " system's credential store) is left unchanged, and the answer says so: nothing"
            " could unlock it again, because the master-password box derives the key of a file"
            " vault only, so locking it would leave its passwords out of reach until the program"
            " restarts. The secret store's handle makes that decision: it locks only a store"
            " that is the encrypted file.\n\n"
            " # Errors\n\n"
            " never fails; the answer has the value-or-error shape all the same."},
    {.name = "held_secrets",
     .result = "list<HeldSecret>",
     .services = {S::Store, S::Secrets},
     .grant = G::Child,
     .doc = " list of `HeldSecret`: for every slot of every saved connection and broker, whether"
            " a secret is held under it.\n"
            " every key is asked for by name and answered with whether there is one; no value"
            " crosses this command, let alone the wire. Every slot is listed, not only those the"
            " row's present shape uses: a secret that the shape cannot use (a jump host's"
            " password behind a connection that stopped tunnelling) is the one most worth"
            " showing, since nothing would ever ask for it again and this page is where it can"
            " be seen and removed. Such secrets are erased on the connection's next save, so"
            " what remains is what nobody has saved since. Both tables are covered, connections"
            " and brokers, because their keys are made from the same names: a broker's own"
            " credential lives under \"conn:{uuid}\" and its schema registry's password under"
            " the fourth key. One store read per slot: on the platform store each is a system"
            " call, on the file vault a map lookup behind one lock; the page costs four reads"
            " per row and is asked for once, when it opens.\n\n"
            " # Errors\n\n"
            " fails if the local database cannot be read or if the secret store refuses a read."
            " A locked file vault is the ordinary case of the second, and the page says so"
            " instead of showing an empty list."},
    {.name = "forget_secret",
     .args = {{"connectionId", "connection_id", "ConnectionId"}, {"slot", "slot", "SecretSlot"}},
     .result = "()",
     .services = {S::Secrets},
     .grant = G::Child,
     .doc = " nothing.\n"
            " one secret is forgotten and nothing else is touched. The row stays; a connection"
            " without its password asks for one at the next open. This is the one request in"
            " which the caller names a key.\n\n"
            " # Errors\n\n"
            " fails if the secret store refuses the delete."},
    {.name = "open_session",
     .args = {{"connectionId", "connection_id", "ConnectionId"}, {"given", "given", "optional<GivenPassword>"}},
     .result = "SessionInfo",
     .services = {S::Store, S::Secrets, S::Sessions},
     .grant = G::Both,
     .device = {D::Sessions, "Opening"},
     .machine_window = M::Asked,
     .carries_secrets = true,
     .doc = " `SessionInfo`: the new session as the interface draws it.\n"
            " `given` is absent on every ordinary connect and present only on the second"
            " attempt: the first attempt fails with the `AppError` variant `PasswordNeeded`, the"
            " interface asks the person, and the answer comes back in `given`. Nothing else in"
            " the program sends a `GivenPassword`; it belongs to one attempt at one connection"
            " and has no form in which it could be written against a connection row. One of the"
            " eighteen operations a paired machine may ask for.\n\n"
            " # Errors\n\n"
            " fails if the connection is unknown, its password cannot be read, or the server"
            " refuses. A server that asks for a password that nothing could supply fails with"
            " `PasswordNeeded`, which is a question to the person and not a fault."},
    {.name = "close_session",
     .args = {{"sessionId", "session_id", "SessionId"}},
     .result = "()",
     .services = {S::Sessions, S::Catalog},
     .grant = G::Both,
     .device = {D::Sessions, "OfSession"},
     .machine_window = M::Asked,
     .doc = " nothing.\n"
            " one of the eighteen operations a paired machine may ask for.\n\n"
            " # Errors\n\n"
            " fails only if the lock of the session registry or of the catalogue cache is"
            " poisoned (a task panicked while holding it). Closing a session that is already"
            " gone is no failure."},
    {.name = "set_commit_mode",
     .sync = true,
     .args = {{"sessionId", "session_id", "SessionId"}, {"mode", "mode", "CommitMode"}},
     .result = "SessionInfo",
     .services = {S::Sessions},
     .grant = G::Both,
     .doc = " `SessionInfo`: the session with its new mode.\n"
            " decides which way a statement lands on this session. A production connection opens"
            " in manual mode and any other, by default, in auto; this command moves one session"
            " either way, since a person has a reason for both (a restored copy of production is"
            " flagged production and needs no confirming; a `delete` on a plain connection wants"
            " a way back). It changes the session and not the connection: what is saved about a"
            " connection decides only what a session opens in, and this command writes nothing"
            " to the local database.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown or the registry is poisoned."},
    {.name = "list_sessions",
     .result = "list<SessionInfo>",
     .services = {S::Sessions},
     .grant = G::Both,
     .device = {D::Sessions},
     .machine_window = M::Asked,
     .doc = " list of `SessionInfo`: every open session.\n"
            " one of the eighteen operations a paired machine may ask for.\n\n"
            " # Errors\n\n"
            " fails only if the registry is poisoned."},
    {.name = "test_connection",
     .args = {{"draft", "draft", "ConnectionDraft"}, {"secrets", "secrets", "DraftSecrets"}},
     .result = "()",
     .services = {S::Window, S::Sessions, S::Chosen},
     .grant = G::Child,
     .carries_secrets = true,
     .doc = " nothing; success means the connection could be made.\n"
            " tries the values in a form without saving them. It cannot go through"
            " `open_session`, which reads the connection out of the local database by its id: an"
            " unsaved draft has no row there, and saving one to make the button work would write"
            " a row and three secrets that nobody asked to keep. The typed values arrive in this"
            " request, the draft is turned into a configuration in memory and handed to the"
            " driver's probe, and everything is dropped when the command returns; nothing else"
            " touches them. The handler's parameters guarantee this: it takes no `SecretsHandle`"
            " and no `Store`, so there is no secret store it could write to and no row it could"
            " write. A draft without an id is given a fresh UUID in memory, and that id reaches"
            " nothing."},
    {.name = "confirm_host_key",
     .args = {{"connectionId", "connection_id", "ConnectionId"},
              {"fingerprint", "fingerprint", "text"},
              {"algorithm", "algorithm", "text"}},
     .result = "()",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " nothing.\n"
            " records in the local database that the person agreed to this fingerprint for this"
            " connection. It grants no access: the next `open_session` compares the key that the"
            " server presents with what was recorded here, so confirming the wrong fingerprint"
            " simply fails again. The interface has no way to make a key trusted: the verdict"
            " (`HostKeyVerdict`, whose `Trusted` the interface can never set) is computed by the"
            " program from the pin and the known-hosts file, and a `Changed` or `Downgraded` key"
            " is refused before anything is asked. The interface can only offer to pin the key"
            " it was shown.\n\n"
            " # Errors\n\n"
            " fails if the fingerprint is not of the shape that SSH produces, if the algorithm"
            " is empty, or if the connection is not in the local database."},
    {.name = "confirm_exit",
     .result = "()",
     .services = {S::Gate},
     .grant = G::Both,
     .doc = " nothing.\n"
            " the person has read the exit question and chosen to leave anyway. The command"
            " closes nothing and exits nothing itself: it opens a gate, and the exit task that"
            " has waited on that gate since start-up closes every session and ends the program."
            " The gate exists because the main window's close request is answered synchronously"
            " (that is where the close is held back) while saying goodbye to every session is"
            " asynchronous; it also keeps this command free of the application handle. What is"
            " held back is the close of the main window, never the exit itself: by the time an"
            " exit is requested, the last window's webview is gone and a question would have"
            " nothing to draw itself on. The command answers before the closing has finished:"
            " the webview is about to be destroyed, so a promise that awaited the end would"
            " resolve into nothing, and the sentence the person needed was on screen before they"
            " pressed. Every window asks the question, a child window too (it stands above the"
            " main window and would hide the main window's question), so every window may give"
            " this answer. Before it opens the gate it removes the consoles' recovery copies"
            " (`keep_console_copy`): the person chose to leave without that work, so none of it"
            " comes back at the next start.\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "mark_unsaved",
     .args = {{"count", "count", "u32"}},
     .result = "()",
     .services = {S::Held},
     .grant = G::Main,
     .doc = " nothing.\n"
            " the program's native side cannot see an unsaved document: a script open in the"
            " editor is text in the editor and a path in the interface's state, and neither"
            " crosses the command boundary until somebody saves. Without this count the exit"
            " guard, which asks each session about its open transaction, would find nothing at"
            " risk for a window holding an hour of work, and the exit question would never be"
            " asked. The window sends the count when it changes and not on every keystroke: the"
            " interface compares before it calls, since a command per character would cost a"
            " call across the boundary per character.\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "unsaved_elsewhere",
     .result = "u32",
     .services = {S::Held},
     .grant = G::Both,
     .doc = " u32: the unsaved documents the other pages of this program reported last.\n"
            " the exit question is shown on every page, and a page that holds nothing itself"
            " reads here that another one does, so that it names the work at risk instead of"
            " asking about nothing.\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "keep_console_copy",
     .args = {{"page", "page", "text"},
              {"projectId", "project_id", "ProjectId"},
              {"path", "path", "optional<text>"},
              {"text", "text", "optional<text>"},
              {"savedDigest", "saved_digest", "optional<text>"}},
     .result = "()",
     .services = {S::Held},
     .grant = G::Main,
     .doc = " nothing.\n"
            " keeps the recovery copy of a page's console: its text that is in no file or differs"
            " from its file, written whole under the data folder (a temporary file renamed over"
            " the copy), so that an end nobody chose (a signal, a crash, the machine's power)"
            " loses no more than the last moments. `text` none removes the page's copy: the"
            " text was saved or thrown away. `savedDigest` is the page's digest of what the file held"
            " when the console last read or saved it (at most 128 characters), so that a file"
            " changed since is known as such when the copy comes back. The copy is never logged. The page sends it a"
            " moment after an edit, and at once when the program asks for it before it ends.\n\n"
            " # Errors\n\n"
            " fails if the page key is not 1 to 64 letters, digits and dashes, if the digest is"
            " longer than 128 characters, if another page"
            " holds that console, or if the copy cannot be written."},
    {.name = "take_console_copy",
     .args = {{"projectId", "project_id", "ProjectId"}},
     .result = "optional<TakenConsoleCopy>",
     .services = {S::Held},
     .grant = G::Main,
     .doc = " optional `TakenConsoleCopy`: a recovery copy no open page holds, of this project when"
            " there is one; it is the calling page's from then on, so two pages never take the"
            " same console. None when no copy is left. `left` says whether the program ended since"
            " the copy was kept (an earlier run kept it) or only the window that held it closed (a"
            " page of this run wrote or took it), so that the page says what happened.\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "begin_query",
     .args = {{"sessionId", "session_id", "SessionId"}},
     .result = "RequestId",
     .services = {S::Sessions},
     .grant = G::Main,
     .device = {D::Queries, "OfSession"},
     .machine_window = M::Asked,
     .doc = " `RequestId`: the id of the request about to run.\n"
            " mints the id before the statement starts, because the cancel button has to work"
            " before the first chunk arrives; it also closes whatever was still running on that"
            " session. One of the eighteen operations a paired machine may ask for.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown."},
    {.name = "execute_query",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"requestId", "request_id", "RequestId"},
              {"sql", "sql", "text"},
              {"wanted", "wanted", "RowsWanted"},
              {"onChunk", "on_chunk", "channel<ResultChunk>"}},
     .result = "QueryOutcome",
     .services = {S::Store, S::Sessions},
     .grant = G::Main,
     .doc = " `QueryOutcome`: how the statement ended."},
    {.name = "read_rows",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"requestId", "request_id", "RequestId"},
              {"sql", "sql", "text"},
              {"wanted", "wanted", "RowsWanted"}},
     .result = "Reading",
     .services = {S::Store, S::Sessions},
     .grant = G::NoWindow,
     .device = {D::Queries, "Running"},
     .machine_window = M::Asked,
     .doc = " `Reading`: the chunks and the outcome of one reading, answered whole.\n"
            " one reading answered whole instead of sent a chunk at a time. `execute_query` is"
            " the window's own path and cannot be anyone else's: its channel belongs to a window"
            " and can only be made inside that window's own call. This command is the answer for"
            " a caller that answers a request with one answer, such as the sharing server"
            " serving a paired machine. The registry, the statement and the fetch limits are the"
            " same as for `execute_query`; only where the chunks go differs. The chunks come in"
            " the order in which they were produced, the first carrying the columns and every"
            " later one rows against those columns, and a caller hands them on in that order,"
            " which makes a remote grid the same grid. One of the eighteen operations a paired"
            " machine may ask for.\n\n"
            " # Errors\n\n"
            " fails for every reason that `execute_query` fails: the statement is refused, the"
            " session is unknown, or a clause cannot be read."},
    {.name = "execute_node",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"requestId", "request_id", "RequestId"},
              {"path", "path", "ObjectPath"},
              {"onChunk", "on_chunk", "channel<ResultChunk>"}},
     .result = "QueryOutcome",
     .services = {S::Store, S::Sessions},
     .grant = G::Main,
     .doc = " `QueryOutcome`: how the reading ended.\n"
            " the rows of one node of the object tree, in the same result surface in which a"
            " statement's rows land. It is a command of its own, not a `path` beside the `sql`"
            " of `execute_query`: a relation has a name and selecting from it is a statement,"
            " but a Redis key has no name a statement can take and no way to carry which of"
            " sixteen databases it lives in; one command with two optional arguments of which"
            " exactly one may be filled would leave the interface free to send neither or both."
            " Everything below the request is shared with `execute_query`: the registry of begun"
            " requests, the fetch limit derived from the settings, the channel, the"
            " acknowledgements and the cancel signal, so a key opened from the tree is as"
            " cancellable and as bounded as a statement somebody typed.\n\n"
            " # Errors\n\n"
            " fails if the node cannot be read, if the request is cancelled, or if the interface"
            " stops acknowledging chunks. A driver whose objects all have names refuses the"
            " request outright; that is its answer and not a fault, and the interface never"
            " offers this command on such a connection."},
    {.name = "count_rows",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"requestId", "request_id", "RequestId"},
              {"sql", "sql", "text"},
              {"filter", "filter", "optional<text>"}},
     .result = "optional<text>",
     .services = {S::Sessions},
     .grant = G::Both,
     .device = {D::Queries, "Counting"},
     .machine_window = M::Asked,
     .doc = " optional text: the number of rows, counted by the server, as decimal text, because"
            " a count can be larger than a JSON number carries exactly and it is only ever"
            " printed. Absent (null) for a reading that cannot be counted this way, which is no"
            " failure: `QueryOutcome`'s `countable` said so before the control was drawn.\n"
            " a command of its own, because it is the one number on this road that a person has"
            " to choose to pay for: measured on a live table of five million rows, 69 ms plain"
            " and 1147 ms under a condition, against 1.1 ms for the first page of the same"
            " table. Every page already tells how many rows arrived and whether more follow,"
            " which is a floor and never a lie; this command turns the floor into the number,"
            " and nothing asks for it until somebody does. `filter` is the `WHERE` field, so the"
            " number is of the rows it leaves; the `ORDER BY` field is not taken, since a count"
            " does not depend on the order of the rows. One of the eighteen operations a paired"
            " machine may ask for.\n\n"
            " # Errors\n\n"
            " fails if the request was never begun, if the server refuses the count, or if it is"
            " cancelled."},
    {.name = "explain_query",
     .args = {{"sessionId", "session_id", "SessionId"}, {"sql", "sql", "text"}, {"analyse", "analyse", "bool"}},
     .result = "QueryPlan",
     .services = {S::Sessions},
     .grant = G::Both,
     .doc = " `QueryPlan`: the plan as a tree.\n"
            " the plan of one statement without running it, unless `analyse` is set, and then"
            " the statement runs. `analyse` is not a hint, and this command does not soften it:"
            " with it an `UPDATE` updates and a `DELETE` deletes. Asking the person first"
            " belongs to the interface, which has the words for it, and it reuses the statement"
            " classifier's judgement for that: the classifier already tells an `EXPLAIN ANALYZE`"
            " from a plain `EXPLAIN` by the statement nested inside it.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if the driver has no planner to ask, or if the"
            " server refuses to plan the statement."},
    {.name = "ack_chunk",
     .args = {{"requestId", "request_id", "RequestId"}, {"seq", "seq", "u32"}},
     .result = "()",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " nothing.\n"
            " tells the request's result pump that the window has taken the chunk `seq`; the"
            " pump sends the next chunks only against such acknowledgements.\n\n"
            " # Errors\n\n"
            " fails only if the registry is poisoned; acknowledging a request that has finished"
            " is no failure."},
    {.name = "cancel_query",
     .args = {{"requestId", "request_id", "RequestId"}},
     .result = "()",
     .services = {S::Sessions},
     .grant = G::Main,
     .device = {D::Queries, "Stopping"},
     .machine_window = M::Asked,
     .doc = " nothing.\n"
            " signals the request's cancel signal. One of the eighteen operations a paired"
            " machine may ask for.\n\n"
            " # Errors\n\n"
            " fails only if the registry is poisoned; cancelling a request that has finished is"
            " no failure."},
    {.name = "wait_stopped_statement",
     .args = {{"sessionId", "session_id", "SessionId"}, {"requestId", "request_id", "optional<RequestId>"}},
     .result = "StoppedStatement",
     .services = {S::Sessions},
     .grant = G::Main,
     .machine_window = M::Refused,
     .doc = " `StoppedStatement`: what became of a statement stopped on this session: whether"
            " it ran on past its request's answer and, once it did, how it ended on the server"
            " (its rows and counts and whether that is committed, the server's refusal, its"
            " word that it stopped it after all, or its session given up).\n"
            " a stop waits a moment for the server's own answer, and the request answers with"
            " it: a statement that ran to its end is answered with its rows and counts, never"
            " as cancelled. A server that says nothing in that moment (it never took the"
            " cancel, or took it and ran on) keeps running the statement, the request is"
            " answered as cancelled, and the session's working connection stays that"
            " statement's until the server ends it. Meanwhile the next statement on the"
            " session waits behind it, so the window asks this to say so, and to offer the way"
            " out: closing the session gives the connection up at once and ends the"
            " statement's server session, where the kind can, which rolls back a transaction"
            " open on it. With `requestId` it speaks of that request's statement: answered"
            " once its end is read if it still runs, at once from what was kept if it already"
            " ended, and as not run on if it never did. A statement that ended while the cancel"
            " sent for it is still on its way to the server answers with `connectionWaits`;"
            " asked again, it answers once the connection no longer waits. Without"
            " `requestId` it answers once the working connection holds no stopped statement"
            " any more (its end read and its cancel delivered), with what became of the last"
            " one it held.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown or the registry is poisoned."},
    {.name = "statement_at",
     .args = {{"kind", "kind", "DbKind"}, {"sql", "sql", "text"}, {"caret", "caret", "u32"}},
     .result = "optional<CaretStatement>",
     .grant = G::Main,
     .device = {D::TextTools, "AtCaret"},
     .doc = " optional `CaretStatement`: the statement under the caret, with its class.\n"
            " one of the eighteen operations a paired machine may ask for.\n\n"
            " # Errors\n\n"
            " never fails; an absent answer means there is nothing to run under that caret."},
    {.name = "split_script",
     .args = {{"kind", "kind", "DbKind"}, {"sql", "sql", "text"}},
     .result = "list<CaretStatement>",
     .grant = G::Main,
     .device = {D::TextTools, "OfScript"},
     .doc = " list of `CaretStatement`: every statement of the buffer, in order, each with its"
            " own class.\n"
            " what \"run everything\" runs, and it runs them with one call each. Measured"
            " against a live server, `insert; select 1/0; insert` sent as one text ran as one"
            " implicit transaction and rolled back the first insert too, while the same three"
            " sent separately kept what succeeded; and a prepared statement refuses two"
            " statements outright. The class travels with each statement, so that the"
            " confirmation on a production connection is decided per statement and not once for"
            " the script. One of the eighteen operations a paired machine may ask for.\n\n"
            " # Errors\n\n"
            " never fails; an empty list means there is nothing in the buffer to run."},
    {.name = "format_sql",
     .args = {{"kind", "kind", "DbKind"}, {"sql", "sql", "text"}, {"keywordCase", "keyword_case", "KeywordCase"}},
     .result = "optional<text>",
     .grant = G::Main,
     .device = {D::TextTools, "Laying"},
     .doc = " optional text: the statement laid out; absent where the connection's language has"
            " no dialect to tokenize it with.\n"
            " the same tokenizer as `split_script` over the same buffer, and like it run on the"
            " blocking pool. A kind without a dialect gets an absent answer and never an error:"
            " a refusal is a state by which the interface greys the control, with the sentence"
            " shown before the press, where an error would be a dialog after it about something"
            " the program already knew it could not do. The keyword case is an argument and not"
            " a read of the settings, so that the command stays a function of what it was"
            " handed; the window already holds the setting, since it draws it. One of the"
            " eighteen operations a paired machine may ask for.\n\n"
            " # Errors\n\n"
            " fails only if the blocking task could not be joined."},
    {.name = "read_usages",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"path", "path", "ObjectPath"},
              {"column", "column", "optional<text>"}},
     .result = "list<Usage>",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " list of `Usage`: everything the server records as depending on the object, with"
            " the column where it records one.\n"
            " with `column` given, a dependency that the server recorded against the whole"
            " relation (PostgreSQL's `refobjsubid` 0, which names no column) is in the answer"
            " all the same: answering that nothing depends on that column would err in the wrong"
            " direction for a question asked before a rename.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if the driver records no dependencies, if the"
            " catalogue cannot be read, or if more depends on the object than one list may carry."},
    {.name = "read_type_members",
     .args = {{"sessionId", "session_id", "SessionId"}, {"path", "path", "ObjectPath"}},
     .result = "list<text>",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " list of text: an enumeration's labels or a composite type's fields, in the order"
            " in which the server keeps them.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if the driver has no types with members of their"
            " own, or if the catalogue cannot be read."},
    {.name = "read_sessions",
     .args = {{"sessionId", "session_id", "SessionId"}},
     .result = "list<ServerSession>",
     .services = {S::Sessions},
     .grant = G::Both,
     .doc = " list of `ServerSession`: everyone connected to the server that this session is on,"
            " with this connection's own rows marked.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if the driver reports no sessions, if the"
            " catalogue cannot be read, or if the server holds more connections than one list"
            " may carry."},
    {.name = "cancel_server_session",
     .args = {{"sessionId", "session_id", "SessionId"}, {"address", "address", "text"}},
     .result = "bool",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " boolean: true where the signal reached a session, false where there was no such"
            " session. Three of the six products that offer this answer neither for a session"
            " that has gone: they refuse its id in their own words. One product does not report"
            " the outcome at all.\n"
            " stops the statement that another session is running and leaves that session"
            " connected. It takes the row's ending address and never its displayed id: Oracle"
            " addresses a session by `sid,serial#` while its list shows the `sid` alone, and"
            " ending by the number on screen would end whoever took that slot after a"
            " disconnect. The address is opaque everywhere above the driver that wrote it.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if the driver has no such verb, if the address is"
            " not one this server would know, if it is this connection's own, or if the server"
            " refuses."},
    {.name = "end_server_session",
     .args = {{"sessionId", "session_id", "SessionId"}, {"address", "address", "text"}},
     .result = "bool",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " boolean, as for `cancel_server_session`.\n"
            " closes somebody else's connection. It is the more destructive of the pair and so a"
            " command of its own, not a flag on `cancel_server_session`: half the engines have"
            " one of the two verbs and not the other, and a control that greys must grey for the"
            " verb it stands for.\n\n"
            " # Errors\n\n"
            " fails for the same five reasons as `cancel_server_session`."},
    {.name = "list_brokers",
     .result = "list<StoredBroker>",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " list of `StoredBroker`: every stored broker, in the order in which the local store"
            " answers them.\n"
            " the broker counterpart of `list_connections`, kept as a command of its own because"
            " a broker has no `DbKind`, no database and no statement, so one list holding both"
            " kinds of row would be a union that every reader has to narrow first. A stored row"
            " that this build cannot represent (for example a RabbitMQ row read by a build"
            " without an AMQP client) is left out of the list, not reported as an error: nobody"
            " is shown a connection that nothing can open.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be read."},
    {.name = "save_broker",
     .args = {{"draft", "draft", "BrokerDraft"}, {"given", "given", "BrokerSecrets"}},
     .result = "StoredBroker",
     .services = {S::Store, S::Secrets},
     .grant = G::Both,
     .carries_secrets = true,
     .doc = " `StoredBroker`: the row as it was stored.\n"
            " `given` carries two of the four secret slots of a broker, the broker's own"
            " password and the schema registry's password; the two tunnel slots are not carried,"
            " because `BrokerDraft` has no tunnel. Three orders are fixed:"},
    {.name = "delete_broker",
     .args = {{"connectionId", "connection_id", "ConnectionId"}},
     .result = "()",
     .services = {S::Store, S::Secrets, S::Brokers},
     .grant = G::Both,
     .doc = " nothing.\n"
            " the broker counterpart of `delete_connection`. It closes the broker's open client"
            " first, and with it every feed on that client, and only then erases the row: a"
            " client left open on a row that no list shows would be a socket with no way back to"
            " it, and its feeds would go on delivering into panels whose connection the person"
            " has just removed.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be written."},
    {.name = "test_broker",
     .args = {{"draft", "draft", "BrokerDraft"}, {"given", "given", "BrokerSecrets"}},
     .result = "()",
     .services = {S::Store, S::Secrets, S::Brokers},
     .grant = G::Both,
     .carries_secrets = true,
     .doc = " nothing (success means the test passed).\n"
            " the broker counterpart of `test_connection`: nothing is registered, nothing is"
            " stored and nothing is left open. A bare TCP connection to one bootstrap node is"
            " not a test (it proves that a port answered, not that the cluster is reachable);"
            " the test is to connect and then ask the cluster for its metadata, which is what"
            " connecting a broker client already does within its connect time bound, so the test"
            " differs from `open_broker` only in what it refuses to keep afterwards. It takes"
            " the draft and not a stored identifier, because a person tests what is in the boxes"
            " before any row exists; the draft's `id` is read for one purpose only, finding a"
            " stored password, and both buttons of the form (test and save) send the same record"
            " shape. The password used is the one typed in the form, and failing that the one"
            " already stored for the row the draft names; a broker being created has no stored"
            " password.\n\n"
            " # Errors\n\n"
            " fails if the shape is impossible for the kind, if this build has no client for the"
            " kind, if the broker asks for a jump host, or with whatever the cluster answered."},
    {.name = "open_broker",
     .args = {{"connectionId", "connection_id", "ConnectionId"}},
     .result = "OpenBroker",
     .services = {S::Store, S::Secrets, S::Brokers},
     .grant = G::Both,
     .doc = " `OpenBroker`: the open client as the interface sees it.\n"
            " opens one client for a stored broker, or answers the client that is already open"
            " for it. Unlike `open_session` there is no `given` password and no prompt: the"
            " Kafka client of this build refuses, before it opens any socket, a connection that"
            " names a user (it has no authenticating path), so no second attempt exists for a"
            " typed password to come back on.\n\n"
            " # Errors\n\n"
            " fails if the broker is unknown, if this build has no client for its kind, if it"
            " asks for a jump host, or with whatever the cluster answered."},
    {.name = "close_broker",
     .args = {{"connectionId", "connection_id", "ConnectionId"}},
     .result = "()",
     .services = {S::Brokers},
     .grant = G::Both,
     .doc = " nothing.\n"
            " closes one client and every feed on it. Each of those feeds reports on its own"
            " channel that its connection went away, so that no panel keeps drawing a live feed"
            " over a broker that nothing is attached to.\n\n"
            " # Errors\n\n"
            " fails only if the registry of open broker connections is poisoned. Closing a"
            " broker that is not open is no failure."},
    {.name = "subscribe_feed",
     .args = {{"connectionId", "connection_id", "ConnectionId"},
              {"command", "command", "text"},
              {"onMessage", "on_message", "channel<FeedChunk>"}},
     .result = "SubscriptionId",
     .services = {S::Brokers},
     .grant = G::Both,
     .doc = " `SubscriptionId`: the new feed.\n"
            " opens one feed from one console line. The command takes the line itself, not a"
            " source and a position: a queue read takes messages away on RabbitMQ and is free on"
            " Kafka, and a line such as \"get\" with a source and \"--peek\" differs from the"
            " destructive \"get\" line by one visible word, which is also what the history"
            " stores and what one person pastes to another. A separate boolean for peeking would"
            " have moved that word into a checkbox.\n\n"
            " # Errors\n\n"
            " fails if the line is not a command, if that broker is not open, if the verb is one"
            " that no client of this build can perform, or with whatever the driver refused the"
            " source or the position with."},
    {.name = "unsubscribe_feed",
     .args = {{"connectionId", "connection_id", "ConnectionId"},
              {"subscriptionId", "subscription_id", "SubscriptionId"}},
     .result = "()",
     .services = {S::Brokers},
     .grant = G::Both,
     .doc = " nothing.\n"
            " ends one feed and tells the broker. The feed's own channel then carries the news"
            " that it stopped and that it was asked to; the command answers nothing, because a"
            " teardown the caller asked for has nothing to report back, and what there is to say"
            " goes to the panel the person is looking at.\n\n"
            " # Errors\n\n"
            " fails only if the registry of open broker connections is poisoned. Unsubscribing a"
            " feed that is not open is no failure: the caller wanted it closed, and it is."},
    {.name = "feed_lag",
     .args = {{"connectionId", "connection_id", "ConnectionId"},
              {"subscriptionId", "subscription_id", "SubscriptionId"}},
     .result = "optional<text>",
     .services = {S::Brokers},
     .grant = G::Both,
     .doc = " optional text: how far the feed is behind the end of what it reads, as decimal"
            " text.\n"
            " the count crosses as text, as every count on this boundary does (the generator of"
            " the interface's type bindings refuses 64-bit unsigned integers, and this number is"
            " printed, never added up). The empty value means that there is no distance to draw,"
            " and it covers every case a surface treats alike: a product without lag, a core"
            " NATS subject, a stream feed about which the server has not spoken yet, and a feed"
            " that has ended; a poller that reads the empty value has its answer and can stop."
            " This is the one broker command meant to be called again and again, so it does the"
            " least: no store read, no secret, no spawned task; it costs one lock of the"
            " registry of open broker connections and, on the two broker drivers that answer it,"
            " a relaxed atomic load of a number that their own feed pumps already hold. No"
            " request goes to the broker.\n\n"
            " # Errors\n\n"
            " fails if that broker is not open, and with whatever the driver refused the"
            " question with."},
    {.name = "broker_children",
     .args = {{"connectionId", "connection_id", "ConnectionId"}, {"path", "path", "ObjectPath"}},
     .result = "list<TreeNode>",
     .services = {S::Brokers},
     .grant = G::Main,
     .doc = " list of `TreeNode`: what the broker holds at that level.\n"
            " the counterpart of `tree_children`, not a widening of it: that command takes a"
            " `SessionId` and goes through `CatalogCache`, and a broker has neither. Nothing"
            " here is cached (the catalogue cache has no expiry and no polling, so anything live"
            " drawn through it would be as stale as the last refresh left it): expanding a node"
            " is a round trip every time, one metadata request on Kafka and one"
            " stream-information request on JetStream; on RabbitMQ it costs nothing, because the"
            " client's duties exclude listing and the client is never asked. The names of a"
            " person's topics, streams and subjects that come back here never reach the log.\n\n"
            " # Errors\n\n"
            " fails if that broker is not open, and with whatever the driver refused the level"
            " with. A connection that cannot be asked what it holds answers an empty list rather"
            " than failing; the interface reads the `topology` field of `OpenBroker` before it"
            " draws an expander at all."},
    {.name = "broker_command_at",
     .sync = true,
     .args = {{"script", "script", "text"}, {"caret", "caret", "u32"}},
     .result = "optional<CaretStatement>",
     .grant = G::Both,
     .doc = " optional `CaretStatement`: the console command under the caret with its class;"
            " empty when there is nothing under the caret to run.\n"
            " the broker counterpart of `statement_at`, and the class is what it is for: \"get\""
            " without \"--peek\" is of the class `Destructive`, which asks for confirmation on a"
            " production connection; that question is the only warning the destructive read"
            " gets. The entry is synchronous and uses no blocking worker, unlike `statement_at`"
            " (which tokenizes SQL, measured at 24.7 ms for a 420 KB buffer while a person"
            " types): this command only splits the text on line breaks and blanks. It takes no"
            " database-kind argument: all three broker kinds speak the one console language, and"
            " the class of a verb belongs to the verb, not to a product.\n\n"
            " # Errors\n\n"
            " never fails; the entry still answers in the value-or-`AppError` shape that every"
            " command has."},
    {.name = "tree_children",
     .args = {{"sessionId", "session_id", "SessionId"}, {"path", "path", "ObjectPath"}},
     .result = "list<TreeNode>",
     .services = {S::Catalog},
     .grant = G::Main,
     .device = {D::Catalogue, "AtPath"},
     .machine_window = M::Asked,
     .doc = " list of `TreeNode`: the children of that node.\n"
            " the children come from `CatalogCache` or from the server; whether this costs one"
            " round trip or none is the cache's decision alone, and the interface never learns"
            " which.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if the path names no level of the tree, or if the"
            " catalogue cannot be read."},
    {.name = "tree_refresh",
     .args = {{"sessionId", "session_id", "SessionId"}, {"path", "path", "ObjectPath"}},
     .result = "list<TreeNode>",
     .services = {S::Catalog},
     .grant = G::Main,
     .device = {D::Catalogue, "AtPath"},
     .machine_window = M::Asked,
     .doc = " list of `TreeNode`: the node's children as read again.\n"
            " forgets everything cached at and under the node and reads its children again, in"
            " one call. It is one command and not a call that forgets followed by a call that"
            " reads, because two calls leave a window in which another expansion refills the"
            " cache from the very answer the person asked to throw away.\n\n"
            " # Errors\n\n"
            " as `tree_children`: unknown session, a path that names no level, or a catalogue"
            " that cannot be read."},
    {.name = "schema_outline",
     .args = {{"sessionId", "session_id", "SessionId"}, {"warm", "warm", "optional<ObjectPath>"}},
     .result = "SchemaOutline",
     .services = {S::Catalog},
     .grant = G::Main,
     .device = {D::Catalogue, "Outline"},
     .machine_window = M::Asked,
     .doc = " `SchemaOutline`: the outline on which autocompletion in the console is fed.\n"
            " with `warm`, the relations and columns of that schema are read first, so opening a"
            " schema in the tree is what makes its columns available to completion in the"
            " console; without it the outline holds only what the tree has already been opened"
            " to.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if `warm` is not a schema, or if a read fails."},
    {.name = "suggest_object_name",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"kind", "kind", "SuggestKind"},
              {"message", "message", "text"}},
     .result = "optional<text>",
     .services = {S::Catalog},
     .grant = G::Main,
     .doc = " optional text: the known name closest to what the failed statement asked for;"
            " empty when nothing is near enough.\n"
            " `message` is the server's text about the person's own SQL and so counts as the"
            " person's data: neither it nor the answer is ever written to the log.\n\n"
            " # Errors\n\n"
            " fails only if the catalogue cache is poisoned (its lock reports \"catalog cache"
            " poisoned\"). Nothing near enough is the empty answer, not an error."},
    {.name = "search_catalog",
     .args = {{"sessionId", "session_id", "SessionId"}, {"needle", "needle", "text"}, {"limit", "limit", "u32"}},
     .result = "list<TreeNode>",
     .services = {S::Catalog},
     .grant = G::Main,
     .device = {D::Catalogue, "Search"},
     .machine_window = M::Asked,
     .doc = " list of `TreeNode`: the objects whose name contains the needle, anywhere in the"
            " database.\n"
            " answers a flat list rather than a narrowing of the tree, because what a person"
            " looks for may live in a schema they never opened. The search is not cached, and"
            " the interface debounces it: on PostgreSQL it was measured at 8.44 ms for a"
            " seven-character needle and 28.58 ms for a one-character needle (a sequential scan"
            " of the relation catalogue that no index helps). The tree's own filter in the"
            " interface, by contrast, is not debounced (0.707 ms over 20,000 loaded nodes): the"
            " same box follows the opposite rule there. The needle is an object name somebody"
            " typed, so neither it nor its length reaches the log.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown or the catalogue cannot be read."},
    {.name = "export_result",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"requestId", "request_id", "RequestId"},
              {"asked", "asked", "ExportRequest"},
              {"target", "target", "ExportTarget"},
              {"onProgress", "on_progress", "channel<ExportProgress>"}},
     .result = "ExportReport",
     .services = {S::Sessions, S::Chosen},
     .grant = G::Both,
     .doc = " `ExportReport`: what was written.\n"
            " the file holds the result the person is looking at, not the statement as it was"
            " run: the grid's filter and sort (the two fields above the grid) are applied."
            " Without them a table of 840,500 rows that the grid had narrowed to one row by its"
            " filter was exported whole, all 840,500 rows. The statement is narrowed the way"
            " `execute_query` and `count_rows` narrow it: each of the two fields is parsed into"
            " one expression and the statement is rendered again from its syntax tree, so"
            " nothing is spliced into the text. The question a format asks of the statement"
            " itself (the insert-script format needs the relation the rows came from) is"
            " answered from the statement as written, not from how much of it is on screen.\n\n"
            " # Errors\n\n"
            " fails if the path does not pass the chosen-path check, if the options do not"
            " validate, if the statement is refused, if a filter or sort clause cannot be read,"
            " if the format needs a table that the result cannot name, or if the file cannot be"
            " written."},
    {.name = "dump_objects",
     .args = {{"sessionId", "session_id", "SessionId"},
              {"requestId", "request_id", "RequestId"},
              {"path", "path", "ObjectPath"},
              {"file", "file", "text"},
              {"onProgress", "on_progress", "channel<DumpProgress>"}},
     .result = "DumpReport",
     .services = {S::Sessions, S::Chosen},
     .grant = G::Main,
     .doc = " `DumpReport`: what was written.\n"
            " writes one file that recreates one node of the object tree: the create statement"
            " of every relation under the node and every row of each relation as insert"
            " statements. It is not an export with another format: an export writes the rows"
            " already on screen, which the fetch limit of the settings (`fetchRowLimit`) bounds,"
            " while a dump streams each whole relation from the server and carries its structure"
            " as well.\n\n"
            " # Errors\n\n"
            " fails if the path does not pass the chosen-path check, if the node holds nothing"
            " to dump, if a statement is refused, or if the file cannot be written."},
    {.name = "import_connections",
     .args = {{"path", "path", "text"}, {"source", "source", "ImportSource"}, {"projectId", "project_id", "ProjectId"}},
     .result = "ImportReport",
     .services = {S::App, S::Store, S::Chosen},
     .grant = G::Both,
     .doc = " `ImportReport`: what was imported and what was skipped.\n"
            " it is one of the writers of the connections table, and every writer of that table"
            " announces what it wrote with the event \"connections-changed\" to every window (an"
            " import of forty rows in silence would be the largest change a stale list could"
            " miss). The announcement comes after the write and only when something was written:"
            " a file whose every source was skipped still gets its report, but no"
            " announcement.\n\n"
            " # Errors\n\n"
            " fails if the path does not pass the chosen-path check, if the file is not in the"
            " format that `source` names, if the local store cannot be written, or if the"
            " windows could not be told."},
    {.name = "tx_status",
     .args = {{"sessionId", "session_id", "SessionId"}},
     .result = "TxStatus",
     .services = {S::Sessions},
     .grant = G::Both,
     .doc = " `TxStatus`: the transaction state of the session.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown or its connection is gone. A failed transaction is"
            " a state that the answer reports, not an error."},
    {.name = "database_size",
     .args = {{"sessionId", "session_id", "SessionId"}},
     .result = "optional<text>",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " optional text: the size in bytes of the database on the other end of the session,"
            " as decimal text; empty where the engine has no database whose size could be asked"
            " for.\n"
            " asked of a session, exactly as `tx_status` is, because the answer is a property of"
            " the connection and not of anything saved.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if the connection is gone, or if the server has a"
            " size and refuses to give it."},
    {.name = "run_transaction",
     .args = {{"sessionId", "session_id", "SessionId"}, {"command", "command", "TxCommand"}},
     .result = "TxResult",
     .services = {S::Sessions},
     .grant = G::Both,
     .doc = " `TxResult`: the transaction state before and after the command.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if a statement is running on it, or if the"
            " connection is gone. The refusal while a statement runs is the interface's state"
            " and not a race: the interface keeps the buttons out of reach while a statement"
            " runs, and the refusal is what happens if it does not."},
    {.name = "result_editability",
     .args = {{"sessionId", "session_id", "SessionId"}, {"sql", "sql", "text"}},
     .result = "Editability",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " `Editability`: whether the result may be edited and how, or why not.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown or the catalogue cannot be read. A result that may"
            " not be edited is a successful answer, the read-only form of `Editability` carrying"
            " the reason."},
    {.name = "preview_edits",
     .args = {{"sessionId", "session_id", "SessionId"}, {"sql", "sql", "text"}, {"set", "set", "EditSet"}},
     .result = "list<text>",
     .services = {S::Sessions},
     .grant = G::Main,
     .doc = " list of text: one statement text per edited row.\n"
            " the text a person reads, built from the same template that `apply_edits` would"
            " execute, and never executed itself. The texts are not naive renderings with the"
            " values pasted in: such a rendering of a value holding a quote and a comment was"
            " measured to change three rows instead of one.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown or the result may not be edited."},
    {.name = "apply_edits",
     .args = {{"sessionId", "session_id", "SessionId"}, {"sql", "sql", "text"}, {"set", "set", "EditSet"}},
     .result = "EditReport",
     .services = {S::Sessions},
     .grant = G::Both,
     .doc = " `EditReport`: what applying the set did: the rows applied, the rows deleted and"
            " the rows that failed.\n\n"
            " # Errors\n\n"
            " fails if the session is unknown, if the result may not be edited, or if the"
            " transaction cannot be opened. An edit that the server refused is no error of the"
            " command: it is a failure entry inside the report."},
    {.name = "history_page",
     .args = {{"filter", "filter", "HistoryFilter"}},
     .result = "HistoryPage",
     .services = {S::Store},
     .grant = G::Main,
     .doc = " `HistoryPage`: one page of the statement history.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be read."},
    {.name = "remember_statement",
     .args = {{"entry", "entry", "HistoryEntry"}},
     .result = "optional<text>",
     .services = {S::Store},
     .grant = G::Main,
     .doc = " optional text: the identifier of the history entry written; empty when nothing was"
            " written.\n"
            " writes one statement into the history. The interface calls this command, not the"
            " query path, because whether a statement is remembered is a decision about the"
            " connection (its choice to keep no history), which the query path does not know."
            " The empty answer means that the connection asked not to be remembered: nothing was"
            " written, and that is no failure. The store decides this, not the caller, so no"
            " caller can get round it.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be written."},
    {.name = "settle_transaction",
     .args = {{"txId", "tx_id", "text"}, {"outcome", "outcome", "HistoryOutcome"}},
     .result = "u32",
     .services = {S::Store},
     .grant = G::Main,
     .doc = " unsigned 32-bit integer: how many history entries changed.\n"
            " corrects the outcome of every statement of one transaction that is still recorded"
            " as \"pending\". Only the interface can do this: a statement's outcome inside a"
            " transaction cannot be read from its own response, so such a statement is written"
            " as \"pending\" and settled when the transaction ends.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be written."},
    {.name = "clear_history",
     .args = {{"projectId", "project_id", "optional<ProjectId>"}},
     .result = "u32",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " unsigned 32-bit integer: how many history entries were deleted.\n"
            " the deleted statement texts must also leave the disk, not only the table: the"
            " full-text index is rebuilt and the write-ahead log truncated after the delete.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be written, or if the deleted text could not be"
            " taken off the disk (\"the write-ahead log is held open by something else, so the"
            " deleted history is still on disk\"); in the second case the entries are gone all"
            " the same. That case is an error and not a silent success so that the interface can"
            " tell a clearing that took the text off the disk apart from one that left the bytes"
            " on it."},
    {.name = "list_projects",
     .result = "list<Project>",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " list of `Project`: every project.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be read."},
    {.name = "save_project",
     .args = {{"project", "project", "Project"}},
     .result = "()",
     .services = {S::Store},
     .grant = G::Both,
     .doc = " nothing.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be written."},
    {.name = "delete_project",
     .args = {{"projectId", "project_id", "ProjectId"}},
     .result = "()",
     .services = {S::App, S::Store},
     .grant = G::Both,
     .doc = " nothing.\n"
            " moves the project's connections to the default project and deletes the project."
            " Because it writes the connections table it announces \"connections-changed\" to"
            " every window; without the announcement the windows kept those connections under"
            " the deleted project's identifier, and they vanished from the tree and from every"
            " picker until the next start.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be written, if the default project is named (\"the"
            " default project cannot be deleted\": something has to own the connections), or if"
            " the windows could not be told."},
    {.name = "bind_connection",
     .args = {{"connectionId", "connection_id", "ConnectionId"}, {"projectId", "project_id", "ProjectId"}},
     .result = "()",
     .services = {S::App, S::Store},
     .grant = G::Both,
     .doc = " nothing.\n"
            " writes one column of one connection row (its project). It is a writer of the"
            " connections table and announces \"connections-changed\" like every other writer:"
            " no list gets shorter, but the tree of the project the connection moved out of has"
            " no other way to learn that the row left.\n\n"
            " # Errors\n\n"
            " fails if the local store cannot be written, or if the windows could not be told."},
    {.name = "log_status",
     .result = "LogStatus",
     .services = {S::Log},
     .grant = G::Main,
     .doc = " `LogStatus`: the file name of the log (never a path; null when no log file was"
            " ever opened, and the log then goes only where the console output goes) and, when"
            " the log is not what it should be, why (`LogDegradation`).\n"
            " asked whenever the interface wants to know, not answered once at start: a log that"
            " opened can stop being written (a full disk, a file somebody deleted, a midnight at"
            " which the daily file could not be rolled), and in a release build every such"
            " failure is otherwise silent, because the log writer drops the write error and the"
            " program has no console to print it to. The work runs on the blocking pool.\n\n"
            " # Errors\n\n"
            " never fails; it still answers in the value-or-error shape of every command."},
    {.name = "reveal_log_folder",
     .result = "()",
     .services = {S::Log},
     .grant = G::Main,
     .doc = " nothing.\n"
            " opens the folder the log is written in, in the system's file manager. The footer"
            " can say that the log is not being written, and the file name is on screen while"
            " the folder must not be; opening the folder for the person is therefore the only"
            " form this action takes. The folder's path stays inside the diagnostics code: no"
            " general facility of the shell for opening a given path is used, since that would"
            " need the path handed over from the page, and the path would then cross the command"
            " boundary in order to be revealed. The window's capability list is unchanged by"
            " this command. The work runs on the blocking pool, since starting a process is not"
            " done on a worker of the asynchronous runtime.\n\n"
            " # Errors\n\n"
            " fails when there is no folder (a log that never opened one) or when the file"
            " manager cannot be started; the refusal carries the kind of input/output failure"
            " and nothing else, as `clear_crash_reports` does."},
    {.name = "open_problem_report",
     .args = {{"subject", "subject", "text"}, {"body", "body", "text"}},
     .result = "()",
     .grant = G::Main,
     .doc = " nothing.\n"
            " drafts a problem report in the person's own mail program, addressed to"
            " `REPORT_ADDRESS` and to nothing else. The window hands over only the words; the"
            " address is supplied by the build (the constant exported to the interface, its"
            " owner), so no page can address a draft. Nothing is sent by the program itself.\n\n"
            " # Errors\n\n"
            " fails when no mail program answers, or when the mail link that carries the draft"
            " (the address, the subject and the body, encoded) would be longer than"
            " `MAILTO_LIMIT` (2000 characters); the refusal carries the kind of input/output"
            " failure and nothing of the text."},
    {.name = "note_command",
     .args = {{"id", "id", "text"}},
     .result = "()",
     .services = {S::Usage},
     .grant = G::Both,
     .doc = " nothing.\n"
            " notes that the action was used, for the usage telemetry: while usage counting is"
            " on, the identifier is queued for sending the first time it is noted, and noting an"
            " identifier that is already held adds nothing; what is sent, and when, is as the"
            " settings allow. The identifier must be a dotted name of at most 40 characters"
            " whose parts are runs of ASCII letters, each beginning with a lower-case letter; an"
            " identifier of any other shape is not counted, and the log says only that an"
            " identifier of an unreadable shape was not written down.\n\n"
            " # Errors\n\n"
            " never fails; it still answers in the value-or-error shape of every command."},
    {.name = "note_fault",
     .args = {{"place", "place", "text"}},
     .result = "()",
     .services = {S::Usage},
     .grant = G::Both,
     .doc = " nothing.\n"
            " notes the place for the usage telemetry in the same way as `note_command` notes an"
            " identifier (queued once while usage counting is on), and logs that a part of the"
            " window failed to draw. The place follows the same shape as `note_command`'s"
            " identifier (a dotted name of at most 40 characters, each part a run of ASCII"
            " letters beginning with a lower-case letter); a place of any other shape is not"
            " counted, and the log says only that a part of the window failed to draw at a place"
            " of an unreadable shape.\n\n"
            " # Errors\n\n"
            " never fails; it still answers in the value-or-error shape of every command."},
    {.name = "crash_reports",
     .result = "list<CrashCount>",
     .services = {S::Crashes},
     .grant = G::Both,
     .doc = " list of `CrashCount`: one entry for each distinct crash that the program has"
            " written down, with how many times it happened.\n"
            " the crash records are deduplicated when they are read, so that the crash file"
            " stays append-only (the panic handler may run on any thread at any moment, and"
            " rewriting a shared file from there could lose the very record it was meant to"
            " save). Each entry carries the crash's `CrashReport` (its class and the place in"
            " the code where it happened, among the record's other fields) and a count, and no"
            " fragment of the panic's own message: that message may hold the text of any error,"
            " and a statement error's message is the server's own text quoting the statement."
            " The file is read and parsed on the blocking pool.\n\n"
            " # Errors\n\n"
            " never fails; a folder with no crash file answers an empty list."},
    {.name = "clear_crash_reports",
     .result = "()",
     .services = {S::Crashes},
     .grant = G::Main,
     .doc = " nothing.\n"
            " removes the crash file.\n\n"
            " # Errors\n\n"
            " fails when the file exists and cannot be removed, with the kind of input/output"
            " failure and nothing else (the folder carries the person's account name). Clearing"
            " what was never written is no failure."},
    {.name = "foreign_drivers",
     .result = "list<ForeignDriverStatus>",
     .grant = G::Main,
     .doc = " list of `ForeignDriverStatus`: for each client library that this build needs and"
            " does not carry, the library and the file that the search found, if any (a file"
            " name, never a folder).\n"
            " asked whenever the diagnostics page wants to know. One engine needs such a"
            " library: Oracle, whose Instant Client the Oracle driver loads at run time and"
            " which Oracle's licence keeps from being shipped with the program; so the list has"
            " one entry, the `ForeignLibrary` value \"oracleInstantClient\". The question is"
            " asked here rather than when connecting so that a person reads that the engine"
            " needs a library that is not present before typing a host, not after a failure that"
            " they would have to interpret. The list holds only libraries that this build would"
            " load: a library that no driver of this build uses (a DB2 or Firebird client, for"
            " example) is not listed, since its entry would send somebody after a download that"
            " buys nothing. The search reads directories (every folder of a long `PATH`) and"
            " runs on the blocking pool.\n\n"
            " # Errors\n\n"
            " never fails. A library that was not found is answered with no file found, not with"
            " an error: the absence is an answer, and the page has a sentence for it."},
    {.name = "start_sharing",
     .args = {{"port", "port", "u16"}},
     .result = "SharingState",
     .services = {S::Sharing},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " `SharingState`: the state after the change.\n"
            " starts answering other devices on `port`, over HTTPS with this machine's own"
            " certificate, or moves the listener to `port` when it is answering already.\n\n"
            " # Errors\n\n"
            " the port is already taken, or this machine could not make its own certificate."},
    {.name = "stop_sharing",
     .result = "SharingState",
     .services = {S::Sharing},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " `SharingState`.\n"
            " stops answering. Pressing it twice is no error.\n\n"
            " # Errors\n\n"
            " never fails; it still answers in the value-or-error shape of every command."},
    {.name = "sharing_state",
     .result = "SharingState",
     .services = {S::Sharing},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " `SharingState`: what the sharing window draws: the address, the fingerprint, the"
            " code and the devices, and how the latest code ended and which addresses sent it wrong"
            " codes.\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "offer_pairing",
     .result = "SharingState",
     .services = {S::Sharing},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " `SharingState`, whose `code` now holds the pairing code.\n"
            " puts a pairing code on the screen, valid for two minutes and for three"
            " attempts.\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "withdraw_pairing",
     .result = "SharingState",
     .services = {S::Sharing},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " `SharingState`.\n"
            " takes the code back off the screen before it runs out.\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "forget_device",
     .args = {{"device", "device", "DeviceId"}},
     .result = "SharingState",
     .services = {S::Sharing},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " `SharingState`.\n"
            " takes the device off the list; this takes effect on that device's next"
            " connection.\n\n"
            " # Errors\n\n"
            " never fails. A device that was not on the list is no error either: the answer is"
            " the list, and the row is absent from it either way."},
    {.name = "who_is_here",
     .result = "list<Someone>",
     .services = {S::Sharing},
     .grant = G::Main,
     .doc = " list of `Someone`: who else is reading this machine right now.\n"
            " answers the window at this machine, so it lists the devices and not the person"
            " here, who is the one asking; a room that listed its reader would have every client"
            " drawing itself. Every row here is a device and every row has a name; a row without"
            " a name occurs only over the wire, where a reading window is told about the host's"
            " own person (`who_is_reading`). The command stands beside `sharing_state` rather"
            " than inside it: that one answers a screen that a person opens and closes, this one"
            " a bar that is redrawn on a beat, and folding it in would have the window ask for"
            " the fingerprint and the pairing code every few seconds to learn who is here.\n\n"
            " # Errors\n\n"
            " never fails."},
    {.name = "allow_device_to_write",
     .args = {{"device", "device", "DeviceId"}, {"allowed", "allowed", "bool"}},
     .result = "SharingState",
     .services = {S::Sharing},
     .grant = G::Child,
     .doc = " `SharingState`.\n"
            " the one control of the program that can lose somebody's data from another room, so"
            " what it turns on is narrow. A device that may write opens its sessions with the"
            " connection's own access instead of read-only, and that is all: it adds no"
            " operation to what a device may ask for, it shows the device no production"
            " connection, and it cannot write to a connection that its owner marked read-only."
            " Writing is off for every device that has just paired, in the stored record as well"
            " as in the interface; a person turns it on afterwards, on a row that names the"
            " device. A change takes effect at once: whatever that device already has open is"
            " let go of, because a session keeps the access it was opened with, and a switch"
            " whose effect waited for a reconnection could not be trusted in either"
            " direction.\n\n"
            " # Errors\n\n"
            " never fails. A device that the host does not hold is no error: the answer is the"
            " list without it, as with `forget_device`."},
    {.name = "look_at_machine",
     .args = {{"at", "at", "text"}},
     .result = "text",
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " text: the fingerprint of the certificate that the machine at `at` presents: the"
            " SHA-256 digest of the certificate as 32 two-digit lower-case hexadecimal numbers"
            " joined by colons.\n"
            " the first meeting, and only that. The person types an address, this command"
            " answers the fingerprint, and the person compares it with what that machine shows"
            " on its own screen. Nothing is sent: the TLS handshake alone carries the"
            " certificate, so a pairing code standing on the other screen is neither used nor"
            " spent. The answer is no trust and is not to be drawn as trust: it is a string to"
            " compare. A person saying that the two screens agree turns it into trust, and"
            " `pair_and_remember` then pins it; that command keeps the token in the secret store"
            " instead of answering it, and no other command pairs.\n\n"
            " # Errors\n\n"
            " the address cannot be read, nothing answers there, or what answers does not speak"
            " the sharing protocol."},
    {.name = "list_machines",
     .result = "list<PairedMachine>",
     .services = {S::Store},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " list of `PairedMachine`: every machine this window has paired with, oldest"
            " first.\n\n"
            " # Errors\n\n"
            " the local database could not be read."},
    {.name = "pair_and_remember",
     .args = {{"at", "at", "text"},
              {"fingerprint", "fingerprint", "text"},
              {"code", "code", "text"},
              {"name", "name", "text"},
              {"called", "called", "text"}},
     .result = "PairedMachine",
     .services = {S::Store, S::Secrets},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " `PairedMachine`: the new row.\n"
            " pairs with the machine at `at` and writes it down, as one press: first the pairing"
            " itself, over a connection pinned to exactly that fingerprint, then the row in the"
            " local store and the token in the secret store. The token never crosses to the"
            " window.\n\n"
            " # Errors\n\n"
            " the machine did not answer, is not the one that the fingerprint names, refused the"
            " code, or the row could not be written."},
    {.name = "forget_machine",
     .args = {{"machine", "machine", "MachineId"}},
     .result = "list<PairedMachine>",
     .services = {S::Store, S::Secrets},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " list of `PairedMachine`: the machines that remain.\n"
            " takes a machine off this window's list, and its token with it. It tells the other"
            " machine nothing: what it removes is this window's ability to reach that machine,"
            " and this device stays on that machine's list until somebody there forgets it"
            " (`forget_device`). Both halves exist because either side can be the one that a"
            " person has access to.\n\n"
            " # Errors\n\n"
            " the local database could not be written."},
    {.name = "ask_paired_machine",
     .args = {{"machine", "machine", "MachineId"}, {"cmd", "cmd", "text"}, {"args", "args", "text"}},
     .result = "text",
     .services = {S::Store, S::Secrets},
     .grant = G::Main,
     .machine_window = M::Refused,
     .carries_secrets = true,
     .doc = " text: the other machine's answer, as the JSON text it sent.\n"
            " asks a machine on the list one question, with the token that this window kept for"
            " it. The window names the machine by its row and never by a token: the token is"
            " taken from what was remembered, and no command takes a token from the window. The"
            " other machine answers only the eighteen operations that a paired device may ask"
            " for: `list_connections`, `open_session`, `close_session`, `list_sessions`,"
            " `tree_children`, `tree_refresh`, `schema_outline`, `search_catalog`,"
            " `begin_query`, `read_rows`, `count_rows`, `cancel_query`, `statement_at`,"
            " `statement_parameters`, `split_script`, `compose_filter`, `format_sql`,"
            " `bind_statement`.\n\n"
            " # Errors\n\n"
            " no such machine; its token is missing or the secret store is locked; or the other"
            " machine refused, including its refusal of an operation that a device may not ask"
            " for at all."},
    {.name = "greet_machine",
     .args = {{"machine", "machine", "MachineId"}},
     .result = "()",
     .services = {S::Store, S::Secrets},
     .grant = G::Main,
     .doc = " nothing.\n"
            " tells a machine on the list that this window is still there, and asks nothing. A"
            " window pointed at another machine opens sessions there, and a session is a live"
            " connection to somebody's database; that machine lets go of what it holds for a"
            " device that it has not heard from in five minutes. This closes the one leak that"
            " nothing else could see: a window that was shut says nothing at all, and no event"
            " on any wire could say it for it. The greeting is cheap: the other machine notes"
            " the moment and answers which device this is; nothing touches a database on either"
            " side.\n\n"
            " # Errors\n\n"
            " no such machine; its token is missing or the secret store is locked; or the other"
            " machine refused, which is how this window learns that its pairing was forgotten"
            " over there."},
    {.name = "who_is_reading",
     .args = {{"machine", "machine", "MachineId"}},
     .result = "list<Someone>",
     .services = {S::Store, S::Secrets},
     .grant = G::Main,
     .doc = " list of `Someone`: the room: the person at that machine first, with no name, since"
            " the program does not know what to call them, then every other device by the name"
            " it paired with.\n"
            " a window pointed at somebody else's machine learns whether it is alone there; the"
            " host sees every device on its own sharing page, and without this command a reading"
            " window would see nobody, not even the person at the keyboard. The room is read on"
            " a beat and never pushed: this is a command that the window calls again, not an"
            " event that it subscribes to.\n\n"
            " # Errors\n\n"
            " the same as `greet_machine`'s: no such machine; its token is missing or the secret"
            " store is locked; or the other machine refused, which is how this window learns"
            " that its pairing was forgotten over there."},
    {.name = "frame_action",
     .args = {{"action", "action", "FrameAction"}},
     .result = "()",
     .services = {S::Window},
     .grant = G::Both,
     .doc = " nothing.\n"
            " what the window's own strip does instead of the frame that the system used to"
            " draw. The action acts on the window that the message came from, so a child"
            " window's strip moves, maximizes, minimizes or closes that child. Every action is"
            " an operation that the window shell already offers, and nothing more. \"close\""
            " asks the window to close and never destroys it: asking raises the window's close"
            " request, which is where the question about unfinished transactions is put (for the"
            " main window, the exit gate of subsystem 4), and the answer may well be no;"
            " destroying the window would take it off the screen with the work still open."
            " Nothing here ends the process. The four actions are one enumeration and one"
            " command, not four commands, since they are the same act with a different verb. The"
            " work runs on the blocking pool: each action is a call over to the thread of the"
            " window event loop, which blocks the caller until that thread answers, and a worker"
            " of the asynchronous runtime is no place to wait.\n\n"
            " # Errors\n\n"
            " fails if the window is gone by the time the message reaches it."},
    {.name = "frame_state",
     .result = "FrameState",
     .grant = G::Both,
     .doc = " `FrameState`: whether the asking window is maximized.\n"
            " what the strip needs in order to draw its maximize glyph. The page asks again on"
            " every resize of the page, because a window can be maximized without the strip"
            " being touched (Win+Up, a drag to the top edge, Alt+Space, the taskbar's own menu),"
            " and so no event from the program is needed to notice it. A window that cannot say"
            " whether it is maximized is answered as not maximized: that is no reason to refuse"
            " to draw a strip, and \"not maximized\" is the glyph that a person can always act"
            " on. The answer is a record rather than a bare boolean, so that a second field"
            " (whether the window has the focus) can be added without changing every caller.\n\n"
            " # Errors\n\n"
            " fails only if the blocking call could not be completed (a task failure of the"
            " blocking pool); the window's own refusal to answer is answered with not maximized."},
    {.name = "open_child_window",
     .args = {{"surface", "surface", "ChildSurface"}, {"title", "title", "text"}, {"page", "page", "optional<text>"}},
     .result = "()",
     .services = {S::Window},
     .grant = G::Both,
     .doc = " nothing.\n"
            " opens the window that a person asked for, or brings the one already standing to"
            " the front."},
    {.name = "open_machine_window",
     .args = {{"machine", "machine", "MachineId"}},
     .result = "()",
     .services = {S::Window, S::Store},
     .grant = G::Child,
     .machine_window = M::Refused,
     .doc = " nothing.\n"
            " opens a window that reads `machine`, or brings the one already standing to the"
            " front. The window is labelled \"machine-\" followed by the identifier and shows"
            " \"index.html\" with the identifier as the query value `machine`; since both are"
            " made from the identifier, an identifier that this program did not mint is"
            " refused.\n\n"
            " # Errors\n\n"
            " this window has not paired with that machine, its identifier is not one that this"
            " program minted, or the window manager refused."},
};

constexpr std::size_t kCount = std::size(kEntries);

constexpr std::array<CommandSpec, kCount> numbered() {
  std::array<CommandSpec, kCount> t{};
  for (std::size_t i = 0; i < kCount; ++i) {
    const Entry& e = kEntries[i];
    t[i] = CommandSpec{static_cast<std::uint16_t>(i + 1),
                       e.name,
                       e.sync,
                       {e.args.begin(), e.args.size()},
                       e.result,
                       e.bare,
                       {e.services.begin(), e.services.size()},
                       e.grant.value_or(shell::Grant::NoWindow),
                       e.device,
                       e.machine_window,
                       e.carries_secrets,
                       e.doc};
  }
  return t;
}

constexpr auto kTable = numbered();

// ---- checks ------------------------------------------------------------------

constexpr bool snake_case(std::string_view s) {
  if (s.empty() || !(s.front() >= 'a' && s.front() <= 'z') || s.back() == '_') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    if (c == '_' && s[i + 1] == '_') return false;
  }
  return true;
}

// The wire key is the lower camelCase of the parameter's name.
constexpr bool key_of_name(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < name.size(); ++i, ++k) {
    char want = name[i];
    if (want == '_') {
      want = name[++i];
      if (want >= 'a' && want <= 'z') want = static_cast<char>(want - 'a' + 'A');
    }
    if (k >= key.size() || key[k] != want) return false;
  }
  return k == key.size();
}

// The arguments in which a window sends a typed secret.
constexpr bool secret_bearing(const ArgSpec& a) {
  for (std::string_view t : {"DraftSecrets", "GivenPassword", "optional<GivenPassword>", "BrokerSecrets"})
    if (a.type == t) return true;
  return a.name == "master" || a.name == "again";
}

constexpr bool well_formed(const Entry& e) {
  if (!snake_case(e.name) || e.name.size() < kShortestCommandName || e.name.size() > kLongestCommandName) return false;
  if (e.result.empty() || e.doc.empty()) return false;
  for (const ArgSpec& a : e.args)
    if (!snake_case(a.name) || !key_of_name(a.key, a.name) || a.type.empty()) return false;
  for (Service s : e.services)
    if (s == Service::None) return false;
  if (!e.grant) return false;
  // A device's arguments are read as a named record, and only a device's.
  const bool device = e.device.family != DeviceFamily::None;
  if (device ? e.device.record.empty() != (e.args.size() == 0) : !e.device.record.empty()) return false;
  // A command no window holds is there for the devices.
  if (*e.grant == shell::Grant::NoWindow && !device) return false;
  // A machine's window asks the machine only what the machine answers.
  if (e.machine_window == MachineWindow::Asked && !device) return false;
  // A command that takes a typed secret says so, so that the bridge and the
  // dispatcher overwrite every copy of its call.
  for (const ArgSpec& a : e.args)
    if (secret_bearing(a) && !e.carries_secrets) return false;
  return true;
}

// The index of the first entry that is malformed or whose name an earlier
// entry has, or kCount when none is.
constexpr std::size_t first_fault() {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (!well_formed(kEntries[i])) return i;
    for (std::size_t j = 0; j < i; ++j)
      if (kEntries[j].name == kEntries[i].name) return i;
  }
  return kCount;
}
// On failure the compiler shows the entry's place, counted from 0.
static_assert(first_fault() == kCount, "a command entry is malformed or named twice");

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

shell::CarriesSecrets window_secrets() {
  return [](std::string_view key) {
    const CommandSpec* c = find_command(key);
    return c && c->carries_secrets;
  };
}

shell::GrantOf window_grants() {
  return [](std::string_view key) -> std::optional<shell::Grant> {
    const CommandSpec* c = find_command(key);
    if (!c) return std::nullopt;
    return c->grant;
  };
}

}  // namespace qv::commands
