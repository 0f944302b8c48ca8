#include "qv/core/number_text.h"

#include <charconv>
#include <system_error>

namespace qv {

std::string shortest_plain_double(double value) {
  // The longest fixed form of a double is about 330 digits (DBL_MIN and
  // friends written out in full).
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return "nan";
  std::string out(buf, r.ptr);
  if (out == "-0") return "-0";
  return out;
}

std::string shortest_plain_float(float value) {
  char buf[100];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return "nan";
  return std::string(buf, r.ptr);
}

}  // namespace qv
