#include "base64.h"

#include "qv/core/base64.h"

namespace qv::driver::mongo {

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  return qv::text::base64_text(std::string_view(reinterpret_cast<const char*>(data), size));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Left-over bits of the last group are let through, as they always were.
  auto bytes = qv::text::decode_base64(text, false);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace qv::driver::mongo
