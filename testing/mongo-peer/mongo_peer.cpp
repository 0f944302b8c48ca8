#include "qv/testing/mongo_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace qv::testing {

namespace {

using Doc = std::shared_ptr<bson_t>;

Doc owned(bson_t* b) {
  return Doc(b, [](bson_t* p) { bson_destroy(p); });
}

constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpQuery = 2004;
constexpr std::int32_t kOpMsg = 2013;
constexpr int kFirstBatch = 101;

std::int32_t read_i32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put_i32(std::string& out, std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void put_i64(std::string& out, std::int64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }

std::string first_key(const bson_t* d) {
  bson_iter_t it;
  if (bson_iter_init(&it, d) && bson_iter_next(&it)) return bson_iter_key(&it);
  return "";
}

std::optional<std::string> str_of(const bson_t* d, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, d, key) && BSON_ITER_HOLDS_UTF8(&it)) return std::string(bson_iter_utf8(&it, nullptr));
  return std::nullopt;
}

std::optional<std::int64_t> int_of(const bson_t* d, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, d, key)) return std::nullopt;
  if (BSON_ITER_HOLDS_INT32(&it)) return bson_iter_int32(&it);
  if (BSON_ITER_HOLDS_INT64(&it)) return bson_iter_int64(&it);
  if (BSON_ITER_HOLDS_DOUBLE(&it)) return static_cast<std::int64_t>(bson_iter_double(&it));
  return std::nullopt;
}

bool sub_doc(const bson_t* d, const char* key, bson_t& out) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, d, key) || !(BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it))) return false;
  const std::uint8_t* data = nullptr;
  std::uint32_t len = 0;
  if (BSON_ITER_HOLDS_DOCUMENT(&it)) bson_iter_document(&it, &len, &data);
  else bson_iter_array(&it, &len, &data);
  return bson_init_static(&out, data, len);
}

std::string b64(const unsigned char* p, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int w = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(w));
  return out;
}

std::string unb64(const std::string& s) {
  std::string out(s.size(), '\0');
  int w = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (w < 0) return "";
  std::size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(w) - pad);
  return out;
}

std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string sha256(const std::string& data) {
  unsigned char out[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), 32);
}

std::optional<std::string> scram_attr(const std::string& msg, char name) {
  std::size_t from = 0;
  while (from <= msg.size()) {
    auto comma = msg.find(',', from);
    std::string part = msg.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (part.size() >= 2 && part[0] == name && part[1] == '=') return part.substr(2);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return std::nullopt;
}

std::string binary_text(const bson_t* d, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, d, key) || !BSON_ITER_HOLDS_BINARY(&it)) return "";
  bson_subtype_t st;
  std::uint32_t len = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_binary(&it, &st, &len, &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

Doc error_doc(int code, const std::string& name, const std::string& message) {
  bson_t* r = bson_new();
  BSON_APPEND_DOUBLE(r, "ok", 0);
  BSON_APPEND_UTF8(r, "errmsg", message.c_str());
  BSON_APPEND_INT32(r, "code", code);
  BSON_APPEND_UTF8(r, "codeName", name.c_str());
  return owned(r);
}

}  // namespace

std::optional<bson_iter_t> MongoPeerCommand::field(const char* key) const {
  bson_iter_t it;
  if (doc && bson_iter_init_find(&it, doc.get(), key)) return it;
  return std::nullopt;
}

std::shared_ptr<bson_t> MongoPeer::doc(const std::string& json) {
  bson_error_t e;
  bson_t* b =
      bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()), static_cast<ssize_t>(json.size()), &e);
  if (!b) {
    std::fprintf(stderr, "mongo peer: bad JSON %s: %s\n", json.c_str(), e.message);
    std::abort();
  }
  return owned(b);
}

struct MongoPeer::Impl {
  struct Collection {
    bool view = false;
    std::string view_on;
    std::vector<Doc> docs;
    std::vector<std::pair<std::string, Doc>> indexes;
    Doc storage;
  };
  struct Cursor {
    std::string ns;
    std::vector<Doc> docs;
    std::size_t at = 0;
  };
  struct Seen {
    std::int64_t id = 0;
    Doc metadata;  // the handshake's "client" document
    std::string user;
  };
  struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    Seen seen;
    bool authed = false;
    std::string scram_first_bare, scram_server_first, scram_salted;
  };

  MongoPeerOptions options;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex m;
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  std::vector<MongoPeerCommand> log;
  std::map<std::string, std::map<std::string, Collection>> dbs;  // db -> name -> collection
  std::map<std::int64_t, Cursor> cursors;
  std::int64_t next_cursor = 0x100000000LL + 7;  // beyond 32 bits, so the id must travel as 64
  std::map<std::string, Doc> refusals;
  Doc explain_reply;
  std::vector<Doc> extra_ops;
  std::vector<Seen> seen;
  std::int64_t next_conn = 1;
  int accepted = 0;

  // ---- transport ---------------------------------------------------------

  bool read_exact(Conn& c, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      long r = c.ssl ? SSL_read(c.ssl, p, static_cast<int>(n)) : ::recv(c.fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  bool write_all(Conn& c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      long w = c.ssl ? SSL_write(c.ssl, s.data() + off, static_cast<int>(s.size() - off))
                     : ::send(c.fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<std::size_t>(w);
    }
    return true;
  }

  bool reply_msg(Conn& c, std::int32_t response_to, const bson_t* body) {
    std::string out;
    put_i32(out, 0);
    put_i32(out, 0);
    put_i32(out, response_to);
    put_i32(out, kOpMsg);
    put_i32(out, 0);  // flag bits
    out += '\0';      // section kind 0
    out.append(reinterpret_cast<const char*>(bson_get_data(body)), body->len);
    std::int32_t len = static_cast<std::int32_t>(out.size());
    std::memcpy(out.data(), &len, 4);
    return write_all(c, out);
  }

  bool reply_op_reply(Conn& c, std::int32_t response_to, const bson_t* body) {
    std::string out;
    put_i32(out, 0);
    put_i32(out, 0);
    put_i32(out, response_to);
    put_i32(out, kOpReply);
    put_i32(out, 8);  // AwaitCapable
    put_i64(out, 0);
    put_i32(out, 0);
    put_i32(out, 1);
    out.append(reinterpret_cast<const char*>(bson_get_data(body)), body->len);
    std::int32_t len = static_cast<std::int32_t>(out.size());
    std::memcpy(out.data(), &len, 4);
    return write_all(c, out);
  }

  // ---- the server ----------------------------------------------------------

  Doc hello_reply(const Conn& c, const bson_t* cmd) {
    bson_t* r = bson_new();
    BSON_APPEND_BOOL(r, "helloOk", true);
    BSON_APPEND_BOOL(r, "ismaster", true);
    BSON_APPEND_BOOL(r, "isWritablePrimary", true);
    if (options.set_name) {
      BSON_APPEND_UTF8(r, "setName", options.set_name->c_str());
      bson_t hosts;
      BSON_APPEND_ARRAY_BEGIN(r, "hosts", &hosts);
      std::string me = "127.0.0.1:" + std::to_string(port);
      BSON_APPEND_UTF8(&hosts, "0", me.c_str());
      bson_append_array_end(r, &hosts);
      BSON_APPEND_UTF8(r, "me", me.c_str());
    }
    if (options.msg) BSON_APPEND_UTF8(r, "msg", options.msg->c_str());
    BSON_APPEND_INT32(r, "maxBsonObjectSize", 16 * 1024 * 1024);
    BSON_APPEND_INT32(r, "maxMessageSizeBytes", 48000000);
    BSON_APPEND_INT32(r, "maxWriteBatchSize", 100000);
    BSON_APPEND_DATE_TIME(r, "localTime", 0);
    BSON_APPEND_INT32(r, "maxWireVersion", 13);
    BSON_APPEND_INT32(r, "minWireVersion", 0);
    BSON_APPEND_INT64(r, "connectionId", c.seen.id);
    if (options.user && str_of(cmd, "saslSupportedMechs")) {
      bson_t mechs;
      BSON_APPEND_ARRAY_BEGIN(r, "saslSupportedMechs", &mechs);
      BSON_APPEND_UTF8(&mechs, "0", "SCRAM-SHA-256");
      bson_append_array_end(r, &mechs);
    }
    BSON_APPEND_DOUBLE(r, "ok", 1);
    return owned(r);
  }

  void note_handshake(Conn& c, const bson_t* cmd) {
    bson_t client;
    if (!sub_doc(cmd, "client", client)) return;
    std::lock_guard g(m);
    c.seen.metadata = owned(bson_copy(&client));
    for (auto& s : seen)
      if (s.id == c.seen.id) s.metadata = c.seen.metadata;
  }

  Doc cursor_reply(const std::string& ns, std::vector<Doc> docs, int batch, bool first) {
    std::int64_t id = 0;
    std::size_t take = std::min<std::size_t>(docs.size(), static_cast<std::size_t>(std::max(batch, 0)));
    bson_t* r = bson_new();
    bson_t cur, arr;
    BSON_APPEND_DOCUMENT_BEGIN(r, "cursor", &cur);
    BSON_APPEND_ARRAY_BEGIN(&cur, first ? "firstBatch" : "nextBatch", &arr);
    char key[16];
    for (std::size_t i = 0; i < take; ++i) {
      const char* k;
      bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, key, sizeof key);
      bson_append_document(&arr, k, -1, docs[i].get());
    }
    bson_append_array_end(&cur, &arr);
    if (take < docs.size()) {
      std::lock_guard g(m);
      id = next_cursor++;
      Cursor c;
      c.ns = ns;
      c.docs = std::move(docs);
      c.at = take;
      cursors[id] = std::move(c);
    }
    BSON_APPEND_INT64(&cur, "id", id);
    BSON_APPEND_UTF8(&cur, "ns", ns.c_str());
    bson_append_document_end(r, &cur);
    BSON_APPEND_DOUBLE(r, "ok", 1);
    return owned(r);
  }

  Doc get_more(const bson_t* cmd) {
    auto id = int_of(cmd, "getMore");
    int batch = static_cast<int>(int_of(cmd, "batchSize").value_or(kFirstBatch));
    std::unique_lock g(m);
    auto it = id ? cursors.find(*id) : cursors.end();
    if (it == cursors.end()) {
      g.unlock();
      return error_doc(43, "CursorNotFound", "cursor id not found");
    }
    Cursor& c = it->second;
    std::size_t take = std::min<std::size_t>(c.docs.size() - c.at, static_cast<std::size_t>(batch));
    bson_t* r = bson_new();
    bson_t cur, arr;
    BSON_APPEND_DOCUMENT_BEGIN(r, "cursor", &cur);
    BSON_APPEND_ARRAY_BEGIN(&cur, "nextBatch", &arr);
    char key[16];
    for (std::size_t i = 0; i < take; ++i) {
      const char* k;
      bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, key, sizeof key);
      bson_append_document(&arr, k, -1, c.docs[c.at + i].get());
    }
    bson_append_array_end(&cur, &arr);
    c.at += take;
    std::int64_t next = c.at < c.docs.size() ? *id : 0;
    std::string ns = c.ns;
    if (next == 0) cursors.erase(it);
    BSON_APPEND_INT64(&cur, "id", next);
    BSON_APPEND_UTF8(&cur, "ns", ns.c_str());
    bson_append_document_end(r, &cur);
    BSON_APPEND_DOUBLE(r, "ok", 1);
    return owned(r);
  }

  // Documents whose fields equal every field of the filter.
  static bool matches(const bson_t* docp, const bson_t* filter) {
    bson_iter_t f;
    if (!filter || !bson_iter_init(&f, filter)) return true;
    while (bson_iter_next(&f)) {
      bson_iter_t d;
      if (!bson_iter_init_find(&d, docp, bson_iter_key(&f))) return false;
      const bson_value_t* a = bson_iter_value(&f);
      const bson_value_t* b = bson_iter_value(&d);
      if (a->value_type != b->value_type) return false;
      bson_t x = BSON_INITIALIZER, y = BSON_INITIALIZER;
      BSON_APPEND_VALUE(&x, "v", a);
      BSON_APPEND_VALUE(&y, "v", b);
      bool same = bson_equal(&x, &y);
      bson_destroy(&x);
      bson_destroy(&y);
      if (!same) return false;
    }
    return true;
  }

  Doc run_find(const std::string& db, const std::string& coll, const bson_t* filter, int batch) {
    std::vector<Doc> docs;
    {
      std::lock_guard g(m);
      auto d = dbs.find(db);
      if (d != dbs.end()) {
        auto c = d->second.find(coll);
        if (c != d->second.end()) {
          const Collection* src = &c->second;
          if (src->view) {
            auto s = d->second.find(src->view_on);
            src = s == d->second.end() ? nullptr : &s->second;
          }
          if (src)
            for (const auto& doc : src->docs)
              if (matches(doc.get(), filter)) docs.push_back(doc);
        }
      }
    }
    return cursor_reply(db + "." + coll, std::move(docs), batch, true);
  }

  Doc current_op(const std::string& user) {
    std::vector<Doc> docs;
    std::vector<Seen> conns;
    {
      std::lock_guard g(m);
      conns = seen;
    }
    std::int64_t opid = 1000;
    for (const auto& s : conns) {
      bson_t* d = bson_new();
      BSON_APPEND_UTF8(d, "type", "op");
      BSON_APPEND_BOOL(d, "isFromUserConnection", true);
      BSON_APPEND_INT64(d, "connectionId", s.id);
      BSON_APPEND_BOOL(d, "active", true);
      BSON_APPEND_INT64(d, "opid", opid++);
      BSON_APPEND_INT64(d, "secs_running", 0);
      BSON_APPEND_UTF8(d, "ns", "admin.$cmd.aggregate");
      if (s.metadata) {
        BSON_APPEND_DOCUMENT(d, "clientMetadata", s.metadata.get());
        bson_t app;
        if (sub_doc(s.metadata.get(), "application", app))
          if (auto n = str_of(&app, "name")) BSON_APPEND_UTF8(d, "appName", n->c_str());
      }
      if (!s.user.empty() || !user.empty()) {
        bson_t users, u;
        BSON_APPEND_ARRAY_BEGIN(d, "effectiveUsers", &users);
        BSON_APPEND_DOCUMENT_BEGIN(&users, "0", &u);
        BSON_APPEND_UTF8(&u, "user", (s.user.empty() ? user : s.user).c_str());
        BSON_APPEND_UTF8(&u, "db", "admin");
        bson_append_document_end(&users, &u);
        bson_append_array_end(d, &users);
      }
      bson_t command;
      BSON_APPEND_DOCUMENT_BEGIN(d, "command", &command);
      BSON_APPEND_INT32(&command, "aggregate", 1);
      bson_append_document_end(d, &command);
      docs.push_back(owned(d));
    }
    {
      std::lock_guard g(m);
      for (auto& e : extra_ops) docs.push_back(e);
    }
    return cursor_reply("admin.$cmd.aggregate", std::move(docs), 1000000, true);
  }

  Doc answer(Conn& c, const std::string& name, const std::string& db, const bson_t* cmd) {
    {
      std::lock_guard g(m);
      auto r = refusals.find(name);
      if (r != refusals.end()) return r->second;
    }
    if (name == "hello" || name == "isMaster" || name == "ismaster") {
      note_handshake(c, cmd);
      return hello_reply(c, cmd);
    }
    if (name == "saslStart" || name == "saslContinue") return sasl(c, name, cmd);
    if (options.user && !c.authed) return error_doc(13, "Unauthorized", "command " + name + " requires authentication");
    if (name == "ping" || name == "endSessions") {
      bson_t* r = bson_new();
      BSON_APPEND_DOUBLE(r, "ok", 1);
      return owned(r);
    }
    if (name == "find") {
      bson_t filter;
      bool has = sub_doc(cmd, "filter", filter);
      int batch = static_cast<int>(int_of(cmd, "batchSize").value_or(kFirstBatch));
      return run_find(db, str_of(cmd, "find").value_or(""), has ? &filter : nullptr, batch);
    }
    if (name == "getMore") return get_more(cmd);
    if (name == "aggregate") {
      bson_t pipeline, stage;
      bson_iter_t it;
      std::string first_stage;
      if (sub_doc(cmd, "pipeline", pipeline) && bson_iter_init(&it, &pipeline) && bson_iter_next(&it) &&
          BSON_ITER_HOLDS_DOCUMENT(&it)) {
        sub_doc(&pipeline, "0", stage);
        first_stage = first_key(&stage);
      }
      if (first_stage == "$currentOp") return current_op(c.seen.user);
      std::string coll = str_of(cmd, "aggregate").value_or("");
      if (first_stage == "$collStats") {
        std::vector<Doc> docs;
        Doc stats;
        {
          std::lock_guard g(m);
          auto d = dbs.find(db);
          if (d == dbs.end() || !d->second.count(coll)) return error_doc(26, "NamespaceNotFound", "ns not found");
          stats = d->second[coll].storage;
        }
        bson_t* row = bson_new();
        BSON_APPEND_UTF8(row, "ns", (db + "." + coll).c_str());
        if (stats) BSON_APPEND_DOCUMENT(row, "storageStats", stats.get());
        docs.push_back(owned(row));
        return cursor_reply(db + "." + coll, std::move(docs), kFirstBatch, true);
      }
      bson_t cursor;
      int batch = kFirstBatch;
      if (sub_doc(cmd, "cursor", cursor)) batch = static_cast<int>(int_of(&cursor, "batchSize").value_or(kFirstBatch));
      return run_find(db, coll, nullptr, batch);
    }
    if (name == "listDatabases") {
      bson_t* r = bson_new();
      bson_t arr;
      BSON_APPEND_ARRAY_BEGIN(r, "databases", &arr);
      std::lock_guard g(m);
      int i = 0;
      for (const auto& [n, _] : dbs) {
        bson_t d;
        std::string k = std::to_string(i++);
        BSON_APPEND_DOCUMENT_BEGIN(&arr, k.c_str(), &d);
        BSON_APPEND_UTF8(&d, "name", n.c_str());
        BSON_APPEND_INT64(&d, "sizeOnDisk", 8192);
        BSON_APPEND_BOOL(&d, "empty", false);
        bson_append_document_end(&arr, &d);
      }
      bson_append_array_end(r, &arr);
      BSON_APPEND_DOUBLE(r, "ok", 1);
      return owned(r);
    }
    if (name == "listCollections") {
      std::vector<Doc> docs;
      {
        std::lock_guard g(m);
        for (const auto& [n, coll] : dbs[db]) {
          bson_t* e = bson_new();
          BSON_APPEND_UTF8(e, "name", n.c_str());
          BSON_APPEND_UTF8(e, "type", coll.view ? "view" : "collection");
          bson_t o;
          BSON_APPEND_DOCUMENT_BEGIN(e, "options", &o);
          if (coll.view) BSON_APPEND_UTF8(&o, "viewOn", coll.view_on.c_str());
          bson_append_document_end(e, &o);
          docs.push_back(owned(e));
        }
      }
      return cursor_reply(db + ".$cmd.listCollections", std::move(docs), 1000000, true);
    }
    if (name == "listIndexes") {
      std::string coll = str_of(cmd, "listIndexes").value_or("");
      std::vector<Doc> docs;
      {
        std::lock_guard g(m);
        auto d = dbs.find(db);
        if (d == dbs.end() || !d->second.count(coll))
          return error_doc(26, "NamespaceNotFound", "ns does not exist: " + db + "." + coll);
        for (const auto& [n, key] : d->second[coll].indexes) {
          bson_t* e = bson_new();
          BSON_APPEND_INT32(e, "v", 2);
          BSON_APPEND_DOCUMENT(e, "key", key.get());
          BSON_APPEND_UTF8(e, "name", n.c_str());
          docs.push_back(owned(e));
        }
      }
      return cursor_reply(db + "." + coll, std::move(docs), 1000000, true);
    }
    if (name == "explain") {
      std::lock_guard g(m);
      if (explain_reply) return explain_reply;
      bson_t inner;
      std::string coll;
      if (sub_doc(cmd, "explain", inner)) coll = str_of(&inner, first_key(&inner).c_str()).value_or("");
      bson_t* r = bson_new();
      bson_t qp, wp;
      BSON_APPEND_DOCUMENT_BEGIN(r, "queryPlanner", &qp);
      BSON_APPEND_UTF8(&qp, "namespace", (db + "." + coll).c_str());
      BSON_APPEND_DOCUMENT_BEGIN(&qp, "winningPlan", &wp);
      BSON_APPEND_UTF8(&wp, "stage", "COLLSCAN");
      bson_append_document_end(&qp, &wp);
      bson_append_document_end(r, &qp);
      BSON_APPEND_DOUBLE(r, "ok", 1);
      return owned(r);
    }
    if (name == "killOp") {
      bson_t* r = bson_new();
      BSON_APPEND_UTF8(r, "info", "attempting to kill op");
      BSON_APPEND_DOUBLE(r, "ok", 1);
      return owned(r);
    }
    if (name == "count") {
      std::string coll = str_of(cmd, "count").value_or("");
      std::lock_guard g(m);
      bson_t* r = bson_new();
      BSON_APPEND_INT32(r, "n", static_cast<std::int32_t>(dbs[db][coll].docs.size()));
      BSON_APPEND_DOUBLE(r, "ok", 1);
      return owned(r);
    }
    return error_doc(59, "CommandNotFound", "no such command: '" + name + "'");
  }

  // SCRAM-SHA-256 against the one test user.
  Doc sasl(Conn& c, const std::string& name, const bson_t* cmd) {
    if (!options.user) return error_doc(18, "AuthenticationFailed", "Authentication failed.");
    const auto& [user, password] = *options.user;
    std::string payload = binary_text(cmd, "payload");
    bson_t* r = bson_new();
    BSON_APPEND_INT32(r, "conversationId", 1);
    if (name == "saslStart") {
      if (str_of(cmd, "mechanism").value_or("") != "SCRAM-SHA-256" || payload.rfind("n,,", 0) != 0) {
        bson_destroy(r);
        return error_doc(334, "MechanismUnavailable", "Received authentication for mechanism which is unknown");
      }
      c.scram_first_bare = payload.substr(3);
      std::string cnonce = scram_attr(c.scram_first_bare, 'r').value_or("");
      c.seen.user = scram_attr(c.scram_first_bare, 'n').value_or("");
      unsigned char salt[28], snonce[18];
      RAND_bytes(salt, sizeof salt);
      RAND_bytes(snonce, sizeof snonce);
      c.scram_server_first = "r=" + cnonce + b64(snonce, sizeof snonce) + ",s=" + b64(salt, sizeof salt) + ",i=4096";
      unsigned char salted[32];
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, 4096, EVP_sha256(), 32,
                        salted);
      c.scram_salted.assign(reinterpret_cast<char*>(salted), 32);
      BSON_APPEND_BOOL(r, "done", false);
      BSON_APPEND_BINARY(r, "payload", BSON_SUBTYPE_BINARY,
                         reinterpret_cast<const std::uint8_t*>(c.scram_server_first.data()),
                         static_cast<std::uint32_t>(c.scram_server_first.size()));
      BSON_APPEND_DOUBLE(r, "ok", 1);
      return owned(r);
    }
    // saslContinue
    auto proof_at = payload.find(",p=");
    if (c.scram_server_first.empty() || proof_at == std::string::npos) {
      bson_destroy(r);
      return error_doc(18, "AuthenticationFailed", "Authentication failed.");
    }
    std::string without_proof = payload.substr(0, proof_at);
    std::string proof = unb64(payload.substr(proof_at + 3));
    std::string auth_message = c.scram_first_bare + "," + c.scram_server_first + "," + without_proof;
    std::string client_key = hmac(c.scram_salted, "Client Key");
    std::string signature = hmac(sha256(client_key), auth_message);
    std::string expected(32, '\0');
    for (int i = 0; i < 32; ++i) expected[i] = static_cast<char>(client_key[i] ^ signature[i]);
    if (proof != expected || c.seen.user != user) {
      bson_destroy(r);
      return error_doc(18, "AuthenticationFailed", "Authentication failed.");
    }
    std::string server_final =
        "v=" +
        b64(reinterpret_cast<const unsigned char*>(hmac(hmac(c.scram_salted, "Server Key"), auth_message).data()), 32);
    c.authed = true;
    {
      std::lock_guard g(m);
      for (auto& s : seen)
        if (s.id == c.seen.id) s.user = c.seen.user;
    }
    BSON_APPEND_BOOL(r, "done", true);
    BSON_APPEND_BINARY(r, "payload", BSON_SUBTYPE_BINARY, reinterpret_cast<const std::uint8_t*>(server_final.data()),
                       static_cast<std::uint32_t>(server_final.size()));
    BSON_APPEND_DOUBLE(r, "ok", 1);
    return owned(r);
  }

  void record(const std::string& name, const std::string& db, const bson_t* cmd) {
    std::lock_guard g(m);
    log.push_back(MongoPeerCommand{name, db, owned(bson_copy(cmd))});
  }

  void serve(int fd) {
    Conn c;
    c.fd = fd;
    {
      std::lock_guard g(m);
      c.seen.id = next_conn++;
      seen.push_back(c.seen);
    }
    if (ctx) {
      c.ssl = SSL_new(ctx);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) != 1) {
        ERR_clear_error();
        SSL_free(c.ssl);
        c.ssl = nullptr;
        finish(c);
        return;
      }
    }
    std::vector<std::uint8_t> buf;
    for (;;) {
      std::uint8_t head[16];
      if (!read_exact(c, head, 16)) break;
      std::int32_t len = read_i32(head);
      std::int32_t request_id = read_i32(head + 4);
      std::int32_t op = read_i32(head + 12);
      if (len < 16 || len > 64 * 1024 * 1024) break;
      buf.resize(static_cast<std::size_t>(len - 16));
      if (!read_exact(c, buf.data(), buf.size())) break;
      if (options.silent) continue;
      bson_t cmd;
      std::string db;
      bool legacy = false;
      if (op == kOpQuery) {
        // flags, full collection name, skip, count, the query document
        const char* ns = reinterpret_cast<const char*>(buf.data() + 4);
        std::size_t ns_len = strnlen(ns, buf.size() - 4);
        std::string full(ns, ns_len);
        db = full.substr(0, full.find('.'));
        std::size_t at = 4 + ns_len + 1 + 8;
        if (at + 4 > buf.size() ||
            !bson_init_static(&cmd, buf.data() + at, static_cast<std::size_t>(read_i32(buf.data() + at))))
          break;
        legacy = true;
      } else if (op == kOpMsg) {
        if (buf.size() < 5 || buf[4] != 0) break;
        if (!bson_init_static(&cmd, buf.data() + 5, static_cast<std::size_t>(read_i32(buf.data() + 5)))) break;
        db = str_of(&cmd, "$db").value_or("");
      } else {
        break;
      }
      std::string name = first_key(&cmd);
      // A legacy handshake may wrap the command in "$query".
      bson_t inner;
      if (name == "$query" && sub_doc(&cmd, "$query", inner)) {
        name = first_key(&inner);
        record(name, db, &inner);
        Doc reply = answer(c, name, db, &inner);
        if (!reply_op_reply(c, request_id, reply.get())) break;
        continue;
      }
      record(name, db, &cmd);
      Doc reply = answer(c, name, db, &cmd);
      bool ok = legacy ? reply_op_reply(c, request_id, reply.get()) : reply_msg(c, request_id, reply.get());
      if (!ok) break;
    }
    finish(c);
  }

  void finish(Conn& c) {
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    std::lock_guard g(m);
    open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), c.fd), open_fds.end());
    seen.erase(std::remove_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.id == c.seen.id; }), seen.end());
    ::close(c.fd);
  }

  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping) return;
        continue;
      }
      std::lock_guard g(m);
      if (stopping) {
        ::close(fd);
        return;
      }
      ++accepted;
      open_fds.push_back(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

MongoPeer::MongoPeer(MongoPeerOptions options) : impl_(std::make_unique<Impl>()) {
  ::signal(SIGPIPE, SIG_IGN);
  impl_->options = std::move(options);
  if (impl_->options.tls_cert_key) {
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(impl_->ctx, impl_->options.tls_cert_key->first.c_str());
    SSL_CTX_use_PrivateKey_file(impl_->ctx, impl_->options.tls_cert_key->second.c_str(), SSL_FILETYPE_PEM);
  }
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(impl_->listen_fd, 64);
  socklen_t len = sizeof a;
  getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
  impl_->port = ntohs(a.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

MongoPeer::~MongoPeer() {
  impl_->stopping = true;
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  ::close(impl_->listen_fd);
  impl_->acceptor.join();
  {
    std::lock_guard g(impl_->m);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : impl_->workers) t.join();
  if (impl_->ctx) SSL_CTX_free(impl_->ctx);
}

int MongoPeer::port() const { return impl_->port; }

void MongoPeer::add_collection(const std::string& db, const std::string& name,
                               std::vector<std::shared_ptr<bson_t>> docs) {
  std::lock_guard g(impl_->m);
  auto& c = impl_->dbs[db][name];
  c.view = false;
  for (auto& d : docs) c.docs.push_back(std::move(d));
}

void MongoPeer::add_view(const std::string& db, const std::string& name, const std::string& on) {
  std::lock_guard g(impl_->m);
  auto& c = impl_->dbs[db][name];
  c.view = true;
  c.view_on = on;
}

void MongoPeer::add_index(const std::string& db, const std::string& coll, const std::string& name,
                          const std::string& key_json) {
  auto key = doc(key_json);
  std::lock_guard g(impl_->m);
  impl_->dbs[db][coll].indexes.emplace_back(name, key);
}

void MongoPeer::refuse(const std::string& command, int code, const std::string& code_name, const std::string& message) {
  auto d = error_doc(code, code_name, message);
  std::lock_guard g(impl_->m);
  impl_->refusals[command] = d;
}

void MongoPeer::set_explain_reply(const std::string& json) {
  auto d = doc(json);
  std::lock_guard g(impl_->m);
  impl_->explain_reply = d;
}

void MongoPeer::add_current_op(const std::string& json) {
  auto d = doc(json);
  std::lock_guard g(impl_->m);
  impl_->extra_ops.push_back(d);
}

void MongoPeer::set_storage_stats(const std::string& db, const std::string& coll, const std::string& json) {
  auto d = doc(json);
  std::lock_guard g(impl_->m);
  impl_->dbs[db][coll].storage = d;
}

std::vector<MongoPeerCommand> MongoPeer::commands() const {
  std::lock_guard g(impl_->m);
  return impl_->log;
}

std::vector<MongoPeerCommand> MongoPeer::commands_named(const std::string& name) const {
  std::vector<MongoPeerCommand> out;
  for (auto& c : commands())
    if (c.name == name) out.push_back(c);
  return out;
}

int MongoPeer::connections() const {
  std::lock_guard g(impl_->m);
  return impl_->accepted;
}

}  // namespace qv::testing
