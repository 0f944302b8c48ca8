// The TDS client: connection set-up over a connected socket, SQL batches,
// parameterised statements, result streams and the Attention signal. One task
// uses a client at a time; abandoning a request at any await leaves exactly
// the marks that make the connection refuse or resynchronise later.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/result.h"
#include "qv/tds/cell_view.h"
#include "qv/tds/config.h"
#include "qv/tds/error.h"
#include "qv/tds/tokens.h"

namespace qv::tds {

template <class T>
using Task = boost::asio::awaitable<Result<T, TdsError>>;

struct ResultColumn {
  std::string name;
  ResultColumnType column_type = ResultColumnType::Null;
};
using Columns = std::shared_ptr<const std::vector<ResultColumn>>;

struct ResultSetHeader {
  Columns columns;
  std::size_t result_index = 0;
};
struct ResultRow {
  std::vector<ColumnValue> cells;
  Columns columns;
  std::size_t result_index = 0;
};
using ResultItem = std::variant<ResultSetHeader, ResultRow>;

// Typed access to a row's cells, by column number or by column name (the
// first column of that name, compared exactly). A 32-bit integer is read from
// I32, or I16 widened; NULL is nothing.
std::optional<std::size_t> column_index(const ResultRow& row, std::string_view name);
Result<const ColumnValue*, TdsError> row_cell(const ResultRow& row, std::size_t index);
Result<std::optional<std::int32_t>, TdsError> row_i32(const ResultRow& row, std::size_t index);
Result<std::optional<std::string_view>, TdsError> row_text(const ResultRow& row, std::size_t index);

struct Connection;  // the connection state; lives inside the client

class TdsClient;

// The answer to one request. It borrows its client until dropped.
class ResultStream {
 public:
  ResultStream(ResultStream&&) noexcept;
  ResultStream& operator=(ResultStream&&) noexcept;
  ~ResultStream();

  // The next item, nothing at the end, or an error.
  Task<std::optional<ResultItem>> next();
  // The next row when it is already received whole and belongs to the
  // result set next() last announced, decoded into `cells` without a
  // suspension and without a ResultRow; false when next() has to be asked
  // (another token, bytes still to come, the end or an error).
  bool next_row_into(std::vector<ColumnValue>& cells);
  // The next row viewed where it lies (TokenDecoder::peek_row), under the
  // same conditions as next_row_into and besides only when it lies within
  // one packet's bytes and every column is of a form CellView holds; the
  // bytes it spans, or 0 with nothing consumed. The views stay valid until
  // take_row(), which consumes the row; nothing else may read the stream
  // between the two.
  std::size_t peek_row(std::vector<CellView>& cells);
  void take_row(std::size_t bytes);
  // The rows peek_row would view, one after another, each handed to `take`
  // (TokenDecoder::take_viewed_rows): at most `most`, consumed together;
  // answers how many were taken.
  std::size_t take_viewed_rows(std::vector<CellView>& cells, std::size_t most, RowTaker take, void* context);
  // Reads tokens until the first result set's header is next, or the end.
  Task<void> advance_to_metadata();
  // Every result set, each a list of rows.
  Task<std::vector<std::vector<ResultRow>>> collect_result_sets();
  Task<std::vector<ResultRow>> first_result_set();

 private:
  friend class TdsClient;
  struct State;
  explicit ResultStream(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

class TdsClient {
 public:
  TdsClient(TdsClient&&) noexcept;
  TdsClient& operator=(TdsClient&&) noexcept;
  ~TdsClient();

  // Runs the handshake over the connected socket, bounded by the config's
  // handshake time-out.
  static Task<TdsClient> connect(Config config, boost::asio::ip::tcp::socket socket);

  Task<ResultStream> send_sql_batch(std::string_view sql);
  // A parameterised statement through sp_executesql.
  Task<ResultStream> execute(std::string_view sql, std::vector<ColumnValue> args);

  // The Attention signal and the wait for its acknowledgement.
  Task<void> send_attention();
  Task<void> await_attention_done();
  // Cancels what is running: sends the Attention signal and reads up to its
  // acknowledgement, whether the abandoned reader stopped inside a token or not.
  Task<void> cancel();

  // The connection's state, for tests and the driver.
  bool answer_read() const;
  bool mid_token() const;
  bool write_in_progress() const;
  bool out_of_sync() const;
  std::uint32_t packet_size() const;
  std::uint8_t next_packet_id() const;
  std::uint32_t tds_version() const;

 private:
  explicit TdsClient(std::unique_ptr<Connection> c);
  std::unique_ptr<Connection> c_;
};

// The messages of requests, as they go into packets.
std::vector<std::uint8_t> sql_batch_message(std::string_view sql, std::uint64_t transaction);

}  // namespace qv::tds
