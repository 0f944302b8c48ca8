#include "address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "messages.h"
#include "qv/core/base64.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::flightsql {

namespace {

using qv::text::ascii_lower;

// The rest of `text` after `prefix`, compared in ASCII lower case, or none.
std::optional<std::string_view> strip_prefix_ignore_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != prefix[i]) return std::nullopt;
  // The cut falls on a character boundary: the next byte starts a character.
  if (text.size() > prefix.size()) {
    auto b = static_cast<unsigned char>(text[prefix.size()]);
    if (b >= 0x80 && b <= 0xBF) return std::nullopt;
  }
  return text.substr(prefix.size());
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Why "host:port" is no URI authority, or none when it is one.
std::optional<std::string> authority_fault(std::string_view a) {
  std::string_view host, port;
  if (!a.empty() && a[0] == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return std::string("invalid IPv6 address");
    std::string inside(a.substr(1, close - 1));
    unsigned char buf[16];
    if (inet_pton(AF_INET6, inside.c_str(), buf) != 1) return std::string("invalid IPv6 address");
    std::string_view after = a.substr(close + 1);
    if (after.empty() || after[0] != ':') return std::string("invalid port number");
    port = after.substr(1);
  } else {
    auto colon = a.find(':');
    host = a.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : a.substr(colon + 1);
    if (host.empty()) return std::string("empty host");
    for (char c : host) {
      auto u = static_cast<unsigned char>(c);
      bool ok = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
      if (!ok) return std::string("invalid domain character");
    }
  }
  if (!is_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535)
    return std::string("invalid port number");
  return std::nullopt;
}

}  // namespace

Result<AddressPlan, AppError> plan_address(std::string_view host, std::uint16_t port, bool encrypts) {
  struct Prefix {
    std::string_view text;
    bool tls;
  };
  static constexpr Prefix kPrefixes[] = {
      {"grpc+tls://", true}, {"https://", true}, {"grpc+tcp://", false}, {"http://", false}};
  std::string_view rest = host;
  bool tls_scheme = false;
  bool says_plaintext = false;
  for (const auto& p : kPrefixes) {
    if (auto r = strip_prefix_ignore_case(host, p.text)) {
      rest = *r;
      tls_scheme = p.tls;
      says_plaintext = !p.tls;
      break;
    }
  }
  if (encrypts && says_plaintext) return err(AppError::connection(std::string(msg::kPlaintextAgainstTls), false));
  AddressPlan plan;
  plan.bare_host = std::string(rest);
  // With the program's own trust the encryption sits under the channel, so
  // the address itself never says https.
  std::string scheme = !encrypts && tls_scheme ? "https://" : "http://";
  plan.uri = scheme + plan.bare_host + ":" + std::to_string(port);
  if (auto fault = authority_fault(plan.uri.substr(scheme.size())))
    return err(AppError::connection(std::string(msg::kNotAnAddress) + plan.uri + " -- " + *fault, false));
  std::string name = plan.bare_host;
  while (!name.empty() && name.front() == '[') name.erase(name.begin());
  while (!name.empty() && name.back() == ']') name.pop_back();
  plan.server_name = name;
  plan.target = "dns:///" + plan.bare_host + ":" + std::to_string(port);
  plan.security = encrypts ? Security::SharedTrust : tls_scheme ? Security::OwnTls : Security::Plain;
  return plan;
}

bool is_loopback(std::string_view server_name) {
  const std::string h = ascii_lower(server_name);
  // Only the name the hosts file keeps for this machine: a name under
  // ".localhost" goes to the resolver like any other, which may answer
  // with an address elsewhere.
  if (h == "localhost") return true;
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static constexpr unsigned char kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(buf, buf + 16, kLoop)) return true;
    // An IPv4 loopback address written as IPv6 (::ffff:127.0.0.1).
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(buf, buf + 12, kMapped) && buf[12] == 127;
  }
  return false;
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Basic " + qv::text::base64_text(pair);
}

}  // namespace qv::driver::flightsql
