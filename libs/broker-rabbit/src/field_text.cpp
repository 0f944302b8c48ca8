#include "field_text.h"

#include <amqp.h>

#include <charconv>
#include <string_view>

namespace qv::brokers::rabbit {

namespace {

template <class F>
std::string float_text(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string_view bytes_view(const amqp_bytes_t& b) {
  return b.len == 0 ? std::string_view() : std::string_view(static_cast<const char*>(b.bytes), b.len);
}

}  // namespace

std::string field_text(const amqp_field_value_t_& v) {
  switch (v.kind) {
    case AMQP_FIELD_KIND_BOOLEAN: return v.value.boolean ? "true" : "false";
    case AMQP_FIELD_KIND_I8: return std::to_string(v.value.i8);
    case AMQP_FIELD_KIND_U8: return std::to_string(v.value.u8);
    case AMQP_FIELD_KIND_I16: return std::to_string(v.value.i16);
    case AMQP_FIELD_KIND_U16: return std::to_string(v.value.u16);
    case AMQP_FIELD_KIND_I32: return std::to_string(v.value.i32);
    case AMQP_FIELD_KIND_U32: return std::to_string(v.value.u32);
    case AMQP_FIELD_KIND_I64: return std::to_string(v.value.i64);
    case AMQP_FIELD_KIND_U64:
    case AMQP_FIELD_KIND_TIMESTAMP: return std::to_string(v.value.u64);
    case AMQP_FIELD_KIND_F32: return float_text(v.value.f32);
    case AMQP_FIELD_KIND_F64: return float_text(v.value.f64);
    case AMQP_FIELD_KIND_DECIMAL:
      return "Decimal(" + std::to_string(v.value.decimal.decimals) + ", " + std::to_string(v.value.decimal.value) + ")";
    case AMQP_FIELD_KIND_UTF8: return std::string(bytes_view(v.value.bytes));
    case AMQP_FIELD_KIND_ARRAY: {
      if (v.value.array.num_entries <= 0) return "[ ]";
      std::string out = "[ ";
      for (int i = 0; i < v.value.array.num_entries; ++i) {
        if (i) out += ", ";
        out += field_text(v.value.array.entries[i]);
      }
      return out + " ]";
    }
    case AMQP_FIELD_KIND_TABLE: {
      if (v.value.table.num_entries <= 0) return "{ }";
      std::string out = "{ ";
      for (int i = 0; i < v.value.table.num_entries; ++i) {
        if (i) out += ", ";
        const auto& e = v.value.table.entries[i];
        out += bytes_view(e.key);
        out += ": ";
        out += field_text(e.value);
      }
      return out + " }";
    }
    case AMQP_FIELD_KIND_VOID: return "()";
    case AMQP_FIELD_KIND_BYTES: {
      std::string out = "[";
      const auto* p = static_cast<const unsigned char*>(v.value.bytes.bytes);
      for (std::size_t i = 0; i < v.value.bytes.len; ++i) {
        if (i) out += ", ";
        out += std::to_string(p[i]);
      }
      return out + "]";
    }
    default: return "()";
  }
}

}  // namespace qv::brokers::rabbit
