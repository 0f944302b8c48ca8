// Key-derivation costs low enough for tests to open vaults quickly; the
// format and the derivation are the same as with the real costs.
#pragma once

#include <qv/secrets/secrets.h>

namespace qv::secrets::test_costs {
inline constexpr VaultCosts kCheap{64, 1, 1};
}  // namespace qv::secrets::test_costs
