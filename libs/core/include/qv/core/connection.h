// A saved database connection and everything that travels with it: the saved
// record, the draft a form sends, its parts, and the records of secrets that
// travel beside a draft. A saved connection holds no secret of any kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv/core/describe.h"
#include "qv/core/error.h"
#include "qv/core/ids.h"

namespace qv {

// The kinds of database, in the fixed order of the driver table.
enum class DbKind : std::uint8_t {
  Postgres,
  Sqlite,
  Mysql,
  Mssql,
  Cassandra,
  Redis,
  Mongo,
  Duckdb,
  Clickhouse,
  Odbc,
  Flightsql,
  Trino,
  Elasticsearch,
  Hana,
  Snowflake,
  Oracle,
};
inline constexpr std::size_t kDbKindCount = 16;

// "postgres", "flightsql", ...
std::string_view wire_name(DbKind k);
// The kind of that wire name, or none for a name this build lacks.
std::optional<DbKind> db_kind_from_wire_name(std::string_view name);

// The file kinds (a path on this machine; no host, port, username, tunnel or tls).
constexpr bool is_file_kind(DbKind k) { return k == DbKind::Sqlite || k == DbKind::Duckdb; }
// Every kind but the file kinds and ODBC (so Redis is one).
constexpr bool is_server_kind(DbKind k) { return !is_file_kind(k) && k != DbKind::Odbc; }

// What a connection is allowed to send.
enum class Access : std::uint8_t { ReadWrite, ReadOnly };

// The logical keys under which the secrets of one saved connection or broker
// live in the secret vault.
enum class SecretSlot : std::uint8_t { DatabasePassword, KeyPassphrase, JumpPassword, RegistryPassword };

// How a connection is encrypted.
struct TlsMode {
  struct Off {
    friend bool operator==(const Off&, const Off&) = default;
  };
  struct Encrypt {
    friend bool operator==(const Encrypt&, const Encrypt&) = default;
  };
  struct Verify {
    std::optional<std::string> ca_file;  // null: the machine's own trust store
    friend bool operator==(const Verify&, const Verify&) = default;
  };
  std::variant<Off, Encrypt, Verify> value;

  bool is_off() const { return std::holds_alternative<Off>(value); }
  friend bool operator==(const TlsMode&, const TlsMode&) = default;
};

// How the tunnel authenticates.
struct TunnelAuth {
  struct KeyFile {
    std::string path;
    friend bool operator==(const KeyFile&, const KeyFile&) = default;
  };
  struct Agent {
    friend bool operator==(const Agent&, const Agent&) = default;
  };
  struct Password {
    friend bool operator==(const Password&, const Password&) = default;
  };
  std::variant<KeyFile, Agent, Password> value;
  friend bool operator==(const TunnelAuth&, const TunnelAuth&) = default;
};

// Everything an SSH jump host needs except its secrets.
struct TunnelConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  TunnelAuth auth;
  friend bool operator==(const TunnelConfig&, const TunnelConfig&) = default;
};

// A host key the person confirmed once.
struct HostKeyPin {
  std::string fingerprint;  // "SHA256:" and 43 characters
  std::string algorithm;    // "ssh-ed25519", ...
  friend bool operator==(const HostKeyPin&, const HostKeyPin&) = default;
};

// One saved connection.
struct ConnectionConfig {
  ConnectionId id;
  std::string name;
  DbKind kind = DbKind::Postgres;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  bool production = false;
  std::string colour;
  Access access = Access::ReadWrite;
  bool share_one_connection = false;
  ProjectId project_id;
  bool no_history = false;
  std::optional<TunnelConfig> tunnel;
  std::optional<HostKeyPin> host_key;
  TlsMode tls;

  // Whether a connection of this shape reads the secret under that slot.
  bool can_read(SecretSlot slot) const;
  friend bool operator==(const ConnectionConfig&, const ConnectionConfig&) = default;
};

// What the interface sends to save or to try a connection.
struct ConnectionDraft {
  std::optional<ConnectionId> id;  // none: a connection being created
  std::string name;
  DbKind kind = DbKind::Postgres;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  bool production = false;
  std::string colour;
  Access access = Access::ReadWrite;
  bool share_one_connection = false;
  ProjectId project_id;
  bool no_history = false;
  std::optional<TunnelConfig> tunnel;
  std::optional<HostKeyPin> host_key;
  TlsMode tls;
  friend bool operator==(const ConnectionDraft&, const ConnectionDraft&) = default;
};

// The secrets as the interface sends them beside a draft. Null keeps what is
// stored; it never erases.
struct DraftSecrets {
  std::optional<std::string> password;
  std::optional<std::string> key_passphrase;
  std::optional<std::string> tunnel_password;
};

// One password typed in answer to PasswordNeeded.
struct GivenPassword {
  std::string password;
  bool remember = false;
};

}  // namespace qv

QV_ENUM(qv::DbKind, "quorvantel_core::connection", "The kinds of database, in the order of the driver table.",
        QV_V(Postgres, "PostgreSQL; database is a name on the server."),
        QV_V(Sqlite, "SQLite; database is the path of the file on this machine."),
        QV_V(Mysql, "Every server that speaks the MySQL protocol."),
        QV_V(Mssql, "SQL Server and the services that speak its protocol."),
        QV_V(Cassandra, "Cassandra; database is a keyspace."),
        QV_V(Redis, "Redis; database may be empty, the username too."),
        QV_V(Mongo, "MongoDB; a command is a JSON document."),
        QV_V(Duckdb, "DuckDB; database is the path of the file on this machine."),
        QV_V(Clickhouse, "ClickHouse; no transactions."),
        QV_V(Odbc, "ODBC; database is a data source name or a whole connection string."),
        QV_V(Flightsql, "Arrow Flight SQL; database is a catalog."),
        QV_V(Trino, "Trino; database is a catalog."),
        QV_V(Elasticsearch, "Elasticsearch and OpenSearch; database is an index pattern."),
        QV_V(Hana, "SAP HANA; database is a tenant."),
        QV_V(Snowflake, "Snowflake; database is a database's name."),
        QV_V(Oracle, "Oracle; database is a service name."));
QV_ENUM(qv::Access, "quorvantel_core::connection", "What a connection is allowed to send.",
        QV_V(ReadWrite, "Everything may be sent."),
        QV_V(ReadOnly, "No statement the program recognises as writing is sent."));
QV_ENUM(qv::SecretSlot, "quorvantel_core::connection",
        "The three logical keys one connection's secrets live under.",
        QV_V(DatabasePassword, "The database's own password (conn:{uuid})."),
        QV_V(KeyPassphrase, "The pass phrase of the tunnel's key file (conn:{uuid}:sshkey)."),
        QV_V(JumpPassword, "The jump host's own password (conn:{uuid}:sshpass)."),
        QV_V(RegistryPassword, "A broker's schema-registry password (conn:{uuid}:registry)."));
QV_PAYLOAD(qv::TlsMode::Verify,
           QV_F(ca_file, "The one CA file to check against; null for the machine's trust store.",
                qv::desc::wire("caFile")));
QV_TAGGED(qv::TlsMode, "quorvantel_core::connection", "How a connection is encrypted.",
          qv::desc::opts().tag("mode").content("data"), QV_ALT(Off, "No encryption. The default."),
          QV_ALT(Encrypt, "Encrypted, taking the server's certificate as it comes."),
          QV_ALT(Verify, "Encrypted, checking the certificate and that it names the host."));
QV_PAYLOAD(qv::TunnelAuth::KeyFile, QV_F(path, "A private key file on this machine."));
QV_TAGGED(qv::TunnelAuth, "quorvantel_core::connection", "How the tunnel authenticates.",
          qv::desc::opts().tag("method").content("data"), QV_ALT(KeyFile, "A private key file."),
          QV_ALT(Agent, "The SSH agent."), QV_ALT(Password, "The jump host's own password."));
QV_RECORD(qv::TunnelConfig, "quorvantel_core::connection", "Everything an SSH jump host needs except its secrets.",
          QV_F(host, "The jump host."), QV_F(port, "Its SSH port."), QV_F(username, "The login on the jump host."),
          QV_F(auth, "How the tunnel authenticates."));
QV_RECORD(qv::HostKeyPin, "quorvantel_core::connection", "A host key the person confirmed once.",
          QV_F(fingerprint, "\"SHA256:\" followed by 43 characters."),
          QV_F(algorithm, "The key algorithm it was confirmed under."));
QV_RECORD(qv::ConnectionConfig, "quorvantel_core::connection", "One saved connection.",
          QV_F(id, "Identity of the connection; also names its secret keys."),
          QV_F(name, "The person's name for the connection."), QV_F(kind, "Which kind of database."),
          QV_F(host, "Host name or address; empty for none."), QV_F(port, "TCP port; 0 for none."),
          QV_F(database, "What it holds depends on the kind."), QV_F(username, "Login name; empty for none."),
          QV_F(production, "The production mark."), QV_F(colour, "An accent scale's name; empty for unmarked."),
          QV_F(access, "What the connection may send."), QV_F(share_one_connection, "One socket instead of two."),
          QV_F(project_id, "The project that owns the connection."),
          QV_F(no_history, "When set, no statement is recorded in the history."),
          QV_F(tunnel, "The SSH jump host; null for direct."),
          QV_F(host_key, "The jump host's key as confirmed once; null for none."),
          QV_F(tls, "How the connection is encrypted; off when missing.", qv::desc::Default));
QV_RECORD(qv::ConnectionDraft, "quorvantel_core::connection", "What the interface sends when saving. An absent identifier means create; the same draft is sent to try a connection.",
          QV_F(id, "Absent or null: a connection being created."), QV_F(name, "The person's name for the connection."),
          QV_F(kind, "Which kind of database."), QV_F(host, "Host name or address; empty for none."),
          QV_F(port, "TCP port; 0 for none."), QV_F(database, "What it holds depends on the kind."),
          QV_F(username, "Login name; empty for none."), QV_F(production, "The production mark."),
          QV_F(colour, "An accent scale's name; empty for unmarked."), QV_F(access, "What the connection may send."),
          QV_F(share_one_connection, "One socket instead of two."),
          QV_F(project_id, "The project that owns the connection."),
          QV_F(no_history, "When set, no statement is recorded in the history."),
          QV_F(tunnel, "The SSH jump host; absent or null for direct."),
          QV_F(host_key, "The confirmed host key; absent or null for none."),
          QV_F(tls, "How the connection is encrypted; off when absent.", qv::desc::Default));
QV_RECORD(qv::DraftSecrets, "quorvantel_core::connection",
          "The three secrets as the interface sends them, one field per logical key. Null keeps what is stored.",
          QV_F(password, "The database's password."), QV_F(key_passphrase, "The pass phrase of the tunnel's key file."),
          QV_F(tunnel_password, "The jump host's password."));
QV_RECORD_OPTS(qv::GivenPassword, "quorvantel_core::connection", "One password typed in answer to PasswordNeeded.",
               qv::desc::opts().positional(), QV_F(password, "The password typed."),
               QV_F(remember, "Whether to keep it in the vault once the server accepted it."));
