#include "qv/driver-hana/testing/fake_peer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "qv/driver-hana/scram.h"

namespace qv::hana::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::string_view kCancelPrefix = "alter system cancel session '";
// Unless scripted otherwise, answered with the asking connection's own id.
constexpr std::string_view kOwnIdProbe = "select to_varchar(current_connection) from dummy";

struct ServerCursor {
  FakeRows rows;
  std::size_t next = 0;
};

struct StoredLob {
  TypeCode type;
  std::string bytes;  // CESU-8 for character LOBs
  std::optional<std::size_t> fail_at;
};

bool character_lob(TypeCode t) { return t != TypeCode::Blob && t != TypeCode::BinText; }

std::string id_bytes(std::uint64_t id) {
  Writer w;
  w.i64(static_cast<std::int64_t>(id));
  return w.take();
}

std::vector<FieldMeta> metadata_of(const std::vector<FakeColumn>& columns) {
  std::vector<FieldMeta> out;
  for (const auto& c : columns) {
    FieldMeta f;
    f.type = c.type;
    f.fraction = c.fraction;
    f.display_name = c.name;
    f.column = c.name;
    if (!c.schema.empty()) f.schema = c.schema;
    if (!c.table.empty()) f.table = c.table;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

struct FakePeer::Impl : std::enable_shared_from_this<Impl> {
  PeerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread thread;

  mutable std::mutex m;
  mutable std::condition_variable changed;
  std::map<std::string, FakeReply> scripts;
  std::map<std::uint64_t, StoredLob> lobs;
  std::uint64_t next_lob = 9000;
  std::vector<MessageRecord> messages;
  std::vector<BatchRecord> batches;
  std::vector<std::pair<std::uint32_t, std::string>> applications;
  std::vector<std::int32_t> fetch_sizes;
  std::vector<std::vector<OptionValue>> connect_options;
  std::size_t closed = 0;
  std::size_t open_cursors = 0;
  std::size_t logins = 0;
  std::vector<FakePeer::LoginOffer> offers;
  std::size_t batch_count = 0;
  std::uint32_t next_connection = 200001;
  std::set<std::uint32_t> blocked;
  // Only touched on the io thread.
  std::map<std::uint32_t, asio::steady_timer*> waiting;
  std::set<std::uint32_t> cancelled;

  template <class Stream>
  struct Session {
    Stream& stream;
    std::shared_ptr<Impl> peer;
    std::uint32_t id = 0;
    std::string client_challenge, server_challenge, salt;
    std::optional<ScramMethod> method;
    bool authenticated = false;
    std::map<std::uint64_t, ServerCursor> cursors;
    std::map<std::uint64_t, std::pair<std::string, std::size_t>> prepared;
    std::uint64_t next_cursor = 1;
    std::uint64_t next_statement = 70001;

    asio::awaitable<void> send(Message reply) {
      reply.session_id = authenticated ? 0x5E55'0000 + id : 0;
      (void)co_await asio::async_write(stream, asio::buffer(encode_message(reply)), use_tuple);
    }
    asio::awaitable<void> fail(FakeError e) {
      Message reply;
      reply.kind = SegmentKind::Error;
      reply.parts.push_back(
          Part{PartKind::Error, 0, 1, encode_errors({ServerError{e.code, e.position, 1, e.sql_state, e.text}})});
      co_await send(std::move(reply));
    }

    // Waits until this connection is cancelled; on the io thread.
    asio::awaitable<void> block() {
      asio::steady_timer timer(stream.get_executor(), std::chrono::hours(24));
      {
        std::lock_guard l(peer->m);
        peer->blocked.insert(id);
      }
      peer->changed.notify_all();
      if (!peer->cancelled.count(id)) {
        peer->waiting[id] = &timer;
        (void)co_await timer.async_wait(use_tuple);
        peer->waiting.erase(id);
      }
      peer->cancelled.erase(id);
      std::lock_guard l(peer->m);
      peer->blocked.erase(id);
    }

    Part rows_part(ServerCursor& c, std::size_t most) {
      Writer w;
      std::size_t n = 0;
      auto fields = metadata_of(c.rows.columns);
      while (n < most && c.next < c.rows.count) {
        FakeRow row = c.rows.row(c.next);
        for (std::size_t i = 0; i < fields.size(); ++i)
          w.bytes(encode_value(fields[i].type, row[i], fields[i].fraction));
        ++c.next;
        ++n;
      }
      Part p{PartKind::ResultSet, 0, static_cast<std::int32_t>(n), w.take()};
      if (c.next >= c.rows.count) p.attributes = kLastPacket | kResultSetClosed;
      return p;
    }

    // A scripted query with the page window the program appends:
    // "<query>\nlimit N offset M" answers the rows of that window.
    std::optional<FakeReply> windowed(const std::string& text) {
      auto at = text.rfind("\nlimit ");
      if (at == std::string::npos) return std::nullopt;
      unsigned long long limit = 0, offset = 0;
      int used = 0;
      if (std::sscanf(text.c_str() + at, "\nlimit %llu offset %llu%n", &limit, &offset, &used) != 2 ||
          at + static_cast<std::size_t>(used) != text.size())
        return std::nullopt;
      std::optional<FakeReply> base;
      {
        std::lock_guard l(peer->m);
        if (auto it = peer->scripts.find(text.substr(0, at)); it != peer->scripts.end()) base = it->second;
      }
      if (!base || base->result_sets.size() != 1) return std::nullopt;
      FakeRows& rows = base->result_sets[0];
      std::size_t from = std::min<std::size_t>(rows.count, offset);
      rows.count = std::min<std::size_t>(rows.count - from, limit);
      rows.row = [inner = rows.row, from](std::size_t i) { return inner(from + i); };
      return base;
    }

    asio::awaitable<void> execute(std::string text) {
      if (text.starts_with(kCancelPrefix)) {
        auto target = static_cast<std::uint32_t>(std::stoul(text.substr(kCancelPrefix.size())));
        peer->cancelled.insert(target);
        if (auto it = peer->waiting.find(target); it != peer->waiting.end()) it->second->cancel();
        co_return co_await send(Message{.kind = SegmentKind::Reply});
      }
      std::optional<FakeReply> script;
      {
        std::lock_guard l(peer->m);
        if (auto it = peer->scripts.find(text); it != peer->scripts.end()) script = it->second;
      }
      if (!script) script = windowed(text);
      if (!script && text == kOwnIdProbe) {
        FakeRows own;
        own.columns = {{TypeCode::NVarChar, "CURRENT_CONNECTION", 0, "", ""}};
        own.count = 1;
        own.row = [id = id](std::size_t) { return FakeRow{Value(Text{std::to_string(id)})}; };
        script = FakeReply{.result_sets = {own}};
      }
      if (!script)
        co_return co_await fail(FakeError{257, "42000", 1, "sql syntax error: the fake server has no reply for this"});
      if (script->blocks) {
        co_await block();
        co_return co_await fail(
            FakeError{139, "HY008", 0, "current operation cancelled by request and transaction rolled back"});
      }
      if (script->error) co_return co_await fail(*script->error);
      if (script->hangs_up) {
        boost::system::error_code ignored;
        stream.lowest_layer().close(ignored);
        co_return;
      }
      Message reply;
      reply.kind = SegmentKind::Reply;
      for (auto& rs : script->result_sets) {
        std::uint64_t cursor = next_cursor++;
        ServerCursor c{rs, 0};
        auto fields = metadata_of(rs.columns);
        reply.parts.push_back(Part{PartKind::ResultSetMetadata, 0, static_cast<std::int32_t>(fields.size()),
                                   encode_result_metadata(fields)});
        reply.parts.push_back(Part{PartKind::ResultSetId, 0, 1, id_bytes(cursor)});
        std::size_t first = peer->options.first_packet_rows;
        if (rs.block_at) first = std::min(first, *rs.block_at);
        reply.parts.push_back(rows_part(c, first));
        if (c.next < c.rows.count) {
          cursors.emplace(cursor, std::move(c));
          std::lock_guard l(peer->m);
          ++peer->open_cursors;
        }
        reply.function_code = kFunctionSelect;
      }
      if (script->counts) {
        Writer w;
        for (auto n : *script->counts) w.i32(n);
        reply.parts.push_back(
            Part{PartKind::RowsAffected, 0, static_cast<std::int32_t>(script->counts->size()), w.take()});
        reply.function_code = 2;
      }
      if (script->output) {
        auto fields = metadata_of(script->output->first);
        reply.parts.push_back(Part{PartKind::ParameterMetadata, 0, static_cast<std::int32_t>(fields.size()),
                                   encode_parameter_metadata(fields)});
        Writer w;
        for (std::size_t i = 0; i < fields.size(); ++i)
          w.bytes(encode_value(fields[i].type, script->output->second[i]));
        reply.parts.push_back(Part{PartKind::OutputParameters, 0, 1, w.take()});
        reply.function_code = kFunctionProcedureCall;
      }
      co_await send(std::move(reply));
    }

    asio::awaitable<void> fetch(const Message& m) {
      std::uint64_t cursor = 0;
      std::int32_t size = 32;
      for (const Part& p : m.parts) {
        Reader in(p.buffer);
        if (p.kind == PartKind::ResultSetId) cursor = static_cast<std::uint64_t>(in.i64());
        if (p.kind == PartKind::FetchSize) size = in.i32();
      }
      {
        std::lock_guard l(peer->m);
        peer->fetch_sizes.push_back(size);
      }
      auto it = cursors.find(cursor);
      if (it == cursors.end()) co_return co_await fail(FakeError{600, "HY000", 0, "the result set is not open"});
      auto& c = it->second;
      std::size_t most = static_cast<std::size_t>(std::max(1, size));
      if (c.rows.block_at && c.next + most > *c.rows.block_at) {
        if (c.next >= *c.rows.block_at) {
          co_await block();
          co_return co_await fail(
              FakeError{139, "HY008", 0, "current operation cancelled by request and transaction rolled back"});
        }
        most = *c.rows.block_at - c.next;
      }
      Message reply;
      reply.kind = SegmentKind::Reply;
      reply.parts.push_back(rows_part(c, most));
      if (c.next >= c.rows.count) {
        cursors.erase(it);
        std::lock_guard l(peer->m);
        --peer->open_cursors;
      }
      co_await send(std::move(reply));
    }

    asio::awaitable<void> read_lob(const Message& m) {
      std::optional<ReadLobRequest> r;
      for (const Part& p : m.parts)
        if (p.kind == PartKind::ReadLobRequest)
          if (auto got = read_read_lob_request(p.buffer)) r = *got;
      std::optional<StoredLob> lob;
      {
        std::lock_guard l(peer->m);
        if (r)
          if (auto it = peer->lobs.find(r->locator); it != peer->lobs.end()) lob = it->second;
      }
      if (!lob) co_return co_await fail(FakeError{2001, "HY000", 0, "no such LOB"});
      // The offset counts characters (CESU-8 lead bytes) or bytes.
      std::size_t at = 0;
      std::int64_t units = 1;
      bool chars = character_lob(lob->type);
      while (at < lob->bytes.size() && units < r->offset) {
        ++at;
        if (!chars) ++units;
        else if (at >= lob->bytes.size() || (static_cast<std::uint8_t>(lob->bytes[at]) & 0xC0) != 0x80) ++units;
      }
      if (lob->fail_at && at >= *lob->fail_at)
        co_return co_await fail(FakeError{2002, "HY000", 0, "LOB streaming is not permitted in this state"});
      std::size_t end = std::min(lob->bytes.size(), at + peer->options.lob_piece);
      if (chars)
        while (end < lob->bytes.size() && (static_cast<std::uint8_t>(lob->bytes[end]) & 0xC0) == 0x80) ++end;
      ReadLobReply piece{r->locator, static_cast<std::uint8_t>(end >= lob->bytes.size() ? 0x04 : 0x00),
                         lob->bytes.substr(at, end - at)};
      Message reply;
      reply.kind = SegmentKind::Reply;
      reply.parts.push_back(Part{PartKind::ReadLobReply, 0, 1, encode_read_lob_reply(piece)});
      co_await send(std::move(reply));
    }

    // AUTHENTICATE: the user, then pairs of a method's name and its data.
    asio::awaitable<void> authenticate(const Message& m) {
      const Part* auth = nullptr;
      for (const Part& p : m.parts)
        if (p.kind == PartKind::Authentication) auth = &p;
      auto fields =
          auth ? read_auth_fields(auth->buffer) : Result<std::vector<std::string>, std::string>(err(std::string()));
      method.reset();
      FakePeer::LoginOffer offer;
      std::map<std::string, std::string> data;
      if (fields && fields->size() >= 3 && fields->size() % 2 == 1)
        for (std::size_t i = 1; i + 1 < fields->size(); i += 2) {
          offer.offered.push_back((*fields)[i]);
          data.emplace((*fields)[i], (*fields)[i + 1]);
        }
      for (const auto& name : peer->options.methods)
        if (data.count(name) && scram_method_named(name)) {
          offer.chosen = name;
          break;
        }
      {
        std::lock_guard l(peer->m);
        peer->offers.push_back(offer);
      }
      if (offer.chosen.empty()) co_return co_await fail(FakeError{10, "28000", 0, "authentication failed"});
      method = scram_method_named(offer.chosen);
      client_challenge = data[offer.chosen];
      if (client_challenge.size() != kClientChallengeSize)
        co_return co_await fail(FakeError{10, "28000", 0, "authentication failed"});
      salt = "0123456789abcdef";
      server_challenge = std::string(48, '\x5a');
      std::vector<std::string> challenge{salt, server_challenge};
      if (*method == ScramMethod::Pbkdf2Sha256) {
        std::uint32_t r = peer->options.pbkdf2_rounds;
        challenge.push_back(std::string{static_cast<char>(r >> 24), static_cast<char>(r >> 16),
                                        static_cast<char>(r >> 8), static_cast<char>(r)});
      }
      Message reply;
      reply.kind = SegmentKind::Reply;
      reply.parts.push_back(Part{PartKind::Authentication, 0, 1, auth_fields({offer.chosen, auth_fields(challenge)})});
      co_await send(std::move(reply));
    }

    // CONNECT: the user, the chosen method and the client proof.
    asio::awaitable<void> connect(const Message& m) {
      std::optional<std::string> proof;
      std::string user;
      for (const Part& p : m.parts) {
        if (p.kind == PartKind::Authentication) {
          auto fields = read_auth_fields(p.buffer);
          if (fields && fields->size() == 3 && method && (*fields)[1] == scram_method_name(*method)) {
            user = (*fields)[0];
            if (auto got = read_client_proof_field((*fields)[2])) proof = *got;
          }
        } else if (p.kind == PartKind::ConnectOptions) {
          if (auto o = read_options(p.buffer, p.arguments)) {
            std::lock_guard l(peer->m);
            peer->connect_options.push_back(*o);
          }
        }
      }
      if (!method) co_return co_await fail(FakeError{10, "28000", 0, "authentication failed"});
      std::string salted = scram_salted(*method, peer->options.password, salt, peer->options.pbkdf2_rounds);
      std::string expected = scram_client_proof_of(salted, salt, server_challenge, client_challenge);
      if (user != peer->options.user || !proof || !same_proof(*proof, expected))
        co_return co_await fail(FakeError{10, "28000", 0, "authentication failed"});
      {
        std::lock_guard l(peer->m);
        id = peer->next_connection++;
        ++peer->logins;
      }
      authenticated = true;
      std::string server_proof = scram_server_proof_of(salted, salt, server_challenge, client_challenge);
      if (peer->options.wrong_server_proof) server_proof[0] = static_cast<char>(server_proof[0] ^ 1);
      Message reply;
      reply.kind = SegmentKind::Reply;
      reply.parts.push_back(Part{PartKind::Authentication, 0, 1,
                                 auth_fields({std::string(scram_method_name(*method)), auth_fields({server_proof})})});
      std::vector<OptionValue> options{{kOptionConnectionId, TypeCode::Int, id, {}},
                                       {kOptionDataFormatVersion2, TypeCode::Int, kDataFormatVersion, {}}};
      reply.parts.push_back(Part{PartKind::ConnectOptions, 0, 2, encode_options(options)});
      co_await send(std::move(reply));
    }

    asio::awaitable<void> db_info(const Message& m) {
      std::string name;
      for (const Part& p : m.parts)
        if (p.kind == PartKind::DbConnectInfo)
          if (auto o = read_options(p.buffer, p.arguments))
            for (const auto& opt : *o)
              if (opt.key == kDbInfoName) name = opt.text;
      std::vector<OptionValue> answer;
      if (name == peer->options.database) {
        answer.push_back({kDbInfoConnected, TypeCode::Boolean, 1, {}});
      } else if (auto it = peer->options.tenants.find(name); it != peer->options.tenants.end()) {
        answer.push_back({kDbInfoHost, TypeCode::String, 0, "127.0.0.1"});
        answer.push_back({kDbInfoPort, TypeCode::Int, it->second, {}});
        answer.push_back({kDbInfoConnected, TypeCode::Boolean, 0, {}});
      } else {
        co_return co_await fail(FakeError{3, "HY000", 0, "database " + name + " not found"});
      }
      Message reply;
      reply.kind = SegmentKind::Reply;
      reply.parts.push_back(
          Part{PartKind::DbConnectInfo, 0, static_cast<std::int32_t>(answer.size()), encode_options(answer)});
      co_await send(std::move(reply));
    }

    asio::awaitable<void> prepare(std::string text) {
      std::size_t markers = static_cast<std::size_t>(std::count(text.begin(), text.end(), '?'));
      std::uint64_t sid = next_statement++;
      prepared[sid] = {text, markers};
      std::vector<FieldMeta> params(markers, FieldMeta{TypeCode::NVarChar, 0, 5000, 1, {}, {}, {}, {}});
      Message reply;
      reply.kind = SegmentKind::Reply;
      reply.parts.push_back(Part{PartKind::StatementId, 0, 1, id_bytes(sid)});
      reply.parts.push_back(
          Part{PartKind::ParameterMetadata, 0, static_cast<std::int32_t>(markers), encode_parameter_metadata(params)});
      co_await send(std::move(reply));
    }

    asio::awaitable<void> execute_prepared(const Message& m) {
      std::uint64_t sid = 0;
      const Part* params = nullptr;
      for (const Part& p : m.parts) {
        if (p.kind == PartKind::StatementId) {
          Reader in(p.buffer);
          sid = static_cast<std::uint64_t>(in.i64());
        }
        if (p.kind == PartKind::Parameters) params = &p;
      }
      auto it = prepared.find(sid);
      if (it == prepared.end() || !params) co_return co_await fail(FakeError{600, "HY000", 0, "no such statement"});
      BatchRecord record{id, it->second.first, {}, m.commit};
      Reader in(params->buffer);
      for (std::int32_t r = 0; r < params->arguments; ++r) {
        std::vector<std::optional<std::string>> row;
        for (std::size_t c = 0; c < it->second.second; ++c) {
          auto v = read_text_parameter(in);
          if (!v) co_return co_await fail(FakeError{600, "HY000", 0, v.error()});
          row.push_back(std::move(*v));
        }
        record.rows.push_back(std::move(row));
      }
      std::size_t number;
      {
        std::lock_guard l(peer->m);
        number = ++peer->batch_count;
        peer->batches.push_back(record);
      }
      if (peer->options.refused_batch && number == *peer->options.refused_batch)
        co_return co_await fail(FakeError{301, "23000", 0, "unique constraint violated: Table(T), Index(T_PK)"});
      Writer w;
      for (std::int32_t r = 0; r < params->arguments; ++r) w.i32(1);
      Message reply;
      reply.kind = SegmentKind::Reply;
      reply.parts.push_back(Part{PartKind::RowsAffected, 0, params->arguments, w.take()});
      co_await send(std::move(reply));
    }

    asio::awaitable<void> serve() {
      char init[14];
      auto [iec, in_n] = co_await asio::async_read(stream, asio::buffer(init), use_tuple);
      if (iec) co_return;
      (void)co_await asio::async_write(stream, asio::buffer(std::string("\x04\x14\x00\x04\x01\x00\x00\x00", 8)),
                                       use_tuple);
      for (;;) {
        std::uint8_t head[kMessageHeaderSize];
        auto [hec, hn] = co_await asio::async_read(stream, asio::buffer(head), use_tuple);
        if (hec) break;
        MessageHeader h = read_message_header(head);
        if (h.varpart_length > kMaxMessageBody) break;
        std::string body(h.varpart_length, '\0');
        auto [bec, bn] = co_await asio::async_read(stream, asio::buffer(body), use_tuple);
        if (bec) break;
        auto m = decode_body(h, body);
        if (!m) break;
        std::string text;
        for (const Part& p : m->parts) {
          if (p.kind == PartKind::Command) text = cesu8_to_utf8(p.buffer).value_or(p.buffer);
          if (p.kind == PartKind::ClientInfo)
            if (auto info = read_client_info(p.buffer, p.arguments))
              for (auto& [k, v] : *info)
                if (k == "APPLICATION") {
                  std::lock_guard l(peer->m);
                  peer->applications.emplace_back(id, v);
                }
        }
        {
          std::lock_guard l(peer->m);
          peer->messages.push_back(MessageRecord{id, m->type, m->commit, text});
        }
        peer->changed.notify_all();
        if (!authenticated && m->type != MessageType::Authenticate && m->type != MessageType::Connect &&
            m->type != MessageType::DbConnectInfo) {
          co_await fail(FakeError{10, "28000", 0, "authentication failed"});
          continue;
        }
        switch (m->type) {
          case MessageType::DbConnectInfo: co_await db_info(*m); break;
          case MessageType::Authenticate: co_await authenticate(*m); break;
          case MessageType::Connect: co_await connect(*m); break;
          case MessageType::ExecuteDirect: co_await execute(text); break;
          case MessageType::FetchNext: co_await fetch(*m); break;
          case MessageType::ReadLob: co_await read_lob(*m); break;
          case MessageType::Prepare: co_await prepare(text); break;
          case MessageType::Execute: co_await execute_prepared(*m); break;
          case MessageType::CloseResultSet: {
            for (const Part& p : m->parts)
              if (p.kind == PartKind::ResultSetId) {
                Reader in(p.buffer);
                if (cursors.erase(static_cast<std::uint64_t>(in.i64()))) {
                  std::lock_guard l(peer->m);
                  --peer->open_cursors;
                }
              }
            {
              std::lock_guard l(peer->m);
              ++peer->closed;
            }
            peer->changed.notify_all();
            co_await send(Message{.kind = SegmentKind::Reply});
            break;
          }
          case MessageType::Disconnect: co_await send(Message{.kind = SegmentKind::Reply}); co_return;
          default: co_await send(Message{.kind = SegmentKind::Reply}); break;
        }
        peer->changed.notify_all();
      }
      std::lock_guard l(peer->m);
      peer->open_cursors -= cursors.size();
    }
  };

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(io, serve_socket(shared_from_this(), std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> serve_socket(std::shared_ptr<Impl> self, tcp::socket socket) {
    if (self->tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *self->tls);
      auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
      if (hec) co_return;
      Session<asio::ssl::stream<tcp::socket>> s{stream, self, 0, {}, {}, {}, {}, false, {}, {}, 1, 70001};
      co_await s.serve();
    } else {
      Session<tcp::socket> s{socket, self, 0, {}, {}, {}, {}, false, {}, {}, 1, 70001};
      co_await s.serve();
    }
  }
};

FakePeer::FakePeer(PeerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(impl_->options.cert_pem));
    impl_->tls->use_private_key(asio::buffer(impl_->options.key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([i = impl_] { i->io.run(); });
}

FakePeer::~FakePeer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakePeer::port() const { return impl_->acceptor.local_endpoint().port(); }

void FakePeer::script(std::string statement, FakeReply reply) {
  std::lock_guard l(impl_->m);
  impl_->scripts[std::move(statement)] = std::move(reply);
}

Lob FakePeer::add_lob(TypeCode type, std::string content, std::size_t first_piece, std::optional<std::size_t> fail_at) {
  std::lock_guard l(impl_->m);
  std::string bytes = character_lob(type) ? utf8_to_cesu8(content) : content;
  Lob lob;
  lob.type = type;
  lob.locator = impl_->next_lob++;
  lob.byte_length = static_cast<std::int64_t>(bytes.size());
  std::size_t first = std::min(first_piece, bytes.size());
  if (character_lob(type))
    while (first < bytes.size() && (static_cast<std::uint8_t>(bytes[first]) & 0xC0) == 0x80) ++first;
  lob.first = bytes.substr(0, first);
  lob.last = first >= bytes.size();
  impl_->lobs[lob.locator] = StoredLob{type, std::move(bytes), fail_at};
  return lob;
}

std::vector<MessageRecord> FakePeer::messages() const {
  std::lock_guard l(impl_->m);
  return impl_->messages;
}
std::vector<BatchRecord> FakePeer::batches() const {
  std::lock_guard l(impl_->m);
  return impl_->batches;
}
std::vector<std::pair<std::uint32_t, std::string>> FakePeer::applications() const {
  std::lock_guard l(impl_->m);
  return impl_->applications;
}
std::vector<std::int32_t> FakePeer::fetch_sizes() const {
  std::lock_guard l(impl_->m);
  return impl_->fetch_sizes;
}
std::vector<std::vector<OptionValue>> FakePeer::connect_options() const {
  std::lock_guard l(impl_->m);
  return impl_->connect_options;
}
std::size_t FakePeer::closed_result_sets() const {
  std::lock_guard l(impl_->m);
  return impl_->closed;
}
std::size_t FakePeer::open_result_sets() const {
  std::lock_guard l(impl_->m);
  return impl_->open_cursors;
}
std::size_t FakePeer::logins() const {
  std::lock_guard l(impl_->m);
  return impl_->logins;
}
std::vector<FakePeer::LoginOffer> FakePeer::login_offers() const {
  std::lock_guard l(impl_->m);
  return impl_->offers;
}

// A generous bound so that a broken test fails instead of hanging; passing
// tests never reach it.
bool FakePeer::wait_blocked(std::uint32_t id) const {
  std::unique_lock l(impl_->m);
  return impl_->changed.wait_for(l, std::chrono::seconds(60), [&] { return impl_->blocked.count(id) > 0; });
}

void FakePeer::wait_closed(std::size_t n) const {
  std::unique_lock l(impl_->m);
  impl_->changed.wait_for(l, std::chrono::seconds(60), [&] { return impl_->closed >= n; });
}

}  // namespace qv::hana::testing
