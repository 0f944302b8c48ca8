#include "flight_server.h"

#include <google/protobuf/any.pb.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "flight.grpc.pb.h"
#include "flight_sql.pb.h"

namespace qvtest::flight {

namespace pb = arrow::flight::protocol;
namespace sql = arrow::flight::protocol::sql;

// ---- IPC messages --------------------------------------------------------------------

namespace {

template <class T>
T read_at(std::string_view s, std::size_t at) {
  if (at + sizeof(T) > s.size()) throw std::runtime_error("an IPC fixture ends inside a number");
  T v;
  std::memcpy(&v, s.data() + at, sizeof(T));
  return v;
}

// The bodyLength of a Message flatbuffer (its field 3).
std::int64_t body_length(std::string_view meta) {
  auto table = read_at<std::uint32_t>(meta, 0);
  auto vtable = static_cast<std::size_t>(static_cast<std::int64_t>(table) - read_at<std::int32_t>(meta, table));
  auto vt_size = read_at<std::uint16_t>(meta, vtable);
  if (10 >= vt_size) return 0;
  auto off = read_at<std::uint16_t>(meta, vtable + 10);
  return off ? read_at<std::int64_t>(meta, table + off) : 0;
}

std::string pem_of_cert(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

std::string pem_of_key(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

// A self-signed certificate for this machine's loopback names.
std::pair<std::string, std::string> make_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("flight test"), -1, -1,
                             0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  auto out = std::make_pair(pem_of_cert(x), pem_of_key(key));
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void put_bytes(std::string& out, int field, std::string_view bytes) {
  put_varint(out, static_cast<std::uint64_t>(field) << 3 | 2);
  put_varint(out, bytes.size());
  out += bytes;
}

std::string entry(const std::string& name, const std::string& value) {
  std::string e;
  put_bytes(e, 1, name);
  put_bytes(e, 2, value);
  return e;
}

}  // namespace

std::vector<Message> split_ipc(std::string_view s) {
  std::vector<Message> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto first = read_at<std::uint32_t>(s, pos);
    pos += 4;
    std::int64_t len = static_cast<std::int32_t>(first);
    if (first == 0xFFFFFFFFu) {
      len = read_at<std::int32_t>(s, pos);
      pos += 4;
    }
    if (len == 0) break;
    std::string_view meta = s.substr(pos, static_cast<std::size_t>(len));
    pos += static_cast<std::size_t>(len);
    auto body = static_cast<std::size_t>(body_length(meta));
    out.push_back(Message{std::string(meta), std::string(s.substr(pos, body))});
    pos += body;
  }
  return out;
}

std::vector<Message> fixture(const std::string& name) {
  std::ifstream in(std::string(QV_FLIGHT_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in) throw std::runtime_error("no fixture " + name);
  return split_ipc(ss.str());
}

std::string session_options_body(const std::map<std::string, std::string>& options) {
  std::string out;
  for (const auto& [k, v] : options) {
    std::string value;
    put_bytes(value, 1, v);
    put_bytes(out, 1, entry(k, value));
  }
  return out;
}

std::string session_options_with_list(const std::string& name, const std::vector<std::string>& values) {
  std::string list;
  for (const auto& v : values) put_bytes(list, 1, v);
  std::string value;
  put_bytes(value, 5, list);
  std::string out;
  put_bytes(out, 1, entry(name, value));
  return out;
}

// ---- the service ----------------------------------------------------------------------

namespace {

std::string key_of(const pb::FlightDescriptor& d) {
  google::protobuf::Any any;
  if (!any.ParseFromString(d.cmd())) return "undecodable";
  if (sql::CommandStatementQuery q; any.UnpackTo(&q)) {
    std::string k = "query:" + q.query();
    if (q.has_transaction_id()) k += " tx=" + q.transaction_id();
    return k;
  }
  if (any.Is<sql::CommandGetCatalogs>()) return "catalogs";
  if (sql::CommandGetDbSchemas c; any.UnpackTo(&c)) {
    std::string k = "schemas";
    if (c.has_catalog()) k += ":" + c.catalog();
    if (c.has_db_schema_filter_pattern()) k += "|s=" + c.db_schema_filter_pattern();
    return k;
  }
  if (sql::CommandGetTables t; any.UnpackTo(&t)) {
    std::string k = "tables";
    if (t.has_catalog()) k += "|c=" + t.catalog();
    if (t.has_db_schema_filter_pattern()) k += "|s=" + t.db_schema_filter_pattern();
    if (t.has_table_name_filter_pattern()) k += "|t=" + t.table_name_filter_pattern();
    for (const auto& type : t.table_types()) k += "|type=" + type;
    if (t.include_schema()) k += "|schema";
    return k;
  }
  if (sql::CommandPreparedStatementQuery p; any.UnpackTo(&p)) return "prepared:" + p.prepared_statement_handle();
  return "unknown:" + any.type_url();
}

// An IPC message in its encapsulated form (the continuation marker, the
// metadata's length, the metadata padded to 8 bytes), as a prepared
// statement's dataset_schema carries its Schema.
std::string encapsulated(const std::string& metadata) {
  std::size_t padded = (metadata.size() + 7) / 8 * 8;
  std::string out("\xFF\xFF\xFF\xFF", 4);
  auto n = static_cast<std::uint32_t>(padded);
  out.append(reinterpret_cast<const char*>(&n), 4);
  out += metadata;
  out.append(padded - metadata.size(), '\0');
  return out;
}

}  // namespace

struct Server::Impl final : pb::FlightService::Service {
  Script script;
  mutable std::mutex m;
  mutable std::condition_variable changed;
  std::vector<Call> calls;
  std::vector<std::string> cancelled;
  std::vector<std::string> sent;
  std::map<std::string, int> holding;
  // Prepared statements by handle: the command key their query has.
  std::map<std::string, std::string> prepared;
  int next_handle = 1;
  bool stopping = false;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  std::string ca_file;
  std::string cert_pem, key_pem;
  mutable std::vector<std::string> files;

  void record(grpc::ServerContext* ctx, std::string method, std::string detail) {
    Call c;
    c.method = std::move(method);
    c.detail = std::move(detail);
    const auto& md = ctx->client_metadata();
    if (auto it = md.find("authorization"); it != md.end())
      c.authorization = std::string(it->second.data(), it->second.size());
    std::lock_guard l(m);
    calls.push_back(std::move(c));
    changed.notify_all();
  }

  // The encapsulated Schema message of a command's rows: the first message
  // of its first ticket's stream; empty when no stream is scripted.
  std::string schema_of(const Info& info) const {
    for (const auto& t : info.tickets) {
      auto st = t ? script.streams.find(*t) : script.streams.end();
      if (st != script.streams.end() && !st->second.messages.empty())
        return encapsulated(st->second.messages.front().header);
    }
    return {};
  }

  grpc::Status Handshake(grpc::ServerContext* ctx,
                         grpc::ServerReaderWriter<pb::HandshakeResponse, pb::HandshakeRequest>* stream) override {
    pb::HandshakeRequest req;
    while (stream->Read(&req)) {
    }
    record(ctx, "Handshake", "");
    if (script.handshake_failure)
      return grpc::Status(static_cast<grpc::StatusCode>(script.handshake_failure->code),
                          script.handshake_failure->message);
    if (script.reply_authorization) ctx->AddInitialMetadata("authorization", *script.reply_authorization);
    stream->SendInitialMetadata();
    for (int i = 0; i < script.handshake_replies; ++i) {
      pb::HandshakeResponse r;
      stream->Write(r);
    }
    return grpc::Status::OK;
  }

  grpc::Status GetFlightInfo(grpc::ServerContext* ctx, const pb::FlightDescriptor* d, pb::FlightInfo* info) override {
    std::string key = key_of(*d);
    record(ctx, "GetFlightInfo", key);
    // A prepared statement's query answers as the query itself does.
    if (key.starts_with("prepared:")) {
      std::lock_guard l(m);
      auto p = prepared.find(key.substr(9));
      if (p == prepared.end())
        return grpc::Status(grpc::StatusCode::NOT_FOUND, "no prepared statement " + key.substr(9));
      key = p->second;
    }
    auto it = script.infos.find(key);
    if (it == script.infos.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no script for " + key);
    if (it->second.failure)
      return grpc::Status(static_cast<grpc::StatusCode>(it->second.failure->code), it->second.failure->message);
    // A server states the rows' schema in the FlightInfo, as clients that
    // read it before any DoGet expect.
    info->set_schema(schema_of(it->second));
    *info->mutable_flight_descriptor() = *d;
    info->set_total_records(-1);
    info->set_total_bytes(-1);
    for (const auto& t : it->second.tickets) {
      auto* e = info->add_endpoint();
      if (t) e->mutable_ticket()->set_ticket(*t);
      e->add_location()->set_uri("grpc+tcp://elsewhere.invalid:1");
    }
    std::lock_guard l(m);
    sent.push_back(info->SerializeAsString());
    return grpc::Status::OK;
  }

  grpc::Status DoGet(grpc::ServerContext* ctx, const pb::Ticket* t, grpc::ServerWriter<pb::FlightData>* w) override {
    record(ctx, "DoGet", t->ticket());
    auto it = script.streams.find(t->ticket());
    if (it == script.streams.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no stream for " + t->ticket());
    const Stream& s = it->second;
    for (const auto& msg : s.messages) {
      pb::FlightData data;
      data.set_data_header(msg.header);
      data.set_data_body(msg.body);
      if (!w->Write(data)) return grpc::Status(grpc::StatusCode::CANCELLED, "the client went away");
    }
    if (s.end == Stream::End::Fail)
      return grpc::Status(static_cast<grpc::StatusCode>(s.failure.code), s.failure.message);
    if (s.end == Stream::End::Hold) {
      std::unique_lock l(m);
      ++holding[t->ticket()];
      changed.notify_all();
      std::size_t seen = cancelled.size();
      // Held until a cancel arrives, the client leaves or the server stops.
      while (cancelled.size() == seen && !stopping && !ctx->IsCancelled())
        changed.wait_for(l, std::chrono::milliseconds(20));
      return grpc::Status(static_cast<grpc::StatusCode>(s.failure.code), s.failure.message);
    }
    return grpc::Status::OK;
  }

  grpc::Status DoAction(grpc::ServerContext* ctx, const pb::Action* a, grpc::ServerWriter<pb::Result>* w) override {
    if (a->type() == "BeginTransaction") {
      record(ctx, "DoAction", a->type());
      sql::ActionBeginTransactionResult r;
      r.set_transaction_id(script.transaction_id);
      google::protobuf::Any any;
      any.PackFrom(r);
      pb::Result res;
      res.set_body(any.SerializeAsString());
      w->Write(res);
      return grpc::Status::OK;
    }
    if (a->type() == "EndTransaction") {
      google::protobuf::Any any;
      sql::ActionEndTransactionRequest r;
      std::string detail = a->type();
      if (any.ParseFromString(a->body()) && any.UnpackTo(&r))
        detail += ":" + r.transaction_id() + ":" + std::to_string(static_cast<int>(r.action()));
      record(ctx, "DoAction", detail);
      if (script.end_transaction_failure)
        return grpc::Status(static_cast<grpc::StatusCode>(script.end_transaction_failure->code),
                            script.end_transaction_failure->message);
      return grpc::Status::OK;
    }
    if (a->type() == "CreatePreparedStatement") {
      google::protobuf::Any any;
      sql::ActionCreatePreparedStatementRequest r;
      if (!any.ParseFromString(a->body()) || !any.UnpackTo(&r)) {
        record(ctx, "DoAction", a->type());
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the body is not a CreatePreparedStatement request");
      }
      std::string key = "query:" + r.query();
      if (r.has_transaction_id()) key += " tx=" + r.transaction_id();
      record(ctx, "DoAction", a->type() + ":" + key);
      // As a server compiles the statement here: an unknown or failing
      // query fails its preparation, and the schema is that of its rows.
      auto it = script.infos.find(key);
      if (it == script.infos.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no script for " + key);
      if (it->second.failure)
        return grpc::Status(static_cast<grpc::StatusCode>(it->second.failure->code), it->second.failure->message);
      sql::ActionCreatePreparedStatementResult result;
      result.set_dataset_schema(schema_of(it->second));
      {
        std::lock_guard l(m);
        std::string handle = "ps-" + std::to_string(next_handle++);
        prepared[handle] = key;
        result.set_prepared_statement_handle(handle);
      }
      google::protobuf::Any packed;
      packed.PackFrom(result);
      pb::Result res;
      res.set_body(packed.SerializeAsString());
      w->Write(res);
      return grpc::Status::OK;
    }
    if (a->type() == "ClosePreparedStatement") {
      google::protobuf::Any any;
      sql::ActionClosePreparedStatementRequest r;
      bool read = any.ParseFromString(a->body()) && any.UnpackTo(&r);
      record(ctx, "DoAction", a->type() + ":" + (read ? r.prepared_statement_handle() : std::string("?")));
      std::lock_guard l(m);
      if (!read || prepared.erase(r.prepared_statement_handle()) == 0)
        return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such prepared statement");
      return grpc::Status::OK;
    }
    if (a->type() == "CancelFlightInfo") {
      record(ctx, "DoAction", a->type());
      pb::CancelFlightInfoRequest req;
      req.ParseFromString(a->body());
      {
        std::lock_guard l(m);
        cancelled.push_back(req.info().SerializeAsString());
        changed.notify_all();
      }
      pb::Result res;
      w->Write(res);
      return grpc::Status::OK;
    }
    if (a->type() == "GetSessionOptions") {
      record(ctx, "DoAction", a->type() + (a->body().empty() ? "" : " with a body"));
      if (!script.session_options) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no session options here");
      pb::Result res;
      res.set_body(*script.session_options);
      w->Write(res);
      w->Write(res);
      return grpc::Status::OK;
    }
    record(ctx, "DoAction", a->type());
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown action " + a->type());
  }
};

Server::Server(Script script, Tls tls, std::string host) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (tls == Tls::On) {
    auto [cert, key] = make_certificate();
    impl_->cert_pem = cert;
    impl_->key_pem = key;
    grpc::SslServerCredentialsOptions opts;
    opts.pem_key_cert_pairs.push_back({key, cert});
    creds = grpc::SslServerCredentials(opts);
    char name[] = "/tmp/qv-flight-ca-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("no file for the test certificate");
    (void)!write(fd, cert.data(), cert.size());
    close(fd);
    impl_->ca_file = name;
  }
  grpc::ServerBuilder b;
  std::string address = host.find(':') != std::string::npos ? "[" + host + "]:0" : host + ":0";
  b.AddListeningPort(address, creds, &impl_->port);
  b.RegisterService(impl_.get());
  impl_->server = b.BuildAndStart();
  if (!impl_->server || impl_->port == 0) throw std::runtime_error("the Flight test server did not start");
}

Server::~Server() {
  {
    std::lock_guard l(impl_->m);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
  impl_->server->Wait();
  if (!impl_->ca_file.empty()) ::unlink(impl_->ca_file.c_str());
  for (const auto& f : impl_->files) ::unlink(f.c_str());
}

std::string Server::ca_file_with_crl(long revoked_serial) const {
  BIO* cb = BIO_new_mem_buf(impl_->cert_pem.data(), static_cast<int>(impl_->cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(impl_->key_pem.data(), static_cast<int>(impl_->key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(cert));
  ASN1_TIME* now = ASN1_TIME_adj(nullptr, time(nullptr), 0, -3600);
  ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), 1, 0);
  X509_CRL_set1_lastUpdate(crl, now);
  X509_CRL_set1_nextUpdate(crl, next);
  X509_REVOKED* r = X509_REVOKED_new();
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  ASN1_INTEGER_set(serial, revoked_serial);
  X509_REVOKED_set_serialNumber(r, serial);
  X509_REVOKED_set_revocationDate(r, now);
  X509_CRL_add0_revoked(crl, r);
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(out, crl);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string text = impl_->cert_pem + std::string(data, static_cast<std::size_t>(n));
  BIO_free(out);
  ASN1_INTEGER_free(serial);
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  X509_CRL_free(crl);
  EVP_PKEY_free(key);
  X509_free(cert);
  char name[] = "/tmp/qv-flight-crl-ca-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("no file for the revocation list");
  (void)!write(fd, text.data(), text.size());
  close(fd);
  impl_->files.push_back(name);
  return name;
}

int Server::port() const { return impl_->port; }
std::string Server::ca_file() const { return impl_->ca_file; }
std::vector<Call> Server::calls() const {
  std::lock_guard l(impl_->m);
  return impl_->calls;
}
std::vector<std::string> Server::cancelled_infos() const {
  std::lock_guard l(impl_->m);
  return impl_->cancelled;
}
std::vector<std::string> Server::sent_infos() const {
  std::lock_guard l(impl_->m);
  return impl_->sent;
}
void Server::wait_held(const std::string& ticket) const {
  std::unique_lock l(impl_->m);
  impl_->changed.wait(l, [&] { return impl_->holding[ticket] > 0; });
}

}  // namespace qvtest::flight
