#include "qv/runtime/fault.h"

#include "qv/core/crash.h"
#include "qv/runtime/messages.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <variant>

namespace qv::rt {

using qv::PanicClass;

namespace {

std::string size_text(std::size_t v) { return std::to_string(v); }

}  // namespace

IndexOutOfBounds::IndexOutOfBounds(std::size_t index, std::size_t length, std::source_location where)
    : Bug("index out of bounds: the length is " + size_text(length) + " but the index is " + size_text(index), where) {}

SliceRange::SliceRange(std::size_t start, std::size_t end, std::size_t length, std::source_location where)
    : Bug(start > end ? "slice index starts at " + size_text(start) + " but ends at " + size_text(end)
                      : "range end index " + size_text(end) + " out of range for slice of length " + size_text(length),
          where) {}

ArithmeticOverflow::ArithmeticOverflow(std::string_view operation, std::source_location where)
    : Bug("attempt to compute with overflow: " + std::string(operation), where) {}

OptionUnwrap::OptionUnwrap(std::string_view what, std::source_location where) : Bug(std::string(what), where) {}

BorrowConflict::BorrowConflict(std::string_view what, std::source_location where) : Bug(std::string(what), where) {}

CapacityOverflow::CapacityOverflow(std::string_view what, std::source_location where) : Bug(std::string(what), where) {}

std::string_view to_text(PanicClass c) noexcept {
  switch (c) {
    case PanicClass::IndexOutOfBounds: return fault_class::index_out_of_bounds;
    case PanicClass::ArithmeticOverflow: return fault_class::arithmetic_overflow;
    case PanicClass::SliceRange: return fault_class::slice_range;
    case PanicClass::OptionUnwrap: return fault_class::option_unwrap;
    case PanicClass::BorrowConflict: return fault_class::borrow_conflict;
    case PanicClass::CapacityOverflow: return fault_class::capacity_overflow;
    case PanicClass::Unclassified: return fault_class::unclassified;
  }
  return fault_class::unclassified;
}

PanicClass to_panic_class(std::string_view fault_class) noexcept {
  for (auto c : {PanicClass::IndexOutOfBounds, PanicClass::ArithmeticOverflow, PanicClass::SliceRange,
                 PanicClass::OptionUnwrap, PanicClass::BorrowConflict, PanicClass::CapacityOverflow})
    if (to_text(c) == fault_class) return c;
  return PanicClass::Unclassified;
}

std::string_view classify_fault(std::exception_ptr e) noexcept {
  if (!e) return fault_class::unclassified;
  try {
    std::rethrow_exception(e);
  } catch (const Bug& b) {
    return b.fault_class();
  } catch (const std::exception& x) {
    // Standard exceptions are classified by type alone, as crash records do.
    return to_text(classify_panic(x));
  } catch (...) {
    return fault_class::unclassified;
  }
}

FaultInfo describe_fault(std::exception_ptr e) {
  FaultInfo info;
  info.fault_class = classify_fault(e);
  info.thread = current_thread_name();
  if (!e) {
    info.message = msg::kFaultWithoutException;
    return info;
  }
  try {
    std::rethrow_exception(e);
  } catch (const Bug& b) {
    info.message = b.what();
    info.location = format_location(b.where());
  } catch (const std::exception& x) {
    info.message = x.what();
  } catch (...) {
    info.message = msg::kFaultNotStandardException;
  }
  return info;
}

namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const FaultHook>& hook_slot() {
  static std::shared_ptr<const FaultHook> h;
  return h;
}

void default_hook(const FaultInfo& info) {
  // The message stays out: it may quote data.
  std::fprintf(stderr, "fault: %.*s at %s on thread %s\n", static_cast<int>(info.fault_class.size()),
               info.fault_class.data(), info.location ? info.location->c_str() : "an unknown place",
               info.thread.c_str());
}

}  // namespace

FaultHook set_fault_hook(FaultHook hook) {
  auto next = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  std::shared_ptr<const FaultHook> prev;
  {
    std::lock_guard l(hook_mutex());
    prev = std::exchange(hook_slot(), std::move(next));
  }
  return prev ? *prev : FaultHook{};
}

std::string_view report_fault(std::exception_ptr e) noexcept {
  std::string_view cls = classify_fault(e);
  try {
    FaultInfo info = describe_fault(e);
    std::shared_ptr<const FaultHook> hook;
    {
      std::lock_guard l(hook_mutex());
      hook = hook_slot();
    }
    if (hook) (*hook)(info);
    else default_hook(info);
  } catch (...) {
    // A failing hook must not turn one fault into two.
  }
  return cls;
}

// ---- locations -------------------------------------------------------------

std::string format_location(std::string_view file, std::uint_least32_t line, std::uint_least32_t column) {
  return crash_location(file, line, column);
}

std::string format_location(const std::source_location& where) {
  return format_location(where.file_name(), where.line(), where.column());
}

// ---- thread names ----------------------------------------------------------

namespace {
thread_local std::optional<std::string> t_name;

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }
}  // namespace

void set_thread_name(std::string_view name) {
  t_name = std::string(name);
  std::string sys(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), sys.c_str());
}

std::string current_thread_name() {
  if (on_main_thread()) return "main";
  if (t_name) return *t_name;
  char buf[32] = {};
  if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) == 0 && buf[0] != '\0') {
    // A thread nobody named carries the program's own name.
    std::string_view program(program_invocation_short_name);
    if (std::string_view(buf) != program.substr(0, 15)) return buf;
  }
  return "unnamed";
}

}  // namespace qv::rt
