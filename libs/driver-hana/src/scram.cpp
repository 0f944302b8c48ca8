#include "qv/driver-hana/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace qv::hana {

namespace {

std::string hmac(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string sha256(std::string_view s) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

}  // namespace

std::string_view scram_method_name(ScramMethod m) {
  return m == ScramMethod::Pbkdf2Sha256 ? kScramPbkdf2Method : kScramMethod;
}

std::optional<ScramMethod> scram_method_named(std::string_view name) {
  if (name == kScramMethod) return ScramMethod::Sha256;
  if (name == kScramPbkdf2Method) return ScramMethod::Pbkdf2Sha256;
  return std::nullopt;
}

std::string scram_salted(ScramMethod m, std::string_view password, std::string_view salt, std::uint32_t rounds) {
  if (m == ScramMethod::Sha256) return hmac(password, salt);
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                    static_cast<int>(rounds), EVP_sha256(), static_cast<int>(out.size()),
                    reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string scram_client_proof_of(std::string_view salted, std::string_view salt, std::string_view server_challenge,
                                  std::string_view client_challenge) {
  std::string key = sha256(salted);
  std::string message = std::string(salt) + std::string(server_challenge) + std::string(client_challenge);
  std::string sig = hmac(sha256(key), message);
  for (std::size_t i = 0; i < sig.size(); ++i) sig[i] = static_cast<char>(sig[i] ^ key[i]);
  wipe(key);
  return sig;
}

std::string scram_server_proof_of(std::string_view salted, std::string_view salt, std::string_view server_challenge,
                                  std::string_view client_challenge) {
  std::string server_key = hmac(salted, salt);
  std::string proof =
      hmac(server_key, std::string(client_challenge) + std::string(salt) + std::string(server_challenge));
  wipe(server_key);
  return proof;
}

std::string scram_client_proof(std::string_view password, std::string_view salt, std::string_view server_challenge,
                               std::string_view client_challenge) {
  std::string salted = scram_salted(ScramMethod::Sha256, password, salt, 0);
  std::string proof = scram_client_proof_of(salted, salt, server_challenge, client_challenge);
  wipe(salted);
  return proof;
}

std::string scram_server_proof(std::string_view password, std::string_view salt, std::string_view server_challenge,
                               std::string_view client_challenge) {
  std::string salted = scram_salted(ScramMethod::Sha256, password, salt, 0);
  std::string proof = scram_server_proof_of(salted, salt, server_challenge, client_challenge);
  wipe(salted);
  return proof;
}

bool same_proof(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

void wipe(std::string& s) { OPENSSL_cleanse(s.data(), s.size()); }

}  // namespace qv::hana
