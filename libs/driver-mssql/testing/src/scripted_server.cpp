#include "qv/driver-mssql/testing/scripted_server.h"

#include <condition_variable>

#include "qv/tds/text.h"

namespace qv::driver::mssql::testing {

namespace tok = qv::tds::testing::tok;
using qv::tds::PacketType;

struct ScriptedServer::State {
  mutable std::mutex m;
  std::condition_variable cv;
  std::map<std::string, Handler> exact;
  std::vector<std::pair<std::string, Handler>> prefixes;
  std::optional<Bytes> login;
  std::vector<DecodedLogin> logins;
  std::vector<std::string> statements;
  std::vector<std::string> unknown;
  std::vector<RpcCall> rpcs;
  std::size_t ended = 0;
};

namespace {

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::string batch_text(const Bytes& payload) {
  if (payload.size() < 4) return {};
  std::size_t skip = u32_at(payload, 0);
  if (skip > payload.size()) return {};
  return qv::tds::utf16le_to_utf8(payload.data() + skip, payload.size() - skip).value_or("");
}

// Reads one parameter value of sp_executesql's request: NVARCHAR (0xE7) in
// its 16-bit or PLP form, or NULL; anything else is not read.
struct Reader {
  const Bytes& b;
  std::size_t at = 0;
  bool ok = true;
  std::uint8_t u8() {
    if (at >= b.size()) {
      ok = false;
      return 0;
    }
    return b[at++];
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
  std::uint64_t u64() { return u32() | (static_cast<std::uint64_t>(u32()) << 32); }
  Bytes take(std::size_t n) {
    if (at + n > b.size()) {
      ok = false;
      return {};
    }
    Bytes out(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return out;
  }
  std::optional<std::string> nvarchar_value() {
    std::uint8_t type = u8();
    if (type == 0x1F) return std::nullopt;  // a NULL parameter carries no type of its own
    if (type != 0xE7) {
      ok = false;
      return std::nullopt;
    }
    std::uint16_t max = u16();
    take(5);  // collation
    if (max == 0xFFFF) {
      std::uint64_t total = u64();
      if (total == 0xFFFFFFFFFFFFFFFFull) return std::nullopt;
      Bytes all;
      for (;;) {
        std::uint32_t n = u32();
        if (!ok || n == 0) break;
        auto part = take(n);
        all.insert(all.end(), part.begin(), part.end());
      }
      return qv::tds::utf16le_to_utf8(all.data(), all.size()).value_or("");
    }
    std::uint16_t n = u16();
    if (n == 0xFFFF) return std::nullopt;
    auto raw = take(n);
    return qv::tds::utf16le_to_utf8(raw.data(), raw.size()).value_or("");
  }
};

RpcCall decode_rpc(const Bytes& payload) {
  RpcCall call;
  Reader r{payload};
  r.at = u32_at(payload, 0);
  std::uint16_t name_len = r.u16();
  if (name_len != 0xFFFF) r.take(name_len * 2u);
  else r.u16();  // the procedure id
  r.u16();       // option flags
  std::size_t n = 0;
  while (r.ok && r.at < payload.size()) {
    std::uint8_t pname = r.u8();
    r.take(pname * 2u);
    r.u8();  // status
    auto v = r.nvarchar_value();
    if (!r.ok) break;
    if (n == 0) call.statement = v.value_or("");
    else if (n == 1) call.params = v.value_or("");
    else call.values.push_back(v);
    ++n;
  }
  return call;
}

}  // namespace

ScriptedServer::ScriptedServer() : state_(std::make_shared<State>()) {
  peer_ = std::make_unique<qv::tds::testing::FakePeer>([this](PeerConn& p) {
    serve(p);
    std::lock_guard l(state_->m);
    ++state_->ended;
    state_->cv.notify_all();
  });
}

ScriptedServer::~ScriptedServer() { peer_.reset(); }

std::uint16_t ScriptedServer::port() const { return peer_->port(); }

void ScriptedServer::on(std::string text, Bytes a) {
  on(std::move(text), Handler([a](PeerConn& p, const std::string&) { p.send_message(a); }));
}
void ScriptedServer::on(std::string text, Handler h) {
  std::lock_guard l(state_->m);
  state_->exact[std::move(text)] = std::move(h);
}
void ScriptedServer::on_prefix(std::string prefix, Handler h) {
  std::lock_guard l(state_->m);
  state_->prefixes.emplace_back(std::move(prefix), std::move(h));
}
void ScriptedServer::login_answer(Bytes a) {
  std::lock_guard l(state_->m);
  state_->login = std::move(a);
}

std::vector<DecodedLogin> ScriptedServer::logins() const {
  std::lock_guard l(state_->m);
  return state_->logins;
}
std::vector<std::string> ScriptedServer::statements() const {
  std::lock_guard l(state_->m);
  return state_->statements;
}
std::vector<std::string> ScriptedServer::unknown() const {
  std::lock_guard l(state_->m);
  return state_->unknown;
}
std::vector<RpcCall> ScriptedServer::rpc_calls() const {
  std::lock_guard l(state_->m);
  return state_->rpcs;
}
void ScriptedServer::wait_connections(std::size_t n) {
  std::unique_lock l(state_->m);
  state_->cv.wait(l, [&] { return state_->ended >= n; });
}

void ScriptedServer::serve(PeerConn& p) {
  p.read_prelogin();
  auto pre = qv::tds::new_prelogin_record();
  pre.encryption = qv::tds::EncryptionLevel::NotSupported;
  p.answer_prelogin(pre);
  auto login = p.read_login();
  // A client that gave up before its login (a refused CA file, an
  // encryption it would not go without) sent none.
  if (login.length == 0) return;
  Bytes login_reply;
  {
    std::lock_guard l(state_->m);
    state_->logins.push_back(login);
    login_reply = state_->login ? *state_->login : qv::tds::testing::login_ok();
  }
  p.send_message(login_reply);
  for (;;) {
    PacketType type{};
    auto m = p.read_message(&type);
    if (!m) return;
    if (type == PacketType::AttentionSignal) {
      p.send_message(answer::attention_ack());
      continue;
    }
    if (type == PacketType::Rpc) {
      auto call = decode_rpc(*m);
      Handler h;
      {
        std::lock_guard l(state_->m);
        state_->rpcs.push_back(call);
        auto it = state_->exact.find(call.statement);
        if (it != state_->exact.end()) h = it->second;
        else state_->unknown.push_back(call.statement);
      }
      if (h) h(p, call.statement);
      else p.send_message(answer::error(2812, "unscripted procedure call"));
      continue;
    }
    std::string text = batch_text(*m);
    Handler h;
    {
      std::lock_guard l(state_->m);
      state_->statements.push_back(text);
      auto it = state_->exact.find(text);
      if (it != state_->exact.end()) {
        h = it->second;
      } else {
        for (auto& [prefix, handler] : state_->prefixes)
          if (text.starts_with(prefix)) h = handler;
      }
      if (!h) state_->unknown.push_back(text);
    }
    if (h) h(p, text);
    else p.send_message(answer::error(102, "unscripted statement: " + text));
  }
}

Bytes nvarchar_cell(const std::optional<std::string>& s) { return tok::cell_nvarchar(s); }

Bytes type_nvarchar_max() { return Bytes{0xE7, 0xFF, 0xFF, 0x09, 0x04, 0x00, 0x00, 0x34}; }

Bytes plp_nvarchar_cell(const std::string& s) {
  Bytes u = tok::utf16(s);
  Bytes out;
  std::uint64_t total = u.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
  std::size_t at = 0;
  while (at < u.size()) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(8000, u.size() - at));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), u.begin() + static_cast<std::ptrdiff_t>(at), u.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  out.insert(out.end(), {0, 0, 0, 0});
  return out;
}

namespace answer {
Bytes done(std::uint64_t rows) {
  Bytes b;
  tok::done(b, 0xFD, rows ? 0x10 : 0, rows);
  return b;
}
Bytes error(std::uint32_t code, const std::string& message) {
  Bytes b;
  tok::error(b, 0xAA, code, message);
  tok::done(b, 0xFD, 0x02, 0);
  return b;
}
Bytes texts(const std::string& name, const std::vector<std::optional<std::string>>& values) {
  Bytes b;
  tok::colmetadata(b, {{name, tok::type_nvarchar(4000)}});
  for (const auto& v : values) tok::row(b, {tok::cell_nvarchar(v)});
  tok::done(b, 0xFD, 0x10, values.size());
  return b;
}
Bytes ints(const std::string& name, const std::vector<std::int32_t>& values) {
  Bytes b;
  tok::colmetadata(b, {{name, tok::type_int4()}});
  for (auto v : values) tok::row(b, {tok::cell_int4(v)});
  tok::done(b, 0xFD, 0x10, values.size());
  return b;
}
Bytes attention_ack() {
  Bytes b;
  tok::done(b, 0xFD, 0x20, 0);
  return b;
}
Bytes long_text(const std::string& name, const std::string& text) {
  Bytes b;
  tok::colmetadata(b, {{name, type_nvarchar_max()}});
  tok::row(b, {plp_nvarchar_cell(text)});
  tok::done(b, 0xFD, 0x10, 1);
  return b;
}
}  // namespace answer

}  // namespace qv::driver::mssql::testing
