// The error answered by store operations: the program's AppError, of which
// the store makes two shapes, Internal (a SQLite, file-system or runner
// failure, with its text) and Connection (never retriable).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "qv/core/error.h"
#include "qv/core/result.h"

namespace qv::store {

using StoreError = AppError;

inline StoreError internal_error(std::string message) { return AppError::internal(std::move(message)); }
inline StoreError connection_error(std::string message) { return AppError::connection(std::move(message), false); }
inline bool is_internal(const StoreError& e) { return std::holds_alternative<AppError::Internal>(e.value); }
inline bool is_connection(const StoreError& e) { return std::holds_alternative<AppError::Connection>(e.value); }
// The message of an Internal or Connection error ("" for the other shapes).
inline std::string error_message(const StoreError& e) {
  if (auto* i = std::get_if<AppError::Internal>(&e.value)) return i->message;
  if (auto* c = std::get_if<AppError::Connection>(&e.value)) return c->message;
  return {};
}

template <class T>
using StoreResult = Result<T, StoreError>;

}  // namespace qv::store
