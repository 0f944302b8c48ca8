// A MongoDB wire peer on loopback for the driver's tests and benchmark: the
// handshake (OP_QUERY isMaster with OP_REPLY, and OP_MSG hello) at wire
// version 13, then OP_MSG commands against a small in-memory server:
// collections, views and indexes, a cursor table for getMore, $collStats,
// scripted explain replies, $currentOp built from the connections it has
// seen, killOp, refusals with a code and code name, SCRAM-SHA-256 for one
// user, TLS with a test certificate, and a silent mode. It records every
// command it is sent with its "$db".
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

struct MongoPeerOptions {
  // Accepts connections and reads them, and never answers.
  bool silent = false;
  // A "setName" (a replica-set member) or a "msg" in the hello reply.
  std::optional<std::string> set_name;
  std::optional<std::string> msg;
  // When set, commands need SCRAM-SHA-256 authentication as this user.
  std::optional<std::pair<std::string, std::string>> user;
  // TLS with this certificate chain and key (PEM files).
  std::optional<std::pair<std::string, std::string>> tls_cert_key;
};

// One command the peer was sent.
struct MongoPeerCommand {
  std::string name;  // the first key
  std::string db;    // its "$db"
  std::shared_ptr<bson_t> doc;
  // A value of the command, if present.
  std::optional<bson_iter_t> field(const char* key) const;
};

class MongoPeer {
 public:
  explicit MongoPeer(MongoPeerOptions options = {});
  ~MongoPeer();
  MongoPeer(const MongoPeer&) = delete;
  MongoPeer& operator=(const MongoPeer&) = delete;

  int port() const;

  // A collection and its documents (each document given as Extended JSON or
  // as BSON); a view over a source; indexes of a collection.
  void add_collection(const std::string& db, const std::string& name, std::vector<std::shared_ptr<bson_t>> docs = {});
  void add_view(const std::string& db, const std::string& name, const std::string& on);
  void add_index(const std::string& db, const std::string& coll, const std::string& name, const std::string& key_json);
  // The reply to the next commands of that name: code, code name and message.
  void refuse(const std::string& command, int code, const std::string& code_name, const std::string& message);
  // The reply to explain commands (Extended JSON).
  void set_explain_reply(const std::string& json);
  // Documents added to $currentOp after those of the connections seen.
  void add_current_op(const std::string& json);
  // The $collStats storage statistics of a collection.
  void set_storage_stats(const std::string& db, const std::string& coll, const std::string& json);

  std::vector<MongoPeerCommand> commands() const;
  std::vector<MongoPeerCommand> commands_named(const std::string& name) const;
  int connections() const;

  // Extended JSON (or plain JSON) to BSON; aborts the test program on a bad text.
  static std::shared_ptr<bson_t> doc(const std::string& json);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::testing
