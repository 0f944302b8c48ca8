#include "qv/core/connection_check.h"

#include <utility>
#include <vector>

#include "qv/core/probe.h"
#include "qv/core/text_util.h"

namespace qv {

std::string_view message(ShapeFault f) {
  switch (f) {
    case ShapeFault::HostForbidden: return "this connection cannot have a host";
    case ShapeFault::HostRequired: return "this connection needs a host";
    case ShapeFault::PortForbidden: return "this connection cannot have a port";
    case ShapeFault::PortRequired: return "this connection needs a port";
    case ShapeFault::UsernameForbidden: return "this connection cannot have a username";
    case ShapeFault::UsernameRequired: return "this connection needs a username";
    case ShapeFault::DatabaseRequired: return "this connection needs a database";
    case ShapeFault::TunnelForbidden: return "this connection cannot go through a tunnel";
    case ShapeFault::TunnelHostRequired: return "the tunnel needs a host";
    case ShapeFault::TunnelPortRequired: return "the tunnel needs a port";
    case ShapeFault::TunnelUsernameRequired: return "the tunnel needs a username";
    case ShapeFault::TunnelKeyRequired: return "the tunnel needs a path to a key file";
    case ShapeFault::TunnelPasswordRequired: return "the tunnel needs a password for the jump host";
    case ShapeFault::TlsForbidden: return "this connection cannot use tls in this build";
    case ShapeFault::TlsCaFileRequired: return "tls verification needs a path to a ca file";
    case ShapeFault::EndpointsRequired: return "this connection needs at least one broker address";
    case ShapeFault::EndpointHostRequired: return "every broker address needs a host";
    case ShapeFault::EndpointPortRequired: return "every broker address needs a port";
    case ShapeFault::VirtualHostForbidden: return "this connection cannot have a virtual host";
    case ShapeFault::RegistryUrlRequired: return "a schema registry needs an address";
    case ShapeFault::RegistrySchemeRequired: return "a schema registry address has to begin with http:// or https://";
    case ShapeFault::RegistryCredentialForbidden:
      return "a schema registry address cannot carry a password: it would be written to this machine's database";
    case ShapeFault::BrokerTlsCaFileRequired: return "tls verification needs a path to a ca file";
    case ShapeFault::RegistryPlainHttpForbidden:
      return "this connection is set to encrypt and its schema registry address says http://";
  }
  return "";
}

namespace {

// Verify naming a CA file whose path is blank.
bool blank_ca_file(const TlsMode& tls) {
  const auto* v = std::get_if<TlsMode::Verify>(&tls.value);
  return v && v->ca_file && text::is_blank(*v->ca_file);
}

std::optional<ShapeFault> check_tunnel(const TunnelConfig& t) {
  if (t.host.empty()) return ShapeFault::TunnelHostRequired;
  if (t.port == 0) return ShapeFault::TunnelPortRequired;
  if (t.username.empty()) return ShapeFault::TunnelUsernameRequired;
  if (const auto* k = std::get_if<TunnelAuth::KeyFile>(&t.auth.value); k && k->path.empty())
    return ShapeFault::TunnelKeyRequired;
  return std::nullopt;
}

}  // namespace

std::optional<ShapeFault> check_shape(const ConnectionConfig& c) {
  if (!c.tls.is_off()) {
    if (!is_server_kind(c.kind)) return ShapeFault::TlsForbidden;
    if (blank_ca_file(c.tls)) return ShapeFault::TlsCaFileRequired;
  }
  if (c.database.empty() && c.kind != DbKind::Redis) return ShapeFault::DatabaseRequired;
  if (is_server_kind(c.kind)) {
    if (c.host.empty()) return ShapeFault::HostRequired;
    if (c.port == 0) return ShapeFault::PortRequired;
    if (c.username.empty() && c.kind != DbKind::Redis) return ShapeFault::UsernameRequired;
    if (!c.tunnel) return std::nullopt;
    return check_tunnel(*c.tunnel);
  }
  if (!c.host.empty()) return ShapeFault::HostForbidden;
  if (c.port != 0) return ShapeFault::PortForbidden;
  if (is_file_kind(c.kind) && !c.username.empty()) return ShapeFault::UsernameForbidden;
  if (c.tunnel) return ShapeFault::TunnelForbidden;
  return std::nullopt;
}

std::optional<ShapeFault> check_shape(const BrokerConfig& b) {
  if (b.endpoints.empty()) return ShapeFault::EndpointsRequired;
  for (const auto& e : b.endpoints) {
    if (e.host.empty()) return ShapeFault::EndpointHostRequired;
    if (e.port == 0) return ShapeFault::EndpointPortRequired;
  }
  if (b.kind != BrokerKind::Rabbit && !b.virtual_host.empty()) return ShapeFault::VirtualHostForbidden;
  if (blank_ca_file(b.tls)) return ShapeFault::BrokerTlsCaFileRequired;
  if (b.registry) {
    const std::string& url = b.registry->url;
    if (text::is_blank(url)) return ShapeFault::RegistryUrlRequired;
    std::string_view rest;
    bool plain = false;
    if (url.starts_with("http://")) {
      rest = std::string_view(url).substr(7);
      plain = true;
    } else if (url.starts_with("https://")) {
      rest = std::string_view(url).substr(8);
    } else {
      return ShapeFault::RegistrySchemeRequired;
    }
    std::string_view address = rest.substr(0, rest.find_first_of("/?#"));
    if (address.find('@') != std::string_view::npos) return ShapeFault::RegistryCredentialForbidden;
    if (!b.tls.is_off() && plain) return ShapeFault::RegistryPlainHttpForbidden;
  }
  if (b.tunnel) return check_tunnel(*b.tunnel);
  return std::nullopt;
}

ConnectionConfig into_config(ConnectionDraft d) {
  ConnectionConfig c;
  c.id = d.id ? std::move(*d.id) : ConnectionId{new_uuid_string()};
  c.name = std::move(d.name);
  c.kind = d.kind;
  c.host = std::move(d.host);
  c.port = d.port;
  c.database = std::move(d.database);
  c.username = std::move(d.username);
  c.production = d.production;
  c.colour = std::move(d.colour);
  c.access = d.access;
  c.share_one_connection = d.share_one_connection;
  c.project_id = std::move(d.project_id);
  c.no_history = d.no_history;
  c.tunnel = std::move(d.tunnel);
  c.host_key = std::move(d.host_key);
  c.tls = std::move(d.tls);
  return c;
}

namespace {

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

bool key_at(std::string_view s, std::size_t i, std::string_view key) {
  if (s.size() - i < key.size()) return false;
  for (std::size_t k = 0; k < key.size(); ++k)
    if (text::ascii_lower(s[i + k]) != key[k]) return false;
  return true;
}

struct KeyHit {
  std::size_t start;  // where the key's name begins
  std::size_t value;  // the byte after its "="
};

// The first password key in s from `from`: "pwd" or "password" in any ASCII
// letter case, then optional blanks, then "=". Found also inside a longer
// attribute name. Blanks around the "=" are accepted because drivers accept
// them, and a mask that missed them would let the password through.
std::optional<KeyHit> find_password_key(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    for (std::string_view key : {std::string_view("pwd"), std::string_view("password")}) {
      if (!key_at(s, i, key)) continue;
      std::size_t j = i + key.size();
      while (j < s.size() && is_blank_byte(s[j])) ++j;
      if (j < s.size() && s[j] == '=') return KeyHit{i, j + 1};
    }
  }
  return std::nullopt;
}

// The password of a URL's user part: after "scheme://", up to the last "@"
// before the authority ends ("/", "?", "#", a blank, a quote or the end),
// from the first ":" of the user part. The span of each password in order.
std::vector<std::pair<std::size_t, std::size_t>> url_passwords(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  auto scheme_char = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  auto ends_authority = [](unsigned char c) {
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '`' || c <= ' ';
  };
  std::size_t from = 0;
  for (;;) {
    std::size_t mark = s.find("://", from);
    if (mark == std::string_view::npos) return out;
    from = mark + 3;
    if (mark == 0 || !scheme_char(static_cast<unsigned char>(s[mark - 1]))) continue;
    std::size_t end = from;
    while (end < s.size() && !ends_authority(static_cast<unsigned char>(s[end]))) ++end;
    std::string_view authority = s.substr(from, end - from);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(from + colon + 1, from + at);
    from = end;
  }
}

std::string mask_url_passwords(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  for (auto [begin, end] : url_passwords(s)) {
    out.append(s.substr(pos, begin - pos));
    out.append("***");
    pos = end;
  }
  out.append(s.substr(pos));
  return out;
}

std::string mask_attribute_passwords(std::string_view s);

}  // namespace

std::string mask_connection_string_password(std::string_view text) {
  return mask_attribute_passwords(mask_url_passwords(text));
}

bool url_has_password(std::string_view text) { return !url_passwords(text).empty(); }

namespace {

std::string mask_attribute_passwords(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto hit = find_password_key(s, pos);
    if (!hit) {
      out.append(s.substr(pos));
      return out;
    }
    out.append(s.substr(pos, hit->start - pos));
    out.append("PWD=***");
    std::size_t v = hit->value;
    while (v < s.size() && is_blank_byte(s[v])) ++v;
    std::size_t search_from;
    if (v < s.size() && s[v] == '{') {
      std::size_t k = v + 1;
      std::optional<std::size_t> close;
      while (k < s.size()) {
        if (s[k] == '}') {
          if (k + 1 < s.size() && s[k + 1] == '}') {
            k += 2;
            continue;
          }
          close = k;
          break;
        }
        ++k;
      }
      if (!close) return out;
      search_from = *close + 1;
    } else {
      search_from = v;
    }
    std::size_t semi = s.find(';', search_from);
    if (semi == std::string_view::npos) return out;
    pos = semi;
  }
}

}  // namespace

bool connection_string_has_password(std::string_view text) { return find_password_key(text, 0).has_value(); }

}  // namespace qv
