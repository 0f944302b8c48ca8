#include "qv/tds/certs.h"
#include "qv/core/ascii_case.h"
#include "messages.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qv::tds {

std::string file_extension(const std::string& path) {
  std::string name = path;
  auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name == "..") return {};
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 3) return {};
  return qv::text::ascii_lower(ext);
}

namespace {

bool read_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& why) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    why = std::strerror(errno);
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (f.bad()) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

Result<std::vector<Der>, std::string> read_pem_certificates(const std::uint8_t* p, std::size_t n) {
  std::vector<Der> out;
  std::string text(reinterpret_cast<const char*>(p), n);
  std::size_t pos = 0;
  std::string label;
  std::string b64;
  bool in = false;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!in) {
      if (line.rfind("-----BEGIN ", 0) == 0) {
        if (line.size() < 16 || line.compare(line.size() - 5, 5, "-----") != 0)
          return err(std::string(msg::kIllegalSectionStart) + line);
        label = line.substr(11, line.size() - 16);
        b64.clear();
        in = true;
      }
      continue;
    }
    if (line.rfind("-----END ", 0) == 0) {
      in = false;
      if (label != "CERTIFICATE") continue;
      Der der((b64.size() / 4) * 3 + 3);
      if (b64.size() % 4 != 0) return err(std::string(msg::kBase64DecodeErrorInvalid));
      int k =
          EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
      if (k < 0) return err(std::string(msg::kBase64DecodeErrorInvalidSymbol));
      std::size_t pad = 0;
      if (!b64.empty() && b64.back() == '=') ++pad;
      if (b64.size() > 1 && b64[b64.size() - 2] == '=') ++pad;
      der.resize(static_cast<std::size_t>(k) - pad);
      out.push_back(std::move(der));
      continue;
    }
    if (line.rfind("-----BEGIN ", 0) == 0) return err(std::string(msg::kIllegalSectionStart) + line);
    b64 += line;
    if (b64.size() > 10 * 1024 * 1024) return err(std::string(msg::kPEMSectionExceedsMaximum));
  }
  if (in) return err(msg::kMissingSectionEndMarker + label + "-----");
  return out;
}

Result<std::vector<Der>, TdsError> load_certificate_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!read_file(path, bytes, why))
    return err(TdsError::io(IoKind::InvalidData, msg::kCouldNotReadCertificate + path + ": " + why));
  std::string ext = file_extension(path);
  if (ext == "pem" || ext == "crt") {
    std::size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    auto certs = read_pem_certificates(bytes.data() + skip, bytes.size() - skip);
    if (!certs)
      return err(TdsError::io(IoKind::InvalidData, msg::kFailedParsePEMCertificate + path + ": " + certs.error()));
    return std::move(*certs);
  }
  if (ext == "der") {
    std::vector<Der> out;
    if (!bytes.empty()) out.push_back(std::move(bytes));
    return out;
  }
  return err(TdsError::io(IoKind::InvalidInput, "Certificate " + path + msg::kHasUnsupportedFileExtension));
}

TdsError der_private_key_error(const std::string& path, const std::string& why) {
  return TdsError::io(IoKind::InvalidData, msg::kFailedParseDERPrivate + path + ": " + why);
}

}  // namespace qv::tds
