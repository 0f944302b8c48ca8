// The reader of the server's replies: bytes in, whole values out. It keeps
// its place between calls, so a reply that arrives in many reads is parsed
// once, and it holds no recursion, so no nesting depth exhausts the stack.
// Every length and count is checked before it is used: a count only reserves
// what the bytes at hand could hold, and a length that does not read, is
// negative (other than the null -1) or overflows is a protocol fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"
#include "qv/resp3/value.h"

namespace qv::resp3 {

class Reader {
 public:
  // Appends bytes read from the socket.
  void feed(std::string_view bytes);
  // The next whole value, none when more bytes are needed, or the fault's
  // words when the bytes cannot be a reply (the stream is then unusable).
  Result<std::optional<Value>, std::string> next();
  // Bytes fed but not yet taken into a value.
  std::size_t buffered() const { return buffer_.size() - pos_; }

 private:
  struct Frame {
    Value value;
    std::size_t remaining = 0;     // children still to come
    bool attribute_value = false;  // an attribute whose pairs are read, waiting for its value
  };
  // One value or container header at pos_; false when bytes are missing.
  Result<bool, std::string> step();
  void attach(Value v);
  void compact();

  std::string buffer_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::optional<Value> done_;
  bool failed_ = false;
};

// Reads exactly one whole value from `bytes`; a fault when the bytes hold
// less or more than one value. For fixtures and tests.
Result<Value, std::string> read_one(std::string_view bytes);

}  // namespace qv::resp3
