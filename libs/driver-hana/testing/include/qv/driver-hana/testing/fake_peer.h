// A fake HANA server for tests: the wire format on 127.0.0.1 (a free port),
// in the clear or over TLS with a test certificate. It logs in with SCRAM
// against one configured user and password, choosing as a server does the
// first of its own methods that the client offers (SCRAMPBKDF2SHA256, then
// SCRAMSHA256, unless configured otherwise), and reads the client proof
// with the big-endian count the vendor's clients write. It gives each
// connection an id, answers statements from replies keyed by their exact
// text (rows over several fetches, counts, output parameters, two result
// sets, errors with code, state and position, a statement that blocks until
// cancelled, a statement answered by closing the connection; "select
// to_varchar(current_connection) from dummy" answers the connection's own
// id unless scripted; a scripted query followed by the
// page window the program appends, "\nlimit N offset M", answers the
// scripted rows in that window), serves LOBs in pieces, records
// batches with their commit flag, and keeps a cancel registry: "alter system
// cancel session 'N'" on any connection ends what connection N waits on with
// error 139.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/driver-hana/values.h"
#include "qv/driver-hana/wire.h"

namespace qv::hana::testing {

struct FakeColumn {
  TypeCode type = TypeCode::NVarChar;
  std::string name;
  std::int16_t fraction = 0;
  std::string schema, table;
};
using FakeRow = std::vector<Value>;

struct FakeRows {
  std::vector<FakeColumn> columns;
  std::size_t count = 0;
  std::function<FakeRow(std::size_t)> row;
  // A fetch that would hand out row `block_at` or later waits until the
  // connection is cancelled, then fails with error 139.
  std::optional<std::size_t> block_at;
};

struct FakeError {
  std::int32_t code = 0;
  std::string sql_state;
  std::int32_t position = 0;
  std::string text;
};

struct FakeReply {
  std::vector<FakeRows> result_sets;
  std::optional<std::vector<std::int32_t>> counts;
  std::optional<std::pair<std::vector<FakeColumn>, FakeRow>> output;
  std::optional<FakeError> error;
  bool blocks = false;    // waits until cancelled, then error 139
  bool hangs_up = false;  // closes the connection instead of answering, as a killed session's server does
};

struct BatchRecord {
  std::uint32_t connection = 0;
  std::string statement;
  std::vector<std::vector<std::optional<std::string>>> rows;
  bool auto_commit = false;
};

struct MessageRecord {
  std::uint32_t connection = 0;
  MessageType type = MessageType::ExecuteDirect;
  bool auto_commit = false;
  std::string statement;  // EXECUTEDIRECT and PREPARE
};

struct PeerOptions {
  std::string user = "alice";
  std::string password = "secret";
  // The login methods this server accepts, in its own order of preference.
  std::vector<std::string> methods = {"SCRAMPBKDF2SHA256", "SCRAMSHA256"};
  std::uint32_t pbkdf2_rounds = 15000;
  bool tls = false;
  std::string cert_pem, key_pem;
  // DBCONNECTINFO: this server's own database, and others with their port.
  std::string database = "HXE";
  std::map<std::string, std::uint16_t> tenants;
  // Answers the login with a proof that does not check.
  bool wrong_server_proof = false;
  // Rows of the first packet of a result; later packets carry the fetch size.
  std::size_t first_packet_rows = 32;
  // The execute of a batch (counted from 1 over the peer's life) to refuse.
  std::optional<std::size_t> refused_batch;
  std::size_t lob_piece = 10000;
};

class FakePeer {
 public:
  explicit FakePeer(PeerOptions options = {});
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const;
  void script(std::string statement, FakeReply reply);
  // A LOB whose content (UTF-8 for character LOBs) is served in pieces; the
  // value goes into a scripted row. `fail_at`: the READLOB asking for that
  // byte offset or later is refused.
  Lob add_lob(TypeCode type, std::string content, std::size_t first_piece, std::optional<std::size_t> fail_at = {});

  std::vector<MessageRecord> messages() const;
  std::vector<BatchRecord> batches() const;
  std::vector<std::pair<std::uint32_t, std::string>> applications() const;
  std::vector<std::int32_t> fetch_sizes() const;
  std::vector<std::vector<OptionValue>> connect_options() const;
  std::size_t closed_result_sets() const;
  std::size_t open_result_sets() const;
  std::size_t logins() const;
  // Per AUTHENTICATE: the methods the client offered, in its order, and the
  // one chosen (empty when none fitted).
  struct LoginOffer {
    std::vector<std::string> offered;
    std::string chosen;
  };
  std::vector<LoginOffer> login_offers() const;
  // Completes when a statement or fetch of connection `id` blocks.
  bool wait_blocked(std::uint32_t id) const;
  // Waits until `n` result sets have been closed by their clients.
  void wait_closed(std::size_t n) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::hana::testing
