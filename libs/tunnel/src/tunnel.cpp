// Opening a tunnel (connect, host key, login) and its I/O thread, which owns
// the libssh session once the tunnel is open and pumps every channel.
#include <qv/tunnel/tunnel.h>

#include "messages.h"
#include "qv/core/base64.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/clock.h"
#include "qv/store/log.h"

#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qv::tunnel {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}
UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

using Clock = std::chrono::steady_clock;

// The lists the tunnel asks for. libssh leaves out of a list the names it
// does not know, without a word (its version in Debian 12 knows neither the
// ML-KEM hybrid nor groups 15 and 17), so each list is set with what it knows,
// and the rest is logged; it adds the markers of extension negotiation and
// strict key exchange itself.
const char* kKex =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256";
const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
const char* kCiphers = "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
const char* kMacs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
const char* kCompression = "none,zlib,zlib@openssh.com";

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Waits a little for the session's socket; libssh's own state machine does
// the rest when it is called again.
void wait_socket(ssh_session s, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  int ms = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 10)));
  int fd = ssh_get_fd(s);
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, ms);
}

// The names of a comma-separated list that this libssh can offer, in their
// order, and those it cannot. A list holding no name it knows is refused,
// so each name is tried alone; the last one tried is replaced by the caller.
struct Known {
  std::string names;
  std::string unknown;
};
Known known_of(ssh_session s, ssh_options_e option, std::string_view list) {
  Known k;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t comma = std::min(list.find(',', at), list.size());
    std::string name(list.substr(at, comma - at));
    at = comma + 1;
    if (name.empty()) continue;
    std::string& into = ssh_options_set(s, option, name.c_str()) == SSH_OK ? k.names : k.unknown;
    if (!into.empty()) into += ',';
    into += name;
  }
  return k;
}

struct SessionOwner {
  ssh_session s = nullptr;
  ~SessionOwner() {
    if (s) {
      ssh_disconnect(s);
      ssh_free(s);
    }
  }
};

// ---- key files ---------------------------------------------------------------
struct KeyRead {
  ssh_key key = nullptr;
  enum class Failure { None, NeedsPassphrase, WrongPassphrase, Other } failure = Failure::None;
  std::string text;  // the reader's own words for Other
};

int record_prompt(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;  // no passphrase from here
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0)) {
      if (n != 0) return false;
    }
    for (int k = 1; k <= n; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// The largest key file read: an OpenSSH key of the largest RSA size is about
// 13 KiB; a path naming anything far larger is not a key.
constexpr std::size_t kKeyFileLimit = 256 * 1024;

// Why a key's path names no file that can be opened, in words that say
// what a link there leads to.
std::string unopened_key_text(const std::string& path, int error) {
  if (error == ELOOP) return std::string(msg::kKeyLinkLoops);
  struct stat link {};
  if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
    return std::string(msg::kKeyLinkDangles);
  return std::strerror(error);
}

KeyRead read_key_file(const std::string& path, const std::optional<SecretText>& passphrase) {
  KeyRead r;
  auto refuse = [&](std::string text) {
    r.failure = KeyRead::Failure::Other;
    r.text = std::move(text);
    return r;
  };
  // A link is followed, as OpenSSH follows one (a key kept elsewhere and
  // linked into ~/.ssh is common), but what it reaches must be a bounded
  // regular file: a device or a FIFO is refused before it is opened, since
  // opening some devices does something, and a FIFO or /dev/zero would hold
  // the thread or grow without end.
  struct stat reached {};
  if (::stat(path.c_str(), &reached) != 0) return refuse(unopened_key_text(path, errno));
  if (!S_ISREG(reached.st_mode)) return refuse(std::string(msg::kKeyNotRegularFile));
  // Opened without blocking, and looked at again once open: the path may
  // have been pointed elsewhere in between.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return refuse(unopened_key_text(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(std::string(msg::kKeyNotRegularFile));
  }
  const std::string too_large = msg::key_file_too_large(kKeyFileLimit / 1024);
  if (static_cast<std::uint64_t>(st.st_size) > kKeyFileLimit) {
    ::close(fd);
    return refuse(too_large);
  }
  SecretText text;
  std::string raw;
  char buf[8192];
  for (;;) {
    if (text.view().size() > kKeyFileLimit) {  // grew while being read
      ::close(fd);
      return refuse(too_large);
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return refuse(std::strerror(error));
    }
    if (n == 0) break;
    text.append(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  if (!valid_utf8(std::string(text.view()))) return refuse(std::string(msg::kKeyNotUtf8));
  bool prompted = false;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase ? passphrase->c_str() : nullptr,
                                         passphrase ? nullptr : record_prompt, &prompted, &r.key);
  if (rc == SSH_OK) return r;
  r.key = nullptr;
  if (!passphrase && prompted) {
    r.failure = KeyRead::Failure::NeedsPassphrase;
    return r;
  }
  if (passphrase) {
    // Was it an encrypted key at all? Ask again without the phrase.
    bool asked = false;
    ssh_key probe = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, record_prompt, &asked, &probe) == SSH_OK) {
      ssh_key_free(probe);
    } else if (asked) {
      r.failure = KeyRead::Failure::WrongPassphrase;
      return r;
    }
  }
  r.failure = KeyRead::Failure::Other;
  r.text = std::string(msg::kKeyUnknownFormat);
  return r;
}

// ---- the agent ---------------------------------------------------------------------
// Asks the agent for its identities; answers their count or a failure text.
TunnelResult<std::uint32_t> agent_identity_count(const std::string& path, Clock::time_point deadline) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    ::close(fd);
    return qv::err(TunnelError::tunnel(std::string(msg::kNoAgentListening) + std::string(std::strerror(ENAMETOOLONG))));
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    return qv::err(TunnelError::tunnel(std::string(msg::kNoAgentListening) + std::string(std::strerror(e))));
  }
  UniqueFd hold(fd);
  const unsigned char req[5] = {0, 0, 0, 1, 11};  // SSH2_AGENTC_REQUEST_IDENTITIES
  if (::send(fd, req, sizeof req, MSG_NOSIGNAL) != 5)
    return qv::err(TunnelError::tunnel(std::string(msg::kAgentDidNotAnswer) + std::string(std::strerror(errno))));
  unsigned char head[9];
  std::size_t got = 0;
  while (got < sizeof head) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return qv::err(TunnelError::tunnel(std::string(msg::kLoginTimeout)));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd, head + got, sizeof head - got, 0);
    if (n <= 0) return qv::err(TunnelError::tunnel(std::string(msg::kAgentClosed)));
    got += static_cast<std::size_t>(n);
  }
  if (head[4] != 12) return qv::err(TunnelError::tunnel(std::string(msg::kAgentRefused)));
  return static_cast<std::uint32_t>((head[5] << 24) | (head[6] << 16) | (head[7] << 8) | head[8]);
}

// ---- the login ----------------------------------------------------------------------
template <class F>
int auth_loop(ssh_session s, Clock::time_point deadline, F&& step, bool& timed_out) {
  for (;;) {
    int rc = step();
    if (rc != SSH_AUTH_AGAIN) return rc;
    if (Clock::now() >= deadline) {
      timed_out = true;
      return SSH_AUTH_ERROR;
    }
    wait_socket(s, deadline);
  }
}

TunnelResult<bool> authenticate_tunnel(ssh_session s, const TunnelConfig& cfg, const TunnelSecrets& secrets,
                                       const OpenOptions& opts, Clock::time_point deadline) {
  bool timed_out = false;
  auto conn_failed = [&]() { return TunnelError::tunnel(std::string(msg::kConnectionFailed) + ssh_get_error(s)); };
  if (std::holds_alternative<AuthPassword>(cfg.auth)) {
    if (!secrets.jump_password) return qv::err(TunnelError::tunnel(std::string(msg::kNoPasswordSecret)));
    int rc = auth_loop(
        s, deadline, [&] { return ssh_userauth_password(s, nullptr, secrets.jump_password->c_str()); }, timed_out);
    if (timed_out) return qv::err(TunnelError::tunnel(std::string(msg::kLoginTimeout)));
    if (rc == SSH_AUTH_SUCCESS) return true;
    if (rc == SSH_AUTH_ERROR) return qv::err(conn_failed());
    return qv::err(TunnelError::tunnel(msg::ssh_refused("password")));
  }
  if (auto* kf = std::get_if<AuthKeyFile>(&cfg.auth)) {
    KeyRead k = read_key_file(kf->path, secrets.key_passphrase);
    switch (k.failure) {
      case KeyRead::Failure::NeedsPassphrase:
        return qv::err(TunnelError::tunnel(std::string(msg::kKeyNeedsPassphrase)));
      case KeyRead::Failure::WrongPassphrase: return qv::err(TunnelError::tunnel(std::string(msg::kWrongPassphrase)));
      case KeyRead::Failure::Other: return qv::err(TunnelError::tunnel(std::string(msg::kKeyUnreadable) + k.text));
      case KeyRead::Failure::None: break;
    }
    std::unique_ptr<std::remove_pointer_t<ssh_key>, void (*)(ssh_key)> key(k.key, ssh_key_free);
    int rc = auth_loop(
        s, deadline, [&] { return ssh_userauth_publickey(s, nullptr, key.get()); }, timed_out);
    if (timed_out) return qv::err(TunnelError::tunnel(std::string(msg::kLoginTimeout)));
    if (rc == SSH_AUTH_SUCCESS) return true;
    if (rc == SSH_AUTH_ERROR) return qv::err(conn_failed());
    return qv::err(TunnelError::tunnel(msg::ssh_refused("public key")));
  }
  // Agent.
  std::string sock;
  if (opts.agent_socket) {
    sock = *opts.agent_socket;
  } else if (const char* e = std::getenv("SSH_AUTH_SOCK"); e && *e) {
    sock = e;
  } else {
    return qv::err(TunnelError::tunnel(std::string(msg::kNoAgentSocket)));
  }
  auto count = agent_identity_count(sock, deadline);
  if (!count) return qv::err(std::move(count).error());
  if (*count == 0) return qv::err(TunnelError::tunnel(std::string(msg::kAgentHoldsNoKeys)));
  if (ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, sock.c_str()) != SSH_OK) return qv::err(conn_failed());
  int rc = auth_loop(
      s, deadline, [&] { return ssh_userauth_agent(s, nullptr); }, timed_out);
  if (timed_out) return qv::err(TunnelError::tunnel(std::string(msg::kLoginTimeout)));
  if (rc == SSH_AUTH_SUCCESS) return true;
  if (rc == SSH_AUTH_ERROR) {
    if (ssh_is_connected(s))
      return qv::err(TunnelError::tunnel(std::string(msg::kAgentWouldNotSign) + ssh_get_error(s)));
    return qv::err(conn_failed());
  }
  return qv::err(TunnelError::tunnel(msg::ssh_refused("agent")));
}

// ---- the open tunnel ----------------------------------------------------------------------
class Tunnel final : public SshTunnel, public std::enable_shared_from_this<Tunnel> {
 public:
  Tunnel(ssh_session s, rt::Clock& clock) : s_(s), clock_(clock) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The packets the jump host sent: any of them is a sign of life, the
    // answer to a keepalive among them.
    ssh_set_counters(s_, nullptr, &packets_);
    io_ = std::thread([this] { run(); });
    timer_ = std::thread([this] { keep_time(); });
  }
  ~Tunnel() override {
    close_tunnel();
    stop_timer_.cancel();
    if (timer_.joinable()) timer_.join();
    if (io_.joinable()) io_.join();
    ::close(wake_);
  }

  TunnelResult<UniqueFd> open_stream(const std::string& host, std::uint16_t port) override {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      return qv::err(TunnelError::tunnel(std::string(msg::kChannelRefused) + std::strerror(errno)));
    UniqueFd theirs(sv[0]);
    auto ours = std::make_shared<UniqueFd>(sv[1]);
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    if (!post([this, host, port, ours, done] { begin_channel(host, port, ours->release(), done); }))
      return qv::err(connection_ended());
    std::string failure = answer.get();
    if (!failure.empty()) return qv::err(TunnelError::tunnel(std::string(msg::kChannelRefused) + failure));
    return theirs;
  }

  TunnelResult<LocalEndpoint> open_local_endpoint(const std::string& host, std::uint16_t port,
                                                  const std::string& socket_name) override {
    if (socket_name.empty() || socket_name.find('/') != std::string::npos || socket_name == "." || socket_name == "..")
      return qv::err(TunnelError::tunnel(std::string(msg::kSocketNameNotPlain)));
    auto stream = open_stream(host, port);
    if (!stream) return qv::err(std::move(stream).error());
    std::string templ = (std::filesystem::temp_directory_path() / "quorvantel-tunnel-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
      return qv::err(TunnelError::tunnel(std::string(msg::kChannelRefused) + std::strerror(errno)));
    ::chmod(templ.c_str(), 0700);
    LocalEndpoint ep{templ, templ + "/" + socket_name};
    int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (lfd < 0 || ep.socket_path.size() >= sizeof a.sun_path) {
      if (lfd >= 0) ::close(lfd);
      ::rmdir(templ.c_str());
      return qv::err(TunnelError::tunnel(std::string(msg::kSocketPathTooLong)));
    }
    std::memcpy(a.sun_path, ep.socket_path.c_str(), ep.socket_path.size() + 1);
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 1) != 0) {
      int e = errno;
      ::close(lfd);
      ::unlink(ep.socket_path.c_str());
      ::rmdir(templ.c_str());
      return qv::err(TunnelError::tunnel(std::string(msg::kChannelRefused) + std::strerror(e)));
    }
    auto inner = std::make_shared<UniqueFd>(std::move(*stream));
    set_nonblocking(inner->get());
    if (!post([this, lfd, inner, ep] { listeners_.push_back({lfd, inner->release(), ep}); })) {
      ::close(lfd);
      ::unlink(ep.socket_path.c_str());
      ::rmdir(templ.c_str());
      return qv::err(connection_ended());
    }
    return ep;
  }

  void close_tunnel() override {
    stopping_.store(true);
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }

  bool is_open() const override { return alive_.load() && !stopping_.load(); }

  std::optional<std::string> ended_because() const override {
    std::lock_guard lk(mu_);
    return ended_because_;
  }

 private:
  struct Channel {
    ssh_channel ch = nullptr;
    int fd = -1;
    std::string host;
    std::uint16_t port = 0;
    std::shared_ptr<std::promise<std::string>> opening;  // set until the open is answered
    std::string to_local, to_remote;
    bool local_eof = false, remote_eof = false, local_shut = false;
  };
  struct Listener {
    int lfd;
    int inner;  // our end of a socket pair whose other end is a channel
    LocalEndpoint ep;
  };

  // A channel asked for once the connection has ended.
  TunnelError connection_ended() const {
    auto why = ended_because();
    if (!why) return TunnelError::tunnel(std::string(msg::kChannelConnectionEnded));
    return TunnelError::tunnel(std::string(msg::kChannelRefused) + *why);
  }

  // Raises a keepalive every interval of the tunnel's clock, until the
  // tunnel ends. An interval that passed while the I/O thread had not yet
  // taken the last one is not counted twice: a jump host is judged only on
  // keepalives it was sent.
  void keep_time() {
    auto next = clock_.steady_now() + kKeepaliveInterval;
    while (clock_.sleep_until_blocking(next, stop_timer_)) {
      keepalive_due_.store(true);
      std::uint64_t one = 1;
      (void)::write(wake_, &one, sizeof one);
      next += kKeepaliveInterval;
      if (auto now = clock_.steady_now(); next <= now) next = now + kKeepaliveInterval;
    }
  }

  // An interval has passed: the last one is judged, then the next keepalive
  // goes out. Whatever the jump host sent since the last keepalive answers
  // it (OpenSSH's reply to "keepalive@openssh.com" is a failure reply, and
  // any packet shows the host alive); after kKeepalivesUnanswered keepalives
  // without a packet back, the connection ends.
  void keepalive_tick(ssh_event ev) {
    ssh_event_dopoll(ev, 0);  // what has arrived already counts, though the wake-up came first
    if (packets_.in_packets != packets_at_keepalive_) unanswered_ = 0;
    if (unanswered_ >= kKeepalivesUnanswered) {
      std::lock_guard lk(mu_);
      ended_because_ = msg::keepalives_unanswered(
          kKeepalivesUnanswered,
          std::chrono::duration_cast<std::chrono::seconds>(kKeepaliveInterval * (kKeepalivesUnanswered + 1)).count());
      stopping_.store(true);
      return;
    }
    // libssh 0.10 keeps one keepalive at a time: a call while an earlier one
    // waits for its answer sends nothing, and the call that finds the answer
    // only takes it in. So a call that sent nothing is made again, and while
    // the earlier one still waits, an SSH_MSG_IGNORE goes in its place, so
    // that the path carries something every interval.
    const auto sent = packets_.out_packets;
    ssh_send_keepalive(s_);
    if (packets_.out_packets == sent) ssh_send_keepalive(s_);
    if (packets_.out_packets == sent) ssh_send_ignore(s_, "");
    packets_at_keepalive_ = packets_.in_packets;
    ++unanswered_;
  }

  bool post(std::function<void()> f) {
    {
      std::lock_guard lk(mu_);
      if (!alive_.load() || stopping_.load()) return false;
      queue_.push_back(std::move(f));
    }
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    return true;
  }

  void begin_channel(const std::string& host, std::uint16_t port, int fd,
                     const std::shared_ptr<std::promise<std::string>>& done) {
    Channel c;
    c.ch = ssh_channel_new(s_);
    c.fd = fd;
    c.host = host;
    c.port = port;
    c.opening = done;
    if (c.ch == nullptr) {
      ::close(fd);
      done->set_value(ssh_get_error(s_));
      return;
    }
    set_nonblocking(fd);
    channels_.push_back(std::move(c));
  }

  void drop(Channel& c) {
    if (c.ch) {
      if (!ssh_channel_is_closed(c.ch)) ssh_channel_close(c.ch);
      ssh_channel_free(c.ch);
      c.ch = nullptr;
    }
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  }

  // Moves what it can for one channel; answers false when the channel is done.
  bool pump(Channel& c, bool& more) {
    if (c.opening) {
      int rc = ssh_channel_open_forward(c.ch, c.host.c_str(), c.port, "127.0.0.1", 0);
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) {
        c.opening->set_value(ssh_get_error(s_));
        c.opening.reset();
        return false;
      }
      c.opening->set_value("");
      c.opening.reset();
    }
    char buf[32768];
    // Channel to local socket.
    if (c.to_local.empty() && !c.remote_eof) {
      int n = ssh_channel_read_nonblocking(c.ch, buf, sizeof buf, 0);
      if (n > 0) c.to_local.assign(buf, static_cast<std::size_t>(n));
      else if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(c.ch))) c.remote_eof = true;
      else if (n < 0) return false;
    }
    if (!c.to_local.empty()) {
      ssize_t w = ::send(c.fd, c.to_local.data(), c.to_local.size(), MSG_NOSIGNAL);
      if (w > 0) c.to_local.erase(0, static_cast<std::size_t>(w));
      else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (!c.to_local.empty()) more = true;  // the reader is slow: look again soon
    }
    if (c.to_local.empty() && !c.remote_eof && ssh_channel_poll(c.ch, 0) > 0) more = true;
    if (c.remote_eof && c.to_local.empty() && !c.local_shut) {
      ::shutdown(c.fd, SHUT_WR);
      c.local_shut = true;
    }
    // Local socket to channel.
    if (c.to_remote.empty() && !c.local_eof) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) c.to_remote.assign(buf, static_cast<std::size_t>(n));
      else if (n == 0) {
        c.local_eof = true;
        ssh_channel_send_eof(c.ch);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
    if (!c.to_remote.empty()) {
      std::uint32_t window = ssh_channel_window_size(c.ch);
      std::size_t len = std::min<std::size_t>(c.to_remote.size(), window);
      if (len > 0) {
        int w = ssh_channel_write(c.ch, c.to_remote.data(), static_cast<std::uint32_t>(len));
        if (w < 0) return false;
        c.to_remote.erase(0, static_cast<std::size_t>(w));
      }
      if (!c.to_remote.empty() && len > 0) more = true;
      if (c.to_remote.empty() && c.local_eof) ssh_channel_send_eof(c.ch);
    }
    if (ssh_channel_is_closed(c.ch) && c.to_local.empty()) return false;
    if (c.local_eof && c.remote_eof && c.to_local.empty() && c.to_remote.empty()) return false;
    return true;
  }

  void accept_listeners() {
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      int cfd = ::accept4(it->lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (cfd < 0) {
        ++it;
        continue;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(cfd);  // only this user may take the stream
        ++it;
        continue;
      }
      // Exactly one connection: the listener and its folder go now.
      ::close(it->lfd);
      ::unlink(it->ep.socket_path.c_str());
      ::rmdir(it->ep.folder.c_str());
      splices_.push_back({cfd, it->inner});
      it = listeners_.erase(it);
    }
  }

  // Copies between an accepted local connection and a channel's socket pair.
  struct Splice {
    int a, b;
    std::string ab, ba;
    bool a_eof = false, b_eof = false;
  };
  static bool move_bytes(int from, int to, std::string& pending, bool& eof, bool& more) {
    char buf[32768];
    if (pending.empty() && !eof) {
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n > 0) pending.assign(buf, static_cast<std::size_t>(n));
      else if (n == 0) {
        eof = true;
        ::shutdown(to, SHUT_WR);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
    if (!pending.empty()) {
      ssize_t w = ::send(to, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (w > 0) pending.erase(0, static_cast<std::size_t>(w));
      else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (!pending.empty()) more = true;
    }
    return true;
  }

  void run() {
    ssh_event ev = ssh_event_new();
    ssh_event_add_session(ev, s_);
    int tcp = ssh_get_fd(s_);
    int on = 1, idle = 30, intvl = 30, cnt = 3;
    ::setsockopt(tcp, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(tcp, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(tcp, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    ::setsockopt(tcp, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    packets_at_keepalive_ = packets_.in_packets;
    bool more = false;
    while (!stopping_.load()) {
      // Wait for the SSH socket (ssh_event), our wake-up and local sockets.
      std::vector<pollfd> fds;
      fds.push_back({wake_, POLLIN, 0});
      for (auto& c : channels_)
        if (!c.opening && c.to_remote.empty() && !c.local_eof) fds.push_back({c.fd, POLLIN, 0});
      for (auto& l : listeners_) fds.push_back({l.lfd, POLLIN, 0});
      for (auto& sp : splices_) {
        fds.push_back({sp.a, POLLIN, 0});
        fds.push_back({sp.b, POLLIN, 0});
      }
      bool opening = false;
      for (auto& c : channels_) opening |= static_cast<bool>(c.opening);
      int timeout = (more || opening) ? 5 : 1000;
      ::poll(fds.data(), fds.size(), 0);  // local readiness first, without waiting
      bool local_ready = false;
      for (auto& p : fds) local_ready |= (p.revents != 0);
      if (!local_ready) {
        // ssh_event_dopoll waits on the session's socket and runs libssh's handlers;
        // local sockets are added so that they wake it too.
        for (auto& p : fds)
          ssh_event_add_fd(
              ev, p.fd, POLLIN, [](socket_t, int, void*) { return 0; }, nullptr);
        ssh_event_dopoll(ev, timeout);
        for (auto& p : fds) ssh_event_remove_fd(ev, p.fd);
      }
      std::uint64_t drained;
      while (::read(wake_, &drained, sizeof drained) > 0) {
      }
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lk(mu_);
        work.swap(queue_);
      }
      for (auto& f : work) f();
      if (stopping_.load() || !ssh_is_connected(s_)) break;
      if (keepalive_due_.exchange(false)) {
        keepalive_tick(ev);
        if (stopping_.load() || !ssh_is_connected(s_)) break;
      }
      more = false;
      for (auto it = channels_.begin(); it != channels_.end();) {
        if (!pump(*it, more)) {
          drop(*it);
          it = channels_.erase(it);
        } else {
          ++it;
        }
      }
      accept_listeners();
      for (auto it = splices_.begin(); it != splices_.end();) {
        bool ok =
            move_bytes(it->a, it->b, it->ab, it->a_eof, more) && move_bytes(it->b, it->a, it->ba, it->b_eof, more);
        if (!ok || (it->a_eof && it->b_eof && it->ab.empty() && it->ba.empty())) {
          ::close(it->a);
          ::close(it->b);
          it = splices_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // The end: why is noted first, no new work is taken, waiting openers are
    // answered, every channel and listener goes, and the server is told
    // politely.
    std::string why;
    {
      std::lock_guard lk(mu_);
      if (!ended_because_) {
        ended_because_ = ssh_is_connected(s_) ? std::string(msg::kTunnelClosed) : std::string(ssh_get_error(s_));
        if (ended_because_->empty()) ended_because_ = std::string(msg::kConnectionEnded);
      }
      why = *ended_because_;
      alive_.store(false);
      for (auto& f : queue_) f();
      queue_.clear();
    }
    stop_timer_.cancel();
    for (auto& c : channels_) {
      if (c.opening) c.opening->set_value(why);
      drop(c);
    }
    channels_.clear();
    for (auto& l : listeners_) {
      ::close(l.lfd);
      ::close(l.inner);
      ::unlink(l.ep.socket_path.c_str());
      ::rmdir(l.ep.folder.c_str());
    }
    listeners_.clear();
    for (auto& sp : splices_) {
      ::close(sp.a);
      ::close(sp.b);
    }
    splices_.clear();
    ssh_event_remove_session(ev, s_);
    ssh_event_free(ev);
    // SSH_DISCONNECT_BY_APPLICATION (11) with an empty description.
    if (ssh_is_connected(s_)) ssh_disconnect(s_);
    ssh_free(s_);
    s_ = nullptr;
  }

  ssh_session s_;
  rt::Clock& clock_;
  int wake_ = -1;
  std::thread io_;
  std::thread timer_;
  rt::CancelSignal stop_timer_;
  std::atomic<bool> keepalive_due_{false};
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  std::optional<std::string> ended_because_;  // under mu_
  std::atomic<bool> alive_{true};
  std::atomic<bool> stopping_{false};
  // Owned by the I/O thread.
  ssh_counter_struct packets_{};  // libssh counts the session's packets here
  std::uint64_t packets_at_keepalive_ = 0;
  unsigned unanswered_ = 0;
  std::list<Channel> channels_;
  std::list<Listener> listeners_;
  std::list<Splice> splices_;
};

}  // namespace

TunnelResult<std::shared_ptr<SshTunnel>> open_tunnel(const TunnelConfig& cfg, const TunnelSecrets& secrets,
                                                     const std::optional<HostKeyPin>& pin, const OpenOptions& opts) {
  const auto deadline = Clock::now() + opts.deadline;
  SessionOwner owner;
  owner.s = ssh_new();
  ssh_session s = owner.s;
  if (s == nullptr) return qv::err(TunnelError::tunnel(std::string(msg::kClientCouldNotStart)));
  unsigned int port = cfg.port;
  int yes = 1;
  bool no = false;
  std::uint64_t rekey_data = 1073741824ull;
  std::uint32_t rekey_time = 3600;
  // Every setting is checked: one the client refuses would otherwise leave
  // its default in place without a word.
  const struct {
    ssh_options_e option;
    const void* value;
  } settings[] = {
      {SSH_OPTIONS_PROCESS_CONFIG, &no},  // the user's ssh configuration is not read
      {SSH_OPTIONS_HOST, cfg.host.c_str()},
      {SSH_OPTIONS_PORT, &port},
      {SSH_OPTIONS_USER, cfg.username.c_str()},
      {SSH_OPTIONS_KNOWNHOSTS, "/dev/null"},
      {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null"},
      {SSH_OPTIONS_NODELAY, &yes},
      {SSH_OPTIONS_REKEY_DATA, &rekey_data},
      {SSH_OPTIONS_REKEY_TIME, &rekey_time},
  };
  for (const auto& setting : settings)
    if (ssh_options_set(s, setting.option, setting.value) != SSH_OK)
      return qv::err(TunnelError::tunnel(std::string(msg::kConnectionFailed) + ssh_get_error(s)));
  // Each list offers what this client knows of it, and the rest is logged
  // (once for the two directions); a list of which it knows nothing fails
  // the opening in the client's words.
  const struct {
    ssh_options_e option;
    const char* list;
    std::string_view logged_as;  // empty: the list above, for the other direction
  } lists[] = {
      {SSH_OPTIONS_KEY_EXCHANGE, kKex, "key exchange"},
      {SSH_OPTIONS_HOSTKEYS, kHostKeys, "host key"},
      {SSH_OPTIONS_CIPHERS_C_S, kCiphers, "cipher"},
      {SSH_OPTIONS_CIPHERS_S_C, kCiphers, ""},
      {SSH_OPTIONS_HMAC_C_S, kMacs, "MAC"},
      {SSH_OPTIONS_HMAC_S_C, kMacs, ""},
      {SSH_OPTIONS_COMPRESSION_C_S, kCompression, "compression"},
      {SSH_OPTIONS_COMPRESSION_S_C, kCompression, ""},
  };
  for (const auto& l : lists) {
    Known known = known_of(s, l.option, l.list);
    if (ssh_options_set(s, l.option, known.names.empty() ? l.list : known.names.c_str()) != SSH_OK)
      return qv::err(TunnelError::tunnel(std::string(msg::kConnectionFailed) + ssh_get_error(s)));
    if (!known.unknown.empty() && !l.logged_as.empty())
      store::log_event(store::LogEvent{store::LogLevel::Info,
                                       std::string(msg::kLogTarget),
                                       std::string(msg::kAlgorithmsNotOffered),
                                       {{"list", std::string(l.logged_as)}, {"names", known.unknown}}});
  }
  ssh_set_blocking(s, 0);

  // Connect and exchange keys under the deadline.
  for (;;) {
    int rc = ssh_connect(s);
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR) return qv::err(TunnelError::tunnel(std::string(msg::kConnectionFailed) + ssh_get_error(s)));
    if (Clock::now() >= deadline) return qv::err(TunnelError::tunnel(std::string(msg::kKexTimeout)));
    wait_socket(s, deadline);
  }

  // The host key.
  ssh_key server_key = nullptr;
  if (ssh_get_server_publickey(s, &server_key) != SSH_OK)
    return qv::err(TunnelError::tunnel(std::string(msg::kConnectionFailed) + ssh_get_error(s)));
  std::unique_ptr<std::remove_pointer_t<ssh_key>, void (*)(ssh_key)> key_hold(server_key, ssh_key_free);
  if (ssh_key_is_public(server_key) && ssh_key_type(server_key) >= SSH_KEYTYPE_RSA_CERT01 &&
      ssh_key_type(server_key) <= SSH_KEYTYPE_ED25519_CERT01)
    return qv::err(TunnelError::tunnel(std::string(msg::kHostPresentedCertificate)));
  OfferedKey offered;
  offered.algorithm = ssh_key_type_to_char(ssh_key_type(server_key));
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(server_key, &b64) != SSH_OK || b64 == nullptr)
    return qv::err(TunnelError::tunnel(std::string(msg::kHostKeyUnreadable)));
  {
    auto blob = qv::text::decode_base64_loose(b64);
    ssh_string_free_char(b64);
    if (!blob) return qv::err(TunnelError::tunnel(std::string(msg::kHostKeyUnreadable)));
    offered.blob.assign(blob->begin(), blob->end());
  }
  std::shared_ptr<const KnownHosts> known = opts.known_hosts ? opts.known_hosts : std::make_shared<UserKnownHosts>();
  HostKeyVerdict verdict = judge_host_key(offered, pin, *known, cfg.host, cfg.port);
  if (auto words = refusal(verdict)) return qv::err(TunnelError{TunnelError::Kind::HostKey, *words, verdict});

  // The login, under the same deadline.
  auto auth = authenticate_tunnel(s, cfg, secrets, opts, deadline);
  if (!auth) return qv::err(std::move(auth).error());  // the session is dropped on the way out

  owner.s = nullptr;
  return std::shared_ptr<SshTunnel>(std::make_shared<Tunnel>(s, opts.clock ? *opts.clock : rt::system_clock()));
}

TunnelResult<bool> key_file_is_encrypted(const std::string& path) {
  KeyRead k = read_key_file(path, std::nullopt);
  if (k.failure == KeyRead::Failure::None) {
    ssh_key_free(k.key);
    return false;
  }
  if (k.failure == KeyRead::Failure::NeedsPassphrase) return true;
  return qv::err(TunnelError::tunnel(std::string(msg::kKeyUnreadable) + k.text));
}

}  // namespace qv::tunnel
