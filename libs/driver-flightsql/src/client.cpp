// The Flight calls over gRPC++'s blocking API, the channel's credentials
// (plain, gRPC's own TLS, or TLS built from the program's trust) and the
// cancel gate of a call in flight.
#include "client.h"

#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "flight.grpc.pb.h"
#include "messages.h"
#include "qv/core/base64.h"

namespace qv::driver::flightsql {

namespace pb = arrow::flight::protocol;

// ---- failures --------------------------------------------------------------------

std::optional<int> flight_status_code(const CallFailure& f) {
  if (f.code) return f.code;
  if (f.text.find("Unauthenticated") != std::string::npos) return kUnauthenticated;
  if (f.text.find("PermissionDenied") != std::string::npos) return kPermissionDenied;
  return std::nullopt;
}

AppError flight_error(const CallFailure& f) {
  if (flight_status_code(f) == kCancelled) return AppError::cancelled();
  // gRPC's UNAVAILABLE: the server's socket closed or was lost, or the
  // server cannot be reached any more. The connection's failure, not the
  // server's refusal of the call, and a later call may get through.
  if (flight_status_code(f) == kUnavailable) return AppError::connection(flight_failure_text(f), true);
  return AppError::query(flight_failure_text(f));
}

namespace {

// gRPC takes its deadlines on the system clock.
std::chrono::system_clock::time_point on_system_clock(std::chrono::steady_clock::time_point t) {
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(t - std::chrono::steady_clock::now());
}

CallFailure failure_of(const grpc::Status& s) {
  return CallFailure{static_cast<int>(s.error_code()), s.error_message()};
}

}  // namespace

// ---- the cancel gate -------------------------------------------------------------------

void CallGate::cancel() {
  std::lock_guard l(m_);
  cancelled_ = true;
  if (context_) static_cast<grpc::ClientContext*>(context_)->TryCancel();
}

bool CallGate::cancelled() const {
  std::lock_guard l(m_);
  return cancelled_;
}

// Registers a call's context with its gate while the call runs.
class CallScope {
 public:
  CallScope(CallGate* gate, grpc::ClientContext& ctx) : gate_(gate) {
    if (!gate_) return;
    std::lock_guard l(gate_->m_);
    gate_->context_ = &ctx;
    if (gate_->cancelled_) ctx.TryCancel();
  }
  ~CallScope() {
    if (!gate_) return;
    std::lock_guard l(gate_->m_);
    gate_->context_ = nullptr;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CallGate* gate_;
};

// ---- channels ----------------------------------------------------------------------

struct Channel {
  std::shared_ptr<grpc::Channel> grpc;
  std::unique_ptr<pb::FlightService::Stub> stub;
  std::string crl_folder;  // removed with the channel
  ~Channel() {
    stub.reset();
    grpc.reset();
    if (!crl_folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(crl_folder, ec);
    }
  }
};

namespace {

std::string pem_of(const tls::CertificateList& certs) {
  std::string out;
  for (const auto& der : certs) {
    std::string b64 = qv::text::base64_text(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
    out += "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    out += "-----END CERTIFICATE-----\n";
  }
  return out;
}

// Writes the revocation lists of a CA file into a new private folder, each
// under its issuer's hash as OpenSSL's directory lookup names them. The
// folder's name is empty when the file holds no list.
Result<std::string, AppError> write_crls(const std::string& ca_file) {
  BIO* bio = BIO_new_file(ca_file.c_str(), "r");
  if (!bio) return err(AppError::connection(std::string(msg::kCaUnreadable) + ca_file, false));
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A block that does not decode would otherwise pass for a file without
  // revocation lists, and a revoked certificate would be taken.
  if (!infos) {
    ERR_clear_error();
    return err(AppError::connection(std::string(msg::kCaUnreadable) + ca_file, false));
  }
  std::vector<X509_CRL*> crls;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
    if (X509_INFO* info = sk_X509_INFO_value(infos, i); info->crl) crls.push_back(info->crl);
  std::string folder;
  Result<std::string, AppError> out = std::string();
  if (!crls.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qv-flight-crl-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      out = err(AppError::connection(std::string(msg::kCaUnreadable) + "no private folder for them", false));
    } else {
      folder = name.data();
      ::chmod(folder.c_str(), 0700);
      std::map<unsigned long, int> seen;
      for (X509_CRL* crl : crls) {
        unsigned long h = X509_NAME_hash_ex(X509_CRL_get_issuer(crl), nullptr, nullptr, nullptr);
        char file[32];
        std::snprintf(file, sizeof file, "/%08lx.r%d", h, seen[h]++);
        BIO* w = BIO_new_file((folder + file).c_str(), "w");
        if (!w || PEM_write_bio_X509_CRL(w, crl) != 1) {
          if (w) BIO_free(w);
          out = err(AppError::connection(std::string(msg::kCaUnreadable) + ca_file, false));
          break;
        }
        BIO_free(w);
      }
      if (out) out = folder;
      else {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
      }
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return out;
}

}  // namespace

Result<std::shared_ptr<Channel>, AppError> make_channel(const ChannelSpec& spec) {
  auto ch = std::make_shared<Channel>();
  grpc::ChannelArguments args;
  std::shared_ptr<grpc::ChannelCredentials> creds;
  switch (spec.security) {
    case Security::Plain: creds = grpc::InsecureChannelCredentials(); break;
    case Security::OwnTls:
      creds = grpc::SslCredentials(grpc::SslCredentialsOptions());
      if (!creds)
        return err(AppError::connection(std::string(msg::kNoEncryption) + "gRPC made no TLS credentials", false));
      break;
    case Security::SharedTrust: {
      grpc::experimental::TlsChannelCredentialsOptions opts;
      opts.set_check_call_host(false);
      if (const auto* v = std::get_if<tls::TlsVerify>(&spec.trust)) {
        auto roots = v->ca_file ? tls::read_ca_file(*v->ca_file) : tls::load_machine_roots();
        if (!roots) return err(AppError::connection(roots.error().message, roots.error().retriable));
        auto provider = std::make_shared<grpc::experimental::StaticDataCertificateProvider>(pem_of(*roots));
        opts.set_certificate_provider(provider);
        opts.watch_root_certs();
        opts.set_verify_server_certs(true);
        opts.set_certificate_verifier(std::make_shared<grpc::experimental::HostNameCertificateVerifier>());
        if (v->ca_file) {
          auto folder = write_crls(*v->ca_file);
          if (!folder) return err(std::move(folder.error()));
          if (!folder->empty()) {
            ch->crl_folder = *folder;
            opts.set_crl_directory(*folder);
          }
        }
      } else {
        // Encrypt: any certificate is taken; the handshake's signatures are
        // still checked by TLS itself.
        opts.set_verify_server_certs(false);
        opts.set_certificate_verifier(std::make_shared<grpc::experimental::NoOpCertificateVerifier>());
      }
      creds = grpc::experimental::TlsCredentials(opts);
      if (!creds)
        return err(AppError::connection(std::string(msg::kNoEncryption) + "gRPC made no TLS credentials", false));
      break;
    }
  }
  if (spec.security != Security::Plain) {
    // The certificate is checked against the bare host, brackets and port gone.
    args.SetSslTargetNameOverride(spec.server_name);
  }
  ch->grpc = grpc::CreateCustomChannel(spec.target, creds, args);
  ch->stub = pb::FlightService::NewStub(ch->grpc);
  return ch;
}

Reach wait_connected(Channel& channel, std::chrono::steady_clock::time_point deadline) {
  auto state = channel.grpc->GetState(true);
  for (;;) {
    if (state == GRPC_CHANNEL_READY) return Reach::Ready;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return Reach::Failed;
    if (!channel.grpc->WaitForStateChange(state, on_system_clock(deadline))) return Reach::TimedOut;
    state = channel.grpc->GetState(true);
  }
}

// ---- calls ----------------------------------------------------------------------------

namespace {

void authorize(grpc::ClientContext& ctx, const std::optional<std::string>& token) {
  if (token) ctx.AddMetadata("authorization", "Bearer " + *token);
}

bool visible_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

}  // namespace

Result<std::optional<std::string>, CallFailure> handshake(Channel& channel, const std::string& authorization,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          CallGate* gate) {
  grpc::ClientContext ctx;
  ctx.set_deadline(on_system_clock(deadline));
  ctx.AddMetadata("authorization", authorization);
  CallScope scope(gate, ctx);
  auto stream = channel.stub->Handshake(&ctx);
  pb::HandshakeRequest req;
  req.set_protocol_version(0);
  stream->Write(req);
  stream->WritesDone();
  pb::HandshakeResponse reply;
  int replies = 0;
  while (stream->Read(&reply)) ++replies;
  grpc::Status s = stream->Finish();
  if (!s.ok()) return err(failure_of(s));
  if (replies > 1) return err(CallFailure{std::nullopt, std::string(msg::kTwoHandshakeReplies)});
  auto find = [](const std::multimap<grpc::string_ref, grpc::string_ref>& md) -> std::optional<std::string> {
    auto it = md.find("authorization");
    if (it == md.end()) return std::nullopt;
    return std::string(it->second.data(), it->second.size());
  };
  auto value = find(ctx.GetServerInitialMetadata());
  if (!value) value = find(ctx.GetServerTrailingMetadata());
  if (!value) return std::optional<std::string>();
  if (!visible_ascii(*value) || value->compare(0, 7, "Bearer ") != 0)
    return err(CallFailure{std::nullopt, std::string(msg::kNotBearer)});
  return std::optional<std::string>(value->substr(7));
}

Result<FlightInfoReply, CallFailure> FlightClient::get_flight_info(const std::string& command, CallGate* gate) const {
  grpc::ClientContext ctx;
  authorize(ctx, token_);
  CallScope scope(gate, ctx);
  pb::FlightDescriptor d;
  d.set_type(pb::FlightDescriptor::CMD);
  d.set_cmd(command);
  pb::FlightInfo info;
  grpc::Status s = channel_->stub->GetFlightInfo(&ctx, d, &info);
  if (!s.ok()) return err(failure_of(s));
  FlightInfoReply out;
  info.SerializeToString(&out.encoded);
  for (const auto& e : info.endpoint()) {
    if (e.has_ticket()) out.tickets.emplace_back(e.ticket().ticket());
    else out.tickets.emplace_back(std::nullopt);
  }
  return out;
}

namespace {

class GrpcDataStream final : public DataStream {
 public:
  GrpcDataStream(const Channel& channel, const std::optional<std::string>& token, const std::string& ticket,
                 std::shared_ptr<CallGate> gate)
      : gate_(std::move(gate)) {
    authorize(ctx_, token);
    scope_.emplace(gate_.get(), ctx_);
    pb::Ticket t;
    t.set_ticket(ticket);
    reader_ = channel.stub->DoGet(&ctx_, t);
  }
  ~GrpcDataStream() override {
    if (!finished_) {
      // A stream left early is cancelled, so that Finish does not wait for the server.
      ctx_.TryCancel();
      (void)reader_->Finish();
    }
  }

  Result<std::optional<std::string>, CallFailure> next() override {
    pb::FlightData data;
    while (reader_->Read(&data)) {
      // Messages that carry only application metadata hold no IPC message.
      if (data.data_header().empty()) continue;
      const std::string& header = data.data_header();
      const std::string& body = data.data_body();
      std::size_t padded = (header.size() + 7) / 8 * 8;
      std::string framed;
      framed.reserve(8 + padded + body.size());
      framed.append("\xFF\xFF\xFF\xFF", 4);
      auto len = static_cast<std::uint32_t>(padded);
      for (int k = 0; k < 4; ++k) framed += static_cast<char>((len >> (8 * k)) & 0xFF);
      framed += header;
      framed.append(padded - header.size(), '\0');
      framed += body;
      return std::optional<std::string>(std::move(framed));
    }
    finished_ = true;
    grpc::Status s = reader_->Finish();
    if (!s.ok()) return err(failure_of(s));
    return std::optional<std::string>();
  }

 private:
  std::shared_ptr<CallGate> gate_;
  grpc::ClientContext ctx_;
  std::optional<CallScope> scope_;
  std::unique_ptr<grpc::ClientReader<pb::FlightData>> reader_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<DataStream> FlightClient::do_get(const std::string& ticket, std::shared_ptr<CallGate> gate) const {
  return std::make_unique<GrpcDataStream>(*channel_, token_, ticket, std::move(gate));
}

Result<std::optional<std::string>, CallFailure> FlightClient::first_result(const std::string& type,
                                                                           const std::string& body,
                                                                           CallGate* gate) const {
  grpc::ClientContext ctx;
  authorize(ctx, token_);
  CallScope scope(gate, ctx);
  pb::Action action;
  action.set_type(type);
  action.set_body(body);
  auto reader = channel_->stub->DoAction(&ctx, action);
  pb::Result result;
  if (reader->Read(&result)) {
    // Only the first result counts; the rest of the reply is abandoned.
    ctx.TryCancel();
    (void)reader->Finish();
    return std::optional<std::string>(result.body());
  }
  grpc::Status s = reader->Finish();
  if (!s.ok()) return err(failure_of(s));
  return std::optional<std::string>();
}

std::string cancel_flight_info_body(const std::string& encoded_info) {
  pb::CancelFlightInfoRequest req;
  (void)req.mutable_info()->ParseFromString(encoded_info);
  std::string out;
  req.SerializeToString(&out);
  return out;
}

void silence_grpc_tracing() { (void)grpc_tracer_set_enabled("all", 0); }

}  // namespace qv::driver::flightsql
