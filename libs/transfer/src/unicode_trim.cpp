#include "qv/transfer/unicode_trim.h"

#include "qv/core/text_util.h"

namespace qv::transfer {

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!text::is_white_space(text::next_scalar(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    if (!text::is_white_space(text::next_scalar(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace qv::transfer
