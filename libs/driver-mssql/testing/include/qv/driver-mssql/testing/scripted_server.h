// A SQL Server stand-in for the driver's tests and the benchmark, on the TDS
// client's fake peer: it logs each connection in (unencrypted, or with the
// answer a test gives), records every login and statement, and answers each
// SQL batch by its exact text. A text nobody scripted is recorded as unknown
// and answered with an error, so a test can fail on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/tds/testing/fake_peer.h"

namespace qv::driver::mssql::testing {

using qv::tds::testing::Bytes;
using qv::tds::testing::DecodedLogin;
using qv::tds::testing::PeerConn;

// Writes the answer of one statement itself (and may read more, such as an
// Attention packet).
using Handler = std::function<void(PeerConn&, const std::string& text)>;

// An RPC request as the server saw it: sp_executesql's statement, its
// parameter declarations and its values as text (none for NULL).
struct RpcCall {
  std::string statement;
  std::string params;
  std::vector<std::optional<std::string>> values;
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();

  std::uint16_t port() const;

  // A fixed answer, or a handler, for one exact text.
  void on(std::string text, Bytes answer);
  void on(std::string text, Handler handler);
  // A handler for every text that starts with `prefix`.
  void on_prefix(std::string prefix, Handler handler);
  // The answer to the login, in place of LOGINACK and DONE.
  void login_answer(Bytes answer);

  std::vector<DecodedLogin> logins() const;
  std::vector<std::string> statements() const;
  std::vector<std::string> unknown() const;
  std::vector<RpcCall> rpc_calls() const;
  // Blocks until `n` connections have ended.
  void wait_connections(std::size_t n);

 private:
  struct State;
  void serve(PeerConn& p);
  std::shared_ptr<State> state_;
  std::unique_ptr<qv::tds::testing::FakePeer> peer_;
};

// Answers to script with.
namespace answer {
// DONE (final) with a row count.
Bytes done(std::uint64_t rows = 0);
// An ERROR token and a final DONE with the error bit.
Bytes error(std::uint32_t code, const std::string& message);
// One nvarchar column named `name` and one row per value.
Bytes texts(const std::string& name, const std::vector<std::optional<std::string>>& values);
// One int column and one row per value.
Bytes ints(const std::string& name, const std::vector<std::int32_t>& values);
// The Attention acknowledgement.
Bytes attention_ack();
// An nvarchar(max) column with one row holding `text` as a PLP value.
Bytes long_text(const std::string& name, const std::string& text);
}  // namespace answer

// A cell of an nvarchar column (in its 16-bit length form), NULL when none.
Bytes nvarchar_cell(const std::optional<std::string>& s);
// A PLP value of nvarchar(max) in chunks.
Bytes plp_nvarchar_cell(const std::string& s);
Bytes type_nvarchar_max();

}  // namespace qv::driver::mssql::testing
