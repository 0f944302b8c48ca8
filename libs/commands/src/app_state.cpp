#include "qv/commands/app_state.h"

#include "qv/secrets/secrets.h"

namespace qv::commands {

void apply_settings(const SettingsHolders& holders, const Settings& settings) {
  if (holders.sessions) holders.sessions->apply_settings(settings);
  if (holders.secrets) holders.secrets->set_relock_minutes(settings.secrets_relock_minutes);
  if (holders.telemetry) holders.telemetry->apply_telemetry_settings(settings);
}

}  // namespace qv::commands
