// Names, display texts and diagnostic text forms.
#include <charconv>
#include <cstdio>
#include <string>

#include "qv/tds/error.h"
#include "qv/tds/text.h"
#include "qv/tds/tokens.h"
#include "messages.h"
#include "qv/core/debug_quote.h"

namespace qv::tds {

const char* io_kind_name(IoKind k) {
  switch (k) {
    case IoKind::Other: return "other";
    case IoKind::UnexpectedEof: return "unexpected end of file";
    case IoKind::BrokenPipe: return "broken pipe";
    case IoKind::InvalidData: return "invalid data";
    case IoKind::InvalidInput: return "invalid input";
    case IoKind::TimedOut: return "timed out";
    case IoKind::WriteZero: return "write zero";
    case IoKind::NotFound: return "not found";
    case IoKind::ConnectionReset: return "connection reset";
    case IoKind::Interrupted: return "interrupted";
  }
  return "other";
}

std::string format_token_error(const TokenError& e) {
  return "'" + e.message + msg::kOnServer + e.server + " executing " + e.procedure + msg::kOnLine +
         std::to_string(e.line) + " (code: " + std::to_string(e.code) + ", state: " + std::to_string(e.state) +
         ", class: " + std::to_string(e.class_) + ")";
}

std::string TdsError::display() const {
  switch (kind) {
    case ErrorKind::Io: return "An error occurred during the attempt of performing I/O: " + text;
    case ErrorKind::Protocol: return "Protocol error: " + text;
    case ErrorKind::Encoding: return "Encoding error: " + text;
    case ErrorKind::Conversion: return "Conversion error: " + text;
    case ErrorKind::Utf8: return "UTF-8 error";
    case ErrorKind::Utf16: return "UTF-16 error";
    case ErrorKind::ParseInt: {
      const char* why = msg::kCannotParseIntegerEmpty;
      switch (parse) {
        case ParseIntKind::Empty: break;
        case ParseIntKind::InvalidDigit: why = "invalid digit found in string"; break;
        case ParseIntKind::PosOverflow: why = "number too large to fit in target type"; break;
        case ParseIntKind::NegOverflow: why = "number too small to fit in target type"; break;
        case ParseIntKind::Zero: why = "number would be zero for non-zero type"; break;
      }
      return std::string("Error parsing an integer: ") + why;
    }
    case ErrorKind::Server: return "Token error: " + format_token_error(server);
    case ErrorKind::Tls: return "Error forming TLS connection: " + text;
    case ErrorKind::Routing:
      return "Server requested a connection to an alternative address: `" + text + ":" + std::to_string(port) + "`";
    case ErrorKind::BulkInput: return "BULK UPLOAD input failure: " + text;
  }
  return text;
}

std::optional<FixedLenType> fixed_len_type_of(std::uint8_t b) {
  switch (b) {
    // clang-format off
    case 0x1F: case 0x30: case 0x32: case 0x34: case 0x38: case 0x3A:
    case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x7A: case 0x7F:
      // clang-format on
      return static_cast<FixedLenType>(b);
    default: return std::nullopt;
  }
}

std::optional<VarLenType> var_len_type_of(std::uint8_t b) {
  switch (b) {
    // clang-format off
    case 0x22: case 0x23: case 0x24: case 0x26: case 0x28: case 0x29: case 0x2A: case 0x2B:
    case 0x62: case 0x63: case 0x68: case 0x6A: case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0xA5: case 0xA7: case 0xAD: case 0xAF: case 0xE7: case 0xEF: case 0xF0: case 0xF1:
      // clang-format on
      return static_cast<VarLenType>(b);
    default: return std::nullopt;
  }
}

const char* fixed_len_type_name(FixedLenType t) {
  switch (t) {
    case FixedLenType::Null: return "Null";
    case FixedLenType::Int1: return "Int1";
    case FixedLenType::Bit: return "Bit";
    case FixedLenType::Int2: return "Int2";
    case FixedLenType::Int4: return "Int4";
    case FixedLenType::Datetime4: return "Datetime4";
    case FixedLenType::Float4: return "Float4";
    case FixedLenType::Money: return "Money";
    case FixedLenType::Datetime: return "Datetime";
    case FixedLenType::Float8: return "Float8";
    case FixedLenType::Money4: return "Money4";
    case FixedLenType::Int8: return "Int8";
  }
  return "";
}

const char* var_len_type_name(VarLenType t) {
  switch (t) {
    case VarLenType::Image: return "Image";
    case VarLenType::Text: return "Text";
    case VarLenType::Guid: return "Guid";
    case VarLenType::Intn: return "Intn";
    case VarLenType::Daten: return "Daten";
    case VarLenType::Timen: return "Timen";
    case VarLenType::Datetime2: return "Datetime2";
    case VarLenType::DatetimeOffsetn: return "DatetimeOffsetn";
    case VarLenType::SSVariant: return "SSVariant";
    case VarLenType::NText: return "NText";
    case VarLenType::Bitn: return "Bitn";
    case VarLenType::Decimaln: return "Decimaln";
    case VarLenType::Numericn: return "Numericn";
    case VarLenType::Floatn: return "Floatn";
    case VarLenType::Money: return "Money";
    case VarLenType::Datetimen: return "Datetimen";
    case VarLenType::BigVarBin: return "BigVarBin";
    case VarLenType::BigVarChar: return "BigVarChar";
    case VarLenType::BigBinary: return "BigBinary";
    case VarLenType::BigChar: return "BigChar";
    case VarLenType::NVarchar: return "NVarchar";
    case VarLenType::NChar: return "NChar";
    case VarLenType::Udt: return "Udt";
    case VarLenType::Xml: return "Xml";
  }
  return "";
}

const char* result_column_type_name(ResultColumnType t) {
  // clang-format off
  static const char* names[] = {"Null", "Bit", "Int1", "Int2", "Int4", "Int8", "Datetime4", "Float4", "Float8",
                                "Money", "Datetime", "Money4", "Guid", "Intn", "Bitn", "Decimaln", "Numericn",
                                "Floatn", "Datetimen", "Daten", "Timen", "Datetime2", "DatetimeOffsetn", "BigVarBin",
                                "BigVarChar", "BigBinary", "BigChar", "NVarchar", "NChar", "Xml", "Udt", "Text",
                                "Image", "NText", "SSVariant"};
  // clang-format on
  return names[static_cast<int>(t)];
}

ResultColumnType column_type_of(const TypeInfo& t) {
  using R = ResultColumnType;
  switch (t.kind) {
    case TypeInfo::Kind::FixedLen:
      switch (t.fixed) {
        case FixedLenType::Null: return R::Null;
        case FixedLenType::Int1: return R::Int1;
        case FixedLenType::Bit: return R::Bit;
        case FixedLenType::Int2: return R::Int2;
        case FixedLenType::Int4: return R::Int4;
        case FixedLenType::Datetime4: return R::Datetime4;
        case FixedLenType::Float4: return R::Float4;
        case FixedLenType::Money: return R::Money;
        case FixedLenType::Datetime: return R::Datetime;
        case FixedLenType::Float8: return R::Float8;
        case FixedLenType::Money4: return R::Money4;
        case FixedLenType::Int8: return R::Int8;
      }
      break;
    case TypeInfo::Kind::VarLenSized:
    case TypeInfo::Kind::VarLenSizedPrecision:
      switch (t.var.type) {
        case VarLenType::Intn:
          if (t.kind == TypeInfo::Kind::VarLenSizedPrecision) return R::Intn;
          return t.var.len == 1   ? R::Int1
                 : t.var.len == 2 ? R::Int2
                 : t.var.len == 4 ? R::Int4
                 : t.var.len == 8 ? R::Int8
                                  : R::Intn;
        case VarLenType::Floatn:
          if (t.kind == TypeInfo::Kind::VarLenSizedPrecision) return R::Floatn;
          return t.var.len == 4 ? R::Float4 : t.var.len == 8 ? R::Float8 : R::Floatn;
        case VarLenType::Money: return R::Money;
        case VarLenType::Guid: return R::Guid;
        case VarLenType::Bitn: return R::Bitn;
        case VarLenType::Decimaln: return R::Decimaln;
        case VarLenType::Numericn: return R::Numericn;
        case VarLenType::Datetimen: return R::Datetimen;
        case VarLenType::Daten: return R::Daten;
        case VarLenType::Timen: return R::Timen;
        case VarLenType::Datetime2: return R::Datetime2;
        case VarLenType::DatetimeOffsetn: return R::DatetimeOffsetn;
        case VarLenType::BigVarBin: return R::BigVarBin;
        case VarLenType::BigVarChar: return R::BigVarChar;
        case VarLenType::BigBinary: return R::BigBinary;
        case VarLenType::BigChar: return R::BigChar;
        case VarLenType::NVarchar: return R::NVarchar;
        case VarLenType::NChar: return R::NChar;
        case VarLenType::Text: return R::Text;
        case VarLenType::Image: return R::Image;
        case VarLenType::NText: return R::NText;
        case VarLenType::SSVariant: return R::SSVariant;
        case VarLenType::Xml: return R::Xml;
        case VarLenType::Udt: return R::Udt;
      }
      break;
    case TypeInfo::Kind::Xml: return R::Xml;
    case TypeInfo::Kind::Udt: return R::Udt;
  }
  return R::Null;
}

const char* value_kind_name(ValueKind k) {
  static const char* names[] = {"U8",       "I16",           "I32",  "I64",    "F32",       "F64",
                                "Bit",      "String",        "Guid", "Binary", "Numeric",   "Xml",
                                "DateTime", "SmallDateTime", "Time", "Date",   "DateTime2", "DateTimeOffset"};
  return names[static_cast<int>(k)];
}

namespace {

template <class F>
std::string float_text(F f) {
  char b[400];
  F a = f < 0 ? -f : f;
  bool plain = a == 0 || (a >= F(1e-5) && a < F(1e16));
  auto r = plain ? std::to_chars(b, b + sizeof b, f, std::chars_format::fixed) : std::to_chars(b, b + sizeof b, f);
  std::string s(b, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

std::string date_text(const Date& d) { return "Date(" + std::to_string(d.days) + ")"; }
std::string time_text(const Time& t) {
  return "Time { increments: " + std::to_string(t.increments) + ", scale: " + std::to_string(t.scale) + " }";
}
std::string dt2_text(const DateTime2& d) {
  return "DateTime2 { date: " + date_text(d.date) + ", time: " + time_text(d.time) + " }";
}

std::string schema_text(const XmlSchema& s) {
  return "XmlSchema { db_name: " + qv::text::debug_quote(s.db_name) + ", owner: " + qv::text::debug_quote(s.owner) +
         ", collection: " + qv::text::debug_quote(s.collection) + " }";
}

std::string inner_text(const ColumnValue& v) {
  switch (v.kind) {
    case ValueKind::U8: return std::to_string(v.get<ValueKind::U8>());
    case ValueKind::I16: return std::to_string(v.get<ValueKind::I16>());
    case ValueKind::I32: return std::to_string(v.get<ValueKind::I32>());
    case ValueKind::I64: return std::to_string(v.get<ValueKind::I64>());
    case ValueKind::F32: return float_text(v.get<ValueKind::F32>());
    case ValueKind::F64: return float_text(v.get<ValueKind::F64>());
    case ValueKind::Bit: return v.get<ValueKind::Bit>() ? "true" : "false";
    case ValueKind::String: return qv::text::debug_quote(v.get<ValueKind::String>());
    case ValueKind::Guid: {
      const auto& g = v.get<ValueKind::Guid>().bytes;
      char b[40];
      std::snprintf(b, sizeof b, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0], g[1],
                    g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
      return b;
    }
    case ValueKind::Binary: {
      std::string s = "[";
      const auto& b = v.get<ValueKind::Binary>();
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(b[i]);
      }
      return s + "]";
    }
    case ValueKind::Numeric: return numeric_text(v.get<ValueKind::Numeric>());
    case ValueKind::Xml: {
      const auto& x = v.get<ValueKind::Xml>();
      return "XmlData { schema: " + (x.schema ? "Some(" + schema_text(*x.schema) + ")" : std::string("None")) +
             ", data: " + qv::text::debug_quote(x.data) + " }";
    }
    case ValueKind::DateTime: {
      const auto& d = v.get<ValueKind::DateTime>();
      return "DateTime { days: " + std::to_string(d.days) +
             ", seconds_fragments: " + std::to_string(d.seconds_fragments) + " }";
    }
    case ValueKind::SmallDateTime: {
      const auto& d = v.get<ValueKind::SmallDateTime>();
      return "SmallDateTime { days: " + std::to_string(d.days) +
             ", seconds_fragments: " + std::to_string(d.seconds_fragments) + " }";
    }
    case ValueKind::Time: return time_text(v.get<ValueKind::Time>());
    case ValueKind::Date: return date_text(v.get<ValueKind::Date>());
    case ValueKind::DateTime2: return dt2_text(v.get<ValueKind::DateTime2>());
    case ValueKind::DateTimeOffset: {
      const auto& d = v.get<ValueKind::DateTimeOffset>();
      return "DateTimeOffset { datetime2: " + dt2_text(d.datetime2) + ", offset: " + std::to_string(d.offset) + " }";
    }
  }
  return "";
}

}  // namespace

std::string numeric_text(const Numeric& n) {
  bool neg = n.value < 0;
  unsigned __int128 mag =
      neg ? static_cast<unsigned __int128>(-(n.value + 1)) + 1 : static_cast<unsigned __int128>(n.value);
  unsigned __int128 p = 1;
  for (int i = 0; i < n.scale; ++i) p *= 10;
  std::string ip = u128_text(mag / p);
  std::string fp = n.scale == 0 ? std::string("0") : u128_text(mag % p);
  while (n.scale > 0 && fp.size() < n.scale) fp.insert(fp.begin(), '0');
  return (neg ? "-" : "") + ip + "." + fp;
}

Result<std::optional<std::string_view>, TdsError> value_as_text(const ColumnValue& v) {
  if (v.kind != ValueKind::String)
    return err(TdsError::conversion(msg::kCannotInterpret + value_text(v) + msg::kStringValue));
  if (v.is_null()) return std::optional<std::string_view>{};
  return std::optional<std::string_view>(v.get<ValueKind::String>());
}

std::string value_text(const ColumnValue& v) {
  std::string s = value_kind_name(v.kind);
  if (v.is_null()) return s + "(None)";
  return s + "(Some(" + inner_text(v) + "))";
}

std::string type_info_text(const TypeInfo& t) {
  switch (t.kind) {
    case TypeInfo::Kind::FixedLen: return std::string("FixedLen(") + fixed_len_type_name(t.fixed) + ")";
    case TypeInfo::Kind::VarLenSized: {
      std::string c = t.var.collation ? "Some(Collation { info: " + std::to_string(t.var.collation->info) +
                                            ", sort_id: " + std::to_string(t.var.collation->sort_id) + " })"
                                      : std::string("None");
      return std::string("VarLenSized(VarLenContext { type: ") + var_len_type_name(t.var.type) +
             ", len: " + std::to_string(t.var.len) + ", collation: " + c + " })";
    }
    case TypeInfo::Kind::VarLenSizedPrecision:
      return std::string("VarLenSizedPrecision { ty: ") + var_len_type_name(t.var.type) +
             ", size: " + std::to_string(t.size) + ", precision: " + std::to_string(t.precision) +
             ", scale: " + std::to_string(t.scale) + " }";
    case TypeInfo::Kind::Xml:
      return "Xml { schema: " + (t.schema ? "Some(" + schema_text(*t.schema) + ")" : std::string("None")) +
             ", size: " + std::to_string(t.size) + " }";
    case TypeInfo::Kind::Udt:
      return "Udt(UdtInfo { max_byte_size: " + std::to_string(t.udt.max_byte_size) +
             ", db_name: " + qv::text::debug_quote(t.udt.db_name) +
             ", schema_name: " + qv::text::debug_quote(t.udt.schema_name) +
             ", type_name: " + qv::text::debug_quote(t.udt.type_name) +
             ", assembly_qualified_name: " + qv::text::debug_quote(t.udt.assembly_qualified_name) + " })";
  }
  return "";
}

std::string format_done_status(std::uint16_t status) {
  std::string bits;
  if (status == 0) bits = "0";
  for (int i = 15; i >= 0; --i)
    if (!bits.empty() || (status >> i) & 1) bits.push_back(((status >> i) & 1) ? '1' : '0');
  std::string s = "BitFlags<DoneStatus>(0b" + bits;
  static const std::pair<std::uint16_t, const char*> names[] = {
      {done::More, "More"},        {done::Error, "Error"},         {done::Inexact, "Inexact"},
      {done::Count, "Count"},      {done::Attention, "Attention"}, {done::RpcInBatch, "RpcInBatch"},
      {done::SrvError, "SrvError"}};
  bool first = true;
  for (auto [bit, name] : names) {
    if (!(status & bit)) continue;
    s += first ? ", " : " | ";
    s += name;
    first = false;
  }
  return s + ")";
}

std::string format_done(const TokenDone& d) {
  std::string s = "Done with status " + format_done_status(d.status);
  if (d.done_rows == 1) return s + " (1 row left)";
  if (d.done_rows == 0) return s;
  return s + " (" + std::to_string(d.done_rows) + " rows left)";
}

const char* env_change_type_name(EnvChangeType t) {
  switch (t) {
    case EnvChangeType::Database: return "Database";
    case EnvChangeType::Language: return "Language";
    case EnvChangeType::CharacterSet: return "CharacterSet";
    case EnvChangeType::PacketSize: return "PacketSize";
    case EnvChangeType::UnicodeDataSortingLID: return "UnicodeDataSortingLID";
    case EnvChangeType::UnicodeDataSortingCFL: return "UnicodeDataSortingCFL";
    case EnvChangeType::SqlCollation: return "SqlCollation";
    case EnvChangeType::BeginTransaction: return "BeginTransaction";
    case EnvChangeType::CommitTransaction: return "CommitTransaction";
    case EnvChangeType::RollbackTransaction: return "RollbackTransaction";
    case EnvChangeType::EnlistDTCTransaction: return "EnlistDTCTransaction";
    case EnvChangeType::DefectTransaction: return "DefectTransaction";
    case EnvChangeType::RTLS: return "RTLS";
    case EnvChangeType::PromoteTransaction: return "PromoteTransaction";
    case EnvChangeType::TransactionManagerAddress: return "TransactionManagerAddress";
    case EnvChangeType::TransactionEnded: return "TransactionEnded";
    case EnvChangeType::ResetConnection: return "ResetConnection";
    case EnvChangeType::UserName: return "UserName";
    case EnvChangeType::Routing: return "Routing";
  }
  return "";
}

std::string format_collation(const std::optional<Collation>& c) {
  if (!c) return "None";
  auto e = encoding_for_collation(c->info, c->sort_id);
  return e ? encoding_name(*e) : "None";
}

std::string format_env_change(const TokenEnvChange& e) {
  using K = TokenEnvChange::Kind;
  switch (e.kind) {
    case K::Database: return "Database change from '" + e.old_text + "' to '" + e.new_text + "'";
    case K::PacketSize:
      return "Packet size change from '" + std::to_string(e.old_size) + "' to '" + std::to_string(e.new_size) + "'";
    case K::SqlCollation:
      if (e.old_collation && e.new_collation)
        return "SQL collation change from " + format_collation(e.old_collation) + " to " +
               format_collation(e.new_collation);
      if (e.new_collation) return "SQL collation changed to " + format_collation(e.new_collation);
      return "SQL collation change";
    case K::BeginTransaction: return "Begin transaction";
    case K::CommitTransaction: return "Commit transaction";
    case K::RollbackTransaction: return "Rollback transaction";
    case K::DefectTransaction: return "Defect transaction";
    case K::Routing: return "Server requested routing to a new address: " + e.new_text + ":" + std::to_string(e.port);
    case K::ChangeMirror: return "Fallback mirror server: `" + e.new_text + "`";
    case K::Ignored: return std::string("Ignored env change: `") + env_change_type_name(e.ignored) + "`";
  }
  return "";
}

}  // namespace qv::tds
