// The client's words for a failure, as they reach a person.
#pragma once

#include <string>
#include <string_view>

namespace qv::brokers::nats {

// The client's error text without the "(file.c:123): " places it puts in
// front of its messages.
std::string without_source_places(std::string_view text);

}  // namespace qv::brokers::nats
