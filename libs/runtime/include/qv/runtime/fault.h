// Faults inside the program: the Bug exception family, the checked helpers
// that raise them, their classification for crash records, and the
// process-wide hook that every task boundary reports to.
//
// A broken invariant throws. Every task boundary (run_blocking, spawn, the
// dispatcher's per-call task) catches everything, calls report_fault() and
// answers the call with an error instead of letting the exception travel on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include "qv/runtime/messages.h"

namespace qv {
enum class PanicClass : std::uint8_t;  // qv/core/crash.h
}

namespace qv::rt {

// The class names written into crash records. Nothing of a fault's message
// ever travels with them.
namespace fault_class {
inline constexpr std::string_view index_out_of_bounds = "indexOutOfBounds";
inline constexpr std::string_view arithmetic_overflow = "arithmeticOverflow";
inline constexpr std::string_view slice_range = "sliceRange";
inline constexpr std::string_view option_unwrap = "optionUnwrap";
inline constexpr std::string_view borrow_conflict = "borrowConflict";
inline constexpr std::string_view capacity_overflow = "capacityOverflow";
inline constexpr std::string_view unclassified = "unclassified";
}  // namespace fault_class

// A broken invariant of our own code. Carries the place where it was raised.
class Bug : public std::logic_error {
 public:
  explicit Bug(const std::string& what, std::source_location where = std::source_location::current())
      : std::logic_error(what), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }
  // The crash-record class of this fault.
  virtual std::string_view fault_class() const noexcept { return fault_class::unclassified; }

 private:
  std::source_location where_;
};

// An index past the end of a sequence, from at().
class IndexOutOfBounds : public Bug {
 public:
  IndexOutOfBounds(std::size_t index, std::size_t length, std::source_location where = std::source_location::current());
  std::string_view fault_class() const noexcept override { return fault_class::index_out_of_bounds; }
};

// A range [start, end) that does not lie inside a sequence, from slice().
class SliceRange : public Bug {
 public:
  SliceRange(std::size_t start, std::size_t end, std::size_t length,
             std::source_location where = std::source_location::current());
  std::string_view fault_class() const noexcept override { return fault_class::slice_range; }
};

// An integer operation that overflowed, from the checked_* helpers.
class ArithmeticOverflow : public Bug {
 public:
  explicit ArithmeticOverflow(std::string_view operation, std::source_location where = std::source_location::current());
  std::string_view fault_class() const noexcept override { return fault_class::arithmetic_overflow; }
};

// An absent value (empty optional, null handle) taken as present.
class OptionUnwrap : public Bug {
 public:
  explicit OptionUnwrap(std::string_view what = qv::rt::msg::kAbsentValueTakenPresent,
                        std::source_location where = std::source_location::current());
  std::string_view fault_class() const noexcept override { return fault_class::option_unwrap; }
};

// A lock taken again by the thread that already holds it.
class BorrowConflict : public Bug {
 public:
  explicit BorrowConflict(std::string_view what = qv::rt::msg::kLockTakenAgainThread,
                          std::source_location where = std::source_location::current());
  std::string_view fault_class() const noexcept override { return fault_class::borrow_conflict; }
};

// A container asked to grow past the largest size it can have.
class CapacityOverflow : public Bug {
 public:
  explicit CapacityOverflow(std::string_view what = qv::rt::msg::kContainerAskedGrowPast,
                            std::source_location where = std::source_location::current());
  std::string_view fault_class() const noexcept override { return fault_class::capacity_overflow; }
};

// Maps a caught exception to its crash-record class. Our own Bug family
// answers its own class; standard exceptions map by type; everything else,
// including a null pointer, is "unclassified".
std::string_view classify_fault(std::exception_ptr e) noexcept;

// The crash-record enumeration for a class name, and back.
PanicClass to_panic_class(std::string_view fault_class) noexcept;
std::string_view to_text(PanicClass c) noexcept;

// What a task boundary knows about a fault.
struct FaultInfo {
  std::string_view fault_class;         // one of the fault_class names
  std::string message;                  // for the developer's eyes; never written to crash records
  std::optional<std::string> location;  // "file:line:column" when the fault carries its place
  std::string thread;                   // the thread's name: "main", "unnamed" or the name it was given
};

// Builds the description of a caught exception on the current thread.
FaultInfo describe_fault(std::exception_ptr e);

using FaultHook = std::function<void(const FaultInfo&)>;

// Installs the process-wide hook that receives every reported fault and
// answers the previous one. An empty hook restores the default, which writes
// the class, place and thread (never the message) to standard error.
FaultHook set_fault_hook(FaultHook hook);

// Describes the exception and hands it to the hook. Never throws: a hook that
// throws is ignored. Answers the class.
std::string_view report_fault(std::exception_ptr e) noexcept;

// "file:line:column" for a source place, cut as crash records cut it
// (qv::crash_location): a relative path stands as it is; an absolute one is
// cut to the file's name, or, inside a versioned package folder
// ("name-1.2.3"), to that folder's name, a slash and the file's name.
std::string format_location(std::string_view file, std::uint_least32_t line, std::uint_least32_t column);
std::string format_location(const std::source_location& where);

// Thread names, as crash records report them. set_thread_name() names the
// calling thread (the system name is cut to 15 bytes, ours is kept whole).
void set_thread_name(std::string_view name);
// "main" on the program's main thread, the given name if there is one,
// otherwise "unnamed".
std::string current_thread_name();

// ---- checked helpers -------------------------------------------------------

template <class T>
requires std::is_integral_v<T> T checked_add(T a, T b, std::source_location where = std::source_location::current()) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) throw ArithmeticOverflow("addition", where);
  return r;
}

template <class T>
requires std::is_integral_v<T> T checked_sub(T a, T b, std::source_location where = std::source_location::current()) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) throw ArithmeticOverflow("subtraction", where);
  return r;
}

template <class T>
requires std::is_integral_v<T> T checked_mul(T a, T b, std::source_location where = std::source_location::current()) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) throw ArithmeticOverflow("multiplication", where);
  return r;
}

// Converts between integer types, refusing values the target cannot hold.
template <class To, class From>
requires std::is_integral_v<To> && std::is_integral_v<From> To
checked_cast(From v, std::source_location where = std::source_location::current()) {
  if (!std::in_range<To>(v)) throw ArithmeticOverflow("conversion", where);
  return static_cast<To>(v);
}

// The element at `index`, or IndexOutOfBounds.
template <class Seq>
decltype(auto) at(Seq&& seq, std::size_t index, std::source_location where = std::source_location::current()) {
  if (index >= std::size(seq)) throw IndexOutOfBounds(index, std::size(seq), where);
  return std::forward<Seq>(seq)[index];
}

// The part [start, end) of a text, or SliceRange.
inline std::string_view slice(std::string_view s, std::size_t start, std::size_t end,
                              std::source_location where = std::source_location::current()) {
  if (start > end || end > s.size()) throw SliceRange(start, end, s.size(), where);
  return s.substr(start, end - start);
}

// The part [start, end) of a span, or SliceRange.
template <class T, std::size_t N>
std::span<T> slice(std::span<T, N> s, std::size_t start, std::size_t end,
                   std::source_location where = std::source_location::current()) {
  if (start > end || end > s.size()) throw SliceRange(start, end, s.size(), where);
  return s.subspan(start, end - start);
}

// The value of an optional, or OptionUnwrap.
template <class Opt>
decltype(auto) unwrap(Opt&& o, std::source_location where = std::source_location::current()) {
  if (!o.has_value()) throw OptionUnwrap(qv::rt::msg::kEmptyOptionalUnwrapped, where);
  return *std::forward<Opt>(o);
}

// A null-handle guard: the pointer (or handle) itself when it is set.
template <class P>
P&& not_null(P&& p, std::source_location where = std::source_location::current()) {
  if (!p) throw OptionUnwrap(qv::rt::msg::kNullHandleUsed, where);
  return std::forward<P>(p);
}

}  // namespace qv::rt
