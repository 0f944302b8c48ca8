// An allocator for the C libraries that carry secrets through memory of their
// own (curl's request lines and bodies, OpenSSL's TLS records): each block is
// overwritten over its whole allocation before it goes back, and a block that
// grows moves by a copy whose old place is overwritten first.
#pragma once

#include <cstddef>

namespace qv::secrets {

void* plain_malloc(std::size_t n) noexcept;
void wiping_free(void* p) noexcept;
void* wiping_realloc(void* p, std::size_t n) noexcept;

}  // namespace qv::secrets
