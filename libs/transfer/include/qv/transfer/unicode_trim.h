// Trimming as the readers of typed numbers and imported files need it: every
// Unicode white space character (no-break and ideographic spaces included),
// not only ASCII blanks, since a value pasted from a document carries them.
#pragma once

#include <string_view>

namespace qv::transfer {

std::string_view trim_unicode_space(std::string_view s);

}  // namespace qv::transfer
