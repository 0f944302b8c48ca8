// Overwriting memory that held a secret before it is let go: the frames a
// window sent a password in, the JSON read from them and the plain texts
// made of that JSON. (Secrets kept for longer live in the vault's own
// zeroing holders, qv/secrets/secret_text.h.)
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qv {

// Overwrites `n` bytes at `p` with zeros, in a way the optimiser may not drop.
void wipe_memory(void* p, std::size_t n) noexcept;

// Overwrites every byte the string holds, its spare capacity and the short
// text kept inside the object itself included, and leaves it empty.
void wipe_string(std::string& s) noexcept;

// An allocator whose every block is overwritten over its whole length before
// it goes back: for buffers that may hold a secret for a moment, so that a
// buffer that grows leaves no copy behind either.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_memory(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace qv
