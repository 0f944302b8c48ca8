#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "qv/core/crash.h"
#include "qv/runtime/fault.h"
#include "support.h"

namespace qv::rt {
namespace {

std::exception_ptr thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

struct ClassCase {
  const char* name;
  std::function<void()> raise;
  std::string_view expected;
};

TEST(RuntimeFault, ClassifiesEveryKindOfFault) {
  const std::vector<ClassCase> cases = {
      {"vector at",
       [] {
         (void)std::vector<int>{1, 2}.at(5);
       },
       "indexOutOfBounds"},
      {"string substr", [] { (void)std::string("ab").substr(9); }, "indexOutOfBounds"},
      {"our at",
       [] {
         std::array<int, 2> a{};
         (void)at(a, 2);
       },
       "indexOutOfBounds"},
      {"our slice", [] { (void)slice("abc", 1, 4); }, "sliceRange"},
      {"slice reversed", [] { (void)slice("abc", 2, 1); }, "sliceRange"},
      {"checked add", [] { (void)checked_add(std::numeric_limits<int>::max(), 1); }, "arithmeticOverflow"},
      {"checked sub", [] { (void)checked_sub<std::uint32_t>(0u, 1u); }, "arithmeticOverflow"},
      {"checked mul", [] { (void)checked_mul<std::int64_t>(INT64_MAX / 2, 3); }, "arithmeticOverflow"},
      {"checked cast", [] { (void)checked_cast<std::uint8_t>(300); }, "arithmeticOverflow"},
      {"checked cast negative", [] { (void)checked_cast<unsigned>(-1); }, "arithmeticOverflow"},
      {"bad optional", [] { (void)std::optional<int>{}.value(); }, "optionUnwrap"},
      {"bad variant", [] { (void)std::get<int>(std::variant<int, double>{1.0}); }, "optionUnwrap"},
      {"our unwrap", [] { (void)unwrap(std::optional<int>{}); }, "optionUnwrap"},
      {"null handle",
       [] {
         int* p = nullptr;
         (void)not_null(p);
       },
       "optionUnwrap"},
      {"borrow", [] { throw BorrowConflict(); }, "borrowConflict"},
      {"std lock twice",
       [] {
         std::mutex m;
         std::unique_lock l(m);
         l.lock();
       },
       "borrowConflict"},
      {"length error",
       [] {
         std::vector<int> v;
         v.reserve(v.max_size() + 1);
       },
       "capacityOverflow"},
      {"bad alloc", [] { throw std::bad_alloc(); }, "capacityOverflow"},
      {"bad array new length", [] { throw std::bad_array_new_length(); }, "capacityOverflow"},
      {"capacity", [] { throw CapacityOverflow(); }, "capacityOverflow"},
      {"plain bug", [] { throw Bug("an invariant broke"); }, "unclassified"},
      {"logic error", [] { throw std::logic_error("x"); }, "unclassified"},
      {"runtime error", [] { throw std::runtime_error("x"); }, "unclassified"},
      {"other system error", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); },
       "unclassified"},
      {"not an exception", [] { throw 42; }, "unclassified"},
  };
  for (const auto& c : cases) {
    auto e = thrown(c.raise);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(classify_fault(e), c.expected) << c.name;
  }
  EXPECT_EQ(classify_fault(nullptr), "unclassified");
}

TEST(RuntimeFault, ClassNamesMatchTheCrashRecordEnumeration) {
  for (auto name : {fault_class::index_out_of_bounds, fault_class::arithmetic_overflow, fault_class::slice_range,
                    fault_class::option_unwrap, fault_class::borrow_conflict, fault_class::capacity_overflow,
                    fault_class::unclassified})
    EXPECT_EQ(to_text(to_panic_class(name)), name);
  EXPECT_EQ(to_panic_class("somethingElse"), PanicClass::Unclassified);
  // The standard overflow exceptions count as arithmetic overflow too.
  EXPECT_EQ(classify_fault(std::make_exception_ptr(std::overflow_error("x"))), "arithmeticOverflow");
}

TEST(RuntimeFault, CheckedHelpersPassGoodValuesThrough) {
  EXPECT_EQ(checked_add(2, 3), 5);
  EXPECT_EQ(checked_sub<std::uint64_t>(5, 5), 0u);
  EXPECT_EQ(checked_mul<std::int64_t>(-4, 5), -20);
  EXPECT_EQ(checked_cast<std::uint8_t>(255), 255);
  EXPECT_EQ(slice("abcdef", 2, 4), "cd");
  EXPECT_EQ(slice("abc", 3, 3), "");
  std::vector<int> v{1, 2, 3};
  EXPECT_EQ(slice(std::span<int>(v), 1, 3).size(), 2u);
  at(v, 1) = 7;
  EXPECT_EQ(v[1], 7);
  EXPECT_EQ(unwrap(std::optional<int>(4)), 4);
}

TEST(RuntimeFault, DescribesBugsWithTheirPlaceButOthersWithout) {
  auto bug = thrown([] { throw OptionUnwrap("the connection has gone"); });
  FaultInfo info = describe_fault(bug);
  EXPECT_EQ(info.fault_class, "optionUnwrap");
  EXPECT_EQ(info.message, "the connection has gone");
  ASSERT_TRUE(info.location);
  // The build maps the source folder away, so the place is relative.
  EXPECT_TRUE(info.location->starts_with("libs/runtime/tests/fault_test.cpp:")) << *info.location;
  EXPECT_EQ(info.thread, "main");

  // A checked helper reports the caller's line, not its own.
  auto overflow = thrown([] { (void)checked_add<std::uint8_t>(200, 100); });
  FaultInfo o = describe_fault(overflow);
  ASSERT_TRUE(o.location);
  EXPECT_TRUE(o.location->starts_with("libs/runtime/tests/fault_test.cpp:")) << *o.location;

  FaultInfo plain = describe_fault(thrown([] { throw std::runtime_error("quoted data"); }));
  EXPECT_EQ(plain.fault_class, "unclassified");
  EXPECT_FALSE(plain.location);
}

TEST(RuntimeFault, LocationsKeepNoFolderOfTheBuilder) {
  struct Case {
    std::string_view file;
    std::string expected;
  } cases[] = {
      {"libs/core/src/json.cpp", "libs/core/src/json.cpp:12:5"},
      {"/home/someone/work/libs/core/src/json.cpp", "json.cpp:12:5"},
      {"/home/someone/.cargo/registry/src/index/serde_json-1.0.108/src/de.rs", "serde_json-1.0.108/de.rs:12:5"},
      {"/usr/include/boost-1.81.0/boost/asio/impl/post.hpp", "boost-1.81.0/post.hpp:12:5"},
      {"/srv/tool-1.x/y.cpp", "y.cpp:12:5"},
      {"/x.cpp", "x.cpp:12:5"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_location(c.file, 12, 5), c.expected) << c.file;
}

TEST(RuntimeFault, HookReceivesReportsAndThrowingHooksAreContained) {
  {
    test::FaultRecorder rec;
    EXPECT_EQ(report_fault(thrown([] { throw SliceRange(1, 9, 3); })), "sliceRange");
    ASSERT_EQ(rec.faults().size(), 1u);
    EXPECT_EQ(rec.faults()[0].fault_class, "sliceRange");
  }
  auto prev = set_fault_hook([](const FaultInfo&) { throw std::runtime_error("hook broke"); });
  EXPECT_NO_THROW(EXPECT_EQ(report_fault(thrown([] { throw 1; })), "unclassified"));
  set_fault_hook(prev);
}

TEST(RuntimeFault, ThreadNames) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string named, unnamed;
  std::thread([&] {
    set_thread_name("a-rather-long-thread-name");
    named = current_thread_name();
  }).join();
  std::thread([&] { unnamed = current_thread_name(); }).join();
  EXPECT_EQ(named, "a-rather-long-thread-name");
  EXPECT_EQ(unnamed, "unnamed");
}

}  // namespace
}  // namespace qv::rt
