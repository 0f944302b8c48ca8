// How the values whose texts differ from one kind of database to another
// cross a copy between two kinds: how a kind's dump rows write a binary
// value, and which forms its load takes for binary values, truth values and
// moments with a zone, and how its texts mark a date before the common era.
// A copy between two sessions of one kind changes nothing; between two kinds
// it turns each such value into the target's form by these facts, or refuses
// before anything is written.
#pragma once

#include <cstdint>

namespace qv::driver {

// How the texts of a kind's dump rows write a binary value, where no marker
// letter of the row says it (a marker's "b" is always "\x" and hexadecimal
// digits, its "x" hexadecimal digits alone).
enum class BinaryText : std::uint8_t {
  BackslashHex,  // "\x" and two hexadecimal digits a byte, either case
  Escapes,       // printable bytes as they are, every other byte and the backslash as "\xHH"
  Subtyped,      // "Binary(0x", the subtype in hexadecimal, ", ", the bytes in padded Base64, ")"
};

// How a kind's load takes a truth value.
enum class TruthForm : std::uint8_t {
  AsGiven,  // the source's own text: nothing is known of this kind
  Words,    // true and false
  Digits,   // 1 and 0: the kind has no boolean type
};

// How a kind's load takes a moment with a zone.
enum class InstantForm : std::uint8_t {
  AsGiven,           // the source's own text
  Utc,               // YYYY-MM-DD HH:MM:SS[.ffffff]+00
  UtcWithoutOffset,  // the same without "+00": the kind takes no offset
};

// How a kind's texts mark a date before the common era.
enum class EraForm : std::uint8_t {
  AsGiven,    // nothing is known of this kind: the source's own text
  Suffix,     // " BC" after the whole value: 0044-03-15 12:00:00+00 BC
  AfterDate,  // " (BC)" after the date: 0044-03-15 (BC) 12:00:00
  None,       // the kind keeps no date before the common era
};

struct CopyForms {
  BinaryText binary_text = BinaryText::BackslashHex;
  // Whether its load writes a binary value given as "\x" and hexadecimal
  // digits into a column of a binary type as its bytes. A kind that does
  // not is never handed a binary value by a copy.
  bool takes_binary = false;
  TruthForm truth = TruthForm::AsGiven;
  InstantForm instants = InstantForm::AsGiven;
  EraForm era = EraForm::AsGiven;
  // Whether the texts of its BIT columns are the bits as "0" and "1" (101),
  // rather than the bytes that hold them. A bit string crosses as its text
  // only into a kind that reads bits so, and never into a column of bytes.
  bool bit_strings = false;
  // Whether its load reads a copy's letters of how the source held each
  // value (TableLoadRequest::stored_as): a kind whose column may keep
  // whatever class it is given. A copy works the letters out only for such
  // a target; every other load would throw them away.
  bool reads_stored_as = false;
  friend bool operator==(const CopyForms&, const CopyForms&) = default;
};

}  // namespace qv::driver
