#include "qv/tds/prelogin.h"
#include "messages.h"

#include <cstdio>

namespace qv::tds {

const char* encryption_level_name(EncryptionLevel e) {
  switch (e) {
    case EncryptionLevel::Off: return "Off";
    case EncryptionLevel::On: return "On";
    case EncryptionLevel::NotSupported: return "NotSupported";
    case EncryptionLevel::Required: return "Required";
    case EncryptionLevel::Strict: return "Strict";
  }
  return "";
}

PreloginRecord new_prelogin_record() {
  std::uint64_t v = 0;
  std::string text = kClientVersion;
  std::size_t start = 0;
  for (int i = 0; i < 6 && start <= text.size(); ++i) {
    std::size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!part.empty() && part[0] == '+') part.erase(0, 1);
    bool digits = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos && part.size() < 4;
    if (digits) v |= (std::stoull(part) & 0xFF) << (8 * i);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  PreloginRecord r;
  r.version = static_cast<std::uint32_t>(v);
  r.sub_build = static_cast<std::uint16_t>(v >> 32);
  return r;
}

void encode_prelogin(const PreloginRecord& r, std::vector<std::uint8_t>& out) {
  struct Opt {
    std::uint8_t token;
    std::vector<std::uint8_t> data;
  };
  std::vector<Opt> opts;
  opts.push_back({0x00,
                  {static_cast<std::uint8_t>(r.version >> 24), static_cast<std::uint8_t>(r.version >> 16),
                   static_cast<std::uint8_t>(r.version >> 8), static_cast<std::uint8_t>(r.version),
                   static_cast<std::uint8_t>(r.sub_build >> 8), static_cast<std::uint8_t>(r.sub_build)}});
  auto enc = r.encryption == EncryptionLevel::Strict ? EncryptionLevel::Required : r.encryption;
  opts.push_back({0x01, {static_cast<std::uint8_t>(enc)}});
  std::vector<std::uint8_t> inst;
  if (r.instance) inst.assign(r.instance->begin(), r.instance->end());
  inst.push_back(0);
  opts.push_back({0x02, inst});
  opts.push_back({0x03,
                  {static_cast<std::uint8_t>(r.thread_id >> 24), static_cast<std::uint8_t>(r.thread_id >> 16),
                   static_cast<std::uint8_t>(r.thread_id >> 8), static_cast<std::uint8_t>(r.thread_id)}});
  opts.push_back({0x04, {static_cast<std::uint8_t>(r.mars ? 1 : 0)}});
  if (r.trace_id) {
    std::vector<std::uint8_t> d(r.trace_id->activity.begin(), r.trace_id->activity.end());
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(r.trace_id->sequence >> (8 * i)));
    opts.push_back({0x05, d});
  }
  if (r.fed_auth_required) opts.push_back({0x06, {1}});
  std::size_t off = opts.size() * 5 + 1;
  for (const auto& o : opts) {
    out.push_back(o.token);
    out.push_back(static_cast<std::uint8_t>(off >> 8));
    out.push_back(static_cast<std::uint8_t>(off));
    out.push_back(static_cast<std::uint8_t>(o.data.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(o.data.size()));
    off += o.data.size();
  }
  out.push_back(0xFF);
  for (const auto& o : opts) out.insert(out.end(), o.data.begin(), o.data.end());
}

namespace {
TdsError unexpected_end() { return TdsError::io(IoKind::UnexpectedEof, msg::kFailedFillWholeBuffer); }

std::string utf8_lossy(const std::uint8_t* p, std::size_t n) {
  std::string out;
  std::size_t i = 0;
  while (i < n) {
    std::uint8_t b = p[i];
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}
}  // namespace

Result<PreloginRecord, TdsError> decode_prelogin(const std::uint8_t* p, std::size_t n) {
  PreloginRecord r = new_prelogin_record();
  std::size_t pos = 0;
  for (;;) {
    if (pos >= n) return err(unexpected_end());
    std::uint8_t token = p[pos];
    if (token == 0xFF) return r;
    if (n - pos - 1 < 4) return err(unexpected_end());
    std::size_t off = static_cast<std::size_t>((p[pos + 1] << 8) | p[pos + 2]);
    std::size_t len = static_cast<std::size_t>((p[pos + 3] << 8) | p[pos + 4]);
    pos += 5;
    auto need = [&](std::size_t k) { return off <= n && n - off >= k; };
    switch (token) {
      case 0x00:
        if (!need(6)) return err(unexpected_end());
        r.version = (static_cast<std::uint32_t>(p[off]) << 24) | (static_cast<std::uint32_t>(p[off + 1]) << 16) |
                    (static_cast<std::uint32_t>(p[off + 2]) << 8) | p[off + 3];
        r.sub_build = static_cast<std::uint16_t>((p[off + 4] << 8) | p[off + 5]);
        break;
      case 0x01:
        if (!need(1)) return err(unexpected_end());
        if (p[off] > 4) return err(TdsError::protocol(msg::kInvalidEncryptionValue + std::to_string(p[off])));
        r.encryption = static_cast<EncryptionLevel>(p[off]);
        break;
      case 0x02: {
        std::size_t z = off;
        while (z < n && p[z] != 0) ++z;
        if (z >= n) return err(unexpected_end());
        if (z > off) r.instance = utf8_lossy(p + off, z - off);
        else r.instance.reset();
        break;
      }
      case 0x03:
        if (len == 0) {
          r.thread_id = 0;
        } else if (len == 4) {
          if (!need(4)) return err(unexpected_end());
          r.thread_id = (static_cast<std::uint32_t>(p[off]) << 24) | (static_cast<std::uint32_t>(p[off + 1]) << 16) |
                        (static_cast<std::uint32_t>(p[off + 2]) << 8) | p[off + 3];
        } else {
          return err(TdsError::protocol(msg::kPreloginInvalidThreadidLength + std::to_string(len)));
        }
        break;
      case 0x04:
        if (!need(1)) return err(unexpected_end());
        r.mars = p[off] != 0;
        break;
      case 0x05: {
        if (!need(20)) return err(unexpected_end());
        TraceId t;
        std::copy(p + off, p + off + 16, t.activity.begin());
        t.sequence = static_cast<std::uint32_t>(p[off + 16]) | (static_cast<std::uint32_t>(p[off + 17]) << 8) |
                     (static_cast<std::uint32_t>(p[off + 18]) << 16) | (static_cast<std::uint32_t>(p[off + 19]) << 24);
        r.trace_id = t;
        break;
      }
      case 0x06:
        if (!need(1)) return err(unexpected_end());
        r.fed_auth_required = p[off] != 0;
        break;
      case 0x07: {
        if (!need(32)) return err(unexpected_end());
        std::array<std::uint8_t, 32> nonce{};
        std::copy(p + off, p + off + 32, nonce.begin());
        r.nonce = nonce;
        break;
      }
      default: return err(TdsError::protocol(msg::kUnsupportedPreloginToken + std::to_string(token)));
    }
  }
}

namespace {
std::string escaped(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o.push_back('\\');
      o.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char b[16];
      std::snprintf(b, sizeof b, "\\u{%x}", c);
      o += b;
    } else {
      o.push_back(static_cast<char>(c));
    }
  }
  return o + "\"";
}
}  // namespace

Result<void, TdsError> check_instance(const std::optional<std::string>& asked, const PreloginRecord& answer) {
  if (asked && answer.instance)
    return err(TdsError::protocol(msg::kServerRejectedRequestedInstance + escaped(*asked) +
                                  msg::kINSTOPTValidityByteNon + escaped(*answer.instance) + ")"));
  return {};
}

Result<EncryptionLevel, TdsError> negotiate_encryption(EncryptionLevel asked, EncryptionLevel answered) {
  using E = EncryptionLevel;
  switch (asked) {
    case E::Off: return answered == E::Off ? E::Off : E::On;
    case E::NotSupported: return answered == E::NotSupported ? E::NotSupported : E::On;
    case E::On:
    case E::Required:
      if (answered == E::Off || answered == E::NotSupported)
        return err(TdsError::protocol("Server does not allow the requested encryption level."));
      return E::On;
    case E::Strict: return E::Strict;
  }
  return E::On;
}

}  // namespace qv::tds
