// The wire type of a column (TYPE_INFO) and a column's metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::tds {

enum class FixedLenType : std::uint8_t {
  Null = 0x1F,
  Int1 = 0x30,
  Bit = 0x32,
  Int2 = 0x34,
  Int4 = 0x38,
  Datetime4 = 0x3A,
  Float4 = 0x3B,
  Money = 0x3C,
  Datetime = 0x3D,
  Float8 = 0x3E,
  Money4 = 0x7A,
  Int8 = 0x7F,
};

enum class VarLenType : std::uint8_t {
  Image = 0x22,
  Text = 0x23,
  Guid = 0x24,
  Intn = 0x26,
  Daten = 0x28,
  Timen = 0x29,
  Datetime2 = 0x2A,
  DatetimeOffsetn = 0x2B,
  SSVariant = 0x62,
  NText = 0x63,
  Bitn = 0x68,
  Decimaln = 0x6A,
  Numericn = 0x6C,
  Floatn = 0x6D,
  Money = 0x6E,
  Datetimen = 0x6F,
  BigVarBin = 0xA5,
  BigVarChar = 0xA7,
  BigBinary = 0xAD,
  BigChar = 0xAF,
  NVarchar = 0xE7,
  NChar = 0xEF,
  Udt = 0xF0,
  Xml = 0xF1,
};

std::optional<FixedLenType> fixed_len_type_of(std::uint8_t b);
std::optional<VarLenType> var_len_type_of(std::uint8_t b);
const char* fixed_len_type_name(FixedLenType t);
const char* var_len_type_name(VarLenType t);

struct Collation {
  std::uint32_t info = 0;
  std::uint8_t sort_id = 0;
  bool operator==(const Collation&) const = default;
};

struct VarLenContext {
  VarLenType type = VarLenType::Intn;
  std::uint64_t len = 0;  // declared length; the scale for the time types
  std::optional<Collation> collation;
  bool operator==(const VarLenContext&) const = default;
};

struct UdtInfo {
  std::uint16_t max_byte_size = 0;
  std::string db_name;
  std::string schema_name;
  std::string type_name;
  std::string assembly_qualified_name;
  bool operator==(const UdtInfo&) const = default;
};

struct XmlSchema;

inline constexpr std::uint64_t kXmlTypeSize = 0xFFFFFFFFFFFFFFFEull;

struct TypeInfo {
  enum class Kind : std::uint8_t { FixedLen, VarLenSized, VarLenSizedPrecision, Xml, Udt };
  Kind kind = Kind::FixedLen;
  FixedLenType fixed = FixedLenType::Null;  // FixedLen
  VarLenContext var;                        // VarLenSized; var.type is the `ty` of VarLenSizedPrecision
  std::uint64_t size = 0;                   // VarLenSizedPrecision, Xml
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  std::shared_ptr<const XmlSchema> schema;  // Xml
  UdtInfo udt;                              // Udt

  static TypeInfo fixed_len(FixedLenType t) {
    TypeInfo i;
    i.fixed = t;
    return i;
  }
  static TypeInfo var_len(VarLenType t, std::uint64_t len, std::optional<Collation> c = std::nullopt) {
    TypeInfo i;
    i.kind = Kind::VarLenSized;
    i.var = {t, len, c};
    return i;
  }
  static TypeInfo precision_scale(VarLenType t, std::uint64_t size, std::uint8_t p, std::uint8_t s) {
    TypeInfo i;
    i.kind = Kind::VarLenSizedPrecision;
    i.var.type = t;
    i.size = size;
    i.precision = p;
    i.scale = s;
    return i;
  }
  static TypeInfo xml(std::shared_ptr<const XmlSchema> schema = nullptr) {
    TypeInfo i;
    i.kind = Kind::Xml;
    i.schema = std::move(schema);
    i.size = kXmlTypeSize;
    return i;
  }
};

// The diagnostic text form of type information ("FixedLen(Int4)").
std::string type_info_text(const TypeInfo& t);

// Column flags, masked to the known members.
inline constexpr std::uint16_t kColumnFlagMask = 0xED3F;

struct BaseMetaDataColumn {
  std::uint16_t flags = 0;
  TypeInfo ty;
  std::optional<std::string> table_name;
};

struct MetaDataColumn {
  BaseMetaDataColumn base;
  std::string col_name;
};

struct TokenColMetaData {
  std::vector<MetaDataColumn> columns;
};

// The kind of a result column, derived from its type information.
enum class ResultColumnType : std::uint8_t {
  Null,
  Bit,
  Int1,
  Int2,
  Int4,
  Int8,
  Datetime4,
  Float4,
  Float8,
  Money,
  Datetime,
  Money4,
  Guid,
  Intn,
  Bitn,
  Decimaln,
  Numericn,
  Floatn,
  Datetimen,
  Daten,
  Timen,
  Datetime2,
  DatetimeOffsetn,
  BigVarBin,
  BigVarChar,
  BigBinary,
  BigChar,
  NVarchar,
  NChar,
  Xml,
  Udt,
  Text,
  Image,
  NText,
  SSVariant,
};
ResultColumnType column_type_of(const TypeInfo& t);
const char* result_column_type_name(ResultColumnType t);

}  // namespace qv::tds
