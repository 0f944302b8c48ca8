// The wire client: one TCP connection (TLS from its first byte when asked),
// the initialization, the tenant lookup, the SCRAM login and then one
// request and its reply at a time under the client's lock.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <deque>

#include "qv/driver-hana/client.h"
#include "qv/driver-hana/scram.h"
#include "qv/runtime/async_mutex.h"
#include "qv/tunnel/tls_socket.h"
#include "messages.h"

namespace qv::hana {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::int32_t kLobPiece = 1 << 20;

ClientFailure other(std::string text) { return ClientFailure{FailureKind::Other, std::move(text), {}, {}}; }
ClientFailure lost(std::string text = msg::kConnectionServerLost) {
  return ClientFailure{FailureKind::Lost, std::move(text), {}, {}};
}

ClientFailure server_failure(const ServerError& e) { return ClientFailure{FailureKind::Server, e.text, e, {}}; }

struct Conn : std::enable_shared_from_this<Conn> {
  explicit Conn(asio::any_io_executor ex) : strand(asio::make_strand(ex)), socket(strand) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::socket socket;
  std::optional<tls::TlsStream> tls;
  rt::AsyncMutex lock;
  std::int64_t session_id = 0;
  std::int32_t packet_count = 0;
  std::uint32_t connection_id = 0;
  std::atomic<bool> auto_commit{true};
  std::int32_t fetch_size = 32;
  std::optional<std::string> application;  // sent with the next request
  bool dead = false;

  void kill() {
    dead = true;
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  asio::awaitable<boost::system::error_code> write(std::string bytes) {
    boost::system::error_code ec;
    if (tls) std::tie(ec, std::ignore) = co_await asio::async_write(*tls, asio::buffer(bytes), use_tuple);
    else std::tie(ec, std::ignore) = co_await asio::async_write(socket, asio::buffer(bytes), use_tuple);
    co_return ec;
  }
  asio::awaitable<boost::system::error_code> read(void* at, std::size_t n) {
    boost::system::error_code ec;
    if (tls) std::tie(ec, std::ignore) = co_await asio::async_read(*tls, asio::buffer(at, n), use_tuple);
    else std::tie(ec, std::ignore) = co_await asio::async_read(socket, asio::buffer(at, n), use_tuple);
    co_return ec;
  }

  // One request and its reply; the caller holds the lock. An error segment
  // is the server's failure.
  Call<Message> round_trip(MessageType type, std::vector<Part> parts) {
    if (dead) co_return err(lost());
    Message m;
    m.session_id = session_id;
    m.packet_count = packet_count++;
    m.type = type;
    m.commit = auto_commit.load();
    if (application) {
      Part info{PartKind::ClientInfo, 0, 2, encode_client_info({{"APPLICATION", *application}})};
      parts.insert(parts.begin(), std::move(info));
      application.reset();
    }
    m.parts = std::move(parts);
    if (auto ec = co_await write(encode_message(m))) {
      kill();
      co_return err(lost(msg::kConnectionServerWasLost + ec.message()));
    }
    std::uint8_t head[kMessageHeaderSize];
    if (auto ec = co_await read(head, sizeof head)) {
      kill();
      co_return err(lost(msg::kServerClosedConnection + ec.message()));
    }
    MessageHeader h = read_message_header(head);
    if (h.varpart_length > kMaxMessageBody) {
      kill();
      co_return err(other(msg::kServerAnnouncedReply + std::to_string(h.varpart_length) + msg::kBytesMore256MiB));
    }
    std::string body(h.varpart_length, '\0');
    if (h.varpart_length)
      if (auto ec = co_await read(body.data(), body.size())) {
        kill();
        co_return err(lost(msg::kServerClosedConnectionMid + ec.message()));
      }
    auto reply = decode_body(h, body);
    if (!reply) {
      kill();
      co_return err(other(msg::kServerReplyCouldNot + reply.error()));
    }
    if (reply->kind == SegmentKind::Error) {
      for (const Part& p : reply->parts)
        if (p.kind == PartKind::Error) {
          auto errors = read_errors(p.buffer, p.arguments);
          if (errors && !errors->empty()) co_return err(server_failure(errors->front()));
        }
      co_return err(other(msg::kServerAnsweredErrorDid));
    }
    co_return std::move(*reply);
  }

  Call<Message> locked_round_trip(MessageType type, std::vector<Part> parts) {
    auto guard = co_await lock.lock();
    if (!guard) co_return err(lost());
    co_return co_await round_trip(type, std::move(parts));
  }
};

Result<std::deque<std::vector<Value>>, ClientFailure> decode_rows(const Part& p, const std::vector<FieldMeta>& fields) {
  Reader in(p.buffer);
  std::deque<std::vector<Value>> rows;
  // Every value takes at least one byte: a row count the bytes cannot hold
  // is refused before anything is built for it.
  if (p.arguments > 0 && (fields.empty() || static_cast<std::uint64_t>(p.arguments) > p.buffer.size()))
    return err(other(msg::kServerAnnounced + std::to_string(p.arguments) + msg::kRowsIn +
                     std::to_string(p.buffer.size()) + " bytes"));
  for (std::int32_t r = 0; r < p.arguments; ++r) {
    std::vector<Value> row;
    row.reserve(fields.size());
    for (const auto& f : fields) {
      auto v = read_value(in, f.type, f.fraction);
      if (!v) return err(other(msg::kRowResultCouldNot + v.error()));
      row.push_back(std::move(*v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string statement_id_bytes(std::uint64_t id) {
  Writer w;
  w.i64(static_cast<std::int64_t>(id));
  return w.take();
}

class WireResultSet final : public ResultSet {
 public:
  WireResultSet(std::shared_ptr<Conn> conn, std::vector<FieldMeta> fields)
      : conn_(std::move(conn)), fields_(std::move(fields)) {}
  ~WireResultSet() override {
    // A reader that went away leaves the cursor open on the server: close it.
    if (!has_id_ || closed_) return;
    auto conn = conn_;
    auto id = id_;
    asio::co_spawn(
        conn->strand,
        [conn, id]() -> asio::awaitable<void> {
          (void)co_await conn->locked_round_trip(MessageType::CloseResultSet,
                                                 {Part{PartKind::ResultSetId, 0, 1, statement_id_bytes(id)}});
        },
        asio::detached);
  }

  const std::vector<FieldMeta>& fields() const override { return fields_; }

  Result<void, ClientFailure> take(const Part& p) {
    auto rows = decode_rows(p, fields_);
    if (!rows) return err(std::move(rows).error());
    for (auto& r : *rows) rows_.push_back(std::move(r));
    if (p.attributes & kLastPacket) last_ = true;
    if (p.attributes & kResultSetClosed) closed_ = true;
    return {};
  }
  void set_id(std::uint64_t id) {
    id_ = id;
    has_id_ = true;
  }

  Call<std::optional<std::vector<Value>>> next_row() override {
    while (rows_.empty()) {
      if (last_ || !has_id_) co_return std::optional<std::vector<Value>>();
      Writer size;
      size.i32(conn_->fetch_size);
      auto reply = co_await conn_->locked_round_trip(
          MessageType::FetchNext,
          {Part{PartKind::ResultSetId, 0, 1, statement_id_bytes(id_)}, Part{PartKind::FetchSize, 0, 1, size.take()}});
      if (!reply) co_return err(std::move(reply).error());
      bool any = false;
      for (const Part& p : reply->parts)
        if (p.kind == PartKind::ResultSet) {
          any = true;
          if (auto t = take(p); !t) co_return err(std::move(t).error());
        }
      if (!any) co_return err(other(msg::kServerAnsweredFetchWithout));
    }
    auto row = std::move(rows_.front());
    rows_.pop_front();
    co_return std::optional<std::vector<Value>>(std::move(row));
  }

 private:
  std::shared_ptr<Conn> conn_;
  std::vector<FieldMeta> fields_;
  std::deque<std::vector<Value>> rows_;
  std::uint64_t id_ = 0;
  bool has_id_ = false;
  bool last_ = false;
  bool closed_ = false;
};

Result<std::vector<ReturnValue>, ClientFailure> return_values(const std::shared_ptr<Conn>& conn, const Message& m) {
  std::vector<ReturnValue> out;
  std::shared_ptr<WireResultSet> current;
  std::vector<FieldMeta> parameter_fields;
  for (const Part& p : m.parts) {
    switch (p.kind) {
      case PartKind::ResultSetMetadata: {
        auto fields = read_result_metadata(p.buffer, p.arguments);
        if (!fields) return err(other(msg::kResultColumnsCouldNot + fields.error()));
        current = std::make_shared<WireResultSet>(conn, std::move(*fields));
        out.emplace_back(std::shared_ptr<ResultSet>(current));
        break;
      }
      case PartKind::ResultSetId: {
        Reader in(p.buffer);
        auto id = static_cast<std::uint64_t>(in.i64());
        if (!in.ok() || !current) return err(other(msg::kServerNamedResultSet));
        current->set_id(id);
        break;
      }
      case PartKind::ResultSet:
        if (!current) return err(other("the server sent rows of a result set it did not describe"));
        if (auto t = current->take(p); !t) return err(std::move(t).error());
        break;
      case PartKind::RowsAffected: {
        Reader in(p.buffer);
        AffectedCounts counts;
        for (std::int32_t i = 0; i < p.arguments && in.ok(); ++i) counts.counts.push_back(in.i32());
        if (!in.ok()) return err(other(msg::kAffectedRowCountsRun));
        out.emplace_back(std::move(counts));
        break;
      }
      case PartKind::ParameterMetadata: {
        auto fields = read_parameter_metadata(p.buffer, p.arguments);
        if (!fields) return err(other(msg::kOutputParametersCouldNot + fields.error()));
        parameter_fields = std::move(*fields);
        break;
      }
      case PartKind::OutputParameters: {
        OutputParameters o;
        o.fields = parameter_fields;
        Reader in(p.buffer);
        for (const auto& f : o.fields) {
          auto v = read_value(in, f.type, f.fraction);
          if (!v) return err(other(msg::kOutputParameterCouldNot + v.error()));
          o.values.push_back(std::move(*v));
        }
        out.emplace_back(std::move(o));
        break;
      }
      default: break;
    }
  }
  if (out.empty()) out.emplace_back(PlainSuccess{});
  return out;
}

class WireClient final : public HanaClient {
 public:
  explicit WireClient(std::shared_ptr<Conn> conn) : conn_(std::move(conn)) {}
  ~WireClient() override {
    auto conn = conn_;
    asio::post(conn->strand, [conn] { conn->kill(); });
  }

  asio::awaitable<void> set_fetch_size(std::int32_t rows) override {
    auto guard = co_await conn_->lock.lock();
    conn_->fetch_size = rows;
  }
  asio::awaitable<void> set_application(std::string name) override {
    auto guard = co_await conn_->lock.lock();
    conn_->application = std::move(name);
  }
  std::uint32_t connection_id() const override { return conn_->connection_id; }
  asio::awaitable<bool> auto_commit() override {
    auto guard = co_await conn_->lock.lock();
    co_return conn_->auto_commit.load();
  }
  asio::awaitable<void> set_auto_commit(bool on) override {
    auto guard = co_await conn_->lock.lock();
    conn_->auto_commit = on;
  }

  Call<std::vector<ReturnValue>> execute(std::string statement) override {
    auto reply = co_await conn_->locked_round_trip(MessageType::ExecuteDirect,
                                                   {Part{PartKind::Command, 0, 1, utf8_to_cesu8(statement)}});
    if (!reply) co_return err(std::move(reply).error());
    co_return return_values(conn_, *reply);
  }

  Call<std::string> read_lob(Lob lob) override {
    std::string content = lob.first;
    bool character = lob.type != TypeCode::Blob && lob.type != TypeCode::BinText;
    auto units = [&](std::string_view s) -> std::int64_t {
      if (!character) return static_cast<std::int64_t>(s.size());
      std::int64_t n = 0;
      for (char c : s)
        if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++n;
      return n;
    };
    bool last = lob.last;
    while (!last) {
      ReadLobRequest r{lob.locator, units(content) + 1, kLobPiece};
      auto reply = co_await conn_->locked_round_trip(
          MessageType::ReadLob, {Part{PartKind::ReadLobRequest, 0, 1, encode_read_lob_request(r)}});
      if (!reply) co_return err(std::move(reply).error());
      const Part* piece = nullptr;
      for (const Part& p : reply->parts)
        if (p.kind == PartKind::ReadLobReply) piece = &p;
      if (!piece) co_return err(other(msg::kServerAnsweredLOBRead));
      auto got = read_read_lob_reply(piece->buffer);
      if (!got) co_return err(other(msg::kServerLOBPieceCould + got.error()));
      last = (got->options & 0x04) != 0;
      // A piece that adds nothing and is not the last would loop for ever.
      if (got->data.empty() && !last) co_return err(other(msg::kServerSentEmptyPiece));
      content += got->data;
    }
    if (!character) co_return content;
    auto text = cesu8_to_utf8(content);
    if (!text) co_return err(other(msg::kLOBCharactersNotCESU));
    co_return std::move(*text);
  }

  Call<Prepared> prepare(std::string statement) override {
    auto reply = co_await conn_->locked_round_trip(MessageType::Prepare,
                                                   {Part{PartKind::Command, 0, 1, utf8_to_cesu8(statement)}});
    if (!reply) co_return err(std::move(reply).error());
    Prepared out;
    bool has_id = false;
    for (const Part& p : reply->parts) {
      if (p.kind == PartKind::StatementId) {
        Reader in(p.buffer);
        out.id = static_cast<std::uint64_t>(in.i64());
        has_id = in.ok();
      } else if (p.kind == PartKind::ParameterMetadata) {
        auto fields = read_parameter_metadata(p.buffer, p.arguments);
        if (!fields) co_return err(other(msg::kStatementParametersCouldNot + fields.error()));
        out.parameters = std::move(*fields);
      }
    }
    if (!has_id) co_return err(other(msg::kServerPreparedStatementGave));
    co_return out;
  }

  Call<std::vector<std::int64_t>> execute_batch(const Prepared& statement, std::vector<TextRow> rows) override {
    Writer params;
    for (const auto& row : rows) {
      if (row.size() != statement.parameters.size())
        co_return err(ClientFailure{FailureKind::Parameters,
                                    "a row holds " + std::to_string(row.size()) + " values for " +
                                        std::to_string(statement.parameters.size()) + " parameters",
                                    {},
                                    {}});
      for (const auto& v : row) write_text_parameter(params, v);
    }
    auto reply = co_await conn_->locked_round_trip(
        MessageType::Execute, {Part{PartKind::StatementId, 0, 1, statement_id_bytes(statement.id)},
                               Part{PartKind::Parameters, 0, static_cast<std::int32_t>(rows.size()), params.take()}});
    if (!reply) co_return err(std::move(reply).error());
    std::vector<std::int64_t> counts;
    for (const Part& p : reply->parts)
      if (p.kind == PartKind::RowsAffected) {
        Reader in(p.buffer);
        for (std::int32_t i = 0; i < p.arguments && in.ok(); ++i) counts.push_back(in.i32());
        if (!in.ok()) co_return err(other(msg::kAffectedRowCountsRun));
      }
    co_return counts;
  }

  Call<PlainSuccess> drop(const Prepared& statement) override {
    auto reply = co_await conn_->locked_round_trip(
        MessageType::DropStatementId, {Part{PartKind::StatementId, 0, 1, statement_id_bytes(statement.id)}});
    if (!reply) co_return err(std::move(reply).error());
    co_return PlainSuccess{};
  }
  Call<PlainSuccess> commit() override {
    auto reply = co_await conn_->locked_round_trip(MessageType::Commit, {});
    if (!reply) co_return err(std::move(reply).error());
    co_return PlainSuccess{};
  }
  Call<PlainSuccess> rollback() override {
    auto reply = co_await conn_->locked_round_trip(MessageType::Rollback, {});
    if (!reply) co_return err(std::move(reply).error());
    co_return PlainSuccess{};
  }

 private:
  std::shared_ptr<Conn> conn_;
};

// A failure to open the socket in the client's own words; a failed
// handshake carries the shared trust's wording too.
ClientFailure socket_failure(const ConnectParams& p, std::uint16_t port, const tls::SocketFault& f) {
  using Step = tls::SocketFault::Step;
  switch (f.step) {
    case Step::Resolve: return other("the host " + p.host + " cannot be resolved: " + f.ec.message());
    case Step::Connect: return other(p.host + ":" + std::to_string(port) + " cannot be reached: " + f.ec.message());
    case Step::Name: return ClientFailure{FailureKind::Parameters, f.message, {}, {}};
    case Step::Setup: return ClientFailure{FailureKind::Tls, "TLS could not be set up for the connection", {}, {}};
    case Step::Handshake: break;
  }
  tls::TlsError e;
  e.verify_result = f.verify_result;
  e.stack_text = f.verify_result != X509_V_OK ? "certificate verify failed: " + f.verify_text : f.ec.message();
  if (f.ec.category() == asio::error::get_ssl_category()) e.code = static_cast<unsigned long>(f.ec.value());
  ClientFailure failure{FailureKind::Tls, "the TLS handshake failed: " + e.stack_text, {}, {}};
  failure.tls_words = tls::describe_tls_failure(e);
  return failure;
}

// Socket, TLS and the initialization bytes, on the connection's strand.
Call<bool> open_transport(std::shared_ptr<Conn> conn, const ConnectParams& p, std::uint16_t port) {
  auto opened = co_await tls::open_tls_socket(conn->socket, conn->tls, p.host, std::to_string(port), p.tls.config.get(),
                                              std::nullopt);
  if (!opened) co_return err(socket_failure(p, port, opened.error()));
  if (auto ec = co_await conn->write(initialization_request()))
    co_return err(lost(msg::kServerClosedConnectionOnce + ec.message()));
  std::uint8_t reply[kInitializationReplySize];
  if (auto ec = co_await conn->read(reply, sizeof reply)) co_return err(other(msg::kServerDidNotAnswer + ec.message()));
  co_return true;
}

const Part* find_part(const Message& m, PartKind kind) {
  for (const Part& p : m.parts)
    if (p.kind == kind) return &p;
  return nullptr;
}

ClientFailure login_failure(ClientFailure f) {
  if (f.kind == FailureKind::Server) f.kind = FailureKind::Login;
  return f;
}

// The login as the vendor's clients write it: AUTHENTICATE offers each SCRAM
// method with a challenge of its own (PBKDF2 first), the server answers
// with the one it picked and its challenge, CONNECT carries the proof for
// that method, and the server's answer proves it knows the salted password.
Call<bool> login(std::shared_ptr<Conn> conn, const ConnectParams& p) {
  constexpr ScramMethod offered[] = {ScramMethod::Pbkdf2Sha256, ScramMethod::Sha256};
  std::vector<std::string> challenges;
  std::vector<std::string> hello{p.user};
  for (ScramMethod m : offered) {
    challenges.push_back(random_bytes(kClientChallengeSize));
    hello.emplace_back(scram_method_name(m));
    hello.push_back(challenges.back());
  }
  auto first =
      co_await conn->round_trip(MessageType::Authenticate, {Part{PartKind::Authentication, 0, 1, auth_fields(hello)}});
  if (!first) co_return err(login_failure(std::move(first).error()));
  const Part* auth = find_part(*first, PartKind::Authentication);
  if (!auth) co_return err(other(msg::kServerAnsweredLoginWithout));
  auto fields = read_auth_fields(auth->buffer);
  if (!fields || fields->size() < 2 || fields->size() % 2 != 0) co_return err(other(msg::kServerLoginChallengeCould));
  // The server names the method it picked; one this client did not offer is refused.
  std::optional<ScramMethod> method = scram_method_named((*fields)[0]);
  if (!method)
    co_return err(ClientFailure{FailureKind::Login, "the server offered a login this client does not speak", {}, {}});
  const std::string& challenge = challenges[*method == ScramMethod::Pbkdf2Sha256 ? 0 : 1];
  auto inner = read_auth_fields((*fields)[1]);
  std::size_t wanted = *method == ScramMethod::Pbkdf2Sha256 ? 3 : 2;
  if (!inner || inner->size() != wanted || (*inner)[0].empty() || (*inner)[1].empty())
    co_return err(other(msg::kServerLoginChallengeCould));
  const std::string& salt = (*inner)[0];
  const std::string& server_challenge = (*inner)[1];
  std::uint32_t rounds = 0;
  if (*method == ScramMethod::Pbkdf2Sha256) {
    const std::string& r = (*inner)[2];
    if (r.size() != 4) co_return err(other(msg::kServerLoginChallengeCould));
    for (char c : r) rounds = (rounds << 8) | static_cast<std::uint8_t>(c);
    if (rounds == 0 || rounds > kMaxPbkdf2Rounds)
      co_return err(other(msg::kServerAsked + std::to_string(rounds) + msg::kRoundsPasswordHashingClient));
  }
  std::string password = p.password ? std::string(p.password->view()) : std::string();
  std::string salted = scram_salted(*method, password, salt, rounds);
  wipe(password);
  std::string proof = scram_client_proof_of(salted, salt, server_challenge, challenge);
  std::string expected = scram_server_proof_of(salted, salt, server_challenge, challenge);
  wipe(salted);
  std::string method_name(scram_method_name(*method));

  std::vector<OptionValue> options{{kOptionDataFormatVersion2, TypeCode::Int, kDataFormatVersion, {}},
                                   {kOptionCompleteArrayExecution, TypeCode::Boolean, 1, {}}};
  std::string client_id = std::to_string(::getpid()) + "@quorvantel";
  auto second = co_await conn->round_trip(
      MessageType::Connect,
      {Part{PartKind::Authentication, 0, 1, auth_fields({p.user, method_name, client_proof_field(proof)})},
       Part{PartKind::ClientId, 0, 1, client_id},
       Part{PartKind::ConnectOptions, 0, static_cast<std::int32_t>(options.size()), encode_options(options)}});
  if (!second) co_return err(login_failure(std::move(second).error()));
  const Part* answer = find_part(*second, PartKind::Authentication);
  auto answer_fields =
      answer ? read_auth_fields(answer->buffer) : Result<std::vector<std::string>, std::string>(err(std::string()));
  std::optional<std::string> server_proof;
  if (answer_fields && answer_fields->size() == 2 && (*answer_fields)[0] == method_name) {
    auto proofs = read_auth_fields((*answer_fields)[1]);
    if (proofs && proofs->size() == 1) server_proof = (*proofs)[0];
  }
  if (!server_proof || !same_proof(*server_proof, expected))
    co_return err(ClientFailure{
        FailureKind::Login, "the server accepted the login without proving that it knows the password", {}, {}});
  conn->session_id = second->session_id;
  if (const Part* o = find_part(*second, PartKind::ConnectOptions)) {
    auto read = read_options(o->buffer, o->arguments);
    if (!read) co_return err(other(msg::kServerConnectOptionsCould + read.error()));
    for (const auto& opt : *read)
      if (opt.key == kOptionConnectionId) conn->connection_id = static_cast<std::uint32_t>(opt.number);
  }
  if (conn->connection_id == 0) co_return err(other(msg::kServerDidNotSay));
  co_return true;
}

// Where the tenant lives: answers the port to connect to, or none when this
// one already serves it.
Call<std::optional<std::uint16_t>> tenant_port(std::shared_ptr<Conn> conn, const std::string& database) {
  std::vector<OptionValue> ask{{kDbInfoName, TypeCode::String, 0, database}};
  auto reply =
      co_await conn->round_trip(MessageType::DbConnectInfo, {Part{PartKind::DbConnectInfo, 0, 1, encode_options(ask)}});
  if (!reply) co_return err(std::move(reply).error());
  const Part* info = find_part(*reply, PartKind::DbConnectInfo);
  if (!info) co_return err(other(msg::kServerDidNotSayWhere + database + " is"));
  auto options = read_options(info->buffer, info->arguments);
  if (!options) co_return err(other(msg::kServerAnswerAboutDatabase + options.error()));
  bool connected = false;
  std::int64_t port = 0;
  for (const auto& o : *options) {
    if (o.key == kDbInfoConnected) connected = o.number != 0;
    if (o.key == kDbInfoPort) port = o.number;
  }
  if (connected) co_return std::optional<std::uint16_t>();
  if (port <= 0 || port > 65535) co_return err(other(msg::kServerNamedNoPort + database));
  co_return std::optional<std::uint16_t>(static_cast<std::uint16_t>(port));
}

class WireConnector final : public HanaConnector {
 public:
  explicit WireConnector(asio::any_io_executor ex) : ex_(std::move(ex)) {}

  Call<std::shared_ptr<HanaClient>> connect(ConnectParams p) const override {
    if (p.host.empty()) co_return err(ClientFailure{FailureKind::Parameters, "no host name was given", {}, {}});
    if (p.port == 0) co_return err(ClientFailure{FailureKind::Parameters, "no port was given", {}, {}});
    if (p.user.empty()) co_return err(ClientFailure{FailureKind::Parameters, "no database user was given", {}, {}});
    auto first = co_await bounded(p, p.port, true);
    if (!first) co_return err(std::move(first).error());
    if (auto* redirect = std::get_if<std::uint16_t>(&*first)) {
      // The tenant's own port on the same host: the host the person named
      // stays the one whose certificate is checked and who gets the proof.
      auto second = co_await bounded(p, *redirect, false);
      if (!second) co_return err(std::move(second).error());
      if (auto* c = std::get_if<std::shared_ptr<HanaClient>>(&*second)) co_return *c;
      co_return err(other(msg::kTenantPortPointedElsewhere));
    }
    co_return std::get<std::shared_ptr<HanaClient>>(*first);
  }

 private:
  using Step = std::variant<std::shared_ptr<HanaClient>, std::uint16_t>;

  // One attempt under the connect time-out: the socket, TLS, the tenant
  // lookup and the login together; the deadline closes the socket, which
  // ends whatever step is under way.
  Call<Step> bounded(const ConnectParams& p, std::uint16_t port, bool may_redirect) const {
    auto conn = std::make_shared<Conn>(ex_);
    // Both flags are touched on the strand only.
    auto timed_out = std::make_shared<bool>(false);
    auto finished = std::make_shared<bool>(false);
    auto timer = std::make_shared<asio::steady_timer>(conn->strand, p.connect_timeout);
    timer->async_wait([conn, timed_out, finished](boost::system::error_code ec) {
      if (ec || *finished) return;
      *timed_out = true;
      conn->kill();
    });
    auto body = [](std::shared_ptr<Conn> conn, ConnectParams p, std::uint16_t port, bool may_redirect) -> Call<Step> {
      auto guard = co_await conn->lock.lock();
      auto opened = co_await open_transport(conn, p, port);
      if (!opened) co_return err(std::move(opened).error());
      if (p.database && may_redirect) {
        auto where = co_await tenant_port(conn, *p.database);
        if (!where) co_return err(std::move(where).error());
        if (*where) co_return Step(**where);
      }
      auto logged = co_await login(conn, p);
      if (!logged) co_return err(std::move(logged).error());
      co_return Step(std::shared_ptr<HanaClient>(std::make_shared<WireClient>(conn)));
    };
    using Outcome = Result<Step, ClientFailure>;
    // Wrapped in an optional: what crosses co_spawn must have a default.
    auto finish = [](Call<Step> inner, std::shared_ptr<bool> finished,
                     std::shared_ptr<asio::steady_timer> timer) -> asio::awaitable<std::optional<Outcome>> {
      auto out = co_await std::move(inner);
      *finished = true;
      timer->cancel();
      co_return std::optional<Outcome>(std::move(out));
    };
    Outcome out = std::move(*co_await asio::co_spawn(
        conn->strand, finish(body(conn, p, port, may_redirect), finished, timer), asio::use_awaitable));
    if (*timed_out && !out) co_return err(other(msg::kServerDidNotComplete));
    co_return out;
  }

  asio::any_io_executor ex_;
};

}  // namespace

std::shared_ptr<HanaConnector> wire_connector(asio::any_io_executor executor) {
  return std::make_shared<WireConnector>(std::move(executor));
}

}  // namespace qv::hana
