#include "qv/core/number_text.h"

#include <charconv>
#include <string_view>
#include <system_error>

namespace qv {

namespace {

// The shortest digits come from the scientific form: the fixed form of
// to_chars keeps every digit of the integer part, which for a large double
// that is no whole decimal (1e23, 1e300) is the exact binary value, longer
// than the digits that read back as the same number.
template <class F>
std::string shortest_plain(F value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (r.ec != std::errc()) return "nan";
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  // Not-a-number and the infinities, which the callers word themselves.
  if (sci.find('e') == std::string_view::npos) return std::string(sci);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  // The digits before the point: the first digit stands at 10^exponent.
  long point = static_cast<long>(exponent) + 1;
  auto count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string shortest_plain_double(double value) { return shortest_plain(value); }

std::string shortest_plain_float(float value) { return shortest_plain(value); }

}  // namespace qv
