// Jump hosts on libs/tunnel: the engine's Tunnel and TunnelOpener over
// SshTunnel. The tunnel library blocks, so each of its calls is a job of the
// blocking pool that owns what it touches: a wait given up (a connect bound
// that passed) leaves the job to finish, and what it made is closed with it.
#include "qv/session/ssh_tunnels.h"

#include "messages.h"
#include "qv/runtime/task.h"
#include "qv/tunnel/tunnel.h"

namespace qv::session {

namespace {

AppError task_error(const rt::TaskError& e) { return AppError::internal(std::string(e.text())); }

HostKeyVerdict to_core(const tunnel::HostKeyVerdict& v) {
  struct To {
    HostKeyVerdict operator()(const tunnel::VerdictTrusted&) const { return {HostKeyVerdict::Trusted{}}; }
    HostKeyVerdict operator()(const tunnel::VerdictChanged& c) const { return {HostKeyVerdict::Changed{c.line}}; }
    HostKeyVerdict operator()(const tunnel::VerdictDowngraded& d) const {
      return {HostKeyVerdict::Downgraded{d.known, d.offered}};
    }
    HostKeyVerdict operator()(const tunnel::VerdictUnknown& u) const {
      return {HostKeyVerdict::Unknown{u.fingerprint, u.algorithm}};
    }
    HostKeyVerdict operator()(const tunnel::VerdictNoFile& n) const {
      return {HostKeyVerdict::NoFile{n.fingerprint, n.algorithm}};
    }
  };
  return std::visit(To{}, v);
}

AppError to_core(const tunnel::TunnelError& e) {
  if (e.kind == tunnel::TunnelError::Kind::HostKey && e.verdict)
    return AppError{AppError::HostKey{e.message, to_core(*e.verdict)}};
  return AppError::tunnel(e.message);
}

tunnel::TunnelConfig to_tunnel(const TunnelConfig& c) {
  tunnel::TunnelConfig out;
  out.host = c.host;
  out.port = c.port;
  out.username = c.username;
  if (auto* key = std::get_if<TunnelAuth::KeyFile>(&c.auth.value)) out.auth = tunnel::AuthKeyFile{key->path};
  else if (std::holds_alternative<TunnelAuth::Agent>(c.auth.value)) out.auth = tunnel::AuthAgent{};
  else out.auth = tunnel::AuthPassword{};
  return out;
}

using SharedSsh = std::shared_ptr<tunnel::SshTunnel>;

// One forwarded channel, opened when the driver asks for it in the form its
// client library takes.
class SshStream final : public driver::TunnelStream {
 public:
  SshStream(rt::Runtime& runtime, SharedSsh ssh, std::string host, std::uint16_t port)
      : runtime_(runtime), ssh_(std::move(ssh)), host_(std::move(host)), port_(port) {}

  driver::Answer<driver::OwnedFd> open_socket() override {
    auto job = [ssh = ssh_, host = host_, port = port_]() -> Result<driver::OwnedFd, AppError> {
      auto fd = ssh->open_stream(host, port);
      if (!fd) return err(to_core(fd.error()));
      return driver::OwnedFd(fd->release());
    };
    auto done = co_await rt::run_blocking(runtime_, std::move(job));
    if (!done) co_return err(task_error(done.error()));
    co_return std::move(*done);
  }

  driver::Answer<driver::LocalEndpoint> open_endpoint(std::string socket_name) override {
    auto job = [ssh = ssh_, host = host_, port = port_,
                name = std::move(socket_name)]() -> Result<driver::LocalEndpoint, AppError> {
      auto ep = ssh->open_local_endpoint(host, port, name);
      if (!ep) return err(to_core(ep.error()));
      return driver::LocalEndpoint{ep->folder, ep->socket_path};
    };
    auto done = co_await rt::run_blocking(runtime_, std::move(job));
    if (!done) co_return err(task_error(done.error()));
    co_return std::move(*done);
  }

 private:
  rt::Runtime& runtime_;
  SharedSsh ssh_;
  std::string host_;
  std::uint16_t port_;
};

class SshJumpHost final : public Tunnel {
 public:
  // A session dropped without its closing steps lets the jump host go when
  // the last of its streams does (the tunnel closes itself when destroyed).
  SshJumpHost(rt::Runtime& runtime, SharedSsh ssh) : runtime_(runtime), ssh_(std::move(ssh)) {}

  Answer<std::unique_ptr<driver::TunnelStream>> open_stream(std::string host, std::uint16_t port) override {
    if (!ssh_->is_open()) {
      auto why = ssh_->ended_because();
      co_return err(
          AppError::tunnel(why ? std::string(msg::channel_refused) + *why : std::string(msg::jump_host_ended)));
    }
    co_return std::unique_ptr<driver::TunnelStream>(std::make_unique<SshStream>(runtime_, ssh_, std::move(host), port));
  }

  std::optional<std::string> ended_because() const override {
    if (ssh_->is_open()) return std::nullopt;
    return ssh_->ended_because();
  }

  // Only raises the tunnel's stop flag; its own thread says goodbye.
  boost::asio::awaitable<void> disconnect() override {
    ssh_->close_tunnel();
    co_return;
  }

 private:
  rt::Runtime& runtime_;
  SharedSsh ssh_;
};

class SshOpener final : public TunnelOpener {
 public:
  SshOpener(rt::Runtime& runtime, SshTunnelOptions options) : runtime_(runtime), options_(std::move(options)) {}

  Answer<std::shared_ptr<Tunnel>> open_tunnel(const TunnelConfig& config,
                                              std::optional<secrets::SecretText> jump_password,
                                              std::optional<secrets::SecretText> key_passphrase,
                                              std::optional<HostKeyPin> pinned) override {
    tunnel::OpenOptions open;
    open.deadline = options_.deadline;
    open.known_hosts = options_.known_hosts;
    open.agent_socket = options_.agent_socket;
    open.clock = options_.clock;
    std::optional<tunnel::HostKeyPin> pin;
    if (pinned) pin = tunnel::HostKeyPin{pinned->fingerprint, pinned->algorithm};
    auto job = [cfg = to_tunnel(config), open = std::move(open), pin = std::move(pin), jump = std::move(jump_password),
                phrase = std::move(key_passphrase)]() mutable -> Result<SharedSsh, AppError> {
      tunnel::TunnelSecrets secrets{std::move(jump), std::move(phrase)};
      auto opened = tunnel::open_tunnel(cfg, secrets, pin, open);
      if (!opened) return err(to_core(opened.error()));
      return std::move(*opened);
    };
    auto done = co_await rt::run_blocking(runtime_, std::move(job));
    if (!done) co_return err(task_error(done.error()));
    if (!*done) co_return err(done->error());
    co_return std::shared_ptr<Tunnel>(std::make_shared<SshJumpHost>(runtime_, std::move(**done)));
  }

  Result<bool, AppError> key_file_is_encrypted(const std::string& path) override {
    auto r = tunnel::key_file_is_encrypted(path);
    if (!r) return err(AppError::tunnel(r.error().message));
    return *r;
  }

 private:
  rt::Runtime& runtime_;
  SshTunnelOptions options_;
};

}  // namespace

std::shared_ptr<TunnelOpener> make_ssh_tunnel_opener(rt::Runtime& runtime, SshTunnelOptions options) {
  return std::make_shared<SshOpener>(runtime, std::move(options));
}

}  // namespace qv::session
