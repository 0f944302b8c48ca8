#include "qv/brokers/avro.h"

#include <avro.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "qv/core/json.h"
#include "qv/core/text_util.h"

namespace qv::brokers {

namespace {

// Every value decoded, across the whole datum: what bounds a datum whose
// items take no bytes (an array of nulls) besides the counts checked
// against the bytes left.
constexpr std::size_t kValueBudget = std::size_t{1} << 20;

class Walker {
 public:
  explicit Walker(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool at_end() const { return p_ == end_; }

  // False when the bytes do not decode.
  bool value(avro_schema_t s, std::size_t depth, Json& out) {
    if (depth > kAvroDepthLimit) return false;
    if (++values_ > kValueBudget) return false;
    while (s && avro_typeof(s) == AVRO_LINK) s = avro_schema_link_target(s);
    if (!s) return false;
    switch (avro_typeof(s)) {
      case AVRO_NULL: out = Json(); return true;
      case AVRO_BOOLEAN: {
        if (left() < 1) return false;
        const auto b = static_cast<unsigned char>(*p_++);
        if (b > 1) return false;
        out = Json(b == 1);
        return true;
      }
      case AVRO_INT32: {
        std::int64_t v;
        if (!varlong(v, 5) || v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
          return false;
        out = Json(static_cast<long long>(v));
        return true;
      }
      case AVRO_INT64: {
        std::int64_t v;
        if (!varlong(v, 10)) return false;
        out = Json(static_cast<long long>(v));
        return true;
      }
      case AVRO_FLOAT: {
        if (left() < 4) return false;
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= std::uint32_t(static_cast<unsigned char>(p_[i])) << (8 * i);
        p_ += 4;
        out = Json(static_cast<double>(std::bit_cast<float>(bits)));
        return true;
      }
      case AVRO_DOUBLE: {
        if (left() < 8) return false;
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= std::uint64_t(static_cast<unsigned char>(p_[i])) << (8 * i);
        p_ += 8;
        out = Json(std::bit_cast<double>(bits));
        return true;
      }
      case AVRO_STRING: {
        std::string_view text;
        if (!sized(text)) return false;
        out = Json(std::string(text));  // invalid UTF-8 is repaired when written
        return true;
      }
      case AVRO_BYTES: {
        std::string_view raw;
        if (!sized(raw)) return false;
        out = Json(code_points(raw));
        return true;
      }
      case AVRO_FIXED: {
        const std::int64_t n = avro_schema_fixed_size(s);
        if (n < 0 || static_cast<std::uint64_t>(n) > left()) return false;
        out = Json(code_points(std::string_view(p_, static_cast<std::size_t>(n))));
        p_ += n;
        return true;
      }
      case AVRO_ENUM: {
        std::int64_t i;
        if (!varlong(i, 5) || i < 0 || i >= avro_schema_enum_number_of_symbols(s)) return false;
        const char* symbol = avro_schema_enum_get(s, static_cast<int>(i));
        if (!symbol) return false;
        out = Json(std::string(symbol));
        return true;
      }
      case AVRO_RECORD: {
        Json obj = Json::object();
        const std::size_t n = avro_schema_record_size(s);
        for (std::size_t i = 0; i < n; ++i) {
          const char* name = avro_schema_record_field_name(s, static_cast<int>(i));
          avro_schema_t field = avro_schema_record_field_get_by_index(s, static_cast<int>(i));
          if (!name || !field) return false;
          Json v;
          if (!value(field, depth + 1, v)) return false;
          obj.push(name, std::move(v));
        }
        out = std::move(obj);
        return true;
      }
      case AVRO_ARRAY: {
        Json arr = Json::array();
        avro_schema_t items = avro_schema_array_items(s);
        if (!blocks([&] {
              Json v;
              if (!value(items, depth + 1, v)) return false;
              arr.push_back(std::move(v));
              return true;
            }))
          return false;
        out = std::move(arr);
        return true;
      }
      case AVRO_MAP: {
        Json obj = Json::object();
        avro_schema_t values = avro_schema_map_values(s);
        if (!blocks([&] {
              std::string_view key;
              if (!sized(key)) return false;
              Json v;
              if (!value(values, depth + 1, v)) return false;
              obj.push(std::string(key), std::move(v));
              return true;
            }))
          return false;
        out = std::move(obj);
        return true;
      }
      case AVRO_UNION: {
        std::int64_t i;
        if (!varlong(i, 10) || i < 0 || static_cast<std::uint64_t>(i) >= avro_schema_union_size(s)) return false;
        avro_schema_t branch = avro_schema_union_branch(s, static_cast<int>(i));
        while (branch && avro_typeof(branch) == AVRO_LINK) branch = avro_schema_link_target(branch);
        if (!branch) return false;
        if (avro_typeof(branch) == AVRO_NULL) {
          out = Json();
          return true;
        }
        Json v;
        if (!value(branch, depth + 1, v)) return false;
        Json tagged = Json::object();
        tagged.push(branch_name(branch), std::move(v));
        out = std::move(tagged);
        return true;
      }
      default: return false;
    }
  }

 private:
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

  // A zig-zag varint of at most `most` bytes.
  bool varlong(std::int64_t& out, int most) {
    std::uint64_t v = 0;
    for (int i = 0; i < most; ++i) {
      if (p_ == end_) return false;
      const auto b = static_cast<unsigned char>(*p_++);
      if (i == 9 && b > 1) return false;  // past 64 bits
      v |= std::uint64_t(b & 0x7f) << (7 * i);
      if ((b & 0x80) == 0) {
        out = static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
        return true;
      }
    }
    return false;
  }

  // A length-prefixed run of bytes, the length checked against what is left.
  bool sized(std::string_view& out) {
    std::int64_t n;
    if (!varlong(n, 10) || n < 0 || static_cast<std::uint64_t>(n) > left()) return false;
    out = std::string_view(p_, static_cast<std::size_t>(n));
    p_ += n;
    return true;
  }

  // The blocks of an array or a map: counts, a negative count followed by
  // the block's size in bytes, a zero count ending them. A count larger
  // than the bytes left cannot be honest for items that take bytes.
  template <class Item>
  bool blocks(Item item) {
    for (;;) {
      std::int64_t count;
      if (!varlong(count, 10)) return false;
      if (count == 0) return true;
      if (count < 0) {
        if (count == std::numeric_limits<std::int64_t>::min()) return false;
        count = -count;
        std::int64_t size;
        if (!varlong(size, 10) || size < 0 || static_cast<std::uint64_t>(size) > left()) return false;
      }
      if (static_cast<std::uint64_t>(count) > left()) return false;
      for (std::int64_t i = 0; i < count; ++i)
        if (!item()) return false;
    }
  }

  // Avro's JSON encoding of bytes: each byte as the code point of its value.
  static std::string code_points(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) qv::text::append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }

  // A union branch's name in Avro's JSON encoding: the full name of a named
  // type, else the type's own name.
  static std::string branch_name(avro_schema_t b) {
    switch (avro_typeof(b)) {
      case AVRO_RECORD:
      case AVRO_ENUM:
      case AVRO_FIXED: {
        const char* name = avro_schema_name(b);
        const char* space = avro_schema_namespace(b);
        std::string full = space && *space ? std::string(space) + "." : std::string();
        return full + (name ? name : "");
      }
      case AVRO_STRING: return "string";
      case AVRO_BYTES: return "bytes";
      case AVRO_INT32: return "int";
      case AVRO_INT64: return "long";
      case AVRO_FLOAT: return "float";
      case AVRO_DOUBLE: return "double";
      case AVRO_BOOLEAN: return "boolean";
      case AVRO_ARRAY: return "array";
      case AVRO_MAP: return "map";
      default: return "null";
    }
  }

  const char* p_;
  const char* end_;
  std::size_t values_ = 0;
};

}  // namespace

AvroSchema::~AvroSchema() {
  if (schema_) avro_schema_decref(static_cast<avro_schema_t>(schema_));
}

std::shared_ptr<const AvroSchema> parse_avro_schema(std::string_view text) {
  avro_schema_t schema = nullptr;
  if (avro_schema_from_json_length(text.data(), text.size(), &schema) != 0 || !schema) return nullptr;
  return std::shared_ptr<const AvroSchema>(new AvroSchema(schema));
}

std::optional<std::string> decode_avro_datum(const AvroSchema& schema, std::string_view bytes) {
  Walker w(bytes);
  Json out;
  if (!w.value(static_cast<avro_schema_t>(schema.native_handle()), 0, out)) return std::nullopt;
  if (!w.at_end()) return std::nullopt;
  std::string text = write_json_pretty(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace qv::brokers
