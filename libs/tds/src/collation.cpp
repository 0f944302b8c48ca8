// The text encoding of a collation: a non-zero sort id decides alone, else
// the LCID (the low 16 bits of the collation's info).
#include <cstdio>

#include "qv/tds/text.h"
#include "messages.h"

namespace qv::tds {
namespace {

std::optional<TextEncoding> by_sort_id(std::uint8_t id) {
  if ((id >= 50 && id <= 54) || (id >= 71 && id <= 75) || (id >= 183 && id <= 186) || (id >= 210 && id <= 217))
    return TextEncoding::Windows1252;
  if (id >= 80 && id <= 98) return TextEncoding::Windows1250;
  if (id >= 104 && id <= 108) return TextEncoding::Windows1251;
  if ((id >= 112 && id <= 114) || (id >= 120 && id <= 122) || id == 124) return TextEncoding::Windows1253;
  if (id >= 128 && id <= 130) return TextEncoding::Windows1254;
  if (id >= 136 && id <= 138) return TextEncoding::Windows1255;
  if (id >= 144 && id <= 146) return TextEncoding::Windows1256;
  if (id >= 152 && id <= 160) return TextEncoding::Windows1257;
  if (id == 192 || id == 193 || id == 200) return TextEncoding::ShiftJis;
  if (id == 194 || id == 195) return TextEncoding::EucKr;
  if (id == 196 || id == 197 || id == 201 || id == 202) return TextEncoding::Big5;
  if (id == 198 || id == 199 || id == 203) return TextEncoding::Gb18030;
  if (id >= 204 && id <= 206) return TextEncoding::Windows874;
  return std::nullopt;
}

std::optional<TextEncoding> by_lcid(std::uint16_t lcid) {
  switch (lcid) {
    case 1027: return TextEncoding::Windows1252;
    case 1030: return TextEncoding::Windows1252;
    case 1031: return TextEncoding::Windows1252;
    case 1033: return TextEncoding::Windows1252;
    case 1034: return TextEncoding::Windows1252;
    case 1035: return TextEncoding::Windows1252;
    case 1036: return TextEncoding::Windows1252;
    case 1039: return TextEncoding::Windows1252;
    case 1040: return TextEncoding::Windows1252;
    case 1043: return TextEncoding::Windows1252;
    case 1044: return TextEncoding::Windows1252;
    case 1046: return TextEncoding::Windows1252;
    case 1047: return TextEncoding::Windows1252;
    case 1053: return TextEncoding::Windows1252;
    case 1057: return TextEncoding::Windows1252;
    case 1067: return TextEncoding::Windows1252;
    case 1069: return TextEncoding::Windows1252;
    case 1070: return TextEncoding::Windows1252;
    case 1074: return TextEncoding::Windows1252;
    case 1076: return TextEncoding::Windows1252;
    case 1077: return TextEncoding::Windows1252;
    case 1078: return TextEncoding::Windows1252;
    case 1079: return TextEncoding::Windows1252;
    case 1080: return TextEncoding::Windows1252;
    case 1083: return TextEncoding::Windows1252;
    case 1086: return TextEncoding::Windows1252;
    case 1089: return TextEncoding::Windows1252;
    case 1106: return TextEncoding::Windows1252;
    case 1110: return TextEncoding::Windows1252;
    case 1117: return TextEncoding::Windows1252;
    case 1118: return TextEncoding::Windows1252;
    case 1122: return TextEncoding::Windows1252;
    case 1124: return TextEncoding::Windows1252;
    case 1128: return TextEncoding::Windows1252;
    case 1130: return TextEncoding::Windows1252;
    case 1131: return TextEncoding::Windows1252;
    case 1132: return TextEncoding::Windows1252;
    case 1134: return TextEncoding::Windows1252;
    case 1135: return TextEncoding::Windows1252;
    case 1136: return TextEncoding::Windows1252;
    case 1144: return TextEncoding::Windows1252;
    case 1146: return TextEncoding::Windows1252;
    case 1148: return TextEncoding::Windows1252;
    case 1150: return TextEncoding::Windows1252;
    case 1154: return TextEncoding::Windows1252;
    case 1155: return TextEncoding::Windows1252;
    case 1156: return TextEncoding::Windows1252;
    case 1158: return TextEncoding::Windows1252;
    case 1159: return TextEncoding::Windows1252;
    case 1160: return TextEncoding::Windows1252;
    case 2055: return TextEncoding::Windows1252;
    case 2057: return TextEncoding::Windows1252;
    case 2058: return TextEncoding::Windows1252;
    case 2060: return TextEncoding::Windows1252;
    case 2064: return TextEncoding::Windows1252;
    case 2067: return TextEncoding::Windows1252;
    case 2068: return TextEncoding::Windows1252;
    case 2070: return TextEncoding::Windows1252;
    case 2077: return TextEncoding::Windows1252;
    case 2094: return TextEncoding::Windows1252;
    case 2107: return TextEncoding::Windows1252;
    case 2108: return TextEncoding::Windows1252;
    case 2110: return TextEncoding::Windows1252;
    case 2141: return TextEncoding::Windows1252;
    case 2143: return TextEncoding::Windows1252;
    case 2155: return TextEncoding::Windows1252;
    case 3079: return TextEncoding::Windows1252;
    case 3081: return TextEncoding::Windows1252;
    case 3082: return TextEncoding::Windows1252;
    case 3084: return TextEncoding::Windows1252;
    case 3131: return TextEncoding::Windows1252;
    case 3179: return TextEncoding::Windows1252;
    case 4103: return TextEncoding::Windows1252;
    case 4105: return TextEncoding::Windows1252;
    case 4106: return TextEncoding::Windows1252;
    case 4108: return TextEncoding::Windows1252;
    case 4155: return TextEncoding::Windows1252;
    case 5127: return TextEncoding::Windows1252;
    case 5129: return TextEncoding::Windows1252;
    case 5130: return TextEncoding::Windows1252;
    case 5132: return TextEncoding::Windows1252;
    case 5179: return TextEncoding::Windows1252;
    case 6153: return TextEncoding::Windows1252;
    case 6154: return TextEncoding::Windows1252;
    case 6156: return TextEncoding::Windows1252;
    case 6203: return TextEncoding::Windows1252;
    case 7177: return TextEncoding::Windows1252;
    case 7178: return TextEncoding::Windows1252;
    case 7227: return TextEncoding::Windows1252;
    case 8201: return TextEncoding::Windows1252;
    case 8202: return TextEncoding::Windows1252;
    case 8251: return TextEncoding::Windows1252;
    case 9225: return TextEncoding::Windows1252;
    case 9226: return TextEncoding::Windows1252;
    case 9275: return TextEncoding::Windows1252;
    case 10249: return TextEncoding::Windows1252;
    case 10250: return TextEncoding::Windows1252;
    case 11273: return TextEncoding::Windows1252;
    case 11274: return TextEncoding::Windows1252;
    case 12297: return TextEncoding::Windows1252;
    case 12298: return TextEncoding::Windows1252;
    case 13321: return TextEncoding::Windows1252;
    case 13322: return TextEncoding::Windows1252;
    case 14346: return TextEncoding::Windows1252;
    case 15370: return TextEncoding::Windows1252;
    case 16393: return TextEncoding::Windows1252;
    case 16394: return TextEncoding::Windows1252;
    case 17417: return TextEncoding::Windows1252;
    case 17418: return TextEncoding::Windows1252;
    case 18441: return TextEncoding::Windows1252;
    case 18442: return TextEncoding::Windows1252;
    case 19466: return TextEncoding::Windows1252;
    case 20490: return TextEncoding::Windows1252;
    case 21514: return TextEncoding::Windows1252;
    case 1029: return TextEncoding::Windows1250;
    case 1038: return TextEncoding::Windows1250;
    case 1045: return TextEncoding::Windows1250;
    case 1048: return TextEncoding::Windows1250;
    case 1050: return TextEncoding::Windows1250;
    case 1051: return TextEncoding::Windows1250;
    case 1052: return TextEncoding::Windows1250;
    case 1060: return TextEncoding::Windows1250;
    case 1090: return TextEncoding::Windows1250;
    case 2074: return TextEncoding::Windows1250;
    case 4122: return TextEncoding::Windows1250;
    case 5146: return TextEncoding::Windows1250;
    case 6170: return TextEncoding::Windows1250;
    case 1026: return TextEncoding::Windows1251;
    case 1049: return TextEncoding::Windows1251;
    case 1058: return TextEncoding::Windows1251;
    case 1059: return TextEncoding::Windows1251;
    case 1064: return TextEncoding::Windows1251;
    case 1071: return TextEncoding::Windows1251;
    case 1087: return TextEncoding::Windows1251;
    case 1088: return TextEncoding::Windows1251;
    case 1092: return TextEncoding::Windows1251;
    case 1104: return TextEncoding::Windows1251;
    case 1133: return TextEncoding::Windows1251;
    case 1157: return TextEncoding::Windows1251;
    case 2092: return TextEncoding::Windows1251;
    case 2115: return TextEncoding::Windows1251;
    case 2128: return TextEncoding::Windows1251;
    case 3098: return TextEncoding::Windows1251;
    case 7194: return TextEncoding::Windows1251;
    case 8218: return TextEncoding::Windows1251;
    case 1032: return TextEncoding::Windows1253;
    case 1055: return TextEncoding::Windows1254;
    case 1068: return TextEncoding::Windows1254;
    case 1091: return TextEncoding::Windows1254;
    case 1037: return TextEncoding::Windows1255;
    case 1025: return TextEncoding::Windows1256;
    case 1056: return TextEncoding::Windows1256;
    case 1065: return TextEncoding::Windows1256;
    case 1152: return TextEncoding::Windows1256;
    case 1164: return TextEncoding::Windows1256;
    case 2049: return TextEncoding::Windows1256;
    case 3073: return TextEncoding::Windows1256;
    case 4097: return TextEncoding::Windows1256;
    case 5121: return TextEncoding::Windows1256;
    case 6145: return TextEncoding::Windows1256;
    case 7169: return TextEncoding::Windows1256;
    case 8193: return TextEncoding::Windows1256;
    case 9217: return TextEncoding::Windows1256;
    case 10241: return TextEncoding::Windows1256;
    case 11265: return TextEncoding::Windows1256;
    case 12289: return TextEncoding::Windows1256;
    case 13313: return TextEncoding::Windows1256;
    case 14337: return TextEncoding::Windows1256;
    case 15361: return TextEncoding::Windows1256;
    case 16385: return TextEncoding::Windows1256;
    case 1061: return TextEncoding::Windows1257;
    case 1062: return TextEncoding::Windows1257;
    case 1063: return TextEncoding::Windows1257;
    case 2087: return TextEncoding::Windows1257;
    case 1066: return TextEncoding::Windows1258;
    case 1054: return TextEncoding::Windows874;
    case 1041: return TextEncoding::ShiftJis;
    case 1042: return TextEncoding::EucKr;
    case 1028: return TextEncoding::Big5;
    case 3076: return TextEncoding::Big5;
    case 5124: return TextEncoding::Big5;
    case 2052: return TextEncoding::Gb18030;
    case 4100: return TextEncoding::Gb18030;
    case 1081: return TextEncoding::Utf16Le;
    case 1082: return TextEncoding::Utf16Le;
    case 1093: return TextEncoding::Utf16Le;
    case 1094: return TextEncoding::Utf16Le;
    case 1095: return TextEncoding::Utf16Le;
    case 1096: return TextEncoding::Utf16Le;
    case 1097: return TextEncoding::Utf16Le;
    case 1098: return TextEncoding::Utf16Le;
    case 1099: return TextEncoding::Utf16Le;
    case 1100: return TextEncoding::Utf16Le;
    case 1101: return TextEncoding::Utf16Le;
    case 1102: return TextEncoding::Utf16Le;
    case 1103: return TextEncoding::Utf16Le;
    case 1105: return TextEncoding::Utf16Le;
    case 1107: return TextEncoding::Utf16Le;
    case 1108: return TextEncoding::Utf16Le;
    case 1111: return TextEncoding::Utf16Le;
    case 1114: return TextEncoding::Utf16Le;
    case 1115: return TextEncoding::Utf16Le;
    case 1121: return TextEncoding::Utf16Le;
    case 1123: return TextEncoding::Utf16Le;
    case 1125: return TextEncoding::Utf16Le;
    case 1153: return TextEncoding::Utf16Le;
    case 2117: return TextEncoding::Utf16Le;
    default: return std::nullopt;
  }
}

}  // namespace

Result<TextEncoding, TdsError> encoding_for_collation(std::uint32_t info, std::uint8_t sort_id) {
  auto lcid = static_cast<std::uint16_t>(info & 0xFFFF);
  std::optional<TextEncoding> e = sort_id != 0 ? by_sort_id(sort_id) : by_lcid(lcid);
  if (e) return *e;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%#06x", lcid);
  std::string h = lcid == 0 ? std::string("0x00") : std::string(hex);
  // "%#06x" pads to six characters; the form wanted pads to four.
  if (lcid != 0) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", lcid);
    std::string digits(b);
    while (digits.size() < 2) digits.insert(digits.begin(), '0');
    h = "0x" + digits;
  }
  return err(
      TdsError::encoding(msg::kEncodingUnspportedEncodingLCID + h + msg::kSortID + std::to_string(sort_id) + ")"));
}

}  // namespace qv::tds
