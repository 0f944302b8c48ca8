// What the program writes down about its own panics, one line of the crash
// file each, and how the list read back counts them. A record names nobody:
// the panic's message never travels, only its class.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/describe.h"

namespace qv {

enum class PanicClass : std::uint8_t {
  IndexOutOfBounds,
  ArithmeticOverflow,
  SliceRange,
  OptionUnwrap,
  BorrowConflict,
  CapacityOverflow,
  Unclassified,
};

struct CrashReport {
  std::string version;
  std::string os;
  std::string arch;
  std::optional<std::string> location;
  PanicClass class_ = PanicClass::Unclassified;
  std::string thread;
  std::uint64_t at = 0;
  std::string build;
  friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

struct CrashCount {
  CrashReport report;
  std::uint32_t count = 0;
  friend bool operator==(const CrashCount&, const CrashCount&) = default;
};

// The file name of the crash records in the log folder.
inline constexpr std::string_view kCrashFileName = "crashes.jsonl";

// The word a shipped build writes into `build`, and the one every other
// build writes, so that the two are never merged.
inline constexpr std::string_view kReleaseBuild = "release";
inline constexpr std::string_view kDevelopmentBuild = "development";

// Two records describe the same crash when version, build, class and
// location agree (two absent locations agree).
bool same_crash(const CrashReport& a, const CrashReport& b);

// One entry per distinct crash, in order of first appearance, keeping the
// first record and the count (which stops at 4294967295).
std::vector<CrashCount> count_crashes(const std::vector<CrashReport>& reports);

// The crash file read back: every line that reads as a record, in order;
// lines that do not are passed over.
std::vector<CrashReport> read_crash_lines(std::string_view file_text);

// One line of the crash file: the record's JSON and a line feed.
std::string crash_line(const CrashReport& r);

// "file:line:column" of a panic's place, with no folder that could name the
// account of whoever built the program: a relative path stays; an absolute
// one is cut to the file's name, or, inside a downloaded package (a folder
// named like "name-1.2.3"), to that folder's name, a slash and the file's name.
std::string crash_location(std::string_view file, std::uint32_t line, std::uint32_t column);

// Thrown by the program's own slicing helpers for a range outside its
// sequence; classified apart from a plain index past the end.
struct SliceRangeError : std::out_of_range {
  using std::out_of_range::out_of_range;
};

// The class of a caught exception, by its type alone (never its message):
// out_of_range -> indexOutOfBounds (sliceRange for SliceRangeError),
// overflow/underflow -> arithmeticOverflow, bad optional or variant access
// -> optionUnwrap, a lock taken again by its holder -> borrowConflict,
// length_error / bad_array_new_length / bad_alloc -> capacityOverflow.
PanicClass classify_panic(const std::exception& e);

}  // namespace qv

QV_ENUM(qv::PanicClass, "quorvantel_core::diag",
        "The shape of a panic's message, from a closed list of shapes built only of numbers and fixed text; "
        "anything else is `unclassified`, and not a byte of the message is kept.",
        QV_V(IndexOutOfBounds, "An index past the end of a sequence."),
        QV_V(ArithmeticOverflow, "An integer operation overflowed."),
        QV_V(SliceRange, "A range of a sequence that lies outside it."),
        QV_V(OptionUnwrap, "An absent optional value was taken as present."),
        QV_V(BorrowConflict, "A shared value was taken for change while it was in use, or the reverse."),
        QV_V(CapacityOverflow, "A container was asked to grow past the largest capacity it can have."),
        QV_V(Unclassified, "Everything else; its reason is lost, its place is kept."));
QV_RECORD_OPTS(qv::CrashReport, "quorvantel_core::diag",
          "What is written down when the program panics: one line of \"crashes.jsonl\". Names nobody.",
          qv::desc::opts().positional(),
          QV_F(version, "The program's version, as the application information reports it."),
          QV_F(os, "The operating system, as the application information reports it."),
          QV_F(arch, "The processor architecture, as the application information reports it."),
          QV_F(location, "Where the panic was raised, as \"file:line:column\", with no folder that could name "
                         "a person; null when the panic reports no place."),
          QV_FN(class_, "class", "The class of the panic's message, never the message."),
          QV_F(thread, "The panicking thread's name; \"main\" for the main thread, \"unnamed\" without one."),
          QV_F(at, "When it happened: Unix milliseconds as decimal text.", qv::desc::AsText),
          QV_F(build, "Which build the program is; the shipped program writes \"release\"."));
QV_RECORD(qv::CrashCount, "quorvantel_core::diag", "One distinct crash and how many times it happened.",
          QV_F(report, "The crash: the first record of it in the crash file."),
          QV_F(count, "How many records describe this crash; at least 1, stopping at 4294967295."));
