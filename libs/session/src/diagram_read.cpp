// The diagram of one schema, read through the session's catalogue
// connection: the tables and the foreign keys between them, as the driver
// answers them.
#include "qv/core/capabilities.h"
#include "qv/session/session.h"

namespace qv::session {

Answer<driver::Diagram> read_schema_diagram(Registry registry, std::string session, driver::ObjectPath path) {
  // Asked before the catalogue connection is found, so that a driver without
  // keys to draw is refused without queueing behind the session's other reads.
  auto has = registry->session_has_duty(session, Duty::Diagram);
  if (!has) co_return err(has.error());
  if (!*has) co_return err(AppError::refused(std::string(*duty_refusal(Duty::Diagram))));
  auto handle = registry->find_session(session);
  if (!handle) co_return err(handle.error());
  // The lock is held for the one driver call only, so the diagram queues
  // behind other catalogue reads and never behind a running statement of a
  // session that keeps two connections.
  auto held = co_await hold(std::move(*handle));
  if (!held) co_return err(held.error());
  co_return co_await (*held)->diagram(std::move(path));
}

}  // namespace qv::session
