// The byte forms of the CQL native protocol, version 4: the frame header,
// the opcodes, and a bounds-checked reader and a writer of the protocol's
// notations ([short], [int], [string], [bytes], maps, ...). Every length the
// reader takes is checked against what is left of its frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::cql {

inline constexpr std::uint8_t kRequestVersion = 0x04;
inline constexpr std::uint8_t kResponseVersion = 0x84;
inline constexpr std::size_t kHeaderSize = 9;
// A frame announcing a longer body ends the connection.
inline constexpr std::uint32_t kMaxFrameBody = 256u * 1024u * 1024u;

enum class Opcode : std::uint8_t {
  Error = 0x00,
  Startup = 0x01,
  Ready = 0x02,
  Authenticate = 0x03,
  Options = 0x05,
  Supported = 0x06,
  Query = 0x07,
  Result = 0x08,
  Prepare = 0x09,
  Execute = 0x0A,
  Register = 0x0B,
  Event = 0x0C,
  Batch = 0x0D,
  AuthChallenge = 0x0E,
  AuthResponse = 0x0F,
  AuthSuccess = 0x10,
};

struct FrameHeader {
  std::uint8_t version = 0;
  std::uint8_t flags = 0;
  std::int16_t stream = 0;
  Opcode opcode = Opcode::Error;
  std::uint32_t length = 0;
};

// The header of a frame from its first nine bytes.
FrameHeader read_header(const std::uint8_t* nine);
// A whole frame: header and body.
std::string frame_bytes(std::uint8_t version, std::int16_t stream, Opcode opcode, std::string_view body,
                        std::uint8_t flags = 0);

// Query flags of a QUERY message.
inline constexpr std::uint8_t kFlagValues = 0x01;
inline constexpr std::uint8_t kFlagSkipMetadata = 0x02;
inline constexpr std::uint8_t kFlagPageSize = 0x04;
inline constexpr std::uint8_t kFlagPagingState = 0x08;

inline constexpr std::uint16_t kConsistencyLocalOne = 0x000A;

// Reads the notations out of one frame body; after the first failure every
// call answers a zero value and ok() stays false.
class WireReader {
 public:
  explicit WireReader(std::string_view body) : data_(body) {}
  bool ok() const noexcept { return ok_; }
  std::size_t left() const noexcept { return data_.size() - at_; }
  std::size_t position() const noexcept { return at_; }

  std::uint8_t byte();
  std::uint16_t u16();
  std::int32_t i32();
  std::int64_t i64();
  std::string_view raw(std::size_t n);
  std::string_view string();       // [string]
  std::string_view long_string();  // [long string]
  // [bytes]: none for a negative length (null).
  std::optional<std::string_view> bytes();
  std::optional<std::string_view> short_bytes();
  std::vector<std::string> string_list();
  std::vector<std::pair<std::string, std::string>> string_map();
  std::vector<std::pair<std::string, std::vector<std::string>>> string_multimap();
  void fail() noexcept { ok_ = false; }

 private:
  bool take(std::size_t n);
  std::string_view data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

class WireWriter {
 public:
  std::string& out() noexcept { return out_; }
  std::string take() { return std::move(out_); }
  void byte(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v);
  void i32(std::int32_t v);
  void i64(std::int64_t v);
  void raw(std::string_view v) { out_.append(v); }
  void string(std::string_view v);
  void long_string(std::string_view v);
  void bytes(std::optional<std::string_view> v);
  void string_list(const std::vector<std::string>& v);
  void string_map(const std::vector<std::pair<std::string, std::string>>& v);
  void string_multimap(const std::vector<std::pair<std::string, std::vector<std::string>>>& v);

 private:
  std::string out_;
};

// Cassandra's variable-length integers (durations, vector element lengths):
// an unsigned form whose first byte's leading one bits count the extra
// bytes, and a signed form zig-zag encoded over it.
std::optional<std::uint64_t> read_unsigned_vint(std::string_view& in);
std::optional<std::int64_t> read_signed_vint(std::string_view& in);
void write_unsigned_vint(std::string& out, std::uint64_t v);
void write_signed_vint(std::string& out, std::int64_t v);

}  // namespace qv::cql
