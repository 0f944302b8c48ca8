#include "qv/diag/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "qv/diag/messages.h"

namespace qv::diag {

namespace {

std::optional<std::string> from_base64(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    std::string_view l = text.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  return out;
}

struct PublicKey {
  unsigned char id[8];
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
};

std::optional<PublicKey> read_key(std::string_view b64) {
  auto file = from_base64(b64);
  if (!file) return std::nullopt;
  for (auto line : lines_of(*file)) {
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    auto raw = from_base64(line);
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
    PublicKey k;
    std::memcpy(k.id, raw->data() + 2, 8);
    std::memcpy(k.pk, raw->data() + 10, crypto_sign_PUBLICKEYBYTES);
    return k;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> signed_version(std::string_view comment) {
  std::size_t p = 0;
  for (;;) {
    std::size_t tab = comment.find('\t', p);
    std::string_view field = comment.substr(p, tab == std::string_view::npos ? std::string_view::npos : tab - p);
    if (field.starts_with("version:")) {
      field.remove_prefix(8);
      if (!field.empty() && field.front() == 'v') field.remove_prefix(1);
      return std::string(field);
    }
    if (tab == std::string_view::npos) return std::nullopt;
    p = tab + 1;
  }
}

bool usable_public_key(std::string_view b64) { return read_key(b64).has_value(); }

Result<void, std::string> verify_minisign(std::string_view message, std::string_view signature_b64,
                                          std::string_view public_key_b64, std::string_view release_version) {
  auto key = read_key(public_key_b64);
  if (!key) return err(std::string(msg::kKeyShape));
  auto file = from_base64(signature_b64);
  if (!file) return err(std::string(msg::kSigNotBase64));
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return err(std::string(msg::kSigShape));
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return err(std::string(msg::kSigShape));
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return err(std::string(msg::kSigAlgorithm));
  if (std::memcmp(sig->data() + 2, key->id, 8) != 0) return err(std::string(msg::kSigOtherKey));
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  bool good;
  if (alg == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    good = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key->pk) == 0;
  } else {
    good = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key->pk) == 0;
  }
  if (!good) return err(std::string(msg::kSigVerifyFailed));

  std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
  std::string signed_part(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key->pk) != 0)
    return err(std::string(msg::kGlobalFailed));

  auto v = signed_version(comment);
  if (!v) return err(std::string(msg::kSignedForNoVersion));
  std::string_view release = release_version;
  if (!release.empty() && release.front() == 'v') release.remove_prefix(1);
  if (*v != release)
    return err(std::string(msg::kSignedForBefore) + *v + std::string(msg::kSignedForAfter) + std::string(release));
  return {};
}

}  // namespace qv::diag
