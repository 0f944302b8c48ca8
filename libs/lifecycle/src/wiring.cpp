// Every command theme that is built, registered with its service objects:
// a new theme is one more line here.
#include "qv/commands/brokers.h"
#include "qv/commands/builtin.h"
#include "qv/commands/compare.h"
#include "qv/commands/connections.h"
#include "qv/commands/compare_rows.h"
#include "qv/commands/copy.h"
#include "qv/commands/ddl.h"
#include "qv/commands/diag.h"
#include "qv/commands/diagram.h"
#include "qv/commands/dispatcher.h"
#include "qv/commands/edit.h"
#include "qv/commands/exit_guard.h"
#include "qv/commands/export.h"
#include "qv/commands/dump.h"
#include "qv/commands/history.h"
#include "qv/commands/load.h"
#include "qv/commands/machines.h"
#include "qv/commands/generate.h"
#include "qv/commands/import.h"
#include "qv/commands/projects.h"
#include "qv/commands/query.h"
#include "qv/commands/recent.h"
#include "qv/commands/script.h"
#include "qv/commands/script_files.h"
#include "qv/commands/secrets.h"
#include "qv/commands/session.h"
#include "qv/commands/settings.h"
#include "qv/commands/sharing.h"
#include "qv/commands/themes.h"
#include "qv/commands/transaction.h"
#include "qv/commands/tree.h"
#include "qv/commands/vcs.h"
#include "qv/commands/workspace_state.h"
#include "qv/catalog/cache.h"
#include "qv/lifecycle/run.h"
#include "qv/runtime/clock.h"
#include "qv/shell/dialogs.h"

namespace qv::lifecycle {

void register_commands(commands::Dispatcher& d, rt::Runtime& runtime, Services& s, shell::EventSink& events) {
  // The shell owns the chosen-path set; the commands only borrow it.
  std::shared_ptr<const shell::ChosenFiles> chosen(std::shared_ptr<void>(), s.chosen);
  commands::SessionServices sessions{&runtime, s.sessions, s.store, s.config_folder, s.secrets, s.catalog, chosen};

  commands::register_builtin(d);
  commands::register_app_info(d, s.app_info);
  commands::register_exit_guard(d, runtime, s.exit_guard);
  commands::register_session(d, sessions);
  commands::register_query(d, sessions);
  commands::register_transaction(d, s.sessions, &events, &runtime, s.store);
  commands::register_edit(d, s.sessions);
  commands::register_history(d, runtime, s.store);
  commands::register_machines(d, {&runtime, s.store, s.secrets});
  commands::register_projects(d, runtime, s.store, events);
  commands::register_connections(d, {runtime, s.store, *s.secrets, s.sessions, *s.chosen, events, s.catalog.get()});
  commands::register_recent(d, {&runtime, s.store, s.chosen});
  commands::register_secrets(d, {runtime, s.store, *s.secrets, secrets::kNewVaultCosts, &events});
  commands::register_tree(d, {&runtime, s.catalog, s.sessions});
  commands::register_ddl(d, {s.sessions, s.catalog});
  commands::register_workspace_state(d, {&runtime, s.store, s.chosen});
  commands::register_script(d, runtime);
  commands::register_script_files(d, {&runtime, s.store, s.chosen});
  commands::register_vcs(d, {&runtime, s.store, s.chosen});
  commands::register_settings(d,
                              {&runtime, s.store, s.config_folder, s.settings_holders(), s.catalog, s.chosen, &events});
  commands::register_themes(d, {&runtime, s.config_folder / "themes"});
  commands::register_export(d, sessions);
  commands::register_copy(d, s.sessions);
  commands::register_dump(d, sessions);
  commands::register_load(d, {&runtime, s.sessions, s.catalog, chosen});
  commands::register_generate(d, sessions);
  commands::register_import(d, {runtime, s.store, *s.chosen, events});
  commands::register_compare(d, s.sessions);
  commands::register_compare_rows(d, s.sessions);
  commands::register_diagram(d, {&runtime, s.sessions, chosen});
  if (s.sharing) commands::register_sharing(d, s.sharing);
  commands::register_diag(d, diag_services(runtime, s));
  commands::register_brokers(d, {&runtime, s.store, s.config_folder, *s.secrets, s.brokers, &rt::system_clock()});
}

}  // namespace qv::lifecycle
