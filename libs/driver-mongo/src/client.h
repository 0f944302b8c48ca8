// The connection's client pool and the running of one command on it.
// libmongoc's calls block (a silent server holds one for the socket
// time-out), so each runs on a thread of its own and the coroutine awaits
// its reply; the runtime's threads and the blocking pool of the local store
// are never held by a server.
#pragma once

#include <mongoc/mongoc.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "command_document.h"
#include "qv/driver/driver.h"

namespace qv::driver::mongo {

// Runs `work` on a thread of its own that the process's exit waits for;
// made first when a pool is opened, so that it outlives what libmongoc uses.
void start_own_thread(std::function<void()> work);

// Owns the pool; the last holder lets it go on a thread of its own, since
// ending the pool joins its monitor threads, which a silent server can hold.
class ClientPool {
 public:
  // `keep` is let go after the pool (the file of trusted certificates the
  // pool's connections read).
  explicit ClientPool(mongoc_client_pool_t* pool, std::shared_ptr<void> keep = {})
      : pool_(pool), keep_(std::move(keep)) {}
  ~ClientPool();
  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;
  mongoc_client_pool_t* get() const { return pool_; }

 private:
  mongoc_client_pool_t* pool_;
  std::shared_ptr<void> keep_;
};

// What one command came back with: the reply (also on most failures, where
// the server answered one) and, on failure, libmongoc's error.
struct CommandOutcome {
  BsonPtr reply;
  std::optional<bson_error_t> error;
};

// Runs the command on the named database with a client of the pool, on the
// calling thread.
CommandOutcome run_command_here(const ClientPool& pool, const std::string& database, const bson_t* command);

// The same on a thread of its own. None when `stop` fired first; the
// command then runs on to its end unobserved.
boost::asio::awaitable<std::optional<CommandOutcome>> run_command(std::shared_ptr<const ClientPool> pool,
                                                                  std::string database, BsonPtr command,
                                                                  rt::CancelSignal stop = rt::CancelSignal::none());

// A command failure as the person reads it: the server's code, code name
// and message, or libmongoc's description of what went wrong.
AppError command_error(const CommandOutcome& outcome);
// A failure while opening: the client's own text, retriable by its kind.
AppError connection_error(const bson_error_t& error);
// Whether a failure while opening is worth trying again.
bool retriable_open_failure(std::uint32_t domain, std::uint32_t code, std::string_view message);

// Sends libmongoc's log to `sink` (once per process; later calls replace it).
using LogSink = std::function<void(int level, std::string_view domain, std::string_view message)>;
void set_log_sink(LogSink sink);
// A log line with any credentials of a connection address blotted out.
std::string without_credentials(std::string_view message);

}  // namespace qv::driver::mongo
