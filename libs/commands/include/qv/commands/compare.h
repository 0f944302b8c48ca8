// Comparing two schemas: compare_schemas answers everything that differs,
// compare_script the statements that would make the right schema look like
// the left, rendered by the right session's own driver, with what those
// statements cannot say. Both only read; neither runs anything it composes.
#pragma once

#include "qv/commands/dispatcher.h"
#include "qv/commands/records.h"
#include "qv/core/compare.h"
#include "qv/session/session.h"

namespace qv::commands {

struct SchemaPair {
  session::SchemaSide left;
  session::SchemaSide right;
};

boost::asio::awaitable<Result<std::vector<Difference>, AppError>> compare_schema_pair(session::Registry sessions,
                                                                                      SchemaPair pair);
boost::asio::awaitable<Result<CompareScript, AppError>> compose_compare_script(session::Registry sessions,
                                                                               SchemaPair pair);

// The two sides a comparison names, schemas or relations alike: the
// arguments leftSession, leftPath, rightSession and rightPath.
Result<SchemaPair, std::string> read_compared_sides(const Call& c);

void register_compare(Dispatcher& d, session::Registry sessions);

}  // namespace qv::commands
