#include "client.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "cells.h"
#include "qv/runtime/reply.h"

namespace qv::driver::mongo {

namespace {

// The threads libmongoc's blocking calls run on. They are not simply
// detached: the process's exit waits a little for them, so that none is
// still inside libmongoc (a pool joining its monitor threads, a command
// ending) while the process tears down what they use, which crashed the exit
// now and then. A command a server holds on to is not waited for past that.
class OwnThreads {
 public:
  static constexpr auto kExitWait = std::chrono::seconds(5);

  static OwnThreads& get() {
    static OwnThreads threads;
    return threads;
  }
  void start(std::function<void()> work) {
    auto done = std::make_shared<bool>(false);
    std::lock_guard<std::mutex> lock(m_);
    join_finished();
    running_.push_back(Running{std::thread([this, work = std::move(work), done]() mutable {
                                 work();
                                 work = nullptr;
                                 std::lock_guard<std::mutex> lock(m_);
                                 *done = true;
                                 ended_.notify_all();
                               }),
                               done});
  }
  ~OwnThreads() {
    std::unique_lock<std::mutex> lock(m_);
    // A thread may start another as it ends (a command's thread lets the
    // last hold on a pool go), so the wait is for the list to empty.
    ended_.wait_for(lock, kExitWait, [this] {
      join_finished();
      return running_.empty();
    });
    for (auto& r : running_) r.thread.detach();
    running_.clear();
  }

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<bool> done;  // under the lock
  };
  // Under the lock: the threads that have ended are joined, so the list
  // holds only those still at work.
  void join_finished() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (*it->done) {
        it->thread.join();
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex m_;
  std::condition_variable ended_;
  std::vector<Running> running_;
};

}  // namespace

void start_own_thread(std::function<void()> work) { OwnThreads::get().start(std::move(work)); }

ClientPool::~ClientPool() {
  mongoc_client_pool_t* p = pool_;
  if (!p) return;
  start_own_thread([p, keep = std::move(keep_)]() mutable {
    mongoc_client_pool_destroy(p);
    keep.reset();
  });
}

CommandOutcome run_command_here(const ClientPool& pool, const std::string& database, const bson_t* command) {
  CommandOutcome out;
  mongoc_client_t* client = mongoc_client_pool_pop(pool.get());
  bson_error_t error{};
  // bson_destroy of an uninitialised reply is not allowed: the call
  // initialises it on every path.
  bson_t reply;
  bool ok = mongoc_client_command_simple(client, database.c_str(), command, nullptr, &reply, &error);
  mongoc_client_pool_push(pool.get(), client);
  out.reply.reset(bson_copy(&reply));
  bson_destroy(&reply);
  if (!ok) out.error = error;
  return out;
}

boost::asio::awaitable<std::optional<CommandOutcome>> run_command(std::shared_ptr<const ClientPool> pool,
                                                                  std::string database, BsonPtr command,
                                                                  rt::CancelSignal stop) {
  auto [tx, rx] = rt::make_reply<CommandOutcome>();
  // The reply's sender is not copyable, and the thread's work is held as a
  // copyable function: the work's state sits behind a shared handle.
  auto work = std::make_shared<std::tuple<std::shared_ptr<const ClientPool>, std::string, BsonPtr, decltype(tx)>>(
      std::move(pool), std::move(database), std::move(command), std::move(tx));
  start_own_thread([work]() mutable {
    auto& [p, db, doc, sender] = *work;
    CommandOutcome out = run_command_here(*p, db, doc.get());
    // The pool's share goes before the answer does, so that a caller who
    // has seen it and closes the connection lets go of the last share.
    p.reset();
    sender.send(std::move(out));
    work.reset();
  });
  auto got = co_await rx.receive(std::move(stop));
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

namespace {

const char* domain_name(std::uint32_t domain) {
  switch (domain) {
    case MONGOC_ERROR_CLIENT: return "client error";
    case MONGOC_ERROR_STREAM: return "stream error";
    case MONGOC_ERROR_PROTOCOL: return "protocol error";
    case MONGOC_ERROR_CURSOR: return "cursor error";
    case MONGOC_ERROR_QUERY: return "query error";
    case MONGOC_ERROR_INSERT: return "insert error";
    case MONGOC_ERROR_SASL: return "authentication error";
    case MONGOC_ERROR_BSON: return "BSON error";
    case MONGOC_ERROR_NAMESPACE: return "namespace error";
    case MONGOC_ERROR_COMMAND: return "command error";
    case MONGOC_ERROR_COLLECTION: return "collection error";
    case MONGOC_ERROR_SCRAM: return "authentication error";
    case MONGOC_ERROR_SERVER_SELECTION: return "server selection error";
    case MONGOC_ERROR_WRITE_CONCERN: return "write concern error";
    case MONGOC_ERROR_SERVER: return "server error";
    case MONGOC_ERROR_TRANSACTION: return "transaction error";
    default: return "driver error";
  }
}

std::optional<std::string> string_field(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!doc || !bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
  std::uint32_t n = 0;
  const char* s = bson_iter_utf8(&it, &n);
  return std::string(s, n);
}

std::optional<std::int64_t> integer_field(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!doc || !bson_iter_init_find(&it, doc, key)) return std::nullopt;
  if (BSON_ITER_HOLDS_INT32(&it)) return bson_iter_int32(&it);
  if (BSON_ITER_HOLDS_INT64(&it)) return bson_iter_int64(&it);
  if (BSON_ITER_HOLDS_DOUBLE(&it)) return static_cast<std::int64_t>(bson_iter_double(&it));
  return std::nullopt;
}

bool reply_is_empty(const bson_t* reply) { return !reply || bson_count_keys(reply) == 0; }

bool names_refused_certificate(std::string_view message) {
  return message.find("invalid peer certificate") != std::string_view::npos ||
         message.find("certificate verify failed") != std::string_view::npos;
}

}  // namespace

AppError command_error(const CommandOutcome& outcome) {
  const bson_error_t& e = *outcome.error;
  const bson_t* reply = outcome.reply.get();
  // A refusal the server answered: its own code, code name and message.
  if (e.domain == MONGOC_ERROR_SERVER || e.domain == MONGOC_ERROR_QUERY || e.domain == MONGOC_ERROR_WRITE_CONCERN) {
    auto code = integer_field(reply, "code");
    auto errmsg = string_field(reply, "errmsg");
    if (code && errmsg) {
      std::string name = string_field(reply, "codeName").value_or("");
      return AppError::query(std::to_string(*code) + " (" + name + "): " + *errmsg);
    }
  }
  std::string labels = "[";
  bson_iter_t it, item;
  if (reply && bson_iter_init_find(&it, reply, "errorLabels") && BSON_ITER_HOLDS_ARRAY(&it) &&
      bson_iter_recurse(&it, &item)) {
    bool first = true;
    while (bson_iter_next(&item)) {
      if (!BSON_ITER_HOLDS_UTF8(&item)) continue;
      if (!first) labels += ", ";
      first = false;
      labels += bson_iter_utf8(&item, nullptr);
    }
  }
  labels += "]";
  std::string response = reply_is_empty(reply) ? "none" : one_line_document(reply);
  std::string text = std::string("Kind: ") + domain_name(e.domain) + ", labels: " + labels + ", source: " + e.message +
                     ", server response: " + response;
  // A socket closed or lost under the command, or no server left to send it
  // to, is the connection's failure, not the server's refusal: retriable,
  // as the client opens a new socket for the next command.
  if (e.domain == MONGOC_ERROR_STREAM || e.domain == MONGOC_ERROR_SERVER_SELECTION)
    return AppError::connection(std::move(text), true);
  return AppError::query(std::move(text));
}

bool retriable_open_failure(std::uint32_t domain, std::uint32_t code, std::string_view message) {
  if (domain == MONGOC_ERROR_CLIENT && code == MONGOC_ERROR_CLIENT_AUTHENTICATE) return false;
  if (domain == MONGOC_ERROR_SASL || domain == MONGOC_ERROR_SCRAM) return false;
  // Settings the client refused (a TLS file it cannot use, among them).
  if (domain == MONGOC_ERROR_COMMAND && code == MONGOC_ERROR_COMMAND_INVALID_ARG) return false;
  // libmongoc words a refused server certificate as OpenSSL does; trying
  // again meets the same certificate.
  if ((domain == MONGOC_ERROR_SERVER_SELECTION || domain == MONGOC_ERROR_STREAM) && names_refused_certificate(message))
    return false;
  return true;
}

AppError connection_error(const bson_error_t& error) {
  return AppError::connection(error.message, retriable_open_failure(error.domain, error.code, error.message));
}

std::string without_credentials(std::string_view message) {
  std::string out(message);
  // "scheme://user:password@host" -> "scheme://***@host"
  std::size_t from = 0;
  for (;;) {
    auto scheme = out.find("://", from);
    if (scheme == std::string::npos) break;
    std::size_t start = scheme + 3;
    std::size_t end = out.find_first_of("/ \t\n\"',", start);
    std::size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at >= start && (end == std::string::npos || at < end)) {
      out.replace(start, at - start, "***");
      from = start + 4;
    } else {
      from = start;
    }
  }
  return out;
}

namespace {

std::mutex g_sink_m;
LogSink g_sink;

void forward_log(mongoc_log_level_t level, const char* domain, const char* message, void*) {
  LogSink sink;
  {
    std::lock_guard l(g_sink_m);
    sink = g_sink;
  }
  // Trace lines carry wire bytes; they never leave the library.
  if (!sink || level == MONGOC_LOG_LEVEL_TRACE) return;
  sink(static_cast<int>(level), domain ? domain : "", without_credentials(message ? message : ""));
}

}  // namespace

void set_log_sink(LogSink sink) {
  {
    std::lock_guard l(g_sink_m);
    g_sink = std::move(sink);
  }
  mongoc_log_set_handler(forward_log, nullptr);
}

}  // namespace qv::driver::mongo
