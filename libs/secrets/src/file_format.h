// Inner pieces of the secret file: strict base64 and the small JSON reader
// and writer the file needs. Not a public interface.
#pragma once

#include <qv/secrets/secrets.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::secrets::detail {

std::string base64_encode(const unsigned char* p, std::size_t n);            // standard, padded
std::string base64_encode_url_nopad(const unsigned char* p, std::size_t n);  // URL-safe, no padding
// Strict standard decoding: canonical padding required, spare bits zero.
// On failure answers false and a description in `error`.
bool base64_decode(std::string_view text, std::vector<unsigned char>& out, std::string& error);

struct Envelope {
  std::uint32_t version = 1;
  VaultCosts costs;
  std::string salt, nonce, body;  // base64 texts
};
// Parses the envelope; on failure `error` holds the reader's description with
// its line and column.
bool parse_envelope(std::string_view text, Envelope& out, std::string& error);
std::string write_envelope(const Envelope& e);

// Reads the JSON string whose opening quote is at `at`, strictly, into `out`
// (and into no other buffer), and moves `at` past its closing quote; false
// for a string that does not read.
bool read_secret_string(std::string_view text, std::size_t& at, SecretText& out);

using SecretMap = std::map<std::string, SecretText, std::less<>>;
bool parse_secret_map(std::string_view text, SecretMap& out, std::string& error);
// Compact JSON, keys in byte order; the text goes into a zeroing holder.
SecretText write_secret_map(const SecretMap& m);

}  // namespace qv::secrets::detail
