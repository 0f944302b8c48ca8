#include "client.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "messages.h"
#include "qv/broker-nats/client_words.h"

namespace qv::brokers::nats {

NatsClient::~NatsClient() {
  if (js) jsCtx_Destroy(js);
  if (nc) natsConnection_Destroy(nc);
  // The reading thread has been joined: nothing can reach these any more.
  for (natsSubscription* sub : retired_) natsSubscription_Destroy(sub);
}

void NatsClient::end_subscription(natsSubscription* sub) {
  if (!sub) return;
  (void)natsSubscription_Unsubscribe(sub);
  if (nc && natsConnection_FlushTimeout(nc, kShortWaitMs) == NATS_OK) {
    natsSubscription_Destroy(sub);
    return;
  }
  std::lock_guard lock(retired_lock_);
  retired_.push_back(sub);
}

std::string_view status_words(natsStatus status) {
  switch (status) {
    case NATS_ADDRESS_MISSING:
    case NATS_INVALID_ARG: return text::kParseServers;
    case NATS_TIMEOUT: return text::kTimedOut;
    case NATS_SSL_ERROR:
    case NATS_SECURE_CONNECTION_WANTED:
    case NATS_SECURE_CONNECTION_REQUIRED: return text::kTlsError;
    case NATS_IO_ERROR:
    case NATS_NO_SERVER:
    case NATS_STALE_CONNECTION:
    case NATS_CONNECTION_CLOSED:
    case NATS_CONNECTION_DISCONNECTED:
    case NATS_SYS_ERROR: return text::kIoError;
    default: return text::kError;
  }
}

std::string describe_failure(natsStatus status) {
  std::string words(status_words(status));
  natsStatus last = NATS_OK;
  const char* raw = nats_GetLastError(&last);
  std::string cause = raw ? without_source_places(raw) : std::string();
  if (cause.empty()) cause = natsStatus_GetText(status);
  return words + ": " + cause;
}

jsOptions api_options(std::int64_t wait_ms) {
  jsOptions o;
  jsOptions_Init(&o);
  o.Wait = wait_ms;
  return o;
}

ApiReply api_request(natsConnection* nc, const std::string& subject, const std::string& body, std::int64_t wait_ms) {
  natsMsg* reply = nullptr;
  ApiReply out;
  out.status = natsConnection_Request(&reply, nc, subject.c_str(), body.data(), static_cast<int>(body.size()), wait_ms);
  if (out.status == NATS_OK && reply) {
    out.body.assign(natsMsg_GetData(reply), static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
  }
  if (reply) natsMsg_Destroy(reply);
  return out;
}

std::optional<ApiError> api_error_of(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec || !v.is_object()) return ApiError{0, 0, "the answer was not JSON"};
  const auto* e = v.as_object().if_contains("error");
  if (!e || !e->is_object()) return std::nullopt;
  ApiError out;
  const auto& o = e->as_object();
  if (auto* c = o.if_contains("code"); c && c->is_int64()) out.code = static_cast<long>(c->as_int64());
  if (auto* c = o.if_contains("err_code"); c && c->is_int64()) out.error_code = static_cast<long>(c->as_int64());
  if (auto* d = o.if_contains("description"); d && d->is_string()) out.description = std::string(d->as_string());
  return out;
}

}  // namespace qv::brokers::nats
