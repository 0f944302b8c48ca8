// The console line splitter: the one list of arguments that the statement
// classes judge and this driver sends.
#include "qv/driver-redis/redis.h"
#include "qv/sqltext/redis_line.h"

namespace qv::driver::redis {

Result<std::vector<std::string>, AppError> split_console_line(std::string_view line) {
  auto args = sqltext::redis_arguments(line);
  if (!args) return err(AppError::query(std::string(kUnclosedQuote)));
  return std::move(*args);
}

}  // namespace qv::driver::redis
