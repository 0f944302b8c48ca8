// The bridge's check of windows' calls against a table of what each window
// label may call: allowed, or refused with the bridge's own words.
#pragma once

#include <gtest/gtest.h>

#include <span>

#include "qv/shell/grants.h"

namespace qvtest {

struct GrantCase {
  const char* label;
  const char* key;
  const char* refusal;  // nullptr: allowed
};

inline void expect_grant_cases(const qv::shell::GrantOf& grants, std::span<const GrantCase> cases) {
  for (const auto& c : cases) {
    auto r = qv::shell::check_grant(grants, c.label, c.key);
    if (c.refusal) {
      ASSERT_TRUE(r.has_value()) << c.label << " " << c.key;
      EXPECT_EQ(*r, c.refusal);
    } else {
      EXPECT_FALSE(r.has_value()) << c.label << " " << c.key << ": " << *r;
    }
  }
}

}  // namespace qvtest
