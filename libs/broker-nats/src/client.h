// The cnats client of one connection and the few things every part of the
// back end asks of the client library: its words for a failure and a JSON
// request to the JetStream API. Kept to this library's sources.
#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::brokers::nats {

// The connection handle and, when the account has JetStream, its context.
// Shared by the connection and every feed loop; the last holder lets the
// client go.
struct NatsClient {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  NatsClient() = default;
  NatsClient(const NatsClient&) = delete;
  NatsClient& operator=(const NatsClient&) = delete;
  ~NatsClient();

  // Ends a subscription and frees it once the client's reading thread can no
  // longer touch it. That thread looks a message's subscription up, lets go
  // of the table's lock and only then locks the subscription, so freeing it
  // right after unsubscribing can leave the thread locking freed memory. A
  // flush answered means the thread has read past whatever it was handling
  // when the subscription left the table; without that answer the
  // subscription is kept until the connection is destroyed, which joins the
  // thread. Blocking.
  void end_subscription(natsSubscription* sub);

 private:
  std::mutex retired_lock_;
  std::vector<natsSubscription*> retired_;
};

// JetStream API requests that must not hold a close or the exit behind a
// silent server get this much time.
inline constexpr std::int64_t kShortWaitMs = 2000;
// Every other JetStream API request: the client's own default.
inline constexpr std::int64_t kApiWaitMs = 5000;

// The client's words for the kind of a failure.
std::string_view status_words(natsStatus status);
// The words, then ": " and the client's own text for the failure on this
// thread when it has one (read right after the failed call, on its thread).
std::string describe_failure(natsStatus status);

jsOptions api_options(std::int64_t wait_ms);

// A request to the JetStream API whose answer is JSON.
struct ApiReply {
  natsStatus status = NATS_OK;
  std::string body;  // NATS_OK only
};
ApiReply api_request(natsConnection* nc, const std::string& subject, const std::string& body, std::int64_t wait_ms);

// The error member of a JetStream API answer, when it has one.
struct ApiError {
  long code = 0;
  long error_code = 0;
  std::string description;
};
std::optional<ApiError> api_error_of(std::string_view json);

}  // namespace qv::brokers::nats
