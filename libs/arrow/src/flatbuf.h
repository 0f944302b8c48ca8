// A bounds-checked reader of FlatBuffers tables, for the Arrow IPC
// metadata: every offset is checked against the buffer before it is
// followed, so a hostile message can only make a read fail, never step
// outside the bytes it came in. Private to this library.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace qv::arrow::fb {

class Buffer {
 public:
  explicit Buffer(std::string_view bytes) : b_(bytes) {}

  bool fits(std::uint64_t at, std::uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }

  template <class T>
  std::optional<T> scalar(std::uint64_t at) const {
    if (!fits(at, sizeof(T))) return std::nullopt;
    T v;
    std::memcpy(&v, b_.data() + at, sizeof(T));
    return v;
  }
  std::string_view bytes(std::uint64_t at, std::uint64_t n) const { return b_.substr(at, n); }
  std::size_t size() const { return b_.size(); }

 private:
  std::string_view b_;
};

// A table: its position and its vtable's. Absent fields read as their
// defaults; a field whose offset points outside the buffer is a failure.
class Table {
 public:
  Table() = default;
  Table(const Buffer* b, std::uint64_t at, std::uint64_t vtable, std::uint16_t vsize)
      : b_(b), at_(at), vt_(vtable), vsize_(vsize) {}

  // The table the 32-bit offset at `at` points to.
  static std::optional<Table> at(const Buffer& b, std::uint64_t at) {
    auto soff = b.scalar<std::int32_t>(at);
    if (!soff) return std::nullopt;
    std::int64_t vt = static_cast<std::int64_t>(at) - *soff;
    if (vt < 0) return std::nullopt;
    auto vsize = b.scalar<std::uint16_t>(static_cast<std::uint64_t>(vt));
    if (!vsize || *vsize < 4 || (*vsize & 1) || !b.fits(static_cast<std::uint64_t>(vt), *vsize)) return std::nullopt;
    return Table(&b, at, static_cast<std::uint64_t>(vt), *vsize);
  }
  static std::optional<Table> root(const Buffer& b) {
    auto off = b.scalar<std::uint32_t>(0);
    if (!off) return std::nullopt;
    return at(b, *off);
  }

  // The field's position in the buffer, or 0 when it is absent.
  std::uint64_t field(int index) const {
    std::uint64_t slot = 4 + 2 * static_cast<std::uint64_t>(index);
    if (slot + 2 > vsize_) return 0;
    auto off = b_->scalar<std::uint16_t>(vt_ + slot);
    return off && *off ? at_ + *off : 0;
  }
  template <class T>
  std::optional<T> get(int index, T fallback) const {
    std::uint64_t p = field(index);
    if (!p) return fallback;
    return b_->scalar<T>(p);
  }
  // The position an offset field points to, or none (absent or outside).
  std::optional<std::uint64_t> target(int index) const {
    std::uint64_t p = field(index);
    if (!p) return std::nullopt;
    auto off = b_->scalar<std::uint32_t>(p);
    if (!off || !b_->fits(p + *off, 0)) return std::nullopt;
    return p + *off;
  }
  bool has(int index) const { return field(index) != 0; }
  std::optional<Table> table(int index) const {
    auto t = target(index);
    if (!t) return std::nullopt;
    return at(*b_, *t);
  }
  // A string field; none when absent or malformed.
  std::optional<std::string_view> string(int index) const {
    auto t = target(index);
    if (!t) return std::nullopt;
    auto n = b_->scalar<std::uint32_t>(*t);
    if (!n || !b_->fits(*t + 4, *n)) return std::nullopt;
    return b_->bytes(*t + 4, *n);
  }
  // A vector field: its element count and the position of its first element,
  // checked to hold `count * element_size` bytes.
  struct Vector {
    std::uint64_t start = 0;
    std::uint32_t count = 0;
  };
  std::optional<Vector> vector(int index, std::uint64_t element_size) const {
    auto t = target(index);
    if (!t) return Vector{};
    auto n = b_->scalar<std::uint32_t>(*t);
    if (!n || !b_->fits(*t + 4, std::uint64_t(*n) * element_size)) return std::nullopt;
    return Vector{*t + 4, *n};
  }
  // The table element i of a vector of tables.
  std::optional<Table> element(const Vector& v, std::uint32_t i) const {
    std::uint64_t p = v.start + 4 * std::uint64_t(i);
    auto off = b_->scalar<std::uint32_t>(p);
    if (!off) return std::nullopt;
    return at(*b_, p + *off);
  }
  const Buffer& buffer() const { return *b_; }

 private:
  const Buffer* b_ = nullptr;
  std::uint64_t at_ = 0, vt_ = 0;
  std::uint16_t vsize_ = 0;
};

}  // namespace qv::arrow::fb
