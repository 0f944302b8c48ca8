// One AMQP 0-9-1 connection through the blocking client library, which reads
// and sends heartbeats only while it is called. Not thread-safe: every call
// runs on a blocking thread while the owner holds the connection's lock.
// The library's headers stay in the .cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/brokers/message.h"
#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/secrets/secret_text.h"

namespace qv::brokers::rabbit {

struct LinkTls {
  bool verify = false;  // check the chain and the host name
  std::string ca_file;  // when verifying
};

struct LinkSettings {
  std::string host;  // as dialled: without brackets
  std::uint16_t port = 0;
  std::string virtual_host;
  std::string username;
  secrets::SecretText password;  // wiped when released
  std::string connection_name;
  std::optional<LinkTls> tls;
  int heartbeat_secs = 60;
  std::chrono::seconds request_timeout{30};
};

struct LinkFailure {
  std::string text;  // the client's words
  bool timed_out = false;
};

class AmqpLink {
 public:
  // Connects, logs in and opens and closes one probe channel, all within the
  // deadline (the probe within the request time-out).
  static Result<std::unique_ptr<AmqpLink>, LinkFailure> open(const LinkSettings& settings,
                                                             std::chrono::steady_clock::time_point deadline);
  ~AmqpLink();
  AmqpLink(const AmqpLink&) = delete;
  AmqpLink& operator=(const AmqpLink&) = delete;

  // False once the server closed the connection or it was lost.
  bool is_open() const { return open_; }
  // Reads what waits on the socket without waiting (heartbeats, a server's
  // close) and sends a heartbeat when one is due.
  void service();
  // Takes one message off the queue (peek false) or looks at up to `count`
  // and puts them all back, within `byte_budget` bytes of bodies.
  Result<std::vector<BrokerMessage>, AppError> take(const std::string& queue, std::uint32_t count, bool peek,
                                                    std::size_t byte_budget);
  // connection.close, within the request time-out; errors are dropped.
  void close();

 private:
  struct Native;
  explicit AmqpLink(std::unique_ptr<Native> native);
  // Whether `queue` counts every delivery of a message, asked on a
  // connection of its own.
  Result<bool, AppError> counts_deliveries(const std::string& queue);
  // On a link of its own: whether the queue is deleted as its last consumer
  // goes (none: the server would not say).
  Result<std::optional<bool>, AppError> deleted_with_last_consumer(const std::string& queue);
  // How many consumers the queue has (a passive declaration).
  Result<std::uint32_t, AppError> consumer_count(const std::string& queue);
  LinkSettings settings_;
  std::unique_ptr<Native> native_;
  bool open_ = true;
  std::uint16_t last_channel_ = 0;
};

}  // namespace qv::brokers::rabbit
