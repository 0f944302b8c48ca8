// Records that belong to the command bodies rather than to the shared data
// model: the save dialog's type box, the scripts beside an open one, the
// script a comparison writes, the git mark of a script, a console's recovery
// copy as a page takes it back, and the requests and reports of copies,
// exports and loads. Counts travel as decimal text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/console_copy.h"
#include "qv/core/describe.h"
#include "qv/core/ids.h"
#include "qv/core/name_diff.h"
#include "qv/core/object_path.h"
#include "qv/core/settings.h"
#include "qv/transfer/load_delimited.h"
#include "qv/transfer/load_mapping.h"
#include "qv/vcs/status.h"

namespace qv {

// One entry of a save dialog's type box.
struct SaveFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct ScriptBeside {
  std::string name;
  std::string text;
};

struct ScriptsBeside {
  std::vector<ScriptBeside> documents;
  std::vector<std::string> unreadable;
};

struct CompareScript {
  std::vector<std::string> statements;
  std::vector<Unwritable> unwritable;
};

struct CopyProgress {
  std::uint64_t rows = 0;
};

struct CopyRequest {
  SessionId source;
  SessionId target;
  ObjectPath from;
  ObjectPath into;
};

struct ExportRequest {
  std::string sql;
  std::optional<std::string> filter;
  std::optional<std::string> sort;
};

struct ExportTarget {
  std::string path;
  ExportOptions options;
};

struct LoadOutcome {
  std::uint64_t rows = 0;
  std::uint64_t batches = 0;
};

struct LoadProgress {
  std::uint64_t rows = 0;
};

struct LoadPreview {
  Dialect dialect;
  Sheet sheet;
  std::vector<ColumnShape> table;
  Mapping mapping;
  std::vector<Refusal> refusals;
  // The sheet's fields cut at the display limit, as a result's cells are:
  // a file whose one field holds tens of MiB still gets its preview.
  std::vector<TruncatedCell> truncated;
  std::vector<TruncatedName> truncated_columns;
};

struct LoadRequest {
  ObjectPath path;
  std::string file;
  Dialect dialect;
  Mapping mapping;
};

// How a console's text came to be left unsaved in its recovery copy: the
// running program knows whether it kept the copy itself in this run.
enum class ConsoleCopyLeft { ProgramEnded, WindowClosed };

struct TakenConsoleCopy {
  ConsoleCopy copy;
  ConsoleCopyLeft left = ConsoleCopyLeft::ProgramEnded;
  friend bool operator==(const TakenConsoleCopy&, const TakenConsoleCopy&) = default;
};

struct ScriptVcs {
  std::optional<FileState> state;
  std::optional<NoState> absent;
  friend bool operator==(const ScriptVcs&, const ScriptVcs&) = default;
};

namespace commands {
// Registers the records above into a registry of descriptions (the
// program-wide one before the catalogue or the bindings read it). Registering
// twice adds nothing.
void register_command_records(desc::Registry& r);
}  // namespace commands

}  // namespace qv

QV_RECORD(qv::SaveFilter, "quorvantel_commands::chosen",
          "One entry of a save dialog's type box: the format about to be written.",
          QV_F(name, ""), QV_F(extensions, ""));

QV_RECORD(qv::ScriptBeside, "quorvantel_commands::script", "One file beside the open one.",
          QV_F(name, "The file's own name, never its path: the folder is one the person already chose."),
          QV_F(text, ""));

QV_RECORD(qv::ScriptsBeside, "quorvantel_commands::script",
          "Every `.sql` file beside the one a console has open (that folder only, not its subfolders), as "
          "documents a search can look in.\n"
          "The search is not recursive, and that is the bound rather than a simplification: the person "
          "opened a file in this folder, the folder is what they chose, and walking down into the folders "
          "below it would be choosing for them. A file that cannot be read is named in `unreadable` rather "
          "than skipped silently, since a silent skip would shorten a list of usages with nothing on screen "
          "to say so.",
          QV_F(documents, "Every other `.sql` file of the folder that could be read: a name to show and the text."),
          QV_F(unreadable, "The names of the `.sql` files of that folder that could not be read: not UTF-8, "
                           "or larger than the largest script the application edits."));

QV_RECORD(qv::CompareScript, "quorvantel_commands::compare",
          "The script and the differences it does not carry.",
          QV_F(statements, "The script, one statement per element and never one joined string, so that the "
                           "panel can number them and the console can take them one at a time."),
          QV_F(unwritable, ""));

QV_RECORD(qv::CopyProgress, "quorvantel_commands::copy",
          "What the interface reads while a copy runs. The count is a string and not a number: a JSON "
          "number loses whole integers past 2^53, like every count that crosses this boundary.",
          QV_F(rows, "", qv::desc::AsText));

QV_RECORD_OPTS(qv::CopyRequest, "quorvantel_commands::copy",
          "Everything a copy is asked for, as one argument. Two of its four fields name the side that gets "
          "written, which is why they must not be loose arguments.",
          qv::desc::opts().positional(),
          QV_F(source, "The session read from."), QV_F(target, "The session written to."),
          QV_F(from, "The relation read."),
          QV_F(into, "The relation the rows go into; it must already exist."));

QV_RECORD_OPTS(qv::ExportRequest, "quorvantel_commands::export",
          "Which result to write, in one value rather than three arguments: a result on screen is the "
          "statement and the two fields above the grid that narrowed it, so the three travel together.",
          qv::desc::opts().positional(),
          QV_F(sql, "The statement."),
          QV_F(filter, "The `WHERE` the rows on screen were fetched under, or null for the statement as written."),
          QV_F(sort, "The `ORDER BY`, likewise."));

QV_RECORD_OPTS(qv::ExportTarget, "quorvantel_commands::export",
          "Where the file goes and how it is written, in one value rather than two arguments.",
          qv::desc::opts().positional(),
          QV_F(path, "The file to write: a path chosen in the program's own dialog, written through a part file."),
          QV_F(options, "The format and its choices."));

QV_RECORD(qv::LoadOutcome, "quorvantel_commands::load", "What a finished load did. Counts travel as text.",
          QV_F(rows, "The rows the load wrote.", qv::desc::AsText),
          QV_F(batches, "The batches it sent.", qv::desc::AsText));

QV_RECORD(qv::LoadProgress, "quorvantel_commands::load",
          "How many rows have gone in so far, sent while the load runs. The count travels as text.",
          QV_F(rows, "", qv::desc::AsText));

QV_RECORD_OPTS(qv::LoadPreview, "quorvantel_commands::load",
               "Everything the load dialog shows before anything is written, from one moment: one answer and not "
               "four.",
               qv::desc::opts().positional(),
               QV_F(dialect, "The dialect actually used: the caller's, or the guess where the caller named none, so "
                             "the dialog shows the guess filled in."),
               QV_F(sheet, "The file, at most 50 rows."),
               QV_F(table, "The target table's columns in the table's order."),
               QV_F(mapping, "The guessed mapping; its blanks are always \"null\"."),
               QV_F(refusals, "Every reason the guessed mapping cannot be loaded; empty when it can."),
               QV_F(truncated, "The cells of the sheet's rows whose text was cut at the display limit, as a "
                               "result's cells are; the row is the index within the sheet's rows. Empty when "
                               "none was."),
               QV_F(truncated_columns, "The names of the sheet's columns cut at the display limit. Empty when "
                                       "none was."));

QV_RECORD_OPTS(qv::LoadRequest, "quorvantel_commands::load",
               "What a load is asked for, in one value rather than four arguments.", qv::desc::opts().positional(),
               QV_F(path, "The tree address of the target table."),
               QV_F(file, "The file's path, as the program's open dialog returned it."),
               QV_F(dialect, "The dialect to read with, as the preview answered it or the person changed it."),
               QV_F(mapping, "One entry per table column, as the preview guessed it or the person edited it."));

QV_ENUM(qv::FileState, "quorvantel_vcs::status", "What git says about one file.",
        QV_V(Changed, "Changed in the working tree, staged, or both."),
        QV_V(Untracked, "Git has never been told about it."),
        QV_V(Deleted, "Tracked and gone from disk."));

QV_ENUM(qv::NoState, "quorvantel_vcs", "Why a file has no git state: a reason, never an error.",
        QV_V(NoGit, "No git on the machine's PATH."), QV_V(NotARepository, "The file is in no repository."),
        QV_V(Untrusted, "The file's repository is not on the trust list."));

QV_ENUM(qv::ConsoleCopyLeft, "quorvantel_commands::console_copy",
        "How the text of a recovery copy came to be left unsaved, as the page that takes it back says.",
        QV_V(ProgramEnded, "The program ended (a crash, a kill, the machine's power, or an exit) before the text "
                           "was saved: the copy was kept by an earlier run."),
        QV_V(WindowClosed, "The window that held the text was closed or reloaded before it was saved, while the "
                           "program ran on: this run kept the copy, or handed it to a window before."));

QV_RECORD(qv::TakenConsoleCopy, "quorvantel_commands::console_copy",
          "A recovery copy as a page takes it back, with how its text came to be left.",
          QV_F(copy, "The copy."), QV_F(left, "Whether the program ended or only a window closed since it was kept."));

QV_RECORD(qv::ScriptVcs, "quorvantel_commands::vcs",
          "What the mark draws: the state, or the reason there is none. One optional value of each and never "
          "both; neither set is the commonest answer of all: the file is in a repository and differs from the "
          "last commit in nothing.",
          QV_F(state, ""), QV_F(absent, ""));
