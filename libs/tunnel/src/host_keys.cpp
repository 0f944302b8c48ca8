// Host-key decisions: fingerprints, the known_hosts lookup and the verdicts.
#include <qv/tunnel/tunnel.h>

#include "messages.h"
#include "qv/core/base64.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace qv::tunnel {

namespace {

// Base64 as OpenSSH writes it in known_hosts, read loosely; an empty answer
// is none.
bool b64_decode(const std::string& s, std::vector<unsigned char>& out) {
  out.clear();
  auto bytes = qv::text::decode_base64_loose(s);
  if (!bytes || bytes->empty()) return false;
  out.assign(bytes->begin(), bytes->end());
  return true;
}

// "|1|salt|hash": HMAC-SHA1 of the host under the salt.
bool hashed_entry_matches(const std::string& entry, const std::string& host) {
  if (entry.rfind("|1|", 0) != 0) return false;
  auto bar = entry.find('|', 3);
  if (bar == std::string::npos) return false;
  std::vector<unsigned char> salt, hash;
  if (!b64_decode(entry.substr(3, bar - 3), salt) || !b64_decode(entry.substr(bar + 1), hash)) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(host.data()),
            host.size(), mac, &len))
    return false;
  return len == hash.size() && CRYPTO_memcmp(mac, hash.data(), len) == 0;
}

// OpenSSH's host pattern: '*' stands for any run of characters, '?' for one;
// host names compare without regard to case.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether a revoked line's host field names the host the way OpenSSH reads
// it: wildcards count, and a matching negated pattern takes the line away.
// OpenSSH's own example of a revocation is "@revoked * ssh-rsa ...", a key
// refused for every host, so a revocation is read by OpenSSH's rules even
// where the other lines' patterns are plain text.
bool revocation_names(const std::string& hosts, const std::string& wanted) {
  bool named = false;
  std::size_t start = 0;
  while (start <= hosts.size()) {
    auto comma = hosts.find(',', start);
    std::string_view entry(hosts.data() + start, (comma == std::string::npos ? hosts.size() : comma) - start);
    if (!entry.empty() && entry[0] == '!') {
      if (glob_matches(entry.substr(1), wanted)) return false;
    } else if (glob_matches(entry, wanted) || hashed_entry_matches(std::string(entry), wanted)) {
      named = true;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return named;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > b) f.push_back(line.substr(b, i - b));
  }
  return f;
}

KnownHostsAnswer lookup_in(const std::filesystem::path& path, const std::string& host, std::uint16_t port,
                           const OfferedKey& key) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return KhFileMissing{};
  if (std::filesystem::is_directory(path, ec)) return KhNotListed{};  // there, but not readable as a file
  std::ifstream in(path, std::ios::binary);
  if (!in) return KhNotListed{};
  const std::string wanted = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
  struct Contributed {
    std::uint64_t line;
    std::string algorithm;
    std::vector<unsigned char> blob;
    bool revoked;
  };
  std::vector<Contributed> lines;
  std::string line;
  std::uint64_t number = 0;
  while (std::getline(in, line)) {
    ++number;  // the file's own line numbers: comments and empty lines count
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto f = split_fields(line);
    bool revoked = false;
    if (!f.empty() && f[0][0] == '@') {
      if (f[0] != "@revoked") continue;  // certificate authorities are not host keys
      revoked = true;
      f.erase(f.begin());
    }
    if (f.size() < 3) continue;
    if (revoked) {
      std::vector<unsigned char> blob;
      if (revocation_names(f[0], wanted) && b64_decode(f[2], blob))
        lines.push_back({number, f[1], std::move(blob), true});
      continue;
    }
    bool ours = false;
    std::size_t start = 0;
    const std::string& hosts = f[0];
    while (start <= hosts.size()) {
      auto comma = hosts.find(',', start);
      std::string entry = hosts.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (entry == wanted || hashed_entry_matches(entry, wanted)) ours = true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!ours) continue;
    std::vector<unsigned char> blob;
    if (!b64_decode(f[2], blob)) return KhNotListed{};
    lines.push_back({number, f[1], std::move(blob), revoked});
  }
  if (in.bad()) return KhNotListed{};
  // A revoked key is refused whatever other line lists it.
  for (const auto& l : lines)
    if (l.revoked && l.blob == key.blob) return KhRevoked{l.line};
  for (const auto& l : lines)
    if (!l.revoked && l.blob == key.blob) return KhListed{};
  for (const auto& l : lines)
    if (!l.revoked && l.algorithm == key.algorithm) return KhKeyChanged{l.line};
  for (const auto& l : lines)
    if (!l.revoked) return KhOtherAlgorithm{l.algorithm};
  return KhNotListed{};
}

std::uint32_t saturate(std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

}  // namespace

std::string fingerprint_of(const OfferedKey& key) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(key.blob.data(), key.blob.size(), d);
  return "SHA256:" + qv::text::base64_text(std::string_view(reinterpret_cast<const char*>(d), sizeof d),
                                           qv::text::Base64Alphabet::Standard, false);
}

KnownHostsAnswer FileKnownHosts::lookup_known_hosts(const std::string& host, std::uint16_t port,
                                                    const OfferedKey& key) const {
  return lookup_in(path_, host, port, key);
}

KnownHostsAnswer UserKnownHosts::lookup_known_hosts(const std::string& host, std::uint16_t port,
                                                    const OfferedKey& key) const {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) home = res->pw_dir;
  }
  if (home.empty()) return KhFileMissing{};
  return lookup_in(std::filesystem::path(home) / ".ssh" / "known_hosts", host, port, key);
}

HostKeyVerdict judge_host_key(const OfferedKey& key, const std::optional<HostKeyPin>& pin, const KnownHosts& known,
                              const std::string& host, std::uint16_t port) {
  const std::string fp = fingerprint_of(key);
  if (pin) {
    // A revocation is written after the fact, often long after the key was
    // pinned: it wins over the pin, or the connection that trusted the key
    // before it was revoked would go on trusting it. Any other line of the
    // file leaves the pin alone.
    if (auto answer = known.lookup_known_hosts(host, port, key); auto* r = std::get_if<KhRevoked>(&answer))
      return VerdictChanged{saturate(r->line)};
    if (fp == pin->fingerprint) return VerdictTrusted{};
    if (key.algorithm == pin->algorithm) return VerdictChanged{std::nullopt};
    return VerdictDowngraded{pin->algorithm, key.algorithm};
  }
  auto answer = known.lookup_known_hosts(host, port, key);
  if (std::holds_alternative<KhListed>(answer)) return VerdictTrusted{};
  if (auto* c = std::get_if<KhKeyChanged>(&answer)) return VerdictChanged{saturate(c->line)};
  if (auto* r = std::get_if<KhRevoked>(&answer)) return VerdictChanged{saturate(r->line)};
  if (auto* o = std::get_if<KhOtherAlgorithm>(&answer)) return VerdictDowngraded{o->algorithm, key.algorithm};
  if (std::holds_alternative<KhNotListed>(answer)) return VerdictUnknown{key.algorithm, fp};
  return VerdictNoFile{key.algorithm, fp};
}

std::optional<std::string> refusal(const HostKeyVerdict& v) {
  struct {
    std::optional<std::string> operator()(const VerdictTrusted&) const { return std::nullopt; }
    std::optional<std::string> operator()(const VerdictChanged& c) const {
      if (c.line) return msg::key_changed_at_line(*c.line);
      return std::string(msg::kKeyChangedFromConfirmed);
    }
    std::optional<std::string> operator()(const VerdictDowngraded& d) const {
      return msg::key_downgraded(d.offered, d.known);
    }
    std::optional<std::string> operator()(const VerdictUnknown& u) const {
      return msg::unknown_host_key(u.algorithm, u.fingerprint);
    }
    std::optional<std::string> operator()(const VerdictNoFile& n) const {
      return msg::no_known_hosts(n.algorithm, n.fingerprint);
    }
  } words;
  return std::visit(words, v);
}

}  // namespace qv::tunnel
