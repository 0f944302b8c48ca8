// Small records of the workspace around the databases: theme documents and
// their check, the build's facts, the log's state, window actions, child
// windows, diagram boxes, copy routes, missing client libraries and the
// sources of imported connection files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/result.h"

namespace qv {

struct ThemeDocument {
  std::string name;
  std::map<std::string, std::string> light;
  std::map<std::string, std::string> dark;
  friend bool operator==(const ThemeDocument&, const ThemeDocument&) = default;
};

enum class ThemeSkip : std::uint8_t { Unreadable, NotJson, Unnamed, NotAColour, Duplicate };

// "#" and 3, 4, 6 or 8 ASCII hexadecimal digits, nothing else.
bool is_colour(std::string_view value);

// The document unchanged, or why it is not a theme: Unnamed for a blank name,
// NotAColour for the first value (light, then dark, by role) that is not a colour.
Result<ThemeDocument, ThemeSkip> check_theme_document(ThemeDocument doc);

struct AppInfo {
  std::string version;
  std::string os;
  std::string arch;
  bool reports = false;
  bool counts = false;
  bool updates = false;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

enum class LogDegradation : std::uint8_t { DirectoryUnavailable, FileUnwritable, WritesFailing };

struct LogStatus {
  std::optional<std::string> file;  // the file's name, never its path
  std::optional<LogDegradation> degraded;
  friend bool operator==(const LogStatus&, const LogStatus&) = default;
};

enum class FrameAction : std::uint8_t { StartDrag, ToggleMaximize, Minimize, Close };
enum class ChildSurface : std::uint8_t { Settings, Connections, Brokers };

struct DiagramColumn {
  std::string name;
  std::string type_name;
  bool nullable = false;
  bool primary_key = false;
  friend bool operator==(const DiagramColumn&, const DiagramColumn&) = default;
};

struct DiagramTable {
  std::string name;  // schema and table joined by a full stop
  std::vector<std::string> path;
  std::vector<DiagramColumn> columns;
  bool outside = false;
  friend bool operator==(const DiagramTable&, const DiagramTable&) = default;
};

enum class CopyRoute : std::uint8_t { Server, Wire };
enum class ForeignLibrary : std::uint8_t { OracleInstantClient };
enum class ImportSource : std::uint8_t { DataGrip, TablePlus };

}  // namespace qv

QV_RECORD_OPTS(qv::ThemeDocument, "quorvantel_core::theme", "One theme as kept in a theme file.",
               qv::desc::opts().short_arrays_to_defaults(), QV_F(name, "What the chooser lists the theme as."),
               QV_F(light, "Role name to colour, light scheme.", qv::desc::Default),
               QV_F(dark, "Role name to colour, dark scheme.", qv::desc::Default));
QV_ENUM(qv::ThemeSkip, "quorvantel_core::theme", "Why a file in the themes folder is not offered as a theme.",
        QV_V(Unreadable, "The file could not be read."), QV_V(NotJson, "Not a theme document."),
        QV_V(Unnamed, "The name is blank."), QV_V(NotAColour, "A value is not a colour."),
        QV_V(Duplicate, "An earlier file took the name."));
QV_RECORD(qv::AppInfo, "quorvantel_core::app_info", "What the running build is and can offer.",
          QV_F(version, "The application's version."), QV_F(os, "The operating system."),
          QV_F(arch, "The processor architecture."), QV_F(reports, "Whether crash reports can be sent."),
          QV_F(counts, "Whether usage counts can be sent."), QV_F(updates, "Whether updates can be checked."));
QV_ENUM(qv::LogDegradation, "quorvantel_core::diag", "Why the log is not written as it should be.",
        QV_V(DirectoryUnavailable, "The log directory could not be created."),
        QV_V(FileUnwritable, "Today's file could not be opened."), QV_V(WritesFailing, "A later write failed."));
QV_RECORD(qv::LogStatus, "quorvantel_core::diag", "What the application can say about its own log.",
          QV_F(file, "Today's log file's name; null when only the console is written."),
          QV_F(degraded, "Why the log is not what it should be; null when it is."));
QV_ENUM(qv::FrameAction, "quorvantel_core::frame", "What the window's own strip asks the window to do.",
        QV_V(StartDrag, "Begin moving the window."), QV_V(ToggleMaximize, "Maximise or restore."),
        QV_V(Minimize, "Minimise."), QV_V(Close, "Ask the window to close."));
QV_ENUM(qv::ChildSurface, "quorvantel_core::child", "Which child window a person asked for.",
        QV_V(Settings, "The settings window."), QV_V(Connections, "The connections window."),
        QV_V(Brokers, "The brokers window."));
QV_RECORD(qv::DiagramColumn, "quorvantel_core::diagram", "One column inside a diagram box.",
          QV_F(name, "The column's name."), QV_F(type_name, "The column's type."),
          QV_F(nullable, "Whether it admits nulls."), QV_F(primary_key, "Whether it is in the primary key."));
QV_RECORD(qv::DiagramTable, "quorvantel_core::diagram", "One box of an entity diagram.",
          QV_F(name, "Schema and table joined by a full stop."), QV_F(path, "The table's tree path; empty outside."),
          QV_F(columns, "The columns the box shows."), QV_F(outside, "A table reached only by a key from outside."));
QV_ENUM(qv::CopyRoute, "quorvantel_core::copy", "Which way a copy's rows travel.",
        QV_V(Server, "One session: the server copies."), QV_V(Wire, "Two sessions: rows cross the wire."));
QV_ENUM(qv::ForeignLibrary, "quorvantel_core::foreign_driver", "A client library this build does not carry.",
        QV_V(OracleInstantClient, "The Oracle Instant Client libraries."));
QV_ENUM(qv::ImportSource, "quorvantel_core::import", "Which application's file is being read. The application that wrote an imported file of connections.",
        QV_V(DataGrip, ""), QV_V(TablePlus, ""));
