// The grid's filter form as one SQL condition, and the readers of the
// records and names its arguments carry (with the JSON reader's refusal
// wording, so a window and a paired machine are refused alike).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/core/connection.h"
#include "qv/core/filter_rule.h"
#include "qv/core/json.h"
#include "qv/core/result.h"
#include "qv/core/row_edit.h"
#include "qv/core/settings.h"

namespace qv::commands {

// A column name in the kind's own quoting; none for a kind without SQL.
std::string quote_filter_column(DbKind kind, std::string_view name);

// The rules as one condition: terms of a group joined by " AND ", groups
// (each started by the first rule or a rule joined by `or`) joined by " OR ",
// a group of several terms in brackets when there are several groups. The
// empty text means no condition: no rules, or a kind without SQL.
std::string compose_filter_condition(DbKind kind, const std::vector<FilterRule>& rules);

// Nothing, or Internal naming the first cell marked as an expression that
// could stop being one expression.
Result<void, AppError> check_edit_expressions(const std::vector<RowEdit>& rows);

Result<std::vector<FilterRule>, std::string> read_filter_rules(const Json& v);
Result<FilterRule, std::string> read_filter_rule(const Json& v);
Result<FilterOp, std::string> read_filter_op_object(const Json& v);
Result<FilterJoin, std::string> read_filter_join(const Json& v);
Result<ValueClass, std::string> read_value_class(const Json& v);
Result<DbKind, std::string> read_db_kind(const Json& v);
Result<KeywordCase, std::string> read_keyword_case(const Json& v);

}  // namespace qv::commands
