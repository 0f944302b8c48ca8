#include "qv/core/crash.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <variant>

#include "qv/core/json.h"
#include "qv/core/probe.h"

namespace qv {

bool same_crash(const CrashReport& a, const CrashReport& b) {
  return a.version == b.version && a.build == b.build && a.class_ == b.class_ && a.location == b.location;
}

std::vector<CrashCount> count_crashes(const std::vector<CrashReport>& reports) {
  std::vector<CrashCount> out;
  for (const auto& r : reports) {
    bool merged = false;
    for (auto& c : out) {
      if (!same_crash(c.report, r)) continue;
      if (c.count < std::numeric_limits<std::uint32_t>::max()) ++c.count;
      merged = true;
      break;
    }
    if (!merged) out.push_back(CrashCount{r, 1});
  }
  return out;
}

std::vector<CrashReport> read_crash_lines(std::string_view file_text) {
  std::vector<CrashReport> out;
  while (!file_text.empty()) {
    auto nl = file_text.find('\n');
    std::string_view line = file_text.substr(0, nl);
    file_text = nl == std::string_view::npos ? std::string_view{} : file_text.substr(nl + 1);
    if (auto r = from_json_text<CrashReport>(line)) out.push_back(std::move(*r));
  }
  return out;
}

std::string crash_line(const CrashReport& r) { return to_json_text(r) + "\n"; }

namespace {

// A folder named like a downloaded package: a name, a hyphen, and a version
// number of digits and dots ("serde-1.0.210").
bool is_package_folder(std::string_view name) {
  auto dash = name.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= name.size()) return false;
  std::string_view version = name.substr(dash + 1);
  if (version.front() < '0' || version.front() > '9') return false;
  for (char c : version)
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  return true;
}

}  // namespace

std::string crash_location(std::string_view file, std::uint32_t line, std::uint32_t column) {
  std::string_view shown = file;
  bool absolute = !file.empty() && (file.front() == '/' || file.front() == '\\' ||
                                    (file.size() > 2 && file[1] == ':' && (file[2] == '/' || file[2] == '\\')));
  if (absolute) {
    auto sep = file.find_last_of("/\\");
    std::string_view name = file.substr(sep + 1);
    shown = name;
    // The nearest enclosing package folder, if any, stays in front of it.
    std::string_view rest = file.substr(0, sep);
    while (!rest.empty()) {
      auto s = rest.find_last_of("/\\");
      std::string_view folder = s == std::string_view::npos ? rest : rest.substr(s + 1);
      if (is_package_folder(folder)) {
        return std::string(folder) + "/" + std::string(name) + ":" + std::to_string(line) + ":" +
               std::to_string(column);
      }
      if (s == std::string_view::npos) break;
      rest = rest.substr(0, s);
    }
  }
  return std::string(shown) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

PanicClass classify_panic(const std::exception& e) {
  if (dynamic_cast<const SliceRangeError*>(&e)) return PanicClass::SliceRange;
  if (dynamic_cast<const std::out_of_range*>(&e)) return PanicClass::IndexOutOfBounds;
  if (dynamic_cast<const std::overflow_error*>(&e) || dynamic_cast<const std::underflow_error*>(&e))
    return PanicClass::ArithmeticOverflow;
  if (dynamic_cast<const std::bad_optional_access*>(&e) || dynamic_cast<const std::bad_variant_access*>(&e))
    return PanicClass::OptionUnwrap;
  if (auto* se = dynamic_cast<const std::system_error*>(&e);
      se && se->code() == std::errc::resource_deadlock_would_occur)
    return PanicClass::BorrowConflict;
  if (dynamic_cast<const std::length_error*>(&e) || dynamic_cast<const std::bad_alloc*>(&e))
    return PanicClass::CapacityOverflow;  // bad_array_new_length is a bad_alloc
  return PanicClass::Unclassified;
}

namespace {

// qv-core crash-count: crash records on standard input, one a line; prints
// the counted list as the interface receives it.
const bool probe_registered =
    probe::add("crash-count", "read crash-file lines on stdin, print the counted crashes as JSON",
               [](const std::vector<std::string>&) {
                 std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
                 std::fputs(write_json_pretty(to_json(count_crashes(read_crash_lines(in)))).c_str(), stdout);
                 return 0;
               });

}  // namespace
}  // namespace qv
