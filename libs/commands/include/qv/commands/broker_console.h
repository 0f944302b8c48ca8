// The broker console's one-line commands, read without touching anything:
// "tail" opens a feed on a source, "get" takes one message off a queue or,
// with --peek, looks at some and puts them back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "qv/brokers/feed.h"
#include "qv/core/object_path.h"
#include "qv/core/result.h"

namespace qv::commands {

struct BrokerCommand {
  struct Tail {
    // The source, then the partition as canonical decimal text when given.
    ObjectPath path;
    brokers::FeedStart start;
    friend bool operator==(const Tail&, const Tail&) = default;
  };
  struct Get {
    ObjectPath path;
    // 0 takes one message off the source; 1 to 100 peeks at up to that many.
    std::uint32_t count = 0;
    friend bool operator==(const Get&, const Get&) = default;
  };
  std::variant<Tail, Get> value;
  friend bool operator==(const BrokerCommand&, const BrokerCommand&) = default;
};

// The command the line says, or the one sentence that refuses it (the first
// fault met from left to right).
Result<BrokerCommand, std::string> parse_broker_command(std::string_view line);

}  // namespace qv::commands
