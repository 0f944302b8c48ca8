#include "qv/secrets/freed_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "qv/secrets/secret_text.h"

namespace qv::secrets {

void* plain_malloc(std::size_t n) noexcept { return std::malloc(n); }

void wiping_free(void* p) noexcept {
  if (!p) return;
  wipe_bytes(p, ::malloc_usable_size(p));
  std::free(p);
}

void* wiping_realloc(void* p, std::size_t n) noexcept {
  if (!p) return std::malloc(n);
  if (n == 0) {
    wiping_free(p);
    return nullptr;
  }
  const std::size_t had = ::malloc_usable_size(p);
  if (had >= n) return p;
  void* q = std::malloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, had);
  wiping_free(p);
  return q;
}

}  // namespace qv::secrets
