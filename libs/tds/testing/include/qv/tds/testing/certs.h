// Test certificates made in-process: a CA, and leaves for DNS names and IP
// addresses, expired or of X.509 version 1.
#pragma once

#include <string>
#include <vector>

namespace qv::tds::testing {

struct TestCert {
  std::string cert_pem;
  std::string key_pem;
  std::vector<unsigned char> cert_der;
};

struct LeafOptions {
  std::vector<std::string> dns;
  std::vector<std::string> ips;
  bool expired = false;
  bool version1 = false;
};

TestCert make_ca(const std::string& name = "Quorvantel Test CA");
TestCert make_leaf(const TestCert& ca, const LeafOptions& o);

}  // namespace qv::tds::testing
