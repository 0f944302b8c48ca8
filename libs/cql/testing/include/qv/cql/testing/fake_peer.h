// A fake CQL peer for tests and benchmarks: a protocol version 4 server on
// 127.0.0.1 (a free port), in the clear or over TLS with a test certificate.
// It answers OPTIONS with SUPPORTED, STARTUP with READY or AUTHENTICATE
// (checking the plain-text credentials), USE with SET_KEYSPACE, scripted
// statements with paged rows, the system_schema tables, describe table and
// system_views.clients from a small in-memory cluster, and everything else
// with a syntax error. PREPARE answers a Prepared result (an id made as a
// server makes it, the bind markers' and the result's metadata) of any
// statement it answers, and of a scripted statement followed by
// "WHERE column = ?", whose EXECUTE keeps the rows whose column holds the
// bound value; EXECUTE of an id it does not hold answers UNPREPARED, as a
// restarted server does. A scripted page may be answered by closing the
// connection. It records what clients sent. In silent mode it accepts
// connections and never answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/cql/result.h"
#include "qv/cql/types.h"

namespace qv::cql::testing {

using Cell = std::optional<std::string>;  // encoded bytes, none for null
using CellRow = std::vector<Cell>;

// Value encoders.
std::string enc_int(std::int32_t v);
std::string enc_bigint(std::int64_t v);
std::string enc_map(const std::vector<std::pair<std::string, std::string>>& entries);
std::string enc_list(const std::vector<std::string>& items);
Type native(TypeKind k);
Type map_of(Type k, Type v);

// A scripted result: its columns, how many rows, and each row on demand.
struct ScriptedRows {
  std::vector<ColumnSpec> columns;
  std::size_t count = 0;
  std::function<CellRow(std::size_t)> row;
  // The page (from 0) whose request is answered with a server error.
  std::optional<std::size_t> failing_page;
  // The page (from 0) whose request is answered by closing the connection.
  std::optional<std::size_t> hanging_up_page;
  // Pages of 500 rows built once, when scripted, for a benchmark.
  bool prebuilt = false;
};

struct KeyspaceDef {
  std::string name;
  std::vector<std::pair<std::string, std::string>> replication;
};
struct TableDef {
  std::string keyspace, name, comment;
};
struct ColumnDef {
  std::string keyspace, table, name, kind, type;
  std::int32_t position = -1;
};
struct IndexDef {
  std::string keyspace, table, name, kind;
  std::vector<std::pair<std::string, std::string>> options;
};

struct Cluster {
  std::vector<KeyspaceDef> keyspaces;
  std::vector<TableDef> tables;
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;
  std::map<std::string, std::string> describe;  // "ks.table" -> create statement
  // Rows added to system_views.clients besides the connected clients.
  std::vector<CellRow> extra_clients;
};

struct QueryRecord {
  std::string text;
  std::optional<std::int32_t> page_size;
  std::optional<std::string> paging_state;
};

// One EXECUTE: the statement its id was prepared from, its paging and the
// values bound (none for a null).
struct ExecuteRecord {
  std::string text;
  std::optional<std::int32_t> page_size;
  std::optional<std::string> paging_state;
  std::vector<Cell> values;
};

struct PeerOptions {
  bool tls = false;
  std::string cert_pem, key_pem;
  std::optional<std::pair<std::string, std::string>> credentials;  // user, password
  bool silent = false;
};

class FakePeer {
 public:
  explicit FakePeer(PeerOptions options = {});
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const;
  void script(std::string text, ScriptedRows rows);
  void set_cluster(Cluster c);

  std::vector<std::vector<std::pair<std::string, std::string>>> startups() const;
  std::vector<QueryRecord> queries() const;
  std::vector<std::string> prepares() const;  // the texts of PREPARE messages, in order
  std::vector<ExecuteRecord> executes() const;
  std::size_t unprepared() const;  // EXECUTEs answered UNPREPARED
  // Drops every prepared statement, as a restarted server has none, and
  // answers how many it held.
  std::size_t forget_prepared();
  std::size_t connections_accepted() const;
  // The protocol versions of requests refused for their version, in order.
  std::vector<std::uint8_t> refused_versions() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::cql::testing
