// Avro bodies: a schema parsed by libavro, and our own walker that decodes
// one binary datum against it (the writer's schema, no reader's schema) into
// Avro's JSON encoding. The walker, not libavro's decoder, reads the bytes:
// it limits nesting to kAvroDepthLimit and checks every length and count
// against the bytes left, so a recursive schema with a deep body, or a
// length that lies, is undecodable instead of a blown stack or a huge
// allocation; and a bytes value keeps its zero bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::brokers {

inline constexpr std::size_t kAvroDepthLimit = 64;

// A parsed Avro schema, immutable and shared by every message that names it.
class AvroSchema {
 public:
  ~AvroSchema();
  AvroSchema(const AvroSchema&) = delete;
  AvroSchema& operator=(const AvroSchema&) = delete;

  // libavro's schema (avro_schema_t), for the walker.
  void* native_handle() const { return schema_; }

 private:
  friend std::shared_ptr<const AvroSchema> parse_avro_schema(std::string_view text);
  explicit AvroSchema(void* schema) : schema_(schema) {}
  void* schema_;
};

// The schema a text (a JSON document) describes, or none when libavro
// refuses it.
std::shared_ptr<const AvroSchema> parse_avro_schema(std::string_view text);

// The datum as Avro's JSON encoding, two-space indent; none when the bytes do
// not decode against the schema (a length past the end, nesting past the
// limit, an out-of-range union branch or enum symbol, bytes left over).
std::optional<std::string> decode_avro_datum(const AvroSchema& schema, std::string_view bytes);

}  // namespace qv::brokers
