#include "qv/cql/testing/fake_peer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <thread>

#include "qv/cql/wire.h"
#include "qv/core/ascii_case.h"

namespace qv::cql::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string enc_int(std::int32_t v) {
  WireWriter w;
  w.i32(v);
  return w.take();
}
std::string enc_bigint(std::int64_t v) {
  WireWriter w;
  w.i64(v);
  return w.take();
}
std::string enc_map(const std::vector<std::pair<std::string, std::string>>& entries) {
  WireWriter w;
  w.i32(static_cast<std::int32_t>(entries.size()));
  for (const auto& [k, v] : entries) {
    w.bytes(std::string_view(k));
    w.bytes(std::string_view(v));
  }
  return w.take();
}
std::string enc_list(const std::vector<std::string>& items) {
  WireWriter w;
  w.i32(static_cast<std::int32_t>(items.size()));
  for (const auto& i : items) w.bytes(std::string_view(i));
  return w.take();
}
Type native(TypeKind k) {
  Type t;
  t.kind = k;
  return t;
}
Type map_of(Type k, Type v) {
  Type t;
  t.kind = TypeKind::Map;
  t.params = {std::move(k), std::move(v)};
  return t;
}

namespace {

struct ClientInfo {
  std::string address;  // raw 4 or 16 bytes
  std::int32_t port = 0;
  std::string username;
  std::string keyspace;
  std::vector<std::pair<std::string, std::string>> options;
  bool hang_up = false;  // the connection closes instead of answering
};

struct Named {
  std::string name;
  Type type;
  Cell value;
};
using NamedRow = std::vector<Named>;

std::string lower(std::string_view s) { return qv::text::ascii_lower(s); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == ';' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// A CQL identifier as written: quoted keeps its case, unquoted folds.
std::string identifier(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      out.push_back(s[i]);
      if (s[i] == '"') ++i;
    }
    return out;
  }
  return lower(s);
}

std::optional<std::string> literal(std::string_view s) {
  s = trim(s);
  if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == '\'') ++i;
  }
  return out;
}

// The query parameters of a QUERY or EXECUTE (protocol v4):
// <consistency><flags>[<n>[<name>]<value>...][<page size>][<paging state>]
// and what follows, which the peer does not read.
struct Parameters {
  std::vector<Cell> values;
  std::optional<std::int32_t> page_size;
  std::optional<std::string> paging_state;
};
constexpr std::uint8_t kFlagNamesForValues = 0x40;

std::optional<Parameters> read_parameters(WireReader& in) {
  Parameters p;
  in.u16();
  std::uint8_t flags = in.byte();
  if (flags & kFlagValues) {
    std::uint16_t n = in.u16();
    for (std::uint16_t i = 0; i < n && in.ok(); ++i) {
      if (flags & kFlagNamesForValues) in.string();
      std::int32_t length = in.i32();
      // -1 is a null and -2 a value left unset; both bind nothing.
      if (length >= 0) p.values.emplace_back(std::string(in.raw(static_cast<std::size_t>(length))));
      else if (length == -1 || length == -2) p.values.emplace_back(std::nullopt);
      else in.fail();
    }
  }
  if (flags & kFlagPageSize) p.page_size = in.i32();
  if (flags & kFlagPagingState) {
    auto st = in.bytes();
    p.paging_state = st ? std::string(*st) : std::string();
  }
  if (!in.ok()) return std::nullopt;
  return p;
}

// A prepared statement's id as a server makes it: the MD5 digest of the
// keyspace in use and the statement's text.
std::string prepared_id(const std::string& keyspace, const std::string& text) {
  std::string input = keyspace + text;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string hex(std::string_view bytes) {
  static constexpr char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

void write_specs(WireWriter& w, const std::vector<ColumnSpec>& columns) {
  for (const auto& c : columns) {
    w.string(c.keyspace);
    w.string(c.table);
    w.string(c.name);
    write_type(w, c.type);
  }
}

// "base WHERE column = ?": the base and the column, when the text ends so.
std::optional<std::pair<std::string, std::string>> bound_where(std::string_view text) {
  text = trim(text);
  std::string low = lower(text);
  auto at = low.rfind(" where ");
  if (at == std::string::npos) return std::nullopt;
  std::string_view cond = text.substr(at + 7);
  auto eq = cond.find('=');
  if (eq == std::string_view::npos || trim(cond.substr(eq + 1)) != "?") return std::nullopt;
  return std::make_pair(std::string(trim(text.substr(0, at))), identifier(cond.substr(0, eq)));
}

Named text_cell(std::string name, const std::string& v) { return Named{std::move(name), native(TypeKind::Text), v}; }
Named map_cell(std::string name, const std::vector<std::pair<std::string, std::string>>& m) {
  return Named{std::move(name), map_of(native(TypeKind::Text), native(TypeKind::Text)), enc_map(m)};
}

}  // namespace

struct FakePeer::Impl {
  PeerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> ssl;
  std::thread thread;
  mutable std::mutex lock;
  std::map<std::string, std::shared_ptr<ScriptedRows>> scripts;
  std::map<std::pair<std::size_t, std::int32_t>, std::string> prebuilt;  // (offset, page size) -> body
  Cluster cluster;
  std::vector<std::vector<std::pair<std::string, std::string>>> startups;
  std::vector<QueryRecord> queries;
  std::vector<std::uint8_t> refused_versions;
  std::vector<std::shared_ptr<ClientInfo>> clients;
  std::size_t accepted = 0;

  struct Prepared {
    std::string text;
    std::vector<ColumnSpec> binds;
    std::vector<ColumnSpec> result;
    std::shared_ptr<ScriptedRows> script;  // a scripted statement's rows
    std::optional<std::size_t> bound;      // the scripted column that "= ?" compares
  };
  std::map<std::string, Prepared> prepared;  // by id
  std::vector<std::string> prepare_texts;
  std::vector<ExecuteRecord> execute_records;
  std::size_t unprepared_count = 0;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      {
        std::lock_guard l(lock);
        ++accepted;
      }
      asio::co_spawn(io, serve_socket(this, std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> serve_socket(Impl* self, tcp::socket socket) {
    auto info = std::make_shared<ClientInfo>();
    auto ep = socket.remote_endpoint();
    if (ep.address().is_v4()) {
      auto b = ep.address().to_v4().to_bytes();
      info->address.assign(b.begin(), b.end());
    } else {
      auto b = ep.address().to_v6().to_bytes();
      info->address.assign(b.begin(), b.end());
    }
    info->port = ep.port();
    if (self->options.tls) {
      asio::ssl::stream<tcp::socket> tls(std::move(socket), *self->ssl);
      auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::server, use_tuple);
      if (!hec) co_await self->serve(tls, info);
    } else {
      co_await self->serve(socket, info);
    }
    std::lock_guard l(self->lock);
    std::erase(self->clients, info);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& s, std::shared_ptr<ClientInfo> info) {
    for (;;) {
      std::uint8_t head[kHeaderSize];
      auto [ec, n] = co_await asio::async_read(s, asio::buffer(head), use_tuple);
      if (ec) co_return;
      FrameHeader h = read_header(head);
      if (h.length > kMaxFrameBody) co_return;
      std::string body(h.length, '\0');
      if (h.length) {
        auto [bec, bn] = co_await asio::async_read(s, asio::buffer(body), use_tuple);
        if (bec) co_return;
      }
      if (options.silent) continue;
      auto [op, answer] = answer_frame(h, body, info);
      if (info->hang_up) co_return;
      std::string out = frame_bytes(kResponseVersion, h.stream, op, answer);
      auto [wec, wn] = co_await asio::async_write(s, asio::buffer(out), use_tuple);
      if (wec) co_return;
    }
  }

  std::pair<Opcode, std::string> error(std::int32_t code, std::string_view text) {
    return {Opcode::Error, error_body(code, text)};
  }

  std::pair<Opcode, std::string> answer_frame(const FrameHeader& h, const std::string& body,
                                              const std::shared_ptr<ClientInfo>& info) {
    if (h.version != kRequestVersion) {
      std::lock_guard l(lock);
      refused_versions.push_back(h.version);
    }
    if (h.version != kRequestVersion)
      return error(0x000A, "Invalid or unsupported protocol version (" + std::to_string(h.version) +
                               "); supported versions are (4/v4)");
    WireReader in(body);
    switch (h.opcode) {
      case Opcode::Options: {
        WireWriter w;
        w.string_multimap({{"CQL_VERSION", {"3.4.5"}}, {"COMPRESSION", {}}, {"PROTOCOL_VERSIONS", {"4/v4"}}});
        return {Opcode::Supported, w.take()};
      }
      case Opcode::Startup: {
        auto startup = in.string_map();
        {
          std::lock_guard l(lock);
          startups.push_back(startup);
          info->options = startup;
          clients.push_back(info);
        }
        if (options.credentials) {
          WireWriter w;
          w.string("org.apache.cassandra.auth.PasswordAuthenticator");
          return {Opcode::Authenticate, w.take()};
        }
        return {Opcode::Ready, {}};
      }
      case Opcode::AuthResponse: {
        auto token = in.bytes();
        std::string expected = std::string(1, '\0') + (options.credentials ? options.credentials->first : "") +
                               std::string(1, '\0') + (options.credentials ? options.credentials->second : "");
        if (!token || *token != expected) return error(0x0100, "Provided username and/or password are incorrect");
        {
          std::lock_guard l(lock);
          info->username = options.credentials->first;
        }
        WireWriter w;
        w.bytes(std::nullopt);
        return {Opcode::AuthSuccess, w.take()};
      }
      case Opcode::Query: {
        QueryRecord rec;
        rec.text = std::string(in.long_string());
        auto params = read_parameters(in);
        if (!params) return error(0x000A, "malformed QUERY message");
        rec.page_size = params->page_size;
        rec.paging_state = params->paging_state;
        {
          std::lock_guard l(lock);
          queries.push_back(rec);
        }
        return answer_query(rec, info);
      }
      case Opcode::Prepare: {
        std::string text(in.long_string());
        if (!in.ok()) return error(0x000A, "malformed PREPARE message");
        {
          std::lock_guard l(lock);
          prepare_texts.push_back(text);
        }
        return prepare(text, info);
      }
      case Opcode::Execute: {
        auto id = in.short_bytes();
        std::optional<Parameters> params;
        if (id) params = read_parameters(in);
        if (!id || !params) return error(0x000A, "malformed EXECUTE message");
        return execute(std::string(*id), *params, info);
      }
      case Opcode::Register: return {Opcode::Ready, {}};
      default: return error(0x000A, "unexpected message");
    }
  }

  std::pair<Opcode, std::string> answer_query(const QueryRecord& q, const std::shared_ptr<ClientInfo>& info) {
    std::string_view text = trim(q.text);
    std::string low = lower(text);
    if (low.starts_with("use ")) {
      std::string ks = identifier(text.substr(4));
      std::lock_guard l(lock);
      bool known = std::any_of(cluster.keyspaces.begin(), cluster.keyspaces.end(),
                               [&](const KeyspaceDef& k) { return k.name == ks; });
      if (!known) return error(0x2200, "Keyspace '" + ks + "' does not exist");
      info->keyspace = ks;
      WireWriter w;
      w.i32(3);
      w.string(ks);
      return {Opcode::Result, w.take()};
    }
    std::shared_ptr<ScriptedRows> script;
    {
      std::lock_guard l(lock);
      auto it = scripts.find(std::string(q.text));
      if (it != scripts.end()) script = it->second;
    }
    if (script) return scripted(*script, q, *info);
    if (low.starts_with("describe table ")) return describe_table(text.substr(15));
    if (low.starts_with("select ")) return catalogue(text);
    if (low.starts_with("insert ") || low.starts_with("create ")) {
      WireWriter w;
      w.i32(1);
      return {Opcode::Result, w.take()};
    }
    return error(0x2000, "line 1:0 no viable alternative at input '" + std::string(text.substr(0, 20)) + "'");
  }

  std::shared_ptr<ScriptedRows> script_of(const std::string& text) {
    std::lock_guard l(lock);
    auto it = scripts.find(text);
    return it == scripts.end() ? nullptr : it->second;
  }

  // RESULT Prepared (v4): <id><metadata><result_metadata>, where the
  // metadata holds the bind markers (no partition key columns named) and
  // the result metadata the columns of the rows an EXECUTE answers.
  std::pair<Opcode, std::string> prepare(const std::string& text, const std::shared_ptr<ClientInfo>& info) {
    Prepared p;
    p.text = text;
    if (auto script = script_of(text)) {
      p.script = script;
      p.result = script->columns;
    } else if (auto where = bound_where(text); where && script_of(where->first)) {
      p.script = script_of(where->first);
      const auto& cols = p.script->columns;
      auto it = std::find_if(cols.begin(), cols.end(), [&](const ColumnSpec& c) { return c.name == where->second; });
      if (it == cols.end()) return error(0x2200, "Undefined column name " + where->second);
      p.bound = static_cast<std::size_t>(it - cols.begin());
      p.binds = {*it};
      p.result = cols;
    } else if (text.find('?') != std::string::npos) {
      return error(0x2200, "this peer binds values only in \"WHERE column = ?\" after a scripted statement");
    } else {
      // What the statement answers as a QUERY, on a copy of the session,
      // gives its result's columns, or the error a server's PREPARE gives.
      auto scratch = std::make_shared<ClientInfo>(*info);
      auto [op, body] = answer_query(QueryRecord{text, std::nullopt, std::nullopt}, scratch);
      if (op == Opcode::Error) return {op, body};
      auto read = read_result(std::move(body));
      if (read && read->kind == ResultKind::Rows) p.result = read->rows.columns;
    }
    std::string keyspace;
    {
      std::lock_guard l(lock);
      keyspace = info->keyspace;
    }
    std::string id = prepared_id(keyspace, text);
    WireWriter w;
    w.i32(static_cast<std::int32_t>(ResultKind::Prepared));
    w.u16(static_cast<std::uint16_t>(id.size()));
    w.raw(id);
    w.i32(0);
    w.i32(static_cast<std::int32_t>(p.binds.size()));
    w.i32(0);
    write_specs(w, p.binds);
    constexpr std::int32_t kNoMetadata = 0x0004;
    w.i32(p.result.empty() ? kNoMetadata : 0);
    w.i32(static_cast<std::int32_t>(p.result.size()));
    write_specs(w, p.result);
    std::lock_guard l(lock);
    prepared[id] = std::move(p);
    return {Opcode::Result, w.take()};
  }

  std::pair<Opcode, std::string> execute(const std::string& id, const Parameters& params,
                                         const std::shared_ptr<ClientInfo>& info) {
    std::optional<Prepared> p;
    {
      std::lock_guard l(lock);
      if (auto it = prepared.find(id); it != prepared.end()) p = it->second;
      else ++unprepared_count;
    }
    if (!p) {
      // UNPREPARED: the message and the id, for the client to prepare again.
      WireWriter w;
      w.i32(0x2500);
      w.string("Prepared query with ID " + hex(id) +
               " not found (either the query was not prepared on this host (maybe the host has been restarted?) or "
               "you have prepared too many queries and it has been evicted from the internal cache)");
      w.u16(static_cast<std::uint16_t>(id.size()));
      w.raw(id);
      return {Opcode::Error, w.take()};
    }
    {
      std::lock_guard l(lock);
      execute_records.push_back(ExecuteRecord{p->text, params.page_size, params.paging_state, params.values});
    }
    if (params.values.size() != p->binds.size())
      return error(0x2200, "Invalid amount of bind variables: expected " + std::to_string(p->binds.size()) +
                               " but got " + std::to_string(params.values.size()));
    QueryRecord rec{p->text, params.page_size, params.paging_state};
    if (p->script && p->bound) return scripted_where(*p->script, *p->bound, params.values[0], rec);
    if (p->script) return scripted(*p->script, rec, *info);
    return answer_query(rec, info);
  }

  // The scripted rows whose column `bound` holds `value`, paged.
  std::pair<Opcode, std::string> scripted_where(const ScriptedRows& s, std::size_t bound, const Cell& value,
                                                const QueryRecord& q) {
    std::vector<CellRow> matching;
    for (std::size_t i = 0; i < s.count; ++i) {
      CellRow r = s.row(i);
      if (bound < r.size() && value && r[bound] == value) matching.push_back(std::move(r));
    }
    std::size_t offset = q.paging_state ? std::stoull(*q.paging_state) : 0;
    std::size_t size = q.page_size && *q.page_size > 0 ? std::size_t(*q.page_size) : matching.size();
    std::size_t end = std::min(matching.size(), offset + size);
    std::vector<CellRow> page;
    for (std::size_t i = std::min(offset, end); i < end; ++i) page.push_back(matching[i]);
    std::optional<std::string> state;
    if (end < matching.size()) state = std::to_string(end);
    return {Opcode::Result, rows_result_body(s.columns, page, state)};
  }

  std::pair<Opcode, std::string> scripted(const ScriptedRows& s, const QueryRecord& q, ClientInfo& info) {
    std::size_t offset = 0;
    if (q.paging_state) offset = std::stoull(*q.paging_state);
    std::int32_t size = q.page_size && *q.page_size > 0 ? *q.page_size : static_cast<std::int32_t>(s.count);
    std::size_t page_index = size > 0 ? offset / std::size_t(size) : 0;
    if (s.failing_page && *s.failing_page == page_index)
      return error(0x1200, "Operation timed out - received only 0 responses.");
    if (s.hanging_up_page && *s.hanging_up_page == page_index) {
      info.hang_up = true;
      return {Opcode::Error, {}};
    }
    if (s.prebuilt) {
      std::lock_guard l(lock);
      auto it = prebuilt.find({offset, size});
      if (it != prebuilt.end()) return {Opcode::Result, it->second};
    }
    return {Opcode::Result, page_body(s, offset, size)};
  }

  static std::string page_body(const ScriptedRows& s, std::size_t offset, std::int32_t size) {
    std::vector<CellRow> rows;
    std::size_t end = std::min(s.count, offset + std::size_t(std::max(size, 0)));
    for (std::size_t i = offset; i < end; ++i) rows.push_back(s.row(i));
    std::optional<std::string> state;
    if (end < s.count) state = std::to_string(end);
    return rows_result_body(s.columns, rows, state);
  }

  std::pair<Opcode, std::string> describe_table(std::string_view rest) {
    rest = trim(rest);
    // "ks"."table": split at the dot between the two identifiers.
    std::size_t dot = std::string::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"') quoted = !quoted;
      else if (rest[i] == '.' && !quoted) {
        dot = i;
        break;
      }
    }
    if (dot == std::string::npos) return error(0x2000, "describe table needs a keyspace and a table");
    std::string key = identifier(rest.substr(0, dot)) + "." + identifier(rest.substr(dot + 1));
    std::lock_guard l(lock);
    auto it = cluster.describe.find(key);
    std::vector<ColumnSpec> cols;
    for (const char* name : {"keyspace_name", "type", "name", "create_statement"})
      cols.push_back(ColumnSpec{"", "", name, native(TypeKind::Text)});
    std::vector<CellRow> rows;
    if (it != cluster.describe.end()) {
      auto dot2 = it->first.find('.');
      rows.push_back({it->first.substr(0, dot2), std::string("table"), it->first.substr(dot2 + 1), it->second});
    } else {
      return error(0x2200, "Table '" + key + "' not found");
    }
    return {Opcode::Result, rows_result_body(cols, rows, std::nullopt)};
  }

  bool shape_only = false;
  std::vector<NamedRow> table_rows(const std::string& table) {
    std::vector<NamedRow> out;
    if (table == "system_schema.keyspaces") {
      for (const auto& k : cluster.keyspaces)
        out.push_back({text_cell("keyspace_name", k.name), map_cell("replication", k.replication)});
    } else if (table == "system_schema.tables") {
      for (const auto& t : cluster.tables)
        out.push_back(
            {text_cell("keyspace_name", t.keyspace), text_cell("table_name", t.name), text_cell("comment", t.comment)});
    } else if (table == "system_schema.columns") {
      for (const auto& c : cluster.columns)
        out.push_back({text_cell("keyspace_name", c.keyspace), text_cell("table_name", c.table),
                       text_cell("column_name", c.name), text_cell("kind", c.kind), text_cell("type", c.type),
                       Named{"position", native(TypeKind::Int), enc_int(c.position)}});
    } else if (table == "system_schema.indexes") {
      for (const auto& i : cluster.indexes)
        out.push_back({text_cell("keyspace_name", i.keyspace), text_cell("table_name", i.table),
                       text_cell("index_name", i.name), text_cell("kind", i.kind), map_cell("options", i.options)});
    } else if (table == "system.local") {
      // What a node client reads of the node it reached.
      auto set_of = [](const std::vector<std::string>& items) { return enc_list(items); };
      Type text_set;
      text_set.kind = TypeKind::Set;
      text_set.params = {native(TypeKind::Text)};
      std::string loopback("\x7f\x00\x00\x01", 4);
      std::string host_id("\x11\x11\x11\x11\x22\x22\x33\x33\x44\x44\x55\x55\x55\x55\x55\x55", 16);
      out.push_back(
          {text_cell("key", "local"), text_cell("bootstrapped", "COMPLETED"),
           Named{"broadcast_address", native(TypeKind::Inet), loopback}, text_cell("cluster_name", "Fake Cluster"),
           text_cell("cql_version", "3.4.5"), text_cell("data_center", "datacenter1"),
           Named{"host_id", native(TypeKind::Uuid), host_id}, Named{"listen_address", native(TypeKind::Inet), loopback},
           text_cell("native_protocol_version", "4"),
           text_cell("partitioner", "org.apache.cassandra.dht.Murmur3Partitioner"), text_cell("rack", "rack1"),
           text_cell("release_version", "4.1.0"), Named{"rpc_address", native(TypeKind::Inet), loopback},
           Named{"schema_version", native(TypeKind::Uuid), host_id}, Named{"tokens", text_set, set_of({"0"})}});
    } else if (table == "system.peers") {
      if (shape_only) {
        std::string none;
        out.push_back({Named{"peer", native(TypeKind::Inet), none}, text_cell("data_center", ""),
                       Named{"host_id", native(TypeKind::Uuid), none},
                       Named{"rpc_address", native(TypeKind::Inet), none}, text_cell("rack", ""),
                       text_cell("release_version", ""),
                       Named{"tokens",
                             [] {
                               Type t;
                               t.kind = TypeKind::Set;
                               t.params = {native(TypeKind::Text)};
                               return t;
                             }(),
                             none}});
      }
    } else if (table == "system_views.clients") {
      for (const auto& c : clients) {
        NamedRow r{Named{"address", native(TypeKind::Inet), c->address},
                   Named{"port", native(TypeKind::Int), enc_int(c->port)},
                   text_cell("username", c->username),
                   text_cell("keyspace_name", c->keyspace),
                   text_cell("connection_stage", "ready"),
                   map_cell("client_options", c->options)};
        if (c->username.empty()) r[2].value.reset();
        if (c->keyspace.empty()) r[3].value.reset();
        out.push_back(std::move(r));
      }
      for (const auto& extra : cluster.extra_clients) {
        static const char* names[] = {"address",          "port",          "username", "keyspace_name",
                                      "connection_stage", "client_options"};
        static const TypeKind kinds[] = {TypeKind::Inet, TypeKind::Int,  TypeKind::Text,
                                         TypeKind::Text, TypeKind::Text, TypeKind::Map};
        NamedRow r;
        for (std::size_t i = 0; i < 6 && i < extra.size(); ++i)
          r.push_back(Named{
              names[i],
              kinds[i] == TypeKind::Map ? map_of(native(TypeKind::Text), native(TypeKind::Text)) : native(kinds[i]),
              extra[i]});
        out.push_back(std::move(r));
      }
    }
    return out;
  }

  std::pair<Opcode, std::string> catalogue(std::string_view text) {
    std::string low = lower(text);
    auto from = low.find(" from ");
    if (from == std::string::npos) return error(0x2000, "a select needs a from clause");
    std::string_view list = text.substr(7, from - 7);
    std::string_view rest = trim(text.substr(from + 6));
    std::string_view table = rest.substr(0, rest.find(' '));
    std::string_view where;
    if (auto w = lower(rest).find(" where "); w != std::string::npos) where = rest.substr(w + 7);
    std::vector<std::pair<std::string, std::string>> conditions;
    while (!where.empty()) {
      auto and_at = lower(where).find(" and ");
      std::string_view cond = where.substr(0, and_at);
      auto eq = cond.find('=');
      if (eq == std::string::npos) return error(0x2000, "a condition without =");
      auto lit = literal(cond.substr(eq + 1));
      if (!lit) return error(0x2000, "a condition without a string literal");
      conditions.emplace_back(identifier(cond.substr(0, eq)), *lit);
      where = and_at == std::string::npos ? std::string_view() : where.substr(and_at + 5);
    }
    std::lock_guard l(lock);
    std::string tname = lower(table);
    if (tname != "system_schema.keyspaces" && tname != "system_schema.tables" && tname != "system_schema.columns" &&
        tname != "system_schema.indexes" && tname != "system_views.clients" && tname != "system.local" &&
        tname != "system.peers")
      return error(0x2200, "unconfigured table " + std::string(table));
    auto rows = table_rows(tname);
    std::vector<std::string> wanted;
    std::size_t start = 0;
    while (start <= list.size()) {
      auto comma = list.find(',', start);
      wanted.push_back(identifier(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    std::vector<ColumnSpec> cols;
    std::vector<CellRow> out;
    NamedRow shape = rows.empty() ? table_rows_shape(tname) : rows.front();
    if (wanted.size() == 1 && wanted[0] == "*") {
      wanted.clear();
      for (const auto& n : shape) wanted.push_back(n.name);
    }
    for (const auto& w : wanted) {
      auto it = std::find_if(shape.begin(), shape.end(), [&](const Named& n) { return n.name == w; });
      if (it == shape.end()) return error(0x2200, "Undefined column name " + w);
      cols.push_back(ColumnSpec{"", "", w, it->type});
    }
    for (const auto& r : rows) {
      bool keep = true;
      for (const auto& [col, value] : conditions) {
        auto it = std::find_if(r.begin(), r.end(), [&](const Named& n) { return n.name == col; });
        if (it == r.end() || !it->value || *it->value != value) keep = false;
      }
      if (!keep) continue;
      CellRow cells;
      for (const auto& w : wanted) {
        auto it = std::find_if(r.begin(), r.end(), [&](const Named& n) { return n.name == w; });
        cells.push_back(it == r.end() ? Cell() : it->value);
      }
      out.push_back(std::move(cells));
    }
    return {Opcode::Result, rows_result_body(cols, out, std::nullopt)};
  }

  // The columns of an empty system table, for its metadata.
  NamedRow table_rows_shape(const std::string& table) {
    Cluster saved = std::move(cluster);
    cluster = Cluster{};
    cluster.keyspaces = {KeyspaceDef{}};
    cluster.tables = {TableDef{}};
    cluster.columns = {ColumnDef{}};
    cluster.indexes = {IndexDef{}};
    cluster.extra_clients = {CellRow(6)};
    auto saved_clients = std::move(clients);
    clients.clear();
    shape_only = true;
    auto rows = table_rows(table);
    shape_only = false;
    clients = std::move(saved_clients);
    cluster = std::move(saved);
    return rows.empty() ? NamedRow{} : rows.front();
  }
};

FakePeer::FakePeer(PeerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    impl_->ssl.emplace(asio::ssl::context::tls_server);
    impl_->ssl->use_certificate_chain(asio::buffer(impl_->options.cert_pem));
    impl_->ssl->use_private_key(asio::buffer(impl_->options.key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakePeer::~FakePeer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakePeer::port() const { return impl_->acceptor.local_endpoint().port(); }

void FakePeer::script(std::string text, ScriptedRows rows) {
  // Pages of 500 are made before any client asks, so that every reader of
  // a benchmark finds the same pages ready.
  std::map<std::pair<std::size_t, std::int32_t>, std::string> pages;
  if (rows.prebuilt)
    for (std::size_t offset = 0; offset < rows.count; offset += 500)
      pages[{offset, 500}] = Impl::page_body(rows, offset, 500);
  std::lock_guard l(impl_->lock);
  impl_->prebuilt.merge(pages);
  impl_->scripts[std::move(text)] = std::make_shared<ScriptedRows>(std::move(rows));
}

void FakePeer::set_cluster(Cluster c) {
  std::lock_guard l(impl_->lock);
  impl_->cluster = std::move(c);
}

std::vector<std::vector<std::pair<std::string, std::string>>> FakePeer::startups() const {
  std::lock_guard l(impl_->lock);
  return impl_->startups;
}

std::vector<QueryRecord> FakePeer::queries() const {
  std::lock_guard l(impl_->lock);
  return impl_->queries;
}

std::vector<std::string> FakePeer::prepares() const {
  std::lock_guard l(impl_->lock);
  return impl_->prepare_texts;
}

std::vector<ExecuteRecord> FakePeer::executes() const {
  std::lock_guard l(impl_->lock);
  return impl_->execute_records;
}

std::size_t FakePeer::unprepared() const {
  std::lock_guard l(impl_->lock);
  return impl_->unprepared_count;
}

std::size_t FakePeer::forget_prepared() {
  std::lock_guard l(impl_->lock);
  std::size_t held = impl_->prepared.size();
  impl_->prepared.clear();
  return held;
}

std::vector<std::uint8_t> FakePeer::refused_versions() const {
  std::lock_guard l(impl_->lock);
  return impl_->refused_versions;
}

std::size_t FakePeer::connections_accepted() const {
  std::lock_guard l(impl_->lock);
  return impl_->accepted;
}

}  // namespace qv::cql::testing
