// Numbers as cell text, shared by the drivers whose servers hand over binary
// doubles.
#pragma once

#include <string>

namespace qv {

// The shortest decimal that reads back as the same double, written without
// an exponent ("1" for one, "0.5" for a half, "1000000000000000000000" for
// 1e21). Not-a-number and the infinities are the caller's to word.
std::string shortest_plain_double(double value);
// The same for a single-precision value: the shortest decimal that reads back
// as the same float.
std::string shortest_plain_float(float value);

}  // namespace qv
