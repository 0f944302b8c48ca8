// The error values of the runtime's waits and tasks.
#pragma once

#include <string_view>

namespace qv::rt {

// Why a wait ended without its value.
enum class WaitError {
  cancelled,  // the waiter's cancel signal fired or its Asio operation was cancelled
  closed,     // the other side is gone: a closed channel, a reply dropped unsent
};

std::string_view to_text(WaitError e) noexcept;

// Why a task answered no value.
struct TaskError {
  enum class Kind { cancelled, panicked };
  Kind kind;
  // For a panic: its crash-record class (see fault.h); empty otherwise.
  std::string_view fault_class{};

  static TaskError cancelled() noexcept { return {Kind::cancelled}; }
  static TaskError panicked(std::string_view cls) noexcept { return {Kind::panicked, cls}; }

  bool is_cancelled() const noexcept { return kind == Kind::cancelled; }
  bool is_panicked() const noexcept { return kind == Kind::panicked; }
  // "a background task was cancelled" or "a background task panicked".
  std::string_view text() const noexcept;

  friend bool operator==(const TaskError& a, const TaskError& b) noexcept { return a.kind == b.kind; }
};

inline constexpr std::string_view task_cancelled_text = "a background task was cancelled";
inline constexpr std::string_view task_panicked_text = "a background task panicked";

}  // namespace qv::rt
