// The HANA wire format: the initialization bytes, the message, segment and
// part headers, the part kinds and type codes, and a reader whose every read
// is checked against the bytes it has. Little-endian throughout. One message
// carries one segment here: this client never sends more, and a reply with
// more is refused. Both the client and the fake peer in testing/ use these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"

namespace qv::hana {

inline constexpr std::size_t kMessageHeaderSize = 32;
inline constexpr std::size_t kSegmentHeaderSize = 24;
inline constexpr std::size_t kPartHeaderSize = 16;
// A message announcing a longer body ends the connection.
inline constexpr std::uint32_t kMaxMessageBody = 256u * 1024u * 1024u;

// The 14 bytes a client sends first, and the 8 the server answers.
std::string initialization_request();
inline constexpr std::size_t kInitializationReplySize = 8;

enum class MessageType : std::uint8_t {
  ExecuteDirect = 2,
  Prepare = 3,
  Execute = 13,
  ReadLob = 17,
  Authenticate = 65,
  Connect = 66,
  Commit = 67,
  Rollback = 68,
  CloseResultSet = 69,
  DropStatementId = 70,
  FetchNext = 71,
  Disconnect = 77,
  DbConnectInfo = 82,
};

enum class SegmentKind : std::uint8_t { Request = 1, Reply = 2, Error = 5 };

enum class PartKind : std::uint8_t {
  Command = 3,
  ResultSet = 5,
  Error = 6,
  StatementId = 10,
  TransactionId = 11,
  RowsAffected = 12,
  ResultSetId = 13,
  ReadLobRequest = 17,
  ReadLobReply = 18,
  Parameters = 32,
  Authentication = 33,
  ClientId = 35,
  OutputParameters = 41,
  ConnectOptions = 42,
  FetchSize = 45,
  ParameterMetadata = 47,
  ResultSetMetadata = 48,
  ClientInfo = 57,
  DbConnectInfo = 67,
};

// Attributes of a RESULTSET part.
inline constexpr std::uint8_t kLastPacket = 0x01;
inline constexpr std::uint8_t kResultSetClosed = 0x10;

// Function codes of a reply segment.
inline constexpr std::int16_t kFunctionSelect = 5;
inline constexpr std::int16_t kFunctionProcedureCall = 8;

enum class TypeCode : std::uint8_t {
  Null = 0,
  TinyInt = 1,
  SmallInt = 2,
  Int = 3,
  BigInt = 4,
  Decimal = 5,
  Real = 6,
  Double = 7,
  Char = 8,
  VarChar = 9,
  NChar = 10,
  NVarChar = 11,
  Binary = 12,
  VarBinary = 13,
  Clob = 25,
  NClob = 26,
  Blob = 27,
  Boolean = 28,
  String = 29,
  NString = 30,
  BLocator = 31,
  BString = 33,
  Text = 51,
  ShortText = 52,
  BinText = 53,
  AlphaNum = 55,
  LongDate = 61,
  SecondDate = 62,
  DayDate = 63,
  SecondTime = 64,
  Geometry = 74,
  Point = 75,
  Fixed16 = 76,
  Fixed8 = 81,
  Fixed12 = 82,
};

// Connect option keys this client sends or reads.
inline constexpr std::uint8_t kOptionConnectionId = 1;
inline constexpr std::uint8_t kOptionCompleteArrayExecution = 2;
inline constexpr std::uint8_t kOptionDataFormatVersion2 = 23;
// The data format that carries DAYDATE, SECONDDATE, LONGDATE, SECONDTIME
// and FIXED8/12/16 in place of the older date and decimal forms.
inline constexpr std::int32_t kDataFormatVersion = 8;

// Keys of a DBCONNECTINFO part.
inline constexpr std::uint8_t kDbInfoName = 1;
inline constexpr std::uint8_t kDbInfoHost = 2;
inline constexpr std::uint8_t kDbInfoPort = 3;
inline constexpr std::uint8_t kDbInfoConnected = 4;

struct Part {
  PartKind kind = PartKind::Command;
  std::uint8_t attributes = 0;
  std::int32_t arguments = 0;
  std::string buffer;
  friend bool operator==(const Part&, const Part&) = default;
};

struct Message {
  std::int64_t session_id = 0;
  std::int32_t packet_count = 0;
  SegmentKind kind = SegmentKind::Request;
  MessageType type = MessageType::ExecuteDirect;  // requests
  bool commit = false;                            // requests: auto-commit
  std::int16_t function_code = 0;                 // replies
  std::vector<Part> parts;
};

// The whole message, header included, parts padded to eight bytes.
std::string encode_message(const Message& m);

struct MessageHeader {
  std::int64_t session_id = 0;
  std::int32_t packet_count = 0;
  std::uint32_t varpart_length = 0;
  std::int16_t segments = 0;
};
MessageHeader read_message_header(const std::uint8_t* thirty_two);

// The segment and parts after a header; a wrong count, a length that runs
// past the bytes or a segment that is not one of the three kinds fails.
Result<Message, std::string> decode_body(const MessageHeader& header, std::string_view body);
// A whole message; used by tests and the fuzz target.
Result<Message, std::string> decode_message(std::string_view bytes);

// Reads little-endian values; a read past the end marks the reader failed
// and answers zeros, so a decoder checks ok() once after reading a record.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::uint8_t u8();
  std::int16_t i16();
  std::uint16_t u16() { return static_cast<std::uint16_t>(i16()); }
  std::int32_t i32();
  std::uint32_t u32() { return static_cast<std::uint32_t>(i32()); }
  std::int64_t i64();
  std::string_view bytes(std::size_t n);
  void skip(std::size_t n) { (void)bytes(n); }
  bool ok() const { return ok_; }
  bool at_end() const { return at_ == bytes_.size(); }
  std::size_t remaining() const { return ok_ ? bytes_.size() - at_ : 0; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void i16(std::int16_t v);
  void i32(std::int32_t v);
  void i64(std::int64_t v);
  void bytes(std::string_view b) { out_.append(b); }
  // A length indicator (one byte below 246, 246 and two bytes, 247 and four
  // bytes) and the bytes.
  void length_bytes(std::string_view b);
  std::string take() { return std::move(out_); }
  const std::string& view() const { return out_; }

 private:
  std::string out_;
};

// ---- parts with their own small layouts -------------------------------------------

// Fields of an AUTHENTICATION part, as the vendor's clients write them: a
// two-byte count, then each field with a one-byte length up to 245, 246 and
// two bytes up to 32767, 247 and four bytes beyond. The reader also takes
// 255 with two big-endian bytes, which servers have been seen to send.
std::string auth_fields(const std::vector<std::string>& fields);
Result<std::vector<std::string>, std::string> read_auth_fields(std::string_view buffer);

// The client proof of a SCRAM login as the CONNECT request carries it: the
// same layout as fields of one proof, except that its count is big-endian
// (the servers read it so, and the vendor's clients write it so). The
// server's proof in its answer keeps the little-endian count of
// auth_fields.
std::string client_proof_field(std::string_view proof);
Result<std::string, std::string> read_client_proof_field(std::string_view buffer);

// Options of CONNECTOPTIONS and DBCONNECTINFO parts: key, type code, value.
struct OptionValue {
  std::uint8_t key = 0;
  TypeCode type = TypeCode::Int;
  std::int64_t number = 0;  // INT, BIGINT, BOOLEAN
  std::string text;         // STRING, BSTRING
  friend bool operator==(const OptionValue&, const OptionValue&) = default;
};
std::string encode_options(const std::vector<OptionValue>& options);
Result<std::vector<OptionValue>, std::string> read_options(std::string_view buffer, std::int32_t count);

// CLIENTINFO: key and value pairs, each a length-prefixed text.
std::string encode_client_info(const std::vector<std::pair<std::string, std::string>>& pairs);
Result<std::vector<std::pair<std::string, std::string>>, std::string> read_client_info(std::string_view buffer,
                                                                                       std::int32_t count);

struct ServerError {
  std::int32_t code = 0;
  std::int32_t position = 0;
  std::int8_t level = 0;
  std::string sql_state;  // five bytes as sent
  std::string text;
  friend bool operator==(const ServerError&, const ServerError&) = default;
};
std::string encode_errors(const std::vector<ServerError>& errors);
Result<std::vector<ServerError>, std::string> read_errors(std::string_view buffer, std::int32_t count);

// One field of a RESULTSETMETADATA or PARAMETERMETADATA part.
struct FieldMeta {
  TypeCode type = TypeCode::VarChar;
  std::int16_t fraction = 0;
  std::int16_t length = 0;
  std::uint8_t options = 0;  // PARAMETERMETADATA: mode
  std::optional<std::string> display_name, schema, table, column;
  friend bool operator==(const FieldMeta&, const FieldMeta&) = default;
};
std::string encode_result_metadata(const std::vector<FieldMeta>& fields);
Result<std::vector<FieldMeta>, std::string> read_result_metadata(std::string_view buffer, std::int32_t count);
std::string encode_parameter_metadata(const std::vector<FieldMeta>& fields);
Result<std::vector<FieldMeta>, std::string> read_parameter_metadata(std::string_view buffer, std::int32_t count);

struct ReadLobRequest {
  std::uint64_t locator = 0;
  std::int64_t offset = 1;  // 1-based
  std::int32_t length = 0;
};
std::string encode_read_lob_request(const ReadLobRequest& r);
Result<ReadLobRequest, std::string> read_read_lob_request(std::string_view buffer);
struct ReadLobReply {
  std::uint64_t locator = 0;
  std::uint8_t options = 0;  // 0x04: the last piece
  std::string data;
};
std::string encode_read_lob_reply(const ReadLobReply& r);
Result<ReadLobReply, std::string> read_read_lob_reply(std::string_view buffer);

}  // namespace qv::hana
