#include "qv/arrow/array.h"

#include <limits>

namespace qv::arrow {

namespace {

using Bad = Result<ArrayView, std::string>;

std::string where(const Field& f) { return "the Arrow array \"" + f.name + "\" (" + f.type.format + ")"; }

template <class Off>
Result<void, std::string> check_offsets(const Field& f, const Off* offsets, std::int64_t offset, std::int64_t length,
                                        std::int64_t limit, std::string_view into) {
  if (length == 0) return {};
  if (!offsets) return err(where(f) + " has no offsets buffer");
  Off prev = offsets[offset];
  if (prev < 0) return err(where(f) + " has a negative offset");
  for (std::int64_t i = 1; i <= length; ++i) {
    Off cur = offsets[offset + i];
    if (cur < prev) return err(where(f) + " has offsets that go backwards");
    prev = cur;
  }
  if (limit >= 0 && static_cast<std::int64_t>(prev) > limit)
    return err(where(f) + " has an offset past its " + std::string(into));
  return {};
}

}  // namespace

Result<ArrayView, std::string> check_array(const Field& field, const ArrowArray& a, int depth) {
  if (depth > kMaxDepth) return err(std::string("the Arrow array nests too deeply"));
  if (!a.release) return err(where(field) + " was already released");
  if (a.length < 0 || a.offset < 0 || a.null_count < -1)
    return err(where(field) + " has a negative length, offset or null count");
  if (a.length > std::numeric_limits<std::int64_t>::max() / 16 - a.offset)
    return err(where(field) + " is longer than any array can be");
  if (a.n_buffers < 0 || a.n_children < 0 || (a.n_buffers > 0 && !a.buffers) || (a.n_children > 0 && !a.children))
    return err(where(field) + " lists its buffers or children wrongly");
  const DataType& t = field.type;
  ArrayView v;
  v.field_ = &field;
  v.length_ = a.length;
  v.offset_ = a.offset;
  const std::int64_t end = a.offset + a.length;  // slots addressed, counted from the buffers' start

  // Unions and the null type have no validity bitmap; every other type has it first.
  bool has_validity = t.id != TypeId::Null && t.id != TypeId::SparseUnion && t.id != TypeId::DenseUnion;
  std::int64_t want = 0;
  switch (t.id) {
    case TypeId::Null: want = 0; break;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary: want = 3; break;
    case TypeId::FixedSizeList:
    case TypeId::Struct: want = 1; break;
    case TypeId::SparseUnion: want = 1; break;
    case TypeId::DenseUnion: want = 2; break;
    case TypeId::Unsupported: want = a.n_buffers; break;
    default: want = 2;
  }
  // Producers of the old union layout still send a (meaningless) validity buffer first.
  std::int64_t first = 0;
  if ((t.id == TypeId::SparseUnion || t.id == TypeId::DenseUnion) && a.n_buffers == want + 1) first = 1;
  else if (a.n_buffers != want)
    return err(where(field) + " has " + std::to_string(a.n_buffers) + " buffers, and its type has " +
               std::to_string(want));
  if (t.id == TypeId::Unsupported) return v;  // never read

  auto buffer = [&](std::int64_t i) -> const void* { return a.buffers[first + i]; };
  if (has_validity) {
    v.validity_ = static_cast<const std::uint8_t*>(buffer(0));
    if (!v.validity_ && a.null_count > 0) return err(where(field) + " has nulls and no validity bitmap");
    if (a.null_count == 0) v.validity_ = nullptr;
  }
  if (a.dictionary && !field.dictionary) return err(where(field) + " carries a dictionary its schema does not name");
  if (!a.dictionary && field.dictionary) return err(where(field) + " lacks the dictionary its schema names");
  if (a.n_children != static_cast<std::int64_t>(field.children.size()))
    return err(where(field) + " has " + std::to_string(a.n_children) + " children, and its schema " +
               std::to_string(field.children.size()));
  for (std::int64_t i = 0; i < a.n_children; ++i) {
    if (!a.children[i]) return err(where(field) + " has a missing child");
    auto c = check_array(field.children[static_cast<std::size_t>(i)], *a.children[i], depth + 1);
    if (!c) return err(c.error());
    v.children_.push_back(std::move(*c));
  }
  auto child_length = [&](std::size_t i) { return v.children_[i].length_; };
  auto need_data = [&](const void* p) -> Result<void, std::string> {
    if (!p && a.length > 0) return err(where(field) + " has no values buffer");
    return {};
  };

  switch (t.id) {
    case TypeId::Null: break;
    case TypeId::Boolean:
      v.data_ = buffer(1);
      if (auto r = need_data(v.data_); !r) return err(r.error());
      break;
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary: {
      v.data_ = buffer(1);
      v.extra_ = buffer(2);
      bool large = t.id == TypeId::LargeUtf8 || t.id == TypeId::LargeBinary;
      auto r = large ? check_offsets(field, static_cast<const std::int64_t*>(v.data_), a.offset, a.length, -1, "")
                     : check_offsets(field, static_cast<const std::int32_t*>(v.data_), a.offset, a.length, -1, "");
      if (!r) return err(r.error());
      if (a.length > 0) {
        std::int64_t lo = large ? static_cast<const std::int64_t*>(v.data_)[a.offset]
                                : static_cast<const std::int32_t*>(v.data_)[a.offset];
        std::int64_t hi =
            large ? static_cast<const std::int64_t*>(v.data_)[end] : static_cast<const std::int32_t*>(v.data_)[end];
        if (hi > lo && !v.extra_) return err(where(field) + " has no data buffer");
      }
      break;
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map: {
      v.data_ = buffer(1);
      auto r = t.id == TypeId::LargeList ? check_offsets(field, static_cast<const std::int64_t*>(v.data_), a.offset,
                                                         a.length, child_length(0), "child")
                                         : check_offsets(field, static_cast<const std::int32_t*>(v.data_), a.offset,
                                                         a.length, child_length(0), "child");
      if (!r) return err(r.error());
      break;
    }
    case TypeId::FixedSizeList:
      if (child_length(0) / t.fixed_size < end) return err(where(field) + " is longer than its child allows");
      break;
    case TypeId::Struct:
      for (std::size_t i = 0; i < v.children_.size(); ++i)
        if (child_length(i) < end)
          return err(where(field) + " is longer than its child \"" + field.children[i].name + "\"");
      break;
    case TypeId::SparseUnion:
    case TypeId::DenseUnion: {
      v.data_ = buffer(0);
      if (t.id == TypeId::DenseUnion) v.extra_ = buffer(1);
      if (a.length > 0 && (!v.data_ || (t.id == TypeId::DenseUnion && !v.extra_)))
        return err(where(field) + " has no type ids or offsets buffer");
      v.child_of_type_.assign(128, -1);
      for (std::size_t i = 0; i < t.union_type_ids.size(); ++i)
        v.child_of_type_[static_cast<std::size_t>(t.union_type_ids[i])] = static_cast<std::int8_t>(i);
      const auto* ids = static_cast<const std::int8_t*>(v.data_);
      for (std::int64_t i = a.offset; i < end; ++i) {
        std::int8_t id = ids[i];
        if (id < 0 || v.child_of_type_[static_cast<std::size_t>(id)] < 0)
          return err(where(field) + " has a type id that names no child");
        auto child = static_cast<std::size_t>(v.child_of_type_[static_cast<std::size_t>(id)]);
        if (t.id == TypeId::SparseUnion) {
          if (child_length(child) < end) return err(where(field) + " is longer than one of its children");
        } else {
          std::int32_t off = static_cast<const std::int32_t*>(v.extra_)[i];
          if (off < 0 || off >= child_length(child)) return err(where(field) + " has an offset past its child");
        }
      }
      break;
    }
    default: {
      // Fixed-width values: integers, floats, decimals, dates, times, intervals, fixed binary.
      v.width_ = fixed_width(t);
      v.data_ = buffer(1);
      if (v.width_ <= 0) return err(where(field) + " has a width this reader cannot use");
      if (auto r = need_data(v.data_); !r) return err(r.error());
      break;
    }
  }

  if (field.dictionary) {
    auto d = check_array(*field.dictionary, *a.dictionary, depth + 1);
    if (!d) return err(d.error());
    v.dictionary_ = std::make_shared<ArrayView>(std::move(*d));
    std::int64_t n = v.dictionary_->length_;
    for (std::int64_t i = 0; i < a.length; ++i) {
      if (v.is_null(i)) continue;
      std::int64_t k = v.key(i);
      if (k < 0 || k >= n) return err(where(field) + " has a dictionary key out of range");
    }
  }
  return v;
}

std::string_view ArrayView::bytes(std::int64_t i) const noexcept {
  std::int64_t s = offset_ + i;
  const auto* base = static_cast<const char*>(extra_);
  switch (field_->type.id) {
    case TypeId::Utf8:
    case TypeId::Binary: {
      const auto* o = static_cast<const std::int32_t*>(data_);
      return {base + o[s], static_cast<std::size_t>(o[s + 1] - o[s])};
    }
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary: {
      const auto* o = static_cast<const std::int64_t*>(data_);
      return {base + o[s], static_cast<std::size_t>(o[s + 1] - o[s])};
    }
    case TypeId::FixedSizeBinary:
      return {static_cast<const char*>(data_) + s * width_, static_cast<std::size_t>(width_)};
    default: return {};
  }
}

std::pair<std::int64_t, std::int64_t> ArrayView::list_range(std::int64_t i) const noexcept {
  std::int64_t s = offset_ + i;
  switch (field_->type.id) {
    case TypeId::List:
    case TypeId::Map: {
      const auto* o = static_cast<const std::int32_t*>(data_);
      return {o[s], o[s + 1]};
    }
    case TypeId::LargeList: {
      const auto* o = static_cast<const std::int64_t*>(data_);
      return {o[s], o[s + 1]};
    }
    case TypeId::FixedSizeList: return {s * field_->type.fixed_size, (s + 1) * field_->type.fixed_size};
    default: return {0, 0};
  }
}

std::pair<std::size_t, std::int64_t> ArrayView::union_slot(std::int64_t i) const noexcept {
  std::int64_t s = offset_ + i;
  std::int8_t id = static_cast<const std::int8_t*>(data_)[s];
  auto child = static_cast<std::size_t>(child_of_type_[static_cast<std::size_t>(id)]);
  if (field_->type.id == TypeId::DenseUnion) return {child, static_cast<const std::int32_t*>(extra_)[s]};
  // A sparse child is as long as the union and indexed alike; its own offset is its own.
  return {child, s};
}

std::int64_t ArrayView::key(std::int64_t i) const noexcept {
  switch (field_->type.id) {
    case TypeId::Int8: return value<std::int8_t>(i);
    case TypeId::UInt8: return value<std::uint8_t>(i);
    case TypeId::Int16: return value<std::int16_t>(i);
    case TypeId::UInt16: return value<std::uint16_t>(i);
    case TypeId::Int32: return value<std::int32_t>(i);
    case TypeId::UInt32: return value<std::uint32_t>(i);
    case TypeId::Int64: return value<std::int64_t>(i);
    case TypeId::UInt64: {
      auto k = value<std::uint64_t>(i);
      return k > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? -1
                                                                                      : static_cast<std::int64_t>(k);
    }
    default: return -1;
  }
}

ImportedArray::ImportedArray(ImportedArray&& o) noexcept
    : raw_(std::move(o.raw_)), field_(std::move(o.field_)), view_(std::move(o.view_)) {}
ImportedArray& ImportedArray::operator=(ImportedArray&& o) noexcept {
  if (this != &o) {
    if (raw_ && raw_->release) raw_->release(raw_.get());
    raw_ = std::move(o.raw_);
    field_ = std::move(o.field_);
    view_ = std::move(o.view_);
  }
  return *this;
}
ImportedArray::~ImportedArray() {
  view_.reset();
  if (raw_ && raw_->release) raw_->release(raw_.get());
}

Result<ImportedArray, std::string> import_array(std::shared_ptr<const Field> field, ArrowArray* array) {
  ImportedArray out;
  out.raw_ = std::make_unique<ArrowArray>(*array);
  array->release = nullptr;
  out.field_ = std::move(field);
  auto v = check_array(*out.field_, *out.raw_);
  if (!v) return err(v.error());  // `out` releases the array on the way out
  out.view_ = std::make_unique<ArrayView>(std::move(*v));
  return out;
}

}  // namespace qv::arrow
