// The RabbitMQ back end's rules apart from any client: how the client's
// failures are worded, how a path names a queue, how a message's timestamp
// and headers are carried, and which name a TLS certificate is checked
// against. Pure, so each rule is tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/object_path.h"
#include "qv/core/result.h"

namespace qv::brokers::rabbit {

inline constexpr std::uint16_t kAccessRefused = 403;
inline constexpr std::uint16_t kNotFound = 404;

// A failure met while opening a connection or its first channel: a refused
// certificate is not retriable and says so; anything else is the client's
// own text, retriable.
AppError describe_connect_error(std::string_view client_text);

// A failure met on a channel a get opened, read with the reply code of the
// server's last channel close, if any.
AppError describe_channel_error(std::optional<std::uint16_t> reply_code, std::string_view client_text);

// The queue a get path names: exactly one non-empty segment, that fits an
// AMQP short string.
Result<std::string, AppError> queue_of(const ObjectPath& path);

// The timestamp property (seconds) in milliseconds; none when it does not
// fit a signed 64-bit number of milliseconds.
std::optional<std::int64_t> timestamp_ms_of(std::uint64_t seconds);

// Header pairs sorted by name, comparing bytes (a prefix first); stable.
void sort_headers(std::vector<std::pair<std::string, std::string>>& headers);

// The name a TLS certificate is checked against, and the host dialled: the
// stored host without its leading "[" and trailing "]".
std::string tls_server_name(std::string_view host);

// The virtual host opened: "/" for an empty one, else exactly the text.
std::string virtual_host_of(std::string_view stored);

}  // namespace qv::brokers::rabbit
