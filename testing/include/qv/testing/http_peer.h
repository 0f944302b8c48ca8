// A scriptable HTTP/1.1 peer on loopback for the tests of HTTP clients: each
// request is recorded and answered by the test's script, over plain TCP or
// over TLS with certificates made for the test (make_test_certs). Bodies go
// out as chunked pieces the script writes one by one, and a script may block
// between pieces (on a promise of its own) to hold a body open, or have the
// connection closed part way through a body. Link
// OpenSSL::SSL and OpenSSL::Crypto to use it.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv/testing/connection_threads.h"

namespace qv::testing {

struct PeerRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> params;   // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;
  std::vector<std::pair<std::string, std::string>> form;  // multipart fields, in order
  // The requests read before this one on the same connection: 0 on a
  // connection of its own, more on one kept alive.
  std::size_t earlier_on_connection = 0;

  std::optional<std::string> header(std::string_view name) const {
    for (auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < k.size(); ++i)
        same &= std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) return v;
    }
    return std::nullopt;
  }
  std::optional<std::string> param(std::string_view name) const {
    for (auto& [k, v] : params)
      if (k == name) return v;
    return std::nullopt;
  }
  std::optional<std::string> field(std::string_view name) const {
    for (auto& [k, v] : form)
      if (k == name) return v;
    return std::nullopt;
  }
};

// Writes one answer; piece() sends a chunk at once and answers false once
// the client has gone.
class PeerWriter {
 public:
  virtual ~PeerWriter() = default;
  virtual bool head(int status, std::vector<std::pair<std::string, std::string>> headers = {}) = 0;
  virtual bool piece(const std::string& bytes) = 0;
};

struct PeerAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> pieces;
  // Writes the body itself after the head (pieces are ignored then).
  std::function<void(PeerWriter&)> stream;
  // Closes the connection after this answer without saying so, as a server
  // does when a kept-alive connection idles past its limit.
  bool close_after = false;
  // Closes the connection once this many bytes of the body have gone out,
  // without the body's end: a body broken after its headers.
  std::optional<std::size_t> cut_after;
  // Closes the connection without any answer at all.
  bool drop = false;
  // Sends these bytes as they stand in place of the answer (status line,
  // headers and body framing included) and closes the connection: an
  // answer of any framing, or one broken off anywhere.
  std::optional<std::string> raw;
};

using PeerScript = std::function<PeerAnswer(const PeerRequest&)>;

struct TestCerts {
  std::string dir, ca, wrong_ca, cert, key;
};

// A CA, an unrelated CA and a server certificate for localhost and 127.0.0.1
// signed by the first, made with the openssl tool; none when it is missing.
inline std::optional<TestCerts> make_test_certs(const std::string& dir) {
  std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
  std::string cmd =
      "cd '" + dir + "' && openssl req -x509 " + ec +
      " -nodes -days 30 -subj '/CN=qv test ca' -keyout ca.key -out ca.crt >/dev/null 2>&1 && "
      "openssl req -x509 " +
      ec +
      " -nodes -days 30 -subj '/CN=qv unrelated ca' -keyout wrong-ca.key -out wrong-ca.crt >/dev/null 2>&1 && "
      "openssl req " +
      ec +
      " -nodes -subj '/CN=localhost' -keyout server.key -out server.csr >/dev/null 2>&1 && "
      "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > server.ext && "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 "
      "-extfile server.ext -out server.crt >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return TestCerts{dir, dir + "/ca.crt", dir + "/wrong-ca.crt", dir + "/server.crt", dir + "/server.key"};
}

// A loopback address whose listener never accepts and whose accept queue is
// already full: the kernel drops every further connection attempt without an
// answer, so a client's connect waits until its own time-out expires.
class UnansweredAddress {
 public:
  UnansweredAddress() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 0);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // A queue of length 0 holds one connection; the others stay unanswered.
    for (int i = 0; i < 3; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(fd);
    }
  }
  ~UnansweredAddress() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_);
  }
  UnansweredAddress(const UnansweredAddress&) = delete;
  UnansweredAddress& operator=(const UnansweredAddress&) = delete;
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

class HttpPeer {
 public:
  explicit HttpPeer(PeerScript script, std::optional<TestCerts> tls = std::nullopt) : script_(std::move(script)) {
    // OpenSSL writes to its socket with write(): a client that went away
    // must end the exchange, not the test program.
    ::signal(SIGPIPE, SIG_IGN);
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_chain_file(ctx_, tls->cert.c_str());
      SSL_CTX_use_PrivateKey_file(ctx_, tls->key.c_str(), SSL_FILETYPE_PEM);
    }
    threads_.emplace([this](int fd) { serve(fd); });
  }
  ~HttpPeer() {
    threads_->stop();
    if (ctx_) SSL_CTX_free(ctx_);
  }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return threads_->port(); }
  std::vector<PeerRequest> requests() const {
    std::lock_guard g(m_);
    return requests_;
  }
  int connections() const { return threads_->accepted(); }

 private:
  struct Conn : PeerWriter {
    int fd = -1;
    SSL* ssl = nullptr;
    bool chunked = false;
    bool no_body = false;
    std::string in;
    bool gone = false;
    bool send_raw(const std::string& s) {
      std::size_t off = 0;
      while (off < s.size()) {
        long n = ssl ? SSL_write(ssl, s.data() + off, int(s.size() - off))
                     : ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          gone = true;
          return false;
        }
        off += std::size_t(n);
      }
      return true;
    }
    bool head(int status, std::vector<std::pair<std::string, std::string>> headers) override {
      // A 204 or 304 answer has no body at all, not even an empty chunked one.
      no_body = status == 204 || status == 304;
      std::string h =
          "HTTP/1.1 " + std::to_string(status) + (no_body ? " X\r\n" : " X\r\nTransfer-Encoding: chunked\r\n");
      for (auto& [k, v] : headers) h += k + ": " + v + "\r\n";
      chunked = !no_body;
      return send_raw(h + "\r\n");
    }
    bool piece(const std::string& bytes) override {
      if (bytes.empty() || no_body) return !gone;
      char len[32];
      std::snprintf(len, sizeof len, "%zx\r\n", bytes.size());
      return send_raw(len + bytes + "\r\n");
    }
    bool finish() { return no_body || send_raw("0\r\n\r\n"); }
    // Reads more bytes into `in`; false at the end.
    bool fill() {
      char buf[16384];
      long n = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, std::size_t(n));
      return true;
    }
  };

  static std::string decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out.push_back(char(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16)));
        i += 2;
      } else if (s[i] == '+') {
        out.push_back(' ');
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

  static void parse_form(PeerRequest& r) {
    auto type = r.header("Content-Type");
    if (!type || type->find("multipart/form-data") == std::string::npos) return;
    auto b = type->find("boundary=");
    if (b == std::string::npos) return;
    std::string boundary = "--" + type->substr(b + 9);
    std::size_t pos = r.body.find(boundary);
    while (pos != std::string::npos) {
      pos += boundary.size();
      if (r.body.compare(pos, 2, "--") == 0) break;
      std::size_t head_end = r.body.find("\r\n\r\n", pos);
      if (head_end == std::string::npos) break;
      std::string head = r.body.substr(pos, head_end - pos);
      std::size_t next = r.body.find("\r\n" + boundary, head_end + 4);
      if (next == std::string::npos) break;
      std::string name;
      auto n = head.find("name=\"");
      if (n != std::string::npos) name = head.substr(n + 6, head.find('"', n + 6) - n - 6);
      r.form.emplace_back(name, r.body.substr(head_end + 4, next - head_end - 4));
      pos = next + 2;
    }
  }

  // Reads one request; false when the client is gone.
  static bool read_request(Conn& c, PeerRequest& r) {
    std::size_t end;
    while ((end = c.in.find("\r\n\r\n")) == std::string::npos)
      if (!c.fill()) return false;
    std::string head = c.in.substr(0, end);
    c.in.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) {
      std::string query = target.substr(q + 1);
      std::size_t p = 0;
      while (p <= query.size()) {
        std::size_t amp = query.find('&', p);
        std::string kv = query.substr(p, amp == std::string::npos ? std::string::npos : amp - p);
        auto eq = kv.find('=');
        if (!kv.empty())
          r.params.emplace_back(decode(kv.substr(0, eq)), eq == std::string::npos ? "" : decode(kv.substr(eq + 1)));
        if (amp == std::string::npos) break;
        p = amp + 1;
      }
    }
    std::size_t p = line_end == std::string::npos ? head.size() : line_end + 2;
    while (p < head.size()) {
      std::size_t e = head.find("\r\n", p);
      std::string line = head.substr(p, e == std::string::npos ? std::string::npos : e - p);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), v);
      }
      if (e == std::string::npos) break;
      p = e + 2;
    }
    if (auto len = r.header("Content-Length")) {
      std::size_t n = std::stoul(*len);
      while (c.in.size() < n)
        if (!c.fill()) return false;
      r.body = c.in.substr(0, n);
      c.in.erase(0, n);
    } else if (auto te = r.header("Transfer-Encoding"); te && te->find("chunked") != std::string::npos) {
      for (;;) {
        std::size_t le;
        while ((le = c.in.find("\r\n")) == std::string::npos)
          if (!c.fill()) return false;
        std::size_t n = std::stoul(c.in.substr(0, le), nullptr, 16);
        c.in.erase(0, le + 2);
        while (c.in.size() < n + 2)
          if (!c.fill()) return false;
        r.body += c.in.substr(0, n);
        c.in.erase(0, n + 2);
        if (n == 0) break;
      }
    }
    parse_form(r);
    return true;
  }

  void serve(int fd) {
    Conn c;
    c.fd = fd;
    if (ctx_) {
      c.ssl = SSL_new(ctx_);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) != 1) {
        ERR_clear_error();
        SSL_free(c.ssl);
        threads_->close(fd);
        return;
      }
    }
    for (std::size_t earlier = 0;; ++earlier) {
      PeerRequest r;
      r.earlier_on_connection = earlier;
      if (!read_request(c, r)) break;
      {
        std::lock_guard g(m_);
        requests_.push_back(r);
      }
      PeerAnswer a = script_(r);
      if (a.drop) break;
      if (a.raw) {
        c.send_raw(*a.raw);
        break;
      }
      if (!c.head(a.status, a.headers)) break;
      if (a.cut_after) {
        std::string body;
        for (auto& piece : a.pieces) body += piece;
        c.piece(body.substr(0, *a.cut_after));
        break;
      }
      if (a.stream) {
        a.stream(c);
      } else {
        for (auto& piece : a.pieces)
          if (!c.piece(piece)) break;
      }
      if (c.gone || !c.finish() || a.close_after) break;
    }
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    threads_->close(fd);
  }

  PeerScript script_;
  SSL_CTX* ctx_ = nullptr;
  mutable std::mutex m_;
  std::vector<PeerRequest> requests_;
  // Last: its threads are stopped before anything they use goes.
  std::optional<ConnectionThreads> threads_;
};

}  // namespace qv::testing
