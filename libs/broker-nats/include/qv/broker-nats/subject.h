// Which paths name a subject a feed can tail.
#pragma once

#include <optional>
#include <string>

#include "qv/core/error.h"
#include "qv/core/object_path.h"

namespace qv::brokers::nats {

// None when the path is one subject the server can take (wildcards pass);
// otherwise the refusal. Nothing is asked of the server to decide it.
std::optional<AppError> subject_refusal(const ObjectPath& path);

}  // namespace qv::brokers::nats
