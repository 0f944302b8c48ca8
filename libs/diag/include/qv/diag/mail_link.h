// Problem reports drafted in the person's own mail program: a mailto link to
// the build's address, the subject with its line breaks made spaces, the
// body with CR LF line breaks, all percent-encoded, so the finished link is
// plain ASCII of a few safe characters that travels as one argument.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/result.h"

namespace qv::diag {

inline constexpr std::size_t kMailtoLimit = 2000;

// Appends `text` percent-encoded (upper-case hex), keeping ASCII letters,
// digits, "-._~" and `kept`.
void encode_link_part(std::string& link, std::string_view text, std::optional<char> kept = std::nullopt);

std::string mail_link(std::string_view address, std::string_view subject, std::string_view body);

// Checks the finished link (7 to 2000 characters, "mailto:", only the
// permitted characters: EINVAL otherwise), asks whether a mail program is
// registered (ENOENT when none) and starts xdg-open on it.
Result<void, int> open_mail_link(std::string_view link);

}  // namespace qv::diag
