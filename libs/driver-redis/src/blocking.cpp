// The console commands the server blocks on: how long each asks to wait,
// and the road of its reply. Such a command is not held to the response
// time-out: the server keeps the socket blocked however early the program
// stops waiting, and an element pushed afterwards would be popped by the
// server and dropped by the program. So it is waited for as long as it asks,
// plus the response time-out; and a cancel, a give-up or the close first
// unblocks it on the server from the catalogue socket, then reads the reply
// it still sends, which shows whatever it took in that moment. That reply
// comes at once or not at all: past the response time-out the socket is
// taken for lost. A command that cannot be unblocked (a user whose access
// list leaves out CLIENT UNBLOCK) is ended by letting its socket go, and
// the console goes on on a socket opened afresh in its place.
#include <boost/asio/awaitable.hpp>

#include <charconv>
#include <cmath>
#include <span>

#include "connection.h"
#include "qv/core/ascii_case.h"
#include "qv/driver-redis/messages.h"
#include "qv/driver/refusal.h"
#include "qv/runtime/reply.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::redis {

namespace asio = boost::asio;
using resp3::Kind;
using resp3::Value;
using std::chrono::milliseconds;

namespace {

// Beyond this a wait is taken as for ever (about 31 years).
constexpr long double kLongestMs = 1e12L;

BlockWait of_milliseconds(long double ms) {
  // The server refuses a negative time-out at once.
  if (ms < 0) return BlockWait{milliseconds(0)};
  if (ms == 0 || ms > kLongestMs) return BlockWait{};
  return BlockWait{milliseconds(static_cast<std::int64_t>(std::ceil(ms)))};
}

// A time-out in seconds, read as the server reads it: a decimal that may
// carry a sign, a fraction and an exponent, whatever the program's locale.
// One that does not read is refused by the server at once (or, in a form
// the server reads and this does not, waited for as long as the server
// holds it), so waiting on it for ever loses nothing.
BlockWait seconds_wait(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || std::isnan(v)) return BlockWait{};
  return of_milliseconds(static_cast<long double>(v) * 1000.0L);
}

// A time-out in whole milliseconds (XREAD's BLOCK, WAIT, WAITAOF).
BlockWait milliseconds_wait(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return BlockWait{};
  return of_milliseconds(static_cast<long double>(v));
}

constexpr std::string_view kLastSeconds[] = {"blpop", "brpop", "brpoplpush", "blmove", "bzpopmin", "bzpopmax"};
constexpr std::string_view kFirstSeconds[] = {"blmpop", "bzmpop"};
constexpr std::string_view kOthers[] = {"xread", "xreadgroup", "wait", "waitaof"};

bool among(std::string_view name, std::span<const std::string_view> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// The commands whose forms this program reads; the server's own command
// table is asked about every other.
bool form_known(std::string_view name) {
  return among(name, kLastSeconds) || among(name, kFirstSeconds) || among(name, kOthers);
}

// XREAD and XREADGROUP block only with BLOCK, among the options before STREAMS.
std::optional<BlockWait> stream_wait(const std::vector<std::string>& args, bool group) {
  for (std::size_t i = 1; i < args.size();) {
    const std::string word = text::ascii_lower(args[i]);
    if (word == "streams") break;
    if (word == "block") {
      if (i + 1 < args.size()) return milliseconds_wait(args[i + 1]);
      return std::nullopt;
    }
    if (group && word == "group") i += 3;
    else if (word == "count") i += 2;
    else ++i;
  }
  return std::nullopt;
}

// Whether COMMAND INFO's entry for one command carries the flag "blocking".
bool flagged_blocking(const Value& info) {
  if (info.kind != Kind::Array || info.items.size() != 1) return false;
  const Value& entry = info.items[0];
  if (entry.kind != Kind::Array || entry.items.size() < 3) return false;
  for (const auto& flag : entry.items[2].items)
    if (const std::string* t = flag.string_text(); t && text::ascii_iequals(*t, "blocking")) return true;
  return false;
}

// Enough distinct names for any person's console; beyond it the answers
// are asked afresh.
constexpr std::size_t kRememberedNames = 4096;

// Seconds as a person reads them: 5, 0.25, 1.5.
std::string seconds_text(milliseconds ms) {
  std::string s = std::to_string(ms.count() / 1000);
  if (auto frac = ms.count() % 1000; frac != 0) {
    std::string f = std::to_string(1000 + frac).substr(1);
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s;
}

}  // namespace

using Outcome = Result<Value, resp3::ClientError>;

// One blocking command on its way: shared by the line that waits for it and
// the task that settles it, which outlives the line (and may outlive the
// connection) when the line is dropped.
struct Blocked {
  rt::Runtime* rt = nullptr;
  rt::Clock* clock = nullptr;
  std::optional<resp3::Connection> console;
  std::optional<resp3::Connection> unblocker;
  std::optional<std::string> id;
  std::optional<resp3::PendingReply> reply;
  std::function<void()> hook;
  // Fired for every reason to stop waiting: the request's cancel, the
  // deadline, the connection's close, the line dropped.
  rt::CancelSignal stop;
  rt::CancelSignal deadline;
  // Fired once the reply is in: the deadline's timer ends with it.
  rt::CancelSignal settled;
  rt::CancelSignal::Registration on_close;
  rt::CancelSignal::Registration on_deadline;
  // The command was unblocked (or its socket let go) by this program.
  std::atomic<bool> ended{false};
  // Its reply never came after that, and the socket was taken for lost.
  std::atomic<bool> lost{false};
  // Fired by the connection's close: a socket let go then is not replaced.
  rt::CancelSignal closing = rt::CancelSignal::none();
  // How to open a console socket in place of one let go, on the database
  // the command ran on.
  std::shared_ptr<const Reopening> reopening;
  std::int64_t database = 0;
  // The socket opened in place of the one let go, or why none could be,
  // until the connection takes it (guarded by `handover`).
  std::mutex handover;
  std::optional<Result<OpenedSocket, AppError>> fresh;
};

namespace {

// Fires `fire` at `at`, unless `ends` fires first.
asio::awaitable<void> fire_at(rt::Clock* clock, rt::Clock::SteadyTime at, rt::CancelSignal fire,
                              rt::CancelSignal ends) {
  if (co_await clock->sleep_until(at, std::move(ends))) fire.cancel();
}

// CLIENT UNBLOCK's answer for the command's socket: 1 when it unblocked the
// command, 0 when the command was not blocked; none when it cannot be asked
// (no id) or was refused (a user whose access list leaves it out).
asio::awaitable<std::optional<std::int64_t>> ask_unblock(Blocked& b) {
  if (!b.id || !b.unblocker) co_return std::nullopt;
  auto u = co_await b.unblocker->command({"CLIENT", "UNBLOCK", *b.id, "ERROR"});
  if (u && u->kind == Kind::Integer) co_return u->integer;
  co_return std::nullopt;
}

// The command's reply, when it comes within the response time-out.
asio::awaitable<std::optional<Outcome>> reply_within_timeout(Blocked& b) {
  rt::CancelSignal late, done;
  rt::spawn(*b.rt, fire_at(b.clock, b.clock->steady_now() + resp3::kResponseTimeout, late, done));
  auto r = co_await b.reply->wait(late);
  done.cancel();
  co_return r;
}

// Unblocks the command on the server and answers the reply it then sends
// at once: the server's UNBLOCKED error, or whatever the command took before
// the unblock reached it. A command that was not blocked (CLIENT UNBLOCK
// answered 0) had been served, its reply on its way, or had not been read
// by the server yet when the unblock came (sent at once after it), in which
// case it is blocked by the time its reply is overdue, and is unblocked
// once more. A reply that does not come within the response time-out after
// the end is not waited for any longer: the socket is taken for lost, which
// ends whatever the server still holds of it, since the server drops a
// client whose socket closed before it takes anything more; and what the
// command may have taken is said, never hidden.
asio::awaitable<Outcome> unblock(Blocked& b) {
  if (b.hook) b.hook();
  auto answered = co_await ask_unblock(b);
  b.ended = true;
  // A command that cannot be unblocked has its socket stop sending: the
  // server lets the client go, and what it had sent before is still read.
  if (!answered) b.console->stop_sending();
  auto r = co_await reply_within_timeout(b);
  if (!r && answered == 0) {
    if (auto again = co_await ask_unblock(b); again && *again > 0) {
      answered = again;
      r = co_await reply_within_timeout(b);
    }
  }
  if (r) {
    // The socket let go answers nothing more once the server has read its
    // end: the console goes on on another. Its reply came (what the command
    // took, or the end of the stream), so nothing owed to the old socket
    // can reach the new one.
    if (!answered && !b.closing.is_cancelled() && b.reopening) {
      resp3::ConnectOptions options = b.reopening->options;
      options.database = b.database;
      auto fresh = co_await connect_redis_socket(*b.rt, std::move(options), b.reopening->name);
      // A close meanwhile has had its last look: the socket goes here.
      std::lock_guard l(b.handover);
      if (!b.closing.is_cancelled()) b.fresh = std::move(fresh);
    }
    co_return std::move(*r);
  }
  const std::string_view why = !answered       ? kAnswerLostAfterLetGo
                               : *answered > 0 ? kAnswerLostAfterUnblock
                                               : kAnswerLostAfterServed;
  b.console->lose(std::string(why));
  b.lost = true;
  co_return Outcome(err(resp3::ClientError{resp3::ErrorKind::Io, std::string(why)}));
}

asio::awaitable<void> settle_blocked(std::shared_ptr<Blocked> b, rt::ReplySender<Outcome> out) {
  auto first = co_await b->reply->wait(b->stop);
  Outcome outcome = first ? std::move(*first) : co_await unblock(*b);
  // The connection keeps the last of these: it holds no socket once done,
  // so that a close is not kept from closing them.
  b->reply.reset();
  b->console.reset();
  b->unblocker.reset();
  b->settled.cancel();
  out.send(std::move(outcome));
}

// Whether the reply is only the end this program put to the command.
bool ended_here(const Blocked& b, const Outcome& o) {
  if (!b.ended || o) return false;
  const auto& e = o.error();
  if (e.kind == resp3::ErrorKind::Server) return e.text.starts_with("UNBLOCKED");
  return e.kind == resp3::ErrorKind::Io || e.kind == resp3::ErrorKind::Closed;
}

}  // namespace

std::optional<BlockWait> block_wait(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string name = text::ascii_lower(args[0]);
  const std::size_t n = args.size();
  // A form short of its words is refused by the server at once.
  if (among(name, kLastSeconds)) return n >= 3 ? std::optional(seconds_wait(args.back())) : std::nullopt;
  if (among(name, kFirstSeconds)) return n >= 3 ? std::optional(seconds_wait(args[1])) : std::nullopt;
  if (name == "wait") return n == 3 ? std::optional(milliseconds_wait(args[2])) : std::nullopt;
  if (name == "waitaof") return n == 4 ? std::optional(milliseconds_wait(args[3])) : std::nullopt;
  if (name == "xread" || name == "xreadgroup") return stream_wait(args, name == "xreadgroup");
  return std::nullopt;
}

asio::awaitable<std::optional<BlockWait>> RedisConnection::wait_of(const std::vector<std::string>& args) {
  const std::string name = text::ascii_lower(args[0]);
  if (form_known(name)) co_return block_wait(args);
  // A command of a module, or of a server newer than this program: its own
  // table says whether it may block, asked once on the catalogue socket (on
  // the console's, inside MULTI, the question would be queued into the
  // person's transaction). Such a command waits as long as the server holds
  // it, and a cancel unblocks it all the same.
  std::optional<resp3::Connection> catalogue;
  {
    std::lock_guard l(facts_);
    if (auto it = server_blocking_.find(name); it != server_blocking_.end())
      co_return it->second ? std::optional(BlockWait{}) : std::nullopt;
    catalogue = unblocker_;
  }
  if (!catalogue) co_return std::nullopt;
  // Asked once whatever comes back, so that a slow server delays one line
  // of each name by the response time-out, not every line.
  auto info = co_await catalogue->command({"COMMAND", "INFO", args[0]});
  const bool blocking = info && flagged_blocking(*info);
  {
    std::lock_guard l(facts_);
    if (server_blocking_.size() >= kRememberedNames) server_blocking_.clear();
    server_blocking_[name] = blocking;
  }
  co_return blocking ? std::optional(BlockWait{}) : std::nullopt;
}

Answer<Value> RedisConnection::blocked_reply(resp3::Connection console, const std::vector<std::string>& args,
                                             BlockWait wait, rt::CancelSignal cancel) {
  auto b = std::make_shared<Blocked>();
  b->rt = &rt_;
  b->clock = clock_;
  b->hook = unblocking_;
  {
    std::lock_guard l(facts_);
    b->unblocker = unblocker_;
    b->id = console_id_;
  }
  if (!b->id && !in_multi_) {
    // The socket did not tell its id at the open: asked again, on the
    // socket itself, before the command that may need it (never inside
    // MULTI, where it would be queued into the person's transaction, and
    // where the command does not block).
    auto id = co_await console.command({"CLIENT", "ID"});
    if (id && id->kind == Kind::Integer) {
      b->id = std::to_string(id->integer);
      std::lock_guard l(facts_);
      console_id_ = b->id;
    }
  }
  b->console = console;
  b->closing = closing_;
  b->reopening = reopening_;
  {
    std::lock_guard l(facts_);
    b->database = console_database_;
  }
  b->stop = cancel.child();
  b->on_close = closing_.on_cancel([stop = b->stop] { stop.cancel(); });
  if (wait.asked) {
    b->on_deadline = b->deadline.on_cancel([stop = b->stop] { stop.cancel(); });
    rt::spawn(rt_,
              fire_at(clock_, clock_->steady_now() + *wait.asked + resp3::kResponseTimeout, b->deadline, b->settled));
  }
  {
    std::lock_guard l(facts_);
    last_blocked_ = b;
  }
  b->reply.emplace(console.send(args));
  auto [tx, rx] = rt::make_reply<Outcome>();
  rt::spawn(rt_, settle_blocked(b, std::move(tx)));
  // A line dropped while it waits still has its command unblocked.
  struct StopOnLeave {
    rt::CancelSignal stop;
    ~StopOnLeave() { stop.cancel(); }
  } leave{b->stop};
  auto r = co_await rx.receive();
  if (!r) co_return err(AppError::cancelled());
  Outcome& o = *r;
  // A socket let go was replaced, or could not be: an answer that tells
  // only of the end put to the command tells that instead.
  std::optional<AppError> gone = co_await take_fresh_console(*b);
  // The socket taken for lost says so even to a cancel: the command may
  // have taken something that no answer will show.
  if (b->lost) {
    if (closing_.is_cancelled()) co_return err(connection_closed());
    co_return err(AppError::connection(o.error().text, true));
  }
  if (ended_here(*b, o)) {
    if (closing_.is_cancelled()) co_return err(connection_closed());
    if (gone) co_return err(std::move(*gone));
    if (cancel.is_cancelled() || !wait.asked) co_return err(AppError::cancelled());
    co_return err(AppError::query(blocked_past_its_wait(seconds_text(*wait.asked))));
  }
  if (!o) co_return err(query_error(o.error()));
  co_return std::move(*o);
}

void drop_fresh(Blocked& b) {
  std::optional<Result<OpenedSocket, AppError>> fresh;
  std::lock_guard l(b.handover);
  fresh = std::exchange(b.fresh, std::nullopt);
}

asio::awaitable<std::optional<AppError>> RedisConnection::take_fresh_console(Blocked& b) {
  std::optional<Result<OpenedSocket, AppError>> fresh;
  {
    std::lock_guard l(b.handover);
    fresh = std::exchange(b.fresh, std::nullopt);
  }
  if (!fresh) co_return std::nullopt;
  auto g = co_await console_.lock.lock();
  // Closed meanwhile: the fresh socket goes with its handle.
  if (!g || closed_ || !console_.connection) co_return std::nullopt;
  std::lock_guard l(facts_);
  if (!*fresh) {
    // The console socket let go stays in its slot, answering nothing: every
    // later line says why, until the session is opened again.
    const AppError& why = fresh->error();
    const auto* c = std::get_if<AppError::Connection>(&why.value);
    console_gone_ =
        AppError::connection(console_not_reopened(c ? c->message : display_app_error(why)), c ? c->retriable : true);
    co_return console_gone_;
  }
  // The old socket's transaction went with it.
  console_.connection = std::move((*fresh)->connection);
  console_id_ = std::move((*fresh)->own_id);
  console_database_ = b.database;
  in_multi_ = false;
  queued_write_ = false;
  queued_lines_ = 0;
  queued_selects_.clear();
  co_return std::nullopt;
}

asio::awaitable<bool> RedisConnection::settle() {
  std::shared_ptr<Blocked> last;
  {
    std::lock_guard l(facts_);
    last = last_blocked_;
  }
  if (!last) co_return true;
  if (!last->settled.is_cancelled()) (void)co_await last->settled.wait();
  // A line dropped before its settling ended left the socket it opened.
  (void)co_await take_fresh_console(*last);
  co_return true;
}

}  // namespace qv::driver::redis
