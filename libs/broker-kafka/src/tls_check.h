// Before the Kafka client is built over TLS, one handshake of our own with
// the first endpoint that accepts TCP: the client library would only retry a
// refused certificate for ever, while this check answers it in words.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "qv/core/broker.h"
#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/tunnel/tls.h"

namespace qv::broker_kafka {

// Passes when a handshake succeeds, or when no endpoint accepts TCP (the
// client then reports what it meets). The deadline's sentence when time
// runs out first.
Result<void, AppError> check_tls_handshake(const std::vector<Endpoint>& endpoints, const tls::TlsClientConfig& config,
                                           std::chrono::steady_clock::time_point deadline);

// A failed handshake in words: the OpenSSL error found on it, if any, else
// the I/O error's own description.
AppError describe_kafka_tls_failure(const std::optional<tls::TlsError>& tls_error, const std::string& io_words);

}  // namespace qv::broker_kafka
