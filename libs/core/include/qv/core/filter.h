// One term of a grid filter: what is asked about one column, and the
// condition it becomes.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "qv/core/connection.h"
#include "qv/core/describe.h"
#include "qv/core/query.h"

namespace qv {

struct FilterOp {
  struct Equals {
    std::string value;
  };
  struct NotEquals {
    std::string value;
  };
  struct Less {
    std::string value;
  };
  struct LessOrEqual {
    std::string value;
  };
  struct Greater {
    std::string value;
  };
  struct GreaterOrEqual {
    std::string value;
  };
  struct Like {
    std::string value;
  };
  struct NotLike {
    std::string value;
  };
  struct IsNull {};
  struct IsNotNull {};
  std::variant<Equals, NotEquals, Less, LessOrEqual, Greater, GreaterOrEqual, Like, NotLike, IsNull, IsNotNull> value;
};

// A string literal for that kind: single quotes, every quote inside doubled;
// on MySQL and ClickHouse, where a backslash escapes inside a literal, every
// backslash doubled as well.
std::string filter_string_literal(DbKind kind, std::string_view text);

// The condition a term writes for an already quoted column: comparisons take
// the value bare for Number and Boolean columns and as a literal otherwise;
// LIKE always takes a literal.
std::string filter_condition(DbKind kind, std::string_view quoted_column, ValueClass cls, const FilterOp& op);

}  // namespace qv

QV_PAYLOAD(qv::FilterOp::Equals, QV_F(value, "The value compared with."));
QV_PAYLOAD(qv::FilterOp::NotEquals, QV_F(value, "The value compared with."));
QV_PAYLOAD(qv::FilterOp::Less, QV_F(value, "The value compared with."));
QV_PAYLOAD(qv::FilterOp::LessOrEqual, QV_F(value, "The value compared with."));
QV_PAYLOAD(qv::FilterOp::Greater, QV_F(value, "The value compared with."));
QV_PAYLOAD(qv::FilterOp::GreaterOrEqual, QV_F(value, "The value compared with."));
QV_PAYLOAD(qv::FilterOp::Like, QV_F(value, "The person's own pattern, wildcards and all."));
QV_PAYLOAD(qv::FilterOp::NotLike, QV_F(value, "The person's own pattern, wildcards and all."));
QV_TAGGED(qv::FilterOp, "quorvantel_core::filter", "One term of a grid filter.", qv::desc::opts().tag("op"),
          QV_ALT(Equals, "{} = {}"), QV_ALT(NotEquals, "{} <> {}"), QV_ALT(Less, "{} < {}"),
          QV_ALT(LessOrEqual, "{} <= {}"), QV_ALT(Greater, "{} > {}"), QV_ALT(GreaterOrEqual, "{} >= {}"),
          QV_ALT(Like, "{} LIKE {}"), QV_ALT(NotLike, "{} NOT LIKE {}"), QV_ALT(IsNull, "{} IS NULL"),
          QV_ALT(IsNotNull, "{} IS NOT NULL"));
