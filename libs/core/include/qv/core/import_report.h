// What an import of connections from another tool's file yields: the
// sources that became connections, and every other source with its reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/connection.h"
#include "qv/core/describe.h"

namespace qv {

enum class SkipReason : std::uint8_t {
  UnknownDriver,
  NoDatabase,
  Unparsed,
  TunnelUnresolved,
  MacroUnresolved,
  PortUnread,
};

// Configuration only: never a password, a pass phrase or the other tool's
// identifier.
struct ImportedConnection {
  std::string name;
  DbKind kind = DbKind::Postgres;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::optional<TunnelConfig> tunnel;
  friend bool operator==(const ImportedConnection&, const ImportedConnection&) = default;
};

struct ImportSkip {
  std::string name;
  SkipReason reason = SkipReason::Unparsed;
  // The driver name with UnknownDriver, the macro with MacroUnresolved, the
  // field with PortUnread; none with every other reason.
  std::optional<std::string> detail;
  friend bool operator==(const ImportSkip&, const ImportSkip&) = default;

  static ImportSkip unknown_driver(std::string name, std::string driver) {
    return ImportSkip{std::move(name), SkipReason::UnknownDriver, std::move(driver)};
  }
  static ImportSkip with(std::string name, SkipReason reason, std::string detail) {
    return ImportSkip{std::move(name), reason, std::move(detail)};
  }
  static ImportSkip because(std::string name, SkipReason reason) {
    return ImportSkip{std::move(name), reason, std::nullopt};
  }
};

struct ImportReport {
  std::vector<ImportedConnection> connections;
  std::vector<ImportSkip> skipped;
  friend bool operator==(const ImportReport&, const ImportReport&) = default;
};

}  // namespace qv

QV_ENUM(qv::SkipReason, "quorvantel_core::import", "Why a source of an imported file was not imported.",
        QV_V(UnknownDriver, "The source names a driver this program does not have."),
        QV_V(NoDatabase, "No database name anywhere in the source."),
        QV_V(Unparsed, "The source's URL or element could not be read in the expected layout."),
        QV_V(TunnelUnresolved, "The source goes through a jump host the program could not resolve or cannot "
                               "authenticate with."),
        QV_V(MacroUnresolved, "The source's database file lies under a folder only the other tool can name (a "
                              "$NAME$ macro it could not be read against)."),
        QV_V(PortUnread, "The source gives a port under a field this program does not read as the port, and taking "
                         "the kind's default instead would be a guess."));
QV_RECORD(qv::ImportedConnection, "quorvantel_core::import",
          "One source that became a connection: its configuration and never a secret.",
          QV_F(name, "The source's name as the file gives it."),
          QV_F(kind, "The database kind the source's driver maps to."),
          QV_F(host, "The server's host."), QV_F(port, "The server's port."),
          QV_F(database, "The database to open."), QV_F(username, "The user to log in as."),
          QV_F(tunnel, "The jump host, without any secret; null when the file names none."));
QV_RECORD(qv::ImportSkip, "quorvantel_core::import", "One source that was not imported.",
          QV_F(name, "The source's name from the file; shown, never logged."),
          QV_F(reason, "Why it was not imported."),
          QV_F(detail, "The driver name the file gave, with `unknownDriver`; the macro, with `macroUnresolved`; the "
                       "field, with `portUnread`; null for every other reason."));
QV_RECORD(qv::ImportReport, "quorvantel_core::import",
          "What was imported and what was not. Every source of the file lands in exactly one of the two lists.",
          QV_F(connections, "The sources that became saved connections."),
          QV_F(skipped, "The sources that did not, each with its reason."));
