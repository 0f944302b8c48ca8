// The result the independent-client check and the benchmark read: rows of
// five columns (int, bigint, text, double, boolean), the same on every side.
#pragma once

#include <string>

#include "qv/cql/testing/fake_peer.h"

namespace qv::cql::testing {

inline constexpr const char* kFiveColumnsQuery = "SELECT id, big, name, score, flag FROM bench.rows";

inline ScriptedRows five_columns(std::size_t count, bool prebuilt) {
  ScriptedRows s;
  s.columns = {{"bench", "rows", "id", native(TypeKind::Int)},
               {"bench", "rows", "big", native(TypeKind::BigInt)},
               {"bench", "rows", "name", native(TypeKind::Text)},
               {"bench", "rows", "score", native(TypeKind::Double)},
               {"bench", "rows", "flag", native(TypeKind::Boolean)}};
  s.count = count;
  s.prebuilt = prebuilt;
  s.row = [](std::size_t i) {
    double score = static_cast<double>(i) / 4.0;
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof score);
    __builtin_memcpy(&bits, &score, sizeof bits);
    return CellRow{enc_int(static_cast<std::int32_t>(i)), enc_bigint(static_cast<std::int64_t>(i) * 1000003),
                   "name " + std::to_string(i), enc_bigint(static_cast<std::int64_t>(bits)),
                   std::string(1, static_cast<char>(i % 2))};
  };
  return s;
}

}  // namespace qv::cql::testing
