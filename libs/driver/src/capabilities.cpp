#include "qv/driver/capabilities.h"

#include <algorithm>
#include <array>

namespace qv::driver {

Capabilities kind_capabilities_of(DbKind kind) {
  KindDuties row = kind_duties(kind);
  return Capabilities{{ResultShape::Rows},
                      row.transactions,
                      std::vector<Duty>(row.duties.begin(), row.duties.begin() + row.count),
                      row.cancel_discards_transaction};
}

Capabilities narrowed(const Capabilities& base, bool transactions, std::initializer_list<Duty> keep) {
  Capabilities c;
  c.shapes = base.shapes;
  c.cancel_discards_transaction = base.cancel_discards_transaction;
  c.transactions = transactions;
  for (std::size_t n = 0; n < kDutyCount; ++n) {
    auto d = static_cast<Duty>(n);
    if (base.has(d) && std::find(keep.begin(), keep.end(), d) != keep.end()) c.duties.push_back(d);
  }
  return c;
}

std::string_view wire_name(Duty duty) {
  static constexpr std::array<std::string_view, kDutyCount> names = {
      "edit",    "dump",     "insertScript", "search",   "estimate", "cancel",        "explain",   "load",
      "diagram", "snapshot", "usages",       "sessions", "ddl",      "cancelSession", "endSession"};
  return names[static_cast<std::size_t>(duty)];
}

std::string_view wire_name(ServerVariant v) {
  static constexpr std::array<std::string_view, 16> names = {
      "postgres",    "redshift",   "cockroachDb", "mysql",     "mariaDb", "crateDb",   "tiDb",          "yugabyte",
      "materialize", "greptimeDb", "openGauss",   "oceanBase", "doris",   "greenplum", "elasticsearch", "openSearch"};
  return names[static_cast<std::size_t>(v)];
}

}  // namespace qv::driver
