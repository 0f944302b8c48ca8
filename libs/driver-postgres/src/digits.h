// The ASCII digit test of the driver's texts. Private to this library.
#pragma once

namespace qv::driver::postgres {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace qv::driver::postgres
