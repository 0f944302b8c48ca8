#include "qv/tds/packet.h"

#include <cstring>

#include "qv/tds/log.h"
#include "messages.h"

namespace qv::tds {

const char* packet_type_name(PacketType t) {
  switch (t) {
    case PacketType::SQLBatch: return "SQLBatch";
    case PacketType::PreTDSv7Login: return "PreTDSv7Login";
    case PacketType::Rpc: return "Rpc";
    case PacketType::TabularResult: return "TabularResult";
    case PacketType::AttentionSignal: return "AttentionSignal";
    case PacketType::BulkLoad: return "BulkLoad";
    case PacketType::Fat: return "Fat";
    case PacketType::TransactionManagerReq: return "TransactionManagerReq";
    case PacketType::TDSv7Login: return "TDSv7Login";
    case PacketType::Sspi: return "Sspi";
    case PacketType::PreLogin: return "PreLogin";
  }
  return "";
}

Result<PacketHeader, TdsError> read_packet_header(const std::uint8_t* p) {
  switch (p[0]) {
    // clang-format off
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
    case 0x08: case 0x0E: case 0x10: case 0x11: case 0x12:
      // clang-format on
      break;
    default: return err(TdsError::protocol(msg::kHeaderInvalidPacketType + std::to_string(p[0])));
  }
  switch (p[1]) {
    case 0x00:
    case 0x01:
    case 0x03:
    case 0x08:
    case 0x10: break;
    default: return err(TdsError::protocol(msg::kHeaderInvalidPacketStatus));
  }
  PacketHeader h;
  h.type = static_cast<PacketType>(p[0]);
  h.status = p[1];
  h.length = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
  h.spid = static_cast<std::uint16_t>((p[4] << 8) | p[5]);
  h.id = p[6];
  h.window = p[7];
  return h;
}

void write_packet_header(const PacketHeader& h, std::uint8_t* o) {
  o[0] = static_cast<std::uint8_t>(h.type);
  o[1] = h.status;
  o[2] = static_cast<std::uint8_t>(h.length >> 8);
  o[3] = static_cast<std::uint8_t>(h.length);
  o[4] = static_cast<std::uint8_t>(h.spid >> 8);
  o[5] = static_cast<std::uint8_t>(h.spid);
  o[6] = h.id;
  o[7] = h.window;
}

std::uint8_t* PacketDecoder::prepare(std::size_t n) {
  if (start_ > 0 && (start_ >= 65536 || start_ * 2 >= filled_)) {
    std::memmove(buf_.data(), buf_.data() + start_, filled_ - start_);
    filled_ -= start_;
    start_ = 0;
  }
  buf_.resize(filled_ + n);
  return buf_.data() + filled_;
}

Result<std::optional<Packet>, TdsError> PacketDecoder::next() {
  buf_.resize(filled_);
  std::size_t n = filled_ - start_;
  if (n < 8) return std::optional<Packet>{};
  const std::uint8_t* p = buf_.data() + start_;
  std::size_t len = static_cast<std::size_t>((p[2] << 8) | p[3]);
  if (len < 8) return err(TdsError::protocol(msg::kInvalidPacketLength));
  if (n < len) return std::optional<Packet>{};
  auto h = read_packet_header(p);
  if (!h) return err(std::move(h.error()));
  QV_TDS_LOG(LogLevel::Trace, target::decode,
             std::string("Reading a ") + packet_type_name(h->type) + " (" + std::to_string(len) + " bytes)");
  Packet pk;
  pk.header = *h;
  pk.payload.assign(p + 8, p + len);
  start_ += len;
  if (start_ == filled_) start_ = filled_ = 0;
  return std::optional<Packet>(std::move(pk));
}

Result<std::optional<Packet>, TdsError> PacketDecoder::next_at_end() {
  auto r = next();
  if (!r || *r) return r;
  if (pending() == 0) return std::optional<Packet>{};
  return err(TdsError::io(IoKind::Other, msg::kBytesRemainingStream));
}

std::vector<std::vector<std::uint8_t>> split_message(PacketType type, std::uint8_t id, const std::uint8_t* msg,
                                                     std::size_t n, std::uint32_t packet_size) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t max = packet_size - 8;
  std::size_t off = 0;
  while (off < n) {
    std::size_t k = std::min(max, n - off);
    std::vector<std::uint8_t> pk(k + 8);
    PacketHeader h;
    h.type = type;
    h.status = off + k == n ? kStatusEom : kStatusNormal;
    h.length = static_cast<std::uint16_t>(k + 8);
    h.id = id;
    write_packet_header(h, pk.data());
    std::memcpy(pk.data() + 8, msg + off, k);
    out.push_back(std::move(pk));
    off += k;
  }
  return out;
}

}  // namespace qv::tds
