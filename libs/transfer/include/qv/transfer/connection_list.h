// Another tool's saved connection list, sorted into the entries that can
// become connections here and the ones that cannot, with their reasons.
// Only name, kind, host, port, database, user and a jump host are taken:
// no password of either file is ever looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/core/import_report.h"
#include "qv/core/result.h"
#include "qv/core/workspace.h"

namespace qv::transfer {

// The folders another tool names by macro in a database file's path, as far
// as the caller could settle them: DataGrip's $PROJECT_DIR$ (the folder
// holding the ".idea" folder the list lies in) and $USER_HOME$.
struct PathMacros {
  std::optional<std::string> project_dir;
  std::optional<std::string> user_home;
};

// A pure function of its inputs: the caller reads the files (the list, and
// for a DataGrip list the jump-host file beside it when there is one).
// Failures are Internal with a sentence that names no path.
Result<ImportReport, AppError> read_connection_list(ImportSource source, std::string_view list,
                                                    std::optional<std::string_view> jump_hosts,
                                                    const PathMacros& macros = {});

// A path with every $NAME$ macro of `macros` put in, or the first macro it
// could not put in.
struct MacroPath {
  std::string path;
  std::optional<std::string> unresolved;  // "$NAME$"
};
MacroPath resolve_path_macros(std::string_view path, const PathMacros& macros);

// The name of the jump-host file a DataGrip list keeps beside itself.
inline constexpr std::string_view kJumpHostFile = "sshConfigs.xml";

// What a JDBC URL says, or none when it cannot be read.
struct JdbcAddress {
  std::string driver;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string database;
  friend bool operator==(const JdbcAddress&, const JdbcAddress&) = default;
};
std::optional<JdbcAddress> parse_jdbc_url(std::string_view trimmed);

// The kind a driver name stands for (compared byte for byte), and its port:
// every kind this program has, under the names the two tools give it.
std::optional<DbKind> kind_for_driver(std::string_view driver);
std::uint16_t default_port(DbKind kind);

// What is saved for an imported entry: its configuration as read, marked
// production (a connection nobody here has looked at yet), with no colour,
// no TLS, no pinned host key and no secret. The reader judges each entry on
// this draft, so what it accepts is what the import can save.
ConnectionDraft import_draft(const ImportedConnection& c, ProjectId project);

// Whether a key path holds a $NAME$ macro only the other tool can expand.
bool has_path_macro(std::string_view path);

// An unsigned 16-bit decimal: optional "+", then ASCII digits.
std::optional<std::uint16_t> read_port_text(std::string_view text);

}  // namespace qv::transfer
