// Framing of the HANA wire format. Every length read from the peer is
// checked against the bytes actually there before it is used.
#include "qv/driver-hana/wire.h"

#include <cstring>
#include "messages.h"

namespace qv::hana {

namespace {

std::size_t padded(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// Lengths that cannot be negative or larger than what is left.
bool fits(std::int64_t length, const Reader& in) {
  return length >= 0 && static_cast<std::uint64_t>(length) <= in.remaining();
}

}  // namespace

std::string initialization_request() {
  // Four 0xFF, product version 4.20, protocol version 4.1, a reserved byte,
  // one option: swap kind 1 (little-endian).
  return std::string("\xff\xff\xff\xff\x04\x14\x00\x04\x01\x00\x00\x01\x01\x01", 14);
}

std::uint8_t Reader::u8() {
  auto b = bytes(1);
  return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}

std::int16_t Reader::i16() {
  auto b = bytes(2);
  if (b.size() < 2) return 0;
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(b[0]) | (static_cast<std::uint8_t>(b[1]) << 8));
}

std::int32_t Reader::i32() {
  auto b = bytes(4);
  if (b.size() < 4) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[i]);
  return static_cast<std::int32_t>(v);
}

std::int64_t Reader::i64() {
  auto b = bytes(8);
  if (b.size() < 8) return 0;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[i]);
  return static_cast<std::int64_t>(v);
}

std::string_view Reader::bytes(std::size_t n) {
  if (!ok_ || n > bytes_.size() - at_) {
    ok_ = false;
    return {};
  }
  auto out = bytes_.substr(at_, n);
  at_ += n;
  return out;
}

void Writer::i16(std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  for (int i = 0; i < 2; ++i) u8(static_cast<std::uint8_t>(u >> (8 * i)));
}
void Writer::i32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(u >> (8 * i)));
}
void Writer::i64(std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(u >> (8 * i)));
}

void Writer::length_bytes(std::string_view b) {
  if (b.size() < 246) {
    u8(static_cast<std::uint8_t>(b.size()));
  } else if (b.size() <= 32767) {
    u8(246);
    i16(static_cast<std::int16_t>(b.size()));
  } else {
    u8(247);
    i32(static_cast<std::int32_t>(b.size()));
  }
  bytes(b);
}

std::string encode_message(const Message& m) {
  Writer parts;
  for (const Part& p : m.parts) {
    parts.u8(static_cast<std::uint8_t>(p.kind));
    parts.u8(p.attributes);
    if (p.arguments <= 32767) {
      parts.i16(static_cast<std::int16_t>(p.arguments));
      parts.i32(0);
    } else {
      parts.i16(-1);
      parts.i32(p.arguments);
    }
    parts.i32(static_cast<std::int32_t>(p.buffer.size()));
    parts.i32(static_cast<std::int32_t>(padded(p.buffer.size())));
    parts.bytes(p.buffer);
    parts.bytes(std::string(padded(p.buffer.size()) - p.buffer.size(), '\0'));
  }
  std::string body = parts.take();
  std::size_t segment_length = kSegmentHeaderSize + body.size();

  Writer w;
  w.i64(m.session_id);
  w.i32(m.packet_count);
  w.i32(static_cast<std::int32_t>(segment_length));  // varpart length
  w.i32(static_cast<std::int32_t>(segment_length));  // varpart size
  w.i16(1);                                          // one segment
  w.u8(0);                                           // packet options
  w.u8(0);
  w.i32(0);  // compression varpart length
  w.i32(0);
  // The segment header.
  w.i32(static_cast<std::int32_t>(segment_length));
  w.i32(0);  // offset within the message
  w.i16(static_cast<std::int16_t>(m.parts.size()));
  w.i16(1);  // segment number
  w.u8(static_cast<std::uint8_t>(m.kind));
  if (m.kind == SegmentKind::Request) {
    w.u8(static_cast<std::uint8_t>(m.type));
    w.u8(m.commit ? 1 : 0);
    w.u8(0);  // command options
    w.bytes(std::string(8, '\0'));
  } else {
    w.u8(0);
    w.i16(m.function_code);
    w.bytes(std::string(8, '\0'));
  }
  w.bytes(body);
  return w.take();
}

MessageHeader read_message_header(const std::uint8_t* thirty_two) {
  Reader in(std::string_view(reinterpret_cast<const char*>(thirty_two), kMessageHeaderSize));
  MessageHeader h;
  h.session_id = in.i64();
  h.packet_count = in.i32();
  h.varpart_length = in.u32();
  (void)in.u32();
  h.segments = in.i16();
  return h;
}

Result<Message, std::string> decode_body(const MessageHeader& header, std::string_view body) {
  if (header.segments != 1)
    return err(std::string(driver::hana::msg::kMessageHolds) + std::to_string(header.segments) +
               msg::kSegmentsInsteadOne);
  Reader in(body);
  std::int32_t segment_length = in.i32();
  (void)in.i32();
  std::int16_t part_count = in.i16();
  (void)in.i16();
  auto kind = in.u8();
  Message m;
  m.session_id = header.session_id;
  m.packet_count = header.packet_count;
  if (kind == static_cast<std::uint8_t>(SegmentKind::Request)) {
    m.kind = SegmentKind::Request;
    m.type = static_cast<MessageType>(in.u8());
    m.commit = in.u8() != 0;
    (void)in.u8();
    in.skip(8);
  } else if (kind == static_cast<std::uint8_t>(SegmentKind::Reply) ||
             kind == static_cast<std::uint8_t>(SegmentKind::Error)) {
    m.kind = static_cast<SegmentKind>(kind);
    (void)in.u8();
    m.function_code = in.i16();
    in.skip(8);
  } else {
    return err(std::string(driver::hana::msg::kSegmentKind) + std::to_string(kind) + msg::kNoMessageCarries);
  }
  if (!in.ok()) return err(std::string(driver::hana::msg::kMessageEndsInsideSegment));
  if (segment_length < static_cast<std::int32_t>(kSegmentHeaderSize) ||
      static_cast<std::size_t>(segment_length) > body.size())
    return err(std::string(driver::hana::msg::kSegmentSays) + std::to_string(segment_length) + msg::kBytesLongMessage +
               std::to_string(body.size()));
  if (part_count < 0) return err(std::string(driver::hana::msg::kSegmentAnnouncesNegativeNumber));
  for (std::int16_t i = 0; i < part_count; ++i) {
    Part p;
    p.kind = static_cast<PartKind>(in.u8());
    p.attributes = in.u8();
    std::int16_t small = in.i16();
    std::int32_t big = in.i32();
    std::int32_t length = in.i32();
    (void)in.i32();
    if (!in.ok()) return err(std::string(driver::hana::msg::kMessageEndsInsidePart));
    p.arguments = small == -1 ? big : small;
    if (p.arguments < 0) return err(std::string(driver::hana::msg::kPartAnnouncesNegativeNumber));
    if (!fits(length, in))
      return err(std::string(driver::hana::msg::kPartSays) + std::to_string(length) + msg::kBytesLongMessageHolds +
                 std::to_string(in.remaining()) + " more");
    p.buffer = std::string(in.bytes(static_cast<std::size_t>(length)));
    // The padding of the last part may be absent.
    std::size_t pad = padded(static_cast<std::size_t>(length)) - static_cast<std::size_t>(length);
    in.skip(std::min(pad, in.remaining()));
    m.parts.push_back(std::move(p));
  }
  return m;
}

Result<Message, std::string> decode_message(std::string_view bytes) {
  if (bytes.size() < kMessageHeaderSize) return err(std::string(driver::hana::msg::kMessageShorterThanHeader));
  auto h = read_message_header(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  if (h.varpart_length > kMaxMessageBody || h.varpart_length != bytes.size() - kMessageHeaderSize)
    return err(std::string(driver::hana::msg::kMessageHeaderAnnounces) + std::to_string(h.varpart_length) +
               msg::kBytesAnd + std::to_string(bytes.size() - kMessageHeaderSize) + " follow");
  return decode_body(h, bytes.substr(kMessageHeaderSize));
}

namespace {

constexpr std::size_t kOneByteLength = 245;
constexpr std::uint8_t kTwoByteLength = 246;
constexpr std::uint8_t kFourByteLength = 247;
constexpr std::uint8_t kBigEndianTwoByteLength = 255;

void field(Writer& w, std::string_view f) {
  if (f.size() <= kOneByteLength) {
    w.u8(static_cast<std::uint8_t>(f.size()));
  } else if (f.size() <= 32767) {
    w.u8(kTwoByteLength);
    w.i16(static_cast<std::int16_t>(f.size()));
  } else {
    w.u8(kFourByteLength);
    w.i32(static_cast<std::int32_t>(f.size()));
  }
  w.bytes(f);
}

// One field's bytes; none when its length runs past the buffer.
std::optional<std::string_view> read_field(Reader& in) {
  std::size_t n = in.u8();
  if (n == kTwoByteLength) {
    n = in.u16();
  } else if (n == kFourByteLength) {
    n = static_cast<std::uint32_t>(in.i32());
  } else if (n == kBigEndianTwoByteLength) {
    auto b = in.bytes(2);
    if (b.size() == 2) n = (std::size_t{static_cast<std::uint8_t>(b[0])} << 8) | static_cast<std::uint8_t>(b[1]);
  } else if (n > kOneByteLength) {
    return std::nullopt;
  }
  auto b = in.bytes(n);
  if (!in.ok()) return std::nullopt;
  return b;
}

}  // namespace

std::string auth_fields(const std::vector<std::string>& fields) {
  Writer w;
  w.i16(static_cast<std::int16_t>(fields.size()));
  for (const auto& f : fields) field(w, f);
  return w.take();
}

Result<std::vector<std::string>, std::string> read_auth_fields(std::string_view buffer) {
  Reader in(buffer);
  std::int16_t count = in.i16();
  if (!in.ok() || count < 0) return err(std::string(driver::hana::msg::kAuthenticationFieldsHaveNo));
  std::vector<std::string> out;
  for (std::int16_t i = 0; i < count; ++i) {
    auto f = read_field(in);
    if (!f) return err(std::string(driver::hana::msg::kAuthenticationFieldRunsPast));
    out.emplace_back(*f);
  }
  return out;
}

std::string client_proof_field(std::string_view proof) {
  Writer w;
  w.u8(0);
  w.u8(1);
  field(w, proof);
  return w.take();
}

Result<std::string, std::string> read_client_proof_field(std::string_view buffer) {
  Reader in(buffer);
  auto count = in.bytes(2);
  if (!in.ok() || count != std::string_view("\x00\x01", 2))
    return err(std::string(driver::hana::msg::kClientProofDoesNot));
  auto f = read_field(in);
  if (!f || in.remaining() != 0) return err(std::string(driver::hana::msg::kClientProofRunsPast));
  return std::string(*f);
}

std::string encode_options(const std::vector<OptionValue>& options) {
  Writer w;
  for (const auto& o : options) {
    w.u8(o.key);
    w.u8(static_cast<std::uint8_t>(o.type));
    switch (o.type) {
      case TypeCode::Int: w.i32(static_cast<std::int32_t>(o.number)); break;
      case TypeCode::BigInt: w.i64(o.number); break;
      case TypeCode::Boolean: w.u8(o.number ? 1 : 0); break;
      default:
        w.i16(static_cast<std::int16_t>(o.text.size()));
        w.bytes(o.text);
        break;
    }
  }
  return w.take();
}

Result<std::vector<OptionValue>, std::string> read_options(std::string_view buffer, std::int32_t count) {
  Reader in(buffer);
  std::vector<OptionValue> out;
  for (std::int32_t i = 0; i < count; ++i) {
    OptionValue o;
    o.key = in.u8();
    o.type = static_cast<TypeCode>(in.u8());
    switch (o.type) {
      case TypeCode::TinyInt: o.number = in.u8(); break;
      case TypeCode::SmallInt: o.number = in.i16(); break;
      case TypeCode::Int: o.number = in.i32(); break;
      case TypeCode::BigInt: o.number = in.i64(); break;
      case TypeCode::Double: o.number = static_cast<std::int64_t>(in.i64()); break;
      case TypeCode::Boolean: o.number = in.u8(); break;
      case TypeCode::String:
      case TypeCode::BString:
      case TypeCode::NString: {
        std::int16_t n = in.i16();
        if (n < 0) return err(std::string(driver::hana::msg::kOptionTextHasNegative));
        o.text = std::string(in.bytes(static_cast<std::size_t>(n)));
        break;
      }
      default:
        return err(std::string(driver::hana::msg::kOptionType) + std::to_string(static_cast<int>(o.type)) +
                   msg::kOptionsDoNotCarry);
    }
    if (!in.ok()) return err(std::string(driver::hana::msg::kOptionRunsPastPart));
    out.push_back(std::move(o));
  }
  return out;
}

std::string encode_client_info(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Writer w;
  for (const auto& [k, v] : pairs) {
    w.length_bytes(k);
    w.length_bytes(v);
  }
  return w.take();
}

namespace {
Result<std::string, std::string> read_length_bytes(Reader& in) {
  std::int64_t n = in.u8();
  if (!in.ok()) return err(std::string(driver::hana::msg::kTextRunsPastPart));
  if (n == 246) n = in.i16();
  else if (n == 247) n = in.i32();
  else if (n >= 248)
    return err(std::string(driver::hana::msg::kLengthIndicator) + std::to_string(n) + msg::kWhereTextDue);
  if (!fits(n, in)) return err(std::string(driver::hana::msg::kTextRunsPastPart));
  return std::string(in.bytes(static_cast<std::size_t>(n)));
}
}  // namespace

Result<std::vector<std::pair<std::string, std::string>>, std::string> read_client_info(std::string_view buffer,
                                                                                       std::int32_t count) {
  Reader in(buffer);
  std::vector<std::pair<std::string, std::string>> out;
  // The argument count counts keys and values alike.
  for (std::int32_t i = 0; i + 1 < count; i += 2) {
    auto k = read_length_bytes(in);
    if (!k) return err(k.error());
    auto v = read_length_bytes(in);
    if (!v) return err(v.error());
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

std::string encode_errors(const std::vector<ServerError>& errors) {
  Writer w;
  for (const auto& e : errors) {
    w.i32(e.code);
    w.i32(e.position);
    w.i32(static_cast<std::int32_t>(e.text.size()));
    w.u8(static_cast<std::uint8_t>(e.level));
    std::string state = e.sql_state;
    state.resize(5, '\0');
    w.bytes(state);
    w.bytes(e.text);
    std::size_t used = 18 + e.text.size();
    w.bytes(std::string(padded(used) - used, '\0'));
  }
  return w.take();
}

Result<std::vector<ServerError>, std::string> read_errors(std::string_view buffer, std::int32_t count) {
  Reader in(buffer);
  std::vector<ServerError> out;
  for (std::int32_t i = 0; i < count; ++i) {
    ServerError e;
    e.code = in.i32();
    e.position = in.i32();
    std::int32_t length = in.i32();
    e.level = static_cast<std::int8_t>(in.u8());
    e.sql_state = std::string(in.bytes(5));
    if (!in.ok() || !fits(length, in)) return err(std::string(driver::hana::msg::kErrorServerRunsPast));
    e.text = std::string(in.bytes(static_cast<std::size_t>(length)));
    std::size_t used = 18 + static_cast<std::size_t>(length);
    in.skip(std::min(padded(used) - used, in.remaining()));
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// The names block of a metadata part: each name a length byte and its bytes;
// fields point into it by offset, 0xFFFFFFFF for none.
struct Names {
  std::string block;
  std::uint32_t add(const std::optional<std::string>& name) {
    if (!name) return 0xFFFFFFFFu;
    auto at = static_cast<std::uint32_t>(block.size());
    std::string n = name->substr(0, 255);
    block.push_back(static_cast<char>(n.size()));
    block += n;
    return at;
  }
};

Result<std::optional<std::string>, std::string> name_at(std::string_view block, std::uint32_t offset) {
  if (offset == 0xFFFFFFFFu) return std::optional<std::string>();
  if (offset >= block.size()) return err(std::string(driver::hana::msg::kFieldNamePointsPast));
  std::size_t n = static_cast<std::uint8_t>(block[offset]);
  if (n > block.size() - offset - 1) return err(std::string(driver::hana::msg::kFieldNameRunsPast));
  return std::optional<std::string>(std::string(block.substr(offset + 1, n)));
}

}  // namespace

std::string encode_result_metadata(const std::vector<FieldMeta>& fields) {
  Writer w;
  Names names;
  for (const auto& f : fields) {
    w.u8(f.options);
    w.u8(static_cast<std::uint8_t>(f.type));
    w.i16(f.fraction);
    w.i16(f.length);
    w.i16(0);
    w.i32(static_cast<std::int32_t>(names.add(f.table)));
    w.i32(static_cast<std::int32_t>(names.add(f.schema)));
    w.i32(static_cast<std::int32_t>(names.add(f.column)));
    w.i32(static_cast<std::int32_t>(names.add(f.display_name)));
  }
  w.bytes(names.block);
  return w.take();
}

Result<std::vector<FieldMeta>, std::string> read_result_metadata(std::string_view buffer, std::int32_t count) {
  Reader in(buffer);
  struct Offsets {
    std::uint32_t table, schema, column, display;
  };
  std::vector<FieldMeta> out;
  std::vector<Offsets> offsets;
  if (count < 0 || static_cast<std::uint64_t>(count) * 24 > buffer.size())
    return err(std::string(driver::hana::msg::kResultMetadataAnnouncesMore));
  for (std::int32_t i = 0; i < count; ++i) {
    FieldMeta f;
    f.options = in.u8();
    f.type = static_cast<TypeCode>(in.u8());
    f.fraction = in.i16();
    f.length = in.i16();
    (void)in.i16();
    Offsets o{in.u32(), in.u32(), in.u32(), in.u32()};
    out.push_back(std::move(f));
    offsets.push_back(o);
  }
  if (!in.ok()) return err(std::string(driver::hana::msg::kResultMetadataEndsInside));
  std::string_view block = buffer.substr(static_cast<std::size_t>(count) * 24);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto t = name_at(block, offsets[i].table);
    auto s = name_at(block, offsets[i].schema);
    auto c = name_at(block, offsets[i].column);
    auto d = name_at(block, offsets[i].display);
    if (!t || !s || !c || !d) return err(std::string(driver::hana::msg::kFieldNamePointsOutside));
    out[i].table = std::move(*t);
    out[i].schema = std::move(*s);
    out[i].column = std::move(*c);
    out[i].display_name = std::move(*d);
  }
  return out;
}

std::string encode_parameter_metadata(const std::vector<FieldMeta>& fields) {
  Writer w;
  Names names;
  for (const auto& f : fields) {
    w.u8(f.options);
    w.u8(static_cast<std::uint8_t>(f.type));
    w.u8(0);  // io mode
    w.u8(0);
    w.i32(static_cast<std::int32_t>(names.add(f.column)));
    w.i16(f.length);
    w.i16(f.fraction);
    w.i32(0);
  }
  w.bytes(names.block);
  return w.take();
}

Result<std::vector<FieldMeta>, std::string> read_parameter_metadata(std::string_view buffer, std::int32_t count) {
  Reader in(buffer);
  if (count < 0 || static_cast<std::uint64_t>(count) * 16 > buffer.size())
    return err(std::string(driver::hana::msg::kParameterMetadataAnnouncesMore));
  std::vector<FieldMeta> out;
  std::vector<std::uint32_t> offsets;
  for (std::int32_t i = 0; i < count; ++i) {
    FieldMeta f;
    f.options = in.u8();
    f.type = static_cast<TypeCode>(in.u8());
    (void)in.u8();
    (void)in.u8();
    offsets.push_back(in.u32());
    f.length = in.i16();
    f.fraction = in.i16();
    (void)in.i32();
    out.push_back(std::move(f));
  }
  if (!in.ok()) return err(std::string(driver::hana::msg::kParameterMetadataEndsInside));
  std::string_view block = buffer.substr(static_cast<std::size_t>(count) * 16);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = name_at(block, offsets[i]);
    if (!c) return err(c.error());
    out[i].column = std::move(*c);
  }
  return out;
}

std::string encode_read_lob_request(const ReadLobRequest& r) {
  Writer w;
  w.i64(static_cast<std::int64_t>(r.locator));
  w.i64(r.offset);
  w.i32(r.length);
  w.i32(0);
  return w.take();
}

Result<ReadLobRequest, std::string> read_read_lob_request(std::string_view buffer) {
  Reader in(buffer);
  ReadLobRequest r;
  r.locator = static_cast<std::uint64_t>(in.i64());
  r.offset = in.i64();
  r.length = in.i32();
  if (!in.ok()) return err(std::string(driver::hana::msg::kLOBRequestShort));
  return r;
}

std::string encode_read_lob_reply(const ReadLobReply& r) {
  Writer w;
  w.i64(static_cast<std::int64_t>(r.locator));
  w.u8(r.options);
  w.i32(static_cast<std::int32_t>(r.data.size()));
  w.bytes(std::string(3, '\0'));
  w.bytes(r.data);
  return w.take();
}

Result<ReadLobReply, std::string> read_read_lob_reply(std::string_view buffer) {
  Reader in(buffer);
  ReadLobReply r;
  r.locator = static_cast<std::uint64_t>(in.i64());
  r.options = in.u8();
  std::int32_t length = in.i32();
  in.skip(3);
  if (!in.ok() || !fits(length, in)) return err(std::string(driver::hana::msg::kLOBPieceRunsPast));
  r.data = std::string(in.bytes(static_cast<std::size_t>(length)));
  return r;
}

}  // namespace qv::hana
