// SSH tunnels through a jump host.
//
// open_tunnel connects, judges the jump host's key against a confirmed pin or
// the user's known_hosts file, logs in (password, key file or agent) and hands
// back an SshTunnel. Each database connection then asks the tunnel for its own
// forwarding channel, delivered as one end of a Unix socket pair: the tunnel's
// I/O thread pumps bytes between the pair and the SSH channel, so no listening
// socket is opened on this machine. The user's ssh configuration is not read.
//
// An open tunnel sends the jump host a keepalive every 30 seconds that asks
// for an answer, and ends itself when three in a row went unanswered through
// the interval after the third: a jump host or a middlebox that keeps the
// socket open but carries nothing would otherwise hold every statement sent
// through it for as long as the kernel keeps retransmitting.
//
// Blocking: open_tunnel, open_stream, open_local_endpoint and
// key_file_is_encrypted block the calling thread; run them on the blocking pool.
#pragma once

#include <qv/core/result.h>
#include <qv/secrets/secret_text.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::rt {
class Clock;
}

namespace qv::tunnel {

using qv::secrets::SecretText;

// The keepalives of an open tunnel: one every interval, and the connection
// ends when this many in a row have gone unanswered by the next interval.
inline constexpr std::chrono::seconds kKeepaliveInterval{30};
inline constexpr unsigned kKeepalivesUnanswered = 3;

// ---- records ---------------------------------------------------------------
struct AuthPassword {
  friend bool operator==(const AuthPassword&, const AuthPassword&) = default;
};
struct AuthKeyFile {
  std::string path;
  friend bool operator==(const AuthKeyFile&, const AuthKeyFile&) = default;
};
struct AuthAgent {
  friend bool operator==(const AuthAgent&, const AuthAgent&) = default;
};
using TunnelAuth = std::variant<AuthPassword, AuthKeyFile, AuthAgent>;

struct TunnelConfig {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  TunnelAuth auth;
};

// A host key the person confirmed: "SHA256:" + 43 base64 characters, and the
// algorithm it was confirmed under.
struct HostKeyPin {
  std::string fingerprint;
  std::string algorithm;
};

struct VerdictTrusted {
  friend bool operator==(const VerdictTrusted&, const VerdictTrusted&) = default;
};
struct VerdictChanged {
  std::optional<std::uint32_t> line;  // none: a pin stopped matching
  friend bool operator==(const VerdictChanged&, const VerdictChanged&) = default;
};
struct VerdictDowngraded {
  std::string known, offered;
  friend bool operator==(const VerdictDowngraded&, const VerdictDowngraded&) = default;
};
struct VerdictUnknown {
  std::string algorithm, fingerprint;
  friend bool operator==(const VerdictUnknown&, const VerdictUnknown&) = default;
};
struct VerdictNoFile {
  std::string algorithm, fingerprint;
  friend bool operator==(const VerdictNoFile&, const VerdictNoFile&) = default;
};
using HostKeyVerdict = std::variant<VerdictTrusted, VerdictChanged, VerdictDowngraded, VerdictUnknown, VerdictNoFile>;

// The sentence of a verdict; none for Trusted.
std::optional<std::string> refusal(const HostKeyVerdict& v);

// The failures of this library: Tunnel (a message) or HostKey (a message and
// the verdict); they map one to one onto the program's error variants.
struct TunnelError {
  enum class Kind { Tunnel, HostKey };
  Kind kind = Kind::Tunnel;
  std::string message;
  std::optional<HostKeyVerdict> verdict;  // HostKey only
  static TunnelError tunnel(std::string m) { return {Kind::Tunnel, std::move(m), std::nullopt}; }
};

template <class T>
using TunnelResult = qv::Result<T, TunnelError>;

// The secrets of one opening, borrowed for its duration.
struct TunnelSecrets {
  std::optional<SecretText> jump_password;
  std::optional<SecretText> key_passphrase;
};

// ---- host keys ---------------------------------------------------------------
// An offered host key: its SSH algorithm name and its SSH wire encoding.
struct OfferedKey {
  std::string algorithm;
  std::vector<unsigned char> blob;
};
// "SHA256:" and the unpadded base64 of the SHA-256 of the wire encoding.
std::string fingerprint_of(const OfferedKey& key);

struct KhListed {};
struct KhKeyChanged {
  std::uint64_t line;
};
struct KhRevoked {
  std::uint64_t line;
};  // an @revoked line holds the offered key
struct KhOtherAlgorithm {
  std::string algorithm;
};
struct KhNotListed {};
struct KhFileMissing {};
using KnownHostsAnswer = std::variant<KhListed, KhKeyChanged, KhRevoked, KhOtherAlgorithm, KhNotListed, KhFileMissing>;

class KnownHosts {
 public:
  virtual ~KnownHosts() = default;
  virtual KnownHostsAnswer lookup_known_hosts(const std::string& host, std::uint16_t port,
                                              const OfferedKey& key) const = 0;
};

// Reads a known_hosts file at a fixed path (tests) ...
class FileKnownHosts : public KnownHosts {
 public:
  explicit FileKnownHosts(std::filesystem::path p) : path_(std::move(p)) {}
  KnownHostsAnswer lookup_known_hosts(const std::string& host, std::uint16_t port,
                                      const OfferedKey& key) const override;

 private:
  std::filesystem::path path_;
};
// ... or the current user's ~/.ssh/known_hosts (HOME, else the passwd entry).
class UserKnownHosts : public KnownHosts {
 public:
  KnownHostsAnswer lookup_known_hosts(const std::string& host, std::uint16_t port,
                                      const OfferedKey& key) const override;
};

// The decision on an offered key: the pin alone when there is one, else known_hosts.
HostKeyVerdict judge_host_key(const OfferedKey& key, const std::optional<HostKeyPin>& pin, const KnownHosts& known,
                              const std::string& host, std::uint16_t port);

// ---- the tunnel ----------------------------------------------------------------
// An owned file descriptor: one end of a forwarding channel's socket pair.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// A Unix-domain socket in a private 0700 folder for client libraries that can
// only dial an address (libpq: host = folder, port as named in the socket).
// It accepts exactly one connection from this user, then disappears.
struct LocalEndpoint {
  std::string folder;       // the private folder
  std::string socket_path;  // folder + "/" + the socket's name
};

class SshTunnel {
 public:
  virtual ~SshTunnel() = default;
  // A direct-tcpip channel to host:port (originator 127.0.0.1:0), as a byte
  // stream; failure: Tunnel "ssh channel refused: {client's text}".
  virtual TunnelResult<UniqueFd> open_stream(const std::string& host, std::uint16_t port) = 0;
  // The same channel offered through a one-shot Unix socket named `socket_name`.
  virtual TunnelResult<LocalEndpoint> open_local_endpoint(const std::string& host, std::uint16_t port,
                                                          const std::string& socket_name) = 0;
  // Sends a disconnect (by application) and ends the connection; never fails.
  virtual void close_tunnel() = 0;
  virtual bool is_open() const = 0;
  // Once the connection has ended: why, in the tunnel's own words (the jump
  // host went silent, the jump host closed it, or it was closed here); none
  // while it is open. Set before any channel is closed, so that whoever
  // reads the end of a stream can already ask.
  virtual std::optional<std::string> ended_because() const = 0;
};

struct OpenOptions {
  std::chrono::milliseconds deadline{10000};      // connection, key exchange and login together
  std::shared_ptr<const KnownHosts> known_hosts;  // default: UserKnownHosts
  std::optional<std::string> agent_socket;        // default: $SSH_AUTH_SOCK
  rt::Clock* clock = nullptr;                     // times the keepalives; default: the system clock
};

TunnelResult<std::shared_ptr<SshTunnel>> open_tunnel(const TunnelConfig& config, const TunnelSecrets& secrets,
                                                     const std::optional<HostKeyPin>& pin,
                                                     const OpenOptions& options = {});

// The one opener made at start-up; stateless.
class TunnelOpener {
 public:
  virtual ~TunnelOpener() = default;
  virtual TunnelResult<std::shared_ptr<SshTunnel>> open(const TunnelConfig& config, const TunnelSecrets& secrets,
                                                        const std::optional<HostKeyPin>& pin) const {
    return open_tunnel(config, secrets, pin);
  }
};

// Whether a key file needs a passphrase (opens it without one). BLOCKING.
TunnelResult<bool> key_file_is_encrypted(const std::string& path);

}  // namespace qv::tunnel
