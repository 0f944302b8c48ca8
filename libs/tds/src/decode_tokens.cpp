// The token dispatch, the token bodies and the token decoder.
#include <string>

#include "cursor.h"
#include "decode_internal.h"
#include "qv/tds/decode.h"
#include "qv/tds/log.h"
#include "qv/tds/text.h"
#include "messages.h"

namespace qv::tds {

void PayloadBuffer::append(Bytes segment) {
  if (segment.empty()) return;
  total_ += segment.size();
  appended_ += segment.size();
  segs_.push_back(std::move(segment));
}
void PayloadBuffer::append(const std::uint8_t* p, std::size_t n) {
  if (n == 0) return;
  append(Bytes(p, p + n));
}
void PayloadBuffer::clear() {
  segs_.clear();
  head_ = 0;
  total_ = 0;
}
void PayloadBuffer::consume(std::size_t n) {
  total_ -= n;
  while (n > 0) {
    std::size_t left = segs_.front().size() - head_;
    if (n < left) {
      head_ += n;
      return;
    }
    n -= left;
    segs_.pop_front();
    head_ = 0;
  }
  if (!segs_.empty() && head_ == segs_.front().size()) {
    segs_.pop_front();
    head_ = 0;
  }
}

namespace detail {
namespace {

std::string body_text(BodyCursor& b, std::size_t units, const char* invalid) {
  std::vector<std::uint16_t> u;
  u.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    if (b.left() < 2) {
      b.pos = b.n;
      fail(fill_whole_buffer());
    }
    u.push_back(b.u16());
  }
  std::string out;
  if (!utf16_units_to_utf8(u.data(), u.size(), out)) fail_protocol(invalid);
  return out;
}

std::string body_b_varchar(BodyCursor& b, const char* invalid) {
  if (b.left() == 0) {
    b.pos = b.n;
    fail(fill_whole_buffer());
  }
  return body_text(b, b.u8(), invalid);
}

// A B_VARCHAR whose invalid units are the Utf16 kind (ENVCHANGE texts).
std::string body_b_varchar_utf16(BodyCursor& b) {
  if (b.left() == 0) {
    b.pos = b.n;
    fail(fill_whole_buffer());
  }
  std::size_t n = b.u8();
  std::vector<std::uint16_t> u;
  for (std::size_t i = 0; i < n; ++i) {
    if (b.left() < 2) {
      b.pos = b.n;
      fail(fill_whole_buffer());
    }
    u.push_back(b.u16());
  }
  std::string out;
  if (!utf16_units_to_utf8(u.data(), u.size(), out)) fail(TdsError::utf16());
  return out;
}

Bytes read_body(Cursor& c, std::size_t n) {
  Bytes b;
  if (c.dry()) {
    c.skip(n);
    return b;
  }
  c.take_chunked(b, n);
  return b;
}

TokenDone decode_done(Cursor& c, const DecodeState& st) {
  TokenDone d;
  d.status = static_cast<std::uint16_t>(c.u16() & done::Mask);
  d.cur_cmd = c.u16();
  d.done_rows = st.tds_version > 0x72090001 ? c.u64() : c.u32();
  return d;
}

std::uint32_t parse_u32(const std::string& s) {
  std::size_t i = 0;
  if (!s.empty() && s[0] == '+') i = 1;
  if (i == s.size()) fail(TdsError::parse_int(s.empty() ? ParseIntKind::Empty : ParseIntKind::InvalidDigit));
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') fail(TdsError::parse_int(ParseIntKind::InvalidDigit));
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (v > 0xFFFFFFFFull) fail(TdsError::parse_int(ParseIntKind::PosOverflow));
  }
  return static_cast<std::uint32_t>(v);
}

TokenEnvChange decode_env_change(Cursor& c) {
  std::uint16_t len = c.u16();
  Bytes body = read_body(c, len);
  TokenEnvChange e;
  if (c.dry()) return e;
  if (len == 0) fail(fill_whole_buffer());
  BodyCursor b{body.data(), body.size()};
  std::uint8_t type = b.u8();
  if (type == 0 || type == 14 || type > 20) {
    const char* d = "0123456789abcdef";
    std::string hex = type >= 16 ? std::string{d[type >> 4], d[type & 15]} : std::string{d[type]};
    fail_protocol(msg::kInvalidEnvchangeType + hex);
  }
  switch (type) {
    case 1:
      e.kind = TokenEnvChange::Kind::Database;
      e.new_text = body_b_varchar_utf16(b);
      e.old_text = body_b_varchar_utf16(b);
      break;
    case 4: {
      e.kind = TokenEnvChange::Kind::PacketSize;
      std::string nw = body_b_varchar_utf16(b);
      std::string old = body_b_varchar_utf16(b);
      e.new_size = parse_u32(nw);
      e.old_size = parse_u32(old);
      break;
    }
    case 7: {
      e.kind = TokenEnvChange::Kind::SqlCollation;
      auto read_col = [&]() -> std::optional<Collation> {
        std::uint8_t n = b.u8();
        b.need(n);
        std::optional<Collation> col;
        if (n == 5) {
          Collation x;
          x.info = static_cast<std::uint32_t>(b.p[b.pos]) | (static_cast<std::uint32_t>(b.p[b.pos + 1]) << 8) |
                   (static_cast<std::uint32_t>(b.p[b.pos + 2]) << 16) |
                   (static_cast<std::uint32_t>(b.p[b.pos + 3]) << 24);
          x.sort_id = b.p[b.pos + 4];
          col = x;
        }
        b.pos += n;
        return col;
      };
      e.new_collation = read_col();
      e.old_collation = read_col();
      break;
    }
    case 8:
    case 11: {
      e.kind = TokenEnvChange::Kind::BeginTransaction;
      std::uint8_t n = b.u8();
      if (n != 8) fail_protocol(msg::kENVCHANGETransactionDescriptorLength + std::to_string(n) + ", expected 8");
      b.need(8);
      std::memcpy(e.descriptor.data(), b.p + b.pos, 8);
      b.pos += 8;
      break;
    }
    case 9: e.kind = TokenEnvChange::Kind::CommitTransaction; break;
    case 10: e.kind = TokenEnvChange::Kind::RollbackTransaction; break;
    case 12: e.kind = TokenEnvChange::Kind::DefectTransaction; break;
    case 13:
      e.kind = TokenEnvChange::Kind::ChangeMirror;
      e.new_text = body_b_varchar_utf16(b);
      break;
    case 20: {
      e.kind = TokenEnvChange::Kind::Routing;
      if (body.size() < 8) fail(fill_whole_buffer());
      b.pos = 4;
      e.port = b.u16();
      std::uint16_t n = b.u16();
      std::vector<std::uint16_t> u;
      for (std::uint16_t i = 0; i < n; ++i) u.push_back(b.u16());
      std::string host;
      if (!utf16_units_to_utf8(u.data(), u.size(), host)) fail(TdsError::utf16());
      e.new_text = std::move(host);
      break;
    }
    default:
      e.kind = TokenEnvChange::Kind::Ignored;
      e.ignored = static_cast<EnvChangeType>(type);
      break;
  }
  return e;
}

TokenError decode_error_info(Cursor& c, const DecodeState& st) {
  std::uint16_t len = c.u16();
  Bytes body = read_body(c, len);
  TokenError e;
  if (c.dry()) return e;
  if (body.size() <= 7) fail(fill_whole_buffer());
  BodyCursor b{body.data(), body.size()};
  e.code = b.u32();
  e.state = b.u8();
  e.class_ = b.u8();
  std::uint16_t units = b.u16();
  const char* bad = "ERROR/INFO token string is not valid UTF-16";
  e.message = body_text(b, units, bad);
  e.server = body_b_varchar(b, bad);
  e.procedure = body_b_varchar(b, bad);
  e.line = st.tds_version > 0x72090001 ? b.u32() : b.u16();
  return e;
}

TokenLoginAck decode_login_ack(Cursor& c) {
  std::uint16_t len = c.u16();
  if (len < 5) {
    c.skip(len);
    fail_protocol(msg::kLoginACKTokenLength);
  }
  TokenLoginAck a;
  a.interface = c.u8();
  std::uint8_t v[4];
  c.take(v, 4);
  a.tds_version = (static_cast<std::uint32_t>(v[0]) << 24) | (static_cast<std::uint32_t>(v[1]) << 16) |
                  (static_cast<std::uint32_t>(v[2]) << 8) | v[3];
  switch (a.tds_version) {
    case 0x70000000:
    case 0x71000000:
    case 0x71000001:
    case 0x72090002:
    case 0x730A0003:
    case 0x730B0003:
    case 0x74000004: break;
    default: fail_protocol(msg::kLoginACKInvalidTDS);
  }
  Bytes body = read_body(c, len - 5u);
  if (c.dry()) return a;
  BodyCursor b{body.data(), body.size()};
  a.prog_name = body_b_varchar(b, "Login ACK: ProgName is not valid UTF-16");
  a.prog_version = b.u32();
  return a;
}

TokenFeatureExtAck decode_feature_ext_ack(Cursor& c) {
  TokenFeatureExtAck a;
  for (;;) {
    std::uint8_t id = c.u8();
    if (id == 0xFF) return a;
    if (id != 0x02) fail_protocol(msg::kUnsupportedFeature + std::to_string(id));
    std::uint32_t len = c.u32();
    FeatureAck f;
    if (len == 32) {
      std::array<std::uint8_t, 32> n{};
      c.take(n.data(), 32);
      f.nonce = n;
    } else if (len != 0) {
      fail_protocol(msg::kInvalidFeatureExtAck + std::to_string(len));
    }
    a.features.push_back(f);
  }
}

TokenSessionState decode_session_state(Cursor& c) {
  std::uint32_t len = c.u32();
  if (len > 16777216u) fail_protocol(msg::kSESSIONSTATETokenLength + std::to_string(len) + msg::kExceedsMaximum);
  Bytes body = read_body(c, len);
  if (len < 5) fail_protocol(msg::kSESSIONSTATETokenTooShort);
  if (c.dry()) return {};
  return parse_session_state(body.data(), body.size());
}

TokenFedAuthInfo decode_fedauthinfo(Cursor& c) {
  std::uint32_t len = c.u32();
  if (len > 16777216u) fail_protocol(msg::kFEDAUTHINFOTokenLength + std::to_string(len) + msg::kExceedsMaximum);
  Bytes body = read_body(c, len);
  if (c.dry()) return {};
  return parse_fedauthinfo(body.data(), body.size());
}

void decode_cells_into(Cursor& c, const TokenColMetaData& meta, bool nbc, std::vector<ColumnValue>& cells) {
  const auto& cols = meta.columns;
  const std::size_t n = cols.size();
  cells.resize(n);
  if (!nbc) {
    for (std::size_t i = 0; i < n; ++i) decode_column_value_into(c, cols[i].base.ty, cells[i]);
    return;
  }
  std::uint8_t small[64];
  Bytes big;
  std::uint8_t* bitmap = small;
  std::size_t nb = (n + 7) / 8;
  if (nb > sizeof small) {
    big.resize(nb);
    bitmap = big.data();
  }
  c.take(bitmap, nb);
  for (std::size_t i = 0; i < n; ++i) {
    if ((bitmap[i / 8] >> (i % 8)) & 1) cells[i] = null_cell(cols[i].base.ty);
    else decode_column_value_into(c, cols[i].base.ty, cells[i]);
  }
}

std::vector<ColumnValue> decode_cells(Cursor& c, const TokenColMetaData& meta, bool nbc) {
  std::vector<ColumnValue> data;
  decode_cells_into(c, meta, nbc, data);
  return data;
}

TokenAltMetaData decode_alt_metadata(Cursor& c) {
  TokenAltMetaData m;
  std::uint16_t count = c.u16();
  m.id = c.u16();
  std::uint8_t k = c.u8();
  for (std::uint8_t i = 0; i < k; ++i) m.by_columns.push_back(c.u16());
  m.columns.reserve(std::min<std::size_t>(count, 8192));
  for (std::uint32_t i = 0; i < count; ++i) {
    AltMetaDataColumn col;
    col.op = c.u8();
    col.operand = c.u16();
    col.base = decode_base_column(c);
    col.col_name = read_b_varchar(c);
    m.columns.push_back(std::move(col));
  }
  return m;
}

TokenOrder decode_order(Cursor& c) {
  std::uint16_t len = c.u16();
  if (len % 2 != 0) fail_protocol(msg::kORDERTokenLength + std::to_string(len) + msg::kNotMultiple2);
  TokenOrder o;
  o.column_indexes.reserve(std::min<std::size_t>(len / 2, 8192));
  for (std::uint16_t i = 0; i < len / 2; ++i) o.column_indexes.push_back(c.u16());
  return o;
}

TokenColInfo decode_col_info(Cursor& c) {
  std::uint32_t len = c.u16();
  std::uint32_t used = 0;
  TokenColInfo t;
  while (used < len) {
    if (len - used < 3) fail_protocol(msg::kCOLINFOEntryHeaderExtends);
    ColInfo ci;
    ci.col_num = c.u8();
    ci.table_num = c.u8();
    ci.status = c.u8();
    used += 3;
    if (ci.status & 0x20) {
      if (used == len) fail_protocol(msg::kCOLINFOColNameLengthByte);
      std::uint32_t n = c.u8();
      used += 1;
      if (len - used < 2 * n) fail_protocol(msg::kCOLINFOColNameExtendsPast);
      std::vector<std::uint16_t> u(n);
      for (auto& x : u) x = c.u16();
      used += 2 * n;
      std::string name;
      if (!utf16_units_to_utf8(u.data(), u.size(), name)) fail_protocol(msg::kCOLINFOColNameNotValid);
      ci.col_name = std::move(name);
    }
    t.columns.push_back(std::move(ci));
  }
  return t;
}

TokenReturnValue decode_return_value(Cursor& c) {
  TokenReturnValue r;
  r.param_ordinal = c.u16();
  r.param_name = read_b_varchar(c);
  std::uint8_t status = c.u8();
  if (status == 1) r.udf = false;
  else if (status == 2) r.udf = true;
  else fail_protocol(msg::kReturnValueInvalidStatus);
  r.meta = decode_base_column(c);
  r.value = decode_column_value(c, r.meta.ty);
  return r;
}

std::string hex_no_pad(std::uint8_t b) {
  const char* d = "0123456789abcdef";
  return b >= 16 ? std::string{d[b >> 4], d[b & 15]} : std::string{d[b]};
}

ServerToken decode_one(Cursor& c, const DecodeState& st) {
  std::uint8_t type = c.u8();
  switch (type) {
    case 0x79: return TokReturnStatus{c.u32()};
    case 0x81: return TokColMetaData{decode_col_metadata(c)};
    case 0x88: return TokAltMetaData{std::make_shared<TokenAltMetaData>(decode_alt_metadata(c))};
    case 0xA4: {
      std::uint16_t len = c.u16();
      Bytes body = read_body(c, len);
      if (c.dry()) return TokenTabName{};
      return TokenTabName{parse_tabname(body.data(), body.size())};
    }
    case 0xA5: return decode_col_info(c);
    case 0xA9: return decode_order(c);
    case 0xAA: return TokError{decode_error_info(c, st)};
    case 0xAB: return TokInfo{decode_error_info(c, st)};
    case 0xAC: return TokReturnValue{std::make_shared<TokenReturnValue>(decode_return_value(c))};
    case 0xAD: return decode_login_ack(c);
    case 0xAE: return decode_feature_ext_ack(c);
    case 0xD1:
      if (!st.current) fail_protocol("ROW token arrived before any COLMETADATA");
      return TokenRow{decode_cells(c, *st.current, false)};
    case 0xD2:
      if (!st.current) fail_protocol("NBCROW token arrived before any COLMETADATA");
      return TokenRow{decode_cells(c, *st.current, true)};
    case 0xD3: {
      TokenAltRow r;
      r.id = c.u16();
      auto it = st.compute.find(r.id);
      if (it == st.compute.end()) fail_protocol(msg::kALTROWUnknownComputeId + std::to_string(r.id));
      auto meta = it->second;
      for (const auto& col : meta->columns) r.data.push_back(decode_column_value(c, col.base.ty));
      return r;
    }
    case 0xE3: return decode_env_change(c);
    case 0xE4: return decode_session_state(c);
    case 0xED: {
      std::uint16_t len = c.u16();
      return TokSspi{read_body(c, len)};
    }
    case 0xEE: return decode_fedauthinfo(c);
    case 0xFD: return TokDone{decode_done(c, st)};
    case 0xFE: return TokDoneProc{decode_done(c, st)};
    case 0xFF: return TokDoneInProc{decode_done(c, st)};
    default: fail_protocol(msg::kInvalidTokenType + hex_no_pad(type));
  }
}

}  // namespace

std::vector<TableName> parse_tabname(const std::uint8_t* p, std::size_t n) {
  std::vector<TableName> out;
  std::size_t i = 0;
  while (i < n) {
    std::uint8_t m = p[i++];
    TableName t;
    for (std::uint8_t k = 0; k < m; ++k) {
      if (i + 2 > n) fail_protocol(msg::kTABNAMETokenTruncatedWhile);
      std::size_t u = static_cast<std::size_t>(p[i] | (p[i + 1] << 8));
      if (i + 2 + 2 * u > n) fail_protocol(msg::kTABNAMETokenTruncatedWhileReading);
      auto text = utf16le_to_utf8(p + i + 2, 2 * u);
      if (!text) fail_protocol(msg::kTABNAMETokenPartNot);
      t.parts.push_back(std::move(*text));
      i += 2 + 2 * u;
    }
    out.push_back(std::move(t));
  }
  return out;
}

TokenFedAuthInfo parse_fedauthinfo(const std::uint8_t* p, std::size_t n) {
  auto dword = [&](std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
  };
  if (n <= 3) fail_protocol(msg::kFEDAUTHINFOTokenTruncatedWhile);
  std::uint32_t count = dword(0);
  TokenFedAuthInfo info;
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint64_t b = 4 + 9 * k;
    if (b >= n) fail_protocol(msg::kFEDAUTHINFOTokenTruncatedWhileReading);
    if (b + 9 > n) fail_protocol(msg::kFEDAUTHINFOTokenTruncatedWhile);
    std::uint8_t id = p[b];
    std::uint64_t len = dword(static_cast<std::size_t>(b + 1));
    std::uint64_t off = dword(static_cast<std::size_t>(b + 5));
    if (off + len > n) fail_protocol(msg::kFEDAUTHINFOTokenDataOffset);
    if (len % 2 != 0) fail_protocol(msg::kFEDAUTHINFOTokenDataNot);
    auto text = utf16le_to_utf8(p + off, static_cast<std::size_t>(len));
    if (!text) fail_protocol(msg::kFEDAUTHINFOTokenDataNot);
    if (id == 1) info.sts_url = std::move(*text);
    if (id == 2) info.spn = std::move(*text);
  }
  return info;
}

TokenSessionState parse_session_state(const std::uint8_t* p, std::size_t n) {
  if (n < 5) fail(fill_whole_buffer());
  TokenSessionState s;
  s.seq_no = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
             (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  s.status = p[4];
  std::size_t pos = 5;
  while (pos < n) {
    if (pos + 1 >= n) fail(fill_whole_buffer());
    std::uint8_t id = p[pos];
    std::uint64_t v = p[pos + 1];
    std::size_t start = pos + 2;
    if (v == 0xFF) {
      if (n - start < 4) fail(fill_whole_buffer());
      v = static_cast<std::uint32_t>(p[start]) | (static_cast<std::uint32_t>(p[start + 1]) << 8) |
          (static_cast<std::uint32_t>(p[start + 2]) << 16) | (static_cast<std::uint32_t>(p[start + 3]) << 24);
      start += 4;
    }
    std::size_t left = n - start;
    if (v > left)
      fail_protocol(msg::kSESSIONSTATEEntryLength + std::to_string(v) + msg::kExceeds + std::to_string(left) +
                    msg::kBytesRemainingToken);
    s.states.push_back(StateEntry{id, Bytes(p + start, p + start + v)});
    pos = start + static_cast<std::size_t>(v);
  }
  return s;
}

}  // namespace detail

DecodeStep decode_token(const PayloadBuffer& buf, const DecodeState& st, bool dry) {
  detail::Cursor c(buf, dry);
  try {
    ServerToken t = detail::decode_one(c, st);
    return DecodeDone{std::move(t), c.consumed()};
  } catch (const detail::NeedMore& n) {
    return DecodeNeedMore{n.needed};
  } catch (detail::Fail& f) {
    return std::move(f.error);
  }
}

Result<ConnectionEffects, TdsError> apply_token(DecodeState& st, const ServerToken& t) {
  ConnectionEffects fx;
  if (auto* m = std::get_if<TokColMetaData>(&t)) {
    st.current = m->meta;
  } else if (auto* a = std::get_if<TokAltMetaData>(&t)) {
    st.compute[a->meta->id] = a->meta;
  } else if (auto* l = std::get_if<TokenLoginAck>(&t)) {
    st.tds_version = l->tds_version;
  } else if (auto* e = std::get_if<TokenEnvChange>(&t)) {
    switch (e->kind) {
      case TokenEnvChange::Kind::BeginTransaction: {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | e->descriptor[static_cast<std::size_t>(i)];
        fx.transaction = v;
        break;
      }
      case TokenEnvChange::Kind::CommitTransaction:
      case TokenEnvChange::Kind::RollbackTransaction:
      case TokenEnvChange::Kind::DefectTransaction: fx.transaction = 0; break;
      case TokenEnvChange::Kind::PacketSize:
        if (e->new_size < 512 || e->new_size > 32767)
          return err(TdsError::protocol("server requested an invalid packet size of " + std::to_string(e->new_size)));
        fx.packet_size = e->new_size;
        break;
      default: break;
    }
  }
  return fx;
}

namespace {

void log_token(const ServerToken& t) {
  using L = LogLevel;
  const char* tg = target::token;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TokColMetaData>) {
          QV_TDS_LOG(L::Trace, tg, "TokenColMetaData", {{"columns", std::to_string(v.meta->columns.size())}});
        } else if constexpr (std::is_same_v<T, TokAltMetaData>) {
          QV_TDS_LOG(L::Trace, tg, "TokenAltMetaData",
                     {{"id", std::to_string(v.meta->id)}, {"columns", std::to_string(v.meta->columns.size())}});
        } else if constexpr (std::is_same_v<T, TokenRow>) {
          QV_TDS_LOG(L::Trace, tg, "TokenRow", {{"cells", std::to_string(v.data.size())}});
        } else if constexpr (std::is_same_v<T, TokenAltRow>) {
          QV_TDS_LOG(L::Trace, tg, "TokenAltRow",
                     {{"id", std::to_string(v.id)}, {"cells", std::to_string(v.data.size())}});
        } else if constexpr (std::is_same_v<T, TokReturnValue>) {
          QV_TDS_LOG(L::Trace, tg, "TokenReturnValue", {{"cells", "1"}});
        } else if constexpr (std::is_same_v<T, TokError>) {
          QV_TDS_LOG(L::Error, tg, "TokenError",
                     {{"code", std::to_string(v.error.code)},
                      {"state", std::to_string(v.error.state)},
                      {"class", std::to_string(v.error.class_)}});
        } else if constexpr (std::is_same_v<T, TokInfo>) {
          QV_TDS_LOG(L::Debug, tg, "TokenInfo",
                     {{"code", std::to_string(v.info.code)},
                      {"state", std::to_string(v.info.state)},
                      {"class", std::to_string(v.info.class_)}});
        } else if constexpr (std::is_same_v<T, TokenOrder>) {
          QV_TDS_LOG(L::Trace, tg, "TokenOrder", {{"columns", std::to_string(v.column_indexes.size())}});
        } else if constexpr (std::is_same_v<T, TokenColInfo>) {
          QV_TDS_LOG(L::Trace, tg, "TokenColInfo", {{"columns", std::to_string(v.columns.size())}});
        } else if constexpr (std::is_same_v<T, TokenTabName>) {
          QV_TDS_LOG(L::Trace, tg, "TokenTabName", {{"tables", std::to_string(v.tables.size())}});
        } else if constexpr (std::is_same_v<T, TokDone> || std::is_same_v<T, TokDoneProc> ||
                             std::is_same_v<T, TokDoneInProc>) {
          QV_TDS_LOG(L::Trace, tg, format_done(v.done));
        } else if constexpr (std::is_same_v<T, TokenEnvChange>) {
          QV_TDS_LOG(L::Debug, tg, format_env_change(v));
        } else if constexpr (std::is_same_v<T, TokenLoginAck>) {
          QV_TDS_LOG(L::Debug, tg, v.prog_name + " version " + std::to_string(v.prog_version));
        } else if constexpr (std::is_same_v<T, TokenFeatureExtAck>) {
          QV_TDS_LOG(L::Debug, tg, "FeatureExtAck with " + std::to_string(v.features.size()) + " features");
        } else if constexpr (std::is_same_v<T, TokenSessionState>) {
          QV_TDS_LOG(L::Trace, tg,
                     "SessionState seq_no=" + std::to_string(v.seq_no) + " recoverable=" +
                         ((v.status & 1) ? "true" : "false") + " states=" + std::to_string(v.states.size()));
        } else if constexpr (std::is_same_v<T, TokenFedAuthInfo>) {
          QV_TDS_LOG(L::Trace, tg, "TokenFedAuthInfo",
                     {{"sts_url", v.sts_url ? "Some" : "None"}, {"spn", v.spn ? "Some" : "None"}});
        } else if constexpr (std::is_same_v<T, TokSspi>) {
          QV_TDS_LOG(L::Trace, tg, "SSPI response");
        }
      },
      t);
}

}  // namespace

bool TokenDecoder::next_row_into(std::vector<ColumnValue>& cells) {
  if (finished_ || mid_token_ || dry_ || buf_.empty() || !st_.current || row_known_short()) return false;
  // A row among the last bytes received may be cut by their end. Where the
  // view can read the row's columns it measures it first, so that a short
  // row is found without the decoder's throw, which costs more than the
  // whole row's decoding; rows further from the end are decoded straight.
  constexpr std::size_t kMeasuredTail = 2048;
  if (buf_.size() <= kMeasuredTail && buf_.segments().size() == 1 && can_view_rows()) {
    const Bytes& seg = buf_.segments().front();
    bool ran_out = false;
    if (!view_row_at(seg.data() + buf_.head(), seg.data() + seg.size(), measured_, ran_out) && ran_out) {
      note_short(true);
      return false;
    }
  }
  detail::Cursor c(buf_, false);
  try {
    const std::uint8_t code = c.u8();
    if (code != 0xD1 && code != 0xD2) return false;
    detail::decode_cells_into(c, *st_.current, code == 0xD2, cells);
  } catch (const detail::NeedMore&) {
    // The row runs past every byte received (the cursor reads through all
    // the segments): remembered until the buffer changes, so that next() and
    // the calls before more bytes come wait without decoding it again.
    short_row_ = ShortRow{buf_.appended(), buf_.size()};
    return false;
  } catch (const detail::Fail&) {
    return false;
  }
  buf_.consume(c.consumed());
  if (log_enabled(LogLevel::Trace))
    QV_TDS_LOG(LogLevel::Trace, target::token, "TokenRow", {{"cells", std::to_string(cells.size())}});
  return true;
}

TokenDecoder::Step TokenDecoder::next(bool at_end) {
  if (finished_) return End{};
  for (;;) {
    if (!mid_token_ && answer_read_ && buf_.empty()) {
      finished_ = true;
      if (first_error_) return std::move(*first_error_);
      return End{};
    }
    if (!mid_token_ && buf_.empty()) {
      if (at_end) {
        finished_ = true;
        return TdsError::io(IoKind::UnexpectedEof, msg::kNoMorePacketsWire);
      }
      return Wait{1};
    }
    mid_token_ = true;
    if (!at_end && row_known_short()) {
      // What decoding would find: the row needs more than has come.
      dry_ = true;
      return Wait{buf_.size() + 1};
    }
    DecodeStep step = decode_token(buf_, st_, dry_);
    if (auto* need = std::get_if<DecodeNeedMore>(&step)) {
      if (!at_end) {
        // Later attempts only measure until the token is whole, so a large
        // value spread over many packets is not copied once per packet.
        dry_ = true;
        return Wait{need->needed};
      }
      if (dry_) {
        // The real pass decides between a malformed token and a short one.
        dry_ = false;
        continue;
      }
      finished_ = true;
      return TdsError::io(IoKind::UnexpectedEof, msg::kNoMorePacketsWire);
    }
    if (auto* e = std::get_if<TdsError>(&step)) {
      if (dry_) {
        dry_ = false;
        continue;
      }
      finished_ = true;
      return std::move(*e);
    }
    if (dry_) {
      dry_ = false;
      continue;
    }
    auto& done = std::get<DecodeDone>(step);
    buf_.consume(done.consumed);
    auto fx = apply_token(st_, done.token);
    if (!fx) {
      finished_ = true;
      return std::move(fx.error());
    }
    if (fx->packet_size) packet_size_ = fx->packet_size;
    if (fx->transaction) transaction_ = *fx->transaction;
    if (auto* e = std::get_if<TokError>(&done.token); e && !first_error_)
      first_error_ = TdsError::from_server(e->error);
    log_token(done.token);
    mid_token_ = false;
    return std::move(done.token);
  }
}

}  // namespace qv::tds
