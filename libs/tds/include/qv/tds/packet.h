// TDS packets: the 8-byte header, the decoding of packets off a receive
// buffer, and the splitting of a message into packets.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "qv/core/result.h"
#include "qv/tds/error.h"

namespace qv::tds {

enum class PacketType : std::uint8_t {
  SQLBatch = 0x01,
  PreTDSv7Login = 0x02,
  Rpc = 0x03,
  TabularResult = 0x04,
  AttentionSignal = 0x06,
  BulkLoad = 0x07,
  Fat = 0x08,
  TransactionManagerReq = 0x0E,
  TDSv7Login = 0x10,
  Sspi = 0x11,
  PreLogin = 0x12,
};
const char* packet_type_name(PacketType t);

inline constexpr std::uint8_t kStatusNormal = 0x00;
inline constexpr std::uint8_t kStatusEom = 0x01;

struct PacketHeader {
  PacketType type = PacketType::TabularResult;
  std::uint8_t status = 0;
  std::uint16_t length = 0;
  std::uint16_t spid = 0;
  std::uint8_t id = 0;
  std::uint8_t window = 0;
};

// Reads the 8 header bytes at `p`.
Result<PacketHeader, TdsError> read_packet_header(const std::uint8_t* p);
void write_packet_header(const PacketHeader& h, std::uint8_t* out);

struct Packet {
  PacketHeader header;
  std::vector<std::uint8_t> payload;
};

// A receive buffer from which whole packets are taken.
class PacketDecoder {
 public:
  std::vector<std::uint8_t>& buffer() { return buf_; }
  std::size_t start() const { return start_; }
  // Bytes received and not yet taken as packets.
  std::size_t pending() const { return buf_.size() - start_; }
  // Room for at least n more bytes at the back.
  std::uint8_t* prepare(std::size_t n);
  void commit(std::size_t n) { buf_.resize(filled_ + n), filled_ += n; }
  // A packet, nothing (more bytes needed), or the framing error.
  Result<std::optional<Packet>, TdsError> next();
  // At the end of the input: a last packet, nothing (a clean end), or
  // "bytes remaining on stream".
  Result<std::optional<Packet>, TdsError> next_at_end();
  void clear() {
    buf_.clear();
    start_ = filled_ = 0;
  }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
};

// The packets of one message: payloads of at most packet_size - 8 bytes, the
// last with status end-of-message; an empty message gives no packet.
std::vector<std::vector<std::uint8_t>> split_message(PacketType type, std::uint8_t id, const std::uint8_t* msg,
                                                     std::size_t n, std::uint32_t packet_size);

}  // namespace qv::tds
