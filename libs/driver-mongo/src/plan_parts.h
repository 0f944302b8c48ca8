// Reading an explain reply, apart from running it.
#pragma once

#include <bson/bson.h>

#include "qv/core/error.h"
#include "qv/core/plan.h"
#include "qv/core/result.h"

namespace qv::driver::mongo {

PlanNode plan_node(const bson_t* stage);
Result<QueryPlan, AppError> plan_of_reply(const bson_t* reply, bool analyse);

}  // namespace qv::driver::mongo
