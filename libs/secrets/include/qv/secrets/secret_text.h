// A zeroing holder for secret text: passwords, pass phrases, tokens, keys.
// Every byte of its buffer, spare capacity included, is overwritten before
// the memory goes back to the allocator, on every path.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace qv::secrets {

// Overwrites memory in a way the optimiser may not remove.
void wipe_bytes(void* p, std::size_t n) noexcept;

template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_bytes(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

// Secret text. Always heap-backed (no small-string buffer that would escape the
// wipe) and always followed by a NUL so that C interfaces can take c_str().
class SecretText {
 public:
  SecretText() { buf_.push_back('\0'); }
  explicit SecretText(std::string_view s) {
    buf_.reserve(s.size() + 1);
    buf_.assign(s.begin(), s.end());
    buf_.push_back('\0');
  }
  SecretText(const SecretText&) = default;
  SecretText& operator=(const SecretText&) = default;
  SecretText(SecretText&& o) noexcept : buf_(std::move(o.buf_)) {
    o.buf_.clear();
    o.buf_.push_back('\0');
  }
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      buf_ = std::move(o.buf_);
      o.buf_.clear();
      o.buf_.push_back('\0');
    }
    return *this;
  }
  ~SecretText() = default;  // the allocator wipes

  std::string_view view() const noexcept { return {buf_.data(), buf_.size() - 1}; }
  const char* c_str() const noexcept { return buf_.data(); }
  // The bytes, to be changed in place (their number stays).
  char* data() noexcept { return buf_.data(); }
  std::size_t size() const noexcept { return buf_.size() - 1; }
  bool empty() const noexcept { return size() == 0; }
  void append(char c) {
    buf_.back() = c;
    buf_.push_back('\0');
  }
  void append(std::string_view s) {
    buf_.pop_back();
    buf_.insert(buf_.end(), s.begin(), s.end());
    buf_.push_back('\0');
  }
  friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.view() == b.view(); }

 private:
  std::vector<char, ZeroingAllocator<char>> buf_;
};

// Fixed-size key material that wipes itself.
template <std::size_t N>
struct SecretBytes {
  unsigned char bytes[N] = {};
  SecretBytes() = default;
  SecretBytes(const SecretBytes& o) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = o.bytes[i];
  }
  SecretBytes& operator=(const SecretBytes& o) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = o.bytes[i];
    return *this;
  }
  ~SecretBytes() { wipe_bytes(bytes, N); }
};

}  // namespace qv::secrets
