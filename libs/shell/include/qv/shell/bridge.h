// The bridge: the loopback HTTP + WebSocket server that serves the pages and
// carries the windows' calls, channels and events.
//
// Security: it listens on 127.0.0.1 only; nothing is served without a
// per-launch credential. A window is opened with a one-time launch address
// that the bridge exchanges for a credential bound to the window's label, and
// redirects to the page under "/w/<credential>/": the page, its files, its
// shell script and its socket all live below that path, so the credential
// never rides in a cookie that other servers of this host would receive too.
// Nothing outside that path (or the launch address) answers a browser. The
// Host header must be the bridge's own address and a WebSocket's Origin its
// own origin. The command-line client
// authenticates with a separate per-launch secret that it reads from the
// user's state folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qv/core/result.h"
#include "qv/shell/assets.h"
#include "qv/shell/command_sink.h"
#include "qv/shell/grants.h"

namespace qv::shell {

enum class LogLevel : unsigned char { Debug, Info, Warn, Error };
using LogFn = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

struct BridgeOptions {
  // Port to try first (the last run's, so the pages' origin stays the same);
  // 0 or a busy port means any free port.
  std::uint16_t preferred_port = 0;
  // A socket's queue of unsent bytes; channel producers wait above it.
  std::size_t send_queue_limit = 4u << 20;
  // Far above the limit (answers and events do not wait): the window is not
  // reading at all and its socket is closed.
  std::size_t send_queue_hard_limit = 256u << 20;
  // Largest message a window may send.
  std::size_t inbound_limit = 16u << 20;
  // Connections that have shown no credential yet; past this the oldest is
  // closed. 0: a quarter of the open-file limit (16 to 512).
  std::size_t stranger_limit = 0;
  // Threads that run the sockets' operations. One: a connection's reads,
  // writes and closing then never run at once on two threads, which under a
  // churn of short connections crashed the program (a second write begun on
  // a stream, or a finished response read again, while the first completed
  // elsewhere). The work of the commands runs on other threads anyway.
  int threads = 1;
  const AssetTable* assets = nullptr;  // embedded_assets() when null
  // The grants of the program's own commands; without them a window may
  // call only the shell's built-in operations.
  GrantOf grants;
  // The commands whose calls carry a secret (a typed password): their
  // messages are read so that every copy made of them can be overwritten
  // (qv/core/json_secret.h), and the document handed on
  // is overwritten by whoever lets it go.
  CarriesSecrets carries_secrets;
  LogFn log;
};

class Bridge final : public EventSink {
 public:
  static Result<std::unique_ptr<Bridge>, std::string> start(BridgeOptions opts, std::shared_ptr<CommandSink> sink);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // The secret of the command-line client (acts as any window it names).
  std::string cli_credential() const;

  // A one-time address that opens `page` ("/index.html", "/child.html?page=x")
  // as the window `label`. Works once.
  std::string launch_address(std::string_view label, std::string_view page);

  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;

  // Stops listening, closes every socket (their channels close), joins the
  // threads. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit Bridge(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::shell
