// The gRPC side of the driver behind plain types, so that only client.cpp
// sees gRPC's headers. Every call here blocks its thread: the driver runs
// them on the runtime's blocking pool. A call in flight can be cancelled
// from another thread through its CallGate, which is how an abandoned
// operation stops its call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/tunnel/tls.h"

namespace qv::driver::flightsql {

// A failed call: a gRPC status (code and message), or another failure with
// its own text.
struct CallFailure {
  std::optional<int> code;
  std::string text;
};

inline constexpr int kCancelled = 1;
inline constexpr int kDeadlineExceeded = 4;
inline constexpr int kPermissionDenied = 7;
inline constexpr int kUnavailable = 14;
inline constexpr int kUnauthenticated = 16;

// The status code of a failure; a failure that is no status is read for
// the names of the two login codes in its text.
std::optional<int> flight_status_code(const CallFailure& f);
inline const std::string& flight_failure_text(const CallFailure& f) { return f.text; }
// Cancelled for CANCELLED, a retriable Connection for UNAVAILABLE, else Query
// with the failure's text.
AppError flight_error(const CallFailure& f);

// Lets another thread cancel the call that is under way (and every later
// one once cancelled).
class CallGate {
 public:
  void cancel();
  bool cancelled() const;

 private:
  friend class CallScope;
  mutable std::mutex m_;
  void* context_ = nullptr;  // grpc::ClientContext* of the call in flight
  bool cancelled_ = false;
};

// Cancels the gate's call when the operation that awaits it is given up
// before the call returned (`done` not set).
struct CancelUnlessDone {
  std::shared_ptr<CallGate> gate;
  bool done = false;
  ~CancelUnlessDone() {
    if (!done) gate->cancel();
  }
};

enum class Security { Plain, OwnTls, SharedTrust };

struct ChannelSpec {
  std::string target;  // what gRPC dials: "dns:///host:port"
  Security security = Security::Plain;
  tls::TlsMode trust;       // SharedTrust: encrypt or verify
  std::string server_name;  // the certificate is checked against it (no brackets)
};

struct Channel;  // the gRPC channel and what its credentials keep alive

// Credentials and channel; an error only when TLS cannot be set up.
Result<std::shared_ptr<Channel>, AppError> make_channel(const ChannelSpec& spec);

enum class Reach { Ready, Failed, TimedOut };
// Connects, ending at READY, at the first TRANSIENT_FAILURE or at the deadline.
Reach wait_connected(Channel& channel, std::chrono::steady_clock::time_point deadline);

// The Handshake: one request (version 0, no payload) under the given Basic
// authorization; the token the server's reply gave, if any.
Result<std::optional<std::string>, CallFailure> handshake(Channel& channel, const std::string& authorization,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          CallGate* gate);

struct FlightInfoReply {
  std::string encoded;                              // the FlightInfo as the server sent it
  std::vector<std::optional<std::string>> tickets;  // per endpoint, in order
};

// One endpoint's stream: each message in the encapsulated IPC form.
class DataStream {
 public:
  virtual ~DataStream() = default;
  // The next message, none at the end.
  virtual Result<std::optional<std::string>, CallFailure> next() = 0;
};

// The calls of an open connection, all carrying its authorization.
class FlightClient {
 public:
  FlightClient(std::shared_ptr<Channel> channel, std::optional<std::string> token)
      : channel_(std::move(channel)), token_(std::move(token)) {}

  Result<FlightInfoReply, CallFailure> get_flight_info(const std::string& command, CallGate* gate) const;
  std::unique_ptr<DataStream> do_get(const std::string& ticket, std::shared_ptr<CallGate> gate) const;
  // The body of the action's first result (none when the stream ended
  // without one); the rest of the reply is not read.
  Result<std::optional<std::string>, CallFailure> first_result(const std::string& type, const std::string& body,
                                                               CallGate* gate) const;

  const std::shared_ptr<Channel>& channel() const noexcept { return channel_; }
  const std::optional<std::string>& token() const noexcept { return token_; }

 private:
  std::shared_ptr<Channel> channel_;
  std::optional<std::string> token_;
};

// The CancelFlightInfo body: CancelFlightInfoRequest { info = the FlightInfo }.
std::string cancel_flight_info_body(const std::string& encoded_info);

// Turns gRPC's tracing off for this process: its traces print the request
// metadata, passwords and tokens among them.
void silence_grpc_tracing();

}  // namespace qv::driver::flightsql
