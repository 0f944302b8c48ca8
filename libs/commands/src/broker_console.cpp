#include "qv/commands/broker_console.h"

#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "qv/commands/messages.h"

namespace qv::commands {

namespace {

namespace text = broker_text;
using brokers::FeedStart;

// Space, tab, line feed, form feed and carriage return; vertical tab is a
// character like any other.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_separator(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_separator(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal digits with one optional leading plus sign, within `limit`.
std::optional<std::uint64_t> unsigned_number(std::string_view s, std::uint64_t limit) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > limit) return std::nullopt;
  return v;
}

// A signed 32-bit decimal number that is not negative.
std::optional<std::int32_t> partition_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  const std::uint64_t max = std::numeric_limits<std::int32_t>::max();
  if (negative) {
    // A negative number in range is still refused; zero written "-0" is zero.
    if (v != 0) return std::nullopt;
    return 0;
  }
  if (v > max) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<FeedStart> start_of(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) {
    if (s == "live") return FeedStart{FeedStart::Live{}};
    if (s == "earliest") return FeedStart{FeedStart::Earliest{}};
    return std::nullopt;
  }
  std::string_view head = s.substr(0, colon), number = s.substr(colon + 1);
  if (head == "last") {
    if (auto n = unsigned_number(number, std::numeric_limits<std::uint32_t>::max()))
      return FeedStart{FeedStart::Last{static_cast<std::uint32_t>(*n)}};
    return std::nullopt;
  }
  if (head == "offset") {
    if (auto n = unsigned_number(number, std::numeric_limits<std::uint64_t>::max()))
      return FeedStart{FeedStart::Offset{*n}};
  }
  return std::nullopt;
}

Result<BrokerCommand, std::string> refuse(std::string_view why) { return err(std::string(why)); }

}  // namespace

Result<BrokerCommand, std::string> parse_broker_command(std::string_view line) {
  auto words = words_of(line);
  if (words.empty()) return refuse(text::kNoWords);
  const std::string_view verb = words.front();
  const bool tail = verb == "tail";
  if (!tail && verb != "get") return refuse(text::kUnknownVerb);

  std::optional<std::string_view> source;
  std::optional<std::int32_t> partition;
  std::optional<FeedStart> from;
  std::optional<std::uint32_t> count;
  bool peek = false;

  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w.size() < 2 || !w.starts_with("--")) {
      if (source) return refuse(text::kTwoSources);
      source = w;
      continue;
    }
    const bool known = tail ? (w == "--partition" || w == "--from") : (w == "--count" || w == "--peek");
    if (!known) return refuse(text::kUnknownOption);
    if (w == "--peek") {
      if (peek) return refuse(text::kGivenTwice);
      peek = true;
      continue;
    }
    const bool twice = (w == "--partition" && partition) || (w == "--from" && from) || (w == "--count" && count);
    if (twice) return refuse(text::kGivenTwice);
    if (i + 1 >= words.size()) return refuse(text::kNeedsValue);
    std::string_view value = words[++i];
    if (w == "--partition") {
      partition = partition_number(value);
      if (!partition) return refuse(text::kBadPartition);
    } else if (w == "--from") {
      from = start_of(value);
      if (!from) return refuse(text::kBadFrom);
    } else {
      auto n = unsigned_number(value, std::numeric_limits<std::uint32_t>::max());
      if (!n || *n < 1 || *n > 100) return refuse(text::kBadCount);
      count = static_cast<std::uint32_t>(*n);
    }
  }
  if (!source) return refuse(text::kNoSource);

  ObjectPath path{{std::string(*source)}};
  if (tail) {
    if (partition) path.value.push_back(std::to_string(*partition));
    return BrokerCommand{BrokerCommand::Tail{std::move(path), from.value_or(FeedStart{FeedStart::Live{}})}};
  }
  if (count && !peek) return refuse(text::kCountNeedsPeek);
  return BrokerCommand{BrokerCommand::Get{std::move(path), peek ? count.value_or(1) : 0}};
}

}  // namespace qv::commands
