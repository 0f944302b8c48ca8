#include "qv/shell/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "qv/core/ascii_case.h"
#include "qv/shell/random.h"
#include "messages.h"

namespace qv::shell {
namespace {

Result<int, std::string> dial(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(std::string(std::strerror(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    return err(std::string(msg::kCannotReach1270) + std::to_string(port) + ": " + e);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Status send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::string(std::strerror(errno)));
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string request_text(std::uint16_t port, std::string_view method, std::string_view target, const Headers& headers,
                         bool close) {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool host = false;
  for (auto& [k, v] : headers) host = host || qv::text::ascii_iequals(k, "host");
  if (!host) r += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (auto& [k, v] : headers) r += k + ": " + v + "\r\n";
  if (close) r += "Connection: close\r\n";
  return r + "\r\n";
}

// Splits a reply head into status and headers.
bool parse_head(std::string_view head, HttpReply& out) {
  auto eol = head.find("\r\n");
  std::string_view status = head.substr(0, eol);
  auto sp = status.find(' ');
  if (sp == std::string_view::npos) return false;
  out.status = std::atoi(std::string(status.substr(sp + 1, 3)).c_str());
  while (eol != std::string_view::npos) {
    std::size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view line = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
  }
  return true;
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  for (auto& [k, v] : headers) {
    if (qv::text::ascii_iequals(k, name)) return v;
  }
  return {};
}

Result<HttpReply, std::string> http_request(std::uint16_t port, std::string_view method, std::string_view target,
                                            const Headers& headers) {
  auto fd = dial(port);
  if (!fd.ok()) return err(fd.error());
  if (auto s = send_all(*fd, request_text(port, method, target, headers, true)); !s.ok()) {
    ::close(*fd);
    return err(s.error());
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(*fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(*fd);
  auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) return err(std::string(msg::kNoHTTPReply));
  HttpReply r;
  if (!parse_head(std::string_view(data).substr(0, end), r)) return err(std::string(msg::kMalformedHTTPReply));
  r.body = data.substr(end + 4);
  return r;
}

Result<std::unique_ptr<WsClient>, std::string> WsClient::connect(std::uint16_t port, std::string_view target,
                                                                 const Headers& headers) {
  auto fd = dial(port);
  if (!fd.ok()) return err(fd.error());
  std::unique_ptr<WsClient> c(new WsClient(*fd));
  Headers h = headers;
  h.emplace_back("Upgrade", "websocket");
  h.emplace_back("Connection", "Upgrade");
  h.emplace_back("Sec-WebSocket-Version", "13");
  h.emplace_back("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  if (auto s = c->write_all(request_text(port, "GET", target, h, false)); !s.ok()) return err(s.error());
  std::string data;
  char buf[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(c->fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err(std::string(msg::kBridgeClosedConnection));
    data.append(buf, static_cast<std::size_t>(n));
  }
  auto end = data.find("\r\n\r\n");
  HttpReply r;
  parse_head(std::string_view(data).substr(0, end), r);
  if (r.status != 101) return err("HTTP " + std::to_string(r.status));
  c->buf_.assign(data.begin() + static_cast<std::ptrdiff_t>(end + 4), data.end());
  c->end_ = c->buf_.size();
  return c;
}

WsClient::~WsClient() { close(); }

void WsClient::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Status WsClient::write_all(std::string_view data) { return send_all(fd_, data); }

// Reads in large blocks: a stream of big messages then costs a system call
// for many frames rather than several for each.
Status WsClient::read_exact(char* out, std::size_t n) {
  std::size_t got = 0;
  for (;;) {
    const std::size_t k = std::min(n - got, end_ - pos_);
    if (k) std::memcpy(out + got, buf_.data() + pos_, k);
    pos_ += k;
    got += k;
    if (got == n) return {};
    // The rest of a large read goes straight to its place.
    const bool direct = n - got >= kReadBlock;
    if (!direct && buf_.size() < kReadBlock) buf_.resize(kReadBlock);
    ssize_t r = direct ? ::recv(fd_, out + got, n - got, 0) : ::recv(fd_, buf_.data(), buf_.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return err(std::string(msg::kSocketClosed));
    if (direct) {
      got += static_cast<std::size_t>(r);
      if (got == n) return {};
    } else {
      pos_ = 0;
      end_ = static_cast<std::size_t>(r);
    }
  }
}

bool WsClient::wait_readable(int ms) {
  if (pos_ < end_) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

Status WsClient::send_frame(int opcode, std::string_view payload) {
  std::string f;
  f.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (i * 8)) & 0xff));
  }
  std::uint64_t r = secure_random_u64();
  char mask[4];
  std::memcpy(mask, &r, 4);
  f.append(mask, 4);
  std::size_t base = f.size();
  f.append(payload);
  for (std::size_t i = 0; i < n; ++i) f[base + i] = static_cast<char>(f[base + i] ^ mask[i % 4]);
  return write_all(f);
}

Status WsClient::send_text(std::string_view text) { return send_frame(0x1, text); }
Status WsClient::send_binary(std::string_view bytes) { return send_frame(0x2, bytes); }

Result<std::string, std::string> WsClient::receive() {
  std::string message;
  for (;;) {
    unsigned char h[2];
    if (auto s = read_exact(reinterpret_cast<char*>(h), 2); !s.ok()) return err(s.error());
    bool fin = h[0] & 0x80;
    int op = h[0] & 0x0f;
    std::uint64_t len = h[1] & 0x7f;
    if (len == 126 || len == 127) {
      unsigned char e[8];
      int k = len == 126 ? 2 : 8;
      if (auto s = read_exact(reinterpret_cast<char*>(e), static_cast<std::size_t>(k)); !s.ok()) return err(s.error());
      len = 0;
      for (int i = 0; i < k; ++i) len = (len << 8) | e[i];
    }
    char mask[4] = {0, 0, 0, 0};
    bool masked = h[1] & 0x80;
    if (masked) {
      if (auto s = read_exact(mask, 4); !s.ok()) return err(s.error());
    }
    // A message of one frame, the usual case, is read into its own string.
    const bool whole = fin && message.empty() && op != 0x8 && op != 0x9 && op != 0xA;
    std::string scratch;
    std::string& payload = whole ? message : scratch;
    payload.resize(static_cast<std::size_t>(len));
    if (len) {
      if (auto s = read_exact(payload.data(), payload.size()); !s.ok()) return err(s.error());
    }
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    if (whole) return message;
    if (op == 0x8) {
      if (payload.size() < 2) return err(std::string(msg::kSocketClosed));
      int code = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
      std::string said = std::string(msg::kSocketClosedCode) + std::to_string(code);
      if (payload.size() > 2) said += ": " + payload.substr(2);
      return err(std::move(said));
    }
    if (op == 0x9) {  // ping
      (void)send_frame(0xA, payload);
      continue;
    }
    if (op == 0xA) continue;
    message += payload;
    if (fin) return message;
  }
}

}  // namespace qv::shell
