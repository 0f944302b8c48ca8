// The error answered by store operations, and the two shapes the store makes
// of it: Internal (a SQLite, file-system or runner failure, with its text)
// and Connection (never retriable).
#pragma once

#include <string>
#include <string_view>

#include "qv/core/result.h"

namespace qv::store {

struct StoreError {
  enum class Kind { Internal, Connection };
  Kind kind = Kind::Internal;
  std::string message;
  bool retriable = false;

  friend bool operator==(const StoreError&, const StoreError&) = default;
};

inline StoreError internal_error(std::string message) {
  return StoreError{StoreError::Kind::Internal, std::move(message), false};
}
inline StoreError connection_error(std::string message) {
  return StoreError{StoreError::Kind::Connection, std::move(message), false};
}
inline bool is_internal(const StoreError& e) { return e.kind == StoreError::Kind::Internal; }
inline bool is_connection(const StoreError& e) { return e.kind == StoreError::Kind::Connection; }
inline const std::string& error_message(const StoreError& e) { return e.message; }

template <class T>
using StoreResult = Result<T, StoreError>;

}  // namespace qv::store
