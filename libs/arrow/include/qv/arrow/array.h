// Arrays of the Arrow C data interface, checked once when imported and then
// read without further checks: every buffer a type needs is present, every
// length and offset fits inside what it points into (list offsets inside the
// child, dictionary keys inside the dictionary, union type ids naming a
// child and dense offsets inside it), so reading a checked array can never
// step outside the producer's memory. Whoever hands an array over (a library
// through the C interface, or an IPC reader that built it) gives up its
// ownership; the release callback is called exactly once.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/arrow/c_data.h"
#include "qv/arrow/schema.h"
#include "qv/core/result.h"

namespace qv::arrow {

// A checked view of one array (or child array) and its field.
class ArrayView {
 public:
  const Field& field() const noexcept { return *field_; }
  const DataType& type() const noexcept { return field_->type; }
  std::int64_t length() const noexcept { return length_; }

  bool is_null(std::int64_t i) const noexcept {
    // A Null array has no validity buffer: every slot of it is NULL.
    if (field_->type.id == TypeId::Null) return true;
    if (!validity_) return false;
    std::int64_t b = offset_ + i;
    return (validity_[b >> 3] & (1u << (b & 7))) == 0;
  }
  // A fixed-width value (integers, floats, dates, times, timestamps, decimals as bytes).
  template <class T>
  T value(std::int64_t i) const noexcept {
    T v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(data_) + (offset_ + i) * sizeof(T), sizeof(T));
    return v;
  }
  // The bytes of slot i of a fixed-width type whose width is not a C type (decimals, intervals).
  const std::uint8_t* fixed_bytes(std::int64_t i) const noexcept {
    return static_cast<const std::uint8_t*>(data_) + (offset_ + i) * width_;
  }
  bool boolean(std::int64_t i) const noexcept {
    std::int64_t b = offset_ + i;
    return (static_cast<const std::uint8_t*>(data_)[b >> 3] & (1u << (b & 7))) != 0;
  }
  // The bytes of a text or binary slot (variable or fixed size).
  std::string_view bytes(std::int64_t i) const noexcept;
  // The child slots [first, second) of a list or map slot.
  std::pair<std::int64_t, std::int64_t> list_range(std::int64_t i) const noexcept;
  // The child index and the child slot of a union slot.
  std::pair<std::size_t, std::int64_t> union_slot(std::int64_t i) const noexcept;
  // The child slot that row i of a struct reads in each of its children.
  std::int64_t struct_slot(std::int64_t i) const noexcept { return offset_ + i; }
  // The dictionary key of slot i of a dictionary-encoded array.
  std::int64_t key(std::int64_t i) const noexcept;

  const std::vector<ArrayView>& children() const noexcept { return children_; }
  const ArrayView* dictionary() const noexcept { return dictionary_.get(); }

 private:
  friend Result<ArrayView, std::string> check_array(const Field& field, const ArrowArray& a, int depth);
  const Field* field_ = nullptr;
  std::int64_t length_ = 0;
  std::int64_t offset_ = 0;
  const std::uint8_t* validity_ = nullptr;
  const void* data_ = nullptr;   // values, or list/binary offsets, or union type ids
  const void* extra_ = nullptr;  // binary data, or dense union offsets
  std::int64_t width_ = 0;
  std::vector<std::int8_t> child_of_type_;  // union: type id -> child index (-1: none)
  std::vector<ArrayView> children_;
  std::shared_ptr<ArrayView> dictionary_;
};

// Checks one array against its field, without taking it.
Result<ArrayView, std::string> check_array(const Field& field, const ArrowArray& a, int depth = 0);

// An array taken over from its producer, checked, and released once when dropped.
class ImportedArray {
 public:
  ImportedArray(ImportedArray&& o) noexcept;
  ImportedArray& operator=(ImportedArray&& o) noexcept;
  ImportedArray(const ImportedArray&) = delete;
  ImportedArray& operator=(const ImportedArray&) = delete;
  ~ImportedArray();

  const ArrayView& view() const noexcept { return *view_; }

 private:
  friend Result<ImportedArray, std::string> import_array(std::shared_ptr<const Field> field, ArrowArray* array);
  ImportedArray() = default;
  std::unique_ptr<ArrowArray> raw_;
  std::shared_ptr<const Field> field_;
  std::unique_ptr<ArrayView> view_;
};

// Takes `array` over (its release is moved here and the producer's copy is
// marked released, as the interface says a consumer moves it) and checks it
// against `field`. On failure the array is released all the same.
Result<ImportedArray, std::string> import_array(std::shared_ptr<const Field> field, ArrowArray* array);

}  // namespace qv::arrow
