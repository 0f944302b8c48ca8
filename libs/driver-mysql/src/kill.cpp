// Stopping a running statement on the server: a cancel raised while the
// statement runs opens a second, short connection along the working one's
// road and sends "kill query" with the working connection's thread id, as
// the server's own client does on Ctrl+C. The server then ends the
// statement with ER_QUERY_INTERRUPTED, which the statement's reader answers
// as a cancel.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection.h"
#include "messages.h"
#include "qv/store/log.h"

namespace qv::driver::mysql {

namespace asio = boost::asio;

namespace {

// Log records carry fixed texts; the field is the client's words for a failure.
void kill_failed(std::string_view message, std::optional<std::string> error = std::nullopt) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (error) fields.emplace_back("error", std::move(*error));
  store::log_event(
      {store::LogLevel::Warn, std::string(msg::kLogTargetExecute), std::string(message), std::move(fields)});
}

// Shuts the side connection's socket when the working connection closes,
// through a copy of its descriptor that lives as long as the callback may
// run, so that a number reused meanwhile is never touched.
class ShutOnClosing {
 public:
  ShutOnClosing(const rt::CancelSignal& closing, int fd) {
    auto copy = std::make_shared<OwnedFd>(fd >= 0 ? ::dup(fd) : -1);
    if (!*copy) return;
    on_closing_ = closing.on_cancel([copy] { ::shutdown(copy->get(), SHUT_RDWR); });
  }

 private:
  rt::CancelSignal::Registration on_closing_;
};

// A link that goes dark with the kill on its way is found out by its
// probes within a minute or so.
void keep_alive(int fd) {
  if (fd < 0) return;
  int on = 1, idle = 30, interval = 10, count = 3;
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// A kill's way, from the side connection's login to the server's answer.
// A kill query's token on the fence is held until then: a login that failed
// sent nothing, and a kill the server answered has done whatever it will
// do; one whose connection broke once it was sent may still arrive, and the
// working connection takes nothing more. (A kill of the whole session
// stands on no fence: nothing more goes over that connection.)
asio::awaitable<void> send_kill(std::shared_ptr<const ClientRoad> road, std::string statement,
                                std::shared_ptr<CancelFence> fence, CancelFence::Token token,
                                rt::CancelSignal closing) {
  auto c = new_client(*road);
  if (!c) {
    kill_failed(msg::kKillNotSent, std::string(msg::kOtherErrorClientCould));
    co_return;
  }
  // The login is bounded by the connect time-out, as the working
  // connection's was; no database is chosen, since a kill needs none.
  auto connected = co_await connect_client(*c, *road, nullptr, 0, client::Clock::now() + road->connect_timeout);
  if (!connected) {
    kill_failed(msg::kKillNotSent, std::string(msg::kKillLoginTimedOut));
    co_return;
  }
  if (!*connected) {
    kill_failed(msg::kKillNotSent, client_text(connected->error()));
    co_return;
  }
  if (closing.is_cancelled()) co_return;
  const int fd = static_cast<int>(mysql_get_socket(c->raw()));
  keep_alive(fd);
  {
    // Only the server's answer, the link breaking or the working
    // connection's close end the wait: a kill held on its way is waited for
    // however long it takes, so that it cannot reach a statement sent after it.
    ShutOnClosing shut(closing, fd);
    auto answered = co_await c->execute(statement);
    if (!answered && !closing.is_cancelled()) {
      if (from_server(answered.error())) {
        // Answered: the thread had gone, or the account may not stop it.
        kill_failed(msg::kKillRefused, client_text(answered.error()));
      } else {
        if (fence) fence->mark_unknown();
        kill_failed(msg::kKillFateUnknown, client_text(answered.error()));
      }
    }
  }
  token.release();
  co_await c->close_gracefully();
}

}  // namespace

Killer::Killer(rt::Runtime& rt, std::shared_ptr<const ClientRoad> road, std::uint64_t thread_id)
    : rt_(rt), road_(std::move(road)), thread_id_(thread_id), fence_(std::make_shared<CancelFence>()) {}

Killer::~Killer() { closing_.cancel(); }

void Killer::Armed::disarm() {
  if (state_) {
    std::lock_guard l(state_->m);
    state_->ended = true;
  }
  on_cancel_.reset();
  state_.reset();
}

Killer::Armed Killer::arm(const rt::CancelSignal& cancel) {
  Armed armed;
  if (!road_ || thread_id_ == 0) return armed;
  armed.state_ = std::make_shared<Armed::State>();
  {
    std::lock_guard l(m_);
    reading_ = armed.state_;
  }
  if (!cancel.can_fire()) return armed;
  // Runs on the thread that raised the cancel. The fence is entered under
  // the state's lock, which the reader takes to say the reading ended: a
  // kill is either on the fence before the reader lets the connection go, or
  // never sent.
  armed.on_cancel_ = cancel.on_cancel(
      [&rt = rt_, state = armed.state_, road = road_, thread = thread_id_, fence = fence_, closing = closing_] {
        std::lock_guard l(state->m);
        if (state->ended || state->killed || closing.is_cancelled()) return;
        state->killed = true;
        rt::spawn(rt, send_kill(road, "kill query " + std::to_string(thread), fence, fence->enter(), closing));
      });
  return armed;
}

void Killer::given_up() {
  std::shared_ptr<Armed::State> state;
  {
    std::lock_guard l(m_);
    state = reading_.lock();
  }
  if (!state) return;
  std::lock_guard l(state->m);
  if (state->ended) return;
  // Bounded by the road's own time-outs and the server's answer; the
  // session it ends is this connection's own, which nothing uses any more.
  rt::spawn(rt_,
            send_kill(road_, "kill connection " + std::to_string(thread_id_), nullptr, {}, rt::CancelSignal::none()));
}

}  // namespace qv::driver::mysql
