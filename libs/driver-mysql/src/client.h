// The asynchronous libmariadb layer: one client connection in non-blocking
// mode whose socket waits are Asio waits, so no runtime thread ever blocks on
// the network. Private to this library.
#pragma once

#include <mysql.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"
#include "qv/driver-mysql/mysql.h"

namespace qv::driver::mysql::client {

using Clock = std::chrono::steady_clock;
using Param = std::optional<std::string>;

template <class T>
using Io = boost::asio::awaitable<Result<T, ClientFailure>>;

// The failure libmariadb keeps on a connection or a statement.
ClientFailure failure_of(MYSQL* m);
ClientFailure failure_of(MYSQL_STMT* s);

// The rows of a text result, each value as optional text, and the columns.
struct TextRows {
  std::vector<ColumnFacts> columns;
  std::vector<CatalogRow> rows;
};

// The answer of a prepared statement: its values rendered by value_text with
// their column's class, and what the server reported.
struct StatementAnswer {
  std::vector<ColumnFacts> columns;
  std::vector<CatalogRow> rows;
  std::uint64_t affected = 0;
  std::uint64_t insert_id = 0;
};

ColumnFacts column_facts(const MYSQL_FIELD& f);

// A statement prepared once and executed again and again with other
// values, whose answer carries no rows (a load's full batch). Closed by
// Connection::close_kept; dropped with its connection otherwise.
struct KeptStatement {
  MYSQL_STMT* stmt = nullptr;
  // The bindings of the values being sent: the statement reads the lengths
  // and null marks through them while it writes its request.
  std::vector<MYSQL_BIND> binds;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
};

class Connection {
 public:
  // Takes a handle that mysql_init made and MYSQL_OPT_NONBLOCK set up.
  explicit Connection(MYSQL* m);
  // An abandoned connection is closed without a goodbye: the socket is shut
  // first, so nothing libmariadb does on the way out can wait on the network.
  // One with a call suspended half-way only has its socket closed: its
  // handle cannot be freed without resuming that call.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  MYSQL* raw() const { return m_; }
  // Whether a transaction is open, from the status flags of the server's last
  // answer: no round trip, and every server of the family sends them.
  bool in_transaction() const;
  // The same, or none when the flags cannot be read (no handle yet).
  std::optional<bool> transaction_open() const;
  // Whether the last call found the link to the server gone (the server
  // shut down, restarted or ended this session): the flags above are then
  // those of the last answer before it, and say nothing of the session now.
  bool link_lost() const;
  // An error answer carries no status flags, so after one the flags above are
  // those of the answer before it, while the error may have ended the
  // transaction (a deadlock rolls all of it back). Then a statement that
  // touches nothing brings the server's flags of now; otherwise nothing is sent.
  boost::asio::awaitable<void> refresh_status_after_error();
  // The flags of an open transaction are those of the last answer, however
  // old: a session the server ended since (a kill, a time-out) still reads as
  // open. Then a statement that touches nothing asks the server, and finds
  // the link gone or brings the flags of now; nothing is sent otherwise.
  boost::asio::awaitable<void> confirm_open_transaction();
  // Whether the session reads a backslash in a quoted text as an escape,
  // from the same status flags: NO_BACKSLASH_ESCAPES in its sql_mode clears
  // it, and the server reports every change of sql_mode in its next answer.
  bool reads_backslash_escapes() const;

  // Runs a non-blocking call to its end: `status` is what its _start call
  // answered, `cont` calls its _cont with the ready events and answers the
  // next status. False when `deadline` passed first (the call is then left
  // unfinished and the connection must be dropped).
  template <class Cont>
  boost::asio::awaitable<bool> drive(int status, Cont cont, std::optional<Clock::time_point> deadline = {}) {
    // Left set when the call is abandoned half-way (a deadline, or the
    // awaiting task destroyed): libmariadb then holds a suspended call that
    // nothing may resume or close.
    busy_ = true;
    while (status != 0) {
      auto ready = co_await wait(status, deadline);
      if (!ready) co_return false;
      status = cont(*ready);
    }
    busy_ = false;
    co_return true;
  }
  // A call was abandoned half-way: the connection cannot be used again.
  bool broken() const { return busy_; }

  // Connects and logs in; false answers with the failure, none on timeout.
  boost::asio::awaitable<std::optional<Result<void, ClientFailure>>> connect(const char* host, const char* user,
                                                                             const char* password, const char* db,
                                                                             unsigned port, unsigned long flags,
                                                                             Clock::time_point deadline);

  // Sends one text statement and waits for its first response.
  Io<void> send_query(std::string_view sql);
  // Reads and drops whatever the connection still answers: the rest of the
  // current result and every further result of a multi-statement text.
  // Answers the failure of a later statement of the text, which ends it.
  boost::asio::awaitable<std::optional<ClientFailure>> drain_results(MYSQL_RES* current);
  // Runs one text statement and holds every row of its first result.
  Io<TextRows> query_all(std::string_view sql);
  // Runs one text statement and drops its answer.
  Io<void> execute(std::string_view sql);
  // Whether the server runs only the first statement of a text (the
  // connection was made without multi-statements, or told so since).
  bool one_statement_per_text() const { return one_statement_per_text_; }
  // Tells the server to take one statement per text from now on.
  Io<void> take_one_statement_per_text();
  // Tells the server to take several statements per text again.
  Io<void> take_several_statements_per_text();
  // Whether the open transaction was begun before the session was made
  // read-only, and so may write; kept by keep_read_only.
  bool read_write_transaction_open() const { return read_write_transaction_open_; }
  void note_read_write_transaction_open(bool open) { read_write_transaction_open_ = open; }
  // Prepares, executes with the values and reads the whole answer.
  Io<StatementAnswer> run_prepared(std::string_view sql, const std::vector<Param>& values);
  // Prepares a statement to be executed with execute_kept.
  Io<KeptStatement> prepare_kept(std::string_view sql);
  // Sends the statement with the values, runs `meanwhile` while the server
  // works on it (the values are no longer needed then: they went out with
  // the request), and waits for its answer.
  template <class Meanwhile>
  Io<void> execute_kept(KeptStatement& k, const std::vector<Param>& values, Meanwhile meanwhile) {
    if (auto bound = bind_kept(k, values); !bound) co_return bound;
    int rc = 0;
    int status = mysql_stmt_execute_start(&rc, k.stmt);
    meanwhile();
    co_await drive(status, [&](int ready) { return mysql_stmt_execute_cont(&rc, k.stmt, ready); });
    if (rc != 0) co_return err(failure_of(k.stmt));
    co_return Result<void, ClientFailure>{};
  }
  boost::asio::awaitable<void> close_kept(KeptStatement& k);
  // Prepares and describes the result columns without executing.
  Io<std::vector<ColumnFacts>> describe(std::string_view sql);
  // The next row of an unbuffered result; none at its end (or on failure,
  // which failure_of then tells).
  boost::asio::awaitable<MYSQL_ROW> fetch_row(MYSQL_RES* res);
  // Sends the protocol's quit and closes the socket.
  boost::asio::awaitable<void> close_gracefully();

 private:
  // The ready events for a status; none when the deadline passed first.
  boost::asio::awaitable<std::optional<int>> wait(int status, std::optional<Clock::time_point> deadline);
  boost::asio::awaitable<void> close_statement(MYSQL_STMT* s);
  // A new statement prepared with `sql`, or the failure (the statement closed).
  Io<MYSQL_STMT*> prepare_statement(std::string_view sql);
  Result<void, ClientFailure> bind_kept(KeptStatement& k, const std::vector<Param>& values);

  MYSQL* m_;
  bool busy_ = false;
  bool one_statement_per_text_ = false;
  bool read_write_transaction_open_ = false;
  struct Waiter;
  std::unique_ptr<Waiter> waiter_;
};

}  // namespace qv::driver::mysql::client
