#include "qv/tds/testing/certs.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace qv::tds::testing {
namespace {

EVP_PKEY* new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("key generation failed");
  return k;
}

std::string key_pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

TestCert finish(X509* x, EVP_PKEY* k) {
  TestCert c;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  c.cert_pem.assign(p, static_cast<std::size_t>(n));
  BIO_free(b);
  c.key_pem = key_pem(k);
  int len = i2d_X509(x, nullptr);
  c.cert_der.resize(static_cast<std::size_t>(len));
  unsigned char* out = c.cert_der.data();
  i2d_X509(x, &out);
  return c;
}

void add_ext(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (e) {
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
}

X509* parse_pem(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return x;
}

EVP_PKEY* parse_key(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return k;
}

}  // namespace

TestCert make_ca(const std::string& name) {
  EVP_PKEY* k = new_key();
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
  X509_set_pubkey(x, k);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, n);
  add_ext(x, x, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(x, x, NID_subject_key_identifier, "hash");
  X509_sign(x, k, EVP_sha256());
  TestCert c = finish(x, k);
  X509_free(x);
  EVP_PKEY_free(k);
  return c;
}

TestCert make_leaf(const TestCert& ca, const LeafOptions& o) {
  X509* cax = parse_pem(ca.cert_pem);
  EVP_PKEY* cak = parse_key(ca.key_pem);
  EVP_PKEY* k = new_key();
  X509* x = X509_new();
  static long serial = 100;
  X509_set_version(x, o.version1 ? X509_VERSION_1 : X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
  if (o.expired) {
    X509_gmtime_adj(X509_getm_notBefore(x), -3600L * 48);
    X509_gmtime_adj(X509_getm_notAfter(x), -3600L * 24);
  } else {
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
  }
  X509_set_pubkey(x, k);
  X509_NAME* n = X509_get_subject_name(x);
  std::string cn = o.dns.empty() ? (o.ips.empty() ? "leaf" : o.ips[0]) : o.dns[0];
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(cax));
  if (!o.version1) {
    std::string san;
    for (const auto& d : o.dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& i : o.ips) san += (san.empty() ? "" : ",") + std::string("IP:") + i;
    if (!san.empty()) add_ext(x, cax, NID_subject_alt_name, san.c_str());
    add_ext(x, cax, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x, cax, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(x, cak, EVP_sha256());
  TestCert c = finish(x, k);
  X509_free(x);
  X509_free(cax);
  EVP_PKEY_free(cak);
  EVP_PKEY_free(k);
  return c;
}

}  // namespace qv::tds::testing
