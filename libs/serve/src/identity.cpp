#include "qv/serve/identity.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace qv::serve {

namespace {

template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Free<X509, X509_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Free<GENERAL_NAMES, GENERAL_NAMES_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, Free<ASN1_TIME, ASN1_TIME_free>>;

std::string openssl_reason(std::string_view what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return std::string(what);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + " (" + buf + ")";
}

bool is_address(const std::string& name, unsigned char* out, int* len) {
  if (inet_pton(AF_INET, name.c_str(), out) == 1) {
    *len = 4;
    return true;
  }
  if (inet_pton(AF_INET6, name.c_str(), out) == 1) {
    *len = 16;
    return true;
  }
  return false;
}

// Each name that reads as an address is an address entry, any other a DNS name.
bool add_name(GENERAL_NAMES* names, const std::string& name) {
  unsigned char raw[16];
  int len = 0;
  GENERAL_NAME* g = GENERAL_NAME_new();
  if (!g) return false;
  if (is_address(name, raw, &len)) {
    ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
    if (!ip || !ASN1_OCTET_STRING_set(ip, raw, len)) {
      ASN1_OCTET_STRING_free(ip);
      GENERAL_NAME_free(g);
      return false;
    }
    GENERAL_NAME_set0_value(g, GEN_IPADD, ip);
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (!dns || !ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()))) {
      ASN1_IA5STRING_free(dns);
      GENERAL_NAME_free(g);
      return false;
    }
    GENERAL_NAME_set0_value(g, GEN_DNS, dns);
  }
  if (!sk_GENERAL_NAME_push(names, g)) {
    GENERAL_NAME_free(g);
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> certificate_names(std::string_view lan_address) {
  std::vector<std::string> names{"localhost", "127.0.0.1", "::1"};
  if (lan_address != "localhost" && lan_address != "127.0.0.1" && lan_address != "::1" && !lan_address.empty())
    names.emplace_back(lan_address);
  return names;
}

Result<SharingIdentity, std::string> make_identity(std::string_view lan_address) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return err(openssl_reason("no P-256 key could be made"));

  CertPtr cert(X509_new());
  if (!cert) return err(openssl_reason("no certificate could be made"));
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return err(openssl_reason("no serial number could be drawn"));
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) {
    BN_free(bn);
    return err(openssl_reason("no serial number could be written"));
  }
  BN_free(bn);

  TimePtr from(ASN1_TIME_new()), until(ASN1_TIME_new());
  if (!from || !until || !ASN1_TIME_set_string_X509(from.get(), "19750101000000Z") ||
      !ASN1_TIME_set_string_X509(until.get(), "40960101000000Z") || !X509_set1_notBefore(cert.get(), from.get()) ||
      !X509_set1_notAfter(cert.get(), until.get()))
    return err(openssl_reason("the validity could not be written"));

  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (!X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("quorvantel sharing"), -1, -1, 0) ||
      !X509_set_issuer_name(cert.get(), subject))
    return err(openssl_reason("the subject could not be written"));
  if (!X509_set_pubkey(cert.get(), key.get())) return err(openssl_reason("the key could not be set"));

  NamesPtr names(sk_GENERAL_NAME_new_null());
  if (!names) return err(openssl_reason("the names could not be made"));
  for (const auto& n : certificate_names(lan_address))
    if (!add_name(names.get(), n)) return err(openssl_reason("a name could not be written"));
  if (!X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT))
    return err(openssl_reason("the names could not be added"));

  if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
    return err(openssl_reason("the certificate could not be signed"));

  SharingIdentity id;
  int clen = i2d_X509(cert.get(), nullptr);
  if (clen <= 0) return err(openssl_reason("the certificate could not be written"));
  id.certificate_der.resize(static_cast<std::size_t>(clen));
  unsigned char* p = id.certificate_der.data();
  i2d_X509(cert.get(), &p);

  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.get());
  if (!p8) return err(openssl_reason("the key could not be written"));
  int klen = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
  if (klen <= 0) {
    PKCS8_PRIV_KEY_INFO_free(p8);
    return err(openssl_reason("the key could not be written"));
  }
  id.private_key_der.resize(static_cast<std::size_t>(klen));
  p = id.private_key_der.data();
  i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
  PKCS8_PRIV_KEY_INFO_free(p8);

  id.fingerprint = certificate_fingerprint(id.certificate_der);
  return id;
}

std::string certificate_fingerprint(const unsigned char* der, std::size_t size) {
  unsigned char d[32];
  unsigned int len = 0;
  EVP_Digest(der, size, d, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(95);
  for (std::size_t i = 0; i < 32; ++i) {
    if (i) out.push_back(':');
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 15]);
  }
  return out;
}

std::string find_lan_address() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  std::string answer = "127.0.0.1";
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in doc{};
  doc.sin_family = AF_INET;
  doc.sin_port = htons(1);
  inet_pton(AF_INET, "192.0.2.1", &doc.sin_addr);
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // A UDP connect sends nothing: it only makes the system choose the route,
  // and with it the address this machine would speak from.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&doc), sizeof doc) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET &&
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text))
      answer = text;
    else if (local.ss_family == AF_INET6 &&
             inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof text))
      answer = text;
  }
  ::close(fd);
  return answer;
}

std::string address_with_port(std::string_view address, unsigned port) {
  std::string host(address);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace qv::serve
