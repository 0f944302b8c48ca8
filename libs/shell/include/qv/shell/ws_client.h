// A small blocking HTTP and WebSocket client for loopback use: the
// command-line client and the tests talk to the bridge through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/result.h"

namespace qv::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  Headers headers;
  std::string body;
  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

// GET (or HEAD) `target` from 127.0.0.1:port. Unless `headers` names a Host,
// "127.0.0.1:port" is sent.
Result<HttpReply, std::string> http_request(std::uint16_t port, std::string_view method, std::string_view target,
                                            const Headers& headers = {});

class WsClient {
 public:
  // Upgrades `target`; a refused upgrade fails with "HTTP <status>".
  static Result<std::unique_ptr<WsClient>, std::string> connect(std::uint16_t port, std::string_view target,
                                                                const Headers& headers);
  ~WsClient();
  Status send_text(std::string_view text);
  Status send_binary(std::string_view bytes);
  // The next message; fails when the socket closed ("the socket closed with
  // code N" when the peer gave a code, and ": " and its reason when it gave
  // one).
  Result<std::string, std::string> receive();
  // Waits at most `ms` for data; false on timeout.
  bool wait_readable(int ms);
  void close();

 private:
  explicit WsClient(int fd) : fd_(fd) {}
  Status write_all(std::string_view data);
  Status read_exact(char* out, std::size_t n);
  Status send_frame(int opcode, std::string_view payload);
  static constexpr std::size_t kReadBlock = 256 * 1024;
  int fd_ = -1;
  std::vector<char> buf_;  // bytes read: those from pos_ to end_ are not yet taken
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace qv::shell
