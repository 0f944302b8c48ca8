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

std::string scram_client_proof(std::string_view password, std::string_view salt, std::string_view server_challenge,
                               std::string_view client_challenge) {
  std::string key = sha256(hmac(password, salt));
  std::string message = std::string(salt) + std::string(server_challenge) + std::string(client_challenge);
  std::string sig = hmac(sha256(key), message);
  for (std::size_t i = 0; i < sig.size(); ++i) sig[i] = static_cast<char>(sig[i] ^ key[i]);
  OPENSSL_cleanse(key.data(), key.size());
  return sig;
}

std::string scram_server_proof(std::string_view password, std::string_view salt, std::string_view server_challenge,
                               std::string_view client_challenge) {
  std::string salted = hmac(password, salt);
  std::string server_key = hmac(salted, salt);
  OPENSSL_cleanse(salted.data(), salted.size());
  return hmac(server_key, std::string(client_challenge) + std::string(salt) + std::string(server_challenge));
}

bool same_proof(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

}  // namespace qv::hana
