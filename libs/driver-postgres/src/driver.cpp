#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::postgres {

std::shared_ptr<DatabaseDriver> make_postgres_driver(rt::Runtime& runtime) {
  // bytea reads "\x" and hexadecimal digits as its bytes.
  return make_driver(
      DbKind::Postgres,
      [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
        return open_postgres(runtime, request, std::move(transport));
      },
      CopyForms{BinaryText::BackslashHex, true, TruthForm::Words, InstantForm::Utc, EraForm::Suffix});
}

}  // namespace qv::driver::postgres
