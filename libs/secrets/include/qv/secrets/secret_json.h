// Credentials inside a JSON answer (a login's token): taken out of the text,
// in place, before the text is parsed, so that no parsed copy of a credential
// is ever made in memory that is not overwritten.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/secrets/secret_text.h"

namespace qv::secrets {

// The string values of the members whose key `is_secret` accepts (at any
// depth of the document), in the order they stand, each with its key: every
// character of each value is overwritten with "x" in `json` (its length kept,
// so the text reads as the same document with other values), and the value,
// its escapes read, is answered in a zeroing holder. A text that is no JSON
// is scanned as far as it reads.
std::vector<std::pair<std::string, SecretText>> take_secret_strings(
    SecretText& json, const std::function<bool(std::string_view)>& is_secret);

// The same for the `nth` string of the text (counted from 0, keys and values
// alike, at any depth): for a record in its positional form, a list.
std::optional<SecretText> take_nth_string(SecretText& json, std::size_t nth);

}  // namespace qv::secrets
