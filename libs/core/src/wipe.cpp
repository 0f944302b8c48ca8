#include "qv/core/wipe.h"

#include <string.h>

namespace qv {

void wipe_memory(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) ::explicit_bzero(p, n);
}

void wipe_string(std::string& s) noexcept {
  // Growing to the capacity allocates nothing and makes every byte of the
  // buffer (the inline one of a short text too) part of the text.
  s.resize(s.capacity());
  wipe_memory(s.data(), s.size());
  s.clear();
}

}  // namespace qv
