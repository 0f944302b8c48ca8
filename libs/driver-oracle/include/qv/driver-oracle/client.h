// The narrow face of the Oracle client library that the driver talks to:
// a process-wide context, connections in threaded mode, prepared statements
// with their type, fetching in arrays, native values (LOBs read whole),
// VARCHAR2 array binds executed without commit, commit, rollback, and a
// break asked from another thread. The program's implementation loads
// ODPI-C at run time (odpi_client.h); the tests script a fake.
//
// Every call blocks; the driver makes them only on the blocking pool, one at
// a time per connection, except break_execution, which is made while another
// call of the same connection runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/result.h"
#include "qv/secrets/secret_text.h"

namespace qv::driver::oracle {

// An error of the client library: an Oracle error (ORA-nnnnn, from the
// server or the client's network layer), one of the library's own layer
// (DPI-nnnn), or one of the binding around it, which carries no number.
struct ClientError {
  enum class Kind : std::uint8_t { Oracle, Dpi, Binding };
  Kind kind = Kind::Binding;
  std::int32_t code = 0;
  std::string message;
  std::uint32_t offset = 0;  // the parse offset; 0 when none

  static ClientError oracle(std::int32_t code, std::string message, std::uint32_t offset = 0) {
    return ClientError{Kind::Oracle, code, std::move(message), offset};
  }
  static ClientError dpi(std::int32_t code, std::string message) {
    return ClientError{Kind::Dpi, code, std::move(message), 0};
  }
  static ClientError binding(std::string message) { return ClientError{Kind::Binding, 0, std::move(message), 0}; }
};

template <class T>
using ClientResult = qv::Result<T, ClientError>;

// What the library reports a prepared statement to be.
enum class StatementType : std::uint8_t {
  Unknown,
  Select,
  Insert,
  Update,
  Delete,
  Merge,
  Create,
  Alter,
  Drop,
  Begin,
  Declare,
  Call,
  ExplainPlan,
  Commit,
  Rollback,
};

// The Oracle types of result columns.
enum class OracleType : std::uint8_t {
  // clang-format off
  Varchar2, NVarchar2, Char, NChar, Rowid, Raw, BinaryFloat, BinaryDouble, Number, Float, Date, Timestamp,
  TimestampTz, TimestampLtz, IntervalDs, IntervalYm, Clob, NClob, Blob, Bfile, RefCursor, Boolean, Object, Long,
  LongRaw, Json, Xml, Int64, Uint64,
  // clang-format on
};

struct ColumnInfo {
  std::string name;
  OracleType type = OracleType::Varchar2;
  std::uint32_t length = 0;       // characters of a character type, bytes of RAW
  std::int16_t precision = 0;     // NUMBER, FLOAT; the leading field precision of an interval
  std::int8_t scale = 0;          // NUMBER
  std::uint8_t fs_precision = 0;  // timestamps and DAY TO SECOND intervals
  std::string object_schema;      // an object type's schema and name
  std::string object_name;
};

// One value in the library's native form for its type.
struct Timestamp {
  std::int16_t year = 0;
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::int8_t tz_hours = 0, tz_minutes = 0;
};
struct IntervalDs {
  std::int32_t days = 0, hours = 0, minutes = 0, seconds = 0, nanos = 0;
};
struct IntervalYm {
  std::int32_t years = 0, months = 0;
};
struct Value {
  struct Null {};
  // Texts, NUMBER's decimal text, RAW bytes, ROWIDs and the whole content of a LOB.
  struct Bytes {
    std::string bytes;
  };
  std::variant<Null, Bytes, double, float, std::int64_t, std::uint64_t, bool, Timestamp, IntervalDs, IntervalYm> value;
  bool is_null() const { return std::holds_alternative<Null>(value); }
};

// One bind position of an array execution: VARCHAR2 elements of at most
// `width` characters, one per row; none binds NULL.
struct BindColumn {
  std::uint32_t width = 1;
  std::vector<std::optional<std::string>> values;
};

class Statement {
 public:
  // Releases the statement.
  virtual ~Statement() = default;
  virtual StatementType type() const = 0;
  virtual ClientResult<void> set_fetch_array_size(std::uint32_t rows) = 0;
  // Runs once without binds and without commit.
  virtual ClientResult<void> execute() = 0;
  // Runs once over `rows` rows of VARCHAR2 binds, by position, without commit.
  virtual ClientResult<void> execute_many(const std::vector<BindColumn>& binds, std::uint32_t rows) = 0;
  virtual ClientResult<std::uint64_t> row_count() = 0;
  virtual ClientResult<std::vector<ColumnInfo>> query_info() = 0;
  // The next row's values, or none at the end.
  virtual ClientResult<std::optional<std::vector<Value>>> fetch() = 0;
};

class Connection {
 public:
  // Closes the connection; an error of that close is ignored.
  virtual ~Connection() = default;
  virtual ClientResult<void> set_module(std::string_view module) = 0;
  virtual ClientResult<std::unique_ptr<Statement>> prepare(std::string_view sql) = 0;
  virtual ClientResult<void> commit() = 0;
  virtual ClientResult<void> rollback() = 0;
  // Ends a call running on another thread with ORA-01013.
  virtual ClientResult<void> break_execution() = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  // Makes sure the process-wide context exists; a failure is tried again next time.
  virtual ClientResult<void> ensure_context() = 0;
  // Connects in threaded mode with the library's defaults otherwise.
  virtual ClientResult<std::shared_ptr<Connection>> connect(std::string_view user,
                                                            const qv::secrets::SecretText& password,
                                                            std::string_view connect_string) = 0;
};

}  // namespace qv::driver::oracle
