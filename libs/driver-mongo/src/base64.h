// Standard Base64 (RFC 4648 alphabet, "=" padding), as binary values are
// written in cells and read from Extended JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::driver::mongo {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
// None for a text that is not padded Base64 of the standard alphabet.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace qv::driver::mongo
