// A scripted Flight SQL server for the tests, on gRPC++ like a real one:
// it listens on 127.0.0.1 (or [::1]) at a port of its own, plain or with
// TLS under a certificate it makes itself, answers the Handshake, the
// FlightInfo of each command it was given (found by the decoded command),
// the scripted IPC messages of each ticket (which may end, fail, or hold
// until the statement is cancelled), the transaction, cancel and
// session-options actions, and prepared statements of the scripted queries
// (CreatePreparedStatement with the rows' schema, the FlightInfo of the
// prepared query, ClosePreparedStatement), and records every call it saw.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest::flight {

// One IPC message as Flight carries it: its metadata and its body.
struct Message {
  std::string header;
  std::string body;
};
// The messages of an IPC stream, the end-of-stream marker left out.
std::vector<Message> split_ipc(std::string_view stream);
// The messages of one of this folder's fixtures.
std::vector<Message> fixture(const std::string& name);

struct Status {
  int code = 0;  // a gRPC status code
  std::string message;
};

struct Info {
  std::vector<std::optional<std::string>> tickets;  // none: an endpoint without a ticket
  std::optional<Status> failure;
};

struct Stream {
  std::vector<Message> messages;
  enum class End { Finish, Fail, Hold } end = End::Finish;
  // Fail: the status at the end. Hold: the status once a CancelFlightInfo came.
  Status failure{13, "the statement was stopped"};
};

struct Script {
  // The "authorization" the Handshake answers with, if any.
  std::optional<std::string> reply_authorization = std::string("Bearer tok-1");
  int handshake_replies = 1;
  std::optional<Status> handshake_failure;
  // Keys: "query:<text>" (and " tx=<id>" inside a transaction), "catalogs",
  // "schemas" (and ":<catalog>" when set), "tables" with "|c=<catalog>",
  // "|s=<schema>", "|t=<pattern>" for each field set and "|schema" when the
  // schemas are asked for.
  std::map<std::string, Info> infos;
  std::map<std::string, Stream> streams;  // by ticket
  std::string transaction_id = "tx-1";
  std::optional<Status> end_transaction_failure;
  // The GetSessionOptions result's body; none answers UNIMPLEMENTED.
  std::optional<std::string> session_options;
};

struct Call {
  std::string method;  // "Handshake", "GetFlightInfo", "DoGet", "DoAction"
  std::optional<std::string> authorization;
  // The command's key ("prepared:<handle>" for a prepared query), the
  // ticket, or the action's type (and for EndTransaction ":<id>:<action>",
  // for CreatePreparedStatement ":" and its query's key, for
  // ClosePreparedStatement ":<handle>").
  std::string detail;
};

class Server {
 public:
  enum class Tls { Off, On };
  explicit Server(Script script, Tls tls = Tls::Off, std::string host = "127.0.0.1");
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  // The PEM file of the server's self-signed certificate (TLS only).
  std::string ca_file() const;
  // The same certificate followed by a revocation list, signed by it, that
  // revokes the serial number given (the server's own is 7).
  std::string ca_file_with_crl(long revoked_serial) const;
  std::vector<Call> calls() const;
  // The FlightInfo each CancelFlightInfo carried, and the FlightInfo sent
  // for each GetFlightInfo, as bytes.
  std::vector<std::string> cancelled_infos() const;
  std::vector<std::string> sent_infos() const;
  // Waits until a DoGet of the ticket is holding.
  void wait_held(const std::string& ticket) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The GetSessionOptions result body of string options, and one whose named
// option is a list of strings (which the driver must skip).
std::string session_options_body(const std::map<std::string, std::string>& options);
std::string session_options_with_list(const std::string& name, const std::vector<std::string>& values);

}  // namespace qvtest::flight
