#include "qv/diag/mail_link.h"

#include <cerrno>

#include "qv/diag/desktop_open.h"

namespace qv::diag {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool permitted(unsigned char c) {
  return unreserved(c) || c == '@' || c == '%' || c == '&' || c == ':' || c == '=' || c == '?';
}

}  // namespace

void encode_link_part(std::string& link, std::string_view text, std::optional<char> kept) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || (kept && ch == *kept)) {
      link.push_back(ch);
    } else {
      link.push_back('%');
      link.push_back(hex[c >> 4]);
      link.push_back(hex[c & 15]);
    }
  }
}

std::string mail_link(std::string_view address, std::string_view subject, std::string_view body) {
  std::string link = "mailto:";
  encode_link_part(link, address, '@');
  link += "?subject=";
  std::string s(subject);
  for (auto& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  encode_link_part(link, s);
  link += "&body=";
  std::string b;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
      b += "\r\n";
    } else if (body[i] == '\n') {
      b += "\r\n";
    } else {
      b.push_back(body[i]);
    }
  }
  encode_link_part(link, b);
  return link;
}

Result<void, int> open_mail_link(std::string_view link) {
  if (link.size() < 7 || link.size() > kMailtoLimit || !link.starts_with("mailto:")) return err(EINVAL);
  for (char c : link)
    if (!permitted(static_cast<unsigned char>(c))) return err(EINVAL);
  if (auto probed = probe_mail_program(); !probed) return probed;
  return desktop_open(link);
}

}  // namespace qv::diag
