#include "qv/tds/login7.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "qv/tds/log.h"
#include "qv/tds/text.h"

namespace qv::tds {

SecretBuffer shrink_secret_bytes(SecretBuffer&& secret) {
  SecretBuffer out;
  if (!secret.empty()) {
    out.reserve(secret.size());
    out.assign(secret.begin(), secret.end());
  }
  // The allocator wipes the old block, spare capacity included.
  SecretBuffer gone = std::move(secret);
  qv::secrets::wipe_bytes(gone.data(), gone.size());
  return out;
}

SecretBuffer secret_from(std::string_view text) {
  SecretBuffer b;
  b.reserve(text.size());
  b.assign(text.begin(), text.end());
  return b;
}

namespace {

std::string_view view(const SecretBuffer& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

void put32(SecretBuffer& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16_at(SecretBuffer& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Appends UTF-16LE units of `s` straight into the record buffer.
std::size_t put_utf16(SecretBuffer& b, std::string_view s) {
  std::size_t units = utf16_unit_count(s);
  std::vector<std::uint8_t> plain;
  plain.reserve(units * 2);
  append_utf16le(s, plain);
  b.insert(b.end(), plain.begin(), plain.end());
  qv::secrets::wipe_bytes(plain.data(), plain.capacity());
  return units;
}

}  // namespace

std::size_t encoded_len(const Login7Record& r) {
  std::size_t n =
      94 + 2 * (utf16_unit_count(r.host_name) + utf16_unit_count(r.user_name) + utf16_unit_count(view(r.password)) +
                utf16_unit_count(r.app_name) + utf16_unit_count(r.server_name) + utf16_unit_count(r.database));
  if (r.federated_authentication) {
    n += 15 + 2 * utf16_unit_count(view(r.federated_authentication->token));
    if (r.federated_authentication->nonce) n += 32;
  }
  return n;
}

SecretBuffer encode_login7(Login7Record&& rec) {
  Login7Record r = std::move(rec);
  const std::size_t L = encoded_len(r);
  SecretBuffer b;
  b.reserve(L);
  const std::size_t cap = b.capacity();
  put32(b, 0);
  put32(b, r.tds_version);
  put32(b, r.packet_size);
  put32(b, r.client_program_version);
  put32(b, r.client_process_id);
  put32(b, r.connection_id);
  b.push_back(r.option_flags_1);
  b.push_back(r.option_flags_2);
  b.push_back(r.type_flags);
  b.push_back(r.option_flags_3);
  put32(b, static_cast<std::uint32_t>(r.client_time_zone));
  put32(b, r.client_lcid);
  // The offset/length table, 58 bytes, filled as the data is appended.
  const std::size_t table = b.size();
  b.resize(94, 0);
  std::size_t entry = table;
  auto text_entry = [&](std::string_view s, bool scramble) {
    std::size_t off = b.size();
    std::size_t units = put_utf16(b, s);
    if (scramble)
      for (std::size_t i = off; i < b.size(); ++i) {
        std::uint8_t x = b[i];
        b[i] = static_cast<std::uint8_t>(((x << 4) | (x >> 4)) ^ 0xA5);
      }
    put16_at(b, entry, static_cast<std::uint16_t>(off));
    put16_at(b, entry + 2, static_cast<std::uint16_t>(units));
    entry += 4;
  };
  auto empty_entry = [&]() {
    put16_at(b, entry, static_cast<std::uint16_t>(b.size()));
    put16_at(b, entry + 2, 0);
    entry += 4;
  };
  text_entry(r.host_name, false);
  text_entry(r.user_name, false);
  text_entry(view(r.password), true);
  text_entry(r.app_name, false);
  text_entry(r.server_name, false);
  const std::size_t extension_entry = entry;
  empty_entry();  // extension
  empty_entry();  // CltIntName
  empty_entry();  // Language
  text_entry(r.database, false);
  // ClientID
  const std::uint8_t client_id[6] = {0, 0, 0, 0, 0x2A, 0};
  std::memcpy(b.data() + entry, client_id, 6);
  entry += 6;
  empty_entry();  // SSPI
  empty_entry();  // AtchDBFile
  empty_entry();  // ChangePassword
  // cbSSPILong stays 0.
  if (r.federated_authentication) {
    auto& fa = *r.federated_authentication;
    std::size_t p = b.size();
    put32(b, static_cast<std::uint32_t>(p + 4));
    put16_at(b, extension_entry, static_cast<std::uint16_t>(p));
    put16_at(b, extension_entry + 2, 4);
    std::size_t token_bytes = 2 * utf16_unit_count(view(fa.token));
    b.push_back(0x02);
    put32(b, static_cast<std::uint32_t>(token_bytes + 5 + (fa.nonce ? 32 : 0)));
    b.push_back(static_cast<std::uint8_t>(0x02 | (fa.echo ? 1 : 0)));
    put32(b, static_cast<std::uint32_t>(token_bytes));
    put_utf16(b, view(fa.token));
    if (fa.nonce) b.insert(b.end(), fa.nonce->begin(), fa.nonce->end());
    b.push_back(0xFF);
  }
  std::uint32_t total = static_cast<std::uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
  if (b.capacity() != cap || b.size() != L)
    throw std::logic_error(
        "LOGIN7 encode buffer reallocated during encoding: a plaintext-equivalent password copy may have been left "
        "in freed heap. `encoded_len()` under-reserved.");
  return b;
}

std::string computer_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf) != 0) {
    QV_TDS_LOG(LogLevel::Error, target::login, std::string("gethostname failed: ") + std::strerror(errno));
    return {};
  }
  std::string name(buf);
  auto dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (utf16_unit_count(name) > 15) {
    QV_TDS_LOG(LogLevel::Error, target::login,
               "gethostname failed: the host name does not fit the 15 UTF-16 units of the login record");
    return {};
  }
  return name;
}

}  // namespace qv::tds
