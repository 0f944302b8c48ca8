// The display text of one Arrow value, the same for every reader that hands
// out checked ArrayViews. The texts:
// - booleans "true" and "false"; integers in decimal;
// - floats in their shortest round-trip form (std::to_chars: 1.5, 1e+300,
//   and a whole value without a point, 3), "NaN", "inf", "-inf";
// - decimals as their digits with the point placed by the scale (12345 at
//   scale 2 is 123.45, -5 at scale 3 is -0.005);
// - dates "YYYY-MM-DD"; times "HH:MM:SS" with 3, 6 or 9 fraction digits for
//   milli-, micro- and nanoseconds; timestamps "YYYY-MM-DD HH:MM:SS" with the
//   same fractions, and when the type names a zone the instant in UTC
//   followed by "Z" (an offset zone such as "+05:30" shows local time and the
//   offset instead); durations as a count and "s", "ms", "us" or "ns";
//   intervals as "<n> months", "<d> days <ms> ms" and
//   "<m> months <d> days <ns> ns";
// - texts as they are; binary values as upper-case hexadecimal;
// - lists as [a, b], structs as {name: value, ...}, maps as {key: value};
//   a null inside them is "null", a text inside them is written in double
//   quotes with JSON escapes;
// - a dictionary-encoded value as its dictionary's value; a union value as
//   its child's value.
// A type this formatter cannot render has no display (displayable answers
// false); the reader of the result decides what stands in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv/arrow/array.h"

namespace qv::arrow {

// Whether every value of the field can be rendered.
bool displayable(const Field& field);

// Appends the text of slot i (not a null slot) to `out`.
void append_display(const ArrayView& v, std::int64_t i, std::string& out);

// The text of slot i, none for a null slot.
std::optional<std::string> display_text(const ArrayView& v, std::int64_t i);

}  // namespace qv::arrow
